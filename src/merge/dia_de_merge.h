// Merge day group (legacy TDiaDeMerge): one day group of the merge, keyed by
// the moment that starts its day (per-day mode) or by the cut-off (all mode),
// holding one TMerged per chain in the order the chains were first met.
#pragma once

#include <memory>

#include "collections/keyed_list.h"
#include "merge/merged.h"
#include "time/moment.h"

namespace vt {

class TDiaDeMerge : public TObjectComChaveInt {
 public:
  // Key: the seconds of `dayKey`.
  explicit TDiaDeMerge(TMoment dayKey);
  ~TDiaDeMerge() override;

  const char* ClassName() const override { return "TDiaDeMerge"; }

  TMoment DayKey() const { return MomentFromSeconds(FKey); }
  int ChainCount() const { return FChains->Count(); }
  TMerged& Chain(int i) const;
  // The chain's record, created at the end of the list when missing.
  TMerged& ChainFor(const TChainKey& key);

 private:
  // Owning, not sorted, keyed by the 3-byte chain key.
  std::unique_ptr<TObjectComChaveList> FChains;
};

}  // namespace vt
