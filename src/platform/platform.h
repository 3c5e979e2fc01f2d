// Platform: the one interface between Vantreck and the operating system.
//
// Everything outside src/platform reaches the OS through these functions only.
// Each states what it does as an intent ("open for reading, others may read
// too", "rename that refuses an existing target"); how each OS does it is told
// in platform_posix.cc and platform_win32.cc, and platform.cc holds what the
// two share. Command-line conventions are in command_line.h, the test
// programs' shell in shell.h.
//
// Names and paths are byte texts, UTF-8 where the names are: on POSIX the
// bytes the OS gives, on Windows the UTF-16 names converted at this seam
// (utf16.h), so the program never sees the ANSI code page.
//
// Functions that can fail answer an error code: 0 for success, otherwise the
// OS's own code, which ErrorText describes for the run log. Callers tell the
// kinds that matter apart with the predicates below (IsNotFound, ...), never by
// comparing numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::platform {

// The kinds of failure the program tells apart.
bool IsNotFound(int code);          // the file (or a folder on its path) does not exist
bool IsAccessDenied(int code);      // permission refused
bool IsSharingViolation(int code);  // another holder of the file refuses this use
bool IsAlreadyExists(int code);     // the target name is taken
bool IsNotSupported(int code);      // the OS cannot do this here (the caller falls back)
// A call on an open file found the file gone: deleted by another client of a
// network share after the open (a stale handle), or not found at all.
bool IsGone(int code);

// The codes of those kinds, and of two the program never tells apart from
// other failures, as this OS reports them: for a file system that fails a
// call as the OS would (tests), and for tests that expect one.
extern const int kErrFileNotFound;
extern const int kErrAccessDenied;
extern const int kErrSharingViolation;
extern const int kErrAlreadyExists;
extern const int kErrNotRegularFile;  // a pipe, device or socket where a file was expected
extern const int kErrNotADirectory;   // a file where a directory was expected
extern const int kErrNotSupported;
extern const int kErrDiskFull;            // no space left on the device
extern const int kErrIoError;             // the device reported an error
extern const int kErrNameNotConvertible;  // a name the OS cannot be given (IsConvertibleName)
extern const int kErrStale;               // an open file's handle went stale (deleted elsewhere)

// The OS's description of an error code, for diagnostics ("No such file or
// directory"); also knows the codes above.
std::string ErrorText(int code);

// The native directory separator.
extern const char kSeparator;
// The platform the program was built for, for --version ("Linux x86_64").
extern const std::string_view kPlatformName;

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
// This machine's name as the OS knows it ("" when it cannot tell); for
// names that must differ between the machines sharing a folder.
std::string HostName();
// False only when no process with the id runs on this machine now; true
// when one does or when it cannot be told (an id that is reused answers
// true: callers take true as "may still be working").
bool ProcessMayBeRunning(uint32_t processId);
// HostName reduced to letters, digits and '-' (64 at most; "host" when
// unknown): the host part of RunTag, with no '.', which separates a tag
// from the name it is added to.
std::string HostTag();
// "<HostTag>-<pid>-<8 random hex digits>": unique to this process among
// the machines sharing a folder. The names of the files this process makes
// for itself carry it, so no other run ever takes them for its own.
const std::string& RunTag();
// The parts of a run tag; false for anything that is not one.
bool SplitRunTag(const std::string& tag, std::string& host, uint32_t& pid);
// The name under which a move by the last way of RenameNoReplace (see
// ReservesNewNames) holds the file `name` between its two renames:
// ".<name>.<RunTag>.<unix seconds now>.moving<the extension of name>", in
// the folder the file comes from. It ends as `name` ends, so that a later
// run's listing of such names shows it.
std::string StagingName(const std::string& name);
// The parts of a StagingName of any run; false for any other name.
bool ParseStagingName(const std::string& entry, std::string& name, std::string& tag,
                      int64_t& madeAt);
// True when `name` (without its folder) carries RunTag: a file this process
// made for itself.
bool IsOwnName(const std::string& name);
// Value of an environment variable; empty when unset.
std::string GetEnv(const std::string& name);
// Flushes standard output and ends the process at once with the exit code.
// (POSIX keeps only the low 8 bits of the code.)
[[noreturn]] void ExitProcess(int code);
// Makes writes beyond the process's file size limit fail with an error
// instead of ending the process. Idempotent.
void IgnoreFileSizeSignal();
// Makes a console write to a closed pipe fail with an error instead of ending
// the process, so `vantreck ... | head` never stops a run half-way through a
// merge or a move.
void IgnoreBrokenPipeSignal();
// Where a call into a file system can outlive the process (a FUSE request
// the file system's client has taken waits in the kernel for its answer, even
// in a killed process, and a process counts as ended only once all its
// threads are), the run goes on in a child process and this one supervises
// it. The supervisor passes SIGINT, SIGTERM, SIGHUP and SIGQUIT on to the
// child and ends as the child ends (its exit code, or the signal it died
// of); once the child has said how it ends (ExitProcess, FaultExit, after
// every output is written), the supervisor ends with that code when the
// child has not ended kSupervisorGraceMs later, and after passing a signal
// on, it dies of that signal when the child has not ended that much later.
// The child dies with the supervisor (SIGKILL). Returns in the process that
// runs the program: the child, or this process itself, unchanged, where
// none of `directories` is on such a file system (a local disk, NFS, the
// kernel's SMB client, Windows) or no child can be made. Call before any
// thread is started and before anything is written. Asks the installed
// FileSystem (StuckCallsMayHoldTheExit).
void SuperviseWhereStuckCallsHoldTheExit(const std::vector<std::string>& directories);
inline constexpr uint32_t kSupervisorGraceMs = 1500;
// Whether a call into `directory`'s file system can keep the process from
// ending (POSIX: a FUSE mount), told without a call into that file system,
// which may be the dead share itself: from the system's list of mounts, and
// the links of the folders on the path outside FUSE mounts. The OS's own
// answer (FileSystem's default).
bool VolumeStuckCallsMayHoldTheExit(const std::string& directory);

// ---- Clock ---------------------------------------------------------------

struct LocalTime {
  int year = 0, month = 0, day = 0;      // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;  // hour 0..23
  int millisecond = 0;
  int weekday = 0;  // 0 = Sunday
  // Local time minus UTC, in seconds (3600 for UTC+01:00), as the zone rules
  // give it at this time; set by Now and UnixToLocal.
  int utcOffsetSeconds = 0;
};
// The local wall-clock time now.
LocalTime Now();
// A millisecond tick counter that wraps around at 2^32.
uint32_t TickCount();
// TickCount as of the system's last timer interrupt: cheaper to read, never
// ahead of TickCount and at most one timer period (a few milliseconds)
// behind it. For times that need no finer grain, read very often.
uint32_t CoarseTickCount();
void SleepMs(uint32_t milliseconds);
// Conversions between seconds since the Unix epoch (UTC) and local fields.
LocalTime UnixToLocal(int64_t unixSeconds);
int64_t LocalToUnix(const LocalTime& local);

// ---- Console -------------------------------------------------------------

// A text of the program (UTF-8) in the bytes the console and the run log are
// written in. On Windows those are the ANSI code page's: each character it
// holds becomes its byte(s) there (no near look-alike is ever taken for
// one), and each character it cannot hold is written as the \xNN escapes of
// its UTF-8 bytes ("中" as \xE4\xB8\xAD); a byte that is not UTF-8 stays as
// it is. Elsewhere, and with a UTF-8 code page, the text stays as it is.
std::string ToOutputEncoding(std::string_view text);

// Writes the bytes to standard output and flushes them; false on failure.
bool ConsoleWrite(std::string_view text);
// ConsoleWrite(ToOutputEncoding(text)), without a copy where the text stays
// as it is.
bool ConsoleWriteInOutputEncoding(std::string_view text);
// The same on standard error, for diagnostics.
bool ErrorWrite(std::string_view text);

// ---- Files ---------------------------------------------------------------

enum class Access { kRead, kWrite, kReadWrite };
// What others may do with the file while this open holds it. An open that
// conflicts with a hold fails at once (IsSharingViolation), it never waits.
// The holds bind every open that asks for one; an open with kShareAll asks
// for none, and whether it still passes another's hold is the OS's affair.
enum class Share {
  kExclusive,    // no one else may hold it
  kDenyWriters,  // no one else may write; when this open only reads,
                 // others that only read may hold it too
  kShareAll,     // others may do anything with it
};
// What the open does with what is, or is not, under the name.
enum class Disposition {
  kOpenExisting,  // open an existing file; IsNotFound when nothing is there
  kOpenAlways,    // open, creating an empty file when nothing is there
  kCreateAlways,  // create, or empty an existing file
  kCreateNew,     // create new, never through a link: IsAlreadyExists when
                  // the name is taken by anything, a link included
  kTruncateOwn,   // create, or empty an existing ordinary file that is the
                  // running user's own and has no other name; anything else
                  // (a link, another user's file, a file with a second hard
                  // link) is refused (IsAccessDenied), so a name planted in a
                  // shared folder is never written through. Where the OS
                  // keeps no owners, the owner is not checked.
};

// The OS's handle of an open file: a descriptor on POSIX, a HANDLE on
// Windows. kInvalidHandle (-1 on both) means none.
using NativeHandle = intptr_t;
inline constexpr NativeHandle kInvalidHandle = -1;

// An open file. Move-only; closes itself when destroyed. Every operation goes
// through the current FileSystem (see below).
class File {
 public:
  File() = default;
  // Inline, as every open hands its file over by these: a file not open
  // costs no call.
  ~File() {
    if (handle_ != kInvalidHandle) Close();
  }
  File(File&& other) noexcept : handle_(other.handle_), sizeAtOpen_(other.sizeAtOpen_) {
    other.handle_ = kInvalidHandle;
  }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      if (handle_ != kInvalidHandle) Close();
      handle_ = other.handle_;
      sizeAtOpen_ = other.sizeAtOpen_;
      other.handle_ = kInvalidHandle;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return handle_ != kInvalidHandle; }
  // Closes the file; answers the error code of the close (0 when not open).
  int Close();
  // Reads `size` bytes at the current position into `out`, fewer only where
  // the file ends first; `read` gets the number read (0 at the end of the
  // file). Answers an error code.
  int Read(void* out, size_t size, size_t& read);
  // Reads like Read, at `offset`; the current position does not move.
  int ReadAt(int64_t offset, void* out, size_t size, size_t& read);
  // Writes the bytes at the current position; `written` gets the number
  // written, which is short only when the file system refused the rest
  // (full disk, file size limit). Answers an error code.
  int Write(const void* data, size_t size, size_t& written);
  int Seek(int64_t position);
  int SeekToEnd();
  int Size(int64_t& size);
  // Cuts (or extends) the file to `size` bytes; the position is unchanged.
  int Truncate(int64_t size);
  // The size the open saw (0 for a file made otherwise).
  int64_t SizeAtOpen() const { return sizeAtOpen_; }
  // Forces the file's data to stable storage.
  int Sync();
  // Last-write time in seconds since the Unix epoch (UTC).
  int GetLastWriteTime(int64_t& unixSeconds);
  int SetLastWriteTime(int64_t unixSeconds);
  // Copies up to `length` bytes from the current position of `source` to the
  // current position of this file inside the kernel where the OS can.
  // `copied` gets the number copied. Answers an error code; IsNotSupported
  // means the caller must fall back to reading and writing.
  int CopyFrom(File& source, int64_t length, int64_t& copied);

  // For FileSystem implementations only.
  File(NativeHandle handle, int64_t sizeAtOpen) : handle_(handle), sizeAtOpen_(sizeAtOpen) {}
  NativeHandle handle() const { return handle_; }
  // The handle, given up: the caller closes it.
  NativeHandle Release() {
    const NativeHandle handle = handle_;
    handle_ = kInvalidHandle;
    return handle;
  }

 private:
  NativeHandle handle_ = kInvalidHandle;
  int64_t sizeAtOpen_ = 0;
};

// What Stat tells of a path (links are not followed).
struct PathInfo {
  bool regular = false;  // an ordinary file
  bool directory = false;
  bool readOnly = false;  // marked not to be written (read-only attribute, no write bit)
  int64_t size = 0;
  int64_t lastWriteTime = 0;  // seconds since the Unix epoch (UTC), as the file system keeps it
};

// Opens or creates `path`. Answers 0 and an open `file`, or an error code. An
// open never blocks: a path that names anything other than an ordinary file
// (a pipe, a device, a socket) is refused with kErrNotRegularFile, a
// directory with the OS's own code. For example, "open for reading, others
// may read too" is (kRead, kDenyWriters, kOpenExisting).
int OpenFile(const std::string& path, Access access, Share share, Disposition disposition,
             File& file);
// OpenFile(path, kReadWrite, share, kOpenExisting) positioned at the end,
// for appending: where the OS can open a file so that every write goes to
// its end (POSIX), it is opened so, which spares the seek; the bytes are the
// same while `share` keeps other writers out.
int OpenFileForAppend(const std::string& path, Share share, File& file);
// Deletes a file; a link is removed, not what it names. Refuses a file
// another process holds (IsSharingViolation) and a read-only file
// (IsAccessDenied). No handle of the program's own is open on the file when
// it is deleted (some network file systems refuse to delete an open file).
int RemoveFile(const std::string& path);
// A rename that refuses an existing target: refuses an existing `to`
// (IsAlreadyExists), `to` equal to `from` (IsAlreadyExists) and a file
// another process holds (IsSharingViolation). A read-only file may be
// renamed. Whatever the file system offers, `to` never names a part of
// `from` and an existing file under `to` is never replaced, with one
// exception: on a file system that can neither rename without replacing
// nor make a second name (POSIX: renameat2's RENAME_NOREPLACE and link(),
// which some network shares lack), `from` is renamed by a plain rename once
// `to` is seen free, so a file created under `to` in the one call between
// the look and the rename is replaced; an empty ordinary file found under
// `to` there counts as a reservation an earlier version left behind and is
// replaced. Which way a folder allows is found out once per folder and
// process.
int RenameNoReplace(const std::string& from, const std::string& to);
// Renames `from` to `to` in one step, replacing what `to` names: at every
// moment `to` names the old file or the new one, never nothing (POSIX
// rename(); Windows MoveFileEx with replace and write-through). A link at
// `to` is itself replaced, never what it points to. Refuses a `to` that is a
// directory or anything else that is not an ordinary file or a link, a
// read-only `to` (IsAccessDenied), and a `from` or `to` another process
// holds (IsSharingViolation).
int RenameReplacing(const std::string& from, const std::string& to);
// Creates one directory level; IsAlreadyExists when it exists.
int MakeDirectory(const std::string& path);
// Forces a directory's entries (creations, renames) to stable storage; does
// nothing where the OS has no such operation.
int SyncDirectory(const std::string& path);
// Fills `info` for `path`; IsNotFound when nothing is there.
int Stat(const std::string& path, PathInfo& info);
// True when `path` names an existing entry of any kind.
bool PathExists(const std::string& path);
// True when the OS can be given `path` as a name: on Windows, when it is
// UTF-8 (lone surrogates allowed, see utf16.h), else every call on it fails
// with kErrNameNotConvertible; on POSIX, when it holds no zero byte.
bool IsConvertibleName(const std::string& path);

// Which file or directory a path reaches, links followed: two paths reach the
// same one exactly when their identities are equal (POSIX: device and inode;
// Windows: volume serial number and file index). It does not go through the
// installed FileSystem: it only tells names apart, never touches a file's
// contents.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
// Answers 0 and the identity of what `path` reaches (empty: the current
// directory), or an error code (kErrFileNotFound when nothing is there).
int IdentityOf(const std::string& path, FileIdentity& identity);
// True when both paths reach the same existing file or directory.
bool SameFile(const std::string& a, const std::string& b);

// A directory held open so that its entries can be opened, examined and
// renamed by name (OpenFileAt, StatAt, RenameNoReplaceAt, ListOrdinaryFiles)
// without the OS resolving the directory's path again for every file. Where
// the file system has no such handle, the operations join the path. Move-only;
// closes itself when destroyed.
class Directory {
 public:
  Directory() = default;
  ~Directory();
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // Opens `path` (empty: the current directory); answers an error code. A
  // directory that cannot be opened still names its path: the operations
  // then work on joined paths and fail as those do.
  int Open(const std::string& path);
  void Close();
  const std::string& path() const { return path_; }
  // `path` joined with `name` (a separator in between when needed).
  std::string PathOf(const std::string& name) const;
  // The same written over `out`, whose buffer it reuses.
  void AssignPathOf(const std::string& name, std::string& out) const;
  // For FileSystem implementations only: the OS's handle, or kInvalidHandle.
  NativeHandle handle() const { return handle_; }

 private:
  std::string path_;
  NativeHandle handle_ = kInvalidHandle;
};

// True when `directory` lives on another machine (a network share: NFS,
// SMB, FUSE and the like on POSIX by the file system's type; a UNC path or a
// remote drive on Windows), where every file-system call is a round trip.
// False for local disks and when it cannot be told. Any thread. Asks the
// installed FileSystem.
bool IsOnNetworkFileSystem(const std::string& directory);
// The OS's own answer (FileSystem's default).
bool VolumeIsOnNetworkFileSystem(const std::string& directory);

// True when the share modes of this program (Windows: the share mode of the
// open; POSIX: flock) bind only processes of this machine in `directory`, so
// that a run on another machine that reaches the same files is not excluded:
// FUSE mounts on POSIX (sshfs, rclone, smbnetfs keep their locks in the
// client). False where the lock reaches the server and so the other clients
// (a local disk, NFS, the kernel's SMB client, Windows shares) and when it
// cannot be told. Asks the installed FileSystem.
bool LocksStayOnThisMachine(const std::string& directory);
// The OS's own answer (FileSystem's default).
bool VolumeLocksStayOnThisMachine(const std::string& directory);

// The number of requests in flight that suits `directory`'s file system
// where its client is known to do best with one count kept for the whole
// run (every change of count costing it more than any count gains); 0 where
// none is known (a local disk, most shares: the count is found as the run
// goes). Asks the installed FileSystem.
int SuitedRequestsInFlight(const std::string& directory);
// The OS's own answer (FileSystem's default).
int VolumeSuitedRequestsInFlight(const std::string& directory);

// The operations of the functions above on an entry of an open directory.
int OpenFileAt(const Directory& dir, const std::string& name, Access access, Share share,
               Disposition disposition, File& file);
int StatAt(const Directory& dir, const std::string& name, PathInfo& info);
// The reads of ReadEndsAt: where they go, and what they found.
struct EndReads {
  void* head = nullptr;  // up to headSize bytes from the file's start
  size_t headSize = 0;
  void* tail = nullptr;  // the last tailSize bytes; a shorter file's last byte at its end
  size_t tailSize = 0;
  bool opened = false;  // the open succeeded (an error code is then a read's)
  int64_t size = 0;     // the size the open saw
  size_t headRead = 0;
  size_t tailRead = 0;
};
// Opens the entry `name` of `dir` as OpenFileAt(kRead, kExclusive,
// kOpenExisting), reads (bytes no read fills are set to zeros)
// into reads.head from the start, then into reads.tail
// the tailSize bytes that end the file (a file shorter than that: its last
// byte, into the tail's last byte; an empty one: nothing), and closes it.
// The file system sees the same open, reads and close as through File; the
// watchdog sees one call naming the entry. Answers 0 or the first error
// (the open's, else a read's, after the close); a failed close is not told.
int ReadEndsAt(const Directory& dir, const std::string& name, EndReads& reads);
// As RenameNoReplace; `to` names an entry of the same directory or of one of
// its subdirectories ("201112/NAME").
int RenameNoReplaceAt(const Directory& dir, const std::string& from, const std::string& to);
// Answers 0 and the names of the ordinary files `dir` holds (not hidden, not
// a directory, not a device; a link to an ordinary file counts), in the
// order the OS lists them, or the error of opening the listing.
int ListOrdinaryFiles(const Directory& dir, std::vector<std::string>& names);
// As ListOrdinaryFiles, and in `others` the names of every other entry
// (hidden files, temporaries among them; directories; links to nothing,
// pipes, devices), from the same one listing. A name that begins with a dot
// is among the others also where the OS lists it as an ordinary file
// (Windows keeps hiding apart from names).
int ListFolderFiles(const Directory& dir, std::vector<std::string>& names,
                    std::vector<std::string>& others);
// As SyncDirectory, for an open directory: through its handle where it has
// one, so that the directory is not opened again by its path.
int SyncDirectoryAt(const Directory& dir);
// As RenameNoReplaceAt, for a file that this process created new under a
// name of its own and has closed again: nobody else has a reason to hold
// it, so the share-mode check that comes before the rename where it is a
// step of its own (POSIX: an open and a lock) is left out.
int RenameOwnNoReplaceAt(const Directory& dir, const std::string& from, const std::string& to);
// What changes whenever an entry of `dir` is created, renamed or removed,
// by any process: on POSIX the directory's modification and change times
// and size, as the OS keeps them (to its clock's tick: two changes within
// one tick may look the same). `known` is false where it cannot be told
// (no handle; Windows, whose name lookups ignore letter case anyway).
struct ChangeStamp {
  bool known = false;
  int64_t modified = 0;  // nanoseconds
  int64_t changed = 0;   // nanoseconds
  int64_t size = 0;
  bool operator==(const ChangeStamp&) const = default;
};
ChangeStamp ChangeStampOf(const Directory& dir);
// True when RenameNoReplace into `dir` renames onto a name it saw free, the
// file system offering neither of the other ways (an empty ordinary file
// there is then a reservation an earlier version left behind, not a file of
// anyone's). Found out by trying them once per folder and process when no
// rename into the folder has told yet; with `mayTry` false (a dry run, which
// creates nothing) nothing is tried, and a folder not yet known answers
// false.
bool ReservesNewNames(const Directory& dir, bool mayTry = true);
// As RemoveFile, for the entry `name` of an open directory.
int RemoveFileAt(const Directory& dir, const std::string& name);
// A rename or delete prepared ahead and committed later, so that the checks
// of later files overlap the changes of earlier ones. HoldForChangeAt makes
// the check RemoveFileAt and RenameNoReplaceAt make themselves (a file
// another process holds: kErrSharingViolation; with `refuseReadOnly`, a
// read-only file: kErrAccessDenied) and, where that check is a lock of this
// process (POSIX), keeps the lock in `held`, so that the file stays refused
// to other processes' checks until the change. RenameHeldAt and RemoveHeldAt
// release `held` and then change the file without a check of their own: a
// process that opens the file without its lock in between keeps what it
// opened, the same one call long window RemoveFileAt has between its check
// and its delete. Where the change refuses a held file itself (Windows)
// nothing is held and the change is the ordinary one. ReleaseHold gives up
// a hold whose change is not made.
int HoldForChangeAt(const Directory& dir, const std::string& name, bool refuseReadOnly,
                    NativeHandle& held);
void ReleaseHold(NativeHandle& held);
int RenameHeldAt(const Directory& dir, const std::string& from, const std::string& to,
                 NativeHandle& held);
int RemoveHeldAt(const Directory& dir, const std::string& name, NativeHandle& held);

// How the plain renames of the last way meet another client (FileSystem::
// ImitateRenames): `beforeRename`, when set, is called with the rename's two
// names (as given to the OS, relative to the directory) just before each
// one, so that a test can change the folder there as another client would
// after this one looked; with `removesTargetFirst` a rename removes what
// stands under its new name first and only then renames, as rclone's mount
// does, so that a rename whose source is gone ends with neither name.
struct RenameImitation {
  std::function<void(const std::string& from, const std::string& to)> beforeRename;
  bool removesTargetFirst = false;
  // A hard link onto a taken name is refused with EPERM (sshfs: the server's
  // one failure code), as a link that the file system lacks is.
  bool linkOntoTakenNameIsPermission = false;
};

// The file operations above, as one replaceable object. The process starts
// with the OS's own (NativeFileSystem); a test may install another that wraps
// it, to count calls or make one of them fail, as in
//
//   class FailThirdWrite : public ForwardingFileSystem { ... };
//   ScopedFileSystem use(&failThirdWrite);
//
// Every File and every function above goes through the installed object, so
// the product's code stays the same whichever is installed.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int Open(const std::string& path, Access access, Share share, Disposition disposition,
                   File& file) = 0;
  virtual int Close(NativeHandle handle) = 0;
  virtual int Read(NativeHandle handle, void* out, size_t size, size_t& read) = 0;
  virtual int ReadAt(NativeHandle handle, int64_t offset, void* out, size_t size, size_t& read) = 0;
  virtual int Write(NativeHandle handle, const void* data, size_t size, size_t& written) = 0;
  virtual int Seek(NativeHandle handle, int64_t position) = 0;
  virtual int SeekToEnd(NativeHandle handle) = 0;
  virtual int Size(NativeHandle handle, int64_t& size) = 0;
  virtual int Truncate(NativeHandle handle, int64_t size) = 0;
  virtual int Sync(NativeHandle handle) = 0;
  virtual int GetLastWriteTime(NativeHandle handle, int64_t& unixSeconds) = 0;
  virtual int SetLastWriteTime(NativeHandle handle, int64_t unixSeconds) = 0;
  virtual int CopyFrom(NativeHandle target, NativeHandle source, int64_t length,
                       int64_t& copied) = 0;
  virtual int Remove(const std::string& path) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int RenameReplacing(const std::string& from, const std::string& to) = 0;
  virtual int MakeDirectory(const std::string& path) = 0;
  virtual int SyncDirectory(const std::string& path) = 0;
  virtual int Stat(const std::string& path, PathInfo& info) = 0;

  // Directory handles. The defaults (platform.cc) hold no handle and work on
  // joined paths through the operations above; a file system that can open
  // relative to a directory overrides all of them.
  virtual int OpenDirectory(const std::string& path, NativeHandle& handle);
  virtual int CloseDirectory(NativeHandle handle);
  virtual int OpenAt(const Directory& dir, const std::string& name, Access access, Share share,
                     Disposition disposition, File& file);
  virtual int StatAt(const Directory& dir, const std::string& name, PathInfo& info);
  virtual int RenameAt(const Directory& dir, const std::string& from, const std::string& to);
  // The default lists the directory by DirReader; no stamp is known.
  virtual int ListOrdinaryFiles(const Directory& dir, std::vector<std::string>& names);
  // The default opens by Open and seeks by SeekToEnd.
  virtual int OpenForAppend(const std::string& path, Share share, File& file);
  virtual int ListFolderFiles(const Directory& dir, std::vector<std::string>& names,
                              std::vector<std::string>& others);
  // The defaults: SyncDirectory of the directory's path; RenameAt.
  virtual int SyncDirectoryAt(const Directory& dir);
  virtual int RenameOwnAt(const Directory& dir, const std::string& from, const std::string& to);
  virtual ChangeStamp ChangeStampOf(const Directory& dir);
  // Deletes the entry `name` of `dir` as Remove does; the default joins the path.
  virtual int RemoveAt(const Directory& dir, const std::string& name);
  // HoldForChangeAt and the changes after it. The defaults hold nothing and
  // change by RenameAt and RemoveAt (which check for themselves).
  virtual int HoldForChangeAt(const Directory& dir, const std::string& name, bool refuseReadOnly,
                              NativeHandle& held);
  virtual void ReleaseHold(NativeHandle held);
  virtual int RenameHeldAt(const Directory& dir, const std::string& from, const std::string& to,
                           NativeHandle held);
  virtual int RemoveHeldAt(const Directory& dir, const std::string& name, NativeHandle held);

  // For tests: makes the file system behave as one that lacks the given
  // ways of RenameNoReplace (CreateNewWay bits; their calls fail as such
  // file systems fail them, and the fallbacks are taken); 0 lacks none.
  // The default ignores it; a forwarding file system passes it on.
  virtual void Withhold(uint32_t createNewWays);
  // For tests: makes the plain renames of the last way of RenameNoReplace
  // (see ReservesNewNames) act as those of another client of a share (see
  // RenameImitation); an empty imitation ends it. The default ignores it; a
  // forwarding file system passes it on.
  virtual void ImitateRenames(const RenameImitation& imitation);
  // See ReservesNewNames; the default (a file system with no such lack) is false.
  virtual bool ReservesNewNames(const Directory& dir, bool mayTry);
  // DirReader asks before it starts listing `directory` and before each
  // further step of the listing: an error code fails the start, or ends the
  // listing there (DirReader::Error). The OS's own answers 0; a file system
  // that fails listings (tests) answers otherwise.
  virtual int ListingStep(const std::string& directory);
  // LocksStayOnThisMachine and IsOnNetworkFileSystem; the defaults ask the OS.
  virtual bool LocksStayLocal(const std::string& directory);
  virtual bool IsRemote(const std::string& directory);
  // SuitedRequestsInFlight; the default asks the OS.
  virtual int SuitedInFlight(const std::string& directory);
  // SuperviseWhereStuckCallsHoldTheExit asks; the default asks the OS.
  virtual bool StuckCallsMayHoldTheExit(const std::string& directory);
};

// The ways RenameNoReplace can give a file a name that nothing else holds,
// strongest first; the exclusive creation of an empty reservation is the
// last and is always there.
enum CreateNewWay : uint32_t {
  kNoReplaceRename = 1u,  // one rename that refuses an existing target
  kSecondName = 2u,       // a hard link under the new name, then the old one removed
};
// An empty file under the name a reservation would take is another run's
// reservation, in use for a few calls, until it is this old (seconds, by
// this machine's clock against the file's time, with room for the clocks of
// two machines to differ); then it is one a dead run left, taken over.
inline constexpr int64_t kStaleReservationSeconds = 3600;

// The OS's own file system (one object for the whole process).
FileSystem& NativeFileSystem();
// The file system every operation above uses now.
FileSystem& CurrentFileSystem();

// Passes every call to another file system; a test overrides what it wants.
// The directory operations and the held changes keep FileSystem's defaults,
// which come back to Open, Stat, Rename and Remove on joined paths, so an
// override of those sees every file, whichever way the product's code names
// it (and a change is never held).
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& base) : base_(base) {}
  int Open(const std::string& path, Access access, Share share, Disposition disposition,
           File& file) override {
    return base_.Open(path, access, share, disposition, file);
  }
  int Close(NativeHandle h) override { return base_.Close(h); }
  int Read(NativeHandle h, void* out, size_t size, size_t& read) override {
    return base_.Read(h, out, size, read);
  }
  int ReadAt(NativeHandle h, int64_t offset, void* out, size_t size, size_t& read) override {
    return base_.ReadAt(h, offset, out, size, read);
  }
  int Write(NativeHandle h, const void* data, size_t size, size_t& written) override {
    return base_.Write(h, data, size, written);
  }
  int Seek(NativeHandle h, int64_t position) override { return base_.Seek(h, position); }
  int SeekToEnd(NativeHandle h) override { return base_.SeekToEnd(h); }
  int Size(NativeHandle h, int64_t& size) override { return base_.Size(h, size); }
  int Truncate(NativeHandle h, int64_t size) override { return base_.Truncate(h, size); }
  int Sync(NativeHandle h) override { return base_.Sync(h); }
  int GetLastWriteTime(NativeHandle h, int64_t& t) override { return base_.GetLastWriteTime(h, t); }
  int SetLastWriteTime(NativeHandle h, int64_t t) override { return base_.SetLastWriteTime(h, t); }
  int CopyFrom(NativeHandle target, NativeHandle source, int64_t length, int64_t& copied) override {
    return base_.CopyFrom(target, source, length, copied);
  }
  int Remove(const std::string& path) override { return base_.Remove(path); }
  int Rename(const std::string& from, const std::string& to) override {
    return base_.Rename(from, to);
  }
  int RenameReplacing(const std::string& from, const std::string& to) override {
    return base_.RenameReplacing(from, to);
  }
  int MakeDirectory(const std::string& path) override { return base_.MakeDirectory(path); }
  int SyncDirectory(const std::string& path) override { return base_.SyncDirectory(path); }
  int Stat(const std::string& path, PathInfo& info) override { return base_.Stat(path, info); }
  void Withhold(uint32_t createNewWays) override { base_.Withhold(createNewWays); }
  void ImitateRenames(const RenameImitation& imitation) override {
    base_.ImitateRenames(imitation);
  }
  bool ReservesNewNames(const Directory& dir, bool mayTry) override {
    return base_.ReservesNewNames(dir, mayTry);
  }
  int ListingStep(const std::string& directory) override { return base_.ListingStep(directory); }
  bool LocksStayLocal(const std::string& directory) override {
    return base_.LocksStayLocal(directory);
  }
  bool IsRemote(const std::string& directory) override { return base_.IsRemote(directory); }
  int SuitedInFlight(const std::string& directory) override {
    return base_.SuitedInFlight(directory);
  }
  bool StuckCallsMayHoldTheExit(const std::string& directory) override {
    return base_.StuckCallsMayHoldTheExit(directory);
  }

 protected:
  FileSystem& base_;
};

// Installs `fs` for the life of this object (tests and test programs only;
// not thread-safe: install before any file is opened).
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem* fs);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// File attributes of a directory entry: the bits of the DOS directory entry,
// which Windows keeps. The one definition of them (the Dos module's fa* names
// stand for these).
inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrVolumeLabel = 0x08;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrAll = 0x3F;

// One entry of a directory listing.
struct DirEntry {
  std::string name;  // name without directory
  // What the listing tells without a further call: kAttrDirectory for a
  // directory, kAttrHidden for a hidden entry, kAttrSystem for an entry that
  // is neither an ordinary file (a link to one counts) nor a directory;
  // kAttrReadOnly and kAttrArchive only where the OS keeps them.
  uint32_t attributes = 0;
  bool IsDirectory() const { return (attributes & kAttrDirectory) != 0; }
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
  // Starts listing an open directory without opening it again where the OS
  // can list through its handle (POSIX); otherwise, or when it holds no
  // handle, by its path. One listing at a time per Directory.
  int Open(const Directory& directory);
  // Fills `entry` with the next entry ("." and ".." are skipped); false at the
  // end, and when the listing failed before it (Error).
  bool Next(DirEntry& entry);
  // The same into a name and its attributes held elsewhere (the name's
  // buffer is written over where it has the length).
  bool Next(std::string& name, uint32_t& attributes);
  // The error that ended the listing before its end (the directory went, the
  // share stopped answering); 0 while it goes on and at its real end.
  int Error() const;
  void Close();

 private:
  void* state_ = nullptr;
};

// ---- Calls in flight -----------------------------------------------------

// Every file-system call made through this interface (the File operations,
// the file and directory functions, listings, the file-system type queries)
// is noted while it runs, on any thread, so that a watchdog can tell a call
// that does not come back (a share that stopped answering) and name its file.
struct CallInFlight {
  std::string path;  // the file or directory the call is about
  uint32_t elapsedMs = 0;
};
// The call in flight the longest; false when none is. Any thread.
bool LongestCallInFlight(CallInFlight& call);
// The CoarseTickCount at the start of this thread's latest outermost call (0
// before its first): a tick read anyway, for a caller that needs the time
// only roughly and right after a call of its own.
uint32_t LastCallStartTick();
// From now on every other thread's file-system call waits forever when it
// starts or comes back: the run ends on this thread, and no other thread may
// go on with it. For the end of a run whose share stopped answering.
void HoldOtherThreadsCalls();

// ---- Processor faults ----------------------------------------------------

// What the OS tells of a processor fault.
struct FaultInfo {
  const char* name = "";         // "SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE"
  const char* description = "";  // "segmentation fault", ...
  uintptr_t instruction = 0;     // address of the faulting instruction (0 when unknown)
  uintptr_t data = 0;            // the address the fault names (the bad access, ...)
};
// Called when the process meets a processor fault. It runs on a stack of its
// own (the fault may be a stack overflow), may call only the Fault* functions
// below, ProcessId and ThreadId, and must end with FaultExit.
using FaultHandler = void (*)(const FaultInfo& fault);
// Installs `handler` for segmentation faults, bus errors, illegal
// instructions and arithmetic faults, run on a stack of its own; null puts the
// OS's default back. A second fault inside the handler ends the process the
// default way.
void InstallFaultHandler(FaultHandler handler);
// Async-signal-safe services for a fault handler. Writes the bytes to
// standard output.
void FaultConsoleWrite(const char* text, size_t size);
// Appends the bytes to the file at `path` (created when missing) under its
// exclusive lock, waiting a little while another process holds it; a write
// that comes up short is taken back, so the file never keeps a fragment.
// Failures are ignored.
void FaultAppend(const char* path, const char* text, size_t size);
// The local time now, with the offset from UTC that held when the handler
// was installed.
LocalTime FaultLocalTime();
// Ends the process at once with the exit code, without any clean-up.
[[noreturn]] void FaultExit(int code);

// ---- Failure capture -----------------------------------------------------

// Return addresses of the active calls, innermost first (at most `max`).
std::vector<uintptr_t> CaptureCallChain(int max);
// Where the program's image starts in memory, and the bounds of its own
// machine code, which starts some way into the image.
struct CodeRange {
  uintptr_t imageStart = 0;
  uintptr_t start = 0;
  uintptr_t end = 0;
};
CodeRange ProgramCode();

}  // namespace vt::platform
