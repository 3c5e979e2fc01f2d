// The passes fill the run record: findings, gaps, covering files, removals.
#include "record/run_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "driver/redundant.h"
#include "driver/retention.h"
#include "driver/verify.h"
#include "driver_test_support.h"
#include "platform/platform.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using testsupport::At;
using testsupport::BglFile;
using testsupport::CaptureConsole;
using testsupport::Defect;
using testsupport::MakeBglFile;
using testsupport::WithDefect;
using testsupport::WriteBglFile;

const TMoment t0 = At(2011, 12, 6, 0, 0, 0);

// The fixture runs the real passes over small files in a temporary directory. Findings, gaps and
// removals name a file by its index in the catalogue, not by its name.
class RunRecordTest : public testsupport::DriverTest {
 protected:
  // Scans, sorts, verifies and marks redundant files into the record.
  std::string Audit() { return AuditInto(record); }
  // The parameter hides the fixture's own record, so a test can audit the same directory again
  // into a fresh one.
  std::string AuditInto(TRunRecord& record) {
    record.settings.directory = dir.WithSeparator();
    return CaptureConsole([&] {
      ScanCatalogue(record);
      // Sorting comes before the passes that note entry indexes, because moving entries afterwards
      // would leave those indexes on other files.
      SortCatalogue(record.catalogue);
      FindNewest(record.catalogue);
      VerifyChains(record);
      MarkRedundant(record);
    });
  }
  // Searches the fixture's record only, and is of use only after Audit() has filled and sorted it.
  // Gives -1 for a name that is not in the catalogue.
  int32_t IndexOf(const std::string& name) const {
    for (int32_t i = 0; i < record.catalogue.count; ++i) {
      if (record.catalogue.FileName(record.catalogue.entries[size_t(i)]) == name) return i;
    }
    return -1;
  }

  TRunRecord record;
};

TEST_F(RunRecordTest, VerificationAndRedundancyNoteWhatTheConsoleShows) {
  const BglFile a = MakeBglFile(0, 4, 'L', t0, t0 + 3600);
  const BglFile b = MakeBglFile(0, 4, 'L', t0 + 7200, t0 + 10800);  // gap after a
  // c runs from 00:30 to 04:00. It starts before b (02:00 to 03:00) but ends later, and the checks
  // below expect b to be met first: b reports the gap after 01:00, then c closes it.
  const BglFile c = MakeBglFile(0, 4, 'L', t0 + 1800, t0 + 14400);  // closes it, covers b
  const BglFile d = WithDefect(MakeBglFile(0, 4, 'G', t0, t0 + 3600), Defect::kWrongMagic);
  for (const BglFile* f : {&a, &b, &c, &d}) WriteBglFile(dir.path(), *f);
  std::ofstream(dir.path() / "junk.BGL") << "x";

  Audit();
  const int32_t ia = IndexOf(a.name), ib = IndexOf(b.name), ic = IndexOf(c.name),
                id = IndexOf(d.name);
  EXPECT_EQ(record.UnknownNames(), std::vector<std::string>{"junk.BGL"});
  EXPECT_TRUE(record.FindingsOf(ia).empty());
  EXPECT_EQ(record.FindingsOf(ib), std::vector<std::string>{"GAP!"});
  EXPECT_EQ(record.FindingsOf(ic), std::vector<std::string>{"gap closed!"});
  EXPECT_EQ(record.FindingsOf(id), std::vector<std::string>{"ERROR!"});
  EXPECT_TRUE(record.IsInError(id));
  EXPECT_FALSE(record.IsInError(ib));

  // An assert, since the lines below index the first gap. The gap belongs to the file after the
  // hole and spans 01:00 to 02:00.
  ASSERT_EQ(record.Gaps().size(), 1u);
  EXPECT_EQ(record.Gaps()[0].entry, ib);
  EXPECT_EQ(record.Gaps()[0].from, t0 + 3600);
  EXPECT_EQ(record.Gaps()[0].to, t0 + 7200);
  EXPECT_EQ(record.Gaps()[0].closedBy, ic);

  EXPECT_EQ(record.CoveredBy(ib), ic);
  // a starts at 00:00, half an hour before c, so c does not contain it.
  EXPECT_EQ(record.CoveredBy(ia), -1);
  ASSERT_EQ(record.Chains().size(), 2u);
  // Each chain's last is one past its end: three L files and one G file give 3 + 1 = 4. Summing
  // both leaves the order of the chains open, and junk.BGL belongs to neither.
  EXPECT_EQ(record.Chains()[0].last - record.Chains()[0].first + record.Chains()[1].last -
                record.Chains()[1].first,
            4);
}

TEST_F(RunRecordTest, RetentionRecordsEachRemovalWithReasonAndOutcome) {
  const TMoment newest = At(2011, 12, 6, 0, 0, 0);
  const BglFile old = MakeBglFile(0, 4, 'L', newest - 50 * 86400 - 3600, newest - 50 * 86400);
  // mid starts 50 days back but ends an hour before the newest moment, so it must stay: the end of
  // a file decides its age.
  const BglFile mid = MakeBglFile(0, 4, 'L', newest - 50 * 86400, newest - 3600);
  const BglFile last = MakeBglFile(0, 4, 'L', newest - 3600, newest);
  const BglFile gone = MakeBglFile(0, 4, 'G', newest - 41 * 86400, newest - 40 * 86400);
  const BglFile gLast = MakeBglFile(0, 4, 'G', newest - 40 * 86400, newest - 3600);
  for (const BglFile* f : {&old, &mid, &last, &gone, &gLast}) WriteBglFile(dir.path(), *f);

  struct Case {
    bool dryRun;
  };
  for (const Case& c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.dryRun ? "dry run" : "delete");
    TRunRecord runRecord;
    WriteBglFile(dir.path(), gone);
    WriteBglFile(dir.path(), old);
    AuditInto(runRecord);
    // Must follow the audit: the catalogue still lists the file, so retention tries to delete
    // something that is no longer there.
    fs::remove(dir.path() / gone.name);  // its delete fails
    runRecord.settings.deleteOld = true;
    runRecord.settings.dryRun = c.dryRun;
    const std::string console = CaptureConsole([&] { RunRetention(runRecord); });
    EXPECT_EQ(console.empty(), c.dryRun);
    // The cut-off counts back from the latest end in the catalogue, not from today's clock.
    EXPECT_EQ(runRecord.retentionCutOff, newest - kRetentionDays * 86400);

    ASSERT_EQ(runRecord.Removals().size(), 2u);
    for (const TRemovalRecord& removal : runRecord.Removals()) {
      const std::string name(
          runRecord.catalogue.FileName(runRecord.catalogue.entries[size_t(removal.entry)]));
      SCOPED_TRACE(name);
      EXPECT_TRUE(removal.older);
      EXPECT_EQ(removal.action, TRemovalAction::kDelete);
      EXPECT_EQ(removal.attempted, !c.dryRun);
      if (name == gone.name) {
        EXPECT_FALSE(removal.done);
        // A dry run attempts no delete, so it reports no error even though the file is missing.
        EXPECT_EQ(removal.osError, c.dryRun ? 0 : platform::kErrFileNotFound);
      } else {
        EXPECT_EQ(removal.done, !c.dryRun);
        EXPECT_EQ(fs::exists(dir.path() / name), c.dryRun);
      }
    }
  }
  EXPECT_TRUE(fs::exists(dir.path() / mid.name));
}

}  // namespace
}  // namespace vt
