// Merge planning: the cut-off, the day groups, the day merge and the loop
// over the day groups.
#include "merge/merge_plan.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bgl/little_endian.h"
#include "merge/dia_de_merge.h"
#include "merge/merge_test_support.h"
#include "record/run_record.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using testsupport::AddEntry;
using testsupport::At;
using testsupport::BglFile;
using testsupport::DirNames;
using testsupport::LogTail;
using testsupport::MakeBglFile;
using testsupport::ReadBytes;
using Bytes = std::vector<uint8_t>;

const TMoment kNewest = At(2011, 12, 6, 13, 45, 10);
// The middle number is the letter code, 0 for L and 1 for G; the last is the 4 of BRA4.
const TChainKey kBra4L{0, 0, 4};
const TChainKey kBra4G{0, 1, 4};

// Settings and catalogue live inside record_, as in a run. With 10 days and a newest file ending
// at kNewest, the cut-off is 2011/11/26 00:00:00, so tests that plan catalogue one file ending
// then to fix it.
class MergePlanTest : public ::testing::Test {
 protected:
  MergePlanTest() {
    record_.settings.directory = src();
    fs::create_directory(srcDir());
    fs::create_directory(outDir());
    merge_.enabled = true;
    merge_.perDay = true;
    merge_.days = 10;
    merge_.mergePath = out();
  }

  fs::path srcDir() const { return root_.path() / "src"; }
  fs::path outDir() const { return root_.path() / "out"; }
  std::string src() const { return srcDir().string() + "/"; }
  std::string out() const { return outDir().string() + "/"; }

  // A file of chain BRA4<letter>, written to the source directory and
  // catalogued.
  BglFile Catalogue(char letter, TMoment start, TMoment end, size_t payload = 0,
                    bool redundant = false) {
    const BglFile file = MakeBglFile(0, 4, letter, start, end, payload);
    testsupport::WriteBglFile(srcDir(), file);
    AddEntry(catalogue_, file, redundant);
    return file;
  }
  // `count` consecutive files of one hour each, the last ending at `end`.
  void CatalogueRun(char letter, TMoment end, int count, size_t payload = 7) {
    // Counts down so the oldest file is catalogued first. With end 12:00 and count 3 the files are
    // 09-10, 10-11 and 11-12, each starting where the one before ends.
    for (int i = count - 1; i >= 0; --i) {
      Catalogue(letter, end - (i + 1) * 3600, end - i * 3600, payload);
    }
  }
  void Plan() {
    // The cut-off must be set before the groups are built, as it decides which files enter and is
    // the group key in all mode.
    plan_.cutOff = ComputeMergeCutOff(merge_, catalogue_.newest);
    BuildDayGroups(plan_, merge_, catalogue_, record_);
  }
  // The list hands out its items by a base type; the cast holds because BuildDayGroups fills it
  // with TDiaDeMerge objects. Check Count() before indexing.
  TDiaDeMerge& Group(int i) { return static_cast<TDiaDeMerge&>(plan_.dayGroups->ItemsInt(i)); }
  std::vector<TMoment> Ends(const TMerged& chain) {
    std::vector<TMoment> ends;
    for (const TMergeFile& f : chain.Files()) ends.push_back(f.sob.identity.info.moment);
    return ends;
  }

  testsupport::TempDir root_;
  TRunRecord record_;
  // These two are aliases into record_, so a change through them is what the code under test sees
  // in the record. They must stay declared after record_, which they bind to.
  TCatalogue& catalogue_ = record_.catalogue;
  TMergeSettings& merge_ = record_.settings.merge;
  TMergePlan plan_;
};

// The time of day is dropped before the days are subtracted: 2011/12/06 13:45:10 becomes midnight
// of the 6th, and ten days back is 2011/11/26. Zero days leaves midnight of the newest day itself.
TEST_F(MergePlanTest, CutOffIsMidnightDaysBeforeTheNewestDay) {
  merge_.mergePath = "D:\\merged\\";
  LogTail log;
  EXPECT_EQ(ComputeMergeCutOff(merge_, kNewest), At(2011, 11, 26, 0, 0, 0));
  merge_.perDay = false;
  merge_.days = 0;
  EXPECT_EQ(ComputeMergeCutOff(merge_, kNewest), At(2011, 12, 6, 0, 0, 0));
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             "merge por-dia corte=D-10=2011/11/26-00:00:00 em D:\\merged\\",
                             "merge all corte=D-0=2011/12/06-00:00:00 em D:\\merged\\"}));
}

// The edges are one second apart: an end at 23:59:59 belongs to the 25th, one at 00:00:00 belongs
// to the 26th and still equals the cut-off, and one at 00:00:01 is out.
TEST_F(MergePlanTest, PerDayGroupsTakeFilesEndingAtOrBeforeTheCutOffByTheirEndDay) {
  // Chain order: G before L.
  const BglFile g = Catalogue('G', At(2011, 11, 25, 20, 0, 0), At(2011, 11, 26, 0, 0, 0));
  Catalogue('L', At(2011, 11, 25, 9, 0, 0), At(2011, 11, 25, 10, 0, 0), 0, true);  // redundant
  const BglFile l1 = Catalogue('L', At(2011, 11, 25, 10, 0, 0), At(2011, 11, 25, 23, 59, 59));
  const BglFile l2 = Catalogue('L', At(2011, 11, 25, 23, 59, 59), At(2011, 11, 26, 0, 0, 0));
  Catalogue('L', At(2011, 11, 26, 0, 0, 0), At(2011, 11, 26, 0, 0, 1));  // after the cut-off
  Catalogue('L', At(2011, 11, 26, 0, 0, 1), kNewest);
  Plan();

  // Fatal, because Group() below would index past the list if a group were missing.
  ASSERT_EQ(plan_.dayGroups->Count(), 2);
  // The G file of the 26th comes first in the catalogue, yet the 25th is the first group: groups
  // are ordered by day, not by first appearance.
  TDiaDeMerge& day25 = Group(0);
  EXPECT_EQ(day25.DayKey(), At(2011, 11, 25, 0, 0, 0));
  ASSERT_EQ(day25.ChainCount(), 1);
  EXPECT_EQ(day25.Chain(0).ChainKey(), kBra4L);
  EXPECT_EQ(Ends(day25.Chain(0)), std::vector<TMoment>{l1.header.identity.moment});

  TDiaDeMerge& day26 = Group(1);
  EXPECT_EQ(day26.DayKey(), At(2011, 11, 26, 0, 0, 0));
  ASSERT_EQ(day26.ChainCount(), 2);  // in catalogue order
  EXPECT_EQ(day26.Chain(0).ChainKey(), kBra4G);
  EXPECT_EQ(day26.Chain(1).ChainKey(), kBra4L);
  EXPECT_EQ(Ends(day26.Chain(0)), std::vector<TMoment>{g.header.identity.moment});
  EXPECT_EQ(Ends(day26.Chain(1)), std::vector<TMoment>{l2.header.identity.moment});
  EXPECT_EQ(day26.Chain(1).Files()[0].fileName, l2.name);
  EXPECT_EQ(day26.Chain(1).Files()[0].payloadLength, 0);
}

// Ends from 1 to 26 November land in a single group, with the cut-off's own midnight still
// included. The redundant file ending on the 25th is left out here as well.
TEST_F(MergePlanTest, AllModeMakesOneGroupKeyedByTheCutOff) {
  merge_.perDay = false;
  Catalogue('G', At(2011, 11, 20, 0, 0, 0), At(2011, 11, 20, 1, 0, 0));
  Catalogue('L', At(2011, 11, 1, 0, 0, 0), At(2011, 11, 1, 1, 0, 0));
  Catalogue('L', At(2011, 11, 1, 1, 0, 0), At(2011, 11, 25, 1, 0, 0), 0, true);  // redundant
  Catalogue('L', At(2011, 11, 1, 1, 0, 0), At(2011, 11, 26, 0, 0, 0));
  Catalogue('L', At(2011, 11, 26, 0, 0, 0), kNewest);
  Plan();
  ASSERT_EQ(plan_.dayGroups->Count(), 1);
  EXPECT_EQ(Group(0).DayKey(), plan_.cutOff);
  ASSERT_EQ(Group(0).ChainCount(), 2);
  EXPECT_EQ(Ends(Group(0).Chain(1)),
            (std::vector<TMoment>{At(2011, 11, 1, 1, 0, 0), At(2011, 11, 26, 0, 0, 0)}));
}

// The first file ends well before the cut-off and would form a group, so each empty list comes
// from the switch or the error flag alone.
TEST_F(MergePlanTest, NoGroupsWhenMergingIsOffOrTheRunHasErrors) {
  Catalogue('L', At(2011, 11, 1, 0, 0, 0), At(2011, 11, 1, 1, 0, 0));
  Catalogue('L', At(2011, 11, 1, 1, 0, 0), kNewest);
  merge_.enabled = false;
  Plan();
  ASSERT_NE(plan_.dayGroups, nullptr);  // created all the same
  EXPECT_EQ(plan_.dayGroups->Count(), 0);

  merge_.enabled = true;
  record_.SetErrorsFound();
  // Called directly on the same plan, whose list was already built; the cut-off from Plan() still
  // applies.
  BuildDayGroups(plan_, merge_, catalogue_, record_);
  EXPECT_EQ(plan_.dayGroups->Count(), 0);

  LogTail log;
  // An empty list still ends with the closing line, and nothing else is logged.
  MergeDayGroups(plan_, record_);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"merged!"});
}

// A day group on 2011/11/26 with the given number of one-hour files per
// chain (chains BRA4L, BRA4G, ...); files written to the source directory.
std::unique_ptr<TDiaDeMerge> DayGroup(const fs::path& dir, const std::vector<int>& filesPerChain) {
  static const char kLetters[] = "LGENTXM";
  auto group = std::make_unique<TDiaDeMerge>(At(2011, 11, 26, 0, 0, 0));
  for (size_t c = 0; c < filesPerChain.size(); ++c) {
    // Each further chain ends a minute earlier, so chain 0 holds the group's latest file: with
    // three chains the last ends are 23:58, 23:57 and 23:56. kLetters allows at most seven chains.
    const TMoment last = At(2011, 11, 26, 23, 58, 0) - TMoment(c) * 60;
    for (int i = filesPerChain[c] - 1; i >= 0; --i) {
      const BglFile file =
          MakeBglFile(0, 4, kLetters[c], last - (i + 1) * 3600, last - i * 3600, 5);
      testsupport::WriteBglFile(dir, file);
      // ChainFor yields the chain for the key, so all files of one letter gather in the same
      // chain. The length 5 must equal the payload given to MakeBglFile, or the writer would find
      // a source of another size.
      group->ChainFor(ChainKeyOf(SobInfoOf(file.header).identity))
          .AddFile(SobInfoOf(file.header), 5, file.name);
    }
  }
  return group;
}

// The comparison is strict: 2 files in 1 chain and 10 in 5 are not enough, 3 in 1 and 11 in 5 are.
// The count is over the whole day, so in the last case chains with only two files are written too.
TEST_F(MergePlanTest, ADayIsWrittenOnlyWithMoreThanTwiceAsManyFilesAsChains) {
  struct Case {
    std::vector<int> filesPerChain;
    bool written;
  };
  const Case cases[] = {
      {{2}, false},
      {{3}, true},
      {{2, 2, 2, 2, 2}, false},
      {{3, 2, 2, 2, 2}, true},
  };
  for (const Case& c : cases) {
    // The cases share target names, and a file left from an earlier case would make the next merge
    // fail because its target exists.
    fs::remove_all(outDir());
    fs::create_directory(outDir());
    auto group = DayGroup(srcDir(), c.filesPerChain);
    int files = 0;
    for (int n : c.filesPerChain) files += n;
    SCOPED_TRACE(std::to_string(c.filesPerChain.size()) + " chains, " + std::to_string(files));

    LogTail log;
    // A day left unwritten for having too few files is a success as well; false is kept for a
    // chain that failed.
    EXPECT_TRUE(MergeDay(*group, src(), out(), record_, TMergeMode{}));
    const auto texts = log.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "merge 2011.11.26: " + std::to_string(files) + " files in " +
                            std::to_string(c.filesPerChain.size()) +
                            " chains, most recent file 2011/11/26-23:58:00");
    // Every chain, one file each, all ending one second after the group's
    // latest file.
    std::set<std::string> expected;
    if (c.written) {
      for (size_t i = 0; i < c.filesPerChain.size(); ++i) {
        expected.insert(std::string("BRA420111126235801") + "LGENTXM"[i] + ".BGL");
      }
    }
    // The name's moment comes from the group, not the chain: chain G ends at 23:57:00 here but is
    // still named 235801.
    EXPECT_EQ(DirNames(outDir()), expected);
  }
}

// Counted before trimming, 5 files in 2 chains would pass the limit of 4. The new file starts at
// 22:00, ahead of the second L file at 22:58, which is therefore dropped, while the first, from
// 21:58, stays.
TEST_F(MergePlanTest, TrimmingComesBeforeCounting) {
  // 5 files in 2 chains, one of them covered by the next: 4 files, not written.
  auto group = DayGroup(srcDir(), {2, 2});
  // Starts after the first file of its chain, before the second.
  const BglFile covering =
      MakeBglFile(0, 4, 'L', At(2011, 11, 26, 22, 0, 0), At(2011, 11, 26, 23, 59, 0), 5);
  testsupport::WriteBglFile(srcDir(), covering);
  group->Chain(0).AddFile(SobInfoOf(covering.header), 5, covering.name);

  LogTail log;
  EXPECT_TRUE(MergeDay(*group, src(), out(), record_, TMergeMode{}));
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{"TiraIntersec BRA4L 3->2",
                                      "merge 2011.11.26: 4 files in 2 chains, most recent file "
                                      "2011/11/26-23:59:00"}));
  EXPECT_TRUE(DirNames(outDir()).empty());
}

// 9 files in 3 chains are enough to write. L is merged, G meets the existing file, and E is never
// begun; the L file already written is not taken back.
TEST_F(MergePlanTest, AFailedChainStopsTheDay) {
  auto group = DayGroup(srcDir(), {3, 3, 3});
  // The second chain's merged file exists already.
  testsupport::WriteBytes(outDir(), "BRA420111126235801G.BGL", Bytes{1});

  LogTail log;
  EXPECT_FALSE(MergeDay(*group, src(), out(), record_, TMergeMode{}));
  EXPECT_EQ(DirNames(outDir()),
            (std::set<std::string>{"BRA420111126235801L.BGL", "BRA420111126235801G.BGL"}));
  // 4245 is the writer's result for a target that already exists.
  EXPECT_TRUE(log.Has("end merge erro:4245"));
  EXPECT_FALSE(log.HasPrefix("writing merged BRA420111126235801E"));
}

// Three days of two chains before the cut-off, and the newest file after it.
class MergeDayGroupsTest : public MergePlanTest {
 protected:
  // G is catalogued before L to keep chain order. Every day has more than twice as many files as
  // chains (3 in 1 on the 23rd, 6 in 2 on the 24th and 25th), so each is due for writing. The
  // payload sizes differ by run, so a length in an index tells which run it came from.
  MergeDayGroupsTest() {
    CatalogueRun('G', At(2011, 11, 24, 12, 0, 0), 3, 11);
    CatalogueRun('G', At(2011, 11, 25, 12, 0, 0), 3, 13);
    CatalogueRun('L', At(2011, 11, 23, 12, 0, 0), 3, 17);
    CatalogueRun('L', At(2011, 11, 24, 12, 0, 0), 3, 19);
    CatalogueRun('L', At(2011, 11, 25, 12, 0, 0), 3, 23);
    Catalogue('L', At(2011, 11, 25, 12, 0, 0), kNewest);
  }
  std::vector<std::string> DayLines(const LogTail& log) {
    std::vector<std::string> days;
    for (const std::string& text : log.Texts()) {
      // The year in the prefix keeps out the cut-off's own line, which also begins with "merge ";
      // the ten characters from position 6 are the date.
      if (text.rfind("merge 2011.", 0) == 0) days.push_back(text.substr(6, 10));
    }
    return days;
  }
};

// The catalogue lists G's days before L's 23rd, so the order seen here comes from the groups. Each
// file is named one second after its day's last end at 12:00:00.
TEST_F(MergeDayGroupsTest, MergesTheDaysOldestFirst) {
  Plan();
  LogTail log;
  MergeDayGroups(plan_, record_);
  EXPECT_EQ(DayLines(log), (std::vector<std::string>{"2011.11.23", "2011.11.24", "2011.11.25"}));
  EXPECT_EQ(log.Last(), "merged!");
  EXPECT_FALSE(record_.ErrorsFound());
  EXPECT_EQ(DirNames(outDir()),
            (std::set<std::string>{"BRA420111123120001L.BGL", "BRA420111124120001G.BGL",
                                   "BRA420111124120001L.BGL", "BRA420111125120001G.BGL",
                                   "BRA420111125120001L.BGL"}));
}

// The 24th fails at L, after its G chain, and the 25th is not started. The error line comes just
// before the closing line, which is logged even so.
TEST_F(MergeDayGroupsTest, AFailedDayStopsTheMergeAndFailsTheRun) {
  testsupport::WriteBytes(outDir(), "BRA420111124120001L.BGL", Bytes{1});
  Plan();
  LogTail log;
  MergeDayGroups(plan_, record_);
  EXPECT_EQ(DayLines(log), (std::vector<std::string>{"2011.11.23", "2011.11.24"}));
  const auto texts = log.Texts();
  // Guards the index below: size() - 2 is unsigned and would wrap around with fewer than two
  // lines.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "error writing merged bgls!");
  EXPECT_EQ(texts.back(), "merged!");
  EXPECT_TRUE(record_.ErrorsFound());
}

// The outcomes the record holds, in order: "NAME written", "NAME would fail
// 4245", ...
std::vector<std::string> Outcomes(const TRunRecord& record) {
  std::vector<std::string> outcomes;
  for (const TMergeRecord& merge : record.Merges()) {
    switch (merge.Outcome()) {
      case TMergeOutcome::kWritten: outcomes.push_back(merge.name + " written"); break;
      case TMergeOutcome::kFailed:
        outcomes.push_back(merge.name + " failed " + std::to_string(merge.result));
        break;
      case TMergeOutcome::kAlreadyMerged: outcomes.push_back(merge.name + " already"); break;
      case TMergeOutcome::kWouldWrite: outcomes.push_back(merge.name + " would write"); break;
      case TMergeOutcome::kWouldFail:
        outcomes.push_back(merge.name + " would fail " + std::to_string(merge.result));
        break;
    }
  }
  return outcomes;
}

// The forecast has to stop at the same chain as the real run: G of the 24th would still be
// written, L would fail, and the 25th gets no record at all.
TEST_F(MergeDayGroupsTest, ADryRunStopsWhereTheRealRunWouldFailAndWritesNothing) {
  testsupport::WriteBytes(outDir(), "BRA420111124120001L.BGL", Bytes{1});
  Plan();
  record_.settings.dryRun = true;
  LogTail log;
  MergeDayGroups(plan_, record_);

  EXPECT_EQ(Outcomes(record_), (std::vector<std::string>{
                                   "BRA420111123120001L.BGL would write",
                                   "BRA420111124120001G.BGL would write",
                                   "BRA420111124120001L.BGL would fail 4245",
                               }));
  EXPECT_EQ(record_.Merges().back().failure, out() + "BRA420111124120001L.BGL exists");
  // The run ends as the real one would, but reports none of the merge's
  // own lines.
  EXPECT_TRUE(record_.ErrorsFound());
  EXPECT_EQ(DayLines(log), (std::vector<std::string>{"2011.11.23", "2011.11.24"}));
  EXPECT_FALSE(log.HasPrefix("writing merged"));
  EXPECT_FALSE(log.Has("error writing merged bgls!"));
  EXPECT_FALSE(log.Has("merged!"));
  EXPECT_EQ(DirNames(outDir()), std::set<std::string>{"BRA420111124120001L.BGL"});
}

TEST_F(MergeDayGroupsTest, SkipMergedLeavesTheSameMergedFilesAndRefusesADifferentOne) {
  Plan();
  // This first run has skipMerged off and writes the five files that the later runs compare
  // against.
  MergeDayGroups(plan_, record_);
  ASSERT_FALSE(record_.ErrorsFound());
  std::map<std::string, Bytes> merged;
  for (const std::string& name : DirNames(outDir())) merged[name] = ReadBytes(outDir() / name);
  ASSERT_EQ(merged.size(), 5u);
  merge_.skipMerged = true;
  // Another run on the same catalogue, into a record of its own.
  const auto again = [&](TRunRecord& record) {
    // Copying the settings would overwrite the caller's dryRun, so it is saved and put back. The
    // copy carries skipMerged, as merge_ is part of record_.settings.
    const bool dryRun = record.settings.dryRun;
    record.settings = record_.settings;
    record.settings.dryRun = dryRun;
    TMergePlan plan;
    plan.cutOff = ComputeMergeCutOff(merge_, catalogue_.newest);
    // The plan comes from the first record's catalogue, but errors go to the passed one; a record
    // that already had errors would get no groups, so each run needs a fresh one.
    BuildDayGroups(plan, merge_, catalogue_, record);
    MergeDayGroups(plan, record);
  };

  // The next night's run: every merged file is there as it would be written.
  TRunRecord second;
  LogTail log;
  again(second);
  EXPECT_FALSE(second.ErrorsFound());
  EXPECT_EQ(Outcomes(second), (std::vector<std::string>{
                                  "BRA420111123120001L.BGL already",
                                  "BRA420111124120001G.BGL already",
                                  "BRA420111124120001L.BGL already",
                                  "BRA420111125120001G.BGL already",
                                  "BRA420111125120001L.BGL already",
                              }));
  EXPECT_TRUE(log.Has("already merged BRA420111124120001G.BGL"));
  EXPECT_FALSE(log.HasPrefix("writing merged"));
  EXPECT_EQ(log.Last(), "merged!");
  // Accepting a file must not rewrite it: the bytes equal those of the first run.
  for (const auto& [name, bytes] : merged) EXPECT_EQ(ReadBytes(outDir() / name), bytes) << name;

  // One of them holds other sources: refused as before, and the log says why.
  testsupport::WriteBytes(outDir(), "BRA420111124120001G.BGL", Bytes{1, 2, 3});
  TRunRecord third;
  LogTail log3;
  again(third);
  EXPECT_TRUE(third.ErrorsFound());
  EXPECT_EQ(Outcomes(third), (std::vector<std::string>{
                                 "BRA420111123120001L.BGL already",
                                 "BRA420111124120001G.BGL failed 4245",
                             }));
  EXPECT_TRUE(
      log3.Has("BRA420111124120001G.BGL is not the same merge: it is 3 bytes, this run "
               "would write " +
               std::to_string(merged["BRA420111124120001G.BGL"].size())));
  EXPECT_TRUE(log3.Has("end merge erro:4245"));

  // A dry run sees the same.
  TRunRecord dry;
  // Set before the call, since again() reads it from the record before copying the other settings.
  dry.settings.dryRun = true;
  again(dry);
  EXPECT_EQ(Outcomes(dry), (std::vector<std::string>{
                               "BRA420111123120001L.BGL already",
                               "BRA420111124120001G.BGL would fail 4245",
                           }));
  EXPECT_EQ(dry.Merges().back().failure,
            out() +
                "BRA420111124120001G.BGL exists and is not the same merge: it is 3 bytes, "
                "this run would write " +
                std::to_string(merged["BRA420111124120001G.BGL"].size()));
}

// Whatever the merge does, every source stays as it was, and every merged
// file holds exactly the payloads its index names, taken from those sources.
TEST_F(MergeDayGroupsTest, NothingIsLost) {
  testsupport::WriteBytes(outDir(), "BRA420111124120001L.BGL", Bytes{1});  // one day fails
  std::map<std::string, Bytes> sources;
  // Letter and end moment identify a source here, because the files within a chain all end at
  // different times. Only codes 0 and 1 fit this array.
  std::map<TMoment, std::string> sourceByEnd[2];  // per letter code (L 0, G 1)
  for (int32_t i = 0; i < catalogue_.count; ++i) {
    const TBglEntry& entry = catalogue_.entries[size_t(i)];
    const std::string name(catalogue_.FileName(entry));
    sources[name] = ReadBytes(srcDir() / name);
    sourceByEnd[entry.name.info.letter][entry.name.info.moment] = name;
  }
  Plan();
  MergeDayGroups(plan_, record_);

  // Covers every catalogued file, including those of the failed day and the newest one, which was
  // never due for merging.
  for (const auto& [name, bytes] : sources) EXPECT_EQ(ReadBytes(srcDir() / name), bytes) << name;
  int mergedSources = 0;
  for (const std::string& name : DirNames(outDir())) {
    const Bytes merged = ReadBytes(outDir() / name);
    if (merged.size() == 1) continue;  // the file that made the day fail
    // 51 bytes of SOB record and 28 of index head, then the 14-byte trailer: the least a merged
    // file can hold, and enough to read the count at 51 + 8 = 59.
    ASSERT_GE(merged.size(), 79u + 14) << name;
    const uint16_t n = GetU16(&merged[59]);
    // Payloads follow the last entry without a gap: with three entries the first starts at 79 +
    // 120 = 199.
    size_t offset = 79 + 40 * size_t(n);
    for (uint16_t i = 0; i < n; ++i) {
      const uint8_t* entry = &merged[79 + 40 * size_t(i)];
      // An entry holds the start moment in its first 4 bytes, then the identity, and the payload
      // length at offset 36.
      const TBglInfo identity = DecodeBglInfo(entry + 4);
      const int32_t length = GetI32(entry + 36);
      // Looking up an unknown moment in the map yields an empty name, which the next check turns
      // into a failure.
      const std::string source = sourceByEnd[identity.letter][identity.moment];
      ASSERT_FALSE(source.empty()) << name << " names an unknown source";
      const Bytes& original = sources[source];
      // The length in the index must account for the whole source: one from L's run on the 23rd is
      // 51 + 17 + 14 = 82 bytes.
      ASSERT_EQ(original.size(), 51 + size_t(length) + 14);
      EXPECT_TRUE(
          std::equal(original.begin() + 51, original.end() - 14, merged.begin() + long(offset)))
          << name << " / " << source;
      offset += size_t(length);
      ++mergedSources;
    }
    // After the last payload only the trailer may remain, so no byte in the file goes unaccounted
    // for.
    EXPECT_EQ(offset + 14, merged.size()) << name;
  }
  // Without this total the test would also pass if nothing had been merged.
  EXPECT_EQ(mergedSources, 6);  // the days 23 (L) and 24 (G); 24 (L) failed, 25 skipped
}

}  // namespace
}  // namespace vt
