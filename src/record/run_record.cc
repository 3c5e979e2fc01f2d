/*
 * Collects what the passes report about catalogue entries, answers for it later, and opens the
 * run's two directories when first asked. Notes are keyed by catalogue index, so the catalogue
 * must be in its final order before the first is stored. They grow on writing only; a reader
 * asking beyond them gets the default answer. What is known of a directory is kept with its path
 * and fetched again when the setting changes.
 */
#include "record/run_record.h"

namespace vt {

namespace {
// Lets FindingsOf return a reference even for an entry without notes.
const std::vector<std::string> kNoFindings;
}  // namespace

// alreadyMerged is tested first: with written false and result 0 such a record would otherwise
// count as kWouldWrite.
TMergeOutcome TMergeRecord::Outcome() const {
  if (alreadyMerged) return TMergeOutcome::kAlreadyMerged;
  if (written) return result == 0 ? TMergeOutcome::kWritten : TMergeOutcome::kFailed;
  return result == 0 ? TMergeOutcome::kWouldWrite : TMergeOutcome::kWouldFail;
}

TRunRecord::TRunRecord() = default;

namespace {
const std::shared_ptr<const platform::Directory>& OpenOnce(
    std::shared_ptr<const platform::Directory>& held, const std::string& path) {
  if (held == nullptr || held->path() != path) {
    auto dir = std::make_shared<platform::Directory>();
    dir->Open(path);
    held = std::move(dir);
  }
  return held;
}
}  // namespace

const std::shared_ptr<const platform::Directory>& TRunRecord::AuditedDirectory() {
  return OpenOnce(auditedDirectory_, settings.directory);
}

bool TRunRecord::AuditedDirectoryOnNetwork() {
  // An empty optional differs from every string, so the first call asks even when the directory is
  // an empty path.
  if (networkAskedFor_ != settings.directory) {
    onNetwork_ = platform::IsOnNetworkFileSystem(settings.directory);
    networkAskedFor_ = settings.directory;
  }
  return onNetwork_;
}

int TRunRecord::AuditedDirectorySuitedRequests() {
  if (suitedAskedFor_ != settings.directory) {
    suitedInFlight_ = platform::SuitedRequestsInFlight(settings.directory);
    suitedAskedFor_ = settings.directory;
  }
  return suitedInFlight_;
}

const std::shared_ptr<const platform::Directory>& TRunRecord::MergeDirectory() {
  return OpenOnce(mergeDirectory_, settings.merge.mergePath);
}

const std::shared_ptr<TFolderNames>& TRunRecord::MergeFolderNames() {
  const auto& folder = MergeDirectory();
  if (mergeFolderNames_ == nullptr || !mergeFolderNames_->Of(*folder)) {
    mergeFolderNames_ = std::make_shared<TFolderNames>(folder);
  }
  return mergeFolderNames_;
}

// Growing may move the notes, so the reference holds only until a call with a higher index; i must
// not be negative.
TRunRecord::EntryNotes& TRunRecord::Notes(int32_t i) {
  if (size_t(i) >= notes_.size()) notes_.resize(size_t(i) + 1);
  return notes_[size_t(i)];
}

void TRunRecord::UnknownName(std::string_view listedName) { unknown_.emplace_back(listedName); }

void TRunRecord::Finding(int32_t i, std::string_view text) { Notes(i).findings.emplace_back(text); }

void TRunRecord::InError(int32_t i) { Notes(i).inError = true; }

void TRunRecord::GapOpened(int32_t i, TMoment from, TMoment to) {
  gaps_.push_back(TGapRecord{i, from, to, -1});
}

void TRunRecord::GapsClosed(int32_t i) {
  const TChainKey& key = catalogue.entries[size_t(i)].chainKey;
  for (TGapRecord& gap : gaps_) {
    if (gap.closedBy < 0 && ChainKeysEqual(catalogue.entries[size_t(gap.entry)].chainKey, key)) {
      gap.closedBy = i;
    }
  }
}

void TRunRecord::Covered(int32_t i, int32_t by) { Notes(i).coveredBy = by; }

void TRunRecord::Removal(TRemovalRecord removal) {
  // The size before the push is the index the record is about to get: with two removals stored,
  // the third is linked as 2.
  if (removal.entry >= 0) Notes(removal.entry).removal = int32_t(removals_.size());
  removals_.push_back(std::move(removal));
}

const std::vector<std::string>& TRunRecord::FindingsOf(int32_t i) const {
  return size_t(i) < notes_.size() ? notes_[size_t(i)].findings : kNoFindings;
}

bool TRunRecord::IsInError(int32_t i) const {
  return size_t(i) < notes_.size() && notes_[size_t(i)].inError;
}

int32_t TRunRecord::CoveredBy(int32_t i) const {
  return size_t(i) < notes_.size() ? notes_[size_t(i)].coveredBy : -1;
}

const TRemovalRecord* TRunRecord::RemovalOf(int32_t i) const {
  if (size_t(i) >= notes_.size() || notes_[size_t(i)].removal < 0) return nullptr;
  // Points into removals_, so the next Removal may invalidate it.
  return &removals_[size_t(notes_[size_t(i)].removal)];
}

// Compares neighbours only, so equal keys must lie side by side: keys A, A, B give [0, 2) and [2,
// 3).
std::vector<TRunRecord::ChainRange> TRunRecord::Chains() const {
  std::vector<ChainRange> chains;
  for (int32_t i = 0; i < catalogue.count; ++i) {
    if (chains.empty() || !ChainKeysEqual(catalogue.entries[size_t(i)].chainKey,
                                          catalogue.entries[size_t(i - 1)].chainKey)) {
      chains.push_back(ChainRange{i, i + 1});
    } else {
      chains.back().last = i + 1;
    }
  }
  return chains;
}

}  // namespace vt
