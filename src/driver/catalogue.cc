#include "driver/catalogue.h"

namespace vt {

namespace {
// Room for a typical name of every entry, so that the pool does not grow
// during a scan of a full directory.
constexpr size_t kTypicalNameLength = 24;
}  // namespace

TCatalogue::TCatalogue() : entries(kCatalogueCapacity) {
  namePool_.reserve(size_t(kCatalogueCapacity) * kTypicalNameLength);
}

std::string_view TCatalogue::FileName(const TBglEntry& entry) const {
  return std::string_view(namePool_).substr(entry.fileNameOffset, entry.fileNameLength);
}

void TCatalogue::SetFileName(TBglEntry& entry, std::string_view name) {
  entry.fileNameOffset = uint32_t(namePool_.size());
  entry.fileNameLength = uint16_t(name.size());
  namePool_.append(name.substr(0, entry.fileNameLength));
}

void TCatalogue::ClearNames() { namePool_.clear(); }

}  // namespace vt
