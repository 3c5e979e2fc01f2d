// The audit of a full directory against the least any audit must do.
//
// Each iteration first runs the floor, a minimal loop that lists the
// directory and, for every file, opens it as the audit does (exclusively),
// reads its first 51 and last 14 bytes and closes it; then the built vantreck
// audits the same directory (no merge, no retention, console discarded). The
// time reported is the audit's; the counters give the floor, their ratio, the
// time per file and the audit's peak memory. Run at 1,000 files and at the
// catalogue's capacity of 12,200, the per-file times show whether the audit
// grows faster than the directory. Each size runs twice: with the generator's
// mix of name forms, and with standard names only.
//
// Targets: audit within 1.5x the floor, peak memory below 16 MiB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

using vt::bench::Clock;
using vt::bench::SecondsSince;
namespace fs = std::filesystem;
namespace platform = vt::platform;

// One generated directory per size, kept for the whole process.
struct Sample {
  vt::testsupport::TempDir root;
  fs::path dir;
  bool ok = false;
};

// With `standardNames` every chain has TDD 4; otherwise three of the eight
// chains have names with another TDD digit or none, and the catalogue scan
// writes a run-log line for each name with a digit other than 4.
Sample& SampleOf(int files, bool standardNames) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Sample>> samples;
  std::unique_ptr<Sample>& sample = samples[{files, standardNames}];
  if (!sample) {
    sample = std::make_unique<Sample>();
    sample->dir = sample->root.path() / "bgls";
    std::vector<std::string> args = {"--seed", "1", "--chains", "8", "--files",
                                     std::to_string(files), "--days", "60", "--payload",
                                     "64-4096", sample->dir.string()};
    if (standardNames) args.insert(args.begin(), "--standard-names");
    sample->ok = vt::bench::Generate(args) == 0;
  }
  return *sample;
}

// The floor: answers the number of files read.
int64_t FloorPass(const std::string& dir) {
  platform::DirReader reader;
  if (reader.Open(dir) != 0) return 0;
  platform::DirEntry entry;
  int64_t files = 0;
  uint8_t head[51];
  uint8_t tail[14];
  while (reader.Next(entry)) {
    constexpr uint32_t kNotOrdinary =
        platform::kAttrDirectory | platform::kAttrSystem | platform::kAttrHidden;
    if ((entry.attributes & kNotOrdinary) != 0) continue;
    platform::File file;
    if (platform::OpenFile(dir + "/" + entry.name, platform::Access::kRead,
                           platform::Share::kExclusive, platform::Disposition::kOpenExisting,
                           file) != 0) {
      continue;
    }
    size_t got = 0;
    int64_t size = 0;
    file.Read(head, sizeof head, got);
    file.Size(size);
    if (size >= int64_t(sizeof tail) && file.Seek(size - int64_t(sizeof tail)) == 0) {
      file.Read(tail, sizeof tail, got);
    }
    file.Close();
    ++files;
  }
  reader.Close();
  return files;
}

void BM_AuditAgainstFloor(benchmark::State& state) {
  const int files = int(state.range(0));
  Sample& sample = SampleOf(files, state.range(1) != 0);
  if (!sample.ok) {
    state.SkipWithError("vt_bglgen failed");
    return;
  }
  const std::string dir = sample.dir.string();
  const fs::path work = sample.root.path();
  FloorPass(dir);  // warm the cache for both

  double floorTotal = 0, auditTotal = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int64_t read = FloorPass(dir);
    floorTotal += SecondsSince(start);
    if (read != files) {
      state.SkipWithError("the floor did not read every file");
      return;
    }
    double seconds = 0;
    if (vt::bench::RunVantreck(work, {dir}, seconds) != 0) {
      state.SkipWithError("the audit did not end with exit code 0");
      return;
    }
    auditTotal += seconds;
    state.SetIterationTime(seconds);
  }
  const double n = double(state.iterations());
  state.counters["floor_ms"] = floorTotal / n * 1e3;
  state.counters["ratio"] = auditTotal / floorTotal;
  state.counters["audit_us_per_file"] = auditTotal / n / files * 1e6;
  state.counters["floor_us_per_file"] = floorTotal / n / files * 1e6;
  state.counters["peak_KiB"] = double(vt::bench::PeakKiB(work, {dir}));
}

BENCHMARK(BM_AuditAgainstFloor)
    ->ArgNames({"files", "standard_names"})
    ->Args({1000, 0})
    ->Args({12200, 0})
    ->Args({1000, 1})
    ->Args({12200, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
