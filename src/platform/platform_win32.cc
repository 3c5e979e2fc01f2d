// Windows implementation of the platform interface, on the wide (UTF-16)
// forms of the native API: every name crosses between the program's UTF-8 and
// the OS's UTF-16 through WideName and NarrowName below, and nowhere else, so
// no name depends on the ANSI code page. Sharing is the OS's own: share modes decide who may open a file
// while another process holds it, and ERROR_SHARING_VIOLATION reports a file
// held elsewhere.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/calls_in_flight.h"
#include "platform/command_line.h"
#include "platform/shell.h"
#include "platform/utf16.h"

namespace vt::platform {

const int kErrFileNotFound = ERROR_FILE_NOT_FOUND;
const int kErrAccessDenied = ERROR_ACCESS_DENIED;
const int kErrSharingViolation = ERROR_SHARING_VIOLATION;
const int kErrAlreadyExists = ERROR_ALREADY_EXISTS;
// The application bit of a Windows error code: never an OS error.
const int kErrNotRegularFile = 0x20000001;
// A name the wide API cannot be given: the program's text is not UTF-8.
const int kErrNameNotConvertible = 0x20000002;
const int kErrNotADirectory = ERROR_DIRECTORY;
const int kErrNotSupported = ERROR_NOT_SUPPORTED;
const int kErrDiskFull = ERROR_DISK_FULL;
const int kErrIoError = ERROR_IO_DEVICE;
// "The volume for a file has been externally altered so that the opened file
// is no longer valid": the stale handle of a file deleted on the server.
const int kErrStale = ERROR_FILE_INVALID;
const char kSeparator = '\\';
const std::string_view kSwitchPrefixes = "/-";
const std::string_view kPlatformName = "Windows x86_64";

namespace {

// The OS reports one situation under several codes; callers test the named
// ones. A missing directory on the way is a missing file, and CREATE_NEW's
// "file exists" is the "already exists" that MoveFileEx and CreateDirectory
// report.
int MapError(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return ERROR_GEN_FAILURE;  // a failure without a reason
    case ERROR_PATH_NOT_FOUND: return kErrFileNotFound;
    case ERROR_FILE_EXISTS: return kErrAlreadyExists;
    case ERROR_LOCK_VIOLATION: return kErrSharingViolation;
    default: return int(code);
  }
}

int LastError() { return MapError(GetLastError()); }

HANDLE H(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The seam between the program's names (UTF-8) and the OS's (UTF-16). A name
// that is not UTF-8 reaches no call: the caller answers
// kErrNameNotConvertible, so it never stands for another or for nothing.
class WideName {
 public:
  explicit WideName(std::string_view utf8) {
    std::u16string units;
    ok_ = Utf16FromUtf8(utf8, units);
    wide_.assign(units.begin(), units.end());
  }
  bool ok() const { return ok_; }
  const wchar_t* c_str() const { return wide_.c_str(); }

 private:
  std::wstring wide_;
  bool ok_ = false;
};

std::string NarrowName(const wchar_t* wide, size_t length) {
  return Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide), length));
}
std::string NarrowName(const wchar_t* wide) { return NarrowName(wide, wcslen(wide)); }

// FILETIME counts 100 ns units since 1601-01-01 (UTC).
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
constexpr int64_t kUnixEpochInFileTime = 116444736000000000;

FILETIME ToFileTime(int64_t unixSeconds) {
  const uint64_t units = uint64_t(unixSeconds * kFileTimeUnitsPerSecond + kUnixEpochInFileTime);
  FILETIME ft;
  ft.dwLowDateTime = DWORD(units);
  ft.dwHighDateTime = DWORD(units >> 32);
  return ft;
}

int64_t FromFileTime(const FILETIME& ft) {
  const int64_t units = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  // Floor division, so that times before 1970 round down like time_t does.
  int64_t since = units - kUnixEpochInFileTime;
  int64_t seconds = since / kFileTimeUnitsPerSecond;
  if (since % kFileTimeUnitsPerSecond < 0) --seconds;
  return seconds;
}

LocalTime FromSystemTime(const SYSTEMTIME& st) {
  LocalTime local;
  local.year = st.wYear;
  local.month = st.wMonth;
  local.day = st.wDay;
  local.hour = st.wHour;
  local.minute = st.wMinute;
  local.second = st.wSecond;
  local.millisecond = st.wMilliseconds;
  local.weekday = st.wDayOfWeek;
  return local;
}

}  // namespace

std::string ErrorText(int code) {
  if (code == kErrNotRegularFile) return "not a regular file";
  if (code == kErrNameNotConvertible) return "the name is not valid UTF-8";
  wchar_t* text = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result =
      n > 0 && text != nullptr ? NarrowName(text, n) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  return result;
}

// ---- Process -------------------------------------------------------------

std::string ProgramPath() {
  std::wstring buffer(32768, L'\0');  // the longest path the OS has
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
  if (n > 0 && n < buffer.size()) return NarrowName(buffer.data(), n);
  return ParamStr(0);
}

uint32_t ProcessId() { return uint32_t(GetCurrentProcessId()); }
uint32_t ThreadId() { return uint32_t(GetCurrentThreadId()); }

std::string HostName() {
  char buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = DWORD(sizeof buffer);
  return GetComputerNameA(buffer, &size) ? std::string(buffer, size) : std::string();
}

bool ProcessMayBeRunning(uint32_t processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(processId));
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

std::string GetEnv(const std::string& name) {
  const WideName wideName(name);
  if (!wideName.ok()) return {};
  std::wstring value(2000, L'\0');
  DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), DWORD(value.size()));
  if (n >= value.size()) {  // did not fit: n is the size needed
    value.resize(n);
    n = GetEnvironmentVariableW(wideName.c_str(), value.data(), DWORD(value.size()));
    if (n >= value.size()) n = 0;
  }
  return NarrowName(value.data(), n);
}

void ExitProcess(int code) {
  fflush(stdout);
  fflush(stderr);
  ::ExitProcess(UINT(code));  // all 32 bits reach the parent
}

// Windows has neither signal: a write beyond a limit or to a closed pipe
// fails with an error code.
void IgnoreFileSizeSignal() {}
void IgnoreBrokenPipeSignal() {}

// Windows has no fork and no FUSE: a run there is never supervised.
void SuperviseWhereStuckCallsHoldTheExit(const std::vector<std::string>&) {}

int RunShell(const std::string& command) {
  fflush(stdout);
  // cmd.exe /c drops the first and the last quote of a command that starts
  // with one; an outer pair keeps the command's own quotes intact.
  const WideName wide("\"" + command + "\"");
  if (!wide.ok()) return -1;
  return _wsystem(wide.c_str());
}

// ---- Clock ---------------------------------------------------------------

namespace {

// The zone's rules for one year: its standard and daylight offsets and the
// moments of change, as they were that year (a zone may have changed its
// rules since, or given up daylight saving). FileTimeToLocalFileTime and its
// inverse would take the offset in force now, whatever the date.
bool ZoneRulesOfYear(int year, TIME_ZONE_INFORMATION& rules) {
  DYNAMIC_TIME_ZONE_INFORMATION zone;
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return false;
  return year > 0 && year <= 30827 && GetTimeZoneInformationForYear(USHORT(year), &zone, &rules);
}

}  // namespace

LocalTime UnixToLocal(int64_t unixSeconds) {
  const FILETIME utc = ToFileTime(unixSeconds);
  SYSTEMTIME utcFields, localFields;
  TIME_ZONE_INFORMATION rules;
  FILETIME local;
  if (!FileTimeToSystemTime(&utc, &utcFields) || !ZoneRulesOfYear(utcFields.wYear, rules) ||
      !SystemTimeToTzSpecificLocalTime(&rules, &utcFields, &localFields) ||
      !SystemTimeToFileTime(&localFields, &local) || !FileTimeToSystemTime(&local, &localFields)) {
    return {};
  }
  LocalTime result = FromSystemTime(localFields);  // the weekday from FileTimeToSystemTime
  result.millisecond = 0;
  result.utcOffsetSeconds = int(FromFileTime(local) - unixSeconds);
  return result;
}

int64_t LocalToUnix(const LocalTime& local) {
  SYSTEMTIME st = {};
  st.wYear = WORD(local.year);
  st.wMonth = WORD(local.month);
  st.wDay = WORD(local.day);
  st.wHour = WORD(local.hour);
  st.wMinute = WORD(local.minute);
  st.wSecond = WORD(local.second);
  FILETIME checked, utc;
  SYSTEMTIME utcFields;
  TIME_ZONE_INFORMATION rules;
  if (!SystemTimeToFileTime(&st, &checked) || !ZoneRulesOfYear(local.year, rules) ||
      !TzSpecificLocalTimeToSystemTime(&rules, &st, &utcFields) ||
      !SystemTimeToFileTime(&utcFields, &utc)) {
    return -1;
  }
  return FromFileTime(utc);
}

LocalTime Now() {
  SYSTEMTIME st, utc;
  GetLocalTime(&st);
  GetSystemTime(&utc);
  LocalTime local = FromSystemTime(st);
  // The two readings may straddle a second: offsets are whole minutes.
  FILETIME localFt, utcFt;
  if (SystemTimeToFileTime(&st, &localFt) && SystemTimeToFileTime(&utc, &utcFt)) {
    const int64_t units =
        int64_t((uint64_t(localFt.dwHighDateTime) << 32) | localFt.dwLowDateTime) -
        int64_t((uint64_t(utcFt.dwHighDateTime) << 32) | utcFt.dwLowDateTime);
    const int64_t minute = 60 * kFileTimeUnitsPerSecond;
    local.utcOffsetSeconds =
        int((units >= 0 ? units + minute / 2 : units - minute / 2) / minute * 60);
  }
  return local;
}

uint32_t TickCount() { return uint32_t(GetTickCount()); }
// GetTickCount already counts by the timer interrupt.
uint32_t CoarseTickCount() { return TickCount(); }

void SleepMs(uint32_t milliseconds) { Sleep(DWORD(milliseconds)); }

// ---- Console -------------------------------------------------------------

namespace {

// WriteFile passes the bytes as they are: a bare carriage return stays one.
bool WriteAll(DWORD which, std::string_view text) {
  HANDLE out = GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    const DWORD chunk = DWORD(text.size() - done < 0x10000000 ? text.size() - done : 0x10000000);
    if (!WriteFile(out, text.data() + done, chunk, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

std::string ToOutputEncoding(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  const UINT page = GetACP();
  if (at == text.size() || page == CP_UTF8) return std::string(text);
  std::string out(text.substr(0, at));
  while (at < text.size()) {
    const size_t length = CodePointLength(text, at);
    const std::string_view one = text.substr(at, length == 0 ? 1 : length);
    at += one.size();
    std::u16string units;
    if (length <= 1 || !Utf16FromUtf8(one, units)) {
      out += one;  // ASCII, or a byte that is not UTF-8: as it is
      continue;
    }
    char bytes[8];
    BOOL lookAlike = FALSE;
    const int n =
        WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS,
                            reinterpret_cast<const wchar_t*>(units.data()), int(units.size()),
                            bytes, int(sizeof bytes), nullptr, &lookAlike);
    if (n > 0 && !lookAlike) {
      out.append(bytes, size_t(n));
      continue;
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (char c : one) {
      const auto byte = static_cast<unsigned char>(c);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

bool ConsoleWrite(std::string_view text) { return WriteAll(STD_OUTPUT_HANDLE, text); }
bool ConsoleWriteInOutputEncoding(std::string_view text) {
  return ConsoleWrite(ToOutputEncoding(text));
}
bool ErrorWrite(std::string_view text) { return WriteAll(STD_ERROR_HANDLE, text); }

// ---- Files ---------------------------------------------------------------

namespace {

constexpr DWORD kMaxChunk = 1u << 30;

int Position(HANDLE handle, int64_t& position) {
  LARGE_INTEGER zero, now;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(handle, zero, &now, FILE_CURRENT)) return LastError();
  position = now.QuadPart;
  return 0;
}

int SetPosition(HANDLE handle, int64_t position, DWORD from) {
  LARGE_INTEGER to;
  to.QuadPart = position;
  return SetFilePointerEx(handle, to, nullptr, from) ? 0 : LastError();
}

// Reads until `size` bytes are in, the file ends or the OS refuses. With
// `offset` >= 0 each read names its position (and moves the file pointer,
// which the caller restores).
int ReadLoop(HANDLE handle, int64_t offset, void* out, size_t size, size_t& read) {
  read = 0;
  while (read < size) {
    const DWORD chunk = DWORD(size - read < kMaxChunk ? size - read : kMaxChunk);
    DWORD n = 0;
    BOOL ok;
    if (offset >= 0) {
      OVERLAPPED at = {};
      const uint64_t where = uint64_t(offset) + read;
      at.Offset = DWORD(where);
      at.OffsetHigh = DWORD(where >> 32);
      ok = ReadFile(handle, static_cast<char*>(out) + read, chunk, &n, &at);
      if (!ok && GetLastError() == ERROR_HANDLE_EOF) ok = TRUE;  // beyond the end
    } else {
      ok = ReadFile(handle, static_cast<char*>(out) + read, chunk, &n, nullptr);
    }
    if (!ok) return LastError();
    if (n == 0) break;
    read += n;
  }
  return 0;
}

DWORD ShareMode(Share share) {
  switch (share) {
    case Share::kExclusive: return 0;
    case Share::kDenyWriters: return FILE_SHARE_READ;
    case Share::kShareAll: return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
  return 0;
}

DWORD CreationDisposition(Disposition disposition) {
  switch (disposition) {
    case Disposition::kOpenExisting: return OPEN_EXISTING;
    case Disposition::kOpenAlways: return OPEN_ALWAYS;
    case Disposition::kCreateAlways: return CREATE_ALWAYS;
    case Disposition::kCreateNew: return CREATE_NEW;
    case Disposition::kTruncateOwn: return OPEN_ALWAYS;  // emptied once checked (Open)
  }
  return OPEN_EXISTING;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Two spellings of one path as far as the file system tells: names compare
// without regard to case, and '/' separates like '\'.
bool SamePath(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] == '/' ? '\\' : LowerAscii(a[i]);
    char y = b[i] == '/' ? '\\' : LowerAscii(b[i]);
    if (x != y) return false;
  }
  return true;
}

// True when an open of `path` (by any process) keeps it from being deleted,
// renamed or replaced: the open of it for deletion, sharing everything,
// meets a sharing violation. A link is looked at itself, as a rename takes it.
bool HeldAgainstDeletion(const wchar_t* path) {
  HANDLE handle = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// The error of a failed MoveFileEx. It answers access denied both for a file
// it may not touch and, on some systems, for a `from` or `to` another open
// holds without delete sharing; the held file is told apart by trying to open
// it as the move would (a look made only once the move has failed), so that
// a busy file answers the sharing violation callers wait on.
int MoveError(const wchar_t* from, const wchar_t* to) {
  const DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED && (HeldAgainstDeletion(from) || HeldAgainstDeletion(to))) {
    return kErrSharingViolation;
  }
  return MapError(code);
}

class Win32FileSystem : public FileSystem {
 public:
  int Open(const std::string& path, Access access, Share share, Disposition disposition,
           File& file) override {
    DWORD desired = 0;
    switch (access) {
      case Access::kRead: desired = GENERIC_READ; break;
      case Access::kWrite: desired = GENERIC_WRITE; break;
      case Access::kReadWrite: desired = GENERIC_READ | GENERIC_WRITE; break;
    }
    // kTruncateOwn opens a link itself, not what it points to, and empties
    // the file only once it is known to be neither a link nor a file with
    // another name. (A directory cannot be opened without backup semantics.)
    const bool own = disposition == Disposition::kTruncateOwn;
    const WideName name(path);
    if (!name.ok()) return kErrNameNotConvertible;
    HANDLE handle =
        CreateFileW(name.c_str(), desired, ShareMode(share), nullptr,
                    CreationDisposition(disposition),
                    FILE_ATTRIBUTE_NORMAL | (own ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    // A device name (NUL, CON, COM1 ...) or a pipe opens like a file.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      return kErrNotRegularFile;
    }
    if (own) {
      BY_HANDLE_FILE_INFORMATION info;
      int rc = 0;
      if (!GetFileInformationByHandle(handle, &info)) {
        rc = LastError();
      } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                 info.nNumberOfLinks > 1) {
        rc = kErrAccessDenied;  // writing to a hard link would write to the file elsewhere
      } else if (!SetEndOfFile(handle)) {
        rc = LastError();
      }
      if (rc != 0) {
        CloseHandle(handle);
        return rc;
      }
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) {
      const int rc = LastError();
      CloseHandle(handle);
      return rc;
    }
    file = File(reinterpret_cast<NativeHandle>(handle), int64_t(size.QuadPart));
    return 0;
  }

  int Close(NativeHandle handle) override { return CloseHandle(H(handle)) ? 0 : LastError(); }

  int Read(NativeHandle handle, void* out, size_t size, size_t& read) override {
    return ReadLoop(H(handle), -1, out, size, read);
  }

  // A positioned ReadFile moves the file pointer of a synchronous handle;
  // it is put back so that the next sequential read continues where it was.
  int ReadAt(NativeHandle handle, int64_t offset, void* out, size_t size, size_t& read) override {
    read = 0;
    int64_t position = 0;
    int rc = Position(H(handle), position);
    if (rc != 0) return rc;
    rc = ReadLoop(H(handle), offset, out, size, read);
    const int restore = SetPosition(H(handle), position, FILE_BEGIN);
    return rc != 0 ? rc : restore;
  }

  int Write(NativeHandle handle, const void* data, size_t size, size_t& written) override {
    written = 0;
    while (written < size) {
      const DWORD chunk = DWORD(size - written < kMaxChunk ? size - written : kMaxChunk);
      DWORD n = 0;
      if (!WriteFile(H(handle), static_cast<const char*>(data) + written, chunk, &n, nullptr)) {
        const DWORD code = GetLastError();
        // A short write followed by a refusal is reported as the short count.
        const bool full = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
        written += n;
        return written > 0 && full ? 0 : MapError(code);
      }
      if (n == 0) break;
      written += n;
    }
    return 0;
  }

  int Seek(NativeHandle handle, int64_t position) override {
    return SetPosition(H(handle), position, FILE_BEGIN);
  }

  int SeekToEnd(NativeHandle handle) override { return SetPosition(H(handle), 0, FILE_END); }

  int Size(NativeHandle handle, int64_t& size) override {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(H(handle), &value)) {
      size = 0;
      return LastError();
    }
    size = int64_t(value.QuadPart);
    return 0;
  }

  int Truncate(NativeHandle handle, int64_t size) override {
    int64_t position = 0;
    int rc = Position(H(handle), position);
    if (rc != 0) return rc;
    rc = SetPosition(H(handle), size, FILE_BEGIN);
    if (rc == 0 && !SetEndOfFile(H(handle))) rc = LastError();
    const int restore = SetPosition(H(handle), position, FILE_BEGIN);
    return rc != 0 ? rc : restore;
  }

  int Sync(NativeHandle handle) override { return FlushFileBuffers(H(handle)) ? 0 : LastError(); }

  int GetLastWriteTime(NativeHandle handle, int64_t& unixSeconds) override {
    FILETIME written;
    if (!GetFileTime(H(handle), nullptr, nullptr, &written)) return LastError();
    unixSeconds = FromFileTime(written);
    return 0;
  }

  int SetLastWriteTime(NativeHandle handle, int64_t unixSeconds) override {
    const FILETIME written = ToFileTime(unixSeconds);
    // Null creation and access times stay as they are.
    return SetFileTime(H(handle), nullptr, nullptr, &written) ? 0 : LastError();
  }

  // Windows copies between two open handles only through user memory.
  int CopyFrom(NativeHandle, NativeHandle, int64_t, int64_t& copied) override {
    copied = 0;
    return kErrNotSupported;
  }

  // DeleteFileW itself refuses a read-only file (access denied) and a file
  // open elsewhere without delete sharing (sharing violation).
  int Remove(const std::string& path) override {
    const WideName name(path);
    if (!name.ok()) return kErrNameNotConvertible;
    return DeleteFileW(name.c_str()) ? 0 : LastError();
  }

  int Rename(const std::string& from, const std::string& to) override {
    // Some implementations accept a move of a file onto itself.
    if (SamePath(from, to)) return PathExists(from) ? kErrAlreadyExists : kErrFileNotFound;
    const WideName source(from), target(to);
    if (!source.ok() || !target.ok()) return kErrNameNotConvertible;
    // No MOVEFILE_REPLACE_EXISTING: an existing target is refused.
    return MoveFileExW(source.c_str(), target.c_str(), 0)
               ? 0
               : MoveError(source.c_str(), target.c_str());
  }

  // MoveFileEx refuses a target open elsewhere without delete sharing (with
  // access denied on some systems: see MoveError); a read-only target or a
  // folder is refused here first, as not every implementation of it does.
  int RenameReplacing(const std::string& from, const std::string& to) override {
    const WideName source(from), target(to);
    if (!source.ok() || !target.ok()) return kErrNameNotConvertible;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return kErrAccessDenied;
    }
    return MoveFileExW(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : MoveError(source.c_str(), target.c_str());
  }

  int MakeDirectory(const std::string& path) override {
    const WideName name(path);
    if (!name.ok()) return kErrNameNotConvertible;
    return CreateDirectoryW(name.c_str(), nullptr) ? 0 : LastError();
  }

  // Directory entries reach the disk with the file system's own journal.
  int SyncDirectory(const std::string&) override { return 0; }

  int Stat(const std::string& path, PathInfo& info) override {
    info = PathInfo();
    const WideName name(path);
    if (!name.ok()) return kErrNameNotConvertible;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return LastError();
    const DWORD attributes = data.dwFileAttributes;
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool device = (attributes & FILE_ATTRIBUTE_DEVICE) != 0;
    info.directory = !link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.regular = !link && !device && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    info.readOnly = info.regular && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    info.size = int64_t((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    info.lastWriteTime = FromFileTime(data.ftLastWriteTime);
    return 0;
  }
};

struct DirState {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data;
  bool pending = false;  // `data` holds an entry not yet handed out
  std::string path;      // for FileSystem::ListingStep
  int error = 0;         // what ended the listing early
};

}  // namespace

bool IsConvertibleName(const std::string& path) { return WideName(path).ok(); }

char** Utf8CommandLine(int argc, wchar_t** argv) {
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.clear();
  for (int i = 0; i < argc; ++i) texts.push_back(NarrowName(argv[i]));
  pointers.clear();
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers.data();
}

FileSystem& NativeFileSystem() {
  static Win32FileSystem fs;
  return fs;
}

int IdentityOf(const std::string& path, FileIdentity& identity) {
  const WatchedCall watched(path);
  // No access is asked for, so a file that another process holds exclusively
  // is still identified; backup semantics let a directory be opened.
  const WideName name(path.empty() ? "." : path);
  if (!name.ok()) return kErrNameNotConvertible;
  HANDLE handle =
      CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  BY_HANDLE_FILE_INFORMATION info;
  const int rc = GetFileInformationByHandle(handle, &info) ? 0 : LastError();
  CloseHandle(handle);
  if (rc != 0) return rc;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 0;
}

DirReader::~DirReader() { Close(); }

int DirReader::Open(const std::string& directory) {
  Close();
  const WatchedCall watched(directory);
  if (const int refused = CurrentFileSystem().ListingStep(directory)) return refused;
  std::string pattern = directory;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' &&
      pattern.back() != ':') {
    pattern += '\\';
  }
  pattern += '*';
  const WideName widePattern(pattern);
  if (!widePattern.ok()) return kErrNameNotConvertible;
  DirState* state = new DirState;
  state->find = FindFirstFileW(widePattern.c_str(), &state->data);
  if (state->find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    delete state;
    // A drive root may hold no entry at all: an empty listing.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) {
      state_ = new DirState;
      static_cast<DirState*>(state_)->path = directory;
      return 0;
    }
    return MapError(code);
  }
  state->path = directory;
  state->pending = true;
  state_ = state;
  return 0;
}

// FindFirstFile lists by path only.
int DirReader::Open(const Directory& directory) { return Open(directory.path()); }

bool DirReader::Next(DirEntry& entry) { return Next(entry.name, entry.attributes); }

bool DirReader::Next(std::string& entryName, uint32_t& attributes) {
  if (state_ == nullptr) return false;
  DirState* state = static_cast<DirState*>(state_);
  if (state->find == INVALID_HANDLE_VALUE || state->error != 0) return false;
  const WatchedCall watched(state->path);
  state->error = CurrentFileSystem().ListingStep(state->path);
  if (state->error != 0) return false;
  for (;;) {
    if (!state->pending && !FindNextFileW(state->find, &state->data)) {
      const DWORD code = GetLastError();
      if (code != ERROR_NO_MORE_FILES) state->error = MapError(code);
      return false;
    }
    state->pending = false;
    const wchar_t* name = state->data.cFileName;
    if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
    entryName = NarrowName(name);
    attributes = uint32_t(state->data.dwFileAttributes) &
                 (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive);
    return true;
  }
}

int DirReader::Error() const {
  return state_ == nullptr ? 0 : static_cast<const DirState*>(state_)->error;
}

void DirReader::Close() {
  if (state_ == nullptr) return;
  DirState* state = static_cast<DirState*>(state_);
  if (state->find != INVALID_HANDLE_VALUE) FindClose(state->find);
  delete state;
  state_ = nullptr;
}

// ---- Failure capture -----------------------------------------------------

std::vector<uintptr_t> CaptureCallChain(int max) {
  std::vector<uintptr_t> chain;
  if (max <= 0) return chain;
  chain.reserve(size_t(max));
  // Older systems capture at most 62 frames per call; later calls skip the
  // frames already taken (the stack below this frame stays the same).
  constexpr int kPerCall = 62;
  void* frames[kPerCall];
  while (int(chain.size()) < max) {
    const int want = max - int(chain.size()) < kPerCall ? max - int(chain.size()) : kPerCall;
    const USHORT n = RtlCaptureStackBackTrace(DWORD(chain.size()), DWORD(want), frames, nullptr);
    for (USHORT i = 0; i < n; ++i) chain.push_back(reinterpret_cast<uintptr_t>(frames[i]));
    if (n < want) break;
  }
  return chain;
}

// The code section's bounds from the headers of the program's own image.
CodeRange ProgramCode() {
  CodeRange range;
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
  if (base == nullptr) return range;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return range;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return range;
  range.imageStart = reinterpret_cast<uintptr_t>(base);
  range.start = range.imageStart + nt->OptionalHeader.BaseOfCode;
  range.end = range.start + nt->OptionalHeader.SizeOfCode;
  return range;
}

// ---- Processor faults ----------------------------------------------------

namespace {

// Process-wide by nature: the exception filter reaches only what is global.
FaultHandler g_faultHandler = nullptr;

void DescribeFault(DWORD code, FaultInfo& info) {
  static const struct {
    DWORD code;
    const char* name;
    const char* description;
  } kFaults[] = {
      {EXCEPTION_ACCESS_VIOLATION, "EXCEPTION_ACCESS_VIOLATION", "access violation"},
      {EXCEPTION_IN_PAGE_ERROR, "EXCEPTION_IN_PAGE_ERROR", "in-page error"},
      {EXCEPTION_ILLEGAL_INSTRUCTION, "EXCEPTION_ILLEGAL_INSTRUCTION", "illegal instruction"},
      {EXCEPTION_PRIV_INSTRUCTION, "EXCEPTION_PRIV_INSTRUCTION", "illegal instruction"},
      {EXCEPTION_INT_DIVIDE_BY_ZERO, "EXCEPTION_INT_DIVIDE_BY_ZERO", "arithmetic fault"},
      {EXCEPTION_INT_OVERFLOW, "EXCEPTION_INT_OVERFLOW", "arithmetic fault"},
      {EXCEPTION_STACK_OVERFLOW, "EXCEPTION_STACK_OVERFLOW", "stack overflow"},
  };
  info.name = "EXCEPTION";
  info.description = "processor fault";
  for (const auto& fault : kFaults) {
    if (fault.code == code) {
      info.name = fault.name;
      info.description = fault.description;
    }
  }
}

LONG WINAPI UnhandledFault(EXCEPTION_POINTERS* pointers) {
  if (g_faultHandler == nullptr || pointers == nullptr || pointers->ExceptionRecord == nullptr) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  FaultInfo info;
  DescribeFault(record.ExceptionCode, info);
  info.instruction = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
    info.data = uintptr_t(record.ExceptionInformation[1]);
  }
  FaultHandler handler = g_faultHandler;
  g_faultHandler = nullptr;  // a second fault ends the process the default way
  handler(info);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

// Windows reports processor faults as structured exceptions; the filter of
// last resort sees those that nothing handled (a C++ exception is handled by
// the program's own catch blocks long before).
void InstallFaultHandler(FaultHandler handler) {
  g_faultHandler = handler;
  SetUnhandledExceptionFilter(handler != nullptr ? &UnhandledFault : nullptr);
}

void FaultConsoleWrite(const char* text, size_t size) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, DWORD(size), &written, nullptr);
}

void FaultAppend(const char* path, const char* text, size_t size) {
  // Converted on the stack: a fault handler may not allocate.
  char16_t wide[1024];
  if (Utf16FromUtf8(path, wide, sizeof wide / sizeof wide[0]) == kNotConvertible) return;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 40; ++attempt) {
    handle = CreateFileW(reinterpret_cast<const wchar_t*>(wide), FILE_APPEND_DATA, FILE_SHARE_READ,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(25);
  }
  if (handle == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER before;
  const bool sized = GetFileSizeEx(handle, &before) != 0;
  DWORD written = 0;
  if (!WriteFile(handle, text, DWORD(size), &written, nullptr) || written != size) {
    if (sized) {
      SetFilePointerEx(handle, before, nullptr, FILE_BEGIN);
      SetEndOfFile(handle);
    }
  }
  CloseHandle(handle);
}

LocalTime FaultLocalTime() { return Now(); }

void FaultExit(int code) {
  TerminateProcess(GetCurrentProcess(), UINT(code));
  ::ExitProcess(UINT(code));  // not reached: TerminateProcess of oneself does not return
}

}  // namespace vt::platform
