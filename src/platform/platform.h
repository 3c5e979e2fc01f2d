// The one interface between Vantreck and the operating system.
//
// Everything outside src/platform reaches the OS through these functions only;
// platform_posix.cc implements them now, platform_win32.cc will later. Functions
// that can fail answer an error code: 0 for success, otherwise the OS's own code
// (errno on POSIX). The constants below name the codes the rest of the program
// must recognise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt::platform {

// Error codes with a meaning of their own, as the OS reports them.
extern const int kErrFileNotFound;      // the file does not exist
extern const int kErrAccessDenied;      // permission refused
extern const int kErrSharingViolation;  // another process holds the file's lock
extern const int kErrAlreadyExists;     // the target name is taken

// The native directory separator, and the characters that introduce a switch
// on the command line ("-" on POSIX, where "/" starts an absolute path).
extern const char kSeparator;
extern const std::string_view kSwitchPrefixes;

// ---- Process -------------------------------------------------------------

// Stores the process's parameters; main() calls it first.
void SetCommandLine(int argc, char** argv);
// Number of parameters after the program itself.
int ParamCount();
// Parameter i (0 = the program as started); empty when i is out of range.
std::string ParamStr(int i);
// Full path of the running program's file.
std::string ProgramPath();
uint32_t ProcessId();
uint32_t ThreadId();
// Value of an environment variable; empty when unset.
std::string GetEnv(const std::string& name);
// Flushes standard output and ends the process at once with the exit code.
// (POSIX keeps only the low 8 bits of the code.)
[[noreturn]] void ExitProcess(int code);
// Makes writes beyond the process's file size limit fail with an error
// instead of ending the process (POSIX: ignores SIGXFSZ). Idempotent.
void IgnoreFileSizeSignal();
// Makes a console write to a closed pipe fail with an error instead of ending
// the process (POSIX: ignores SIGPIPE), so `vantreck ... | head` never stops
// a run half-way through a merge or a move.
void IgnoreBrokenPipeSignal();
// Runs a command through the shell and answers its exit status (-1 when it
// could not be run or did not exit normally). For tools and tests.
int RunShell(const std::string& command);

// ---- Clock ---------------------------------------------------------------

struct LocalTime {
  int year = 0, month = 0, day = 0;          // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;      // hour 0..23
  int millisecond = 0;
  int weekday = 0;                           // 0 = Sunday
};
// The local wall-clock time now.
LocalTime Now();
// A millisecond tick counter that wraps around at 2^32.
uint32_t TickCount();
void SleepMs(uint32_t milliseconds);
// Conversions between seconds since the Unix epoch (UTC) and local fields.
LocalTime UnixToLocal(int64_t unixSeconds);
int64_t LocalToUnix(const LocalTime& local);

// ---- Console -------------------------------------------------------------

// Writes the bytes to standard output and flushes them; false on failure.
bool ConsoleWrite(std::string_view text);

// ---- Files ---------------------------------------------------------------

enum class Access { kRead, kWrite, kReadWrite };
// How other processes may use the file while we hold it. POSIX emulates this
// with a non-blocking flock(): kExclusive takes LOCK_EX, kDenyWriters takes
// LOCK_SH, kShareAll takes no lock. A lock held by another process makes the
// open fail with kErrSharingViolation.
enum class Share { kExclusive, kDenyWriters, kShareAll };
enum class Disposition {
  kOpenExisting,  // fails with kErrFileNotFound when missing
  kOpenAlways,    // creates the file when missing, keeps its contents
  kCreateAlways,  // creates or truncates
  kCreateNew,     // fails with kErrAlreadyExists when present
};

// An open file. Move-only; closes itself when destroyed.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Closes the file; answers the error code of the close (0 when not open).
  int Close();
  // Reads up to `size` bytes at the current position into `out`; `read` gets
  // the number read (0 at the end of the file). Answers an error code.
  int Read(void* out, size_t size, size_t& read);
  // Reads like Read, at `offset`, without moving the current position.
  int ReadAt(int64_t offset, void* out, size_t size, size_t& read);
  // Writes the bytes at the current position; `written` gets the number
  // written, which is short only when the file system refused the rest
  // (full disk, file size limit). Answers an error code.
  int Write(const void* data, size_t size, size_t& written);
  int Seek(int64_t position);
  int SeekToEnd();
  int Size(int64_t& size);
  // The size OpenFile saw when it opened the file (0 for a file made otherwise).
  int64_t SizeAtOpen() const { return sizeAtOpen_; }
  // Forces the file's data to stable storage.
  int Sync();
  // Last-write time in seconds since the Unix epoch.
  int GetLastWriteTime(int64_t& unixSeconds);
  int SetLastWriteTime(int64_t unixSeconds);
  // Copies up to `length` bytes from the current position of `source` to the
  // current position of this file inside the kernel where the OS can.
  // `copied` gets the number copied. Answers an error code; kErrNotSupported
  // means the caller must fall back to reading and writing.
  int CopyFrom(File& source, int64_t length, int64_t& copied);
  static const int kErrNotSupported;

  // For the platform implementation only.
  explicit File(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  void SetSizeAtOpen(int64_t size) { sizeAtOpen_ = size; }

 private:
  int fd_ = -1;
  int64_t sizeAtOpen_ = 0;
};

// Opens or creates `path`. Answers 0 and an open `file`, or an error code.
int OpenFile(const std::string& path, Access access, Share share,
             Disposition disposition, File& file);
// Deletes a file; refuses (kErrSharingViolation) a file whose lock another
// process holds, as the home platform refuses a file open elsewhere.
int DeleteFile(const std::string& path);
// Renames a file; refuses (kErrAlreadyExists) when `to` exists, and
// (kErrSharingViolation) when another process holds the file's lock.
int RenameNoReplace(const std::string& from, const std::string& to);
// Creates one directory level; fails when it exists already.
int CreateDirectory(const std::string& path);
// Forces a directory's entries (creations, renames) to stable storage.
int SyncDirectory(const std::string& path);
// True when `path` names an existing entry of any kind.
bool PathExists(const std::string& path);

// One entry of a directory listing.
struct DirEntry {
  std::string name;        // name without directory
  bool regular = false;    // an ordinary file (a link to one counts)
  bool directory = false;
  bool hidden = false;     // POSIX: the name starts with "."
};

// Lists a directory entry by entry, in the order the OS yields them.
class DirReader {
 public:
  DirReader() = default;
  ~DirReader();
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;
  // Starts listing `directory` (empty means the current directory).
  int Open(const std::string& directory);
  // Fills `entry` with the next entry ("." and ".." are skipped); false at the end.
  bool Next(DirEntry& entry);
  void Close();

 private:
  void* dir_ = nullptr;
  std::string path_;
};

// ---- Failure capture -----------------------------------------------------

// Return addresses of the active calls, innermost first (at most `max`).
std::vector<uintptr_t> CaptureCallChain(int max);
// Bounds of the program's own machine code in memory.
struct CodeRange {
  uintptr_t start = 0;
  uintptr_t end = 0;
};
CodeRange ProgramCode();

}  // namespace vt::platform
