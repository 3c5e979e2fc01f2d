/*
 * Reads switches and positional parameters by walking the platform's parameter list anew on each
 * lookup, so no parsed state is kept between calls. ParamText unquotes a parameter first; the
 * Match functions then strip its prefix and name and hand the rest to MatchValue, which settles
 * the value. The first match ends a search.
 */
#include "driver/cmd_line.h"

#include "platform/command_line.h"
#include "platform/platform.h"
#include "runtime/format.h"

namespace vt {

namespace {

bool IsSwitchPrefix(char c) { return platform::kSwitchPrefixes.find(c) != std::string_view::npos; }

// What follows a switch name: nothing, or ":" or "=" and the value.
bool MatchValue(std::string_view rest, std::string& value) {
  if (!rest.empty()) {
    // This test keeps a short name from matching a longer switch: for MERGE, the parameter
    // -MERGE_ALL=20 leaves "_ALL=20", which starts with neither sign, so it fails and value stays
    // untouched.
    if (rest.front() != ':' && rest.front() != '=') return false;
    rest.remove_prefix(1);
  }
  value = Unquote(rest);
  return true;
}

// Removes the name from param on success only, so that MatchValue then sees just what follows it.
bool MatchName(std::string_view& param, std::string_view name) {
  if (param.size() < name.size()) return false;
  if (UpperCase(param.substr(0, name.size())) != UpperCase(name)) return false;
  param.remove_prefix(name.size());
  return true;
}

}  // namespace

bool IsSwitchParam(std::string_view param) {
  return !param.empty() && IsSwitchPrefix(param.front());
}

bool MatchSwitch(std::string_view param, std::string_view name, std::string& value) {
  if (!IsSwitchParam(param)) return false;
  param.remove_prefix(1);
  return MatchName(param, name) && MatchValue(param, value);
}

bool MatchLongSwitch(std::string_view param, std::string_view name, std::string& value) {
  if (param.substr(0, 2) != "--") return false;
  param.remove_prefix(2);
  return MatchName(param, name) && MatchValue(param, value);
}

std::string Unquote(std::string_view text) {
  // The length test comes first because a lone quote is its own front and back, and size() - 2
  // would wrap around.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return std::string(text);
}

std::string ParamText(int i) { return Unquote(platform::ParamStr(i)); }

bool FindSwitch(std::string_view name, std::string& value) {
  return FindSwitchForms(std::span(&name, 1), "", value);
}

bool FindSwitchForms(std::span<const std::string_view> names, std::string_view longName,
                     std::string& value) {
  value.clear();
  for (int i = 1; i <= platform::ParamCount(); ++i) {
    const std::string param = ParamText(i);
    // Names are tried inside the parameter loop, so the earliest parameter decides, not the
    // earliest name in the list.
    for (std::string_view name : names) {
      if (MatchSwitch(param, name, value)) return true;
    }
    if (!longName.empty() && MatchLongSwitch(param, longName, value)) return true;
  }
  return false;
}

bool FindLongSwitch(std::string_view name, std::string& value) {
  value.clear();
  for (int i = 1; i <= platform::ParamCount(); ++i) {
    if (MatchLongSwitch(ParamText(i), name, value)) return true;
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
    // Skipped parameters do not advance the count: with -A, x, an empty one and y, n = 2 finds y.
    if (param.empty() || IsSwitchParam(param)) continue;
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
