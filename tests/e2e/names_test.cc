// End-to-end: the operator's folders and unknown names may hold any
// character. A folder whose path lies outside the ANSI code page is audited,
// merged and moved like any other, and names that differ stay different on
// the console, in the run log and in the report. On Windows the console and
// the log write what the ANSI code page (1252 here) holds in its bytes and
// the rest as \xNN escapes of the UTF-8 bytes; on POSIX names are bytes and
// go out as they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "e2e/report_schema.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace vt::e2e {
namespace {

using testsupport::TempDir;

// A UTF-8 name as a path: std::filesystem takes a narrow text through the
// ANSI code page on Windows, a u8string as UTF-8.
fs::path U8(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

const std::string kSep(1, platform::kSeparator);

// The console and log rendering this test expects of a name; on Windows
// only where the ANSI code page is 1252 (Wine's default).
#ifdef _WIN32
#define VT_NEEDS_CODE_PAGE_1252()                       \
  if (platform::ToOutputEncoding("\xc3\xa9") != "\xe9") \
  GTEST_SKIP() << "the ANSI code page is not 1252"
#else
#define VT_NEEDS_CODE_PAGE_1252() static_cast<void>(0)
#endif

// "中" and "é" written as e + U+0301: neither is in code page 1252.
constexpr const char* kFolder =
    "bgl-\xe4\xb8\xad"
    "e\xcc\x81";
#ifdef _WIN32
constexpr const char* kFolderShown =
    "bgl-\\xE4\\xB8\\xAD"
    "e\\xCC\\x81";
#else
constexpr const char* kFolderShown = kFolder;
#endif

std::vector<std::string> Replaced(std::vector<std::string> lines, const std::string& from,
                                  const std::string& to) {
  for (std::string& line : lines) {
    for (size_t at = line.find(from); at != std::string::npos;
         at = line.find(from, at + to.size())) {
      line.replace(at, from.size(), to);
    }
  }
  return lines;
}

// The same sample in an ASCII folder and in one outside the code page gives
// the same run: the same lines (with the folder's name), merged files and
// moved tree, none of it audited as an empty directory.
TEST(NamesEndToEnd, AFolderOutsideTheCodePageIsAuditedMergedAndMoved) {
  VT_NEEDS_CODE_PAGE_1252();
  TempDir work;
  const fs::path root = work.path();
  for (const char* dir : {"plain", "generated"}) {
    ASSERT_EQ(RunGenerator(root, {"--seed", "7", "--chains", "3", "--days", "40", dir}), 0);
  }
  fs::rename(root / "generated", root / U8(kFolder));
  fs::create_directory(root / "merged-plain");
  fs::create_directory(root / U8(std::string("merged-") + kFolder));

  const RunResult plain =
      RunVantreck(root, {"plain", "-A", "-MERGE_PER_DAY:10", "-MERGE_PATH:merged-plain", "-MX"});
  fs::remove(root / "vantreck.log");  // each run's log on its own
  const RunResult named = RunVantreck(root, {kFolder, "-A", "-MERGE_PER_DAY:10",
                                             std::string("-MERGE_PATH:merged-") + kFolder, "-MX"});
  ASSERT_EQ(plain.exitCode, 0);
  EXPECT_EQ(named.exitCode, 0);
  EXPECT_EQ(named.errors, "");
  EXPECT_EQ(named.log.back(), "end ok");
  EXPECT_EQ(Replaced(named.screen(), kFolderShown, "plain"), plain.screen());
  EXPECT_EQ(Replaced(named.log, kFolderShown, "plain"), plain.log);
  EXPECT_NE(IndexOf(named.log,
                    std::string("----- Vantreck v2011.12.06a - reading ") + kFolderShown + kSep),
            -1);

  const auto merged = Snapshot(root / "merged-plain");
  EXPECT_FALSE(merged.empty());
  EXPECT_EQ(Snapshot(root / U8(std::string("merged-") + kFolder)), merged);
  const auto moved = Snapshot(root / "plain");
  EXPECT_NE(moved.size(), DirNames(root / "plain").size());  // month folders were made
  EXPECT_EQ(Snapshot(root / U8(kFolder)), moved);
}

// Six names, two of them "é" in its two forms, stay six different unknown
// names on the console, in the log and in the report; none becomes "a" or
// "?" or another's bytes.
TEST(NamesEndToEnd, NamesThatDifferStayDifferentEverywhere) {
  VT_NEEDS_CODE_PAGE_1252();
  TempDir work;
  const fs::path dir = work.path() / "names";
  fs::create_directory(dir);
  const std::vector<std::string> names = {"\xe4\xb8\xad.BGL", "\xe6\x96\x87.BGL",
                                          "\xc4\x81.BGL",     "a.BGL",
                                          "\xc3\xa9.BGL",     "e\xcc\x81.BGL"};
  for (const std::string& name : names) std::ofstream(dir / U8(name)) << "x";

  const RunResult r = RunVantreck(work.path(), {"names", "-REPORT:r.json"});
  EXPECT_EQ(r.exitCode, 1);  // unknown names are errors
#ifdef _WIN32
  // "é" (U+00E9) is in the code page: its byte E9, which the console shows
  // escaped as it shows any byte that is not UTF-8.
  const std::set<std::string> console = {"\\xE4\\xB8\\xAD.BGL", "\\xE6\\x96\\x87.BGL",
                                         "\\xC4\\x81.BGL",      "a.BGL",
                                         "\\xE9.BGL",           "e\\xCC\\x81.BGL"};
  std::set<std::string> log = console;
  log.erase("\\xE9.BGL");
  log.insert("\xe9.BGL");
#else
  const std::set<std::string> console(names.begin(), names.end());
  const std::set<std::string> log = console;
#endif
  std::set<std::string> onConsole, inLog, inReport;
  for (const std::string& line : r.screen()) {
    if (line.rfind("unknown BGL: ", 0) == 0) onConsole.insert(line.substr(13));
  }
  for (const std::string& line : r.log) {
    if (line.rfind("unknown BGL: ", 0) == 0) inLog.insert(line.substr(13));
  }
  EXPECT_EQ(onConsole, console);
  EXPECT_EQ(inLog, log);
  const nlohmann::json report = ReadReport(work.path() / "r.json");
  for (const nlohmann::json& name : report["unknownNames"]) {
    EXPECT_FALSE(name.contains("nameBytes")) << name.dump();  // every one is UTF-8
    inReport.insert(name["name"].get<std::string>());
  }
  EXPECT_EQ(inReport, std::set<std::string>(names.begin(), names.end()));
}

}  // namespace
}  // namespace vt::e2e
