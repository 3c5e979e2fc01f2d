// BGL file layout: the bytes of a BGL file (SOB record, payload, end marker).
//
//   offset 0        SOB tag 0xE1
//   offset 1        TSobHeader (50 bytes)
//   offset 51       payload, never interpreted here
//   size - m        end marker: the byte "1" (m = 1) or a TEobTrailer (m = 14)
//
// All multi-byte numbers are little-endian. Records are plain structs read and
// written through Encode/Decode; reserved bytes are carried so that a header
// read from a file with non-zero reserved bytes re-encodes to the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bgl/bgl_info.h"
#include "bgl/bgl_name.h"
#include "time/moment.h"

namespace vt {

inline constexpr uint8_t kSobTag = 0xE1;
inline constexpr uint32_t kSobMagic = 0x01E9A587;
inline constexpr uint8_t kEobTag = 0xE2;
inline constexpr uint8_t kEobV1Marker = '1';
inline constexpr size_t kSobHeaderSize = 50;
inline constexpr size_t kSobRecordSize = 51;  // tag + header
inline constexpr size_t kEobTrailerSize = 14;
inline constexpr int kNoValidEnd = 0;  // answer of EndMarkerLength

struct TSobHeader {
  static constexpr size_t kSize = 50;

  uint32_t magic = 0;                 // offset 0
  int16_t variant = 0;                // offset 4, 0 or 1
  TMoment start = 0;                  // offset 6, start of the slice
  TBglInfo identity;                  // offset 10, end of the slice in identity.moment
  uint8_t tailByte = 0;               // offset 42
  std::array<uint8_t, 7> reserved{};  // offset 43

  bool operator==(const TSobHeader&) const = default;
};

struct TEobTrailer {
  static constexpr size_t kSize = 14;

  uint8_t tag = 0;                 // 0xE2
  uint8_t version = 0;             // valid when at most 1 read as signed 8-bit
  std::array<uint8_t, 12> rest{};  // not examined

  bool operator==(const TEobTrailer&) const = default;
};

// Working form of a header; the reserved bytes are dropped.
struct TSobInfo {
  uint32_t magic = 0;
  int16_t variant = 0;
  TMoment start = 0;
  TBglName identity;  // InfoToName of the header identity
  uint8_t tailByte = 0;

  bool operator==(const TSobInfo&) const = default;
};

void Encode(const TSobHeader& header, uint8_t* out);    // writes 50 bytes
TSobHeader DecodeSobHeader(const uint8_t* in);          // reads 50 bytes
void Encode(const TEobTrailer& trailer, uint8_t* out);  // writes 14 bytes
TEobTrailer DecodeEobTrailer(const uint8_t* in);        // reads 14 bytes

TSobInfo SobInfoOf(const TSobHeader& header);
// Every field equal, the identity compared whole (info, tddGiven, tdd).
bool SobInfoEqual(const TSobInfo& a, const TSobInfo& b);

// 1 when the last byte is "1"; else 14 when the trailer's tag is 0xE2 and its
// second byte as signed 8-bit is at most 1; else kNoValidEnd. A file shorter
// than 14 bytes counts as having a trailer of zeros. Also kNoValidEnd when the
// marker would overlap the SOB record (fileSize < 51 + marker length), so that
// a payload length is never negative.
int EndMarkerLength(int64_t fileSize, uint8_t lastByte, const TEobTrailer& trailer);
// fileSize - 51 - endMarkerLength; meaningful only for a valid end.
inline int64_t PayloadLength(int64_t fileSize, int endMarkerLength) {
  return fileSize - int64_t(kSobRecordSize) - endMarkerLength;
}

// The header of a file this system writes: magic, variant, start and
// identity as given, tailByte and reserved bytes 0.
TSobHeader MakeSobHeader(int16_t variant, TMoment start, const TBglInfo& identity);
// Tag 0xE1 followed by the encoded header.
std::array<uint8_t, kSobRecordSize> SobRecordBytes(const TSobHeader& header);
// The trailer this system writes: 0xE2 and 13 zero bytes.
std::array<uint8_t, kEobTrailerSize> EobTrailerBytes();

}  // namespace vt
