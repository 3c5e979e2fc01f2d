// Merged chain (legacy TMerged): one chain's source files within one day
// group of the merge, and the writer that turns them into one merged BGL file.
//
// Files are added in ascending end moment (the catalogue's chain order);
// AddFile stops the run when that order or the chain is broken, since the
// catalogue passes guarantee both. TiraIntersec drops every file that a later
// file of the chain covers. WriteMerged writes the chain as one new BGL file:
//
//   SOB record (51) | merge index record (28 + 40 n, merge_index.h) |
//   the n payloads in chain order | EOB trailer (14)
//
// The sources are only read. Single thread (WriteMerged's read-ahead workers
// only read sources, see source_read_ahead.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bgl/bgl_layout.h"
#include "bgl/bgl_name.h"
#include "collections/keyed_list.h"
#include "merge/merge_index.h"
#include "platform/platform.h"
#include "runtime/folder_names.h"
#include "time/moment.h"

namespace vt {

// Result codes of WriteMerged.
inline constexpr int32_t kMergeOk = 0;
inline constexpr int32_t kMergeNoFile = 4240;             // the chain has no file
inline constexpr int32_t kMergeEndNotLater = 4241;        // end moment not after the last file's
inline constexpr int32_t kMergeTooManyFiles = 4242;       // more than kMaxMergeIndexEntries sources
inline constexpr int32_t kMergeSourceNoSobTag = 4243;     // a source does not start with 0xE1
inline constexpr int32_t kMergeCopyLengthDiffers = 4244;  // fewer payload bytes than recorded
inline constexpr int32_t kMergeTargetExists = 4245;       // the merged file exists already
inline constexpr int32_t kMergeTargetNotCreated = 4246;   // cannot create (or name) the target
inline constexpr int32_t kMergeWriteFailed = 4247;  // a write, sync or close of the target failed
inline constexpr int32_t kMergeSourceHeaderChanged = 4248;
inline constexpr int32_t kMergeSourceSizeChanged = 4249;

// Payloads are copied through one buffer of this size.
inline constexpr size_t kMergeCopyBlockSize = 1048576;

// How WriteMerged reaches its files: the workers that read the sources
// ahead (0: the sources are read one at a time), and the source and merge
// directories when the caller holds them open for the run (WriteMerged opens
// for the call what is not given).
struct TMergeAccess {
  int readAheadThreads = 0;
  std::shared_ptr<const platform::Directory> sources;
  std::shared_ptr<const platform::Directory> target;
  // The ordinary files of `target`, listed once for the run and told of
  // each merged file written; without it each check lists the folder.
  std::shared_ptr<TFolderNames> targetNames;
};

// One source file of a chain.
struct TMergeFile {
  TSobInfo sob;               // as read from its header by the verification pass
  int32_t payloadLength = 0;  // bytes between its SOB record and its end marker
  // The name the directory listing gave: the file is opened under this name.
  // A name rebuilt from `sob` may differ (letter case, TDD digit "0").
  std::string fileName;
};

class TMerged : public TObjectComChave {
 public:
  explicit TMerged(const TChainKey& chainKey);

  const char* ClassName() const override { return "TMerged"; }
  int32_t TC() const override { return TChainKey::kSize; }
  // The encoded chain key: country, letter, TDD.
  const void* KeyPtr() const override { return FKeyBytes.data(); }

  // Appends a file. Fatal stop "tmerged.merge291" when its header is not a BGL
  // of this chain with variant 0 or 1; fatal stop "tmerged.merge1 ..." when it
  // does not end strictly later than the last file or starts after that end.
  void AddFile(const TSobInfo& sob, int32_t payloadLength, std::string_view fileName);
  // Drops every file whose start some later file's start does not exceed;
  // logs "TiraIntersec <chain> <before>-><after>" when it dropped any.
  void TiraIntersec();
  // End moment of the last file; NullMoment without files.
  TMoment LastMoment() const;
  int32_t FileCount() const { return int32_t(FFiles.size()); }
  // Payload bytes of the files.
  int64_t PayloadBytes() const;
  // The BGL name of the merged file of this chain ending at `endMoment`.
  std::string MergedFileName(TMoment endMoment) const;
  // What the merged file ending at `endMoment` starts with: its SOB record
  // and its merge index record. Empty for a chain without files; only for a
  // chain of at most kMaxMergeIndexEntries files.
  std::vector<uint8_t> MergedHead(TMoment endMoment) const;
  // The size of the merged file the files make (the layout above): SOB
  // record, index, payloads and trailer.
  int64_t MergedFileSize() const;

  // Writes the merged file of the chain, ending at `endMoment`, into
  // `mergePath` (which must exist) from the sources in `directory`; both end
  // in a separator. Answers kMergeOk or one of the codes above. The file is
  // written under a hidden temporary name, synced, and renamed to its BGL name
  // only when complete, never over an existing file; on every failure nothing
  // of it remains. A source that stays unavailable ends the run (exit 4453).
  // `access` tells how the files are reached (read ahead, through held
  // directories); the defaults read one source at a time.
  int32_t WriteMerged(const std::string& directory, const std::string& mergePath, TMoment endMoment,
                      const TMergeAccess& access = {});
  // The code WriteMerged would answer now, found without creating or
  // writing anything: its checks in its order (too many sources, a file or
  // folder under the target name, a merge path that is missing or no
  // folder, then each source's tag, header and size against what the
  // verification pass recorded). `reason` tells why a code is not kMergeOk.
  // Not foreseen: a write that fails (full disk), a merge path the process
  // may not write, other processes. A source that stays unavailable ends
  // the run (exit 4453), as it would in the writer.
  int32_t PredictMerged(const std::string& directory, const std::string& mergePath,
                        TMoment endMoment, std::string& reason, const TMergeAccess& access = {});
  // True when `mergePath` holds this chain's merged file ending at
  // `endMoment` as an ordinary file, exactly as WriteMerged would write it
  // now from the sources in `directory`: the same SOB header and merge index
  // (every source's name, start and payload length, in order), the same
  // size, the sources' payloads byte for byte, and a trailer. Otherwise
  // false, with `difference` saying what differs (empty when nothing is
  // there). Reads the merged file only where this chain would have written
  // (its own length and count fields are compared, never followed), in
  // blocks; a source that stays unavailable ends the run (exit 4453), as it
  // would in the writer.
  // Reaches the files through `access`'s held directories when given.
  bool AlreadyMerged(const std::string& directory, const std::string& mergePath, TMoment endMoment,
                     std::string& difference, const TMergeAccess& access = {}) const;

  const TChainKey& ChainKey() const { return FChainKey; }
  const std::vector<TMergeFile>& Files() const { return FFiles; }

 private:
  TChainKey FChainKey;
  std::array<uint8_t, TChainKey::kSize> FKeyBytes{};
  std::vector<TMergeFile> FFiles;
};

// Shutdown step of the merge module: removes the temporary file of a merge
// that was under way when the process was ended from inside it (a source that
// stayed unavailable, a fatal stop).
void MergeStop();

}  // namespace vt
