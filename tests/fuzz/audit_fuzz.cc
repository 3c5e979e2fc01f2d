// The whole run (scan, sort, verify, redundant files, merge, retention) on a
// small directory decoded from the input, in-process through RunMainLine.
//
// Input: a switch byte (1 -A, 2 -DX, 4 -MX, 8 -MERGE_PER_DAY, 16 -MERGE_ALL,
// 32 -MERGE_PATH, 64 the day switches without a value), a day-count byte
// (0 to 63; absent with 64), then up to 12 file records:
//   kind byte k: k & 3 == 3 is a raw file: a name of (byte % 41) bytes ("/"
//     and NUL become "_", ".BGL" added when k & 4) and (byte) bytes of
//     content; any other k is a BGL file of one of 4 x 4 x 7 chains:
//     chain byte, end (16-bit, minutes after the chain's last end), span
//     (16-bit minutes; k & 4: start at the chain's last end instead),
//     payload size and seed bytes, a defect byte (applied when k & 16);
//     k & 8 ends it with "1" instead of the trailer, k & 32 writes its name in
//     lower case.
// After the run: the exit code agrees with the error flag, every file is
// where it was with its bytes, or, in a clean run and only when it is old or
// covered by a later file of its chain, moved whole into its month folder
// (-MX) or deleted (-DX); the merge directory holds no temporary file,
// and every merged file decodes into payloads of the sources it names.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bgl/bgl_layout.h"
#include "bgl/bgl_name.h"
#include "driver/main_line.h"
#include "driver/retention.h"
#include "driver/settings.h"
#include "fuzz/fuzz_support.h"
#include "support/bgl_builder.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxFiles = 12;
constexpr uint8_t kCountries[4] = {0, 9, 12, 75};
constexpr uint8_t kTdds[4] = {4, 0, 7, 1};
constexpr char kLetters[] = "LGENTXM";
constexpr testsupport::Defect kLastDefect = testsupport::Defect::kShorterThan51;

std::map<std::string, std::string> DecodeDirectory(fuzz::ByteReader& in) {
  const TMoment base = testsupport::At(2011, 11, 1, 0, 0, 0);
  std::map<std::string, std::string> files;  // name -> bytes; a later record replaces
  std::map<uint8_t, TMoment> lastEnd;        // per chain byte
  for (size_t n = 0; n < kMaxFiles && !in.empty(); ++n) {
    const uint8_t kind = in.U8();
    if ((kind & 3) == 3) {
      std::string name = in.Bytes(in.U8() % 41);
      for (char& c : name) {
        if (c == '/' || c == '\0') c = '_';
      }
      if (kind & 4) name += ".BGL";
      std::string bytes = in.Bytes(in.U8());
      if (name.empty() || name == "." || name == "..") continue;
      files[name] = std::move(bytes);
      continue;
    }
    const uint8_t chain = in.U8() % 112;
    const uint8_t country = kCountries[chain & 3];
    const uint8_t tdd = kTdds[(chain >> 2) & 3];
    const char letter = kLetters[chain >> 4];
    const TMoment previous = lastEnd.count(chain) ? lastEnd[chain] : base;
    const TMoment end = previous + (TMoment(in.U16()) + 1) * 60;
    const TMoment span = TMoment(in.U16()) * 60;
    const TMoment start = (kind & 4) ? previous : end - span;
    const size_t payload = in.U8();
    testsupport::BglFile file = testsupport::MakeBglFile(country, tdd, letter, start, end, payload);
    file.payloadSeed = in.U8();
    const uint8_t defect = in.U8();
    if (kind & 8) file.end = testsupport::EndMarker::kOne;
    if (kind & 16) {
      file = WithDefect(file, testsupport::Defect(defect % (int(kLastDefect) + 1)));
    }
    if (kind & 32) {
      for (char& c : file.name) c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    lastEnd[chain] = end;
    const std::vector<uint8_t> bytes = BglFileBytes(file);
    files[file.name] = std::string(bytes.begin(), bytes.end());
  }
  return files;
}

// A source whose header records `entry` and whose payload is `payload`.
bool SourceOf(const TMergeIndexEntry& entry, const std::string& payload,
              const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) {
    if (bytes.size() < kSobRecordSize || uint8_t(bytes[0]) != kSobTag) continue;
    const TSobHeader header = DecodeSobHeader(reinterpret_cast<const uint8_t*>(bytes.data()) + 1);
    std::string sourcePayload;
    if (header.start == entry.start && header.identity == entry.identity &&
        fuzz::PayloadOf(bytes, sourcePayload) && sourcePayload == payload) {
      return true;
    }
  }
  return false;
}

// Retention may take a file away only when it is more than kRetentionDays older than
// the newest file, or when a file of its chain that ends no earlier starts no
// later (it covers the file). Answers whether `name` may leave.
bool MayLeave(const std::string& name, const std::map<std::string, std::string>& files) {
  struct Listed {
    TChainKey chain;
    TMoment end = 0;
    TMoment start = 0;
  };
  std::map<std::string, Listed> listed;
  TMoment newest = NullMoment;
  for (const auto& [fileName, bytes] : files) {
    TBglName parsed;
    if (ParseBglName(fileName, parsed) != kBglNameOk || bytes.size() < kSobRecordSize) continue;
    const TSobHeader header = DecodeSobHeader(reinterpret_cast<const uint8_t*>(bytes.data()) + 1);
    listed[fileName] = Listed{ChainKeyOf(parsed), parsed.info.moment, header.start};
    newest = std::max(newest, parsed.info.moment);
  }
  const auto self = listed.find(name);
  if (self == listed.end()) return false;
  const Listed& f = self->second;
  if (int64_t(f.end) < int64_t(newest) - int64_t(kRetentionDays) * 86400) return true;
  for (const auto& [otherName, g] : listed) {
    if (otherName != name && g.chain == f.chain && g.end >= f.end && g.start <= f.start) {
      return true;
    }
  }
  return false;
}

// Where `name` went when it left the audited directory: a month folder.
bool InMonthFolder(const fs::path& dir, const std::string& name, const std::string& bytes) {
  std::error_code error;
  for (const auto& sub : fs::directory_iterator(dir, error)) {
    if (sub.is_directory() && fs::exists(sub.path() / name) &&
        fuzz::ReadFile(sub.path() / name) == bytes) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Begin();
  fuzz::ByteReader in(data, size);
  const uint8_t switches = in.U8();
  const std::string days = (switches & 64) ? "" : ":" + std::to_string(in.U8() % 64);
  const std::map<std::string, std::string> files = DecodeDirectory(in);

  const fs::path dir = fuzz::FreshDir("dir");
  for (const auto& [name, bytes] : files) fuzz::WriteFile(dir / name, bytes);
  const fs::path merged = fuzz::FreshDir("merged");
  std::vector<std::string> params = {dir.string()};
  if (switches & 1) params.push_back("-A");
  if (switches & 2) params.push_back("-DX");
  if (switches & 4) params.push_back("-MX");
  if (switches & 8) params.push_back("-MERGE_PER_DAY" + days);
  if (switches & 16) params.push_back("-MERGE_ALL" + days);
  if (switches & 32) params.push_back("-MERGE_PATH:" + merged.string());
  const fuzz::CommandLine commandLine(params);

  TRunRecord run;
  const int code = RunMainLine(run);
  fuzz::Check(code == (run.ErrorsFound() ? 1 : 0), "exit code and error flag disagree");

  for (const auto& [name, bytes] : files) {
    if (fs::exists(dir / name) && fuzz::ReadFile(dir / name) == bytes) continue;
    fuzz::Check(code == 0, "a run with errors removed or changed", name);
    fuzz::Check(MayLeave(name, files), "retention took a file that is neither old nor covered",
                name);
    if (switches & 4) {
      fuzz::Check(InMonthFolder(dir, name, bytes), "not moved whole into a month folder", name);
    } else {
      fuzz::Check((switches & 2) != 0, "removed without -DX or -MX", name);
    }
  }

  std::error_code error;
  for (const auto& item : fs::directory_iterator(merged, error)) {
    const std::string name = item.path().filename().string();
    fuzz::Check(name.size() < 4 || name.substr(name.size() - 4) != ".tmp",
                "a temporary merged file was left", name);
    fuzz::DecodedMerged decoded;
    std::string why;
    fuzz::Check(fuzz::DecodeMergedFile(fuzz::ReadFile(item.path()), decoded, why),
                "merged file does not decode", name + ": " + why);
    TBglName parsed;
    fuzz::Check(ParseBglName(name, parsed) == kBglNameOk &&
                    decoded.header.identity == NameToInfo(parsed, true),
                "merged file's name and header differ", name);
    for (size_t i = 0; i < decoded.entries.size(); ++i) {
      fuzz::Check(SourceOf(decoded.entries[i], decoded.payloads[i], files),
                  "merged payload matches no source", name);
    }
  }
  return 0;
}
