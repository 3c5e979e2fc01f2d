// End-to-end: read-only BGL files (no write permission bit on POSIX, the
// read-only attribute on Windows) under retention.
// Deleting one fails, so -DX keeps it and does not count it; -MX moves one by
// renaming, but never moves a file onto one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "platform/platform.h"
#include "support/bgl_builder.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using e2e::RunResult;
using testsupport::At;
using testsupport::BglFile;
using testsupport::TempDir;
namespace fs = std::filesystem;

// No write bit for anyone. fs::permissions replaces the whole mode by default, so passing this
// value also clears the owner's write bit.
constexpr auto kReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

// Two old files (October 2011) and the newest (December 2011) of one chain.
std::vector<BglFile> WriteChain(const fs::path& dir) {
  // Each file starts at the second the one before it ends (23:59:59), so the three follow on
  // without a gap. Callers rely on the order: 0 and 1 are the old ones, 2 the newest.
  const std::vector<BglFile> files = {
      testsupport::MakeBglFile(0, 4, 'L', At(2011, 10, 1, 0, 0, 0), At(2011, 10, 1, 23, 59, 59),
                               20),
      testsupport::MakeBglFile(0, 4, 'L', At(2011, 10, 1, 23, 59, 59), At(2011, 10, 2, 23, 59, 59),
                               20),
      testsupport::MakeBglFile(0, 4, 'L', At(2011, 10, 2, 23, 59, 59), At(2011, 12, 6, 23, 59, 59),
                               20),
  };
  for (const BglFile& file : files) testsupport::WriteBglFile(dir, file);
  return files;
}

TEST(ReadOnlyEndToEnd, DeleteKeepsAReadOnlyFileAndDoesNotCountIt) {
  // The run works in a folder of its own, so what it writes there cannot upset the exact name sets
  // compared below.
  TempDir dir, work;
  const std::vector<BglFile> files = WriteChain(dir.path());
  fs::permissions(dir.path() / files[0].name, kReadOnly);

  const RunResult r = e2e::RunVantreck(work.path(), {dir.path().string(), "-DX"});

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.log.back(), "end ok");
  // Two files are old, but only files[1] can be deleted, so the count is 1 and not 2.
  EXPECT_NE(e2e::IndexOf(r.log,
                         "1 files removed from " + dir.path().string() + platform::kSeparator),
            -1);
  EXPECT_EQ(e2e::DirNames(dir.path()), (std::set<std::string>{files[0].name, files[2].name}));
}

TEST(ReadOnlyEndToEnd, MoveRenamesAReadOnlyFileButNeverReplacesOne) {
  TempDir dir, work;
  const std::vector<BglFile> files = WriteChain(dir.path());
  fs::permissions(dir.path() / files[0].name, kReadOnly);
  // The folder the October 2011 files move to, made beforehand so that a file can already hold the
  // name of files[1].
  const fs::path month = dir.path() / "201110";
  fs::create_directory(month);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // write bit goes.
  std::ofstream(month / files[1].name) << "protected";
  fs::permissions(month / files[1].name, kReadOnly);
  const std::string moving = e2e::ReadText(dir.path() / files[1].name);

  const RunResult r = e2e::RunVantreck(work.path(), {dir.path().string(), "-MX"});

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.log.back(), "end ok");
  EXPECT_NE(e2e::IndexOf(r.log,
                         "1 files removed from " + dir.path().string() + platform::kSeparator),
            -1);
  // files[0] has left; files[1] stays because its name is taken in the month folder.
  EXPECT_EQ(e2e::DirNames(dir.path()),
            (std::set<std::string>{"201110", files[1].name, files[2].name}));
  EXPECT_EQ(e2e::DirNames(month), (std::set<std::string>{files[0].name, files[1].name}));
  // The names alone cannot tell a kept file from a replaced one; the contents can.
  EXPECT_EQ(e2e::ReadText(month / files[1].name), "protected");
  EXPECT_EQ(e2e::ReadText(dir.path() / files[1].name), moving);
}

}  // namespace
}  // namespace vt
