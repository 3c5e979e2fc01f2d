#include "driver/cmd_line.h"

#include "platform/command_line.h"
#include "platform/platform.h"
#include "runtime/format.h"

namespace vt {

namespace {

bool IsSwitchPrefix(char c) {
  return platform::kSwitchPrefixes.find(c) != std::string_view::npos;
}

// Matches one unquoted parameter against switch `name`; on a match `value`
// gets what follows the name and its ":" or "=".
bool MatchSwitch(std::string_view param, std::string_view name, std::string& value) {
  if (param.empty() || !IsSwitchPrefix(param.front())) return false;
  param.remove_prefix(1);
  if (param.size() < name.size()) return false;
  if (UpperCase(param.substr(0, name.size())) != UpperCase(name)) return false;
  param.remove_prefix(name.size());
  if (!param.empty()) {
    if (param.front() != ':' && param.front() != '=') return false;
    param.remove_prefix(1);
  }
  value = Unquote(param);
  return true;
}

}  // namespace

std::string Unquote(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return std::string(text);
}

std::string ParamText(int i) { return Unquote(platform::ParamStr(i)); }

bool FindSwitch(std::string_view name, std::string& value) {
  value.clear();
  for (int i = 1; i <= platform::ParamCount(); ++i) {
    if (MatchSwitch(ParamText(i), name, value)) return true;
  }
  return false;
}

bool HasSwitch(std::string_view name) {
  std::string value;
  return FindSwitch(name, value);
}

bool SwitchValue(std::string_view name, std::string& value) {
  bool found = FindSwitch(name, value);
  value = Cut255(value);
  return found;
}

bool FindParam(int n, std::string& value) {
  value.clear();
  int counted = 0;
  for (int i = 1; i <= platform::ParamCount(); ++i) {
    std::string param = ParamText(i);
    if (param.empty() || IsSwitchPrefix(param.front())) continue;
    if (++counted == n) {
      value = std::move(param);
      return true;
    }
  }
  return false;
}

bool ParamValue(int n, std::string& value) {
  bool found = FindParam(n, value);
  value = Cut255(value);
  return found;
}

}  // namespace vt
