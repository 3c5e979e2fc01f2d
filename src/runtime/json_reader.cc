/*
 * Reads a JSON text into a tree of TJsonValue and looks up object members by name. ParseJson
 * clears the result and runs a TJsonParser once over the text; Value picks a reader by the next
 * character, and Container calls Value again for its elements, so nesting in the text becomes
 * recursion. The readers share one position, at_, and the first failure ends the parse with a
 * message that gives the byte offset. Find, IntOf and TextOf then work on the finished tree.
 */
#include "runtime/json_reader.h"

#include <cmath>
#include <cstdlib>

namespace vt {

// Compares the names in order, so of two members with the same name the first is found. keys[k]
// names items[k], and the pointer leads into items: it holds only while that vector is unchanged.
const TJsonValue* TJsonValue::Find(std::string_view key) const {
  if (kind != Kind::kObject) return nullptr;
  for (size_t k = 0; k < keys.size(); ++k) {
    if (keys[k] == key) return &items[k];
  }
  return nullptr;
}

// Only a number that the parser marked as an integer counts: 5 gives 5, while 5.0, 5e0 or "5"
// gives the fallback, as does a missing member.
int64_t TJsonValue::IntOf(std::string_view key, int64_t fallback) const {
  const TJsonValue* value = Find(key);
  return value && value->kind == Kind::kNumber && value->isInteger ? value->integer : fallback;
}

std::string TJsonValue::TextOf(std::string_view key, const std::string& fallback) const {
  const TJsonValue* value = Find(key);
  return value && value->kind == Kind::kString ? value->text : fallback;
}

namespace {

// One object serves one parse, since at_ and error_ are not reset. The text is only viewed, so its
// bytes must outlive the parser.
class TJsonParser {
 public:
  explicit TJsonParser(std::string_view text) : text_(text) {}

  bool Document(TJsonValue& value, std::string& error) {
    SkipSpace();
    if (!Value(value, 0)) {
      error = error_;
      return false;
    }
    SkipSpace();
    // One value is the whole document: "{} x" fails here at byte 3.
    if (at_ != text_.size()) {
      error = "text after the document at byte " + std::to_string(at_);
      return false;
    }
    return true;
  }

 private:
  // The answer is false in every case, so a reader can report and stop in one return.
  bool Fail(const std::string& what) {
    if (error_.empty()) error_ = what + " at byte " + std::to_string(at_);
    return false;
  }
  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return Fail("unexpected character");
    at_ += word.size();
    return true;
  }

  bool Value(TJsonValue& value, int depth) {
    // Nested containers recurse through Value and Container, so this limit bounds the stack
    // whatever the text holds. The root is at depth 0, and a scalar counts as a level too.
    if (depth >= kMaxJsonDepth) return Fail("nesting too deep");
    if (at_ >= text_.size()) return Fail("unexpected end");
    switch (text_[at_]) {
      case '{': return Container(value, depth, '}');
      case '[': return Container(value, depth, ']');
      case '"': value.kind = TJsonValue::Kind::kString; return String(value.text);
      case 't': value.kind = TJsonValue::Kind::kBool, value.boolean = true; return Literal("true");
      case 'f': value.kind = TJsonValue::Kind::kBool; return Literal("false");
      case 'n': value.kind = TJsonValue::Kind::kNull; return Literal("null");
      default: return Number(value);
    }
  }

  // An object or an array: its values (an object's each after its name)
  // separated by commas up to `close`.
  bool Container(TJsonValue& value, int depth, char close) {
    const bool object = close == '}';
    value.kind = object ? TJsonValue::Kind::kObject : TJsonValue::Kind::kArray;
    ++at_;
    SkipSpace();
    // Only an empty container closes here. After a comma the loop demands another value, so "[1,]"
    // is refused.
    if (at_ < text_.size() && text_[at_] == close) return ++at_, true;
    for (;;) {
      SkipSpace();
      if (object) {
        if (at_ >= text_.size() || text_[at_] != '"') return Fail("expected a member name");
        std::string key;
        if (!String(key)) return false;
        SkipSpace();
        if (at_ >= text_.size() || text_[at_] != ':') return Fail("expected ':'");
        ++at_;
        SkipSpace();
        value.keys.push_back(std::move(key));
      }
      value.items.emplace_back();
      // The reference stays good: the nested call adds to the new item's own vectors, and
      // value.items grows again only after it has returned.
      if (!Value(value.items.back(), depth + 1)) return false;
      SkipSpace();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == close) return ++at_, true;
      return Fail(std::string("expected ',' or '") + close + "'");
    }
  }

  static void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xF0 | (code >> 18));
      out += char(0x80 | ((code >> 12) & 0x3F));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
  }

  bool Hex4(uint32_t& code) {
    if (at_ + 4 > text_.size()) return Fail("unexpected end");
    code = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= uint32_t(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= uint32_t(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= uint32_t(c - 'A' + 10);
      } else {
        return Fail("bad \\u escape");
      }
    }
    return true;
  }

  bool String(std::string& out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= text_.size()) return Fail("unterminated string");
      const char c = text_[at_++];
      if (c == '"') return true;
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
      // refused as control characters.
      if (uint8_t(c) < 0x20) return Fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return Fail("unterminated string");
      const char e = text_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t code = 0;
          if (!Hex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
            const size_t mark = at_;
            at_ += 2;
            uint32_t low = 0;
            if (!Hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              at_ = mark;  // not a pair: the high half stands alone
              code = 0xFFFD;
            }
          } else if (code >= 0xD800 && code <= 0xDFFF) {
            // A half without its partner has no valid UTF-8 form, so the replacement character
            // stands in for it.
            code = 0xFFFD;
          }
          AppendUtf8(out, code);
          break;
        }
        default: return Fail("bad escape");
      }
    }
  }

  bool Number(TJsonValue& value) {
    const size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    auto digits = [&] {
      const size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ - from;
    };
    const size_t intStart = at_;
    const size_t intDigits = digits();
    if (intDigits == 0) return Fail("unexpected character");
    if (text_[intStart] == '0' && intDigits > 1) return Fail("leading zero");
    bool whole = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (digits() == 0) return Fail("expected a digit");
      whole = false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (digits() == 0) return Fail("expected a digit");
      whole = false;
    }
    // strtod and strtoll need a terminating zero, which a view into the text does not have.
    const std::string literal(text_.substr(start, at_ - start));
    value.kind = TJsonValue::Kind::kNumber;
    value.number = std::strtod(literal.c_str(), nullptr);
    // Eighteen digits fit int64_t whatever they are, while nineteen may not (the largest is
    // 9223372036854775807). Longer whole numbers are kept only as `number`, and IntOf answers its
    // fallback for them.
    if (whole && intDigits <= 18) {
      value.isInteger = true;
      value.integer = std::strtoll(literal.c_str(), nullptr, 10);
    }
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

// `error` is written only on failure; `value` may then hold the part read so far.
bool ParseJson(std::string_view text, TJsonValue& value, std::string& error) {
  value = TJsonValue();
  return TJsonParser(text).Document(value, error);
}

}  // namespace vt
