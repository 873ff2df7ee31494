/*
 * Tests the strict JSON reader the record readers use. It must accept the same values as
 * nlohmann's parser, but refuse a key repeated within one object, trailing text and a leading
 * byte-order mark. Each refusal carries a line and column. The located variant also maps a JSON
 * pointer to the place where that value ends, and must do so in time and space proportional to the
 * text. describe_json_value gives the wording that type errors quote. A seeded random run
 * cross-checks everything against the plain parser.
 */
#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace corvane {
namespace {

using nlohmann::json;

TEST(JsonReader, AcceptsWhatPlainJsonAccepts) {
  const struct {
    const char* text;
    json expected;
  } cases[] = {
      {"{}", json::object()},
      {" \n\t{\"a\" : [1, -2, 3.5, true, null, \"x\"]}\r\n ", json{{"a", {1, -2, 3.5, true, nullptr, "x"}}}},
      {"[]", json::array()},
      {"17", json(17)},
      {"\"\\u00e9\"", json("\u00e9")},
      // The same key in different objects is no repetition.
      {R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", json::parse(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})")},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_strict_json(text);
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_EQ(*parsed, expected);
  }
}

// Columns are 1-based and lines split on \n. An error at end of input reports the count of bytes
// read, so "" gives column 0 and three spaces give column 3. A duplicate sits on the colon after
// the second key: column 25 in the first case. Trailing text is placed on its first non-blank
// byte, and "03" fails at the 3 because 0 is already a whole number.
TEST(JsonReader, RefusesWithPlacedMessages) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"locale":"en", "locale":"ru"})", "duplicate field `locale` at line 1 column 25"},
      {"{\"a\":{\n\"b\":1,\"b\":2}}", "duplicate field `b` at line 2 column 10"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"03", "trailing characters at line 1 column 2"},
      {"{} 12", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1]\n\n  ]", "trailing characters at line 3 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      // Syntax errors point at the end of the offending token.
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 10"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[01]", "expected `,` or `]` at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"[-x]", "invalid number at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_strict_json(text);
    // If the text is wrongly accepted, the parsed value is printed to show what was read.
    ASSERT_FALSE(parsed) << parsed->dump();
    EXPECT_EQ(parsed.error().to_string(), message);
  }
}

TEST(JsonReader, KnowsWhereEachValueEnds) {
  // Record readers place "missing field" on the closing brace and type
  // errors on the last byte of the offending value.
  const std::string text = "[{\"path\":\"/\",\n \"expires\":12},\n 7.5 , true]";
  auto parsed = parse_strict_json_located(text);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(parsed->value, json::parse(text));
  const struct {
    const char* pointer;
    TextLocation end;
  } cases[] = {
      {"", {3, 12}},      {"/0", {2, 14}}, {"/0/path", {1, 12}},
      {"/0/expires", {2, 13}}, {"/1", {3, 4}},  {"/2", {3, 11}},
  };
  for (const auto& [pointer, end] : cases) {
    SCOPED_TRACE(pointer);
    const TextLocation found = parsed->end_of(json::json_pointer(pointer));
    EXPECT_EQ(found.line, end.line);
    EXPECT_EQ(found.column, end.column);
  }
  // describe_at appends the location in the same " at line L column C" form the parser's own
  // errors use.
  EXPECT_EQ(describe_at("missing field `domain`", parsed->end_of(json::json_pointer("/0"))),
            "missing field `domain` at line 2 column 14");
}

// Replies and files of any shape reach the record readers, so locating takes
// room and time in proportion to the text: neither a deep nesting nor a long
// list may make it count from the start again for every value.
TEST(JsonReader, LocatesDeepAndLongDocuments) {
  // 50,000 open and 50,000 close brackets. Each level ends two columns before its parent, so the
  // root ends at 100000 and /0/0 at 99998.
  constexpr std::size_t depth = 50000;
  auto deep = parse_strict_json_located(std::string(depth, '[') + std::string(depth, ']'));
  ASSERT_TRUE(deep) << deep.error().to_string();
  EXPECT_EQ(deep->end_of(json::json_pointer("")), (TextLocation{1, 2 * depth}));
  EXPECT_EQ(deep->end_of(json::json_pointer("/0/0")), (TextLocation{1, 2 * depth - 2}));
  // A pointer to a value that is not in the document gives a default TextLocation rather than
  // failing.
  EXPECT_EQ(deep->end_of(json::json_pointer("/1")), TextLocation{});

  // Each "1,\n" takes one line, so the final 22 is element number count and lies on line count +
  // 1. It ends at column 2 and the closing bracket is at column 3.
  constexpr std::size_t count = 200000;
  std::string long_list = "[";
  for (std::size_t index = 0; index < count; ++index) long_list += "1,\n";
  long_list += "22]";
  auto list = parse_strict_json_located(long_list);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(list->end_of(json::json_pointer("/" + std::to_string(count))), (TextLocation{count + 1, 2}));
  EXPECT_EQ(list->end_of(json::json_pointer("")), (TextLocation{count + 1, 3}));
}

// Signed and unsigned numbers are both "integer". A string is shown quoted with JSON escaping, and
// arrays and objects get no value text.
TEST(JsonReader, DescribesValuesOfTheWrongKind) {
  const struct {
    json value;
    const char* description;
  } cases[] = {
      {json(nullptr), "null"},          {json(true), "boolean `true`"},
      {json(-5), "integer `-5`"},       {json(5u), "integer `5`"},
      {json(1.5), "floating point `1.5`"}, {json("x\"y"), "string \"x\\\"y\""},
      {json::array(), "sequence"},      {json::object(), "map"},
  };
  for (const auto& [value, description] : cases) {
    SCOPED_TRACE(description);
    EXPECT_EQ(describe_json_value(value), description);
  }
}

// Whatever the input, the reader answers a value or an error and never
// crashes; it agrees with nlohmann on what is JSON at all.
TEST(JsonReader, SeededRandomInputAgreesWithPlainParser) {
  // The alphabet covers structural characters, number characters, the letters of true, false and
  // null, a control byte and the two UTF-8 bytes of é.
  const std::string alphabet = "{}[]:,\"\\ \n0123456789-.eE+truefalsnl\x01\xc3\xa9";
  // The fixed seed makes every round, and so any failing text, the same on every run.
  std::mt19937 generator(20240611);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t length = generator() % 24;
    for (std::size_t index = 0; index < length; ++index) text += alphabet[generator() % alphabet.size()];
    SCOPED_TRACE(text);
    auto strict = parse_strict_json(text);
    // With exceptions off, a parse failure gives a discarded value instead of throwing.
    const json plain = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (strict) {
      EXPECT_EQ(*strict, plain);
    } else if (!plain.is_discarded()) {
      // Only a repeated key separates the two.
      EXPECT_NE(strict.error().to_string().find("duplicate field"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace corvane
