// TFolderNames: the names of a folder's ordinary files in any letter case,
// listed once and kept current by the run and, where the platform tells,
// by what other processes change.
#include "runtime/folder_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/os_skip.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

class FolderNamesTest : public ::testing::Test {
 protected:
  FolderNamesTest() {
    auto folder = std::make_shared<platform::Directory>();
    folder->Open(dir_.path().string());
    folder_ = folder;
  }
  // The name is UTF-8 on every system (a narrow path is the ANSI code page
  // on Windows).
  void Write(const std::string& name) {
    std::ofstream(dir_.path() / fs::path(std::u8string(name.begin(), name.end()))) << "x";
  }

  testsupport::TempDir dir_;
  std::shared_ptr<const platform::Directory> folder_;
};

TEST_F(FolderNamesTest, FindsOrdinaryFilesInAnyLetterCaseFromOneListing) {
  Write("BRA420111206235959L.BGL");
  // Every capital, the bytes around the letters (@ [ ` {) and one beyond
  // ASCII, which no letter case changes, across several eight-byte steps.
  Write("ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{\xC3\x89.BGL");
  fs::create_directory(dir_.path() / "ARG420111206235959L.BGL");
  TFolderNames names(folder_);
  const struct {
    const char* name;
    bool held;
  } cases[] = {
      {"BRA420111206235959L.BGL", true},
      {"bra420111206235959l.bgl", true},
      {"bRa420111206235959L.bGl", true},
      {"BRA420111206235959M.BGL", false},
      {"ARG420111206235959L.BGL", false},
      {"", false},
      {"abcdefghijklmnopqrstuvwxyz@[`{\xC3\x89.bgl", true},
      {"AbCdEfGhIjKlMnOpQrStUvWxYz@[`{\xC3\x89.BgL", true},
      {"abcdefghijklmnopqrstuvwxyz`{@[\xC3\x89.bgl", false},
      {"abcdefghijklmnopqrstuvwxyz@[`{\xC3\xA9.bgl", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names.Holds(c.name), c.held) << c.name;
  EXPECT_EQ(names.Listings(), 1);
}

TEST_F(FolderNamesTest, KnowsWhatTheRunAddsAndWhatWentMeanwhile) {
  Write("BRA420111206235959L.BGL");
  TFolderNames names(folder_);
  EXPECT_FALSE(names.Holds("BRA420111207235959L.BGL"));
  Write("BRA420111207235959L.BGL");
  names.Added("BRA420111207235959L.BGL");
  EXPECT_TRUE(names.Holds("bra420111207235959l.bgl"));
  fs::remove(dir_.path() / "BRA420111206235959L.BGL");
  EXPECT_FALSE(names.Holds("BRA420111206235959L.BGL"));
  EXPECT_FALSE(names.Holds("BRA420111206235959L.BGL"));
}

TEST_F(FolderNamesTest, TwoSpellingsOfANameCountUntilBothAreGone) {
  VT_POSIX_ONLY("names that differ in letter case only");
  Write("BRA420111206235959L.BGL");
  Write("bra420111206235959l.bgl");
  TFolderNames names(folder_);
  EXPECT_TRUE(names.Holds("Bra420111206235959L.BGL"));
  fs::remove(dir_.path() / "BRA420111206235959L.BGL");
  EXPECT_TRUE(names.Holds("BRA420111206235959L.BGL"));
  fs::remove(dir_.path() / "bra420111206235959l.bgl");
  EXPECT_FALSE(names.Holds("BRA420111206235959L.BGL"));
}

TEST_F(FolderNamesTest, ManyNamesAddedStayFoundAndOthersStayAbsent) {
  TFolderNames names(folder_);
  EXPECT_FALSE(names.Holds("x"));
  for (int i = 0; i < 300; ++i) {
    const std::string name = "USA42009" + std::to_string(1000000 + i) + "L.BGL";
    Write(name);
    names.Added(name);
  }
  for (int i = 0; i < 300; i += 7) {
    EXPECT_TRUE(names.Holds("usa42009" + std::to_string(1000000 + i) + "l.bgl")) << i;
  }
  EXPECT_FALSE(names.Holds("USA420091000300L.BGL"));
  EXPECT_EQ(names.Listings(), 1);
}

TEST_F(FolderNamesTest, AFileAnotherProcessCreatesInAnotherLetterCaseIsSeen) {
  VT_POSIX_ONLY("the folder's change times");
  TFolderNames names(folder_);
  EXPECT_FALSE(names.Holds("BRA420111206235959L.BGL"));
  const int listed = names.Listings();
  EXPECT_FALSE(names.Holds("BRA420111206235959L.BGL"));
  EXPECT_EQ(names.Listings(), listed);  // nothing changed: no listing
  Write("bra420111206235959l.bgl");
  // Two changes within one tick of the clock look alike: the folder's time
  // is set apart from the listing's, as a later change would leave it.
  fs::last_write_time(dir_.path(), fs::last_write_time(dir_.path()) - std::chrono::hours(24));
  EXPECT_TRUE(names.Holds("BRA420111206235959L.BGL"));
  EXPECT_EQ(names.Listings(), listed + 1);
}

TEST_F(FolderNamesTest, TheSameListingGivesTheOtherEntriesAndTellsWhichOnesAreAbsent) {
  Write("BRA420111206235959L.BGL");
  Write(".BRA420111207235959L.BGL.tmp");
  fs::create_directory(dir_.path() / ".ARG420111207235959L.BGL.tmp");
  TFolderNames names(folder_);
  EXPECT_TRUE(names.MayHoldOther(".USA420111207235959L.BGL.tmp"));  // not listed yet
  std::vector<std::string> others = names.Others();
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others, (std::vector<std::string>{".ARG420111207235959L.BGL.tmp",
                                              ".BRA420111207235959L.BGL.tmp"}));
  EXPECT_TRUE(names.Holds("BRA420111206235959L.BGL"));
  EXPECT_EQ(names.Listings(), 1);
  EXPECT_TRUE(names.MayHoldOther(".BRA420111207235959L.BGL.tmp"));
  EXPECT_TRUE(names.MayHoldOther(".ARG420111207235959L.BGL.tmp"));  // a folder
  // Only where the folder's changes are told can an entry be ruled out.
  EXPECT_EQ(names.MayHoldOther(".USA420111207235959L.BGL.tmp"),
            !platform::ChangeStampOf(*folder_).known);
}

TEST_F(FolderNamesTest, AFolderThatCannotBeListedHoldsNothing) {
  auto missing = std::make_shared<platform::Directory>();
  missing->Open((dir_.path() / "missing").string());
  TFolderNames names(missing);
  EXPECT_FALSE(names.Holds("BRA420111206235959L.BGL"));
}

}  // namespace
}  // namespace vt
