// Run texts: what the renderers of the run record share: names, chains, moments.
#pragma once

#include <string>

#include "platform/platform.h"
#include "record/run_record.h"

namespace vt {

// The entry's listed file name.
std::string ListedName(const TRunRecord& record, int32_t i);
// "BRA4L (...)": country, TDD and letter of a chain, then its key text.
std::string ChainText(const TChainKey& key);
// True when the verification read a header for the entry.
bool HasHeader(const TBglEntry& entry);
// The entry's start: the header's start, else (no header read) its end.
TMoment EntryStart(const TBglEntry& entry);
// ISO 8601 with the UTC offset: "YYYY-MM-DDThh:mm:ss+hh:mm".
std::string LocalTimeText(const platform::LocalTime& time);
// A moment (local civil time) in the same form, with the offset the local
// zone gives that time; a time the zone skips or repeats gets the offset the
// OS picks.
std::string MomentIsoText(TMoment moment);
// "1d 2h 3m 4s", leading zero units left out ("0s" for 0).
std::string DurationText(int64_t seconds);

}  // namespace vt
