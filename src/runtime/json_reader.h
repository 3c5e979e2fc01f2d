// A small JSON reader: parses one document into a tree of values, for
// reading back the program's own reports (the history page). Strict JSON
// (RFC 8259): no comments, no trailing commas; nesting is limited to
// kMaxJsonDepth levels and the text to what is given, so a hostile or
// truncated file is an error, never a crash. Strings come out as UTF-8
// (\u escapes decoded, a lone surrogate as U+FFFD); numbers as doubles, with
// the integer value kept exactly when the text is a whole number that fits.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

inline constexpr int kMaxJsonDepth = 64;

class TJsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  bool isInteger = false;  // the number was written as a whole number that fits
  int64_t integer = 0;
  std::string text;
  std::vector<TJsonValue> items;  // an array's values; an object's, in order
  std::vector<std::string> keys;  // an object's member names, one per item

  // The member `key` of an object (the first of that name); null for a
  // missing member or a value that is no object.
  const TJsonValue* Find(std::string_view key) const;
  // The member's whole-number value, or `fallback` when it is missing or
  // not a whole number.
  int64_t IntOf(std::string_view key, int64_t fallback) const;
  // The member's string, or `fallback`.
  std::string TextOf(std::string_view key, const std::string& fallback) const;
};

// Parses `text` as one JSON document (white space around it allowed).
// Answers true and the tree, or false and why ("unexpected character at
// byte 12").
bool ParseJson(std::string_view text, TJsonValue& value, std::string& error);

}  // namespace vt
