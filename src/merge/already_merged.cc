// TMerged::AlreadyMerged: is the merged file in the merge directory the one
// this run would write? Compared field by field with the head this chain
// would write, so a differing file says where it differs, then payload by
// payload with the sources. Reads are bounded by what this run would write:
// the file's own length and count fields are compared, never used to size a
// read.
#include <algorithm>
#include <array>
#include <vector>

#include "merge/merged.h"
#include "merge/merged_source.h"
#include "platform/platform.h"
#include "runtime/format.h"
#include "runtime/warning.h"

namespace vt {

namespace {

// "NAME (start 2011/10/01-00:00:00, 243 bytes)" for one index entry.
std::string EntryText(const TMergeIndexEntry& entry) {
  return BglNameText(InfoToName(entry.identity), true) + " (start " + MomentToText(entry.start) +
         ", " + IntText(entry.payloadLength) + " bytes)";
}

// Reads exactly `size` bytes at `offset`; false when fewer came (the read
// fills the request unless the file ends).
bool ReadExactly(platform::File& file, int64_t offset, uint8_t* out, size_t size) {
  size_t read = 0;
  return file.ReadAt(offset, out, size, read) == 0 && read == size;
}

// Where the index `found` differs from `wanted` (both hold the SOB record,
// then the index); empty when it does not.
std::string IndexDifference(const std::vector<uint8_t>& found, const std::vector<uint8_t>& wanted) {
  if (found[0] != kSobTag) return "it has no SOB tag";
  if (!std::equal(found.begin(), found.begin() + long(kSobRecordSize), wanted.begin())) {
    return "its SOB header differs";
  }
  TMergeIndexHead foundHead, wantedHead;
  if (!Decode(found.data() + kSobRecordSize, foundHead)) return "it has no valid merge index";
  Decode(wanted.data() + kSobRecordSize, wantedHead);
  if (foundHead.count != wantedHead.count) {
    return "its index lists " + IntText(foundHead.count) + " sources, this run merges " +
           IntText(wantedHead.count);
  }
  const size_t entries = kSobRecordSize + TMergeIndexHead::kSize;
  for (size_t i = 0; i < wantedHead.count; ++i) {
    const size_t at = entries + i * TMergeIndexEntry::kSize;
    if (std::equal(found.begin() + long(at), found.begin() + long(at + TMergeIndexEntry::kSize),
                   wanted.begin() + long(at))) {
      continue;
    }
    return "source " + IntText(int64_t(i + 1)) + " of its index is " +
           EntryText(DecodeMergeIndexEntry(found.data() + at)) + ", this run merges " +
           EntryText(DecodeMergeIndexEntry(wanted.data() + at));
  }
  return "";
}

// Compares one open source's payload with the bytes of `merged` from
// `offset` on, moving `offset` past it; empty when they are the same.
std::string SourceDifference(const TMergeFile& source, TReadStream& stream, platform::File& merged,
                             int64_t& offset, std::vector<uint8_t>& ours,
                             std::vector<uint8_t>& theirs) {
  int64_t size = 0;
  if (CheckSource(stream, source, size) != kMergeOk) {
    return "source " + source.fileName + " changed since the listing";
  }
  if (source.payloadLength > 0 && ours.empty()) {
    ours.resize(kMergeCopyBlockSize);
    theirs.resize(kMergeCopyBlockSize);
  }
  for (int64_t left = source.payloadLength; left > 0;) {
    const size_t block = size_t(std::min<int64_t>(left, int64_t(ours.size())));
    if (stream.Read(ours.data(), int64_t(block)) != int64_t(block) ||
        !ReadExactly(merged, offset, theirs.data(), block) ||
        !std::equal(ours.begin(), ours.begin() + long(block), theirs.begin())) {
      return "the payload of source " + source.fileName + " differs";
    }
    offset += int64_t(block);
    left -= int64_t(block);
  }
  return "";
}

// Compares each source's payload with the bytes of `merged` from `offset`
// on; empty when all are the same, else which source differs.
std::string PayloadDifference(const std::vector<TMergeFile>& sources,
                              const platform::Directory& sourceDir, platform::File& merged,
                              int64_t offset) {
  std::vector<uint8_t> ours, theirs;
  for (const TMergeFile& source : sources) {
    std::string difference;
    // A source that goes and comes back is compared again from its start.
    const int64_t sourceOffset = offset;
    UseSource(sourceDir, source, [&](TReadStream& stream) {
      offset = sourceOffset;
      difference = SourceDifference(source, stream, merged, offset, ours, theirs);
    });
    if (!difference.empty()) return difference;
  }
  return "";
}

}  // namespace

bool TMerged::AlreadyMerged(const std::string& directory, const std::string& mergePath,
                            TMoment endMoment, std::string& difference,
                            const TMergeAccess& access) const {
  difference.clear();
  if (FFiles.empty() || FileCount() > kMaxMergeIndexEntries) return false;
  const std::string targetName = MergedFileName(endMoment);
  const auto heldMergeDir = HeldOrOpened(access.target, mergePath);
  const platform::Directory& mergeDir = *heldMergeDir;
  platform::PathInfo info;
  const bool listed = MergeFolderHolds(access, mergeDir, targetName);
  const int stat = platform::StatAt(mergeDir, targetName, info);
  if (!listed && stat != 0) return false;  // nothing there
  // Only the file itself counts: a link may point anywhere, and its target
  // may go.
  if (stat != 0) {
    difference = "it is named in another letter case";
    return false;
  }
  if (!info.regular) {
    difference = "it is not an ordinary file";
    return false;
  }

  platform::File file;
  const int opened = platform::OpenFileAt(mergeDir, targetName, platform::Access::kRead,
                                          platform::Share::kDenyWriters,
                                          platform::Disposition::kOpenExisting, file);
  if (opened != 0) {
    difference = "it cannot be read (" + ReasonText(opened) + ")";
    return false;
  }
  const int64_t size = file.SizeAtOpen();
  if (size != MergedFileSize()) {
    difference =
        "it is " + IntText(size) + " bytes, this run would write " + IntText(MergedFileSize());
    return false;
  }
  // The size matches, so the head and the trailer lie inside the file.
  const std::vector<uint8_t> wanted = MergedHead(endMoment);
  std::vector<uint8_t> found(wanted.size());
  std::array<uint8_t, kEobTrailerSize> trailer{};
  if (!ReadExactly(file, 0, found.data(), found.size()) ||
      !ReadExactly(file, size - int64_t(trailer.size()), trailer.data(), trailer.size())) {
    difference = "it cannot be read";
    return false;
  }
  difference = IndexDifference(found, wanted);
  if (difference.empty() && trailer != EobTrailerBytes()) difference = "it has no EOB trailer";
  if (difference.empty()) {
    difference = PayloadDifference(FFiles, *HeldOrOpened(access.sources, directory), file,
                                   int64_t(wanted.size()));
  }
  return difference.empty();
}

}  // namespace vt
