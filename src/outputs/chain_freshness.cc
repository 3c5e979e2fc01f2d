#include "outputs/chain_freshness.h"

#include "outputs/run_text.h"
#include "runtime/format.h"

namespace vt {

std::vector<TChainFreshness> ChainFreshness(const TRunRecord& record, TMoment clock,
                                            int32_t staleAfterHours) {
  std::vector<TChainFreshness> rows;
  const int64_t limit = int64_t(staleAfterHours) * 3600;
  const TMoment newest = record.catalogue.newest;
  for (const TRunRecord::ChainRange& range : record.Chains()) {
    TChainFreshness row;
    row.range = range;
    // Chain order puts a chain's files in the order of their ends.
    row.newestEnd = record.catalogue.entries[size_t(range.last - 1)].name.info.moment;
    row.behindDirectory = int64_t(newest) - int64_t(row.newestEnd);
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
  // "YYYY-MM-DDThh:mm:ss+hh:mm", as LocalTimeText writes it.
  const std::string& t = record.startTime;
  if (t.size() < 19) return NullMoment;
  auto number = [&](size_t at, size_t length) {
    int32_t value = 0;
    for (size_t k = at; k < at + length; ++k) {
      if (t[k] < '0' || t[k] > '9') return -1;
      value = value * 10 + (t[k] - '0');
    }
    return value;
  };
  const int32_t year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int32_t hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return NullMoment;
  return EncodeMoment(year, month, day, hour, minute, second);
}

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
