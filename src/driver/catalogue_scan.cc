#include "driver/catalogue_scan.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bgl/bgl_name.h"
#include "driver/settings.h"
#include "runtime/dos.h"
#include "runtime/failure.h"
#include "runtime/file_utils.h"
#include "runtime/format.h"
#include "runtime/lifecycle.h"
#include "runtime/run_log.h"
#include "runtime/warning.h"

namespace vt {

namespace {

// Parses a listed name into the entry; false when it is no BGL name.
bool ReadEntry(std::string_view listedName, TBglEntry& entry) {
  static const TBglEntry kEmpty;  // copied over: no entry made per name
  entry = kEmpty;
  // At most 255 characters are read, as Cut255 keeps them.
  int32_t code = ParseBglName(listedName.substr(0, 255), entry.name, entry.listedIsText);
  if (code != kBglNameOk || entry.name.info.kind != kBglKind) return false;
  entry.chainKey = ChainKeyOf(entry.name);
  return true;
}

// A directory that could not be listed, or whose listing broke off, is no
// empty or smaller directory: the run fails, so that merging and retention
// keep off and the exit code tells a calling job.
void ListingFailed(TRunRecord& record, int error) {
  const std::string& directory = record.settings.directory;
  record.SetErrorsFound();
  LogLine("cannot list " + directory + ": " + platform::ErrorText(error));
  const int32_t listed = record.catalogue.count + int32_t(record.UnknownNames().size());
  Warn("directory " + directory + " cannot be listed (" + ReasonText(error) + ")" +
       (listed > 0 ? " after " + IntText(listed) + " BGL files" : std::string()) +
       ": the run ends as failed (exit code " + IntText(kExitErrorsFound) +
       "), nothing merged or removed");
}

using TKeyedPlace = std::pair<uint64_t, uint32_t>;

// Sorts by key, equal keys kept in their order: a stable sort by 11-bit
// digits from the lowest, a pass left out where every key has the same
// digit (told from the bits that differ between the keys, with no count).
// Linear in the count where a comparison sort is not.
void SortByKeyStable(std::vector<TKeyedPlace>& items) {
  constexpr int kDigitBits = 11;
  constexpr uint64_t kDigitMask = (uint64_t(1) << kDigitBits) - 1;
  if (items.size() < 2) return;
  uint64_t varying = 0;
  for (const TKeyedPlace& item : items) varying |= item.first ^ items[0].first;
  std::vector<TKeyedPlace> moved;
  std::vector<uint32_t> starts;
  for (int shift = 0; shift < 64 && (varying >> shift) != 0; shift += kDigitBits) {
    if (((varying >> shift) & kDigitMask) == 0) continue;
    moved.resize(items.size());
    starts.assign(size_t(kDigitMask) + 1, 0u);
    for (const TKeyedPlace& item : items) ++starts[(item.first >> shift) & kDigitMask];
    uint32_t start = 0;
    for (uint32_t& count : starts) {
      const uint32_t here = count;
      count = start;
      start += here;
    }
    for (const TKeyedPlace& item : items)
      moved[starts[(item.first >> shift) & kDigitMask]++] = item;
    items.swap(moved);
  }
}

// Puts back under its name a file that a killed run's move left under its
// staging name (platform::StagingName) in the audited directory, by the
// same rename that refuses a taken name (another client may be putting it
// back too): answers the name, or empty when it stays where it is (the name
// is taken, or the rename failed; a dry run changes nothing) or is gone.
std::string PutBackStaged(TRunRecord& record, const std::string& staged, const std::string& name) {
  if (record.settings.dryRun) {
    Warn(record.settings.directory + name + " was left as " + staged +
         " by a run that ended in the middle of moving it; a run without -DRYRUN puts it back");
    return {};
  }
  const int rc = platform::RenameNoReplaceAt(*record.AuditedDirectory(), staged, name);
  // Gone since the listing: another run put it back or finished the move
  // (or the share's listing cache showed it after it had gone).
  if (platform::IsNotFound(rc)) return {};
  if (rc == 0) {
    Warn(record.settings.directory + name +
         " put back: a run that ended in the middle of moving "
         "it had left it as " +
         staged);
    return name;
  }
  Warn(record.settings.directory + staged + " (" + name + ", left by a run that ended in the " +
       "middle of moving it) cannot be put back (" + ReasonText(rc) + "); it is kept as it is");
  return {};
}

}  // namespace

void ScanCatalogue(TRunRecord& record) {
  TCatalogue& catalogue = record.catalogue;
  catalogue.count = 0;
  catalogue.ClearNames();

  auto add = [&](const std::string& listedName) {
    if (catalogue.count >= kCatalogueCapacity) {
      RunError250("Estouro de NumBols:" + IntText(int64_t(catalogue.count) + 1));
    }
    TBglEntry& entry = catalogue.entries[size_t(catalogue.count)];
    if (ReadEntry(listedName, entry)) {
      catalogue.SetFileName(entry, listedName);
      ++catalogue.count;
    } else {
      // The name comes from outside; ReportLine escapes what could break
      // a log line or act on a terminal.
      ReportLine("unknown BGL: " + listedName);
      record.SetErrorsFound();
      record.UnknownName(listedName);
    }
  };
  // Hidden entries come from the same listing: a staging name of a move
  // that no run is still making is put back once the listing is over; any
  // other staging name (another run's move in progress) and every other
  // hidden entry is passed over.
  std::vector<std::pair<std::string, std::string>> staged;  // (staging name, name)
  TSearchRec rec;
  DosFindFirst(*record.AuditedDirectory(), "*." + std::string(kBglExtension),
               faOrdinaryFiles | faHidden, rec);
  while (searchStatus == 0) {
    bool stagingName = false;
    if (!rec.name.empty() && rec.name[0] == '.') {  // the parse's texts only for these
      std::string name, tag;
      int64_t madeAt = 0;
      stagingName = platform::ParseStagingName(rec.name, name, tag, madeAt);
      // Judged by the moment in the name: a rename keeps the file's own
      // write time.
      if (stagingName && IsDeadRunTag(tag, madeAt)) staged.emplace_back(rec.name, name);
    }
    if (!stagingName && (rec.attr & faHidden) == 0) add(rec.name);
    DosFindNext(rec);
  }
  const int listingError = rec.listingError;
  DosFindClose(rec);
  if (listingError != 0) ListingFailed(record, listingError);
  if (listingError == 0) {
    for (const auto& [stagingName, name] : staged) {
      const std::string putBack = PutBackStaged(record, stagingName, name);
      if (!putBack.empty()) add(putBack);
    }
  }
  ReportLine(IntText(catalogue.count) + " BGL files found");
}

void SortCatalogue(TCatalogue& catalogue) {
  // Sorted by (chain order key, place): as a stable sort by ChainPrecedes,
  // which gives exactly the order of repeated neighbour exchanges (both put
  // the entries in chain order and never reorder equal ones), with integer
  // keys. The entries are large, so their places are sorted and the
  // entries then moved along the cycles of that order, each once (an entry
  // already in its place not at all), with one held aside per cycle.
  const size_t count = size_t(catalogue.count);
  TEntryTable& entries = catalogue.entries;
  std::vector<TKeyedPlace> keyed(count);
  for (size_t i = 0; i < count; ++i) keyed[i] = {ChainOrderKey(entries[i].name), uint32_t(i)};
  SortByKeyStable(keyed);  // the places were in order: equal keys stay so
  // keyed[i].second: the entry that belongs at place i; marked done by
  // setting it to i once place i holds it.
  for (size_t start = 0; start < count; ++start) {
    if (keyed[start].second == start) continue;
    const TBglEntry held = entries[start];
    size_t place = start;
    for (;;) {
      const size_t from = keyed[place].second;
      keyed[place].second = uint32_t(place);
      if (from == start) {
        entries[place] = held;
        break;
      }
      entries[place] = entries[from];
      place = from;
    }
  }
  catalogue.PackNamesInEntryOrder();
  ReportLine("sorted");
}

void FindNewest(TCatalogue& catalogue) {
  catalogue.newest = NullMoment;
  for (int32_t i = 0; i < catalogue.count; ++i) {
    catalogue.newest = LaterMoment(catalogue.newest, catalogue.entries[size_t(i)].name.info.moment);
  }
}

}  // namespace vt
