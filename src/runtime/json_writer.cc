/*
 * Builds JSON text in one growing string and holds the UTF-8 check that its string escaping rests
 * on. Keys and values both pass through BeforeValue, which picks the comma, line break and
 * indentation from two pieces of state: a flag per open level and the mark a key leaves for its
 * value. Open and Close push and pop those flags, so each Begin call needs its matching End call.
 */
#include "runtime/json_writer.h"

namespace vt {

namespace {

const char kHex[] = "0123456789abcdef";

void AppendEscapedByte(std::string& out, uint8_t byte) {
  out += "\\u00";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

}  // namespace

// `i` must lie inside the text. An ASCII byte answers 0 like a bad one, so callers test for bytes
// below 0x80 first. For C3 A9, code starts as 3 and becomes (3 << 6) | 0x29 = 0xE9, which is not
// below 0x80, so the answer is 2.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto at = [&](size_t k) { return uint8_t(text[k]); };
  const uint8_t lead = at(i);
  size_t length = 0;
  uint32_t min = 0;
  uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (at(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (uint8_t(text[i]) < 0x80) {
      ++i;
    } else if (const size_t length = Utf8SequenceLength(text, i); length > 0) {
      i += length;
    } else {
      return false;
    }
  }
  return true;
}

std::string HexBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    out += kHex[uint8_t(c) >> 4];
    out += kHex[uint8_t(c) & 15];
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const uint8_t byte = uint8_t(text[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += char(byte);
      ++i;
    } else if (byte == '\n') {
      out += "\\n", ++i;
    } else if (byte == '\r') {
      out += "\\r", ++i;
    } else if (byte == '\t') {
      out += "\\t", ++i;
    } else if (byte < 0x20) {
      AppendEscapedByte(out, byte), ++i;
    } else if (byte < 0x80) {
      out += char(byte), ++i;
    } else if (const size_t length = Utf8SequenceLength(text, i); length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      AppendEscapedByte(out, byte), ++i;
    }
  }
  return out + "\"";
}

void TJsonWriter::BeforeValue() {
  // The key already wrote the comma and indentation, so its value stays on the same line.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (depth_.empty()) return;
  if (depth_.back()) out_ += ',';
  depth_.back() = true;
  out_ += '\n';
  out_.append(depth_.size() * 2, ' ');
}

void TJsonWriter::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  depth_.push_back(false);
}

void TJsonWriter::Close(char bracket) {
  // A level must be open here, as back() needs a non-empty vector. A level without members closes
  // on its own line, as {} or [].
  const bool any = depth_.back();
  depth_.pop_back();
  if (any) {
    out_ += '\n';
    out_.append(depth_.size() * 2, ' ');
  }
  out_ += bracket;
}

TJsonWriter& TJsonWriter::BeginObject() { return Open('{'), *this; }
TJsonWriter& TJsonWriter::EndObject() { return Close('}'), *this; }
TJsonWriter& TJsonWriter::BeginArray() { return Open('['), *this; }
TJsonWriter& TJsonWriter::EndArray() { return Close(']'), *this; }

TJsonWriter& TJsonWriter::Key(std::string_view key) {
  BeforeValue();
  out_ += JsonString(key) + ": ";
  afterKey_ = true;
  return *this;
}

TJsonWriter& TJsonWriter::String(std::string_view value) {
  BeforeValue();
  out_ += JsonString(value);
  return *this;
}

TJsonWriter& TJsonWriter::Int(int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
  return *this;
}

TJsonWriter& TJsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

TJsonWriter& TJsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

}  // namespace vt
