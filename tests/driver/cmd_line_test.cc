/*
 * Checks how command-line parameters are found, unquoted and turned into the settings of a run.
 * The lookup functions take no parameter list, so a test builds a FakeCommandLine first and keeps
 * it alive while it calls them. The early tests pin down quoting, switch matching and the
 * numbering of positional parameters. The EvaluateSettings table then checks what those rules give
 * together, including defaults and switches that override each other.
 */
#include "driver/cmd_line.h"

#include <gtest/gtest.h>

#include "driver/settings.h"
#include "driver_test_support.h"
#include "platform/platform.h"

namespace vt {
namespace {

using testsupport::FakeCommandLine;

// Appends the separator without looking at the end of the path, so applying it twice would leave
// two.
std::string Dir(const std::string& path) { return path + platform::kSeparator; }

// An absolute directory: on Windows a parameter starting with "/" is a switch.
#ifdef _WIN32
const std::string kRoot = "C:";
#else
const std::string kRoot = "";
#endif

// Both ends must carry the same quote, and only the outer pair goes: "'x'" in double quotes keeps
// its single ones. A lone quote is first and last character at once, yet it is no pair and stays.
TEST(Unquote, RemovesOneMatchingPair) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\"a b\"", "a b"},   {"'a b'", "a b"},   {"''", ""},       {"\"\"", ""},
      {"\"", "\""},         {"'", "'"},         {"'abc", "'abc"}, {"abc'", "abc'"},
      {"'abc\"", "'abc\""}, {"\"'x'\"", "'x'"}, {"", ""},         {"x", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Unquote(c.in), c.out) << c.in;
}

// Quotes may enclose the whole parameter or just the value. The name must be followed by a
// separator or the end, so -AB is not A with the value B.
TEST(FindSwitch, MatchesPrefixNameAndSeparator) {
  struct Case {
    std::vector<std::string> params;
    std::string name;
    bool found;
    std::string value;
  } cases[] = {
      {{"-A"}, "A", true, ""},
      {{"-a"}, "A", true, ""},
      {{"-A:"}, "A", true, ""},
      {{"-a="}, "A", true, ""},
      {{"-AB"}, "A", false, ""},
      {{"-MERGE_ALL:20"}, "MERGE_ALL", true, "20"},
      {{"-merge_all=20"}, "MERGE_ALL", true, "20"},
      {{"-MERGE_PATH:'/a b'"}, "MERGE_PATH", true, "/a b"},
      {{"\"-MERGE_PATH:x\""}, "MERGE_PATH", true, "x"},  // the whole parameter quoted
      {{"-MERGE_PATH::x"}, "MERGE_PATH", true, ":x"},    // only one separator removed
      {{"-MERGE_PER_DAY"}, "MERGE_PATH", false, ""},
      {{"-MERGE"}, "MERGE_PATH", false, ""},  // shorter than the name
      {{"A"}, "A", false, ""},                // no prefix: positional
      {{"-"}, "A", false, ""},
      {{"-DX:1", "-DX:2"}, "DX", true, "1"},  // the first occurrence decides
      {{"-dx:", "-DX:2"}, "DX", true, ""},
      {{"/data", "-DX"}, "DX", true, ""},  // "/" starts a path here
      {{}, "A", false, ""},
  };
  for (const Case& c : cases) {
    FakeCommandLine cmd(c.params);
    // Starting from a leftover value shows that a failed search clears the output too.
    std::string value = "stale";
    EXPECT_EQ(FindSwitch(c.name, value), c.found) << testing::PrintToString(c.params);
    EXPECT_EQ(value, c.value) << testing::PrintToString(c.params);
  }
}

// A switch of several names and a long form: the first parameter that is any
// of its forms decides, whichever form it is.
TEST(FindSwitchForms, TheFirstParameterOfAnyFormDecides) {
  // The order of the names gives no priority: with -H:1 before -HELP:2 the result is 1, although
  // HELP is listed first.
  const std::string_view names[] = {"HELP", "H", "?"};
  struct Case {
    std::vector<std::string> params;
    bool found;
    std::string value;
  } cases[] = {
      {{"-H:1", "-HELP:2", "--help=3"}, true, "1"},
      {{"--HELP=3", "-?:1"}, true, "3"},
      {{"bgl", "-?"}, true, ""},
      {{"-HELPX", "-HX", "---help", "-help-"}, false, ""},
      {{"--h", "-A"}, false, ""},  // a short name has no long form
  };
  for (const Case& c : cases) {
    FakeCommandLine cmd(c.params);
    std::string value = "stale";
    EXPECT_EQ(FindSwitchForms(names, "help", value), c.found) << testing::PrintToString(c.params);
    EXPECT_EQ(value, c.value) << testing::PrintToString(c.params);
  }
}

// Positions count from 1 after switches and empty parameters are dropped. A quoted empty string
// counts as empty, so the directory, fourth on the command line, is number 1.
TEST(FindParam, CountsOnlyNonEmptyNonSwitchParameters) {
  FakeCommandLine cmd({"-LI", "", "''", kRoot + "/data/bgl", "-A", "second", "\"third x\""});
  std::string value = "stale";
  EXPECT_TRUE(FindParam(1, value));
  EXPECT_EQ(value, kRoot + "/data/bgl");
  EXPECT_TRUE(FindParam(2, value));
  EXPECT_EQ(value, "second");
  EXPECT_TRUE(FindParam(3, value));
  EXPECT_EQ(value, "third x");
  EXPECT_FALSE(FindParam(4, value));
  EXPECT_EQ(value, "");
  // Zero lies below the first position and finds nothing.
  EXPECT_FALSE(FindParam(0, value));
}

TEST(ParamValue, CutsTo255Characters) {
  const std::string longText(300, 'p');
  // The switch prefix takes 12 characters. Cutting the whole parameter to 255 would leave 243 of
  // the value, but 255 are expected, so the limit applies to the value alone.
  FakeCommandLine cmd({longText, "-MERGE_PATH:" + longText});
  std::string value;
  EXPECT_TRUE(ParamValue(1, value));
  EXPECT_EQ(value, std::string(255, 'p'));
  EXPECT_TRUE(FindParam(1, value));
  // FindParam does not cut, unlike ParamValue and SwitchValue, so long positional paths arrive
  // whole.
  EXPECT_EQ(value.size(), 300u);
  EXPECT_TRUE(SwitchValue("MERGE_PATH", value));
  EXPECT_EQ(value, std::string(255, 'p'));
}

// A row names only what differs from these defaults. The directory has to be given unless an empty
// one is expected.
struct SettingsCase {
  std::vector<std::string> params = {};
  std::string directory = {};
  bool listAll = false;
  bool deleteOld = false;
  bool moveOld = false;
  // Needs both a merge path that is not blank and a day count above zero; either one alone leaves
  // merging off.
  bool enabled = false;
  std::string mergePath = {};
  // A bare -MERGE_PER_DAY means 10 and a bare -MERGE_ALL 30. An unusable number gives 0, and $10
  // is read as hexadecimal, giving 16.
  int32_t days = 0;
  // A usable per-day count wins over -MERGE_ALL: 3 against 7 gives 3. With abc the 7 applies and
  // this is false, but abc without -MERGE_ALL leaves it true with 0 days.
  bool perDay = false;
};

TEST(EvaluateSettings, Table) {
  // Holds only while the default directory has no trailing separator, since one already present is
  // not doubled.
  const std::string def = Dir(DefaultDirectory());
  const SettingsCase cases[] = {
      {.params = {}, .directory = def},
      {.params = {kRoot + "/data/bgl"}, .directory = Dir(kRoot + "/data/bgl")},
      {.params = {Dir(kRoot + "/data/bgl")}, .directory = Dir(kRoot + "/data/bgl")},
      {.params = {"  " + kRoot + "/data/bgl  "}, .directory = Dir(kRoot + "/data/bgl")},
      {.params = {kRoot + "/data/bgl", "-A"},
       .directory = Dir(kRoot + "/data/bgl"),
       .listAll = true},
      // Switches of other modules do not shift the directory parameter.
      {.params = {"-LI", "-XYZ:1", "", kRoot + "/data"}, .directory = Dir(kRoot + "/data")},
      {.params = {"'" + kRoot + "/data/bgl'"}, .directory = Dir(kRoot + "/data/bgl")},
      {.params = {"'/data/bgl"}, .directory = Dir("'/data/bgl")},
      // Not empty, so no default; nothing is left after trimming.
      {.params = {"   "}, .directory = ""},
      {.params = {"-a"}, .directory = def, .listAll = true},
      {.params = {"-Ax"}, .directory = def},
      {.params = {"-DX", "-mx"}, .directory = def, .deleteOld = true, .moveOld = true},
      {.params = {"-MERGE_PER_DAY", "-MERGE_PATH:x"},
       .directory = def,
       .enabled = true,
       .mergePath = Dir("x"),
       .days = 10,
       .perDay = true},
      {.params = {"-MERGE_ALL"}, .directory = def, .days = 30},
      {.params = {"-MERGE_ALL", "-MERGE_PATH:m"},
       .directory = def,
       .enabled = true,
       .mergePath = Dir("m"),
       .days = 30},
      {.params = {"-MERGE_PER_DAY:abc", "-MERGE_ALL:7", "-MERGE_PATH:m"},
       .directory = def,
       .enabled = true,
       .mergePath = Dir("m"),
       .days = 7},
      {.params = {"-MERGE_PER_DAY:3", "-MERGE_ALL:7", "-MERGE_PATH:m"},
       .directory = def,
       .enabled = true,
       .mergePath = Dir("m"),
       .days = 3,
       .perDay = true},
      {.params = {"-MERGE_PER_DAY:abc", "-MERGE_PATH:m"},
       .directory = def,
       .mergePath = Dir("m"),
       .perDay = true},
      // The first occurrence decides, also when its value is unusable.
      {.params = {"-MERGE_ALL:x", "-MERGE_ALL:5", "-MERGE_PATH:m"},
       .directory = def,
       .mergePath = Dir("m")},
      {.params = {"-merge_per_day=$10", "-merge_path='/m x/'"},
       .directory = def,
       .enabled = true,
       .mergePath = "/m x/",
       .days = 16,
       .perDay = true},
      {.params = {"-MERGE_PER_DAY:2"}, .directory = def, .days = 2, .perDay = true},
      {.params = {"-MERGE_PER_DAY:2", "-MERGE_PATH:"}, .directory = def, .days = 2, .perDay = true},
      {.params = {"-MERGE_PER_DAY:2", "-MERGE_PATH:   "},
       .directory = def,
       .days = 2,
       .perDay = true},
  };
  for (const SettingsCase& c : cases) {
    FakeCommandLine cmd(c.params);
    const TRunSettings s = EvaluateSettings();
    // The checks do not stop at a failure, so the label tells which row each message belongs to.
    const std::string label = testing::PrintToString(c.params);
    EXPECT_EQ(s.directory, c.directory) << label;
    EXPECT_EQ(s.listAll, c.listAll) << label;
    EXPECT_EQ(s.deleteOld, c.deleteOld) << label;
    EXPECT_EQ(s.moveOld, c.moveOld) << label;
    EXPECT_EQ(s.merge.enabled, c.enabled) << label;
    EXPECT_EQ(s.merge.mergePath, c.mergePath) << label;
    EXPECT_EQ(s.merge.days, c.days) << label;
    EXPECT_EQ(s.merge.perDay, c.perDay) << label;
  }
}

// Compares with the build macro instead of a fixed path, so a build may choose another directory,
// but not an empty one.
TEST(EvaluateSettings, DefaultDirectoryIsTheBuildSetting) {
  EXPECT_EQ(DefaultDirectory(), VANTRECK_DEFAULT_DIRECTORY);
  EXPECT_FALSE(DefaultDirectory().empty());
}

}  // namespace
}  // namespace vt
