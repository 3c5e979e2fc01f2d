// One smoke test of the built program; whole runs are the end-to-end tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/bgl_builder.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace vt {
namespace {

using testsupport::ReadBytes;
using testsupport::TempDir;

TEST(Vantreck, AuditsAnEmptyDirectory) {
  TempDir audited;
  TempDir work;  // working directory: the run log goes there
  const std::string command = testsupport::ShellCd(work.path().string()) + " && " +
                              testsupport::ShellQuote(VANTRECK_EXE) + " " +
                              testsupport::ShellQuote(audited.path().string()) + " > out.txt 2>&1";
  EXPECT_EQ(platform::RunShell(command), 0);
  const std::vector<uint8_t> bytes = ReadBytes(work.path() / "out.txt");
  const std::string console(bytes.begin(), bytes.end());
  EXPECT_EQ(console, "----- Vantreck v2011.12.06a - reading " + audited.WithSeparator() +
                         "\n0 BGL files found\nsorted\n\r" + std::string(79, ' ') +
                         "\n#BGLDesnecessario : 0\nend ok\n");
}

}  // namespace
}  // namespace vt
