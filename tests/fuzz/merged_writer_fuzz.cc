// The merged-file writer on one chain of sources decoded from the input.
//
// Input: a chain byte, a count byte (1 to 8 sources), per source its end
// (16-bit, in 7-second steps after the previous end), how far back it starts
// (16-bit, 7-second steps, never after the previous end: the catalogue passes
// guarantee that, and AddFile rightly stops the run otherwise), a flag byte
// (variant, end marker "1" or trailer), a payload length (16-bit, at most
// 4095) and that many payload bytes (a fixed pattern where the input ends);
// then an end-moment byte and a tamper byte: change the header, the size or
// the tag of one source after it was recorded, or create the target first.
//
// The writer must answer the one code that the case calls for; on success the
// merge directory holds only the merged file, and it decodes back to the
// sources the trimming keeps (header, index entries, payloads in order); on
// failure it holds nothing new.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bgl/bgl_layout.h"
#include "bgl/bgl_name.h"
#include "fuzz/fuzz_support.h"
#include "merge/merged.h"
#include "support/bgl_builder.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

constexpr uint8_t kCountries[4] = {0, 9, 12, 75};
constexpr uint8_t kTdds[4] = {4, 0, 7, 1};
constexpr char kLetters[] = "LGENTXM";

struct Source {
  TSobHeader header;
  std::string name;
  std::string payload;
  std::string bytes;
};

enum Tamper { kNone, kHeader, kSize, kTag, kTargetExists, kTamperCount };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Begin();
  fuzz::ByteReader in(data, size);
  const uint8_t chain = in.U8() % 112;
  const uint8_t country = kCountries[chain & 3];
  const uint8_t tdd = kTdds[(chain >> 2) & 3];
  const char letter = kLetters[chain >> 4];
  const size_t count = 1 + in.U8() % 8;

  std::vector<Source> sources;
  TMoment previousEnd = testsupport::At(2011, 12, 6, 0, 0, 0);
  for (size_t i = 0; i < count; ++i) {
    Source s;
    const TMoment end = previousEnd + 1 + TMoment(in.U16()) * 7;
    TMoment start = end - TMoment(in.U16()) * 7;
    if (i > 0) start = std::min(start, previousEnd);
    const uint8_t flags = in.U8();
    const size_t length = in.U16() % 4096;
    s.payload = in.Bytes(length);
    const std::vector<uint8_t> pattern = testsupport::PayloadBytes(length, uint32_t(i));
    s.payload.append(pattern.begin() + s.payload.size(), pattern.end());
    s.header = MakeSobHeader(int16_t(flags & 1), start,
                             testsupport::BglIdentity(country, tdd, letter, end));
    s.name = testsupport::BglName(country, tdd, letter, end);
    const auto record = SobRecordBytes(s.header);
    s.bytes.assign(record.begin(), record.end());
    s.bytes += s.payload;
    if (flags & 2) {
      s.bytes += char(kEobV1Marker);
    } else {
      const auto trailer = EobTrailerBytes();
      s.bytes.append(trailer.begin(), trailer.end());
    }
    sources.push_back(std::move(s));
    previousEnd = end;
  }
  const uint8_t endByte = in.U8();
  const TMoment endMoment =
      (endByte & 1) ? previousEnd - (endByte >> 1) : previousEnd + 1 + (endByte >> 1);
  const uint8_t tamperByte = in.U8();
  const Tamper tamper = Tamper(tamperByte % kTamperCount);
  const size_t victim = (tamperByte / kTamperCount) % count;

  const fs::path dir = fuzz::FreshDir("sources");
  const fs::path mergeDir = fuzz::FreshDir("merged");
  TMerged merged(ChainKeyOf(InfoToName(sources[0].header.identity)));
  for (const Source& s : sources) {
    fuzz::WriteFile(dir / s.name, s.bytes);
    merged.AddFile(SobInfoOf(s.header), int32_t(s.payload.size()), s.name);
  }

  // The sources the trimming keeps: those starting before every later one.
  std::vector<size_t> kept;
  for (size_t i = 0; i < count; ++i) {
    bool covered = false;
    for (size_t j = i + 1; j < count; ++j) {
      covered |= sources[j].header.start <= sources[i].header.start;
    }
    if (!covered) kept.push_back(i);
  }
  TBglInfo identity = testsupport::BglIdentity(country, tdd, letter, endMoment);
  const std::string targetName = BglNameText(InfoToName(identity), true);

  int32_t expected = kMergeOk;
  const bool victimKept = std::find(kept.begin(), kept.end(), victim) != kept.end();
  std::string tampered = sources[victim].bytes;
  if (endMoment <= previousEnd) {
    expected = kMergeEndNotLater;
  } else if (tamper == kTargetExists) {
    fuzz::WriteFile(mergeDir / targetName, "taken");
    expected = kMergeTargetExists;
  } else if (tamper != kNone) {
    if (tamper == kHeader) tampered[7] = char(tampered[7] ^ 1);  // start moment
    if (tamper == kSize) tampered.resize((victim & 1) ? tampered.size() + 1 : tampered.size() - 1);
    if (tamper == kTag) tampered[0] = 'A';
    fuzz::WriteFile(dir / sources[victim].name, tampered);
    // The first failing source decides, in chain order; only kept ones are read.
    if (victimKept) {
      expected = tamper == kHeader ? kMergeSourceHeaderChanged
                 : tamper == kSize ? kMergeSourceSizeChanged
                                   : kMergeSourceNoSobTag;
    }
  }

  const int32_t code = merged.WriteMerged(dir.string() + "/", mergeDir.string() + "/", endMoment);
  fuzz::Check(code == expected, "writer answered",
              std::to_string(code) + " expected " + std::to_string(expected));
  fuzz::Check(size_t(merged.FileCount()) == kept.size(), "trimming kept other files");

  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(mergeDir)) {
    names.push_back(item.path().filename().string());
  }
  if (code != kMergeOk) {
    fuzz::Check(names.empty() || (tamper == kTargetExists && names.size() == 1 &&
                                  fuzz::ReadFile(mergeDir / targetName) == "taken"),
                "a failed merge left files", names.empty() ? "" : names[0]);
    return 0;
  }
  fuzz::Check(names.size() == 1 && names[0] == targetName, "merge directory after success",
              names.empty() ? "" : names[0]);
  fuzz::DecodedMerged decoded;
  std::string why;
  fuzz::Check(fuzz::DecodeMergedFile(fuzz::ReadFile(mergeDir / targetName), decoded, why),
              "merged file does not decode", why);
  const Source& first = sources[kept.front()];
  const Source& last = sources[kept.back()];
  fuzz::Check(decoded.header == MakeSobHeader(last.header.variant, first.header.start, identity),
              "merged header");
  fuzz::Check(decoded.entries.size() == kept.size(), "index entry count");
  for (size_t k = 0; k < kept.size(); ++k) {
    const Source& s = sources[kept[k]];
    const TMergeIndexEntry& e = decoded.entries[k];
    fuzz::Check(e.start == s.header.start && e.identity == s.header.identity &&
                    e.payloadLength == int32_t(s.payload.size()),
                "index entry differs from its source", s.name);
    fuzz::Check(decoded.payloads[k] == s.payload, "payload differs from its source", s.name);
  }
  return 0;
}
