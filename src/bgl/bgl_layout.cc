/*
 * Converts the 51-byte start record and 14-byte trailer of a BGL file between bytes and structs,
 * and decides which end marker a file has. For writing, a header from MakeSobHeader goes through
 * SobRecordBytes; for reading, a decoded header can be reduced to its working form. No state is
 * kept, and the pointer functions check no length, so the caller must supply a buffer of the full
 * record size.
 */
#include "bgl/bgl_layout.h"

#include "bgl/little_endian.h"

namespace vt {

static_assert(TSobHeader::kSize == kSobHeaderSize);
static_assert(TEobTrailer::kSize == kEobTrailerSize);
static_assert(kSobRecordSize == 1 + kSobHeaderSize);
// The literal offsets 42 and 43 used below hold only while TBglInfo takes 32 bytes: 10 + 32 + 1 +
// 7 = 50.
static_assert(10 + TBglInfo::kSize + 1 + 7 == TSobHeader::kSize);

void Encode(const TSobHeader& header, uint8_t* out) {
  PutU32(out + 0, header.magic);
  PutI16(out + 4, header.variant);
  PutI32(out + 6, header.start);
  Encode(header.identity, out + 10);
  out[42] = header.tailByte;
  for (size_t i = 0; i < header.reserved.size(); ++i) out[43 + i] = header.reserved[i];
}

TSobHeader DecodeSobHeader(const uint8_t* in) {
  TSobHeader header;
  header.magic = GetU32(in + 0);
  header.variant = GetI16(in + 4);
  header.start = GetI32(in + 6);
  header.identity = DecodeBglInfo(in + 10);
  header.tailByte = in[42];
  for (size_t i = 0; i < header.reserved.size(); ++i) header.reserved[i] = in[43 + i];
  return header;
}

void Encode(const TEobTrailer& trailer, uint8_t* out) {
  out[0] = trailer.tag;
  out[1] = trailer.version;
  for (size_t i = 0; i < trailer.rest.size(); ++i) out[2 + i] = trailer.rest[i];
}

TEobTrailer DecodeEobTrailer(const uint8_t* in) {
  TEobTrailer trailer;
  trailer.tag = in[0];
  trailer.version = in[1];
  for (size_t i = 0; i < trailer.rest.size(); ++i) trailer.rest[i] = in[2 + i];
  return trailer;
}

TSobInfo SobInfoOf(const TSobHeader& header) {
  TSobInfo info;
  info.magic = header.magic;
  info.variant = header.variant;
  info.start = header.start;
  info.identity = InfoToName(header.identity);
  info.tailByte = header.tailByte;
  return info;
}

bool SobInfoEqual(const TSobInfo& a, const TSobInfo& b) { return a == b; }

int EndMarkerLength(int64_t fileSize, uint8_t lastByte, const TEobTrailer& trailer) {
  int length = kNoValidEnd;
  // A file under 14 bytes gets a zero trailer, whose tag 0 never equals 0xE2, so the caller's
  // trailer is ignored.
  const TEobTrailer examined = fileSize >= int64_t(kEobTrailerSize) ? trailer : TEobTrailer{};
  if (lastByte == kEobV1Marker) {
    length = 1;
  } else if (examined.tag == kEobTag && int8_t(examined.version) <= 1) {
    length = int(kEobTrailerSize);
  }
  // A marker that reaches into the SOB record would give a negative payload.
  if (length != kNoValidEnd && fileSize < int64_t(kSobRecordSize) + length) {
    // With a trailer the smallest accepted size is 51 + 14 = 65, a payload of 0; size 64 ends
    // here.
    return kNoValidEnd;
  }
  return length;
}

TSobHeader MakeSobHeader(int16_t variant, TMoment start, const TBglInfo& identity) {
  TSobHeader header;
  header.magic = kSobMagic;
  header.variant = variant;
  header.start = start;
  header.identity = identity;
  return header;
}

std::array<uint8_t, kSobRecordSize> SobRecordBytes(const TSobHeader& header) {
  std::array<uint8_t, kSobRecordSize> bytes{};
  bytes[0] = kSobTag;
  Encode(header, bytes.data() + 1);
  return bytes;
}

std::array<uint8_t, kEobTrailerSize> EobTrailerBytes() {
  std::array<uint8_t, kEobTrailerSize> bytes{};
  // Version stays 0, which EndMarkerLength accepts, and the last byte is 0, not "1", so the
  // trailer is not mistaken for the one-byte marker.
  bytes[0] = kEobTag;
  return bytes;
}

}  // namespace vt
