// One BGL file of any bytes through the verification of a directory that
// holds only it: header, trailer and identity records decode and re-encode to
// the same bytes, and the pass finds the file in error exactly when its tag,
// magic, identity or end marker is wrong, recording the payload length of a
// good file. The file is named after the identity its header carries when
// that is a BGL name (so the deep checks are reached), else a fixed name.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "bgl/bgl_layout.h"
#include "bgl/bgl_name.h"
#include "driver/catalogue_scan.h"
#include "driver/settings.h"
#include "driver/verify.h"
#include "fuzz/fuzz_support.h"
#include "record/catalogue.h"

using namespace vt;

namespace {

template <class Record, size_t N>
void CheckReEncodes(const uint8_t* in, Record (*decode)(const uint8_t*), const char* what) {
  std::array<uint8_t, N> out{};
  Encode(decode(in), out.data());
  fuzz::Check(std::equal(out.begin(), out.end(), in), "decode/encode changed the bytes of", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Begin();
  const int64_t fileSize = int64_t(size);
  // What the pass reads: the first 51 bytes (zeros beyond the file), the
  // last byte and the last 14 (zeros for a shorter file).
  std::array<uint8_t, kSobRecordSize> record{};
  std::copy_n(data, std::min(size, record.size()), record.begin());
  const uint8_t lastByte = size > 0 ? data[size - 1] : 0;
  TEobTrailer trailer;
  if (size >= kEobTrailerSize) trailer = DecodeEobTrailer(data + size - kEobTrailerSize);

  CheckReEncodes<TSobHeader, TSobHeader::kSize>(record.data() + 1, DecodeSobHeader, "header");
  CheckReEncodes<TBglInfo, TBglInfo::kSize>(record.data() + 11, DecodeBglInfo, "identity");
  if (size >= kEobTrailerSize) {
    CheckReEncodes<TEobTrailer, TEobTrailer::kSize>(data + size - kEobTrailerSize, DecodeEobTrailer,
                                                    "trailer");
  }
  const int marker = EndMarkerLength(fileSize, lastByte, trailer);
  fuzz::Check(marker == kNoValidEnd || marker == 1 || marker == int(kEobTrailerSize),
              "end marker length");
  if (marker != kNoValidEnd) fuzz::Check(PayloadLength(fileSize, marker) >= 0, "negative payload");

  const TSobHeader header = DecodeSobHeader(record.data() + 1);
  const TBglName fromHeader = InfoToName(header.identity);
  std::string fileName = BglNameText(fromHeader, true);
  TBglName fromName;
  if (ParseBglName(fileName, fromName) != kBglNameOk) {
    fileName = "BRA420111206235959L.BGL";
    ParseBglName(fileName, fromName);
  }

  const std::filesystem::path dir = fuzz::FreshDir("dir");
  fuzz::WriteFile(dir / fileName, std::string_view(reinterpret_cast<const char*>(data), size));
  TRunRecord run;  // its catalogue's memory is touched only as far as it is used
  run.settings.directory = dir.string() + "/";
  run.settings.listAll = size % 2 == 1;
  TCatalogue& catalogue = run.catalogue;
  ScanCatalogue(run);
  fuzz::Check(catalogue.count == 1 && !run.ErrorsFound(), "the file was not listed", fileName);
  SortCatalogue(catalogue);
  FindNewest(catalogue);
  VerifyChains(run);

  const bool good = record[0] == kSobTag && header.magic == kSobMagic &&
                    SameIdentity(fromName, fromHeader) && marker != kNoValidEnd &&
                    PayloadLength(fileSize, marker) <= std::numeric_limits<int32_t>::max();
  fuzz::Check(run.ErrorsFound() == !good,
              good ? "a good file was found in error" : "a bad file passed the verification");
  const TBglEntry& entry = catalogue.entries[0];
  if (good) {
    fuzz::Check(entry.payloadLength == PayloadLength(fileSize, marker), "payload length");
    fuzz::Check(entry.sobHeader == header && SobInfoEqual(entry.sob, SobInfoOf(header)),
                "recorded header");
  }
  return 0;
}
