#include "support/temp_dir.h"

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
    if (std::filesystem::create_directory(path_, error)) return;
  }
  throw std::filesystem::filesystem_error("TempDir", path_, error);
}

TempDir::~TempDir() {
  std::error_code error;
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
