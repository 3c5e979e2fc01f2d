/*
 * Converts the merge index head and its entries to and from fixed little-endian bytes; decoding
 * checks the head but takes an entry's bytes as they come.
 */
#include "merge/merge_index.h"

#include "bgl/little_endian.h"

namespace vt {

uint16_t TMergeIndexHead::Length() const {
  // 1638 entries would make 65544, which the cast wraps to 8; Decode refuses such a head, because
  // its own sum stays 65544.
  return uint16_t(kCountedFixedSize + TMergeIndexEntry::kSize * count);
}

void Encode(const TMergeIndexHead& head, uint8_t* out) {
  out[0] = kMergeIndexTag0;
  out[1] = kMergeIndexTag1;
  PutU16(out + 2, head.Length());
  PutU32(out + 4, kMergeIndexMagic);
  PutU16(out + 8, head.count);
  for (size_t i = 10; i < TMergeIndexHead::kSize; ++i) out[i] = 0;
}

bool Decode(const uint8_t* in, TMergeIndexHead& head) {
  head.count = GetU16(in + 8);
  if (in[0] != kMergeIndexTag0 || in[1] != kMergeIndexTag1 || GetU32(in + 4) != kMergeIndexMagic) {
    return false;
  }
  // Computed in 32 bits: a count whose length would not fit 16 bits fails.
  if (uint32_t(GetU16(in + 2)) !=
      TMergeIndexHead::kCountedFixedSize + uint32_t(TMergeIndexEntry::kSize) * head.count) {
    return false;
  }
  for (size_t i = 10; i < TMergeIndexHead::kSize; ++i) {
    if (in[i] != 0) return false;
  }
  return true;
}

TMergeIndexEntry DecodeMergeIndexEntry(const uint8_t* in) {
  TMergeIndexEntry entry;
  entry.start = GetI32(in);
  entry.identity = DecodeBglInfo(in + 4);
  // The identity takes 32 bytes, offsets 4 to 35, so the length starts at 36 and ends the 40-byte
  // entry.
  entry.payloadLength = GetI32(in + 36);
  return entry;
}

void Encode(const TMergeIndexEntry& entry, uint8_t* out) {
  PutI32(out, entry.start);
  Encode(entry.identity, out + 4);
  PutI32(out + 36, entry.payloadLength);
}

}  // namespace vt
