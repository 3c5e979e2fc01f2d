/*
 * Builds sample files in memory and writes them to disk. MakeBglFile derives the name and the
 * header from the same identity, so they agree until a caller or WithDefect changes one.
 * BglFileBytes turns that description into bytes, and WriteBglFile passes them to WriteBytes.
 * Nothing is encoded earlier, so edits to a BglFile count up to that call. The functions share no
 * state, and equal descriptions give equal bytes.
 */
#include "samples/sample_files.h"

#include <fstream>
#include <iterator>

namespace vt::samples {

TMoment At(int year, int month, int day, int hour, int minute, int second) {
  return EncodeMoment(year, month, day, hour, minute, second);
}

TBglInfo BglIdentity(uint8_t country, uint8_t tdd, char letter, TMoment end) {
  TBglInfo info;
  info.kind = kBglKind;
  info.complete = 1;
  info.moment = end;
  info.country = country;
  // A refused letter still yields an identity, with 0xFF set after the call so that it replaces
  // whatever the call left there.
  if (!LetterCodeOf(letter, info.letter)) info.letter = 0xFF;
  info.tddNumber = tdd;
  return info;
}

std::string BglName(uint8_t country, uint8_t tdd, char letter, TMoment end, bool withExtension) {
  return BglNameText(InfoToName(BglIdentity(country, tdd, letter, end)), withExtension);
}

BglFile MakeBglFile(uint8_t country, uint8_t tdd, char letter, TMoment start, TMoment end,
                    size_t payloadSize) {
  BglFile file;
  file.name = BglName(country, tdd, letter, end);
  file.header = MakeSobHeader(0, start, BglIdentity(country, tdd, letter, end));
  file.payloadSize = payloadSize;
  // Samples with the same end and size carry the same payload, even in different chains.
  file.payloadSeed = uint32_t(end);
  return file;
}

// The multiplier applied to the seed is odd, so distinct seeds start from distinct states modulo
// 2^32. Seed 0 starts at state 1, steps to 1015568748 and gives 60 as its first byte.
std::vector<uint8_t> PayloadBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  // A small linear congruential sequence: cheap, deterministic, and not
  // periodic within the sizes tests use.
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of a sequence modulo a power of two repeat after
    // short periods.
    bytes[i] = uint8_t(state >> 24);
  }
  return bytes;
}

std::vector<uint8_t> BglFileBytes(const BglFile& file) {
  std::vector<uint8_t> bytes;
  bytes.reserve(kSobRecordSize + file.payloadSize + kEobTrailerSize);
  bytes.push_back(file.tag);
  uint8_t header[kSobHeaderSize];
  Encode(file.header, header);
  bytes.insert(bytes.end(), std::begin(header), std::end(header));
  const std::vector<uint8_t> payload = PayloadBytes(file.payloadSize, file.payloadSeed);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  switch (file.end) {
    case EndMarker::kOne: bytes.push_back(kEobV1Marker); break;
    case EndMarker::kTrailer: {
      TEobTrailer trailer;
      trailer.tag = kEobTag;
      trailer.version = file.trailerSecondByte;
      uint8_t encoded[kEobTrailerSize];
      Encode(trailer, encoded);
      bytes.insert(bytes.end(), std::begin(encoded), std::end(encoded));
      break;
    }
    case EndMarker::kNone: break;
  }
  // The cut comes last, so it can remove the end marker, payload or header. A cutTo of 0 empties
  // the file, while one beyond the end changes nothing.
  if (file.cutTo && *file.cutTo < bytes.size()) bytes.resize(*file.cutTo);
  return bytes;
}

BglFile WithDefect(BglFile file, Defect defect) {
  switch (defect) {
    case Defect::kWrongTag: file.tag = 0x41; break;
    case Defect::kWrongMagic: file.header.magic = kSobMagic + 1; break;
    case Defect::kHeaderTddDiffers:
      // 5 becomes 4 and every other number becomes 5, so the result always differs from the
      // header's earlier value.
      file.header.identity.tddNumber = file.header.identity.tddNumber == 5 ? 4 : 5;
      break;
    case Defect::kHeaderMomentDiffers: file.header.identity.moment += 1; break;
    case Defect::kHeaderReservedByte: file.header.identity.reserved13[0] = 1; break;
    case Defect::kBadEndMarker:
      file.end = EndMarker::kTrailer;
      file.trailerSecondByte = 2;
      break;
    case Defect::kNoEndMarker:
      file.end = EndMarker::kNone;
      // The payload's own end must not pass for a "1" or a trailer.
      for (;;) {
        // Each try rebuilds the whole file, because the check reads its final bytes and a new seed
        // changes the payload.
        const std::vector<uint8_t> bytes = BglFileBytes(file);
        if (bytes.empty()) break;
        TEobTrailer trailer;
        // Fewer bytes than a trailer leave the default one in place, which avoids reading before
        // the buffer.
        if (bytes.size() >= kEobTrailerSize) {
          trailer = DecodeEobTrailer(bytes.data() + bytes.size() - kEobTrailerSize);
        }
        if (EndMarkerLength(int64_t(bytes.size()), bytes.back(), trailer) == kNoValidEnd) break;
        ++file.payloadSeed;
      }
      break;
    case Defect::kEmpty: file.cutTo = 0; break;
    case Defect::kShorterThan14: file.cutTo = 13; break;
    case Defect::kShorterThan51: file.cutTo = 50; break;
  }
  return file;
}

std::filesystem::path WriteBytes(const std::filesystem::path& dir, std::string_view name,
                                 const std::vector<uint8_t>& bytes) {
  const std::filesystem::path path = dir / std::string(name);
  // Binary mode keeps a 0x0A byte from being expanded on Windows.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

std::filesystem::path WriteBglFile(const std::filesystem::path& dir, const BglFile& file) {
  return WriteBytes(dir, file.name, BglFileBytes(file));
}

}  // namespace vt::samples
