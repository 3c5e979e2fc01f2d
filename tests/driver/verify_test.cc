/*
 * Builds BGL files in temporary directories, runs the chain verification over them and compares
 * the console text byte for byte with text put together from the same file descriptions. Data
 * passes from a BglFile to the disk, then by scan and sort into the catalogue inside a TRunRecord,
 * which VerifyChains reads and updates with payload lengths and the error state. The scan has to
 * come before the pass, since the pass works on the catalogue's entries. Waits and read failures
 * are produced by wrappers put in place of the native file system, and ReadFileEnds is also tested
 * by itself.
 */
#include "driver/verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "driver_test_support.h"
#include "platform/platform.h"
#include "runtime/failure.h"
#include "runtime/format.h"

namespace vt {
namespace {

using testsupport::At;
using testsupport::BglFile;
using testsupport::BglFileBytes;
using testsupport::CaptureConsole;
using testsupport::Defect;
using testsupport::EndMarker;
using testsupport::MakeBglFile;
using testsupport::TempDir;
using testsupport::WithDefect;
using testsupport::WriteBglFile;
using testsupport::WriteBytes;

// The carriage return goes back to column 0, 79 blanks overwrite what stood there, and the second
// return leaves the cursor ready for the next text. kClose ends in a line break instead, so what
// follows starts on a new line.
const std::string kErase = "\r" + std::string(79, ' ') + "\r";
const std::string kClose = "\r" + std::string(79, ' ') + "\n";
const TMoment t0 = At(2011, 12, 6, 0, 0, 0);

// The name column: the name without extension, padded to 25.
std::string Column(const std::string& fileName) {
  std::string base = fileName.substr(0, fileName.find('.'));
  // The base name may have at most 25 characters: the subtraction is unsigned, so a longer one
  // would ask for a huge string and throw. A 19-character name gets 6 blanks, an 18-character one
  // 7.
  return base + std::string(25 - base.size(), ' ');
}

std::string Span(TMoment start, TMoment end) {
  return "  " + MomentToText(start) + " -> " + MomentToText(end);
}

// The moment in the header's identity is the end of the file's span, and it is also the moment in
// the file name: a span from 00:00:00 to 01:00:00 gives a name with 010000.
std::string Span(const BglFile& f) { return Span(f.header.start, f.header.identity.moment); }

class VerifyChainsTest : public testsupport::DriverTest {
 protected:
  // Scans and sorts the directory, then runs the pass; answers its console.
  std::string Verify(bool listAll = false) {
    // Scan and sort run outside the capture, so the answer holds the pass's text alone. Each call
    // scans again and therefore sees files changed since the previous one.
    ScanAndSort(record);
    record.settings.listAll = listAll;
    return CaptureConsole([&] { VerifyChains(record); });
  }
  const TBglEntry& Entry(int i) const { return catalogue.entries[size_t(i)]; }

  TRunRecord record;
  // An alias into record, declared after it because members are initialised in the order of their
  // declaration.
  TCatalogue& catalogue = record.catalogue;
};

TEST_F(VerifyChainsTest, ChainThatJoinsExactlyErasesEachLine) {
  BglFile a = MakeBglFile(0, 4, 'L', t0, t0 + 3600, 10);
  BglFile b = MakeBglFile(0, 4, 'L', t0 + 3600, t0 + 7200, 7);
  b.end = EndMarker::kOne;
  BglFile c = MakeBglFile(0, 4, 'L', t0 + 7200, t0 + 86399, 0);
  c.trailerSecondByte = 0xFF;
  // Written out of chain order, so the expected order has to come from the sort. The three files
  // also differ in how they end: the default trailer, the single '1' and a trailer whose second
  // byte is 0xFF.
  for (const BglFile* f : {&c, &a, &b}) WriteBglFile(dir.path(), *f);

  // The first line is spelled out rather than built, which ties the helpers Column and Span to a
  // literal text: 6 blanks of padding and 2 before the span. Each start equals the previous end
  // (3600, then 7200), so no line has a finding.
  EXPECT_EQ(Verify(),
            kErase + "BRA420111206010000L        2011/12/06-00:00:00 -> 2011/12/06-01:00:00" +
                kErase + Column(b.name) + Span(b) + kErase + Column(c.name) + Span(c) + kClose);
  EXPECT_FALSE(record.ErrorsFound());
  EXPECT_EQ(Entry(0).payloadLength, 10);
  EXPECT_EQ(Entry(1).payloadLength, 7);
  EXPECT_EQ(Entry(2).payloadLength, 0);
  EXPECT_EQ(Entry(1).sobHeader, b.header);
  EXPECT_EQ(Entry(1).sob, SobInfoOf(b.header));
}

// -QUIET keeps the lines with findings, whole, and drops the others with the
// erasing in front of them; chain headers and the closing line stay.
class VerifyQuietTest : public VerifyChainsTest {
 protected:
  void SetUp() override {
    VerifyChainsTest::SetUp();
    // The loop variable f is not yet in scope inside the braces, so &f there is the member f, the
    // sixth file.
    for (const BglFile* f : {&a, &b, &c, &d, &e, &f}) WriteBglFile(dir.path(), *f);
    ScanAndSort(record);
    settings.quiet = true;
  }
  // In seconds after t0: b is in error and leaves the chain's end at 10, so c joins there and
  // moves it to 20. d starts at 30 and opens a gap, e starts at 15 and closes it, and f joins at
  // 50. Only b, d and e have findings, and b shows no span because its tag already failed.
  std::string Findings() const {
    return Column(b.name) + "  TagInicial:#65  ERROR!\n" + Column(d.name) + Span(d) + "  GAP!\n" +
           Column(e.name) + Span(e) + "  gap closed!\n";
  }

  const BglFile a = MakeBglFile(0, 4, 'L', t0, t0 + 10);
  const BglFile b = WithDefect(MakeBglFile(0, 4, 'L', t0 + 10, t0 + 15), Defect::kWrongTag);
  const BglFile c = MakeBglFile(0, 4, 'L', t0 + 10, t0 + 20);
  const BglFile d = MakeBglFile(0, 4, 'L', t0 + 30, t0 + 40);
  const BglFile e = MakeBglFile(0, 4, 'L', t0 + 15, t0 + 50);
  const BglFile f = MakeBglFile(0, 4, 'L', t0 + 50, t0 + 60);
  TRunSettings& settings = record.settings;
};

TEST_F(VerifyQuietTest, KeepsOnlyTheLinesWithFindings) {
  // All three passes of this test use the one scan made in SetUp, so a pass must give right
  // results on a catalogue that an earlier pass has already filled in.
  EXPECT_EQ(CaptureConsole([&] { VerifyChains(record); }), Findings() + kClose);
  settings.listAll = true;
  // With -A a good file's line break follows its own "GAP!" line break.
  EXPECT_EQ(CaptureConsole([&] { VerifyChains(record); }),
            "\n-- BR EX_TDD:4 L (BRA4L)\n" + Column(b.name) + "  TagInicial:#65  ERROR!\n" +
                Column(d.name) + Span(d) + "  GAP!\n\n" + Column(e.name) + Span(e) +
                "  gap closed!\n\n" + kClose);
  // The same files without -QUIET: the findings are the same.
  settings.quiet = false;
  settings.listAll = false;
  const std::string full = CaptureConsole([&] { VerifyChains(record); });
  EXPECT_NE(full.find(Column(c.name) + Span(c)), std::string::npos);
}

// Refuses the first open of one file as another process holding it would.
class BusyOnce : public platform::ForwardingFileSystem {
 public:
  BusyOnce(platform::FileSystem& base, std::string busy)
      : ForwardingFileSystem(base), busy_(std::move(busy)) {}
  int Open(const std::string& path, platform::Access access, platform::Share share,
           platform::Disposition disposition, platform::File& file) override {
    // The comparison is on the whole path, so busy_ must be spelled exactly as the pass spells it.
    // After the one refusal the same path is forwarded, which lets a repeated open succeed.
    if (path == busy_ && !refused_) {
      refused_ = true;
      return platform::kErrSharingViolation;
    }
    return ForwardingFileSystem::Open(path, access, share, disposition, file);
  }

 private:
  std::string busy_;
  bool refused_ = false;
};

// A wait shows the file waited for; once it proves good its line is erased.
TEST_F(VerifyQuietTest, ALineShownForAWaitIsErasedWhenTheFileIsGood) {
  BusyOnce busy(platform::NativeFileSystem(), settings.directory + c.name);
  // Declared after busy and so destroyed before it: the wrapper outlives its use as the file
  // system.
  platform::ScopedFileSystem use(&busy);
  // Although c has no finding, its name column appears because of the wait, followed by the
  // erasing that clears it. The good files a and f, which are not waited for, still leave no
  // trace.
  EXPECT_EQ(CaptureConsole([&] { VerifyChains(record); }),
            Column(b.name) + "  TagInicial:#65  ERROR!\n" + Column(c.name) + kErase +
                Column(d.name) + Span(d) + "  GAP!\n" + Column(e.name) + Span(e) +
                "  gap closed!\n" + kClose);
}

TEST_F(VerifyChainsTest, EmptyCatalogueWritesOnlyTheClosingLine) {
  EXPECT_EQ(Verify(), kClose);
  EXPECT_EQ(Verify(true), kClose);
  EXPECT_FALSE(record.ErrorsFound());
}

// Spans (start, end) as seconds after t0, in chain order, and what each file's
// line ends with.
struct GapCase {
  std::vector<std::pair<int, int>> spans;
  std::vector<std::string> endings;
  // Decides both the closing message and ErrorsFound: a gap that a later file closes is shown on
  // its line but does not make the run fail.
  bool leftOpen;
};

TEST(VerifyChainsGaps, Table) {
  const std::string gap = "  GAP!\n", closed = "  gap closed!\n";
  // A file opens a gap when it starts after the end reached so far, so 11 after 10 is enough.
  // While a gap is open that end stays put: in the fourth case 20 is still compared with 10. A
  // start at or before it closes the gap and moves the end on, as in the fifth case, where 10
  // closes, the end becomes 30 and 31 opens a new gap.
  const GapCase cases[] = {
      {{{0, 10}, {10, 20}, {20, 30}}, {"", "", ""}, false},
      {{{0, 10}, {11, 20}}, {"", gap}, true},
      {{{0, 10}, {12, 20}, {5, 25}}, {"", gap, closed}, false},
      {{{0, 10}, {12, 20}, {20, 30}}, {"", gap, gap}, true},  // still tested against 10
      {{{0, 10}, {12, 20}, {10, 30}, {31, 40}}, {"", gap, closed, gap}, true},
      {{{5, 10}, {0, 20}}, {"", ""}, false},  // overlapping starts are no gap
  };
  for (const GapCase& c : cases) {
    // A new directory for each case, as files left from the previous one would join the same
    // chain. The spans must be listed by rising end, because the expected text is built in table
    // order while the pass goes in sorted order.
    TempDir dir;
    std::string expected;
    for (size_t i = 0; i < c.spans.size(); ++i) {
      const BglFile f = MakeBglFile(0, 4, 'L', t0 + c.spans[i].first, t0 + c.spans[i].second, i);
      WriteBglFile(dir.path(), f);
      expected += kErase + Column(f.name) + Span(f) + c.endings[i];
    }
    if (c.leftOpen) expected += "Gap not closed -> ERROR!!!\n";
    expected += kClose;

    TRunRecord record;
    TCatalogue& catalogue = record.catalogue;
    TRunSettings& settings = record.settings;
    settings.directory = dir.WithSeparator();
    // This separate capture keeps the output of scan and sort out of the text compared below.
    const std::string console = CaptureConsole([&] {
      ScanCatalogue(record);
      SortCatalogue(catalogue);
    });
    EXPECT_EQ(CaptureConsole([&] { VerifyChains(record); }), expected)
        << testing::PrintToString(c.spans);
    EXPECT_EQ(record.ErrorsFound(), c.leftOpen) << testing::PrintToString(c.spans);
  }
}

// Header lines per chain, a line per file, files in error before the first
// good one do not count for gaps, and an open gap is reported when the next
// chain starts.
TEST_F(VerifyChainsTest, ListAllShowsChainsAndEveryFile) {
  const BglFile a = WithDefect(MakeBglFile(0, 4, 'L', t0, t0 + 10), Defect::kWrongTag);
  const BglFile b = MakeBglFile(0, 4, 'L', t0 + 100, t0 + 200, 3);
  const BglFile c = MakeBglFile(0, 4, 'L', t0 + 201, t0 + 300, 3);
  const BglFile d = MakeBglFile(1, 4, 'G', t0, t0 + 10);
  const BglFile e = MakeBglFile(1, 4, 'G', t0 + 5, t0 + 30);
  for (const BglFile* f : {&e, &d, &c, &b, &a}) WriteBglFile(dir.path(), *f);

  // a is in error, so b is the first file that counts and its start at 100 is no gap. c starts at
  // 201 after an end of 200 and leaves a gap open, which is reported before the US header. The new
  // chain starts afresh: d begins back at t0, and e overlaps it from 5.
  EXPECT_EQ(Verify(true),
            "\n-- BR EX_TDD:4 L (BRA4L)\n" + Column(a.name) + "  TagInicial:#65  ERROR!\n" +
                Column(b.name) + Span(b) + "\n" + Column(c.name) + Span(c) + "  GAP!\n\n" +
                "Gap not closed -> ERROR!!!\n" + "\n-- US EX_TDD:4 G (USA4G)\n" + Column(d.name) +
                Span(d) + "\n" + Column(e.name) + Span(e) + "\n" + kClose);
  EXPECT_TRUE(record.ErrorsFound());
}

TEST_F(VerifyChainsTest, OpenGapIsReportedWhereTheCursorStands) {
  const BglFile a = MakeBglFile(0, 4, 'L', t0, t0 + 10);
  const BglFile b = MakeBglFile(0, 4, 'L', t0 + 20, t0 + 30);
  const BglFile c = MakeBglFile(0, 0, 'L', t0, t0 + 10);  // an earlier chain
  for (const BglFile* f : {&a, &b, &c}) WriteBglFile(dir.path(), *f);

  // c sorts first through its TDD 0 and forms a chain of its own, so a with the same span is
  // compared with nothing. The message follows the line break of "GAP!" directly, with no erasing
  // in front, because the cursor already stands at the start of an empty line.
  EXPECT_EQ(Verify(), kErase + Column(c.name) + Span(c) + kErase + Column(a.name) + Span(a) +
                          kErase + Column(b.name) + Span(b) + "  GAP!\n" +
                          "Gap not closed -> ERROR!!!\n" + kClose);
}

std::vector<uint8_t> Bytes(const BglFile& f) { return BglFileBytes(f); }

// One file per case; what its line shows after the name column.
TEST(VerifyChainsFindings, Table) {
  const BglFile good = MakeBglFile(0, 4, 'L', t0, t0 + 86399, 20);
  const std::string span = Span(good);

  // The file has 51 + 20 + 14 = 85 bytes. With '1' as the last byte it counts as ended by that
  // single byte, and the trailer's other 13 bytes become payload: 85 - 51 - 1 = 33, which is the
  // size less 52 in the table.
  std::vector<uint8_t> oneAfterTrailer = Bytes(good);
  oneAfterTrailer.back() = '1';
  std::vector<uint8_t> record51 = Bytes(good);
  record51.resize(kSobRecordSize);
  std::vector<uint8_t> record51EndingInOne = record51;
  record51EndingInOne.back() = '1';  // a reserved header byte
  std::vector<uint8_t> record52EndingInOne = record51;
  record52EndingInOne.push_back('1');
  // 57 bytes whose last 14 (from the header's tail byte on) read as a trailer.
  std::vector<uint8_t> overlappingTrailer = record51;
  // The last 14 of 57 bytes start at offset 43, inside the 51-byte record. Accepting them as a
  // trailer would give a payload of 57 - 65 = -8, so a trailer counts only in a file of at least
  // 65 bytes.
  overlappingTrailer.resize(57, 0);
  overlappingTrailer[43] = kEobTag;
  BglFile second1 = good;
  second1.trailerSecondByte = 1;
  BglFile second80 = good;
  second80.trailerSecondByte = 0x80;

  // The expected lines show the order of the checks: tag, magic, name against header, end marker.
  // The first failure ends the line, and the span appears only once the header has matched the
  // name. Missing bytes read as zeros, so an empty file fails on tag 0, 4 bytes fail on the magic
  // and 13 bytes on the name.
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    std::string line;  // after the name column
    int32_t payload;   // -1: file in error
  } cases[] = {
      {"valid", Bytes(good), span, 20},
      {"trailer second byte 1", Bytes(second1), span, 20},
      {"trailer second byte 0x80", Bytes(second80), span, 20},
      {"'1' after trailer-like bytes", oneAfterTrailer, span, int32_t(oneAfterTrailer.size()) - 52},
      {"52 bytes ending in '1'", record52EndingInOne, span, 0},
      {"wrong tag", Bytes(WithDefect(good, Defect::kWrongTag)), "  TagInicial:#65  ERROR!\n", -1},
      {"empty", Bytes(WithDefect(good, Defect::kEmpty)), "  TagInicial:#0  ERROR!\n", -1},
      {"13 bytes", Bytes(WithDefect(good, Defect::kShorterThan14)),
       "  Name/SOB mismatch!  ERROR!\n", -1},
      {"50 bytes", Bytes(WithDefect(good, Defect::kShorterThan51)), span + "  EOB error!  ERROR!\n",
       -1},
      {"51 bytes", record51, span + "  EOB error!  ERROR!\n", -1},
      {"51 bytes ending in '1'", record51EndingInOne, span + "  EOB error!  ERROR!\n", -1},
      {"trailer overlapping the header", overlappingTrailer, span + "  EOB error!  ERROR!\n", -1},
      {"wrong magic", Bytes(WithDefect(good, Defect::kWrongMagic)), "  ERROR!\n", -1},
      {"magic cut short", std::vector<uint8_t>(record51.begin(), record51.begin() + 4),
       "  ERROR!\n", -1},
      {"header moment", Bytes(WithDefect(good, Defect::kHeaderMomentDiffers)),
       "  Name/SOB mismatch!  ERROR!\n", -1},
      {"header reserved byte", Bytes(WithDefect(good, Defect::kHeaderReservedByte)),
       "  Name/SOB mismatch!  ERROR!\n", -1},
      {"trailer second byte 2", Bytes(WithDefect(good, Defect::kBadEndMarker)),
       span + "  EOB error!  ERROR!\n", -1},
      {"no end marker", Bytes(WithDefect(good, Defect::kNoEndMarker)),
       span + "  EOB error!  ERROR!\n", -1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteBytes(dir.path(), good.name, c.bytes);
    TRunRecord record;
    TCatalogue& catalogue = record.catalogue;
    TRunSettings& settings = record.settings;
    settings.directory = dir.WithSeparator();
    CaptureConsole([&] { ScanCatalogue(record); });
    ASSERT_EQ(catalogue.count, 1);
    EXPECT_EQ(CaptureConsole([&] { VerifyChains(record); }),
              kErase + Column(good.name) + c.line + kClose)
        << c.label;
    EXPECT_EQ(record.ErrorsFound(), c.payload < 0) << c.label;
    // A file in error keeps a payload length of 0 in the catalogue, not the table's -1.
    EXPECT_EQ(catalogue.entries[0].payloadLength, std::max(c.payload, 0)) << c.label;
    EXPECT_GE(catalogue.entries[0].payloadLength, 0) << c.label;
  }
}

TEST_F(VerifyChainsTest, NameHeaderMismatchNamesBothTddsInTheLog) {
  const BglFile standard =
      WithDefect(MakeBglFile(0, 4, 'L', t0, t0 + 10), Defect::kHeaderTddDiffers);
  BglFile old = MakeBglFile(0, 0, 'L', t0, t0 + 10);  // 18-character name, header TDD 4
  // Changed after the name was made, so the name still lacks the TDD digit while the header says
  // 4. This is the reverse of the other file, whose name says 4 and whose header differs.
  old.header.identity.tddNumber = 4;
  WriteBglFile(dir.path(), standard);
  WriteBglFile(dir.path(), old);

  const std::string mismatch = "  Name/SOB mismatch!  ERROR!\n";
  EXPECT_EQ(Verify(), kErase + Column(old.name) + mismatch + kErase + Column(standard.name) +
                          mismatch + kClose);
  const std::string log = LogText();
  EXPECT_NE(log.find(" DIVUREV TDD BRA20111206000010L.BGL peloNome:St SOBV:none\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" DIVUREV TDD BRA420111206000010L.BGL peloNome:none SOBV:CU\r\n"),
            std::string::npos)
      << log;
}

// Files are opened under the name the listing gave, not a rebuilt one.
TEST_F(VerifyChainsTest, OpensTheListedName) {
  const BglFile f = MakeBglFile(2, 4, 'E', t0, t0 + 10, 5);
  // On disk the name is in lower case, while the console shows the upper-case form. Where file
  // names are case-sensitive, opening the form shown would not find the file.
  WriteBytes(dir.path(), "arg420111206000010e.bgl", BglFileBytes(f));
  EXPECT_EQ(Verify(), kErase + Column(f.name) + Span(f) + kClose);
  EXPECT_FALSE(record.ErrorsFound());
  EXPECT_EQ(Entry(0).payloadLength, 5);
}

// A payload beyond 32 bits cannot be carried by the catalogue.
// Opens every file through Open (so a wrapper sees the full paths) and fails
// the reads of the third file opened.
class FailThirdFileRead : public platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  int Open(const std::string& path, platform::Access access, platform::Share share,
           platform::Disposition disposition, platform::File& file) override {
    const int rc = ForwardingFileSystem::Open(path, access, share, disposition, file);
    opened.push_back(path);
    // The handle is noted only when the third open succeeds. Systems reuse handle values after a
    // close, so noting it earlier could also fail reads of the first two files.
    if (rc == 0 && opened.size() == 3) failing = file.handle();
    return rc;
  }
  int Read(platform::NativeHandle h, void* out, size_t size, size_t& read) override {
    if (h == failing) return kIoError;
    return ForwardingFileSystem::Read(h, out, size, read);
  }
  static constexpr int kIoError = 5;
  std::vector<std::string> opened;
  platform::NativeHandle failing = platform::kInvalidHandle;
};

// The gathered console output is all written before a failure leaves the pass.
TEST_F(VerifyChainsTest, AReadFailureFirstWritesWhatWasGathered) {
  const BglFile a = MakeBglFile(0, 4, 'L', t0, t0 + 10);
  const BglFile b = MakeBglFile(0, 4, 'L', t0 + 10, t0 + 20);
  const BglFile c = MakeBglFile(0, 4, 'L', t0 + 20, t0 + 30);
  for (const BglFile* f : {&a, &b, &c}) WriteBglFile(dir.path(), *f);
  // The scan is done before the faulty file system is put in place, so the list of opened paths
  // holds the pass's own opens and the third one is c.
  ScanAndSort(record);
  const TRunSettings& settings = record.settings;

  FailThirdFileRead faulty(platform::NativeFileSystem());
  platform::ScopedFileSystem use(&faulty);
  // The exception is caught inside the capture, so the text written before it is kept. That text
  // ends with c's name column: the name is gathered before the file is read, and neither a span
  // nor the closing line follows.
  const std::string console =
      CaptureConsole([&] { EXPECT_THROW(VerifyChains(record), EInOutError); });
  EXPECT_EQ(console, kErase + Column(a.name) + Span(a) + kErase + Column(b.name) + Span(b) +
                         kErase + Column(c.name));
  EXPECT_EQ(faulty.opened,
            (std::vector<std::string>{settings.directory + a.name, settings.directory + b.name,
                                      settings.directory + c.name}));
}

TEST_F(VerifyChainsTest, PayloadBeyond32BitsIsAnEndError) {
  const BglFile f = MakeBglFile(0, 4, 'L', t0, t0 + 10, 0);
  const auto path = WriteBglFile(dir.path(), f);
  const int64_t limit = std::numeric_limits<int32_t>::max();
  for (int64_t payload : {limit, limit + 1}) {
    // The size is 51 for the record, the payload and 14 for the trailer, whose tag goes to offset
    // payload + 51. In the second round the file grows by one byte, and the tag of the first round
    // becomes the last byte of the payload.
    std::filesystem::resize_file(path, uint64_t(payload + 65));  // sparse
    {
      // Opening for reading as well as writing keeps the content, where writing alone would cut
      // the file to nothing. The inner block closes the stream, so the tag is on disk before the
      // pass reads it.
      std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(payload + 51);
      out.put(char(kEobTag));
    }
    const std::string expected = kErase + Column(f.name) + Span(f) +
                                 (payload == limit ? "" : "  EOB error!  ERROR!\n") + kClose;
    EXPECT_EQ(Verify(), expected) << payload;
    // 2147483647 still fits the 32-bit length. One more is reported as an end error and stored as
    // 0, not as a wrapped value.
    EXPECT_EQ(Entry(0).payloadLength, payload == limit ? limit : 0);
  }
}

TEST(ReadFileEnds, ShortFilesReadAsZerosBeyondTheirEnd) {
  TempDir dir;
  std::vector<uint8_t> bytes(70);
  // The values run from 1 to 70, so no real byte can be mistaken for the zeros that stand for
  // missing ones.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i + 1);
  for (size_t size : {0, 1, 13, 14, 20, 51, 70}) {
    const std::vector<uint8_t> content(bytes.begin(), bytes.begin() + long(size));
    const auto path = WriteBytes(dir.path(), "f", content);
    const TFileEnds ends = ReadFileEnds(path.string());
    EXPECT_EQ(ends.size, int64_t(size));
    EXPECT_EQ(ends.lastByte, size == 0 ? 0 : content.back()) << size;
    for (size_t i = 0; i < kSobRecordSize; ++i) {
      EXPECT_EQ(ends.sobRecord[i], i < size ? content[i] : 0) << size << " at " << i;
    }
    uint8_t trailer[kEobTrailerSize] = {};
    // Below 14 bytes the whole trailer is expected as zeros, with no partly filled one. From 14 on
    // it is the last 14 bytes even where they overlap the record: with 20 bytes it starts at
    // offset 6.
    if (size >= kEobTrailerSize) {
      std::copy(content.end() - kEobTrailerSize, content.end(), trailer);
    }
    EXPECT_EQ(ends.trailer, DecodeEobTrailer(trailer)) << size;
  }
}

}  // namespace
}  // namespace vt
