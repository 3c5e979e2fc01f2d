/*
 * Measures how many seconds each chain's newest file trails two references, the directory's newest
 * file and the run's start, and words a warning for a chain past the limit. RunClockMoment
 * supplies the clock that ChainFreshness takes, and StaleChainWarning reads the rows it returns.
 */
#include "outputs/chain_freshness.h"

#include "outputs/run_text.h"
#include "runtime/format.h"

namespace vt {

std::vector<TChainFreshness> ChainFreshness(const TRunRecord& record, TMoment clock,
                                            int32_t staleAfterHours) {
  std::vector<TChainFreshness> rows;
  // Widened before multiplying so that large hour counts cannot overflow 32 bits. For 48 hours the
  // limit is 172800 seconds, and a lag of exactly that is not yet stale.
  const int64_t limit = int64_t(staleAfterHours) * 3600;
  const TMoment newest = record.catalogue.newest;
  // range.last is one past the chain's final entry, so each range must hold at least one file.
  for (const TRunRecord::ChainRange& range : record.Chains()) {
    TChainFreshness row;
    row.range = range;
    // Chain order puts a chain's files in the order of their ends.
    row.newestEnd = record.catalogue.entries[size_t(range.last - 1)].name.info.moment;
    row.behindDirectory = int64_t(newest) - int64_t(row.newestEnd);
    // An unknown clock gives lag 0 and never marks a chain stale.
    row.behindClock = clock == NullMoment ? 0 : int64_t(clock) - int64_t(row.newestEnd);
    if (staleAfterHours > 0) {
      row.staleAgainstDirectory = row.behindDirectory > limit;
      row.staleAgainstClock = clock != NullMoment && row.behindClock > limit;
    }
    rows.push_back(row);
  }
  return rows;
}

TMoment RunClockMoment(const TRunRecord& record) {
  // The start time's own civil fields: file names carry local civil time too.
  int64_t f[6];
  if (!IsoDateTimeFields(record.startTime, f)) return NullMoment;
  return EncodeMoment(int32_t(f[0]), int32_t(f[1]), int32_t(f[2]), int32_t(f[3]), int32_t(f[4]),
                      int32_t(f[5]));
}

// Expects a chain whose Stale() is true; otherwise no lag follows "ends".
std::string StaleChainWarning(const TRunRecord& record, const TChainFreshness& chain,
                              int32_t staleAfterHours) {
  const TBglEntry& first = record.catalogue.entries[size_t(chain.range.first)];
  std::string text = "chain " + ChainText(first.chainKey) + " is stale: its newest file " +
                     ListedName(record, chain.range.last - 1) + " ends";
  if (chain.staleAgainstDirectory) {
    text += " " + DurationText(chain.behindDirectory) + " before the directory's newest file";
  }
  if (chain.staleAgainstClock) {
    text += std::string(chain.staleAgainstDirectory ? " and" : "") + " " +
            DurationText(chain.behindClock) + " before this run started";
  }
  return text + " (-STALE_AFTER:" + IntText(staleAfterHours) + ")";
}

}  // namespace vt
