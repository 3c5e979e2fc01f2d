#include "record/catalogue.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace vt {

namespace {
// Room for a typical name of every entry, so that the pool does not grow
// during a scan of a full directory.
constexpr size_t kTypicalNameLength = 24;
}  // namespace

// An entry of all zero bytes is a default entry (every field defaults to
// zero), and an aggregate of such fields may live in memory that calloc gives.
static_assert(std::is_aggregate_v<TBglEntry> && std::is_trivially_copyable_v<TBglEntry> &&
              std::is_trivially_destructible_v<TBglEntry>);

TEntryTable::TEntryTable()
    : entries_(
          static_cast<TBglEntry*>(std::calloc(size_t(kCatalogueCapacity), sizeof(TBglEntry)))) {
  if (entries_ == nullptr) throw std::bad_alloc();
}

TEntryTable::~TEntryTable() { std::free(entries_); }

TCatalogue::TCatalogue() { namePool_.reserve(size_t(kCatalogueCapacity) * kTypicalNameLength); }

void TCatalogue::SetFileName(TBglEntry& entry, std::string_view name) {
  entry.fileNameOffset = uint32_t(namePool_.size());
  entry.fileNameLength = uint16_t(name.size());
  namePool_.append(name.data(), entry.fileNameLength);
}

void TCatalogue::ClearNames() { namePool_.clear(); }

void TCatalogue::PackNamesInEntryOrder() {
  if (count == 0) return;
  // Sized once and copied into: no growth check per name.
  size_t total = 0;
  for (int32_t i = 0; i < count; ++i) total += entries[size_t(i)].fileNameLength;
  std::string packed(total, '\0');
  char* const out = packed.data();
  const char* const in = namePool_.data();
  uint32_t offset = 0;
  for (int32_t i = 0; i < count; ++i) {
    TBglEntry& entry = entries[size_t(i)];
    std::memcpy(out + offset, in + entry.fileNameOffset, entry.fileNameLength);
    entry.fileNameOffset = offset;
    offset += entry.fileNameLength;
  }
  namePool_.swap(packed);
}

}  // namespace vt
