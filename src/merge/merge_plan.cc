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

// What the record keeps of one chain's merged file (its sources as trimmed).
TMergeRecord MergeRecordOf(const TDiaDeMerge& group, const TMerged& chain, TMoment end) {
  TMergeRecord merged;
  merged.name = chain.MergedFileName(end);
  merged.group = group.DayKey();
  merged.chain = chain.ChainKey();
  if (chain.FileCount() > 0) {
    merged.from = chain.Files().front().sob.start;
    merged.to = chain.LastMoment();
  }
  for (const TMergeFile& file : chain.Files()) merged.sources.push_back(file.fileName);
  merged.bytes = chain.PayloadBytes();
  merged.fileBytes = chain.MergedFileBytes();
  return merged;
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

bool MergeDay(TDiaDeMerge& group, const std::string& directory, const std::string& mergePath,
              TRunRecord* record, bool dryRun) {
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
    const TMoment end = AddSeconds(latest, 1);
    for (int i = 0; ok && i < group.ChainCount(); ++i) {
      TMerged& chain = group.Chain(i);
      TMergeRecord merged;
      if (record != nullptr) merged = MergeRecordOf(group, chain, end);
      if (!dryRun) {
        merged.result = chain.WriteMerged(directory, mergePath, end);
        merged.written = true;
        if (merged.result != kMergeOk) ok = false;
      }
      if (record != nullptr) record->Merge(std::move(merged));
    }
  }
  return ok;
}

void MergeDayGroups(TMergeSettings& merge, const std::string& directory, TRunRecord* record) {
  const bool dryRun = record != nullptr && record->settings.dryRun;
  const int count = merge.dayGroups ? merge.dayGroups->Count() : 0;
  for (int j = 0; j < count; ++j) {
    if (ErrorsFound()) continue;
    auto& group = static_cast<TDiaDeMerge&>(merge.dayGroups->ItemsInt(j));
    if (!MergeDay(group, directory, merge.mergePath, record, dryRun)) {
      ReportLine("error writing merged bgls!");
      SetErrorsFound();
    }
  }
  if (!dryRun) ReportLine("merged!");
}

}  // namespace vt
