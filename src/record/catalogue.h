// Catalogue (`TBglEntry`, `catalogue`): one entry per BGL file of the audited
// directory, built from the names alone, sorted into chain order, then filled
// in by the later passes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bgl/bgl_layout.h"
#include "bgl/bgl_name.h"
#include "time/moment.h"

namespace vt {

inline constexpr int32_t kCatalogueCapacity = 12200;

struct TBglEntry {
  TBglName name;  // identity parsed from the file name
  TChainKey chainKey;
  bool redundant = false;     // covered by a later file of its chain
  int32_t payloadLength = 0;  // bytes between the SOB record and the end marker
  TSobHeader sobHeader;       // the header bytes as read
  TSobInfo sob;               // working form of the header
  // The file's name exactly as the directory listing gave it: files are
  // opened, moved and deleted under this name, never under a rebuilt one.
  uint32_t fileNameOffset = 0;
  uint16_t fileNameLength = 0;
  // Set with `name` from the listed name: ListedNameIsText(listed name,
  // name), so that the passes can show the listed text as the name's.
  bool listedIsText = false;
};

// The fixed array of kCatalogueCapacity entries, all zeros at first. Its
// memory comes zero-filled from the OS and is touched only as entries are
// used, so a run pays for the entries its directory fills, not for the
// capacity.
class TEntryTable {
 public:
  TEntryTable();
  ~TEntryTable();
  TEntryTable(TEntryTable&& other) noexcept : entries_(other.entries_) { other.entries_ = nullptr; }
  TEntryTable& operator=(TEntryTable&& other) noexcept {
    std::swap(entries_, other.entries_);
    return *this;
  }

  TBglEntry& operator[](size_t i) { return entries_[i]; }
  const TBglEntry& operator[](size_t i) const { return entries_[i]; }
  size_t size() const { return size_t(kCatalogueCapacity); }
  TBglEntry* begin() { return entries_; }
  TBglEntry* end() { return entries_ + kCatalogueCapacity; }
  const TBglEntry* begin() const { return entries_; }
  const TBglEntry* end() const { return entries_ + kCatalogueCapacity; }

 private:
  TBglEntry* entries_;
};

class TCatalogue {
 public:
  TCatalogue();
  // Entries 0..count-1 (the passes number them from 1 in their texts only).
  int32_t count = 0;
  TEntryTable entries;
  TMoment newest = NullMoment;

  // The listed file name of an entry whose name this catalogue stored, since
  // the names were last cleared (inline: the passes ask for every entry's).
  std::string_view FileName(const TBglEntry& entry) const {
    return std::string_view(namePool_.data() + entry.fileNameOffset, entry.fileNameLength);
  }
  // Stores a listed name for an entry (names are kept in one pool).
  void SetFileName(TBglEntry& entry, std::string_view name);
  void ClearNames();
  // Lays the names out again in the entries' order (after a sort), so that
  // a pass that walks the entries walks the names in step.
  void PackNamesInEntryOrder();

 private:
  std::string namePool_;
};

}  // namespace vt
