// Test support: a fresh directory under the system temporary directory,
// removed with everything in it when the object goes out of scope.
#pragma once

#include <filesystem>
#include <string>

namespace vt::testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path with a trailing separator, as the program's directories are held.
  std::string WithSeparator() const;

 private:
  std::filesystem::path path_;
};

}  // namespace vt::testsupport
