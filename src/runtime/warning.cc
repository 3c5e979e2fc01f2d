#include "runtime/warning.h"

#include "platform/platform.h"

namespace vt {

namespace {
// The warnings given so far, for the report written at shutdown (which may
// come from a fatal stop anywhere): process-wide as the console they went to.
std::vector<std::string>& Given() {
  static std::vector<std::string> given;
  return given;
}
}  // namespace

void Warn(std::string_view text) {
  Given().emplace_back(text);
  platform::ErrorWrite(
      platform::ToOutputEncoding("vantreck: warning: " + std::string(text) + "\n"));
}

std::string ReasonText(int code) {
  if (platform::IsSharingViolation(code)) return "held by another process";
  std::string text = platform::ErrorText(code);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
  return text;
}

const std::vector<std::string>& WarningsGiven() { return Given(); }

}  // namespace vt
