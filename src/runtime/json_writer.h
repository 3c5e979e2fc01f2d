// A small JSON writer: objects, arrays, strings, integers, booleans, null,
// written in order into one text with two-space indentation.
//
// Strings are byte strings. Valid UTF-8 passes through; '"', '\' and control
// bytes are escaped; every byte that is not part of a valid UTF-8 sequence is
// written as \u00XX, the byte read as Latin-1, so that the document is valid
// JSON and no byte is lost. The caller keeps keys and values in pairs; the
// writer does not check the nesting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// Length of the valid UTF-8 sequence that starts at text[i]; 0 when none
// does (overlong forms and surrogates are not valid).
size_t Utf8SequenceLength(std::string_view text, size_t i);

// True when every byte of `text` belongs to a valid UTF-8 sequence.
bool IsUtf8(std::string_view text);
// The bytes as lower-case hexadecimal, two digits each ("c3a9").
std::string HexBytes(std::string_view text);

// The JSON string literal of `text`, quotes included.
std::string JsonString(std::string_view text);

class TJsonWriter {
 public:
  TJsonWriter& BeginObject();
  TJsonWriter& EndObject();
  TJsonWriter& BeginArray();
  TJsonWriter& EndArray();
  // The key of the next value inside an object.
  TJsonWriter& Key(std::string_view key);
  TJsonWriter& String(std::string_view value);
  TJsonWriter& Int(int64_t value);
  TJsonWriter& Bool(bool value);
  TJsonWriter& Null();

  // The document so far, with a final line break once it is complete.
  std::string Text() const { return depth_.empty() ? out_ + "\n" : out_; }

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);

  std::string out_;
  std::vector<bool> depth_;  // per open level: has it a member yet
  bool afterKey_ = false;
};

}  // namespace vt
