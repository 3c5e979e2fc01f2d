// vt_bglgen: writes a sample directory of BGL files.
//
//   vt_bglgen [options] DIR
//     --seed N            random seed (payload sizes and bytes, end markers,
//                         variants, defect places); default 1
//     --chains N          number of chains, 1 to 400; default 2
//     --standard-names    every chain with TDD number 4 (no 18-character
//                         names, no TDD digit other than "4")
//     --days D            days covered, from --start on; default 60
//     --per-day K         files per chain and day; default 3
//     --files N           total number of files instead of --per-day: spread
//                         evenly over the chains and over the days
//     --start YYYY-MM-DD  first day; default 2011-10-01
//     --payload N | MIN-MAX
//                         payload size of each file in bytes; default 64-512
//     --merge-dir PATH    also create PATH (empty), for a merge run
//     --manifest PATH     write one line per injected defect: the kind and
//                         the file name(s) it concerns
//     --defect KIND[:COUNT]
//                         inject COUNT (default 1) defects of KIND; repeatable.
//                         Kinds: bad-name, bad-tag, bad-magic, mismatch,
//                         bad-eob (each an extra file of that kind inside a
//                         chain), gap (a file starting after its predecessor
//                         ended, never closed), closed-gap (such a file, then
//                         one that starts back at the gap), covered (a file
//                         whose successor starts where it starts).
//
// The files of a chain follow each other without gaps: each file starts where
// the previous one ended, and the files of one day end within that day. So a
// directory written without defects audits clean. Prints one summary line.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "samples/sample_files.h"
#include "time/moment.h"

namespace {

using vt::TMoment;
using vt::samples::BglFile;
using vt::samples::Defect;
using vt::samples::EndMarker;

constexpr int32_t kDay = 86400;

// Small deterministic generator (the standard distributions differ between
// libraries; this does not).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  // 0 .. n-1 (n > 0).
  uint64_t Below(uint64_t n) { return Next() % n; }

 private:
  uint64_t state_;
};

struct ChainIdentity {
  uint8_t country;
  uint8_t tdd;
  char letter;
};

// The first chains vary country, letter and TDD number (TDD 0 gives the
// 18-character names, 5 and 6 a digit other than "4", country 9 sorts first);
// later ones walk through countries 10 to 69 and the letters.
ChainIdentity ChainAt(int i, bool standardNames) {
  static const ChainIdentity kFirst[] = {
      {0, 4, 'L'}, {1, 4, 'G'}, {2, 5, 'E'}, {0, 0, 'N'},
      {3, 4, 'T'}, {6, 4, 'X'}, {7, 6, 'M'}, {9, 4, 'L'},
  };
  constexpr int kFirstCount = int(sizeof(kFirst) / sizeof(kFirst[0]));
  if (i < kFirstCount) {
    ChainIdentity identity = kFirst[i];
    if (standardNames) identity.tdd = 4;
    return identity;
  }
  const int j = i - kFirstCount;
  static const char kLetters[] = "LGENTXM";
  return ChainIdentity{uint8_t(10 + j % 60), 4, kLetters[(j / 60) % 7]};
}

enum class Kind { kBadName, kBadTag, kBadMagic, kMismatch, kBadEob, kGap, kClosedGap, kCovered };

struct KindName {
  Kind kind;
  std::string_view name;
};
constexpr KindName kKinds[] = {
    {Kind::kBadName, "bad-name"},     {Kind::kBadTag, "bad-tag"},  {Kind::kBadMagic, "bad-magic"},
    {Kind::kMismatch, "mismatch"},    {Kind::kBadEob, "bad-eob"},  {Kind::kGap, "gap"},
    {Kind::kClosedGap, "closed-gap"}, {Kind::kCovered, "covered"},
};

std::string_view NameOf(Kind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "?";
}

struct Options {
  uint32_t seed = 1;
  int chains = 2;
  bool standardNames = false;
  int days = 60;
  int perDay = 3;
  std::optional<int64_t> files;
  int startYear = 2011, startMonth = 10, startDay = 1;
  size_t payloadMin = 64, payloadMax = 512;
  std::string mergeDir;
  std::string manifest;
  std::vector<std::pair<Kind, int>> defects;
  std::string dir;
};

// One planned file of a chain.
struct Planned {
  TMoment start = 0;
  TMoment end = 0;
  size_t payload = 0;
  uint32_t payloadSeed = 0;
  bool oneByteEnd = false;
  int16_t variant = 0;
  std::optional<Defect> defect;
};

struct Chain {
  ChainIdentity identity;
  std::vector<Planned> files;
  std::vector<bool> used;  // files touched by a defect
};

bool ParseInt(std::string_view text, int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

int Usage(const std::string& problem) {
  if (!problem.empty()) std::cout << "vt_bglgen: " << problem << "\n";
  std::cout << "usage: vt_bglgen [--seed N] [--chains N] [--standard-names]\n"
            << "                 [--days D] [--per-day K | --files N]\n"
            << "                 [--start YYYY-MM-DD] [--payload N|MIN-MAX] [--merge-dir PATH]\n"
            << "                 [--manifest PATH] [--defect KIND[:COUNT]]... DIR\n"
            << "kinds: bad-name bad-tag bad-magic mismatch bad-eob gap closed-gap covered\n";
  return problem.empty() ? 0 : 2;
}

// Answers an empty text on success, else the problem.
std::string ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      if (!o.dir.empty()) return "more than one directory given";
      o.dir = arg;
      continue;
    }
    if (arg == "--help") return "";
    if (arg == "--standard-names") {
      o.standardNames = true;
      continue;
    }
    if (i + 1 >= argc) return "missing value for " + arg;
    const std::string value = argv[++i];
    int64_t n = 0;
    if (arg == "--seed") {
      if (!ParseInt(value, n) || n > 0xFFFFFFFFll) return "bad seed: " + value;
      o.seed = uint32_t(n);
    } else if (arg == "--chains") {
      if (!ParseInt(value, n) || n < 1 || n > 400) return "chains must be 1 to 400";
      o.chains = int(n);
    } else if (arg == "--days") {
      if (!ParseInt(value, n) || n < 1 || n > 3650) return "days must be 1 to 3650";
      o.days = int(n);
    } else if (arg == "--per-day") {
      if (!ParseInt(value, n) || n < 1 || n > kDay / 4) return "per-day must be 1 to 21600";
      o.perDay = int(n);
    } else if (arg == "--files") {
      if (!ParseInt(value, n) || n < 1) return "bad file count: " + value;
      o.files = n;
    } else if (arg == "--start") {
      int64_t y = 0, m = 0, d = 0;
      if (value.size() != 10 || value[4] != '-' || value[7] != '-' ||
          !ParseInt(value.substr(0, 4), y) || !ParseInt(value.substr(5, 2), m) ||
          !ParseInt(value.substr(8, 2), d) ||
          vt::samples::At(int(y), int(m), int(d), 0, 0, 0) <= 0 || m > 12 || d > 31) {
        return "bad start date (YYYY-MM-DD, 1980 to 2047): " + value;
      }
      o.startYear = int(y);
      o.startMonth = int(m);
      o.startDay = int(d);
    } else if (arg == "--payload") {
      const size_t dash = value.find('-');
      int64_t lo = 0, hi = 0;
      if (dash == std::string::npos) {
        if (!ParseInt(value, lo)) return "bad payload size: " + value;
        hi = lo;
      } else if (!ParseInt(value.substr(0, dash), lo) || !ParseInt(value.substr(dash + 1), hi) ||
                 hi < lo) {
        return "bad payload range: " + value;
      }
      if (hi > 0x7FFFFFFFll - 65) return "payload too large: " + value;
      o.payloadMin = size_t(lo);
      o.payloadMax = size_t(hi);
    } else if (arg == "--merge-dir") {
      o.mergeDir = value;
    } else if (arg == "--manifest") {
      o.manifest = value;
    } else if (arg == "--defect") {
      const size_t colon = value.find(':');
      const std::string name = value.substr(0, colon);
      int64_t count = 1;
      if (colon != std::string::npos &&
          (!ParseInt(value.substr(colon + 1), count) || count < 1 || count > 10000)) {
        return "bad defect count: " + value;
      }
      bool found = false;
      for (const KindName& k : kKinds) {
        if (k.name == name) {
          o.defects.emplace_back(k.kind, int(count));
          found = true;
        }
      }
      if (!found) return "unknown defect kind: " + name;
    } else {
      return "unknown option " + arg;
    }
  }
  if (o.dir.empty()) return "no directory given";
  const int64_t start = vt::samples::At(o.startYear, o.startMonth, o.startDay, 0, 0, 0);
  if (start + int64_t(o.days) * kDay > 0x7FFFFFFFll) return "the days go beyond 2048-01-19";
  // Files of a chain at least 4 seconds apart, so defects fit between them.
  if (o.files && *o.files > int64_t(o.chains) * o.days * (kDay / 4)) {
    return "too many files for the days and chains";
  }
  return "";
}

// Plans every chain: file i of a chain starts where file i-1 ended; the first
// starts at midnight of the start day.
std::vector<Chain> PlanChains(const Options& o, Random& random) {
  const TMoment t0 = vt::samples::At(o.startYear, o.startMonth, o.startDay, 0, 0, 0);
  std::vector<Chain> chains(size_t(o.chains));
  for (int c = 0; c < o.chains; ++c) {
    Chain& chain = chains[size_t(c)];
    chain.identity = ChainAt(c, o.standardNames);
    int64_t count = 0;
    std::vector<TMoment> ends;
    if (o.files) {
      count = *o.files / o.chains + (c < *o.files % o.chains ? 1 : 0);
      const int64_t span = int64_t(o.days) * kDay;
      for (int64_t i = 0; i < count; ++i) ends.push_back(TMoment(t0 + (i + 1) * span / count - 1));
    } else {
      count = int64_t(o.days) * o.perDay;
      for (int d = 0; d < o.days; ++d) {
        for (int j = 0; j < o.perDay; ++j) {
          ends.push_back(TMoment(t0 + int64_t(d) * kDay + int64_t(j + 1) * kDay / o.perDay - 1));
        }
      }
    }
    TMoment start = t0;
    for (TMoment end : ends) {
      Planned file;
      file.start = start;
      file.end = end;
      file.payload = o.payloadMin + size_t(random.Below(o.payloadMax - o.payloadMin + 1));
      file.payloadSeed = uint32_t(random.Next());
      file.oneByteEnd = random.Below(4) == 0;
      file.variant = int16_t(random.Below(2));
      chain.files.push_back(file);
      start = end;
    }
    chain.used.assign(chain.files.size(), false);
  }
  return chains;
}

// A file of `chain` whose name is the chain's name for `end`.
BglFile Describe(const Chain& chain, const Planned& p) {
  BglFile file = vt::samples::MakeBglFile(chain.identity.country, chain.identity.tdd,
                                          chain.identity.letter, p.start, p.end, p.payload);
  file.payloadSeed = p.payloadSeed;
  file.header.variant = p.variant;
  file.end = p.oneByteEnd ? EndMarker::kOne : EndMarker::kTrailer;
  if (p.defect) file = vt::samples::WithDefect(file, *p.defect);
  return file;
}

class Injector {
 public:
  Injector(std::vector<Chain>& chains, Random& random) : chains_(chains), random_(random) {}

  // Finds a chain and an index k such that files lo..hi (relative to k) exist,
  // are untouched and have untouched neighbours; marks them. False when none.
  bool Reserve(int lo, int hi, size_t& chainIndex, size_t& k, bool preferLast = false) {
    for (int attempt = 0; attempt < 20000; ++attempt) {
      const size_t c = size_t(random_.Below(chains_.size()));
      Chain& chain = chains_[c];
      const int64_t n = int64_t(chain.files.size());
      if (n < int64_t(hi - lo + 1)) continue;
      int64_t first = -lo, last = n - 1 - hi;
      if (first > last) continue;
      const int64_t candidate = preferLast && attempt < 200
                                    ? last
                                    : first + int64_t(random_.Below(uint64_t(last - first + 1)));
      bool free = true;
      for (int64_t i = candidate + lo - 1; i <= candidate + hi + 1; ++i) {
        if (i >= 0 && i < n && chain.used[size_t(i)]) free = false;
      }
      if (!free) continue;
      for (int64_t i = candidate + lo; i <= candidate + hi; ++i) chain.used[size_t(i)] = true;
      chainIndex = c;
      k = size_t(candidate);
      return true;
    }
    return false;
  }

 private:
  std::vector<Chain>& chains_;
  Random& random_;
};

struct Extra {
  std::string name;  // empty: the name of the described file
  BglFile file;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const std::string problem = ParseOptions(argc, argv, o);
  if (!problem.empty() || o.dir.empty()) return Usage(problem);

  Random random(o.seed);
  std::vector<Chain> chains = PlanChains(o, random);
  Injector injector(chains, random);
  std::vector<Extra> extras;
  std::vector<std::string> manifest;
  int defectCount = 0;

  for (const auto& [kind, count] : o.defects) {
    for (int n = 0; n < count; ++n, ++defectCount) {
      size_t c = 0, k = 0;
      bool placed = false;
      switch (kind) {
        case Kind::kBadName:
        case Kind::kBadTag:
        case Kind::kBadMagic:
        case Kind::kMismatch:
        case Kind::kBadEob: {
          // An extra file between files k-1 and k: it starts where k-1 ends and
          // ends before k does, so the chain stays closed around it.
          placed = injector.Reserve(-1, 0, c, k);
          if (!placed) break;
          const Chain& chain = chains[c];
          const Planned& before = chain.files[k - 1];
          const Planned& after = chain.files[k];
          if (after.end - before.end < 2) {
            placed = false;
            break;
          }
          Planned extra = after;
          extra.start = before.end;
          extra.end = before.end + (after.end - before.end) / 2;
          extra.payloadSeed = uint32_t(random.Next());
          Extra e;
          if (kind == Kind::kBadTag) extra.defect = Defect::kWrongTag;
          if (kind == Kind::kBadMagic) extra.defect = Defect::kWrongMagic;
          if (kind == Kind::kMismatch) extra.defect = Defect::kHeaderTddDiffers;
          if (kind == Kind::kBadEob) extra.defect = Defect::kBadEndMarker;
          e.file = Describe(chain, extra);
          if (kind == Kind::kBadName) {
            // Names the catalogue cannot read, but that the listing matches.
            const std::string good =
                vt::samples::BglName(chain.identity.country, chain.identity.tdd,
                                     chain.identity.letter, extra.end, false);
            const std::string stamp = good.substr(good.size() - 15, 14);
            switch (n % 4) {
              case 0: e.name = "XYZ4" + stamp + "L.BGL"; break;                // country
              case 1: e.name = "BRA4" + stamp + "Q.BGL"; break;                // letter
              case 2: e.name = "BRA4" + stamp.substr(0, 12) + "L.BGL"; break;  // length
              default: e.name = "BRA4" + stamp.substr(0, 4) + "AB" + stamp.substr(6) + "L.BGL";
            }
          }
          const std::string name = e.name.empty() ? e.file.name : e.name;
          manifest.push_back(std::string(NameOf(kind)) + " " + name);
          extras.push_back(std::move(e));
          break;
        }
        case Kind::kGap: {
          // File k starts after file k-1 ended; no later file goes back.
          placed = injector.Reserve(-1, 0, c, k, true);
          if (!placed) break;
          Planned& file = chains[c].files[k];
          const TMoment prevEnd = chains[c].files[k - 1].end;
          if (file.end - prevEnd < 2) {
            placed = false;
            break;
          }
          file.start = prevEnd + (file.end - prevEnd) / 2;
          manifest.push_back("gap " + Describe(chains[c], file).name);
          break;
        }
        case Kind::kClosedGap: {
          // File k opens a gap; file k+1 starts at the end of file k-1 again.
          placed = injector.Reserve(-1, 1, c, k);
          if (!placed) break;
          Chain& chain = chains[c];
          const TMoment prevEnd = chain.files[k - 1].end;
          Planned& opener = chain.files[k];
          if (opener.end - prevEnd < 2) {
            placed = false;
            break;
          }
          opener.start = prevEnd + (opener.end - prevEnd) / 2;
          chain.files[k + 1].start = prevEnd;
          manifest.push_back("closed-gap " + Describe(chain, opener).name + " " +
                             Describe(chain, chain.files[k + 1]).name);
          break;
        }
        case Kind::kCovered: {
          // File k+1 starts where file k starts, so it covers file k.
          placed = injector.Reserve(0, 1, c, k);
          if (!placed) break;
          Chain& chain = chains[c];
          chain.files[k + 1].start = chain.files[k].start;
          manifest.push_back("covered " + Describe(chain, chain.files[k]).name + " " +
                             Describe(chain, chain.files[k + 1]).name);
          break;
        }
      }
      if (!placed) {
        std::cout << "vt_bglgen: no room for defect " << NameOf(kind)
                  << " (too few files per chain)\n";
        return 1;
      }
    }
  }

  std::error_code error;
  std::filesystem::create_directories(o.dir, error);
  if (error) {
    std::cout << "vt_bglgen: cannot create " << o.dir << ": " << error.message() << "\n";
    return 1;
  }
  if (!o.mergeDir.empty()) {
    std::filesystem::create_directories(o.mergeDir, error);
    if (error) {
      std::cout << "vt_bglgen: cannot create " << o.mergeDir << ": " << error.message() << "\n";
      return 1;
    }
  }

  int64_t written = 0;
  int64_t payloadBytes = 0;
  TMoment first = 0, last = 0;
  auto write = [&](std::string_view name, const BglFile& file) -> bool {
    const std::vector<uint8_t> bytes = vt::samples::BglFileBytes(file);
    const std::filesystem::path path = vt::samples::WriteBytes(o.dir, name, bytes);
    if (std::filesystem::file_size(path, error) != bytes.size() || error) {
      std::cout << "vt_bglgen: cannot write " << path.string() << "\n";
      return false;
    }
    ++written;
    payloadBytes += int64_t(file.payloadSize);
    return true;
  };
  for (const Chain& chain : chains) {
    for (const Planned& p : chain.files) {
      const BglFile file = Describe(chain, p);
      if (!write(file.name, file)) return 1;
      if (first == 0 || p.start < first) first = p.start;
      last = std::max(last, p.end);
    }
  }
  for (const Extra& e : extras) {
    if (!write(e.name.empty() ? e.file.name : e.name, e.file)) return 1;
  }

  if (!o.manifest.empty()) {
    std::ofstream out(o.manifest, std::ios::binary | std::ios::trunc);
    for (const std::string& line : manifest) out << line << "\n";
    if (!out) {
      std::cout << "vt_bglgen: cannot write " << o.manifest << "\n";
      return 1;
    }
  }

  std::cout << "vt_bglgen: " << written << " files, " << o.chains << " chains, "
            << vt::MomentToText(first) << " to " << vt::MomentToText(last) << ", " << payloadBytes
            << " payload bytes, " << defectCount << " defects -> " << o.dir << "\n";
  return 0;
}
