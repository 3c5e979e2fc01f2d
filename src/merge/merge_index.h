// Merge index: the record that a merged BGL file carries right after its SOB
// record, listing the source files whose payloads follow it.
//
//   offset 0   0xAE 0x1E, then the unsigned 16-bit length 24 + 40 n of what
//              follows these four bytes
//   offset 4   unsigned 32-bit 0x1928FBA9
//   offset 8   unsigned 16-bit n, the number of sources
//   offset 10  18 zero bytes
//   offset 28  n TMergeIndexEntry, one per source in chain order
//
// All numbers little-endian, written through Encode, never by casting memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bgl/bgl_info.h"
#include "time/moment.h"

namespace vt {

inline constexpr uint8_t kMergeIndexTag0 = 0xAE;
inline constexpr uint8_t kMergeIndexTag1 = 0x1E;
inline constexpr uint32_t kMergeIndexMagic = 0x1928FBA9;

// The fixed part of the record, before its entries.
struct TMergeIndexHead {
  static constexpr size_t kSize = 28;
  // Bytes of the record counted by its length field besides the entries.
  static constexpr size_t kCountedFixedSize = 24;

  uint16_t count = 0;  // n

  // 24 + 40 n; the caller keeps n within kMaxMergeIndexEntries.
  uint16_t Length() const;
};

// One source file of a merged file.
struct TMergeIndexEntry {
  static constexpr size_t kSize = 40;

  TMoment start = 0;          // offset 0: the source's header start
  TBglInfo identity;          // offset 4: the source's header identity, own TDD included
  int32_t payloadLength = 0;  // offset 36
};

static_assert(TBglInfo::kSize + 8 == TMergeIndexEntry::kSize);

// The most entries whose length still fits the 16-bit field: 24 + 40 * 1637
// is 65504, one more would be 65544.
inline constexpr int32_t kMaxMergeIndexEntries = 1637;
static_assert(TMergeIndexHead::kCountedFixedSize +
                  TMergeIndexEntry::kSize * kMaxMergeIndexEntries <=
              0xFFFF);
static_assert(TMergeIndexHead::kCountedFixedSize +
                  TMergeIndexEntry::kSize * (kMaxMergeIndexEntries + 1) >
              0xFFFF);

void Encode(const TMergeIndexHead& head, uint8_t* out);    // writes 28 bytes
void Encode(const TMergeIndexEntry& entry, uint8_t* out);  // writes 40 bytes

// Reads the fixed part (28 bytes). False when it is not a merge index head as
// Encode writes it: other tag bytes or magic, a length field other than
// 24 + 40 n, non-zero reserved bytes. The count is then not to be trusted.
bool Decode(const uint8_t* in, TMergeIndexHead& head);
TMergeIndexEntry DecodeMergeIndexEntry(const uint8_t* in);  // reads 40 bytes

}  // namespace vt
