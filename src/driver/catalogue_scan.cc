#include "driver/catalogue_scan.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "bgl/bgl_name.h"
#include "driver/settings.h"
#include "runtime/dos.h"
#include "runtime/failure.h"
#include "runtime/format.h"
#include "runtime/lifecycle.h"
#include "runtime/run_log.h"
#include "runtime/warning.h"

namespace vt {

namespace {

// Parses a listed name into the entry; false when it is no BGL name.
bool ReadEntry(std::string_view listedName, TBglEntry& entry) {
  entry = TBglEntry();
  // At most 255 characters are read, as Cut255 keeps them.
  int32_t code = ParseBglName(listedName.substr(0, 255), entry.name);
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
// digit. Linear in the count where a comparison sort is not.
void SortByKeyStable(std::vector<TKeyedPlace>& items) {
  constexpr int kDigitBits = 11;
  constexpr uint64_t kDigitMask = (uint64_t(1) << kDigitBits) - 1;
  if (items.size() < 2) return;
  std::vector<TKeyedPlace> moved(items.size());
  std::vector<uint32_t> starts(size_t(kDigitMask) + 1);
  for (int shift = 0; shift < 64; shift += kDigitBits) {
    std::fill(starts.begin(), starts.end(), 0u);
    for (const TKeyedPlace& item : items) ++starts[(item.first >> shift) & kDigitMask];
    if (starts[(items[0].first >> shift) & kDigitMask] == items.size()) continue;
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

}  // namespace

void ScanCatalogue(TRunRecord& record) {
  TCatalogue& catalogue = record.catalogue;
  catalogue.count = 0;
  catalogue.ClearNames();

  TSearchRec rec;
  DosFindFirst(*record.AuditedDirectory(), "*." + std::string(kBglExtension), faOrdinaryFiles, rec);
  while (searchStatus == 0) {
    if (catalogue.count >= kCatalogueCapacity) {
      RunError250("Estouro de NumBols:" + IntText(int64_t(catalogue.count) + 1));
    }
    TBglEntry& entry = catalogue.entries[size_t(catalogue.count)];
    if (ReadEntry(rec.name, entry)) {
      catalogue.SetFileName(entry, rec.name);
      ++catalogue.count;
    } else {
      // The name comes from outside; ReportLine escapes what could break
      // a log line or act on a terminal.
      ReportLine("unknown BGL: " + rec.name);
      record.SetErrorsFound();
      record.UnknownName(rec.name);
    }
    DosFindNext(rec);
  }
  const int listingError = rec.listingError;
  DosFindClose(rec);
  if (listingError != 0) ListingFailed(record, listingError);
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
