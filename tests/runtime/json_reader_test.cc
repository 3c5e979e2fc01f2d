// The JSON reader: what the writer writes reads back the same; what is not
// JSON is an error, never a crash.
#include "runtime/json_reader.h"

#include <gtest/gtest.h>

#include "runtime/json_writer.h"

namespace vt {
namespace {

TEST(JsonReader, ReadsBackWhatTheWriterWrites) {
  TJsonWriter json;
  json.BeginObject();
  json.Key("name").String("caf\xc3\xa9 \"q\" \\ \n\x01 \xff");
  json.Key("n").Int(-9007199254740993).Key("yes").Bool(true).Key("none").Null();
  json.Key("list").BeginArray().Int(1).BeginObject().Key("deep").Int(2).EndObject().EndArray();
  json.Key("empty").BeginArray().EndArray().Key("nothing").BeginObject().EndObject();
  json.EndObject();
  TJsonValue value;
  std::string error;
  ASSERT_TRUE(ParseJson(json.Text(), value, error)) << error;
  // A byte that is not UTF-8 is written as the Latin-1 character of its
  // value, and reads back as that character.
  EXPECT_EQ(value.TextOf("name", ""), "caf\xc3\xa9 \"q\" \\ \n\x01 \xc3\xbf");
  EXPECT_EQ(value.IntOf("n", 0), -9007199254740993);
  EXPECT_TRUE(value.Find("yes")->boolean);
  EXPECT_EQ(value.Find("none")->kind, TJsonValue::Kind::kNull);
  ASSERT_EQ(value.Find("list")->items.size(), 2u);
  EXPECT_EQ(value.Find("list")->items[1].IntOf("deep", 0), 2);
  EXPECT_EQ(value.Find("missing"), nullptr);
  EXPECT_EQ(value.IntOf("name", 7), 7);
  EXPECT_EQ(value.TextOf("n", "x"), "x");
}

TEST(JsonReader, DecodesEscapesAndNumbers) {
  const std::pair<std::string, std::string> strings[] = {
      {R"("\u00e9")", "\xc3\xa9"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83d")", "\xef\xbf\xbd"},    // a lone high surrogate
      {R"("\ude00x")", "\xef\xbf\xbdx"},  // a lone low surrogate
      {R"("\ud83d\u0041")",
       "\xef\xbf\xbd"
       "A"},  // a high one not followed by a low one
      {R"("a\/b\tc")", "a/b\tc"},
  };
  for (const auto& [text, decoded] : strings) {
    TJsonValue value;
    std::string error;
    ASSERT_TRUE(ParseJson(text, value, error)) << text << ": " << error;
    EXPECT_EQ(value.text, decoded) << text;
  }
  TJsonValue value;
  std::string error;
  ASSERT_TRUE(ParseJson(" [0, -1.5e2, 123456789012345678, 1234567890123456789] ", value, error));
  EXPECT_TRUE(value.items[0].isInteger);
  EXPECT_FALSE(value.items[1].isInteger);
  EXPECT_EQ(value.items[1].number, -150);
  EXPECT_EQ(value.items[2].integer, 123456789012345678);
  EXPECT_FALSE(value.items[3].isInteger);  // too long to be kept exactly
}

TEST(JsonReader, RefusesWhatIsNotJson) {
  const char* bad[] = {
      "",         " ",          "{",
      "[1,]",     "{\"a\":1,}", "{\"a\" 1}",
      "{1:2}",    "[1 2]",      "tru",
      "nul",      "01",         "-",
      "1.",       "1e",         "\"abc",
      "\"a\\x\"", "\"\\u12\"",  "\"tab\there\"",
      "{} {}",    "[1]x",       "// comment\n{}",
  };
  for (const char* text : bad) {
    TJsonValue value;
    std::string error;
    EXPECT_FALSE(ParseJson(text, value, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  // Nesting deeper than the limit is refused, not followed down the stack.
  std::string deep(100000, '[');
  TJsonValue value;
  std::string error;
  EXPECT_FALSE(ParseJson(deep, value, error));
  EXPECT_NE(error.find("too deep"), std::string::npos);
  std::string allowed = std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
  EXPECT_TRUE(ParseJson(allowed, value, error)) << error;
}

}  // namespace
}  // namespace vt
