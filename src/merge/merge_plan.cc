// Merge planning: cut-off, day groups and the day-by-day merge.
#include "merge/merge_plan.h"

#include "collections/keyed_list.h"
#include "merge/dia_de_merge.h"
#include "runtime/file_utils.h"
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
  merged.fileBytes = chain.MergedFileSize();
  return merged;
}

// Writes one chain's merged file, or in a dry run checks what the writer
// would meet; `merged` gets the outcome. With skipMerged, a merged file that
// is already there as this run would write it is left as it is; one that
// differs goes to the writer, which refuses it (4245), and the log says how
// it differs.
void MergeChain(TMerged& chain, const std::string& directory, const std::string& mergePath,
                TMoment end, TMergeMode mode, TMergeRecord& merged) {
  std::string difference;
  if (mode.skipMerged) {
    if (chain.AlreadyMerged(directory, mergePath, end, difference, mode.access)) {
      if (!mode.dryRun) ReportLine("already merged " + chain.MergedFileName(end));
      merged.alreadyMerged = true;
      return;
    }
    if (!difference.empty()) difference = "not the same merge: " + difference;
  }
  if (mode.dryRun) {
    merged.result = chain.PredictMerged(directory, mergePath, end, merged.failure, mode.access);
    if (merged.result == kMergeTargetExists && !difference.empty()) {
      merged.failure += " and is " + difference;
    }
    return;
  }
  if (!difference.empty()) LogLine(chain.MergedFileName(end) + " is " + difference);
  merged.result = chain.WriteMerged(directory, mergePath, end, mode.access);
  merged.written = true;
  if (merged.result == kMergeOk && mode.access.targetNames != nullptr) {
    mode.access.targetNames->Added(merged.name);
  }
}

}  // namespace

TMergePlan::TMergePlan() = default;
TMergePlan::~TMergePlan() = default;
TMergePlan::TMergePlan(TMergePlan&&) noexcept = default;
TMergePlan& TMergePlan::operator=(TMergePlan&&) noexcept = default;

TMoment ComputeMergeCutOff(const TMergeSettings& merge, TMoment newest) {
  const int64_t day = SecondsOfMoment(newest) / kSecondsPerDay;
  // Any day count is accepted; the seconds wrap to 32 bits rather than
  // overflow a signed 32-bit product.
  const TMoment cutOff =
      MomentFromSeconds(TSeconds(uint32_t(uint64_t((day - merge.days) * kSecondsPerDay))));
  ReportLine("merge " + IifText(merge.perDay, "por-dia", "all") + " corte=D-" +
             IntText(merge.days) + "=" + MomentToText(cutOff) + " em " + merge.mergePath);
  return cutOff;
}

void BuildDayGroups(TMergePlan& plan, const TMergeSettings& merge, const TCatalogue& catalogue,
                    const TRunRecord& record) {
  if (!plan.dayGroups) plan.dayGroups = std::make_unique<TObjectComChaveIntList>(true, true);
  if (!merge.enabled || record.ErrorsFound()) return;
  TObjectComChaveIntList& groups = *plan.dayGroups;
  for (int32_t i = 0; i < catalogue.count; ++i) {
    const TBglEntry& entry = catalogue.entries[size_t(i)];
    if (!MomentNotAfter(entry.name.info.moment, plan.cutOff) || entry.redundant) continue;

    const TMoment dayKey = merge.perDay ? DayStart(entry.name.info.moment) : plan.cutOff;
    auto* group = static_cast<TDiaDeMerge*>(groups.FindInt(SecondsOfMoment(dayKey), false));
    if (group == nullptr) group = &groups.AddNew<TDiaDeMerge>(dayKey);
    group->ChainFor(entry.chainKey)
        .AddFile(entry.sob, entry.payloadLength, catalogue.FileName(entry));
  }
}

bool MergeDay(TDiaDeMerge& group, const std::string& directory, const std::string& mergePath,
              TRunRecord& record, TMergeMode mode) {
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
      TMergeRecord merged = MergeRecordOf(group, chain, end);
      MergeChain(chain, directory, mergePath, end, mode, merged);
      if (!merged.alreadyMerged && merged.result != kMergeOk) ok = false;
      record.Merge(std::move(merged));
    }
  }
  return ok;
}

void MergeDayGroups(TMergePlan& plan, TRunRecord& record) {
  const TRunSettings& settings = record.settings;
  const TMergeMode mode{settings.dryRun,
                        settings.merge.skipMerged,
                        {plan.readAheadThreads, record.AuditedDirectory(), record.MergeDirectory(),
                         record.MergeFolderNames()}};
  const int count = plan.dayGroups ? plan.dayGroups->Count() : 0;
  // What dead runs left in the merge folder: from the run's one listing of
  // it, which the target name checks then ask.
  if (!mode.dryRun && count > 0) {
    if (mode.access.targetNames != nullptr) {
      ClearDeadTemporariesAmong(mode.access.target->path(), "", mode.access.targetNames->Others());
    } else {
      ClearDeadTemporaries(mode.access.target->path(), "");
    }
  }
  for (int j = 0; j < count; ++j) {
    if (record.ErrorsFound()) continue;
    auto& group = static_cast<TDiaDeMerge&>(plan.dayGroups->ItemsInt(j));
    if (!MergeDay(group, settings.directory, settings.merge.mergePath, record, mode)) {
      if (!mode.dryRun) ReportLine("error writing merged bgls!");
      record.SetErrorsFound();
    }
  }
  if (!mode.dryRun) ReportLine("merged!");
}

}  // namespace vt
