// TMerged::WriteMerged: one chain of a day group as one merged BGL file.
//
// The file is written under this run's hidden temporary name in the merge
// directory, synced, and only then renamed to its BGL name with a rename that
// refuses an existing target. A failure at any step removes the temporary file, so the
// merge directory never holds a partial file under a BGL name, and an
// existing merged file is never replaced. TMerged::PredictMerged makes the
// same checks for a dry run, through the same functions, without writing.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "merge/merged.h"
#include "merge/merged_source.h"
#include "merge/source_read_ahead.h"
#include "platform/platform.h"
#include "runtime/file_utils.h"
#include "runtime/format.h"
#include "runtime/lifecycle.h"
#include "runtime/run_log.h"
#include "runtime/warning.h"

namespace vt {

namespace {

// The temporary target, under this run's own hidden name for the merged
// file: created exclusively, removed when abandoned, also by MergeStop while
// it is registered as the unfinished work.
class TTempTarget final : public TUnfinished {
 public:
  // The temporary of `targetName` in the merge directory `dir`.
  TTempTarget(const platform::Directory& dir, const std::string& targetName)
      : dir_(dir),
        oldName_(HiddenTempName(targetName)),
        name_(RunTempName(targetName)),
        path_(dir.PathOf(name_)) {}
  ~TTempTarget() { Abandon(); }
  void TakeBack() override { Abandon(); }
  TTempTarget(const TTempTarget&) = delete;
  TTempTarget& operator=(const TTempTarget&) = delete;

  // Creates the file; an OS error code. A leftover under the temporary name
  // earlier versions used for every run (a stale copy, or a link planted
  // there) is removed first (removing a link leaves its target alone); one
  // that a run of such a version is still writing holds its lock, is left as
  // it is, and the creation fails. The file is created where nothing is,
  // never through a link.
  // `mayHoldOld`: false when the run's listing of the folder tells that
  // there is no such leftover.
  int Create(bool mayHoldOld) {
    if (mayHoldOld) {
      const int old = platform::RemoveFileAt(dir_, oldName_);
      platform::PathInfo held;
      if (platform::IsSharingViolation(old) && platform::StatAt(dir_, oldName_, held) == 0)
        return old;
    }
    // Write-only: it is never read back, and a FUSE client may then send it
    // to the server as it is written instead of keeping a copy to send later.
    int rc =
        platform::OpenFileAt(dir_, name_, platform::Access::kWrite, platform::Share::kExclusive,
                             platform::Disposition::kCreateNew, file_);
    if (rc != 0) return rc;
    created_ = true;
    SetUnfinished(this);
    return 0;
  }
  platform::File& file() { return file_; }
  const std::string& name() const { return name_; }
  const std::string& oldName() const { return oldName_; }
  // The file is under its final name now: nothing to remove any more.
  void Committed() {
    file_.Close();
    SetUnfinished(nullptr);
    created_ = false;
  }
  // Removes the file if this object created it (a file it could not create
  // may belong to another process's merge).
  // Closed first: the file's own lock would refuse its deletion.
  void Abandon() {
    if (!created_) return;
    file_.Close();
    platform::RemoveFile(path_);
    SetUnfinished(nullptr);
    created_ = false;
  }

 private:
  const platform::Directory& dir_;
  std::string oldName_;
  std::string name_;
  std::string path_;  // for the removal at shutdown
  platform::File file_;
  bool created_ = false;
};

// Writes all `size` bytes; on an error or a short write logs why and answers
// kMergeWriteFailed.
int32_t WriteAll(platform::File& file, const void* data, size_t size,
                 const std::string& targetName) {
  size_t written = 0;
  const int rc = file.Write(data, size, written);
  if (rc == 0 && written == size) return kMergeOk;
  LogLine("error:" + IntText(kMergeWriteFailed) + " writing " + targetName + ": " +
          IntText(int64_t(written)) + " of " + IntText(int64_t(size)) +
          " bytes written, os error " + IntText(rc));
  return kMergeWriteFailed;
}

// Copies `length` payload bytes from the current position of `source` to the
// end of `target`, inside the kernel where it can, else through `buffer`.
// `copied` gets the bytes taken from the source. The buffer is allocated only
// when the copy falls back to it (grown to a block). Answers kMergeOk or
// kMergeWriteFailed; a source that ends early is left to the caller
// (copied < length).
int32_t CopyPayload(TReadStream& source, platform::File& target, int64_t length,
                    std::vector<uint8_t>& buffer, const std::string& targetName, int64_t& copied) {
  copied = 0;
  const int rc = target.CopyFrom(source.file(), length, copied);
  if (rc == 0) return kMergeOk;
  // The source went after its open: the caller waits for it (UseReadStream).
  if (platform::IsGone(rc))
    throw EFileGone("I/O error " + IntText(rc) + " copying from a source", rc);
  if (!platform::IsNotSupported(rc)) {
    LogLine("error:" + IntText(kMergeWriteFailed) + " writing " + targetName + ": " +
            IntText(copied) + " of " + IntText(length) + " bytes copied, os error " + IntText(rc));
    return kMergeWriteFailed;
  }
  if (buffer.size() < kMergeCopyBlockSize) buffer.resize(kMergeCopyBlockSize);
  while (copied < length) {
    const int64_t want = std::min<int64_t>(length - copied, int64_t(buffer.size()));
    const int64_t got = source.Read(buffer.data(), want);
    if (got <= 0) break;
    copied += got;
    const int32_t code = WriteAll(target, buffer.data(), size_t(got), targetName);
    if (code != kMergeOk) return code;
  }
  return kMergeOk;
}

// The bytes bound for the target, gathered so that a merged file of small
// sources reaches the file system in few writes (each a round trip on a
// share). Written out before they would outgrow a block, before anything
// else writes to the target, and at the end.
class TPendingWrites {
 public:
  TPendingWrites(platform::File& target, const std::string& targetName)
      : target_(target), targetName_(targetName) {}
  int32_t Append(const uint8_t* data, size_t size) {
    if (pending_.size() + size > kMergeCopyBlockSize) {
      const int32_t code = Flush();
      if (code != kMergeOk) return code;
    }
    pending_.insert(pending_.end(), data, data + size);
    return kMergeOk;
  }
  int32_t Flush() {
    if (pending_.empty()) return kMergeOk;
    const int32_t code = WriteAll(target_, pending_.data(), pending_.size(), targetName_);
    pending_.clear();
    return code;
  }

 private:
  platform::File& target_;
  const std::string& targetName_;
  std::vector<uint8_t> pending_;
};

// The log line of a source whose size is not the recorded one.
void LogSourceSizeChanged(const TMergeFile& source, int64_t size) {
  LogLine("error S.Size:" + IntText(size) + " <>" + " SWF:" + IntText(source.payloadLength) +
          " + HdA:" + IntText(int64_t(kSobRecordSize)) +
          " + EOBV2:" + IntText(int64_t(kEobTrailerSize)) + " / EOBV1:1");
}

// Checks the open source against what the verification pass recorded and
// copies its payload to the end of `target`.
int32_t AppendOpenSource(TReadStream& stream, const TMergeFile& source, platform::File& target,
                         std::vector<uint8_t>& buffer, const std::string& targetName) {
  int64_t size = 0;
  const int32_t checked = CheckSource(stream, source, size);
  if (checked == kMergeSourceSizeChanged) LogSourceSizeChanged(source, size);
  if (checked != kMergeOk) return checked;

  if (source.payloadLength <= 0) return kMergeOk;
  int64_t copied = 0;
  const int32_t code =
      CopyPayload(stream, target, source.payloadLength, buffer, targetName, copied);
  if (code != kMergeOk) return code;
  if (copied != source.payloadLength) {
    LogLine("error:" + IntText(kMergeCopyLengthDiffers) + " SzWF:" + IntText(source.payloadLength) +
            " Foi:" + IntText(copied));
    return kMergeCopyLengthDiffers;
  }
  return kMergeOk;
}

// Reads a small source whole, record and payload in one read, checks it and
// gathers its payload with the others' as a fetched one is: no copy call and
// no write of its own. A read error ends the run, as the read of the SOB
// record always did.
int32_t AppendSmallSource(TReadStream& stream, const TMergeFile& source, TPendingWrites& pending,
                          std::vector<uint8_t>& buffer) {
  // Zeros beyond what the read gives: a source cut inside its SOB record
  // fails the tag or the header comparison.
  buffer.assign(kSobRecordSize + size_t(source.payloadLength), 0);
  const int64_t got = stream.ReadAt(0, buffer.data(), int64_t(buffer.size()));
  int64_t size = 0;
  const int32_t checked = CheckSourceRecord(buffer.data(), stream.SizeAtOpen(), source, size);
  if (checked == kMergeSourceSizeChanged) LogSourceSizeChanged(source, size);
  if (checked != kMergeOk) return checked;
  const int64_t copied = got - int64_t(kSobRecordSize);
  if (copied != source.payloadLength) {
    LogLine("error:" + IntText(kMergeCopyLengthDiffers) + " SzWF:" + IntText(source.payloadLength) +
            " Foi:" + IntText(copied));
    return kMergeCopyLengthDiffers;
  }
  return pending.Append(buffer.data() + kSobRecordSize, size_t(source.payloadLength));
}

// Checks one source against what the verification pass recorded and appends
// its payload to the target: from what a worker fetched when it did, else
// from the source opened within this call (pending bytes written first).
int32_t AppendSource(const platform::Directory& directory, const TMergeFile& source,
                     TSourceReadAhead& ahead, size_t index, TPendingWrites& pending,
                     platform::File& target, std::vector<uint8_t>& buffer,
                     const std::string& targetName) {
  LogLine("- " + BglNameText(source.sob.identity, true) + " " + IntText(source.payloadLength) +
          " bytes");
  TFetchedSource fetched;
  if (ahead.Take(index, fetched)) {
    int64_t size = 0;
    const int32_t checked = CheckSourceRecord(fetched.bytes.data(), fetched.size, source, size);
    if (checked == kMergeSourceSizeChanged) LogSourceSizeChanged(source, size);
    if (checked != kMergeOk) return checked;
    return pending.Append(fetched.bytes.data() + kSobRecordSize,
                          fetched.bytes.size() - kSobRecordSize);
  }
  // A small source is read whole, record and payload in one read, and its
  // payload gathered with the others' as a fetched one is: no copy call and
  // no write of its own. A larger one is copied (pending bytes first).
  const bool small = source.payloadLength > 0 && source.payloadLength <= kMaxFetchedPayload;
  if (!small) {
    const int32_t flushed = pending.Flush();
    if (flushed != kMergeOk) return flushed;
  }

  // A source that goes mid-read and comes back is read again: a small one
  // into the buffer before anything is gathered, a copied one again from
  // the start of its payload in the target.
  int64_t start = 0;
  if (!small) {
    const int sized = target.Size(start);
    if (sized != 0) {
      LogLine("error:" + IntText(kMergeWriteFailed) + " writing " + targetName + ": os error " +
              IntText(sized));
      return kMergeWriteFailed;
    }
  }
  int32_t code = kMergeOk;
  bool again = false;
  UseSource(directory, source, [&](TReadStream& stream) {
    if (small) {
      code = AppendSmallSource(stream, source, pending, buffer);
      return;
    }
    if (again && (target.Truncate(start) != 0 || target.Seek(start) != 0)) {
      LogLine("error:" + IntText(kMergeWriteFailed) + " writing " + targetName +
              ": cannot take back a copy begun");
      code = kMergeWriteFailed;
      return;
    }
    again = true;
    code = AppendOpenSource(stream, source, target, buffer, targetName);
  });
  return code;
}

}  // namespace

void MergeStop() {
  // The run is ending inside WriteMerged (a source stayed unavailable), so
  // the pending target is still alive on its stack.
  TakeBackUnfinished();
}

namespace {

TBglInfo MergedIdentity(const TChainKey& chain, TMoment endMoment) {
  TBglInfo identity;
  identity.kind = kBglKind;
  identity.complete = 1;
  identity.moment = endMoment;
  identity.country = chain.country;
  identity.letter = chain.letter;
  identity.tddNumber = chain.tdd;
  return identity;
}

// What already holds the target's name in the merge directory: kMergeOk
// when nothing does. An ordinary file in any letter case, as the home
// platform's names are found, or anything else there (a link, a pipe) is an
// existing target; a folder is no file, and none can be created under its
// name. Where the file system reserves new names with an empty file (see
// platform::RenameNoReplace), an empty file under the name that is older
// than platform::kStaleReservationSeconds is a reservation a killed run
// left, which the rename takes over (a younger one is another run's, in use):
// no merged file is empty.
// A dry run (`planning`) tries nothing to find that out: where no rename
// into the folder has told yet, it predicts the refusal.
int32_t TargetNameTaken(const TMergeAccess& access, const platform::Directory& mergeDir,
                        const std::string& targetName, bool planning) {
  // Asked first: the run's names of the folder are made current here.
  const bool held = MergeFolderHolds(access, mergeDir, targetName);
  // A current listing that found nothing under the name, in no letter case
  // and of no kind, leaves nothing to look at.
  if (!held && access.targetNames != nullptr && !access.targetNames->MayHoldOther(targetName)) {
    return kMergeOk;
  }
  platform::PathInfo info;
  const int stat = platform::StatAt(mergeDir, targetName, info);
  // The exact name also catches an ordinary file another process made since
  // the folder was listed, where the platform cannot tell.
  if (held || (stat == 0 && info.regular)) {
    const bool reservation = stat == 0 && info.regular && info.size == 0 &&
                             platform::LocalToUnix(platform::Now()) - info.lastWriteTime >=
                                 platform::kStaleReservationSeconds &&
                             platform::ReservesNewNames(mergeDir, !planning);
    return reservation ? kMergeOk : kMergeTargetExists;
  }
  if (stat != 0) return kMergeOk;
  return info.directory ? kMergeTargetNotCreated : kMergeTargetExists;
}

}  // namespace

std::string TMerged::MergedFileName(TMoment endMoment) const {
  return BglNameText(InfoToName(MergedIdentity(FChainKey, endMoment)), true);
}

std::vector<uint8_t> TMerged::MergedHead(TMoment endMoment) const {
  if (FFiles.empty()) return {};
  const size_t n = FFiles.size();
  std::vector<uint8_t> head(kSobRecordSize + TMergeIndexHead::kSize + TMergeIndexEntry::kSize * n);
  const TSobHeader header = MakeSobHeader(FFiles.back().sob.variant, FFiles.front().sob.start,
                                          MergedIdentity(FChainKey, endMoment));
  const auto sobRecord = SobRecordBytes(header);
  std::copy(sobRecord.begin(), sobRecord.end(), head.begin());
  uint8_t* out = head.data() + kSobRecordSize;
  Encode(TMergeIndexHead{uint16_t(n)}, out);
  out += TMergeIndexHead::kSize;
  for (const TMergeFile& file : FFiles) {
    Encode(TMergeIndexEntry{file.sob.start, NameToInfo(file.sob.identity, true),
                            file.payloadLength},
           out);
    out += TMergeIndexEntry::kSize;
  }
  return head;
}

int64_t TMerged::MergedFileSize() const {
  return int64_t(kSobRecordSize + TMergeIndexHead::kSize + kEobTrailerSize) +
         int64_t(TMergeIndexEntry::kSize) * FileCount() + PayloadBytes();
}

int64_t TMerged::PayloadBytes() const {
  int64_t bytes = 0;
  for (const TMergeFile& file : FFiles) bytes += file.payloadLength;
  return bytes;
}

int32_t TMerged::WriteMerged(const std::string& directory, const std::string& mergePath,
                             TMoment endMoment, const TMergeAccess& access) {
  TiraIntersec();
  if (FFiles.empty()) return kMergeNoFile;
  if (MomentNotAfter(endMoment, LastMoment())) return kMergeEndNotLater;

  const std::string targetName = MergedFileName(endMoment);
  const int32_t n = FileCount();

  ReportLine("writing merged " + targetName + " with " + IntText(n) + " files");
  int32_t code = kMergeOk;
  {
    // Both directories are held open, for the run by the caller or for the
    // call: every file is opened, examined and renamed relative to them.
    const auto heldMergeDir = HeldOrOpened(access.target, mergePath);
    const platform::Directory& mergeDir = *heldMergeDir;
    std::shared_ptr<const platform::Directory> sourceDir;
    TTempTarget temp(mergeDir, targetName);
    std::unique_ptr<TSourceReadAhead> ahead;
    if (n > kMaxMergeIndexEntries) {
      // The index length field is 16 bits wide.
      LogLine("error:" + IntText(kMergeTooManyFiles) + " " + IntText(n) + " files, at most " +
              IntText(kMaxMergeIndexEntries) + " fit in one merged file");
      code = kMergeTooManyFiles;
    } else {
      // The workers start on the sources while the target is checked and
      // created.
      sourceDir = HeldOrOpened(access.sources, directory);
      ahead = std::make_unique<TSourceReadAhead>(sourceDir, FFiles, access.readAheadThreads);
      code = TargetNameTaken(access, mergeDir, targetName, false);
      // The name check has just asked the run's names of the folder.
      const bool mayHoldOld =
          access.targetNames == nullptr || access.targetNames->MayHoldOther(temp.oldName());
      if (code == kMergeOk) {
        // Named, as a failed rename is: on a share that stopped answering
        // this may be the run's last word on the merge.
        const int rc = temp.Create(mayHoldOld);
        if (rc != 0) {
          LogLine("error:" + IntText(kMergeTargetNotCreated) + " creating " + targetName +
                  ": os error " + IntText(rc));
          code = kMergeTargetNotCreated;
        }
      }
    }

    TPendingWrites pending(temp.file(), targetName);
    if (code == kMergeOk) {
      // SOB record, index head and entries, written with what follows.
      const std::vector<uint8_t> head = MergedHead(endMoment);
      code = pending.Append(head.data(), head.size());
    }

    // The one buffer of the call: a small source read whole (at most
    // kMaxFetchedPayload), or the copy's where the in-kernel copy falls
    // back to it; peak memory does not grow with payloads.
    std::vector<uint8_t> buffer;
    for (size_t i = 0; code == kMergeOk && i < FFiles.size(); ++i) {
      code =
          AppendSource(*sourceDir, FFiles[i], *ahead, i, pending, temp.file(), buffer, targetName);
    }

    if (code == kMergeOk) {
      const auto trailer = EobTrailerBytes();
      code = pending.Append(trailer.data(), trailer.size());
    }
    if (code == kMergeOk) code = pending.Flush();
    if (code == kMergeOk) {
      // On stable storage before it takes its BGL name.
      int rc = temp.file().Sync();
      if (rc == 0) rc = temp.file().Close();
      if (rc != 0) {
        LogLine("error:" + IntText(kMergeWriteFailed) + " flushing " + targetName + ": os error " +
                IntText(rc));
        code = kMergeWriteFailed;
      }
    }
    if (code == kMergeOk) {
      // The temporary is this run's own, made new and closed: no check of
      // who else holds it before the rename.
      const int rc = platform::RenameOwnNoReplaceAt(mergeDir, temp.name(), targetName);
      if (rc == 0) {
        temp.Committed();
        platform::SyncDirectoryAt(mergeDir);  // some file systems cannot sync a directory
      } else if (platform::IsAlreadyExists(rc)) {
        LogLine("error:" + IntText(kMergeTargetExists) + " " + targetName +
                " appeared while it was written");
        code = kMergeTargetExists;
      } else {
        LogLine("error:" + IntText(kMergeTargetNotCreated) + " renaming to " + targetName +
                ": os error " + IntText(rc));
        code = kMergeTargetNotCreated;
      }
    }
  }  // an uncommitted temporary file is removed here

  LogLine("end merge" + (code == kMergeOk ? std::string(" ok") : " erro:" + IntText(code)));
  return code;
}

}  // namespace vt

namespace vt {

std::shared_ptr<const platform::Directory> HeldOrOpened(
    const std::shared_ptr<const platform::Directory>& held, const std::string& path) {
  if (held != nullptr) return held;
  auto dir = std::make_shared<platform::Directory>();
  dir->Open(path);
  return dir;
}

bool MergeFolderHolds(const TMergeAccess& access, const platform::Directory& mergeDir,
                      const std::string& name) {
  if (access.targetNames != nullptr) return access.targetNames->Holds(name);
  // Listed for this one question: the names need the folder only meanwhile.
  return TFolderNames(
             std::shared_ptr<const platform::Directory>(std::shared_ptr<void>(), &mergeDir))
      .Holds(name);
}

int32_t CheckSourceRecord(const uint8_t* record, int64_t sizeAtOpen, const TMergeFile& source,
                          int64_t& size) {
  if (record[0] != kSobTag) return kMergeSourceNoSobTag;
  const TSobInfo sob = SobInfoOf(DecodeSobHeader(record + 1));
  if (!SobInfoEqual(sob, source.sob)) return kMergeSourceHeaderChanged;

  // The source is locked exclusively, so its size is the one seen at the open.
  size = sizeAtOpen;
  return SourceSizeAsRecorded(source, size) ? kMergeOk : kMergeSourceSizeChanged;
}

bool SourceSizeAsRecorded(const TMergeFile& source, int64_t size) {
  const int64_t body = int64_t(source.payloadLength) + int64_t(kSobRecordSize);
  return size == body + int64_t(kEobTrailerSize) || size == body + 1;
}

int32_t CheckSource(TReadStream& stream, const TMergeFile& source, int64_t& size) {
  // A source cut inside its SOB record reads as zeros beyond its end, which
  // fails the tag or the header comparison.
  std::array<uint8_t, kSobRecordSize> record{};
  stream.Read(record.data(), int64_t(record.size()));
  return CheckSourceRecord(record.data(), stream.SizeAtOpen(), source, size);
}

int32_t TMerged::PredictMerged(const std::string& directory, const std::string& mergePath,
                               TMoment endMoment, std::string& reason, const TMergeAccess& access) {
  TiraIntersec();
  reason.clear();
  if (FFiles.empty()) {
    reason = "the chain has no file";
    return kMergeNoFile;
  }
  if (MomentNotAfter(endMoment, LastMoment())) {
    reason = "the end moment is not later than the last file's";
    return kMergeEndNotLater;
  }
  const std::string targetName = MergedFileName(endMoment);
  if (FileCount() > kMaxMergeIndexEntries) {
    reason = IntText(FileCount()) + " files, at most " + IntText(kMaxMergeIndexEntries) +
             " fit in one merged file";
    return kMergeTooManyFiles;
  }
  platform::Directory mergeDir;
  const int opened = mergeDir.Open(mergePath);
  // The name itself, without its trailing separators: behind one, some
  // systems call a file of that name missing.
  std::string name = mergePath;
  while (name.size() > 1 && (name.back() == '/' || name.back() == platform::kSeparator)) {
    name.pop_back();
  }
  platform::PathInfo info;
  const int found = platform::Stat(name, info);
  // A folder that cannot be listed may still take new files (the writer
  // then works on joined paths); anything else takes none.
  if (opened != 0 && !(found == 0 && info.directory)) {
    std::string why = " is not a folder";
    if (platform::IsNotFound(found)) {
      why = " does not exist";
    } else if (found != 0 || info.directory) {
      why += " (" + ReasonText(opened) + ")";
    }
    reason = "merge path " + mergePath + why;
    return kMergeTargetNotCreated;
  }
  const int32_t taken = TargetNameTaken(access, mergeDir, targetName, true);
  if (taken != kMergeOk) {
    reason =
        mergeDir.PathOf(targetName) + (taken == kMergeTargetExists ? " exists" : " is a folder");
    return taken;
  }
  platform::Directory sourceDir;
  sourceDir.Open(directory);
  for (const TMergeFile& source : FFiles) {
    int64_t size = 0;
    int32_t code = kMergeOk;
    UseSource(sourceDir, source,
              [&](TReadStream& stream) { code = CheckSource(stream, source, size); });
    if (code == kMergeOk) continue;
    reason = "source " + source.fileName + " changed since the listing (";
    if (code == kMergeSourceNoSobTag) reason += "no SOB tag)";
    if (code == kMergeSourceHeaderChanged) reason += "another SOB header)";
    if (code == kMergeSourceSizeChanged) reason += IntText(size) + " bytes)";
    return code;
  }
  return kMergeOk;
}

}  // namespace vt
