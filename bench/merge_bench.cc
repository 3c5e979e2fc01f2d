// The merge of more than 1 GiB of payload against copying the same bytes.
//
// The sample: 2 chains of 512 files with 1 MiB of payload each. Each
// iteration runs the floor first: cat of every source file into one file of
// the merge directory, then that file forced to stable storage (the merge
// syncs each merged file before it names it, so the floor does too; the time
// of cat alone is reported as well). Then the built vantreck merges all files
// (-MERGE_ALL:-1: the cut-off lies after the newest day) into the same
// folder. The merged files are removed between iterations.
//
// Targets: merge within 1.2x the floor, peak memory below 16 MiB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench_support.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

using vt::bench::Clock;
using vt::testsupport::ShellQuote;
using vt::bench::SecondsSince;
namespace fs = std::filesystem;

constexpr int kFiles = 1024;
constexpr int64_t kPayload = 1 << 20;
constexpr int64_t kTotalPayload = kFiles * kPayload;

void ClearDirectory(const fs::path& dir) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) fs::remove(entry.path(), error);
}

int64_t BytesIn(const fs::path& dir) {
  int64_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(dir)) bytes += int64_t(entry.file_size());
  return bytes;
}

void BM_MergeAgainstCat(benchmark::State& state) {
  vt::testsupport::TempDir root;
  // Sources, merged files and the floor's copy (never both at once).
  const fs::space_info space = fs::space(root.path());
  if (space.available < uint64_t(3.5 * double(kTotalPayload))) {
    state.SkipWithError("less than 3.5 GiB free for the sample");
    return;
  }
  const fs::path dir = root.path() / "bgls";
  const fs::path merged = root.path() / "merged";
  if (vt::bench::Generate({"--seed", "1", "--chains", "2", "--files", std::to_string(kFiles),
                           "--days", "30", "--payload", std::to_string(kPayload),
                           "--merge-dir", merged.string(), dir.string()}) != 0) {
    state.SkipWithError("vt_bglgen failed");
    return;
  }
  const std::vector<std::string> args = {dir.string(), "-MERGE_ALL:-1",
                                         "-MERGE_PATH:" + merged.string()};
  const fs::path copy = merged / "cat.out";

  double catTotal = 0, floorTotal = 0, mergeTotal = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    if (vt::platform::RunShell("cat " + ShellQuote(dir.string()) + "/*.BGL > " +
                               ShellQuote(copy.string())) !=
        0) {
      state.SkipWithError("cat failed");
      return;
    }
    catTotal += SecondsSince(start);
    vt::platform::RunShell("sync " + ShellQuote(copy.string()));
    floorTotal += SecondsSince(start);
    ClearDirectory(merged);

    double seconds = 0;
    if (vt::bench::RunVantreck(root.path(), args, seconds) != 0) {
      state.SkipWithError("the merge did not end with exit code 0");
      return;
    }
    mergeTotal += seconds;
    state.SetIterationTime(seconds);
    if (BytesIn(merged) < kTotalPayload) {
      state.SkipWithError("the merged files hold less than the payload");
      return;
    }
    ClearDirectory(merged);
  }
  const double n = double(state.iterations());
  state.counters["GiB"] = double(kTotalPayload) / double(1 << 30);
  state.counters["cat_s"] = catTotal / n;
  state.counters["floor_s"] = floorTotal / n;
  state.counters["ratio"] = mergeTotal / floorTotal;
  state.counters["ratio_to_cat"] = mergeTotal / catTotal;
  state.counters["peak_KiB"] = double(vt::bench::PeakKiB(root.path(), args));
  ClearDirectory(merged);
}

BENCHMARK(BM_MergeAgainstCat)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
