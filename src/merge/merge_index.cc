#include "merge/merge_index.h"

#include "bgl/little_endian.h"

namespace vt {

uint16_t TMergeIndexHead::Length() const {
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

void Encode(const TMergeIndexEntry& entry, uint8_t* out) {
  PutI32(out, entry.start);
  Encode(entry.identity, out + 4);
  PutI32(out + 36, entry.payloadLength);
}

}  // namespace vt
