// Sample BGL files (the generator's and the tests' material): file names and
// file bytes, valid or with one chosen defect, and writing them into a
// directory. Nothing in the product uses it.
//
//   BglFile f = MakeBglFile(0, 4, 'L', At(2011, 12, 6, 0, 0, 0),
//                           At(2011, 12, 6, 23, 59, 59), 100);
//   WriteBglFile(dir, f);                              // BRA420111206235959L.BGL
//   WriteBglFile(dir, WithDefect(f, Defect::kWrongMagic));
//
// A BglFile is a plain description: `name` is the file name and `header` the
// SOB header exactly as written, so a caller can make them disagree by editing
// either. BglFileBytes lays it out as tag, header, payload, end marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bgl/bgl_info.h"
#include "bgl/bgl_layout.h"
#include "bgl/bgl_name.h"
#include "time/moment.h"

namespace vt::samples {

// EncodeMoment of a date and time (NullMoment for an invalid date).
TMoment At(int year, int month, int day, int hour, int minute, int second);

// The identity that this system writes in headers: kind 0, complete 1, the
// end moment, country code, letter (one of L G E N T X M; any other char
// gives letter code 0xFF) and the file's own TDD number; reserved bytes 0.
TBglInfo BglIdentity(uint8_t country, uint8_t tdd, char letter, TMoment end);

// The file name that matches BglIdentity(...): BglNameText(InfoToName(...)).
// TDD 4 gives the standard form, TDD 0 the 18-character form, 1..9 the digit.
std::string BglName(uint8_t country, uint8_t tdd, char letter, TMoment end,
                    bool withExtension = true);

enum class EndMarker {
  kOne,      // the single byte "1"
  kTrailer,  // 14 bytes: 0xE2, trailerSecondByte, 12 zeros
  kNone,     // nothing after the payload
};

struct BglFile {
  std::string name;       // file name with extension
  uint8_t tag = kSobTag;  // first byte
  TSobHeader header;      // encoded as is, reserved bytes included
  size_t payloadSize = 0;
  uint32_t payloadSeed = 0;  // PayloadBytes(payloadSize, payloadSeed)
  EndMarker end = EndMarker::kTrailer;
  uint8_t trailerSecondByte = 0;
  std::optional<size_t> cutTo;  // keep only this many leading bytes
};

// A valid file of the chain (country, tdd, letter) covering start..end:
// variant 0, tailByte 0, `payloadSize` payload bytes seeded from `end`, and
// the 14-byte trailer; named BglName(country, tdd, letter, end).
BglFile MakeBglFile(uint8_t country, uint8_t tdd, char letter, TMoment start, TMoment end,
                    size_t payloadSize = 0);

// Deterministic payload: byte i is a function of i and seed; different seeds
// give different sequences, so concatenations can be checked byte by byte.
std::vector<uint8_t> PayloadBytes(size_t size, uint32_t seed);

// The bytes of the file: tag, header, payload, end marker, then cut to cutTo.
std::vector<uint8_t> BglFileBytes(const BglFile& file);

enum class Defect {
  kWrongTag,             // first byte 0x41 instead of 0xE1
  kWrongMagic,           // magic 0x01E9A588
  kHeaderTddDiffers,     // header tddNumber 5 (or 4 when the name's is not 4)
  kHeaderMomentDiffers,  // header end moment one second later than the name's
  kHeaderReservedByte,   // identity reserved byte 13 set to 1
  kBadEndMarker,         // trailer whose second byte is 2
  kNoEndMarker,          // nothing after the payload (last byte not "1")
  kEmpty,                // zero bytes
  kShorterThan14,        // the first 13 bytes only
  kShorterThan51,        // the first 50 bytes only (header cut by one byte)
};

// `file` with the defect applied; the name is left as it was.
BglFile WithDefect(BglFile file, Defect defect);

// Writes `bytes` to dir / name (replacing any file) and answers the path.
std::filesystem::path WriteBytes(const std::filesystem::path& dir, std::string_view name,
                                 const std::vector<uint8_t>& bytes);
// WriteBytes(dir, file.name, BglFileBytes(file)).
std::filesystem::path WriteBglFile(const std::filesystem::path& dir, const BglFile& file);

}  // namespace vt::samples
