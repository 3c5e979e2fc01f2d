// Run record: the state of one run. Its settings and catalogue, the run-wide
// `errorsFound` flag, and the findings, gaps, merges and removals as the
// passes meet them. The driver owns one record per run and hands it to every
// pass; the passes fill it with small calls beside their own console and log
// output; the dry-run plan, the JSON report and the timeline page are drawn
// from it after the run.
//
// Entries are named by their index in the sorted catalogue. The record never
// prints, writes or removes anything; it holds the run's two directories
// open. Single thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bgl/bgl_name.h"
#include "platform/platform.h"
#include "record/catalogue.h"
#include "record/run_settings.h"
#include "runtime/folder_names.h"
#include "time/moment.h"

namespace vt {

inline constexpr std::string_view kProgramVersion = "2011.12.06a";

// A gap the verification met: the file `entry` starts at `to`, later than the
// chain's covered end `from`. `closedBy` is the first later file that starts
// at or before `from` again (-1 while none did).
struct TGapRecord {
  int32_t entry = -1;
  TMoment from = NullMoment;
  TMoment to = NullMoment;
  int32_t closedBy = -1;
};

// What became, or in a dry run would become, of one merged file.
enum class TMergeOutcome {
  kWritten,        // the writer answered 0
  kFailed,         // the writer answered an error code
  kAlreadyMerged,  // -SKIP_MERGED: the same merged file is there; not written again
  kWouldWrite,     // dry run: the writer's checks pass
  kWouldFail,      // dry run: the writer would answer an error code
};

// One merged file, written or (in a dry run) planned.
struct TMergeRecord {
  std::string name;            // the merged file's BGL name
  TMoment group = NullMoment;  // the key of its day group
  TChainKey chain;
  TMoment from = NullMoment;         // start of the first source
  TMoment to = NullMoment;           // end of the last source
  std::vector<std::string> sources;  // listed names, in chain order
  int64_t bytes = 0;                 // payload bytes of the sources
  int64_t fileBytes = 0;             // size of the merged file they make
  bool written = false;              // false: planned only, already merged, or not reached
  // The writer's result code when written; in a dry run the code it would
  // answer now.
  int32_t result = 0;
  bool alreadyMerged = false;
  // Why a dry run predicts the failure ("out/merged/X.BGL exists").
  std::string failure;

  TMergeOutcome Outcome() const;
};

enum class TRemovalAction { kMove, kDelete };

// One file retention removes (or, in a dry run, would remove).
struct TRemovalRecord {
  int32_t entry = -1;
  TRemovalAction action = TRemovalAction::kDelete;
  std::string target;      // the path a move goes to; empty for a delete
  bool older = false;      // ends before the retention cut-off
  int32_t coveredBy = -1;  // redundant: the later file that covers it
  bool attempted = false;  // false in a dry run
  bool done = false;
  int osError = 0;  // when the move or delete failed
  // Dry run: why the real run would leave the file in place ("read-only");
  // empty when it would remove it.
  std::string keptBecause;
  bool replaces = false;  // the move replaces a file already at `target`
};

class TRunRecord {
 public:
  TRunRecord();

  TRunSettings settings;
  TCatalogue catalogue;

  // Wall-clock start and end of the run, ISO 8601 local time with its UTC
  // offset, and the run's length from the tick counter.
  std::string startTime;
  std::string endTime;
  TMoment mergeCutOff = NullMoment;  // NullMoment: merging is off
  // The read-ahead workers fetching at a time when the verification pass
  // ended: where the count adapts, the one that suited the share, which the
  // merge then uses.
  int32_t readAheadWorkers = 0;
  uint32_t startTick = 0;
  int64_t durationMs = 0;
  TMoment retentionCutOff = NullMoment;  // NullMoment: retention did not run
  bool RetentionRan() const { return retentionCutOff != NullMoment; }
  bool MergeRan() const { return mergeCutOff != NullMoment; }
  bool finished = false;        // the main line reached its closing line
  bool outputsWritten = false;  // the report and page were written (once)
  int exitCode = 0;
  // Why the run ended with its exit code when the findings do not tell: a
  // stop before the end (4453, 250), an output that could not be written.
  std::string exitReason;

  // The audited directory (settings.directory), opened at its first use and
  // held for the run: the listing, the verification pass and its workers,
  // the merge and retention all work relative to it, so a share sees one
  // open. One that cannot be opened is named by its path (platform.h).
  // Shared with read-ahead workers, which may outlive the pass.
  const std::shared_ptr<const platform::Directory>& AuditedDirectory();
  // Whether the audited directory is on a network file system: asked of the
  // system once (a statfs, a round trip on a share) however often the run
  // needs to know.
  bool AuditedDirectoryOnNetwork();
  // The number of requests in flight known to suit the audited directory's
  // file system (platform::SuitedRequestsInFlight; 0: none known), likewise
  // asked once.
  int AuditedDirectorySuitedRequests();
  // The merge directory (settings.merge.mergePath), likewise.
  const std::shared_ptr<const platform::Directory>& MergeDirectory();
  // The ordinary files of the merge directory, listed once for the run and
  // kept current by the merge as it writes (folder_names.h).
  const std::shared_ptr<TFolderNames>& MergeFolderNames();

  // Set by any finding that fails the run (an unknown name, a file in error,
  // a gap left open, a merged file not written); never cleared. It blocks the
  // merge and retention and decides the closing line and the exit code.
  bool ErrorsFound() const { return errorsFound_; }
  void SetErrorsFound() { errorsFound_ = true; }

  // ---- Filled by the passes ----
  void UnknownName(std::string_view listedName);
  // A finding about entry i, in the text the console shows for it ("GAP!",
  // "EOB error!", ...).
  void Finding(int32_t i, std::string_view text);
  void InError(int32_t i);
  // Entry i starts at `to`, after its chain's covered end `from`.
  void GapOpened(int32_t i, TMoment from, TMoment to);
  // Entry i closed the open gaps of its chain.
  void GapsClosed(int32_t i);
  // Entry i is redundant: entry `by` covers it.
  void Covered(int32_t i, int32_t by);
  void Merge(TMergeRecord merge) { merges_.push_back(std::move(merge)); }
  void Removal(TRemovalRecord removal);

  // ---- Read by the renderers ----
  const std::vector<std::string>& UnknownNames() const { return unknown_; }
  // The findings of entry i (empty when none).
  const std::vector<std::string>& FindingsOf(int32_t i) const;
  bool IsInError(int32_t i) const;
  int32_t CoveredBy(int32_t i) const;
  // What retention did (or would do) with entry i; null when nothing.
  const TRemovalRecord* RemovalOf(int32_t i) const;
  const std::vector<TGapRecord>& Gaps() const { return gaps_; }
  const std::vector<TMergeRecord>& Merges() const { return merges_; }
  const std::vector<TRemovalRecord>& Removals() const { return removals_; }
  // Entries [first, last) of each chain, in catalogue order.
  struct ChainRange {
    int32_t first = 0;
    int32_t last = 0;
  };
  std::vector<ChainRange> Chains() const;

 private:
  struct EntryNotes {
    std::vector<std::string> findings;
    bool inError = false;
    int32_t coveredBy = -1;
    int32_t removal = -1;  // index in removals_
  };
  EntryNotes& Notes(int32_t i);

  bool errorsFound_ = false;
  std::shared_ptr<const platform::Directory> auditedDirectory_;
  // The path AuditedDirectoryOnNetwork last asked about, and its answer.
  std::optional<std::string> networkAskedFor_;
  bool onNetwork_ = false;
  std::optional<std::string> suitedAskedFor_;  // likewise for the suited count
  int suitedInFlight_ = 0;
  std::shared_ptr<const platform::Directory> mergeDirectory_;
  std::shared_ptr<TFolderNames> mergeFolderNames_;
  std::vector<EntryNotes> notes_;
  std::vector<std::string> unknown_;
  std::vector<TGapRecord> gaps_;
  std::vector<TMergeRecord> merges_;
  std::vector<TRemovalRecord> removals_;
};

}  // namespace vt
