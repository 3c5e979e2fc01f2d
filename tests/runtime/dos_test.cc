/*
 * Exercises DOS-style file searching, packed 32-bit timestamps, path splitting and environment
 * lookup against real files in temporary directories. The find and file-time calls report through
 * the shared searchStatus, where zero means success, so the tests read it before another call can
 * replace it. A search runs from DosFindFirst through DosFindNext to DosFindClose on one
 * TSearchRec, and the fixture's FindAll wraps that loop and collects names and attributes. Where
 * Windows and POSIX differ, the fixture builds the same set of names by other means and the
 * expectations follow the platform.
 */
#include "runtime/dos.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "support/temp_dir.h"
#include "support/test_files.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so no handle is left open when the file
// is next searched, restamped or removed.
void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

// The dot is literal in "*.BGL", which is why "BGL" fails, yet "*.*" must accept a name without
// one. For "a*cd" on "acdcd", a star that takes nothing matches "cd" at index 1 and leaves "cd"
// unread; the matcher has to go back and let the star take "cd" so that the second one ends the
// name.
TEST(WildcardMatchTest, Cases) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.BGL", "BRA420111206235959L.BGL", true},
      {"*.BGL", "bra420111206235959l.bgl", true},  // letter case ignored
      {"*.BGL", "x.BGLX", false},
      {"*.BGL", "BGL", false},
      {"*.BGL", ".BGL", true},
      {"x.bgl", "X.BGL", true},
      {"x.bgl", "x.bg", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"?.txt", ".txt", false},
      {"a*cd", "acdcd", true},  // the first "cd" is not the end: backtracking
      {"a*cd", "acdc", false},
      {"a*b*c", "axxbyyc", true},
      {"*", "", true},
      {"*", "anything.at.all", true},
      {"*.*", "noextension", true},
      // A star first and a wildcard later: the search, even for a name
      // shorter than the pattern's tail.
      {"*.B?L", "X.BGL", true},
      {"*.B?L", "X.BL", false},
      {"*a*", "a", true},
      {"*a*", "bcb", false},
      {"", "", true},
      {"", "a", false},
      {"ab", "abc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

// A directory with every kind of entry the search must tell apart.
class DosFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Touch(dir_.path() / "A.BGL");
    Touch(dir_.path() / "b.bgl");
    Touch(dir_.path() / "c.txt");
    Touch(dir_.path() / ".hidden.BGL");
    fs::create_directory(dir_.path() / "d.BGL");
#ifdef _WIN32
    // The attributes themselves: hidden, system, and a read-only file.
    Touch(dir_.path() / "e.BGL");
    Touch(dir_.path() / "f.BGL");
    // The && chain yields 0 only if all three commands succeed. A fatal failure here also keeps
    // the test body from running on files with the wrong attributes.
    ASSERT_EQ(platform::RunShell("attrib +h " + testsupport::ShellQuote(P(".hidden.BGL")) +
                                 " && attrib +s " + testsupport::ShellQuote(P("e.BGL")) +
                                 " && attrib +r " + testsupport::ShellQuote(P("f.BGL"))),
              0);
#else
    // The target is never created, so the link cannot be resolved; the tests expect such an entry
    // to be reported as faSysFile.
    fs::create_symlink(dir_.path() / "missing", dir_.path() / "e.BGL");  // broken link
    fs::create_symlink(dir_.path() / "c.txt", dir_.path() / "f.BGL");    // link to a file
#endif
  }

  // Runs before dir_ is destroyed, because Windows refuses to delete a file that is still
  // read-only.
  void TearDown() override {
#ifdef _WIN32
    platform::RunShell("attrib -r -h -s " + testsupport::ShellQuote(P("*.BGL")));
#endif
  }

  std::string P(const std::string& name) const { return (dir_.path() / name).string(); }

  // Names and attributes of all matches, checking the status on the way.
  std::set<std::string> FindAll(const std::string& pattern, uint8_t mask) {
    std::set<std::string> names;
    TSearchRec rec;
    // DosFindFirst already delivers the first match in rec, so the loop records an entry before it
    // asks for the next. With no match the body is skipped and the set stays empty.
    DosFindFirst(pattern, mask, rec);
    while (searchStatus == 0) {
      // A set would silently swallow a repeated name, so the result of the insertion is checked.
      EXPECT_TRUE(names.insert(rec.name).second) << "listed twice: " << rec.name;
      attrs_[rec.name] = rec.attr;
      DosFindNext(rec);
    }
    // Running out of matches and finding none at all end with the same status. It is checked
    // before DosFindClose, so the closing call has no part in the result.
    EXPECT_EQ(searchStatus, platform::kErrFileNotFound);
    DosFindClose(rec);
    return names;
  }

  testsupport::TempDir dir_;
  std::map<std::string, uint8_t> attrs_;
};

// Hidden, directory and system entries drop out under this mask. f.BGL stays, since neither the
// read-only bit nor being a link to a regular file makes it special.
TEST_F(DosFindTest, OrdinaryMaskListsOnlyOrdinaryFiles) {
  EXPECT_EQ(FindAll(dir_.WithSeparator() + "*.BGL", faOrdinaryFiles),
            (std::set<std::string>{"A.BGL", "b.bgl", "f.BGL"}));
}

TEST_F(DosFindTest, AnyFileMaskListsEverythingWithItsAttributes) {
  EXPECT_EQ(FindAll(dir_.WithSeparator() + "*.bgl", faAnyFile),
            (std::set<std::string>{"A.BGL", "b.bgl", ".hidden.BGL", "d.BGL", "e.BGL", "f.BGL"}));
  // Windows marks a file it creates for archiving; POSIX knows no such bit.
  const uint8_t plain = platform::kSeparator == '\\' ? faArchive : 0;
  EXPECT_EQ(attrs_["A.BGL"], plain);
  // Masking out the archive bit lets one expectation serve both platforms.
  EXPECT_EQ(attrs_[".hidden.BGL"] & ~plain, faHidden);
  EXPECT_EQ(attrs_["d.BGL"], faDirectory);
  EXPECT_EQ(attrs_["e.BGL"] & ~plain, faSysFile);
  EXPECT_EQ(attrs_["f.BGL"] & ~plain, platform::kSeparator == '\\' ? faReadOnly : 0);
}

TEST_F(DosFindTest, ExactNameAndNoMatch) {
  // A pattern without wildcards still ignores case, and the record holds the name as stored on
  // disk, not as asked for.
  EXPECT_EQ(FindAll(dir_.WithSeparator() + "C.TXT", faOrdinaryFiles),
            (std::set<std::string>{"c.txt"}));
  EXPECT_TRUE(FindAll(dir_.WithSeparator() + "*.none", faAnyFile).empty());
}

TEST_F(DosFindTest, MissingDirectorySetsItsErrorAndNextStaysEnded) {
  TSearchRec rec;
  DosFindFirst(dir_.WithSeparator() + "nowhere/*.BGL", faAnyFile, rec);
  EXPECT_EQ(searchStatus, platform::kErrFileNotFound);
  // Going on after a failed start must leave the status non-zero, or a loop like the one in
  // FindAll would not end.
  DosFindNext(rec);
  EXPECT_NE(searchStatus, 0);
  DosFindClose(rec);
  // A file used as a directory is another error, still positive.
  DosFindFirst(dir_.WithSeparator() + "c.txt/*", faAnyFile, rec);
  EXPECT_GT(searchStatus, 0);
  DosFindClose(rec);
}

TEST_F(DosFindTest, SearchStatusIsZeroAfterSuccess) {
  TSearchRec rec;
  DosFindFirst(dir_.WithSeparator() + "nothing", faAnyFile, rec);
  // Makes sure the status really is non-zero beforehand, so the zero below must come from the
  // second search.
  ASSERT_NE(searchStatus, 0);
  DosFindFirst(dir_.WithSeparator() + "c.txt", faAnyFile, rec);  // reuses the record
  EXPECT_EQ(searchStatus, 0);
  EXPECT_EQ(rec.name, "c.txt");
  DosFindClose(rec);
}

// The date fills the high 16 bits and the time the low 16. The year is stored as 2011 - 1980 = 31
// and the seconds as 59 / 2 = 29, which unpacks to 58.
TEST(PackedDateTimeTest, PacksFieldsAndTruncatesOddSeconds) {
  platform::LocalTime t;
  t.year = 2011, t.month = 12, t.day = 6, t.hour = 23, t.minute = 59, t.second = 59;
  uint32_t packed = 0;
  ASSERT_TRUE(PackDosDateTime(t, packed));
  // date (31 << 9 | 12 << 5 | 6), time (23 << 11 | 59 << 5 | 29)
  EXPECT_EQ(packed, 0x3F86BF7Du);
  platform::LocalTime back;
  ASSERT_TRUE(UnpackDosDateTime(packed, back));
  EXPECT_EQ(back.year, 2011);
  EXPECT_EQ(back.month, 12);
  EXPECT_EQ(back.day, 6);
  EXPECT_EQ(back.hour, 23);
  EXPECT_EQ(back.minute, 59);
  EXPECT_EQ(back.second, 58);
}

// Seven bits hold the years since 1980, so 2107 is the last one (127). 2108 would need 128, and
// 1979 would be negative.
TEST(PackedDateTimeTest, YearRange) {
  platform::LocalTime t;
  t.month = 1, t.day = 1;
  uint32_t packed = 0;
  for (int year : {1980, 2107}) {
    t.year = year;
    EXPECT_TRUE(PackDosDateTime(t, packed)) << year;
  }
  for (int year : {1979, 2108}) {
    t.year = year;
    EXPECT_FALSE(PackDosDateTime(t, packed)) << year;
  }
}

TEST(PackedDateTimeTest, UnpackRejectsImpossibleFields) {
  // Assembles the bits without any checks, to produce values that PackDosDateTime should not. The
  // date shifts are the usual 9 and 5 plus 16 for the high half.
  auto pack = [](uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                 uint32_t halfSeconds) {
    return (year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | halfSeconds;
  };
  platform::LocalTime t;
  EXPECT_TRUE(UnpackDosDateTime(pack(1984, 2, 29, 0, 0, 0), t));
  EXPECT_FALSE(UnpackDosDateTime(pack(1981, 2, 29, 0, 0, 0), t));
  EXPECT_FALSE(UnpackDosDateTime(pack(2000, 0, 1, 0, 0, 0), t));
  EXPECT_FALSE(UnpackDosDateTime(pack(2000, 13, 1, 0, 0, 0), t));
  EXPECT_FALSE(UnpackDosDateTime(pack(2000, 4, 31, 0, 0, 0), t));
  EXPECT_FALSE(UnpackDosDateTime(pack(2000, 1, 0, 0, 0, 0), t));
  EXPECT_FALSE(UnpackDosDateTime(pack(2000, 1, 1, 24, 0, 0), t));
  EXPECT_FALSE(UnpackDosDateTime(pack(2000, 1, 1, 0, 60, 0), t));
  // Half-seconds of 30 fit their five bits but would mean second 60.
  EXPECT_FALSE(UnpackDosDateTime(pack(2000, 1, 1, 0, 0, 30), t));
  // An all-zero value has month 0 and day 0, so it is no date; this leaves 0 free as the failure
  // result of DosGetFileTime.
  EXPECT_FALSE(UnpackDosDateTime(0, t));
}

TEST(DosFileTimeTest, SetThenGetThroughHandleAndPath) {
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "f").string();
  Touch(path);
  const uint32_t stamp = 0x3F86BF7Du;  // 2011/12/06 23:59:58

  DosSetFileTime(path, stamp);
  ASSERT_EQ(searchStatus, 0);
  EXPECT_EQ(DosGetFileTime(path), stamp);
  EXPECT_EQ(searchStatus, 0);

  platform::File file;
  ASSERT_EQ(platform::OpenFile(path, platform::Access::kReadWrite, platform::Share::kShareAll,
                               platform::Disposition::kOpenExisting, file),
            0);
  platform::LocalTime morning;
  morning.year = 2020, morning.month = 2, morning.day = 29;
  // The odd second packs as 15 and comes back as 30, hence seconds(30) in the expected time below.
  morning.hour = 10, morning.minute = 20, morning.second = 31;
  uint32_t packed = 0;
  ASSERT_TRUE(PackDosDateTime(morning, packed));
  DosSetFileTime(file, packed);
  EXPECT_EQ(DosGetFileTime(file), packed);
  // The file itself carries that local time, at the packed 2-second precision,
  // taken back to UTC with the offset in force now.
  int64_t unixSeconds = 0;
  ASSERT_EQ(file.GetLastWriteTime(unixSeconds), 0);
  using namespace std::chrono;
  // Reads the local clock time as if it were UTC; subtracting the offset then gives the true
  // instant. With an offset of +3600, 10:20:30 local is 09:20:30 UTC.
  const int64_t asUtc =
      sys_seconds(sys_days(year(2020) / 2 / 29) + hours(10) + minutes(20) + seconds(30))
          .time_since_epoch()
          .count();
  EXPECT_EQ(unixSeconds, asUtc - LocalUtcOffset());
}

TEST(DosFileTimeTest, FailuresSetTheStatusAndLeaveTheTime) {
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "f").string();
  EXPECT_EQ(DosGetFileTime(path), 0u);
  EXPECT_EQ(searchStatus, platform::kErrFileNotFound);
  DosSetFileTime(path, 0x3F86BF7Du);
  EXPECT_EQ(searchStatus, platform::kErrFileNotFound);

  Touch(path);
  // Puts a known stamp on the file first, so the last check can show that the refused call did not
  // alter it.
  DosSetFileTime(path, 0x3F86BF7Du);
  DosSetFileTime(path, 0);  // no such date
  EXPECT_EQ(searchStatus, kErrInvalidFileTime);
  EXPECT_EQ(DosGetFileTime(path), 0x3F86BF7Du);

  // A time before 1980 has no packed form.
  platform::File file;
  ASSERT_EQ(platform::OpenFile(path, platform::Access::kReadWrite, platform::Share::kShareAll,
                               platform::Disposition::kOpenExisting, file),
            0);
  // One year after the epoch is the start of 1971, well before 1980 in any time zone.
  ASSERT_EQ(file.SetLastWriteTime(86400 * 365), 0);
  EXPECT_EQ(DosGetFileTime(file), 0u);
  EXPECT_EQ(searchStatus, kErrInvalidFileTime);
}

// The extension starts at the last dot after the directory and keeps that dot, so a dot in "/a.d/"
// does not count. In each row the three parts joined together give the path back.
TEST(DosSplitPathTest, Cases) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"/a/b/file.name.BGL", "/a/b/", "file.name", ".BGL"},
      {"/a.d/file", "/a.d/", "file", ""},
      {"/a/b/", "/a/b/", "", ""},
      {"file.", "", "file", "."},
      {".hidden", "", "", ".hidden"},
      {"", "", "", ""},
#ifdef _WIN32
      // '\' and the drive colon end a directory as '/' does.
      {"C:\\x\\y.z", "C:\\x\\", "y", ".z"},
      {"C:y.z", "C:", "y", ".z"},
#else
      // POSIX names may hold '\' and ':'; they do not end a directory here.
      {"/x/C:\\y.z", "/x/", "C:\\y", ".z"},
#endif
  };
  for (const Case& c : cases) {
    // The placeholders make an output that was never written show up, even where an empty string
    // is expected.
    std::string dir = "?", name = "?", ext = "?";
    DosSplitPath(c.path, dir, name, ext);
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(ext, c.ext) << c.path;
  }
}

TEST(DosGetEnvTest, SetAndUnset) {
  // std::getenv returns null for an unset name, so this comparison needs PATH to be present in the
  // environment.
  EXPECT_EQ(DosGetEnv("PATH"), std::string(std::getenv("PATH")));
  EXPECT_EQ(DosGetEnv("VT_SURELY_NOT_SET_4453"), "");
}

}  // namespace
}  // namespace vt
