/*
 * Writes a run record as one JSON object. JsonReport opens the object and hands the same
 * TJsonWriter to one function per section, so the order of the calls is the order of the members
 * in the report. Those functions write a key followed by its value and close what they open, which
 * leaves the writer ready for the next one. Files are referred to by their index in the record's
 * catalogue, with a negative index for no file. The chain freshness is worked out once and shared
 * by the chain list and the summary.
 */
#include "outputs/json_report.h"

#include "outputs/chain_freshness.h"
#include "outputs/run_text.h"
#include "platform/platform.h"
#include "runtime/json_writer.h"
#include "time/moment.h"

namespace vt {

namespace {

// A moment as ISO 8601 local time with its offset; null for none (and for a
// value below the epoch, which is no time).
void Moment(TJsonWriter& json, std::string_view key, TMoment moment) {
  // The key goes out before the test, so it is in the report in both cases and a reader finds null
  // rather than a missing member.
  json.Key(key);
  if (moment <= NullMoment) {
    json.Null();
  } else {
    json.String(MomentIsoText(moment));
  }
}

// A name or path. The JSON text of a byte that is not valid UTF-8 is the
// character of the same value, so two different names could read alike:
// such a name also gets `<key>Bytes`, its bytes in hexadecimal.
void Name(TJsonWriter& json, std::string_view key, std::string_view name) {
  json.Key(key).String(name);
  // The extra member lands right after the name, so the caller must have an object open. A name in
  // valid UTF-8 gets no extra member.
  if (!IsUtf8(name)) json.Key(std::string(key) + "Bytes").String(HexBytes(name));
}

void EntryName(TJsonWriter& json, const TRunRecord& record, std::string_view key, int32_t i) {
  // Index 0 is a real file, so the test is for below zero. A gap that nothing closed arrives here
  // with a negative closedBy and becomes null.
  if (i < 0) {
    json.Key(key).Null();
  } else {
    Name(json, key, ListedName(record, i));
  }
}

void OptionalText(TJsonWriter& json, std::string_view key, const std::string& text) {
  json.Key(key);
  if (text.empty()) {
    json.Null();
  } else {
    json.String(text);
  }
}

// The end time, duration, exit code and exit reason must be in the record before this runs.
// WriteRunOutputs sets them before it renders, and renders the written outputs again when a failed
// one has changed the exit code.
void Run(TJsonWriter& json, const TRunRecord& record) {
  const TRunSettings& s = record.settings;
  json.Key("run").BeginObject();
  json.Key("program").String("vantreck").Key("version").String(kProgramVersion);
  Name(json, "directory", s.directory);
  json.Key("settings").BeginObject();
  json.Key("listAll").Bool(s.listAll).Key("deleteOld").Bool(s.deleteOld);
  json.Key("moveOld").Bool(s.moveOld).Key("dryRun").Bool(s.dryRun);
  json.Key("merge").BeginObject();
  json.Key("enabled").Bool(s.merge.enabled).Key("perDay").Bool(s.merge.perDay);
  json.Key("days").Int(s.merge.days);
  Name(json, "path", s.merge.mergePath);
  json.EndObject();
  json.Key("staleAfterHours");
  // Zero or less means that no limit is set; null keeps it from being read as a limit of zero
  // hours.
  if (s.staleAfterHours > 0) {
    json.Int(s.staleAfterHours);
  } else {
    json.Null();
  }
  json.EndObject();
  json.Key("start").String(record.startTime).Key("end").String(record.endTime);
  json.Key("durationMs").Int(record.durationMs);
  Moment(json, "newest", record.catalogue.newest);
  Moment(json, "mergeCutOff", record.mergeCutOff);
  Moment(json, "retentionCutOff", record.retentionCutOff);
  json.Key("completed").Bool(record.finished).Key("exitCode").Int(record.exitCode);
  OptionalText(json, "exitReason", record.exitReason);
  json.EndObject();
}

void Files(TJsonWriter& json, const TRunRecord& record) {
  json.Key("files").BeginArray();
  for (int32_t i = 0; i < record.catalogue.count; ++i) {
    // The same index i reaches the entry, its listed name, its findings and its cover, so the
    // catalogue must keep its order once the record refers to it.
    const TBglEntry& entry = record.catalogue.entries[size_t(i)];
    json.BeginObject();
    Name(json, "listedName", ListedName(record, i));
    json.Key("name").String(BglNameText(entry.name, true));
    json.Key("chain").String(ChainText(entry.chainKey));
    Moment(json, "nameEnd", entry.name.info.moment);
    // The header's moments are read just for an entry that has a header; otherwise NullMoment is
    // passed, which Moment writes as null.
    Moment(json, "headerStart", HasHeader(entry) ? entry.sob.start : NullMoment);
    Moment(json, "headerEnd", HasHeader(entry) ? entry.sob.identity.info.moment : NullMoment);
    json.Key("payloadLength").Int(entry.payloadLength);
    json.Key("findings").BeginArray();
    for (const std::string& finding : record.FindingsOf(i)) json.String(finding);
    json.EndArray();
    json.Key("inError").Bool(record.IsInError(i));
    json.Key("redundant").Bool(entry.redundant);
    EntryName(json, record, "coveredBy", record.CoveredBy(i));
    json.EndObject();
  }
  json.EndArray();
}

void Chains(TJsonWriter& json, const TRunRecord& record,
            const std::vector<TChainFreshness>& freshness) {
  json.Key("chains").BeginArray();
  for (const TChainFreshness& fresh : freshness) {
    const TRunRecord::ChainRange& chain = fresh.range;
    const TBglEntry& first = record.catalogue.entries[size_t(chain.first)];
    // The range ends one past the chain's last entry: first 3 and last 7 stand for entries 3 to 6,
    // and 7 - 3 counts 4 files. An empty range would read an entry outside the chain here.
    const TBglEntry& last = record.catalogue.entries[size_t(chain.last - 1)];
    json.BeginObject();
    json.Key("chain").String(ChainText(first.chainKey));
    json.Key("files").Int(chain.last - chain.first);
    Moment(json, "first", EntryStart(first));
    Moment(json, "last", last.name.info.moment);
    json.Key("gaps").BeginArray();
    for (const TGapRecord& gap : record.Gaps()) {
      // Gaps() holds the gaps of the whole run, and the index of the gap's file decides the chain.
      // For the range 3 to 7, a gap at entry 6 is listed and one at entry 7 is skipped.
      if (gap.entry < chain.first || gap.entry >= chain.last) continue;
      json.BeginObject();
      EntryName(json, record, "file", gap.entry);
      Moment(json, "from", gap.from);
      Moment(json, "to", gap.to);
      // Both ends are widened before subtracting, so the length is worked out in 64 bits: from
      // 1000 to 4600 gives 3600.
      json.Key("seconds").Int(int64_t(gap.to) - int64_t(gap.from));
      json.Key("closed").Bool(gap.closedBy >= 0);
      EntryName(json, record, "closedBy", gap.closedBy);
      json.EndObject();
    }
    json.EndArray();
    json.Key("behindNewestSeconds").Int(fresh.behindDirectory);
    json.Key("behindClockSeconds").Int(fresh.behindClock);
    json.Key("stale").Bool(fresh.Stale());
    json.EndObject();
  }
  json.EndArray();
}

// The texts do not all follow the enumerator names: kWouldWrite reads "planned". With no default
// case a compiler can warn of an enumerator that has no text; the empty string after the switch
// serves a value outside the list.
const char* MergeOutcomeText(TMergeOutcome outcome) {
  switch (outcome) {
    case TMergeOutcome::kWritten: return "written";
    case TMergeOutcome::kFailed: return "failed";
    case TMergeOutcome::kAlreadyMerged: return "alreadyMerged";
    case TMergeOutcome::kWouldWrite: return "planned";
    case TMergeOutcome::kWouldFail: return "wouldFail";
  }
  return "";
}

void Merges(TJsonWriter& json, const TRunRecord& record) {
  json.Key("merges").BeginArray();
  for (const TMergeRecord& merge : record.Merges()) {
    json.BeginObject();
    json.Key("name").String(merge.name);
    Moment(json, "group", merge.group);
    json.Key("chain").String(ChainText(merge.chain));
    json.Key("sources").BeginArray();
    for (const std::string& source : merge.sources) json.String(source);
    json.EndArray();
    // The names cross over here: the report's "bytes" is the record's fileBytes, while the
    // record's bytes goes out as "payloadBytes".
    json.Key("bytes").Int(merge.fileBytes).Key("payloadBytes").Int(merge.bytes);
    const TMergeOutcome outcome = merge.Outcome();
    json.Key("outcome").String(MergeOutcomeText(outcome));
    json.Key("written").Bool(outcome == TMergeOutcome::kWritten);
    // The writer's code when it ran; null when nothing was written (a dry
    // run, or a merged file already there).
    json.Key("result");
    if (outcome == TMergeOutcome::kWritten || outcome == TMergeOutcome::kFailed) {
      json.Int(merge.result);
    } else {
      json.Null();
    }
    // A dry run's predicted failure: the writer's code and why.
    if (outcome == TMergeOutcome::kWouldFail) {
      json.Key("predictedResult").Int(merge.result).Key("reason").String(merge.failure);
    }
    json.EndObject();
  }
  json.EndArray();
}

// `attempted` is tested first, so keptBecause matters only for a removal that was not tried: with
// a reason it reads "wouldKeep", without one "planned".
const char* RemovalOutcomeText(const TRemovalRecord& removal) {
  if (removal.attempted) return removal.done ? "done" : "failed";
  return removal.keptBecause.empty() ? "planned" : "wouldKeep";
}

void Removals(TJsonWriter& json, const TRunRecord& record) {
  json.Key("removals").BeginArray();
  for (const TRemovalRecord& removal : record.Removals()) {
    json.BeginObject();
    EntryName(json, record, "file", removal.entry);
    json.Key("action").String(removal.action == TRemovalAction::kMove ? "move" : "delete");
    if (removal.target.empty()) {
      json.Key("target").Null();
    } else {
      Name(json, "target", removal.target);
    }
    json.Key("older").Bool(removal.older);
    EntryName(json, record, "coveredBy", removal.coveredBy);
    json.Key("outcome").String(RemovalOutcomeText(removal));
    // "reason" and "replaces" are left out when they do not apply, unlike "target" and "error",
    // which are then written as null.
    if (!removal.keptBecause.empty()) json.Key("reason").String(removal.keptBecause);
    if (removal.replaces) json.Key("replaces").Bool(true);
    json.Key("error");
    // The system's error is turned into text just for a removal that was tried and failed; the
    // outcomes "done", "planned" and "wouldKeep" get null.
    if (removal.attempted && !removal.done) {
      json.String(platform::ErrorText(removal.osError));
    } else {
      json.Null();
    }
    json.EndObject();
  }
  json.EndArray();
}

// Tallies the lists that the other sections write, adding truth values as 0 or 1. The "planned"
// figures are the full lengths of their lists, whatever came of the entries: with 3 merges
// written, 1 failed and 1 already there, mergedFiles is 3, mergesFailed 1, alreadyMerged 1 and
// mergesPlanned 5.
void Summary(TJsonWriter& json, const TRunRecord& record,
             const std::vector<TChainFreshness>& freshness) {
  int64_t inError = 0, redundant = 0, open = 0, merged = 0, mergesFailed = 0;
  int64_t removed = 0, failed = 0, alreadyMerged = 0;
  for (int32_t i = 0; i < record.catalogue.count; ++i) {
    inError += record.IsInError(i);
    redundant += record.catalogue.entries[size_t(i)].redundant;
  }
  for (const TGapRecord& gap : record.Gaps()) open += gap.closedBy < 0;
  // The dry run outcomes kWouldWrite and kWouldFail have no counter of their own; they show up in
  // mergesPlanned alone.
  for (const TMergeRecord& merge : record.Merges()) {
    merged += merge.Outcome() == TMergeOutcome::kWritten;
    mergesFailed += merge.Outcome() == TMergeOutcome::kFailed;
    alreadyMerged += merge.Outcome() == TMergeOutcome::kAlreadyMerged;
  }
  for (const TRemovalRecord& removal : record.Removals()) {
    removed += removal.done;
    failed += removal.attempted && !removal.done;
  }
  json.Key("summary").BeginObject();
  json.Key("files").Int(record.catalogue.count);
  json.Key("chains").Int(int64_t(record.Chains().size()));
  json.Key("unknownNames").Int(int64_t(record.UnknownNames().size()));
  json.Key("inError").Int(inError).Key("redundant").Int(redundant);
  json.Key("gaps").Int(int64_t(record.Gaps().size())).Key("gapsOpen").Int(open);
  json.Key("mergedFiles").Int(merged).Key("mergesFailed").Int(mergesFailed);
  json.Key("mergesPlanned").Int(int64_t(record.Merges().size()));
  json.Key("alreadyMerged").Int(alreadyMerged);
  json.Key("removed").Int(removed).Key("removalsFailed").Int(failed);
  json.Key("removalsPlanned").Int(int64_t(record.Removals().size()));
  int64_t stale = 0;
  // Equals the number of chain objects whose "stale" is true, since both ask Stale() of the same
  // list.
  for (const TChainFreshness& chain : freshness) stale += chain.Stale();
  json.Key("staleChains").Int(stale);
  json.EndObject();
}

}  // namespace

std::string JsonReport(const TRunRecord& record, const std::vector<std::string>& warnings) {
  TJsonWriter json;
  json.BeginObject();
  Run(json, record);
  json.Key("warnings").BeginArray();
  for (const std::string& warning : warnings) json.String(warning);
  json.EndArray();
  json.Key("unknownNames").BeginArray();
  for (const std::string& name : record.UnknownNames()) {
    // An object rather than a bare string, so that a name in invalid UTF-8 has room for its
    // "nameBytes" member.
    json.BeginObject();
    Name(json, "name", name);
    json.EndObject();
  }
  json.EndArray();
  Files(json, record);
  const std::vector<TChainFreshness> freshness =
      ChainFreshness(record, RunClockMoment(record), record.settings.staleAfterHours);
  Chains(json, record, freshness);
  Merges(json, record);
  Removals(json, record);
  Summary(json, record, freshness);
  json.EndObject();
  return json.Text();
}

}  // namespace vt
