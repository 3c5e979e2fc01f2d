// Merge planning: cut-off, day groups and the day-by-day merge.
#include "merge/merge_plan.h"

#include "collections/keyed_list.h"
#include "merge/dia_de_merge.h"
#include "runtime/format.h"
#include "runtime/run_log.h"
#include "time/dates.h"

namespace vt {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Midnight starting the day of `moment` (division truncated toward zero).
TMoment DayStart(TMoment moment) {
  return MomentFromSeconds(TSeconds(SecondsOfMoment(moment) / kSecondsPerDay * kSecondsPerDay));
}

}  // namespace

void ComputeMergeCutOff(TMergeSettings& merge, TMoment newest) {
  const int64_t day = SecondsOfMoment(newest) / kSecondsPerDay;
  // Any day count is accepted; the seconds wrap to 32 bits rather than
  // overflow a signed 32-bit product.
  merge.cutOff = MomentFromSeconds(TSeconds(uint32_t(uint64_t((day - merge.days) * kSecondsPerDay))));
  ReportLine("merge " + IifText(merge.perDay, "por-dia", "all") + " corte=D-" +
             IntText(merge.days) + "=" + MomentToText(merge.cutOff) + " em " + merge.mergePath);
}

void BuildDayGroups(TMergeSettings& merge, const TCatalogue& catalogue) {
  if (!merge.dayGroups) merge.dayGroups = std::make_unique<TObjectComChaveIntList>(true, true);
  if (!merge.enabled || ErrorsFound()) return;
  TObjectComChaveIntList& groups = *merge.dayGroups;
  for (int32_t i = 0; i < catalogue.count; ++i) {
    const TBglEntry& entry = catalogue.entries[size_t(i)];
    if (!MomentNotAfter(entry.name.info.moment, merge.cutOff) || entry.redundant) continue;

    const TMoment dayKey = merge.perDay ? DayStart(entry.name.info.moment) : merge.cutOff;
    auto* group = static_cast<TDiaDeMerge*>(groups.FindInt(SecondsOfMoment(dayKey), false));
    if (group == nullptr) group = &groups.AddNew<TDiaDeMerge>(dayKey);
    group->ChainFor(entry.chainKey).AddFile(entry.sob, entry.payloadLength,
                                            catalogue.FileName(entry));
  }
}

bool MergeDay(TDiaDeMerge& group, const std::string& directory, const std::string& mergePath) {
  bool ok = true;
  TMoment latest = NullMoment;
  int32_t files = 0;
  for (int i = 0; i < group.ChainCount(); ++i) {
    TMerged& chain = group.Chain(i);
    chain.TiraIntersec();
    latest = LaterMoment(latest, chain.LastMoment());
    files += chain.FileCount();
  }
  LogLine("merge " + DateText(DayOfMoment(group.DayKey()), true) + ":" + " " + IntText(files) +
          " files" + " in " + IntText(group.ChainCount()) + " chains" + ", most recent file " +
          MomentToText(latest));
  if (2 * group.ChainCount() < files) {
    for (int i = 0; ok && i < group.ChainCount(); ++i) {
      if (group.Chain(i).WriteMerged(directory, mergePath, AddSeconds(latest, 1)) != kMergeOk) {
        ok = false;
      }
    }
  }
  return ok;
}

void MergeDayGroups(TMergeSettings& merge, const std::string& directory) {
  const int count = merge.dayGroups ? merge.dayGroups->Count() : 0;
  for (int j = 0; j < count; ++j) {
    if (ErrorsFound()) continue;
    auto& group = static_cast<TDiaDeMerge&>(merge.dayGroups->ItemsInt(j));
    if (!MergeDay(group, directory, merge.mergePath)) {
      ReportLine("error writing merged bgls!");
      SetErrorsFound();
    }
  }
  ReportLine("merged!");
}

}  // namespace vt
