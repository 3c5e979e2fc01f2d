/*
 * Hands one directory from a process to its child through an environment variable. The object that
 * finds the variable unset publishes its own path and clears it when destroyed; one that finds it
 * set adopts that path.
 */
#include "support/death_test_dir.h"

#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace vt::testsupport {

namespace {

constexpr const char* kVariable = "VT_TEST_PARENT_DIR";

void SetVariable(const std::string& value) {
#ifdef _WIN32
  _putenv_s(kVariable, value.c_str());  // an empty value removes it
#else
  if (value.empty()) {
    unsetenv(kVariable);
  } else {
    setenv(kVariable, value.c_str(), 1);
  }
#endif
}

}  // namespace

DeathTestSharedDir::DeathTestSharedDir(const std::filesystem::path& own) {
  const std::string inherited = platform::GetEnv(kVariable);
  inherited_ = !inherited.empty();
  path_ = inherited_ ? std::filesystem::path(inherited) : own;
  if (!inherited_) SetVariable(own.string());
}

DeathTestSharedDir::~DeathTestSharedDir() {
  // Only the object that set the variable clears it.
  if (!inherited_) SetVariable("");
}

}  // namespace vt::testsupport
