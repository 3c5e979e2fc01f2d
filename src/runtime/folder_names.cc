#include "runtime/folder_names.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vt {

namespace {

constexpr uint32_t kEmptySlot = UINT32_MAX;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The eight bytes of `word` with the ASCII capitals in lower case, all at
// once: a byte's high bit marks it from 'A' on and another from past 'Z'.
uint64_t LowerAsciiWord(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const uint64_t low7 = word & ~kHigh;
  const uint64_t fromA = low7 + (0x80 - 'A') * kOnes;
  const uint64_t pastZ = low7 + (0x80 - 'Z' - 1) * kOnes;
  const uint64_t capitals = fromA & ~pastZ & ~word & kHigh;
  return word | (capitals >> 2);  // 0x80 >> 2: the 0x20 of lower case
}

// A hash of the name in lower case, eight bytes a step: a folder of
// thousands of names is indexed once per listing.
uint64_t LowerCaseHash(const std::string& name) {
  uint64_t hash = 1469598103934665603ull ^ name.size();
  for (size_t at = 0; at < name.size(); at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, name.data() + at, std::min<size_t>(8, name.size() - at));
    hash = (hash ^ LowerAsciiWord(word)) * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 29;
  }
  return hash;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

TFolderNames::TFolderNames(std::shared_ptr<const platform::Directory> folder)
    : folder_(std::move(folder)) {}

void TFolderNames::Index(uint32_t name) {
  // At most half full, so that a probe ends soon at an empty slot.
  if (2 * (names_.size() + 1) > slots_.size()) {
    size_t size = 64;  // a power of two, for the mask
    while (size < 4 * names_.size()) size *= 2;
    slots_.assign(size, kEmptySlot);
    for (uint32_t i = 0; i < name; ++i) Index(i);
  }
  const size_t mask = slots_.size() - 1;
  size_t slot = size_t(LowerCaseHash(names_[name])) & mask;
  while (slots_[slot] != kEmptySlot) slot = (slot + 1) & mask;
  slots_[slot] = name;
}

void TFolderNames::List() {
  // The stamp is taken first: a change during the listing shows at the
  // next question.
  stamp_ = platform::ChangeStampOf(*folder_);
  listedWhole_ = platform::ListFolderFiles(*folder_, names_, others_) == 0;
  gone_.assign(names_.size(), false);
  slots_.clear();
  for (uint32_t i = 0; i < names_.size(); ++i) Index(i);
  listed_ = true;
  ++listings_;
}

bool TFolderNames::Holds(const std::string& name) {
  if (!listed_ || (stamp_.known && !(platform::ChangeStampOf(*folder_) == stamp_))) List();
  if (slots_.empty()) return false;
  bool held = false;
  const size_t mask = slots_.size() - 1;
  for (size_t slot = size_t(LowerCaseHash(name)) & mask; slots_[slot] != kEmptySlot;
       slot = (slot + 1) & mask) {
    const uint32_t found = slots_[slot];
    if (gone_[found] || !SameIgnoringCase(names_[found], name)) continue;
    // Only what is still there counts (a link counts: the listing found its
    // target an ordinary file).
    platform::PathInfo info;
    if (platform::StatAt(*folder_, names_[found], info) != 0 || info.directory) {
      gone_[found] = true;
    } else {
      held = true;
    }
  }
  return held;
}

void TFolderNames::Added(const std::string& name) {
  if (!listed_) return;  // the first question lists the folder as it is then
  names_.push_back(name);
  gone_.push_back(false);
  Index(uint32_t(names_.size() - 1));
  if (stamp_.known) stamp_ = platform::ChangeStampOf(*folder_);
}

const std::vector<std::string>& TFolderNames::Others() {
  if (!listed_) List();
  return others_;
}

bool TFolderNames::MayHoldOther(const std::string& name) const {
  if (!listed_ || !listedWhole_ || !stamp_.known) return true;
  return std::find(others_.begin(), others_.end(), name) != others_.end();
}

}  // namespace vt
