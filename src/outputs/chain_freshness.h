// Chain freshness: how far each chain's newest file lags behind the
// directory's newest file and behind the run's own clock. A gap needs a later
// file, so a chain that stopped receiving files shows no gap; its lag is what
// tells.
//
// With -STALE_AFTER:HOURS a chain is stale against the directory when its
// newest file ends more than HOURS before the directory's newest, and stale
// against the clock when it ends more than HOURS before the run started (a
// whole directory that stopped). Without the switch nothing is stale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/run_record.h"
#include "time/moment.h"

namespace vt {

struct TChainFreshness {
  TRunRecord::ChainRange range;
  TMoment newestEnd = NullMoment;  // the end of the chain's newest file
  int64_t behindDirectory = 0;     // seconds before the directory's newest end
  int64_t behindClock = 0;         // seconds before the run's start
  bool staleAgainstDirectory = false;
  bool staleAgainstClock = false;
  bool Stale() const { return staleAgainstDirectory || staleAgainstClock; }
};

// One row per chain, in catalogue order. `clock` is the run's start as a
// moment (local civil time); `staleAfterHours` 0 marks nothing stale.
std::vector<TChainFreshness> ChainFreshness(const TRunRecord& record, TMoment clock,
                                            int32_t staleAfterHours);

// The run's start (record.startTime) as a moment; NullMoment when unknown.
TMoment RunClockMoment(const TRunRecord& record);

// The warning for a stale chain, as standard error shows it.
std::string StaleChainWarning(const TRunRecord& record, const TChainFreshness& chain,
                              int32_t staleAfterHours);

}  // namespace vt
