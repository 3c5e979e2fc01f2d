// File-system utilities and file streams.
//
// The passes touch the file system only through these operations. They are
// forgiving: deletes, moves and copies answer a success flag or an error code
// and never stop the run. Only OpenReadStream ends the run, with exit code
// 4453, when a file stays unavailable. Error codes are the platform's own
// (see platform/platform.h), except the named constants below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "runtime/failure.h"

namespace vt {

// Process exit code when a file stays unavailable to OpenReadStream.
inline constexpr int kExitFileUnavailable = 4453;
// CopyFileData: a write of the copy wrote fewer bytes than were read.
inline constexpr int kCopyShortWrite = 4226;
// CopyFileData moves data in blocks of this size through one buffer.
inline constexpr size_t kCopyBlockSize = 1048576;

// Default wait of OpenReadStream before it gives up, and its poll interval.
inline constexpr double kOpenWaitSeconds = 20.0;
inline constexpr uint32_t kOpenPollMs = 1000;

// Removes spaces (code 32 only) at both ends; then, when the path is not empty
// and does not already end a directory, appends the native separator. Where
// the separator is '\', a path ending in '/', '\' or ':' ends a directory;
// where it is '/', only '/' does ("out\" becomes "out\/", a directory named
// "out\", and not a name prefix that would put files beside "out").
void NormaliseDirectory(std::string& path);
// The same rule for a given native separator.
void NormaliseDirectoryFor(std::string& path, char separator);

// Deletes the one file; true when the delete succeeded.
bool EraseFile(const std::string& path);
// Deletes every ordinary file matching `pattern` (wildcards allowed in the
// name, see dos.h), restarting the search after each delete. True when no
// delete failed; a pattern that matches nothing answers true. The first file
// that cannot be deleted stops the operation: it and the rest stay.
bool DeleteFiles(const std::string& pattern);
// True when at least one ordinary file (not hidden, not a directory) matches.
bool FileFound(const std::string& name);

// Renames `from` to `to` (refused when `to` exists). While the OS answers
// access denied or sharing violation, retries every min(limit/4, 1 s) as long
// as the elapsed time plus one interval stays within `limitSeconds`.
bool RenameWithRetry(const std::string& from, const std::string& to, long double limitSeconds);
// The same over another rename (answering an error code), for tests.
using RenameFunction = std::function<int(const std::string& from, const std::string& to)>;
bool RenameWithRetry(const std::string& from, const std::string& to, long double limitSeconds,
                     const RenameFunction& rename);
// Copies the bytes and the last-write time (to the 2-second precision of the
// packed DOS format) of `from` to `to`, replacing `to`. The copy is written to
// this run's hidden name RunTempPath(to) in `to`'s folder (created
// exclusively and never through a link; dead temporaries of `to` there are
// cleared once it is made, see ClearDeadTemporaries), synced, and only then renamed to
// `to`, so `to` never holds a partial copy. The source is opened denying
// other writers when `denyWriters`, else sharing everything. An existing
// `to` is replaced in one step (platform::RenameReplacing), so it holds the
// older file or the copy at every moment; a read-only `to` is refused
// (kErrAccessDenied) and one another process holds too
// (kErrSharingViolation; with `denyWriters`, so is a copy onto the source
// itself). Answers 0 once the copy is on stable storage under `to`;
// otherwise the OS error code, or kCopyShortWrite when a write was short,
// with the temporary copy removed and `to` as it was. A read that finds the
// source gone since its open (platform::IsGone: another client of a share
// moved or deleted it) answers that code like a failed open; any other
// failed read of the source raises EInOutError. Both remove the temporary
// copy first.
int CopyFileData(const std::string& from, const std::string& to, bool denyWriters);
// ".<name>.tmp": the hidden temporary name under which a file called `name`
// is written by a replacing write, and under which earlier versions wrote
// copies and merged files. Hidden, and matched by no *.BGL listing.
std::string HiddenTempName(const std::string& name);
// HiddenTempName of `to`'s name, in the folder of `to`.
std::string HiddenTempPath(const std::string& to);

// ".<name>.<platform::RunTag()>.tmp": the hidden temporary name under which this run
// writes a file called `name` (a copy of a move, a merged file) before it
// takes its name. No other run uses it, so no other run removes or renames it
// while this one writes.
std::string RunTempName(const std::string& name);
// RunTempName of `to`'s name, in the folder of `to`.
std::string RunTempPath(const std::string& to);
// How long after its last write another run's temporary is taken for dead
// when nothing else can tell: longer than any run writes one file (a
// merged file's sources are each waited for at most 20 seconds, a copy
// writes without pause), with hours to spare for clocks that differ between
// machines.
inline constexpr int64_t kStaleTemporarySeconds = 12 * 3600;
// True when `entry` is a hidden temporary of the file `name` (of any name
// when `name` is empty) that no run can still be writing: the old form
// HiddenTempName(name) (a run that still writes it holds it, and its removal
// is refused); this run's own; one of a run on this host whose process is
// gone; and any other once kStaleTemporarySeconds have passed since
// `lastWriteTime` (seconds since the Unix epoch) by this machine's clock.
bool IsDeadTemporary(const std::string& entry, const std::string& name, int64_t lastWriteTime);
// True when no run can still be working on a file named with `tag` (a
// platform::RunTag), last written or made `lastWriteTime` (seconds since the
// Unix epoch): this run's own; one of a run on this host whose process is
// gone; any other once kStaleTemporarySeconds have passed since then by
// this machine's clock.
bool IsDeadRunTag(const std::string& tag, int64_t lastWriteTime);
// Removes the dead temporaries (IsDeadTemporary) of `name`, of any name when
// empty, from the folder `folder` (empty: the current one): one listing,
// then one look and one removal per hidden temporary found. A removal
// refused (a file held) leaves it. Answers the number removed.
int ClearDeadTemporaries(const std::string& folder, const std::string& name);
// As ClearDeadTemporaries, with the folder's entries as a listing of it the
// caller already has gave them (those of other forms are passed over).
int ClearDeadTemporariesAmong(const std::string& folder, const std::string& name,
                              const std::vector<std::string>& entries);
// Renames (no wait); when that fails, copies with deny-writers and deletes the
// source once the copy stands under `to` with the source's size. True when
// the file now exists only under `to`. A move onto an existing file replaces
// it by way of the copy, except a read-only one. A read-only source moves
// only by the rename: it could not be deleted after a copy.
bool MoveOrCopyFile(const std::string& from, const std::string& to);
// The same for entries of an open directory, answering 0 or the error code
// of the step that failed (the copy, or the delete of the source after it;
// a rename refused as a sharing violation, the file held elsewhere, is not
// followed by a copy):
// `to` may name an entry of a subdirectory ("201112/NAME"). The copy, when
// needed, works on joined paths, with the same rules for read-only files. A
// rename that finds nothing (IsNotFound: no such folder, or no source) is
// answered as it is, without a copy.
int MoveOrCopyFileAtCode(const platform::Directory& dir, const std::string& from,
                         const std::string& to);
// The same, with the file's check made ahead and its lock in `held`
// (platform::HoldForChangeAt): the rename releases it and checks no more.
int MoveOrCopyHeldFileAtCode(const platform::Directory& dir, const std::string& from,
                             const std::string& to, platform::NativeHandle& held);

// Writes `content` to `path` under its HiddenTempPath, forces it to disk and
// renames it over `path` in one step (platform::RenameReplacing), so that
// `path` holds the older file or the new one at every moment, never neither
// and never a part. Answers 0 or the OS error code (a read-only `path`, one
// another process holds, or a directory there is refused); on failure the
// temporary file is removed and `path` is as it was.
int WriteFileReplacing(const std::string& path, std::string_view content);

// A read that found its file gone after the open (another client deleted it
// on a network share: not found or a stale handle, platform::IsGone). The
// file is not available rather than unreadable: UseReadStream opens it again
// and waits for it as for a missing one.
class EFileGone : public EInOutError {
 public:
  VT_ALWAYS_INLINE EFileGone(const std::string& message, int code)
      : EInOutError(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// A file opened for reading. Owns its file; CloseReadStream (or destruction)
// closes it. A failed read or size query of an open file raises EInOutError
// (EFileGone when the file went after the open), whose message names the
// file's path when the stream was given one.
class TReadStream {
 public:
  explicit TReadStream(platform::File file, std::string path = std::string())
      : file_(std::move(file)), path_(std::move(path)) {}
  // A stream over the entry `name` of `dir`, whose path is joined only when
  // a failure names it; both must outlive the stream.
  TReadStream(platform::File file, const platform::Directory& dir, const std::string& name)
      : file_(std::move(file)), dir_(&dir), name_(&name) {}
  TReadStream(const TReadStream&) = delete;
  TReadStream& operator=(const TReadStream&) = delete;

  // Reads up to `count` bytes at the current position into `buffer`; answers
  // the number read (fewer at the end of the file, 0 past it).
  int64_t Read(void* buffer, int64_t count);
  // Reads up to `count` bytes at `position` without moving the current
  // position; answers the number read.
  int64_t ReadAt(int64_t position, void* buffer, int64_t count);
  // The file's size when it was opened (no further system call).
  int64_t SizeAtOpen() const { return file_.SizeAtOpen(); }
  int64_t Size();
  // Sets the position; false (position unchanged) for a negative position or
  // when the OS refuses.
  bool Seek(int64_t position);
  // Closes the file; answers the close's error code.
  int Close() { return file_.Close(); }
  // The open file, for in-kernel copies of its bytes.
  platform::File& file() { return file_; }

 private:
  // "I/O error <code> reading <what>" with the path, when known.
  [[noreturn]] void Fail(int code, const char* what) const;

  platform::File file_;
  std::string path_;
  const platform::Directory* dir_ = nullptr;
  const std::string* name_ = nullptr;
};

// Opens `path` for exclusive reading, positioned at 0. While the open fails
// (missing file, or a lock held by another process) it retries every `pollMs`;
// once more than `waitSeconds` have elapsed after a failed attempt it logs
// "Erro 4453 ao abrir o arquivo <path>." and ends the process with exit code
// 4453 through the normal shutdown; when the last attempt failed for another
// reason than a missing or held file (a pipe or directory in its place, no
// permission) the line "cannot open <path>: <reason>" comes first. An open
// never blocks: anything that is not an ordinary file counts as unavailable.
// Never answers null. `beforeFirstWait`, when given, runs once before the
// first wait (to show what is waited for).
std::unique_ptr<TReadStream> OpenReadStream(const std::string& path,
                                            double waitSeconds = kOpenWaitSeconds,
                                            uint32_t pollMs = kOpenPollMs,
                                            const std::function<void()>& beforeFirstWait = {});
// The same for the entry `name` of an open directory, opened relative to it;
// the log line names dir.PathOf(name).
std::unique_ptr<TReadStream> OpenReadStream(const platform::Directory& dir, const std::string& name,
                                            double waitSeconds = kOpenWaitSeconds,
                                            uint32_t pollMs = kOpenPollMs,
                                            const std::function<void()>& beforeFirstWait = {});
// Opens the entry `name` of `dir` as OpenReadStream does, runs `use` on the
// stream and closes it. When a read inside `use` finds the file gone
// (EFileGone), the stream is closed and the file opened again within the same
// wait, and `use` runs again from the start (it must begin afresh): a file
// that stays away ends the run with 4453 as one missing at the open, and one
// that comes back is read whole. Other failures go through unchanged.
void UseReadStream(const platform::Directory& dir, const std::string& name,
                   const std::function<void(TReadStream&)>& use,
                   const std::function<void()>& beforeFirstWait = {},
                   double waitSeconds = kOpenWaitSeconds, uint32_t pollMs = kOpenPollMs);
// The same for a path.
void UseReadStream(const std::string& path, const std::function<void(TReadStream&)>& use,
                   const std::function<void()>& beforeFirstWait = {},
                   double waitSeconds = kOpenWaitSeconds, uint32_t pollMs = kOpenPollMs);
// platform::ReadEndsAt with the wait of UseReadStream: a file missing or held
// at the open, or gone before a read, is opened again within the same wait
// and read afresh; one that stays unavailable ends the run with 4453. Any
// other failed read raises EInOutError "I/O error <code> reading <path>".
void ReadEndsWaiting(const platform::Directory& dir, const std::string& name,
                     platform::EndReads& reads, const std::function<void()>& beforeFirstWait = {},
                     double waitSeconds = kOpenWaitSeconds, uint32_t pollMs = kOpenPollMs);
// Closes the stream's file and releases it (also when the close fails); does
// nothing for null.
void CloseReadStream(std::unique_ptr<TReadStream>& stream);

// A file created for writing. Closes its file when released.
class TWriteStream {
 public:
  explicit TWriteStream(platform::File file) : file_(std::move(file)) {}
  TWriteStream(const TWriteStream&) = delete;
  TWriteStream& operator=(const TWriteStream&) = delete;

  // Writes `count` bytes at the current position; answers the number written,
  // fewer than `count` when the file system refused the rest (full disk, file
  // size limit, I/O error).
  int64_t Write(const void* data, int64_t count);
  int64_t Size();
  int64_t Position() const { return position_; }
  // Sets the position; false (position unchanged) for a negative position or
  // when the OS refuses.
  bool Seek(int64_t position);
  // Forces the written data to stable storage; answers an error code.
  int Sync();
  // Closes the file early; answers the close's error code.
  int Close() { return file_.Close(); }

 private:
  platform::File file_;
  int64_t position_ = 0;
};

// Creates `path` (replacing an existing file) for reading and writing with no
// sharing; null when it cannot be created (for example a missing directory).
std::unique_ptr<TWriteStream> CreateWriteStream(const std::string& path);

}  // namespace vt
