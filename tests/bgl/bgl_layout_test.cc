/*
 * Checks the byte layout of a BGL file and the rules by which its payload length is found. Test
 * files are built in memory by MakeBglFile and BglFileBytes; NameOf parses their names, and
 * PayloadOf applies the reading rules to the bytes and the parsed name. A file is a 51-byte SOB
 * record, the payload and an end marker of 1 or 14 bytes, so the length follows from the file size
 * once the marker is known.
 */
#include "bgl/bgl_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/bgl_builder.h"

namespace vt {
namespace {

using testsupport::At;
using testsupport::BglFile;
using testsupport::BglFileBytes;
using testsupport::BglIdentity;
using testsupport::Defect;
using testsupport::EndMarker;
using testsupport::MakeBglFile;
using testsupport::WithDefect;

// The reading rules applied to a whole file in memory, as the verification
// pass applies them to the two ends of a file on disk: the payload length,
// or -1 for a file that fails a rule.
int64_t PayloadOf(const std::vector<uint8_t>& bytes, const TBglName& fromName) {
  // Zero filling lets a file shorter than the record be decoded without reading past its end. An
  // empty file has a tag of 0 here and fails the next test.
  uint8_t head[kSobRecordSize] = {};
  std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), kSobRecordSize), head);
  if (head[0] != kSobTag) return -1;
  const TSobInfo sob = SobInfoOf(DecodeSobHeader(head + 1));
  if (sob.magic != kSobMagic) return -1;
  if (!SameIdentity(fromName, sob.identity)) return -1;
  const uint8_t last = bytes.empty() ? 0 : bytes.back();
  TEobTrailer trailer;
  if (bytes.size() >= kEobTrailerSize) {
    trailer = DecodeEobTrailer(bytes.data() + bytes.size() - kEobTrailerSize);
  }
  const int marker = EndMarkerLength(int64_t(bytes.size()), last, trailer);
  if (marker == kNoValidEnd) return -1;
  return PayloadLength(int64_t(bytes.size()), marker);
}

// The ASSERT macros need a function without a result, so a name that does not parse is reported
// here and the test goes on.
TBglName NameOf(const BglFile& file) {
  TBglName name;
  EXPECT_EQ(ParseBglName(file.name, name), kBglNameOk) << file.name;
  return name;
}

// The identity starts at offset 1 + 4 + 2 + 4 = 11, so its TDD number, at offset 12 within it,
// lands at 23. Its 32 bytes end at 42; the tail byte follows at 43, and seven reserved bytes fill
// 44 to 50.
TEST(BglLayoutTest, HeaderBytesInFileOrder) {
  TSobHeader header = MakeSobHeader(1, 0x11223344, BglIdentity(2, 5, 'E', 0x55667788));
  header.tailByte = 0x99;
  header.reserved[6] = 0xAB;
  const auto record = SobRecordBytes(header);
  const std::vector<uint8_t> head(record.begin(), record.begin() + 24);
  const std::vector<uint8_t> expected = {
      0xE1,                    // tag
      0x87, 0xA5, 0xE9, 0x01,  // magic
      0x01, 0x00,              // variant
      0x44, 0x33, 0x22, 0x11,  // start
      0x00, 0x01,              // identity: kind, complete
      0x88, 0x77, 0x66, 0x55,  // end moment at file offsets 13 to 16
      0x02, 0x02,              // country, letter
      0x00, 0x00, 0x00, 0x00,  // reserved
      0x05,                    // TDD number at file offset 23
  };
  EXPECT_EQ(head, expected);
  EXPECT_EQ(record[43], 0x99);
  EXPECT_EQ(record[50], 0xAB);
  EXPECT_EQ(DecodeSobHeader(record.data() + 1), header);

  const auto trailer = EobTrailerBytes();
  EXPECT_EQ(trailer[0], 0xE2);
  for (size_t i = 1; i < trailer.size(); ++i) EXPECT_EQ(trailer[i], 0) << i;
  EXPECT_EQ(DecodeEobTrailer(trailer.data()).tag, kEobTag);
}

TEST(BglLayoutTest, SobInfoOfHeader) {
  const TMoment end = At(2011, 12, 6, 23, 59, 59);
  TSobHeader header = MakeSobHeader(1, end - 3600, BglIdentity(0, 5, 'L', end));
  header.tailByte = 3;
  const TSobInfo five = SobInfoOf(header);
  EXPECT_EQ(five.magic, kSobMagic);
  EXPECT_EQ(five.variant, 1);
  EXPECT_EQ(five.start, end - 3600);
  EXPECT_EQ(five.tailByte, 3);
  EXPECT_EQ(five.identity.tddGiven, 1);
  EXPECT_EQ(five.identity.tdd, 5);
  EXPECT_EQ(five.identity.info, header.identity);

  // TDD number 4 counts as not given, though tdd still holds 4.
  header.identity.tddNumber = 4;
  const TSobInfo four = SobInfoOf(header);
  EXPECT_EQ(four.identity.tddGiven, 0);
  EXPECT_EQ(four.identity.tdd, 4);

  // Reserved bytes of the header are dropped; every other field counts.
  TSobHeader other = header;
  other.reserved = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_TRUE(SobInfoEqual(SobInfoOf(other), four));
  EXPECT_FALSE(other == header);
  other.tailByte = 4;
  EXPECT_FALSE(SobInfoEqual(SobInfoOf(other), four));
  // Copying header again undoes the last change, so each comparison fails because of one field
  // alone.
  other = header;
  other.variant = 0;
  EXPECT_FALSE(SobInfoEqual(SobInfoOf(other), four));
  other = header;
  other.identity.reserved13[5] = 1;
  EXPECT_FALSE(SobInfoEqual(SobInfoOf(other), four));
}

TEST(BglLayoutTest, EndMarkerLength) {
  auto trailer = [](uint8_t tag, uint8_t second) {
    TEobTrailer t;
    t.tag = tag;
    t.version = second;
    return t;
  };
  struct Case {
    int64_t size;
    uint8_t last;
    TEobTrailer trailer;
    int length;
  };
  // The second trailer byte passes when its signed value is at most 1: 0xFF is -1 and 0x80 is
  // -128, while 2 and 0x7F fail. The file must also hold the 51-byte record besides its marker, so
  // 52 bytes is the least with "1" and 65 with a trailer; at 64 the payload would be 64 - 51 - 14
  // = -1.
  const Case cases[] = {
      {52, '1', {}, 1},
      {100, '1', trailer(0xE2, 0), 1},  // "1" is tested first
      {100, 0, trailer(0xE2, 0), 14},
      {100, 0, trailer(0xE2, 1), 14},
      {100, 0, trailer(0xE2, 0xFF), 14},
      {100, 0, trailer(0xE2, 0x80), 14},
      {100, 0, trailer(0xE2, 2), kNoValidEnd},
      {100, 0, trailer(0xE2, 0x7F), kNoValidEnd},
      {100, 0, trailer(0xE1, 0), kNoValidEnd},
      {100, '2', {}, kNoValidEnd},
      {13, 0, trailer(0xE2, 0), kNoValidEnd},  // shorter than 14: trailer of zeros
      {65, 0, trailer(0xE2, 0), 14},
      // A marker reaching into the SOB record would make the payload negative.
      {64, 0, trailer(0xE2, 0), kNoValidEnd},
      {51, '1', {}, kNoValidEnd},
      {1, '1', {}, kNoValidEnd},
      {0, 0, {}, kNoValidEnd},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EndMarkerLength(c.size, c.last, c.trailer), c.length)
        << c.size << " " << int(c.last) << " " << int(c.trailer.tag) << " "
        << int(c.trailer.version);
  }
}

TEST(BglLayoutTest, PayloadLengthOfBuiltFiles) {
  const TMoment end = At(2011, 12, 6, 23, 59, 59);
  BglFile file = MakeBglFile(0, 4, 'L', end - 86399, end, 0);
  file.end = EndMarker::kOne;
  EXPECT_EQ(BglFileBytes(file).size(), 52u);
  EXPECT_EQ(PayloadOf(BglFileBytes(file), NameOf(file)), 0);

  file.payloadSize = 300;
  EXPECT_EQ(PayloadOf(BglFileBytes(file), NameOf(file)), 300);
  file.end = EndMarker::kTrailer;
  // The size is 51 + 300 + 14 = 365. With the one-byte marker it was 352, and the payload length
  // read must be the same for both.
  EXPECT_EQ(BglFileBytes(file).size(), 365u);
  EXPECT_EQ(PayloadOf(BglFileBytes(file), NameOf(file)), 300);
  file.trailerSecondByte = 0xFF;
  EXPECT_EQ(PayloadOf(BglFileBytes(file), NameOf(file)), 300);

  // Files of the older name forms carry their own TDD number in the header.
  for (uint8_t tdd : {0, 5}) {
    // NameOf expects ParseBglName to accept a name with no digit or with 5, where ParseBglInfo
    // answers a code other than kBglNameOk.
    const BglFile other = MakeBglFile(3, tdd, 'X', end - 10, end, 7);
    EXPECT_EQ(PayloadOf(BglFileBytes(other), NameOf(other)), 7) << other.name;
  }
}

// Each defect of the test library breaks exactly the rule it is named after.
TEST(BglLayoutTest, EveryDefectFailsTheReading) {
  const TMoment end = At(2011, 12, 6, 23, 59, 59);
  const BglFile good = MakeBglFile(0, 4, 'L', end - 100, end, 40);
  const TBglName name = NameOf(good);
  // Without this check, rules that turned down every file would let the loop below pass.
  ASSERT_EQ(PayloadOf(BglFileBytes(good), name), 40);
  const Defect defects[] = {
      Defect::kWrongTag,           Defect::kWrongMagic,
      Defect::kHeaderTddDiffers,   Defect::kHeaderMomentDiffers,
      Defect::kHeaderReservedByte, Defect::kBadEndMarker,
      Defect::kNoEndMarker,        Defect::kEmpty,
      Defect::kShorterThan14,      Defect::kShorterThan51,
  };
  for (Defect defect : defects) {
    const BglFile bad = WithDefect(good, defect);
    EXPECT_EQ(bad.name, good.name);
    EXPECT_EQ(PayloadOf(BglFileBytes(bad), name), -1) << int(defect);
  }
  // The two cut files end one byte short of their limits: 13 bytes cannot hold a trailer, and 50
  // cannot hold the SOB record.
  EXPECT_EQ(BglFileBytes(WithDefect(good, Defect::kEmpty)).size(), 0u);
  EXPECT_EQ(BglFileBytes(WithDefect(good, Defect::kShorterThan14)).size(), 13u);
  EXPECT_EQ(BglFileBytes(WithDefect(good, Defect::kShorterThan51)).size(), 50u);
}

}  // namespace
}  // namespace vt
