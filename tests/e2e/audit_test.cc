// End-to-end: audits without merge or retention. Runs the built vantreck on
// directories written by the test or by vt_bglgen and checks the console, the
// run log and the exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "bgl/bgl_layout.h"
#include "e2e/e2e_harness.h"
#include "platform/platform.h"
#include "runtime/format.h"
#include "support/bgl_builder.h"
#include "support/os_skip.h"
#include "support/temp_dir.h"
#include "time/moment.h"

namespace vt {
namespace {

using e2e::RunResult;
using e2e::RunVantreck;
using testsupport::At;
using testsupport::BglFile;
using testsupport::MakeBglFile;
using testsupport::TempDir;
namespace fs = std::filesystem;

// The separator the program puts after a directory it is given.
const std::string kSep(1, platform::kSeparator);

const std::string kBanner = "----- Vantreck v2011.12.06a - reading ";
const std::string kBlank79(79, ' ');

std::string Span(TMoment from, TMoment to) {
  return "  " + MomentToText(from) + " -> " + MomentToText(to);
}

// The verification line of a file as far as its span: name column and span,
// the span read from the file's own header.
std::string SpanLine(const fs::path& dir, const std::string& name) {
  const std::vector<uint8_t> bytes = testsupport::ReadBytes(dir / name);
  EXPECT_GE(bytes.size(), kSobRecordSize) << name;
  if (bytes.size() < kSobRecordSize) return "";
  const TSobHeader header = DecodeSobHeader(bytes.data() + 1);
  return PadOrCut(name.substr(0, name.find('.')), 25) + Span(header.start, header.identity.moment);
}

// Local time now as "YYYY/MM/DD-hh:mm:ss".
std::string LocalClockText() {
  const platform::LocalTime t = platform::Now();
  return ZeroPadded(t.year, 4) + "/" + ZeroPadded(t.month, 2) + "/" + ZeroPadded(t.day, 2) + "-" +
         ZeroPadded(t.hour, 2) + ":" + ZeroPadded(t.minute, 2) + ":" + ZeroPadded(t.second, 2);
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return e2e::IndexOf(lines, line) >= 0;
}

int CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// Two chains: BRA4L with two files that join exactly, USA4G with one.
const TMoment kMidnight = At(2011, 12, 6, 0, 0, 0);
const TMoment kNoon = At(2011, 12, 6, 11, 59, 59);
const TMoment kEvening = At(2011, 12, 6, 23, 59, 59);

void WriteTinyDirectory(const fs::path& dir) {
  BglFile usa = MakeBglFile(1, 4, 'G', kMidnight, kEvening, 5);
  BglFile braLate = MakeBglFile(0, 4, 'L', kNoon, kEvening, 0);
  BglFile braEarly = MakeBglFile(0, 4, 'L', kMidnight, kNoon, 10);
  braEarly.end = testsupport::EndMarker::kOne;
  testsupport::WriteBglFile(dir, usa);
  testsupport::WriteBglFile(dir, braLate);
  testsupport::WriteBglFile(dir, braEarly);
}

TEST(AuditEndToEnd, CleanDirectoryGivesExactConsoleAndLog) {
  TempDir dir, work;
  WriteTinyDirectory(dir.path());
  const std::string path = dir.path().string();

  const std::string startedAt = LocalClockText();
  const RunResult r = RunVantreck(work.path(), {path});
  const std::string endedAt = LocalClockText();

  EXPECT_EQ(r.exitCode, 0);
  const std::string progress = "\r" + kBlank79 + "\r";
  EXPECT_EQ(r.console, kBanner + path + kSep + "\n" +
                           "3 BGL files found\n"
                           "sorted\n" +
                           progress + "BRA420111206115959L      " + Span(kMidnight, kNoon) +
                           progress + "BRA420111206235959L      " + Span(kNoon, kEvening) +
                           progress + "USA420111206235959G      " + Span(kMidnight, kEvening) +
                           "\r" + kBlank79 + "\n" +
                           "#BGLDesnecessario : 0\n"
                           "end ok\n");
  EXPECT_EQ(r.log, (std::vector<std::string>{kBanner + path + kSep, "3 BGL files found", "sorted",
                                             "#BGLDesnecessario : 0", "end ok"}));

  // Every run-log line carries the stamp: local time, process and thread in
  // hexadecimal, the tag " 0"; lines end in CR LF.
  EXPECT_TRUE(r.logEndsInCrLf);
  const std::regex stamp(R"(^\d{4}/\d{2}/\d{2}-\d{2}:\d{2}:\d{2} [0-9A-F]{8}/[0-9A-F]{8}  0 .*)");
  ASSERT_FALSE(r.rawLog.empty());
  for (const std::string& line : r.rawLog) {
    EXPECT_TRUE(std::regex_match(line, stamp)) << line;
    EXPECT_EQ(line.substr(20, 17), r.rawLog[0].substr(20, 17)) << "one process, one thread";
    // Local wall-clock time of the run (the fixed-width texts compare as times).
    EXPECT_LE(startedAt, line.substr(0, 19));
    EXPECT_GE(endedAt, line.substr(0, 19));
  }
}

TEST(AuditEndToEnd, ListAllShowsChainHeadersAndKeepsEveryFileLine) {
  TempDir dir, work;
  WriteTinyDirectory(dir.path());
  const std::string path = dir.path().string();

  const RunResult r = RunVantreck(work.path(), {path, "-A"});

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, kBanner + path + kSep + "\n" +
                           "3 BGL files found\n"
                           "sorted\n"
                           "\n-- BR EX_TDD:4 L (BRA4L)\n"
                           "BRA420111206115959L      " +
                           Span(kMidnight, kNoon) + "\n" + "BRA420111206235959L      " +
                           Span(kNoon, kEvening) + "\n" +
                           "\n-- US EX_TDD:4 G (USA4G)\n"
                           "USA420111206235959G      " +
                           Span(kMidnight, kEvening) + "\n" + "\r" + kBlank79 + "\n" +
                           "#BGLDesnecessario : 0\n"
                           "end ok\n");
}

// A read that fails with an I/O error ends the run; the screen shows the
// file it stopped at (and its chain header) ahead of the run-error line, and
// the log names the file.
TEST(AuditEndToEnd, AReadErrorShowsTheFileItStoppedAt) {
  TempDir dir;
  WriteTinyDirectory(dir.path());
  const std::string failing = "DEU420111206235959L.BGL";
#ifdef _WIN32
  // No file fails its reads on every Windows system: the program's build on a
  // file system that fails chosen calls fails the first read of this one.
  testsupport::WriteBytes(dir.path(), failing, {0xE1});
  const std::string program = std::string(VANTRECK_TOOLS_DIR) + "/vt_faulty";
  const std::string logName = "vt_faulty.log";
  const std::vector<std::string> env = {"VT_FAULTS=read:1:io-error@" + failing};
  const int ioError = platform::kErrIoError;
#else
  // Reading this file fails with EIO (nothing is mapped at address 0).
  fs::create_symlink("/proc/self/mem", dir.path() / failing);
  const std::string program = VANTRECK_EXE;
  const std::string logName = "vantreck.log";
  const std::vector<std::string> env;
  const int ioError = 5;  // EIO
#endif
  const std::string path = dir.path().string();
  const std::regex stopLine("DEU420111206235959L {6}Runtime error 250 at [0-9A-F]{8}");

  for (const bool listAll : {false, true}) {
    SCOPED_TRACE(listAll ? "-A" : "without -A");
    TempDir work;  // a run log of its own
    const RunResult r =
        e2e::RunIn(work.path(), program,
                   listAll ? std::vector<std::string>{path, "-A"} : std::vector<std::string>{path},
                   logName, env);
    EXPECT_EQ(e2e::ErrorsBesideWarnings(r.errors), "") << "standard error";
    EXPECT_EQ(r.exitCode, 250);
    const std::vector<std::string> screen = r.screen();
    ASSERT_GE(screen.size(), 2u);
    EXPECT_TRUE(std::regex_match(screen.back(), stopLine)) << screen.back();
    if (listAll) {
      EXPECT_EQ(screen[screen.size() - 2], "-- DE EX_TDD:4 L (DEU4L)");
    }
    const std::string report =
        "EInOutError I/O error " + IntText(ioError) + " reading " + path + kSep + failing;
    EXPECT_EQ(CountContaining(r.log, report), 2) << "the failure and its repeated raise";
    EXPECT_EQ(r.log.back().substr(0, 8), "--------");
  }
}

// A directory that does not exist is no empty one: nothing was listed, so
// the run fails (and says why in the run log).
TEST(AuditEndToEnd, MissingDirectoryFailsTheRunWithAnEmptyCatalogue) {
  TempDir work;
  const std::string path = (work.path() / "no-such-dir").string();

  const RunResult r = RunVantreck(work.path(), {path});

  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.console, kBanner + path + kSep + "\n0 BGL files found\nsorted\n\r" + kBlank79 +
                           "\n#BGLDesnecessario : 0\n\nErrors found!\n");
  EXPECT_NE(e2e::IndexOf(r.log, "cannot list " + path + kSep + ": " +
                                    platform::ErrorText(platform::kErrFileNotFound)),
            -1);
  EXPECT_FALSE(fs::exists(path));
}

// The directory parameter, wherever it stands among the switches.
TEST(AuditEndToEnd, DirectoryParameterIsFoundAmongSwitches) {
  TempDir work;
  const fs::path sample = work.path() / "sample";
  fs::create_directory(sample);
  WriteTinyDirectory(sample);
  const std::string abs = sample.string();
  struct Case {
    std::vector<std::string> args;
    std::string directory;  // as the banner shows it
    std::string count;
    std::string last = "end ok";
  };
  const Case cases[] = {
      {{abs, "-A"}, abs + kSep, "3"},
      {{"-A", abs + "/"}, abs + "/", "3"},  // "/" ends a directory on either system
      {{"sample"}, "sample" + kSep, "3"},   // relative to the working directory
      {{"-LI", "-MERGE_ALL", "-x:1", abs}, abs + kSep, "3"},
      {{"-DX", "''", abs}, abs + kSep, "3"},  // an empty parameter does not count
      // The built-in default, which this machine does not have: it cannot be
      // listed, and the run fails.
      {{}, std::string(VANTRECK_DEFAULT_DIRECTORY) + kSep, "0", "Errors found!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fs::remove(work.path() / "vantreck.log");
    const RunResult r = RunVantreck(work.path(), c.args);
    EXPECT_EQ(r.exitCode, c.last == "end ok" ? 0 : 1);
    const std::vector<std::string> screen = r.screen();
    ASSERT_GE(screen.size(), 2u);
    EXPECT_EQ(screen[0], kBanner + c.directory);
    EXPECT_EQ(screen[1], c.count + " BGL files found");
    EXPECT_EQ(screen.back(), c.last);
    EXPECT_EQ(CountContaining(screen, "merge"), 0);  // -MERGE_ALL without a path
  }
}

TEST(AuditEndToEnd, TraceSwitchWritesStartUpAndShutdownMarkersInOrder) {
  TempDir work;
  const std::string path = (work.path() / "empty").string();
  fs::create_directory(path);
  const std::vector<std::string> run = {kBanner + path + kSep, "0 BGL files found", "sorted",
                                        "#BGLDesnecessario : 0", "end ok"};
  std::vector<std::string> traced = {"Basic Momento", "Basic2", "Paises"};
  traced.insert(traced.end(), run.begin(), run.end());
  for (const char* marker :
       {"*Basic", "*Basic end", "*Basic2", "*Basic2.MyExit", "*Basic2.MyExit end",
        "*Basic2.RodaTodasAsExitProcs", "*Basic2.RodaTodasAsExitProcs end", "*Basic2 end"}) {
    traced.push_back(marker);
  }
  struct Case {
    std::string switchText;
    bool traces;
  };
  for (const Case& c : {Case{"-LI", true}, Case{"-li", true}, Case{"-LIX", false}}) {
    SCOPED_TRACE(c.switchText);
    fs::remove(work.path() / "vantreck.log");
    const RunResult r = RunVantreck(work.path(), {c.switchText, path});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.log, c.traces ? traced : run);
  }
}

// The listing takes ordinary files only (no directory, hidden file, pipe or
// link to anything else: opening a pipe would wait for ever), matches the
// extension in any case, and the files are opened under the names listed.
TEST(AuditEndToEnd, ListingSkipsWhatIsNoOrdinaryFileAndKeepsListedNames) {
  VT_POSIX_ONLY("FIFOs and symbolic links; tests/e2e/windows_test.cc lists attributes");
  TempDir dir, work;
  WriteTinyDirectory(dir.path());
  BglFile lower = MakeBglFile(0, 4, 'L', kEvening, At(2011, 12, 7, 11, 59, 59), 7);
  lower.name = "bra420111207115959l.bgl";
  testsupport::WriteBglFile(dir.path(), lower);
  fs::create_directory(dir.path() / "BRA420111206235958L.BGL");
  testsupport::WriteBytes(dir.path() / "BRA420111206235958L.BGL", "inner.txt", {1, 2, 3});
  testsupport::WriteBytes(dir.path(), ".BRA420111206235957L.BGL", {0x41});
  testsupport::WriteBytes(dir.path(), "notes.txt", {0x41});
  ASSERT_EQ(platform::RunShell("mkfifo " +
                               e2e::ShellQuote((dir.path() / "BRA420111206235956L.BGL").string())),
            0);
  fs::create_symlink("/dev/zero", dir.path() / "BRA420111206235955L.BGL");
  fs::create_symlink(dir.path() / "missing", dir.path() / "BRA420111206235954L.BGL");
  fs::create_directory_symlink(dir.path() / "BRA420111206235958L.BGL",
                               dir.path() / "BRA420111206235953L.BGL");
  const auto before = e2e::Snapshot(dir.path());

  const RunResult r = RunVantreck(work.path(), {dir.path().string(), "-A", "-MX"});

  EXPECT_EQ(r.exitCode, 0);
  const std::vector<std::string> screen = r.screen();
  EXPECT_TRUE(Contains(screen, "4 BGL files found"));
  EXPECT_TRUE(
      Contains(screen, "BRA420111207115959L      " + Span(kEvening, At(2011, 12, 7, 11, 59, 59))));
  EXPECT_TRUE(Contains(screen, "0 files removed from " + dir.path().string() + kSep));
  EXPECT_EQ(screen.back(), "end ok");
  EXPECT_EQ(e2e::Snapshot(dir.path()), before);
}

// A generated sample: chains of every name form (18-character names, TDD
// digits other than 4, country 9), each file starting where the previous ended.
TEST(AuditEndToEnd, GeneratedSampleAuditsCleanInChainOrder) {
  TempDir work;
  const std::string sample = (work.path() / "sample").string();
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--seed", "1", "--chains", "8", "--days", "3",
                                            "--per-day", "2", sample}),
            0);
  EXPECT_EQ(e2e::ReadText(work.path() / "out.txt").rfind("vt_bglgen: 48 files, 8 chains", 0), 0u);

  const RunResult r = RunVantreck(work.path(), {sample, "-A"});

  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> headers;
  for (const std::string& line : r.screen()) {
    if (line.rfind("-- ", 0) == 0) headers.push_back(line);
  }
  EXPECT_EQ(headers,
            (std::vector<std::string>{"-- NN EX_TDD:4 L (NNN4L)", "-- BR EX_TDD:0 N (BRA0N)",
                                      "-- BR EX_TDD:4 L (BRA4L)", "-- US EX_TDD:4 G (USA4G)",
                                      "-- AR EX_TDD:5 E (ARG5E)", "-- MX EX_TDD:4 T (MEX4T)",
                                      "-- JP EX_TDD:4 X (JPN4X)", "-- UK EX_TDD:6 M (GBR6M)"}));
  EXPECT_TRUE(Contains(r.screen(), "48 BGL files found"));
  EXPECT_TRUE(
      Contains(r.screen(), PadOrCut("BRA20111001115959N", 25) +
                               Span(At(2011, 10, 1, 0, 0, 0), At(2011, 10, 1, 11, 59, 59))));
  EXPECT_EQ(CountContaining(r.screen(), "GAP"), 0);
  EXPECT_EQ(r.log.back(), "end ok");

  // The README's first run: the defaults alone give a sample that audits clean.
  const std::string readme = (work.path() / "readme").string();
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--seed", "1", readme}), 0);
  fs::remove(work.path() / "vantreck.log");
  const RunResult plain = RunVantreck(work.path(), {readme});
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(plain.screen(),
            (std::vector<std::string>{kBanner + readme + kSep, "360 BGL files found", "sorted", "",
                                      "#BGLDesnecessario : 0", "end ok"}));
}

// The catalogue holds 12200 files; one more stops the run with the fatal stop
// and its dump, exit code 250.
TEST(AuditEndToEnd, CatalogueHoldsItsCapacityAndStopsFatallyAtOneMore) {
  TempDir work;
  const fs::path sample = work.path() / "sample";
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--standard-names", "--chains", "8", "--files", "12201",
                                            "--payload", "0", sample.string()}),
            0);
  const auto before = e2e::Snapshot(sample);

  const RunResult full = RunVantreck(work.path(), {sample.string()});

  EXPECT_EQ(full.exitCode, 250);
  const std::vector<std::string> screen = full.screen();
  ASSERT_EQ(screen.size(), 2u);
  EXPECT_EQ(screen[0], kBanner + sample.string() + kSep);
  EXPECT_TRUE(std::regex_match(screen[1], std::regex("Runtime error 250 at [0-9A-F]{8}")))
      << screen[1];
  ASSERT_GE(full.log.size(), 5u);
  EXPECT_EQ(full.log[1], "Error: Estouro de NumBols:12201");
  EXPECT_EQ(full.log[2], "VODO: RunError250:Estouro de NumBols:12201");
  const std::regex addresses("([0-9A-F]{8}[ ?] ?){1,8}");
  for (size_t i = 3; i + 1 < full.log.size(); ++i) {
    EXPECT_TRUE(std::regex_match(full.log[i], addresses)) << full.log[i];
  }
  EXPECT_EQ(full.log.back(), "--------");
  EXPECT_EQ(e2e::Snapshot(sample), before);

  // The last file of the first chain (it has the one file over 8 x 1525).
  ASSERT_TRUE(fs::remove(sample / "BRA420111129235959L.BGL"));
  fs::remove(work.path() / "vantreck.log");
  const RunResult capacity = RunVantreck(work.path(), {sample.string()});
  EXPECT_EQ(capacity.exitCode, 0);
  ASSERT_GE(capacity.log.size(), 2u);
  EXPECT_EQ(capacity.log[1], "12200 BGL files found");
  EXPECT_EQ(capacity.log.back(), "end ok");
}

// Each kind of defect the generator injects gives its own finding, and only
// that one.
TEST(AuditEndToEnd, EachDefectKindGivesItsFinding) {
  struct Case {
    std::string kind;
    int exitCode;
    int errorLines;  // screen lines that contain "ERROR"
    int redundant;
  };
  const Case cases[] = {
      {"bad-name", 1, 0, 0}, {"bad-tag", 1, 1, -1}, {"bad-magic", 1, 1, -1}, {"mismatch", 1, 1, -1},
      {"bad-eob", 1, 1, -1}, {"gap", 1, 1, 0},      {"closed-gap", 0, 0, 1}, {"covered", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir work;
    const fs::path sample = work.path() / "sample";
    const fs::path manifest = work.path() / "defects.txt";
    ASSERT_EQ(e2e::RunGenerator(work.path(), {"--seed", "5", "--chains", "3", "--days", "4",
                                              "--per-day", "4", "--manifest", manifest.string(),
                                              "--defect", c.kind, sample.string()}),
              0);
    const auto defects = e2e::ReadManifest(manifest);
    ASSERT_EQ(defects.size(), 1u);
    ASSERT_EQ(defects[0][0], c.kind);
    const std::string name = defects[0][1];

    const RunResult r = RunVantreck(work.path(), {sample.string(), "-A"});

    EXPECT_EQ(r.exitCode, c.exitCode);
    const std::vector<std::string> screen = r.screen();
    EXPECT_EQ(CountContaining(screen, "ERROR"), c.errorLines);
    const bool extraFile = c.kind != "gap" && c.kind != "closed-gap" && c.kind != "covered";
    EXPECT_TRUE(Contains(screen, (extraFile && c.kind != "bad-name" ? "49" : "48") +
                                     std::string(" BGL files found")));
    if (c.redundant >= 0) {
      EXPECT_TRUE(Contains(screen, "#BGLDesnecessario : " + std::to_string(c.redundant)));
    }
    const std::string column = PadOrCut(name.substr(0, name.find('.')), 25);
    if (c.kind == "bad-name") {
      EXPECT_TRUE(Contains(screen, "unknown BGL: " + name));
      EXPECT_TRUE(Contains(r.log, "unknown BGL: " + name));
    } else if (c.kind == "bad-tag") {
      EXPECT_TRUE(Contains(screen, column + "  TagInicial:#65  ERROR!"));
    } else if (c.kind == "bad-magic") {
      EXPECT_TRUE(Contains(screen, column + "  ERROR!"));
    } else if (c.kind == "mismatch") {
      EXPECT_TRUE(Contains(screen, column + "  Name/SOB mismatch!  ERROR!"));
      const bool standard = name[3] == '4';
      EXPECT_TRUE(Contains(r.log, "DIVUREV TDD " + name +
                                      " peloNome:" + (standard ? "none SOBV:CU" : "CU SOBV:none")));
    } else if (c.kind == "bad-eob") {
      EXPECT_TRUE(Contains(screen, SpanLine(sample, name) + "  EOB error!  ERROR!"));
    } else if (c.kind == "gap") {
      const int at = e2e::IndexOf(screen, SpanLine(sample, name) + "  GAP!");
      ASSERT_GE(at, 0);
      EXPECT_EQ(screen[size_t(at) + 1], "");
      EXPECT_EQ(e2e::IndexOf(screen, "Gap not closed -> ERROR!!!"), at + 2);
    } else if (c.kind == "closed-gap") {
      const int at = e2e::IndexOf(screen, SpanLine(sample, name) + "  GAP!");
      ASSERT_GE(at, 0);
      EXPECT_EQ(screen[size_t(at) + 1], "");
      EXPECT_EQ(screen[size_t(at) + 2], SpanLine(sample, defects[0][2]) + "  gap closed!");
      EXPECT_EQ(CountContaining(screen, "GAP!"), 1);
    } else if (c.kind == "covered") {
      EXPECT_TRUE(Contains(screen, SpanLine(sample, name)));
      EXPECT_EQ(CountContaining(screen, "GAP!"), 0);
    }
    ASSERT_GE(screen.size(), 2u);
    if (c.exitCode == 1) {
      EXPECT_EQ(screen[screen.size() - 2], "");
      EXPECT_EQ(screen.back(), "Errors found!");
      EXPECT_EQ(r.log.back(), "Errors found!");
    } else {
      EXPECT_EQ(screen.back(), "end ok");
    }
  }
}

// Damaged files and names from outside: findings, no crash, nothing changed,
// also when merging and retention were asked for.
TEST(AuditEndToEnd, BadInputIsReportedAndLeftAlone) {
  TempDir dir, work;
  const fs::path merged = work.path() / "merged";
  fs::create_directory(merged);
  WriteTinyDirectory(dir.path());
  using testsupport::Defect;
  using testsupport::WithDefect;
  const BglFile empty =
      WithDefect(MakeBglFile(2, 4, 'E', kMidnight, At(2011, 12, 6, 1, 0, 0), 9), Defect::kEmpty);
  const BglFile short13 =
      WithDefect(MakeBglFile(2, 4, 'E', At(2011, 12, 6, 1, 0, 0), At(2011, 12, 6, 2, 0, 0), 9),
                 Defect::kShorterThan14);
  const BglFile short50 =
      WithDefect(MakeBglFile(2, 4, 'E', At(2011, 12, 6, 2, 0, 0), At(2011, 12, 6, 3, 0, 0), 9),
                 Defect::kShorterThan51);
  for (const BglFile& f : {empty, short13, short50}) testsupport::WriteBglFile(dir.path(), f);
  const std::vector<uint8_t> junk = {0xE1, 0x00, 0x31};
  // Names with control characters, bytes above 127, spaces, a second dot, a
  // name as long as the file system allows.
  const std::string controlTdd = std::string("BRA\x01") + "20111206000000L.BGL";
  const std::string carriageReturn = "BRA42011\r1206000000L.BGL";
  const std::string del =
      "BRA4201112\x7f"
      "06000000L.BGL";
#ifdef _WIN32
  // Bytes that name the same letters in the ANSI code page the program lists
  // names in and in the one-to-one form the test writes them in.
  const std::string highBytes =
      "BR\xC3\xA9"
      "420111206000000L.BGL";
#else
  const std::string highBytes =
      "BR\xC3\x83"
      "420111206000000L.BGL";
#endif
  const std::string notUtf8 = "\xFFRA420111206000000L.BGL";
  const std::string twoDots = "BRA420111206000000L.X.BGL";
  // A name that would forge a log line of its own (no "/" fits in a name).
  const std::string forgedLine = "X\r\nend ok\r\n.BGL";
  const std::string spaces = "BRA4 2011120603000L.BGL";
  const std::string longName = std::string(251, 'A') + ".BGL";
  for (const std::string& name : {controlTdd, carriageReturn, del, highBytes, notUtf8, twoDots,
                                  spaces, longName, forgedLine}) {
    testsupport::WriteBytes(dir.path(), name, junk);
  }
#ifdef _WIN32
  // Windows file names hold no control bytes: such names never reach the
  // program there.
  for (const std::string& name : {controlTdd, carriageReturn, forgedLine}) {
    EXPECT_EQ(testsupport::DirNames(dir.path()).count(name), 0u);
  }
  constexpr bool kControlBytesInNames = false;
#else
  constexpr bool kControlBytesInNames = true;
#endif
  const auto before = e2e::Snapshot(dir.path());

  const RunResult r = RunVantreck(work.path(), {dir.path().string(), "-A", "-MX", "-DX",
                                                "-MERGE_ALL:-1", "-MERGE_PATH:" + merged.string()});

  EXPECT_EQ(r.exitCode, 1);
  const std::vector<std::string> screen = r.screen();
  EXPECT_TRUE(Contains(screen, PadOrCut("ARG420111206010000E", 25) + "  TagInicial:#0  ERROR!"));
  EXPECT_TRUE(
      Contains(screen, PadOrCut("ARG420111206020000E", 25) + "  Name/SOB mismatch!  ERROR!"));
  EXPECT_TRUE(Contains(screen, "ARG420111206030000E      " +
                                   Span(At(2011, 12, 6, 2, 0, 0), At(2011, 12, 6, 3, 0, 0)) +
                                   "  EOB error!  ERROR!"));
  // Control bytes reach the console and the log escaped; the console also
  // escapes bytes that are not UTF-8.
  EXPECT_TRUE(Contains(screen, "unknown BGL: BRA4201112\\x7F06000000L.BGL"));
  EXPECT_TRUE(Contains(screen, "unknown BGL: \\xFFRA420111206000000L.BGL"));
  EXPECT_TRUE(Contains(r.log, "unknown BGL: BRA4201112\\x7F06000000L.BGL"));
  EXPECT_TRUE(Contains(r.log, "unknown BGL: " + notUtf8));
  if (kControlBytesInNames) {
    EXPECT_TRUE(Contains(screen, "unknown BGL: BRA\\x0120111206000000L.BGL"));
    EXPECT_TRUE(Contains(screen, "unknown BGL: BRA42011\\x0D1206000000L.BGL"));
    const std::string forgedEscaped = "unknown BGL: X\\x0D\\x0Aend ok\\x0D\\x0A.BGL";
    EXPECT_TRUE(Contains(screen, forgedEscaped));
    EXPECT_TRUE(Contains(r.log, "unknown BGL: BRA\\x0120111206000000L.BGL"));
    EXPECT_TRUE(Contains(r.log, "unknown BGL: BRA42011\\x0D1206000000L.BGL"));
    EXPECT_TRUE(Contains(r.log, forgedEscaped));
  }
  // The escaped forged name only, where it can exist.
  EXPECT_EQ(CountContaining(r.log, "end ok"), kControlBytesInNames ? 1 : 0);
  // Every line of the log is a stamped line of this run.
  const std::regex stamp("\\d{4}/\\d\\d/\\d\\d-\\d\\d:\\d\\d:\\d\\d [0-9A-F]{8}/[0-9A-F]{8}  0 .*");
  for (const std::string& line : r.rawLog) EXPECT_TRUE(std::regex_match(line, stamp)) << line;
  for (char c : r.console) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE((byte < 32 && c != '\r' && c != '\n') || byte == 127) << int(byte);
  }
  for (const std::string& name : {highBytes, twoDots, longName}) {
    EXPECT_TRUE(Contains(screen, "unknown BGL: " + name)) << name;
  }
  EXPECT_TRUE(Contains(screen, "merged!"));
  EXPECT_EQ(CountContaining(screen, "writing merged"), 0);
  EXPECT_EQ(CountContaining(screen, "files removed"), 0);
  EXPECT_EQ(screen.back(), "Errors found!");
  EXPECT_EQ(e2e::Snapshot(dir.path()), before);
  EXPECT_TRUE(fs::is_empty(merged));
}

}  // namespace
}  // namespace vt
