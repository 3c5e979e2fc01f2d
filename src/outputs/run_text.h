// Run texts: what the renderers of the run record share: names, chains, moments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
// The six fields of the "YYYY-MM-DDThh:mm:ss" that starts a time in
// LocalTimeText's form; false when the text is shorter or a digit is missing.
bool IsoDateTimeFields(std::string_view text, int64_t fields[6]);
// Unix seconds of a time in LocalTimeText's form ("2011-12-06T23:59:59+01:00");
// -1 when the text is not of that form.
int64_t IsoTextUnixSeconds(std::string_view text);
// The Unix seconds of a moment (local civil time), by the zone's rules for
// that time, as MomentIsoText gives it.
int64_t MomentUnixSeconds(TMoment moment);
// "1d 2h 3m 4s", leading zero units left out ("0s" for 0).
std::string DurationText(int64_t seconds);

}  // namespace vt
