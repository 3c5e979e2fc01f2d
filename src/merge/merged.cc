// TMerged: building and trimming one chain of a day group.
#include "merge/merged.h"

#include "runtime/failure.h"
#include "runtime/format.h"
#include "runtime/run_log.h"

namespace vt {

// Builds one chain of source files and thins it for the merge. The constructor fixes the chain key
// that AddFile holds each file to; AddFile keeps end moments strictly rising, and TiraIntersec
// relies on that order to drop covered files.
TMerged::TMerged(const TChainKey& chainKey) : FChainKey(chainKey) {
  Encode(FChainKey, FKeyBytes.data());
}

void TMerged::AddFile(const TSobInfo& sob, int32_t payloadLength, std::string_view fileName) {
  const TChainKey key = ChainKeyOf(sob.identity);
  if (sob.identity.info.kind != kBglKind || (sob.variant != 0 && sob.variant != 1) ||
      !ChainKeysEqual(key, FChainKey)) {
    RunError250("tmerged.merge291");
  }
  if (!FFiles.empty()) {
    const TMergeFile& last = FFiles.back();
    const TMoment lastEnd = last.sob.identity.info.moment;
    // Leaves no gap between neighbours: after a file covering 10 to 20, one covering 20 to 30
    // passes, while 21 to 30 or 5 to 20 stops the run.
    if (MomentNotAfter(sob.identity.info.moment, lastEnd) || MomentAfter(sob.start, lastEnd)) {
      RunError250("tmerged.merge1 " + BglNameText(sob.identity, false) + " desde:" +
                  MomentToText(sob.start) + " / last:" + BglNameText(last.sob.identity, false) +
                  " desde:" + MomentToText(last.sob.start));
    }
  }
  FFiles.push_back(TMergeFile{sob, payloadLength, std::string(fileName)});
}

void TMerged::TiraIntersec() {
  const int32_t before = FileCount();
  // Walking down, a file that caused a removal is next compared with the file
  // before the one it removed.
  for (int32_t i = before - 1; i >= 1; --i) {
    // Ends already rise, so a start no later means full cover. Starts 10, 20, 5 shrink to 10, 5
    // and then to 5; the last file always stays, so LastMoment is unchanged.
    if (MomentNotAfter(FFiles[size_t(i)].sob.start, FFiles[size_t(i) - 1].sob.start)) {
      FFiles.erase(FFiles.begin() + (i - 1));
    }
  }
  if (FileCount() != before) {
    LogLine("TiraIntersec " + ChainKeyText(FChainKey) + " " + IntText(before) + "->" +
            IntText(FileCount()));
  }
}

TMoment TMerged::LastMoment() const {
  return FFiles.empty() ? NullMoment : FFiles.back().sob.identity.info.moment;
}

}  // namespace vt
