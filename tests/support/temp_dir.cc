/*
 * Creates a randomly named directory and deletes its whole tree when the object dies, so that
 * tests do not share files. The constructor throws when no attempt succeeds; the destructor works
 * with error codes and reports no failure.
 */
#include "support/temp_dir.h"

#include <cstdint>
#include <random>
#include <system_error>

#include "platform/platform.h"

namespace vt::testsupport {

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = base / ("vt-test-" + std::to_string(random()));
    // False also covers a name that already exists. Another is then drawn, since taking over that
    // directory would make the destructor delete files this object did not make.
    if (std::filesystem::create_directory(path_, error)) return;
  }
  throw std::filesystem::filesystem_error("TempDir", path_, error);
}

TempDir::~TempDir() {
  std::error_code error;
  if (std::filesystem::remove_all(path_, error) != static_cast<std::uintmax_t>(-1)) return;
  // Windows refuses to delete a read-only file (a test may leave one): make
  // everything writable and try once more.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    // nofollow keeps the target of a symbolic link, which may lie outside this directory, from
    // being made writable.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add |
                                     std::filesystem::perm_options::nofollow,
                                 ignored);
  }
  error.clear();
  std::filesystem::remove_all(path_, error);
}

std::string TempDir::WithSeparator() const {
  std::string text = path_.string();
  if (text.empty() || (text.back() != '/' && text.back() != platform::kSeparator)) {
    text += platform::kSeparator;
  }
  return text;
}

}  // namespace vt::testsupport
