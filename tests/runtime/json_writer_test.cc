/*
 * Fixes the exact bytes that the JSON writer produces, along with the two helpers that judge text
 * as UTF-8 and spell out its bytes in hex. Valid UTF-8 passes through as it is, while a byte that
 * is not part of it gets an escape of its own.
 */
#include "runtime/json_writer.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(JsonStringTest, EscapesWhatJsonRequiresAndInvalidUtf8ByteByByte) {
  struct Case {
    std::string text;
    std::string json;
  };
  // A byte outside valid UTF-8 is escaped by its own value, so the cut sequence E2 82 becomes two
  // characters, U+00E2 and U+0082. Byte 7F needs no escape in JSON and stays raw.
  const Case cases[] = {
      {"", R"("")"},
      {"plain BRA4.BGL", R"("plain BRA4.BGL")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"S\xc3\xa3o \xe2\x82\xac \xf0\x9f\x98\x80", "\"S\xc3\xa3o \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe3o", R"("\u00e3o")"},                              // Latin-1 byte, not UTF-8
      {"\xc0\xaf", R"("\u00c0\u00af")"},                      // overlong
      {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},            // surrogate
      {"\xe2\x82", R"("\u00e2\u0082")"},                      // cut sequence
      {"\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},  // past U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.json;
}

TEST(JsonWriterTest, NestsWithCommasAndIndentation) {
  TJsonWriter json;
  json.BeginObject().Key("a").Int(-1).Key("b").BeginArray().Bool(true).Null().String("x");
  json.EndArray().Key("c").BeginObject().EndObject().Key("d").BeginArray().EndArray();
  json.EndObject();
  // Members sit two spaces deeper per level, empty containers stay on one line, and the text ends
  // in a newline once the outer object is closed.
  EXPECT_EQ(json.Text(),
            "{\n  \"a\": -1,\n  \"b\": [\n    true,\n    null,\n    \"x\"\n  ],\n"
            "  \"c\": {},\n  \"d\": []\n}\n");
}

// Names that read alike as JSON text (the byte E9 and "é") differ in bytes.
TEST(JsonStringTest, Utf8CheckAndHexBytes) {
  const struct {
    std::string text;
    bool utf8;
    std::string hex;
  } cases[] = {
      {"", true, ""},
      {"BRA.BGL", true, "4252412e42474c"},
      {"\xc3\xa9", true, "c3a9"},
      {"\xe9", false, "e9"},
      {"a\xc3", false, "61c3"},           // cut short
      {"\xc0\xaf", false, "c0af"},        // overlong
      {"\xed\xa0\x80", false, "eda080"},  // a surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsUtf8(c.text), c.utf8) << c.hex;
    EXPECT_EQ(HexBytes(c.text), c.hex);
  }
}

}  // namespace
}  // namespace vt
