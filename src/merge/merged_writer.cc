// TMerged::WriteMerged: one chain of a day group as one merged BGL file.
//
// The file is written under a hidden temporary name in the merge directory,
// synced, and only then renamed to its BGL name with a rename that refuses an
// existing target. A failure at any step removes the temporary file, so the
// merge directory never holds a partial file under a BGL name, and an
// existing merged file is never replaced.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "merge/merged.h"
#include "platform/platform.h"
#include "runtime/file_utils.h"
#include "runtime/format.h"
#include "runtime/run_log.h"

namespace vt {

namespace {

class TTempTarget;

// The temporary file of the merge under way, for MergeStop. The program runs
// one merge at a time on one thread.
TTempTarget*& PendingTemp() {
  static TTempTarget* pending = nullptr;
  return pending;
}

// The temporary target: created exclusively, removed when abandoned.
class TTempTarget {
 public:
  // `name` in the merge directory `dir`.
  TTempTarget(const platform::Directory& dir, std::string name)
      : dir_(dir), name_(std::move(name)), path_(dir.PathOf(name_)) {}
  ~TTempTarget() { Abandon(); }
  TTempTarget(const TTempTarget&) = delete;
  TTempTarget& operator=(const TTempTarget&) = delete;

  // Creates the file; an OS error code. A stale copy, or a link planted
  // under the name, is removed first (removing a link leaves its target
  // alone), and the file is then created where nothing is, never through a
  // link. A copy another process is still writing holds its lock: it is
  // neither removed nor taken over, and the creation fails.
  int Create() {
    platform::RemoveFile(path_);
    int rc = platform::OpenFileAt(dir_, name_, platform::Access::kReadWrite,
                                  platform::Share::kExclusive,
                                  platform::Disposition::kCreateNew, file_);
    if (rc != 0) return rc;
    created_ = true;
    PendingTemp() = this;
    return 0;
  }
  platform::File& file() { return file_; }
  const std::string& name() const { return name_; }
  // The file is under its final name now: nothing to remove any more.
  void Committed() {
    file_.Close();
    PendingTemp() = nullptr;
    created_ = false;
  }
  // Removes the file if this object created it (a file it could not create
  // may belong to another process's merge).
  // Closed first: the file's own lock would refuse its deletion.
  void Abandon() {
    if (!created_) return;
    file_.Close();
    platform::RemoveFile(path_);
    PendingTemp() = nullptr;
    created_ = false;
  }

 private:
  const platform::Directory& dir_;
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
          IntText(int64_t(written)) + " of " + IntText(int64_t(size)) + " bytes written, os error " +
          IntText(rc));
  return kMergeWriteFailed;
}

// Copies `length` payload bytes from the current position of `source` to the
// end of `target`, inside the kernel where it can, else through `buffer`.
// `copied` gets the bytes taken from the source. The buffer is allocated only
// when the copy falls back to it. Answers kMergeOk or
// kMergeWriteFailed; a source that ends early is left to the caller
// (copied < length).
int32_t CopyPayload(TReadStream& source, platform::File& target, int64_t length,
                    std::vector<uint8_t>& buffer, const std::string& targetName,
                    int64_t& copied) {
  copied = 0;
  const int rc = target.CopyFrom(source.file(), length, copied);
  if (rc == 0) return kMergeOk;
  if (rc != platform::kErrNotSupported) {
    LogLine("error:" + IntText(kMergeWriteFailed) + " writing " + targetName + ": " +
            IntText(copied) + " of " + IntText(length) + " bytes copied, os error " +
            IntText(rc));
    return kMergeWriteFailed;
  }
  if (buffer.empty()) buffer.resize(kMergeCopyBlockSize);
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

// Checks one source against what the verification pass recorded and appends
// its payload to the target. The source is open only within this call.
int32_t AppendSource(const platform::Directory& directory, const TMergeFile& source,
                     platform::File& target, std::vector<uint8_t>& buffer,
                     const std::string& targetName) {
  LogLine("- " + BglNameText(source.sob.identity, true) + " " + IntText(source.payloadLength) +
          " bytes");
  std::unique_ptr<TReadStream> stream = OpenReadStream(directory, source.fileName);
  struct Closer {
    std::unique_ptr<TReadStream>& stream;
    ~Closer() { CloseReadStream(stream); }
  } closer{stream};

  // A source cut inside its SOB record reads as zeros beyond its end, which
  // fails the tag or the header comparison below.
  std::array<uint8_t, kSobRecordSize> record{};
  stream->Read(record.data(), int64_t(record.size()));
  if (record[0] != kSobTag) return kMergeSourceNoSobTag;
  const TSobInfo sob = SobInfoOf(DecodeSobHeader(record.data() + 1));
  if (!SobInfoEqual(sob, source.sob)) return kMergeSourceHeaderChanged;

  // The source is locked exclusively, so its size is the one seen at the open.
  const int64_t size = stream->SizeAtOpen();
  const int64_t body = int64_t(source.payloadLength) + int64_t(kSobRecordSize);
  if (size != body + int64_t(kEobTrailerSize) && size != body + 1) {
    LogLine("error S.Size:" + IntText(size) + " <>" + " SWF:" + IntText(source.payloadLength) +
            " + HdA:" + IntText(int64_t(kSobRecordSize)) +
            " + EOBV2:" + IntText(int64_t(kEobTrailerSize)) + " / EOBV1:1");
    return kMergeSourceSizeChanged;
  }

  if (source.payloadLength <= 0) return kMergeOk;
  int64_t copied = 0;
  const int32_t code =
      CopyPayload(*stream, target, source.payloadLength, buffer, targetName, copied);
  if (code != kMergeOk) return code;
  if (copied != source.payloadLength) {
    LogLine("error:" + IntText(kMergeCopyLengthDiffers) + " SzWF:" +
            IntText(source.payloadLength) + " Foi:" + IntText(copied));
    return kMergeCopyLengthDiffers;
  }
  return kMergeOk;
}

}  // namespace

std::string MergeTempName(const std::string& targetName) { return "." + targetName + ".tmp"; }

void MergeStop() {
  // The run is ending inside WriteMerged (a source stayed unavailable), so
  // the pending target is still alive on its stack.
  if (PendingTemp() != nullptr) PendingTemp()->Abandon();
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

}  // namespace

std::string TMerged::MergedFileName(TMoment endMoment) const {
  return BglNameText(InfoToName(MergedIdentity(FChainKey, endMoment)), true);
}

int64_t TMerged::PayloadBytes() const {
  int64_t bytes = 0;
  for (const TMergeFile& file : FFiles) bytes += file.payloadLength;
  return bytes;
}

int64_t TMerged::MergedFileBytes() const {
  return int64_t(kSobRecordSize + TMergeIndexHead::kSize + TMergeIndexEntry::kSize * FFiles.size() +
                 kEobTrailerSize) +
         PayloadBytes();
}

int32_t TMerged::WriteMerged(const std::string& directory, const std::string& mergePath,
                             TMoment endMoment) {
  TiraIntersec();
  if (FFiles.empty()) return kMergeNoFile;
  if (MomentNotAfter(endMoment, LastMoment())) return kMergeEndNotLater;

  const TBglInfo identity = MergedIdentity(FChainKey, endMoment);
  const TSobHeader header =
      MakeSobHeader(FFiles.back().sob.variant, FFiles.front().sob.start, identity);
  const std::string targetName = BglNameText(InfoToName(identity), true);
  const int32_t n = FileCount();

  ReportLine("writing merged " + targetName + " with " + IntText(n) + " files");
  int32_t code = kMergeOk;
  {
    // Both directories are held open for the call: every file of it is
    // opened, examined and renamed relative to them.
    platform::Directory mergeDir, sourceDir;
    mergeDir.Open(mergePath);
    TTempTarget temp(mergeDir, MergeTempName(targetName));
    if (n > kMaxMergeIndexEntries) {
      // The index length field is 16 bits wide.
      LogLine("error:" + IntText(kMergeTooManyFiles) + " " + IntText(n) + " files, at most " +
              IntText(kMaxMergeIndexEntries) + " fit in one merged file");
      code = kMergeTooManyFiles;
    } else if (platform::FindOrdinaryFile(mergeDir, targetName)) {
      // Any letter case, as the home platform's names are found.
      code = kMergeTargetExists;
    } else if (platform::PathInfo info; platform::StatAt(mergeDir, targetName, info) == 0) {
      // A directory is no file: none can be created under its name. Anything
      // else there (a link, a pipe) counts as an existing target.
      code = info.directory ? kMergeTargetNotCreated : kMergeTargetExists;
    } else if (temp.Create() != 0) {
      code = kMergeTargetNotCreated;
    }

    if (code == kMergeOk) {
      // SOB record, index head and entries, written at once.
      std::vector<uint8_t> head(kSobRecordSize + TMergeIndexHead::kSize +
                                TMergeIndexEntry::kSize * size_t(n));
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
      code = WriteAll(temp.file(), head.data(), head.size(), targetName);
    }

    // The one copy buffer of the call, taken only where the in-kernel copy
    // falls back to it: peak memory does not grow with payloads.
    std::vector<uint8_t> buffer;
    if (code == kMergeOk) sourceDir.Open(directory);
    for (size_t i = 0; code == kMergeOk && i < FFiles.size(); ++i) {
      code = AppendSource(sourceDir, FFiles[i], temp.file(), buffer, targetName);
    }

    if (code == kMergeOk) {
      const auto trailer = EobTrailerBytes();
      code = WriteAll(temp.file(), trailer.data(), trailer.size(), targetName);
    }
    if (code == kMergeOk) {
      // On stable storage before it takes its BGL name.
      int rc = temp.file().Sync();
      if (rc == 0) rc = temp.file().Close();
      if (rc != 0) {
        LogLine("error:" + IntText(kMergeWriteFailed) + " flushing " + targetName +
                ": os error " + IntText(rc));
        code = kMergeWriteFailed;
      }
    }
    if (code == kMergeOk) {
      const int rc = platform::RenameNoReplaceAt(mergeDir, temp.name(), targetName);
      if (rc == 0) {
        temp.Committed();
        platform::SyncDirectory(mergePath);  // some file systems cannot sync a directory
      } else if (rc == platform::kErrAlreadyExists) {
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
