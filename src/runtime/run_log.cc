#include "runtime/run_log.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "platform/platform.h"
#include "runtime/dos.h"
#include "runtime/failure.h"
#include "runtime/format.h"

namespace vt {

namespace {

using platform::Access;
using platform::Disposition;
using platform::File;
using platform::Share;

constexpr const char* kLineEnd = "\r\n";
constexpr const char* kMemoryLogCopyName = "qor.tmp.log";
// Attempts of one line while another process holds the file; the last refusal
// sets fastRetry instead of waiting.
constexpr int kOpenAttempts = 11;
constexpr uint32_t kSlowWaitMs = 500;
constexpr uint32_t kFastWaitMs = 25;
// Before each addition the oldest lines go until this many remain.
constexpr size_t kMemoryLogKeep = 256;
// A write that the file system accepted only in part has no OS code of its own.
constexpr int kErrShortWrite = -1;

// Process-wide by nature: the fatal stop, the handler of last resort and the
// shutdown write to the log from wherever they happen, and several threads
// share it. memoryLog and logBusy are touched only under logSequencer (or
// before it exists, when the process has one thread). The test settings
// below redirect that one log.
std::optional<std::deque<std::string>> memoryLog;
bool logBusy = false;
bool fastRetry = false;
bool traceEnabled = false;
const int32_t logTag = 0;
std::unique_ptr<TCriticalSection> logSequencer;

std::string testLogDirectory;
std::string testCopyPath;
LogSleepFunction testSleep = nullptr;

void Wait(uint32_t milliseconds) {
  if (testSleep != nullptr) {
    testSleep(milliseconds);
  } else {
    platform::SleepMs(milliseconds);
  }
}

std::string LogFilePath(const std::string& name) {
  if (testLogDirectory.empty()) return name;
  std::string path = testLogDirectory;
  if (path.back() != platform::kSeparator) path += platform::kSeparator;
  return path + name;
}

// Rewrites the temporary copy with every kept line; failures are ignored.
void CopyMemoryLog() {
  const std::string path = MemoryLogCopyPath();
  if (path.empty()) return;
  std::string block;
  for (const std::string& line : *memoryLog) {
    block += line;
    block += kLineEnd;
  }
  // TEMP may be shared with other users: a link or someone else's file
  // planted under the name is refused, never written through.
  File copy;
  if (platform::OpenFile(path, Access::kWrite, Share::kShareAll, Disposition::kTruncateOwn, copy) !=
      0) {
    return;
  }
  size_t written = 0;
  copy.Write(block.data(), block.size(), written);
}

void KeepInMemory(std::string_view text, const std::string& stamp, const std::string& fileName,
                  int errorCode, bool copyToTemporary) {
  if (!memoryLog) memoryLog.emplace();
  while (memoryLog->size() > kMemoryLogKeep) memoryLog->pop_front();
  if (memoryLog->empty() && (!fileName.empty() || errorCode != 0)) {
    memoryLog->push_back(stamp + " start of log kept in memory (<" + fileName +
                         "> error:" + IntText(errorCode) + ")");
  }
  memoryLog->push_back(stamp + " " + std::string(text));
  if (copyToTemporary) CopyMemoryLog();
}

// Writes the line and its CR LF; answers an error code. The platform's writes
// are unbuffered, so the bytes are with the OS when this returns (the flush).
// A write that fails part-way is taken back: the file keeps a line whole or
// not at all, so the next line (of any instance) never joins a fragment.
int WriteLine(File& file, std::string bytes) {
  bytes += kLineEnd;
  size_t written = 0;
  int rc = file.Write(bytes.data(), bytes.size(), written);
  if (rc == 0 && written != bytes.size()) rc = kErrShortWrite;
  if (rc != 0 && written > 0) {
    // The file is ours alone while it is open, so it grew by `written`.
    int64_t size = 0;
    if (file.Size(size) == 0 && size >= int64_t(written)) file.Truncate(size - int64_t(written));
  }
  return rc;
}

// Opens the run log for appending, denying other writers: two instances take
// turns, and readers are never excluded.
int OpenForAppend(const std::string& path, File& file) {
  return platform::OpenFileForAppend(path, Share::kDenyWriters, file);
}

void AppendToLogFile(std::string_view text) {
  if (logBusy) return;  // a failure report from inside a log write: dropped
  logBusy = true;
  // Cleared on every way out: a failure escaping a write must not silence
  // the rest of the run's log.
  struct BusyGuard {
    ~BusyGuard() { logBusy = false; }
  } busyGuard;

  const std::string name = LogFileName();
  const std::string path = LogFilePath(name);
  File file;
  int rc = 0;
  int attempt = 0;
  do {
    ++attempt;
    rc = OpenForAppend(path, file);
    if (rc == 0) break;
    if (platform::IsNotFound(rc)) {
      // Created without truncation so that a log another instance has just
      // created (and written to) is never emptied.
      File created;
      platform::OpenFile(path, Access::kWrite, Share::kShareAll, Disposition::kOpenAlways, created);
    } else if (platform::IsSharingViolation(rc)) {
      if (attempt >= kOpenAttempts) {
        fastRetry = true;
      } else {
        Wait(fastRetry ? kFastWaitMs : kSlowWaitMs);
      }
    } else {
      attempt = kOpenAttempts;
    }
  } while (attempt < kOpenAttempts);

  const std::string stamp = LogStamp();  // after the waits
  if (rc != 0) {
    KeepInMemory(text, stamp, name, rc, true);
    return;
  }
  if (memoryLog) {
    std::deque<std::string> kept = std::move(*memoryLog);
    memoryLog.reset();
    std::string block;
    for (const std::string& line : kept) {
      block += line;
      block += kLineEnd;
    }
    block += stamp + " end of log kept in memory";
    const int e = WriteLine(file, std::move(block));
    if (e != 0) {
      // The kept lines wait on, each still a line of its own, and the new
      // line queues behind them rather than reaching the file ahead of them.
      memoryLog = std::move(kept);
      KeepInMemory(text, stamp, name, e, true);
      return;
    }
  }
  std::string line;
  line.reserve(stamp.size() + 1 + text.size() + 2);  // and the line end
  line += stamp;
  line += ' ';
  line += text;
  const int e = WriteLine(file, std::move(line));
  if (e != 0) KeepInMemory(text, stamp, name, e, true);
  // `file` closes when it goes out of scope, on every path.
}

}  // namespace

// ---- Access sequencer --------------------------------------------------------

TSequencializadorDeAcesso::TSequencializadorDeAcesso(std::string_view name) : name_(Cut255(name)) {}

TSequencializadorDeAcesso::~TSequencializadorDeAcesso() {
  if (accessCount_ != 0) {
    LogLine("Erro! TSeqAcesso " + name_ + " CountAcessoAoMutex:" + IntText(accessCount_));
  }
}

bool TCriticalSection::TryLock() {
  mutex_.lock();
  return true;
}

void TCriticalSection::Unlock() { mutex_.unlock(); }

void Locka(TSequencializadorDeAcesso& sequencer) {
  if (!sequencer.TryLock()) RunError250("Mutex.Locka " + sequencer.Name());
}

TSequencializadorDeAcesso* LogSequencer() { return logSequencer.get(); }

void CreateLogSequencer() {
  if (!logSequencer) logSequencer = std::make_unique<TCriticalSection>("SeqAcessoLoga");
}

void FreeLogSequencer() {
  // The reference goes first, so that anything logged meanwhile runs unlocked.
  std::unique_ptr<TCriticalSection> gone = std::move(logSequencer);
}

// ---- Output ------------------------------------------------------------------

void LogLine(std::string_view text) {
  // The lock taken is the one released, even if start-up or shutdown replaced
  // the sequencer in between.
  TCriticalSection* held = logSequencer.get();
  if (held != nullptr) Locka(*held);
  // A CR or LF from a file name or a path must not start a line of its own.
  AppendToLogFile(LogSafe(platform::ToOutputEncoding(text)));
  if (held != nullptr && held == logSequencer.get()) held->Unlock();
}

void ReportLine(std::string_view text) { ReportLine(text, text); }

void ReportLine(std::string_view logText, std::string_view consoleText) {
  LogLine(logText);
  // a failed console write is ignored
  platform::ConsoleWrite(ConsoleSafe(platform::ToOutputEncoding(consoleText)) + "\n");
}

void TraceLine(std::string_view text) {
  if (traceEnabled) LogLine(text);
}

void ConsoleWrite(std::string_view text) { platform::ConsoleWriteInOutputEncoding(text); }

std::string LogStamp() {
  const platform::LocalTime now = platform::Now();
  // What follows the time is the same for every line of a thread: made
  // once per thread (and again should its numbers change). Plain bytes, so
  // that nothing of it is destroyed while a late line (at exit) still asks.
  struct TStampTail {
    uint32_t process = 0, thread = 0;
    uint8_t length = 0;
    char text[40] = {};
  };
  thread_local TStampTail tail;
  const uint32_t process = platform::ProcessId(), thread = platform::ThreadId();
  if (tail.length == 0 || tail.process != process || tail.thread != thread) {
    const std::string text =
        " " + HexText(process, 8) + "/" + HexText(thread, 8) + " " + SpacePadded(logTag, 2);
    tail.process = process;
    tail.thread = thread;
    tail.length = uint8_t(std::min(text.size(), sizeof tail.text));
    std::copy_n(text.data(), tail.length, tail.text);
  }
  // The date and time change once a second: made again only then (plain
  // bytes too).
  struct TStampTime {
    int year = -1, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint8_t length = 0;
    char text[32] = {};
  };
  thread_local TStampTime time;
  if (time.length == 0 || now.year != time.year || now.month != time.month || now.day != time.day ||
      now.hour != time.hour || now.minute != time.minute || now.second != time.second) {
    const auto twoDigits = [](std::string& out, int value) {
      out += char('0' + uint16_t(value) / 10);
      out += char('0' + uint16_t(value) % 10);
    };
    std::string text;
    AppendZeroPadded(text, now.year, 4);
    text += '/';
    twoDigits(text, now.month);
    text += '/';
    twoDigits(text, now.day);
    text += '-';
    twoDigits(text, now.hour);
    text += ':';
    twoDigits(text, now.minute);
    text += ':';
    twoDigits(text, now.second);
    time.year = now.year, time.month = now.month, time.day = now.day;
    time.hour = now.hour, time.minute = now.minute, time.second = now.second;
    time.length = uint8_t(std::min(text.size(), sizeof time.text));
    std::copy_n(text.data(), time.length, time.text);
  }
  std::string stamp;
  stamp.reserve(size_t(time.length) + tail.length);
  stamp.append(time.text, time.length);
  stamp.append(tail.text, tail.length);
  return stamp;
}

std::string LogFileNameFor(std::string_view programPath) {
  std::string_view name = programPath;
  const size_t slash = name.find_last_of(std::string("/") + platform::kSeparator);
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.empty()) name = "log";
  return std::string(name) + ".log";
}

std::string LogFileName() {
  // The program's path cannot change while it runs; asking the OS once keeps
  // a system call off every log line.
  static const std::string name = LogFileNameFor(platform::ProgramPath());
  return name;
}

std::string RunLogPath() { return LogFilePath(LogFileName()); }

std::string MemoryLogCopyPathFrom(std::string_view temp, std::string_view tmpdir) {
  // TEMP is the home platform's variable; POSIX systems usually set only
  // TMPDIR, and /tmp is always there.
  std::string directory(!temp.empty() ? temp : !tmpdir.empty() ? tmpdir : "/tmp");
  // "/" ends a directory on Windows too.
  if (!IsDirectoryDelimiter(directory.back())) directory += platform::kSeparator;
  return directory + kMemoryLogCopyName;
}

std::string MemoryLogCopyPath() {
  if (!testCopyPath.empty()) return testCopyPath;
  return MemoryLogCopyPathFrom(platform::GetEnv("TEMP"), platform::GetEnv("TMPDIR"));
}

bool TraceEnabled() { return traceEnabled; }
void SetTraceEnabled(bool enabled) { traceEnabled = enabled; }

void DiscardMemoryLog() { memoryLog.reset(); }

int MemoryLogSize() { return memoryLog ? int(memoryLog->size()) : 0; }

void SetLogDirectoryForTesting(const std::string& directory) { testLogDirectory = directory; }
void SetMemoryLogCopyPathForTesting(const std::string& path) { testCopyPath = path; }
void SetLogSleepForTesting(LogSleepFunction sleep) { testSleep = sleep; }

void ResetRunLogForTesting() {
  memoryLog.reset();
  logBusy = false;
  fastRetry = false;
}

}  // namespace vt
