// A directory that a death test's child shares with its parent. On POSIX the
// child is a fork and shares everything. On Windows it is a new run of the test
// program that runs the test again from its start, with fixtures of its own:
// it finds the parent's directory through the environment instead.
//
//   DeathTestSharedDir shared(fixtureDir);
//   if (!shared.inChild()) { ...write the inputs into shared.path()... }
//   EXPECT_EXIT(..., ...);   // the child reads and writes shared.path()
#pragma once

#include <filesystem>

namespace vt::testsupport {

class DeathTestSharedDir {
 public:
  // In the parent: `own`, handed to the death tests' children until this
  // object ends. In a Windows child: the parent's directory.
  explicit DeathTestSharedDir(const std::filesystem::path& own);
  ~DeathTestSharedDir();
  DeathTestSharedDir(const DeathTestSharedDir&) = delete;
  DeathTestSharedDir& operator=(const DeathTestSharedDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // True in a Windows death test's child, which runs the test a second time.
  bool inChild() const { return inherited_; }

 private:
  std::filesystem::path path_;
  bool inherited_;
};

}  // namespace vt::testsupport
