// Console and run log (legacy ReportLine, LogLine, TraceLine and the access
// sequencer TSequencializadorDeAcesso).
//
// ReportLine writes to the run log and the console, LogLine to the run log
// only, TraceLine to the run log only when the trace switch is on. Each log
// line is "<stamp> <text>" CR LF, appended to <program name>.log in the
// working directory with one open/append/flush/close per line. The file is
// locked for each line; a lock held by another process is waited for (500 ms,
// or 25 ms once a line has met 11 refusals). When the file cannot be written
// the lines are kept in memory (at most 257, each a line) and copied to
// "qor.tmp.log" in TEMP (else TMPDIR, else /tmp), and go to the file ahead of
// the next line that gets through. A write that fails part-way is taken back,
// so the file holds every line whole or not at all. Control bytes of a text
// are written to the log as \xNN (LogSafe), so every text is one line; the
// console gets ConsoleSafe texts. Both get the texts in the OS's output
// encoding (platform::ToOutputEncoding), converted once, before the escapes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace vt {

void ReportLine(std::string_view text);
// As ReportLine, with a different text for the console.
void ReportLine(std::string_view logText, std::string_view consoleText);
void LogLine(std::string_view text);
void TraceLine(std::string_view text);
// Console only, flushed at once; bare carriage returns pass through.
void ConsoleWrite(std::string_view text);

// "YYYY/MM/DD-hh:mm:ss PPPPPPPP/TTTTTTTT  0" for now and the calling thread.
std::string LogStamp();
// Program file name without directory and extension, plus ".log".
std::string LogFileName();
// Path of the run log file as lines are written to it now.
std::string RunLogPath();
// Path of the temporary copy of the in-memory log. It is rewritten only when
// it is an ordinary file of the running user (or missing): a link or another
// user's file under that name is left alone.
std::string MemoryLogCopyPath();

// Trace switch, set by the runtime start-up.
bool TraceEnabled();
void SetTraceEnabled(bool enabled);

// The run-log lock ("SeqAcessoLoga"), created at start-up, freed at shutdown.
void CreateLogSequencer();
void FreeLogSequencer();
// Discards the in-memory log without writing it (shutdown).
void DiscardMemoryLog();

// For tests: number of lines held in memory (0 when there is no memory log).
int MemoryLogSize();

// A named lock. The destructor logs "Erro! TSeqAcesso <name>
// CountAcessoAoMutex:<n>" when accessCount is not 0 (nothing changes it).
class TSequencializadorDeAcesso {
 public:
  explicit TSequencializadorDeAcesso(std::string_view name);
  virtual ~TSequencializadorDeAcesso();
  TSequencializadorDeAcesso(const TSequencializadorDeAcesso&) = delete;
  TSequencializadorDeAcesso& operator=(const TSequencializadorDeAcesso&) = delete;
  // True when the caller now holds the lock.
  virtual bool TryLock() = 0;
  virtual void Unlock() = 0;
  const std::string& Name() const { return name_; }

 protected:
  int32_t accessCount_ = 0;

 private:
  std::string name_;  // at most 255 characters
};

// A recursive in-process lock; TryLock waits as long as needed and never
// answers false.
class TCriticalSection : public TSequencializadorDeAcesso {
 public:
  explicit TCriticalSection(std::string_view name) : TSequencializadorDeAcesso(name) {}
  bool TryLock() override;
  void Unlock() override;

 private:
  std::recursive_mutex mutex_;
};

// TryLock, or the fatal stop "Mutex.Locka <name>" when it answers false.
void Locka(TSequencializadorDeAcesso& sequencer);
// The run-log lock, or null outside start-up..shutdown.
TSequencializadorDeAcesso* LogSequencer();

// The pure parts of LogFileName and MemoryLogCopyPath.
std::string LogFileNameFor(std::string_view programPath);
std::string MemoryLogCopyPathFrom(std::string_view temp, std::string_view tmpdir);

// Test hooks. An empty directory or path, or a null function, restores the
// normal behaviour.
void SetLogDirectoryForTesting(const std::string& directory);
void SetMemoryLogCopyPathForTesting(const std::string& path);
using LogSleepFunction = void (*)(uint32_t milliseconds);
void SetLogSleepForTesting(LogSleepFunction sleep);
// Forgets the in-memory log, fastRetry and logBusy.
void ResetRunLogForTesting();

}  // namespace vt
