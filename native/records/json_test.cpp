// The document parser and the compact writer.
#include "records/json.hpp"

#include "records/record.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace tovrane::records {
namespace {

// A success comes back as "accepted: " plus the rewritten value, so a text that should have been
// refused fails its comparison and shows what was read.
std::string parse_error(std::string_view text) {
  auto parsed = parse(text);
  return parsed.ok() ? "accepted: " + to_json(*parsed) : parsed.error();
}

TEST(JsonParse, SyntaxErrorsNameTheirPlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"[1,\r\n2]\r\n,", "trailing characters at line 3 column 1"},
  };
  // The input is printed with a mismatch to tell which row failed, and EXPECT lets the remaining
  // rows run.
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// An integer keeps an integer kind as long as 64 bits can hold it and becomes floating one step
// beyond: 18446744073709551615 is still unsigned, while 18446744073709551616 is written back as
// 1.8446744073709552e19. "-0" is floating because an integer would lose its sign. A number too
// small for a double, such as 1e-400, becomes 0.0, whereas 1e400 in the table above is an error.
TEST(JsonParse, ValuesKeepTheirKinds) {
  struct Case {
    std::string text;
    Value::Kind kind;
    // The text to_json gives for the parsed value; it checks the content, which the kind alone
    // would not.
    std::string written;
  };
  const Case cases[] = {
      {"0", Value::Kind::unsigned_integer, "0"},
      {"18446744073709551615", Value::Kind::unsigned_integer, "18446744073709551615"},
      {"18446744073709551616", Value::Kind::floating, "1.8446744073709552e19"},
      {"-1", Value::Kind::negative_integer, "-1"},
      {"-9223372036854775808", Value::Kind::negative_integer, "-9223372036854775808"},
      {"-9223372036854775809", Value::Kind::floating, "-9.223372036854776e18"},
      {"-0", Value::Kind::floating, "-0.0"},
      {"1440.0", Value::Kind::floating, "1440.0"},
      {"1E3", Value::Kind::floating, "1000.0"},
      {"1e-400", Value::Kind::floating, "0.0"},
      {"0e99999", Value::Kind::floating, "0.0"},
      {"5e-324", Value::Kind::floating, "5e-324"},
      {" \t\r\n true \t\r\n ", Value::Kind::boolean, "true"},
      {"null", Value::Kind::null, "null"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\\u00e9\\ud83d\\ude00\"", Value::Kind::string,
       "\"\\\"\\\\/\\b\\f\\n\\r\\tAé😀\""},
      {"[ 1 , [ ] , { } ]", Value::Kind::array, "[1,[],{}]"},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.text);
    // ASSERT leaves the test here, because the lines below dereference the result and need a value
    // in it.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->kind(), c.kind) << c.text;
    EXPECT_EQ(to_json(*parsed), c.written) << c.text;
  }
}

TEST(JsonParse, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  // The second "a" replaces the value 1 with 3 but stays ahead of "b", where the first one stood.
  EXPECT_EQ(to_json(*parse(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
  // Past the small-object path too.
  EXPECT_EQ(to_json(*parse(R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k3":9})")),
            R"({"k0":0,"k1":1,"k2":2,"k3":9,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8})");
}

// Hashing the keys must merge exactly as setting each member in turn does,
// for objects and string maps alike, however the repeats fall.
TEST(JsonParse, RepeatedKeysMergeAsSettingEachMemberInTurn) {
  // A fixed seed gives the same documents on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    // Up to 40 members share at most 12 keys, so a round with more than 12 members is bound to
    // contain repeats, while short rounds may have none.
    const int count = 1 + static_cast<int>(random() % 40);
    const int distinct = 1 + static_cast<int>(random() % 12);
    std::string object_text = "{", map_text = "{";
    Object expected;
    StringMap expected_map;
    for (int i = 0; i < count; ++i) {
      const std::string key = "k" + std::to_string(random() % distinct);
      if (i > 0) object_text += ',', map_text += ',';
      object_text += "\"" + key + "\":" + std::to_string(i);
      map_text += "\"" + key + "\":\"" + std::to_string(i) + "\"";
      // The reference results are built one set at a time. Each value is the member's position i,
      // so the value that survives shows which occurrence won.
      expected.set(key, Value(i));
      expected_map.set(key, std::to_string(i));
    }
    object_text += '}', map_text += '}';
    auto parsed = parse(object_text);
    ASSERT_TRUE(parsed.ok());
    // Comparing the written text checks the order of the members as well as their values.
    EXPECT_EQ(to_json(*parsed), to_json(Value(expected))) << object_text;
    auto map = read_document<StringMap>(map_text);
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(*map, expected_map) << map_text;
    // The same text now takes the longer way, parsed into a Value first and turned into a map
    // afterwards, and must agree with the direct read above.
    auto map_from_value = from_value<StringMap>(*parse(map_text));
    ASSERT_TRUE(map_from_value.ok());
    EXPECT_EQ(*map_from_value, expected_map) << map_text;
  }
}

TEST(JsonParse, NestingStopsAt127) {
  // Puts all the openers before all the closers: depth 2 with square brackets gives "[[]]".
  const auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
  };
  EXPECT_TRUE(parse(nested(127, '[', ']')).ok());
  EXPECT_EQ(parse_error(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  // Each level adds the five characters {"a": to the text, so 127 accepted levels fill 635 columns
  // and the brace that opens level 128 stands at column 636.
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
  // Far past the limit the reader still answers instead of exhausting the stack.
  EXPECT_EQ(parse_error(nested(100000, '[', ']')), "recursion limit exceeded at line 1 column 128");
}

// What a document may make the process hold is bounded by its size: long
// arrays of small values (file bytes) are read, shapes that cost far more
// than their text are refused, and values keep their contents when copied,
// moved and compared.
TEST(JsonParse, HeldMemoryStaysWithinAMultipleOfTheText) {
  // Joins count copies of the element with commas: "0" three times gives "[0,0,0]". The inner
  // parentheses make both appends act on text.
  const auto repeated = [](std::string_view element, std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) (text += i ? "," : "") += element;
    return text + "]";
  };
  // A million one-digit elements make a text of 2,000,001 bytes, about two bytes per value held.
  auto bytes = parse(repeated("0", 1'000'000));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->as_array().size(), 1'000'000u);
  EXPECT_TRUE(parse(repeated("\"ab\"", 300'000)).ok());
  EXPECT_TRUE(parse(repeated("{\"name\":\"value\"}", 200'000)).ok());
  const std::string singletons = repeated("[0]", 400'000);
  // Only the start of the message is compared, so the exact column at which the reader gives up is
  // not fixed here. The first 51 characters reach into the word "column"; the 36 used below end
  // with "values".
  EXPECT_EQ(parse_error(singletons).substr(0, 51), "document too large to hold as values at line 1 colu");
  EXPECT_EQ(parse_error(repeated("[[[[0]]]]", 150'000)).substr(0, 36), "document too large to hold as values");

  Value original = *parse(R"({"a":[1,-2,2.5,"",[],{},"a long string past the inline size"],"b":{"c":null}})");
  // The copy must be independent of its source: it is moved from and overwritten below, and
  // original still has to print unchanged at the end.
  Value copy = original;
  EXPECT_EQ(copy, original);
  Value moved = std::move(copy);
  EXPECT_EQ(moved, original);
  // The string being assigned lives in the tree that the assignment replaces, so it has to be
  // taken out before the old contents are destroyed. Index 6 is the long string, the last element
  // of "a".
  moved = moved.as_object().find("a")->as_array()[6];  // from inside itself
  EXPECT_EQ(moved.as_string(), "a long string past the inline size");
  EXPECT_EQ(to_json(original), R"({"a":[1,-2,2.5,"",[],{},"a long string past the inline size"],"b":{"c":null}})");
  // An empty string must still be writable in place through as_string, although there is no text
  // in it yet.
  Value empty = std::string();
  empty.as_string() += "filled";
  EXPECT_EQ(to_json(empty), "\"filled\"");
  // Asking for the wrong kind throws; the integer is not converted to text.
  EXPECT_THROW((void)Value(1).as_string(), std::bad_variant_access);
}

// Plain digits are used from 0.00001 up to 1e15, and exponents outside that range, as 1e-6 and
// 1e16 show. A whole number keeps ".0", so that it reads back as floating and not as an integer.
// NaN and the infinities have no JSON form and become null.
TEST(JsonWrite, FloatsTakeTheShortestRoundTripForm) {
  struct Case {
    double value;
    std::string written;
  };
  const Case cases[] = {
      {1440.0, "1440.0"},
      {960, "960.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e300, "1e300"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.2345e16, "1.2345e16"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_double(c.value, out);
    EXPECT_EQ(out, c.written) << c.written;
  }
}

TEST(JsonWrite, EveryFloatReadsBackToItself) {
  std::mt19937_64 random(12345);
  for (int i = 0; i < 20000; ++i) {
    // Random bits copied into a double reach all exponents, including very small and very large
    // ones, which drawing from a range of values would hardly touch. memcpy does this without
    // breaking the aliasing rules.
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // NaN and the infinities are written as null and cannot read back as numbers. About one
    // pattern in 2048 is skipped, roughly ten of the 20000.
    if (!std::isfinite(value)) continue;
    std::string out;
    write_double(value, out);
    auto parsed = parse(out);
    ASSERT_TRUE(parsed.ok()) << out;
    ASSERT_EQ(parsed->to_double(), value) << out;
  }
}

TEST(JsonWrite, StringsEscapeMinimally) {
  std::string out;
  write_string("q\" b\\ s/ \b\f\n\r\t \x01\x1f\x7f \xc3\xa9 \xf0\x9f\x98\x80", out);
  EXPECT_EQ(out, "\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \xc3\xa9 \xf0\x9f\x98\x80\"");
  // write_string appends, so the earlier result has to go first.
  out.clear();
  // The explicit length keeps the NUL; built from the literal alone, the string would end before
  // it and be empty.
  write_string(std::string("\0", 1), out);
  EXPECT_EQ(out, "\"\\u0000\"");
}

TEST(JsonWrite, CompactAndInInsertionOrder) {
  Object inner;
  // "z" goes in before "a", so a writer that sorted its keys would fail the comparison.
  inner.push_back("z", Value(1));
  inner.push_back("a", Value(-2));
  Object outer;
  outer.push_back("list", Value(Array{Value(), Value(true), Value(0.5), Value("x")}));
  outer.push_back("inner", Value(std::move(inner)));
  // Setting a key that is already there replaces its value and keeps its place: "list" still comes
  // before "inner", and the four elements given above are gone.
  outer.set("list", Value(Array{}));
  const std::string text = to_json(Value(outer));
  EXPECT_EQ(text, R"({"list":[],"inner":{"z":1,"a":-2}})");
  EXPECT_EQ(*parse(text), Value(outer));
}

TEST(JsonDescribe, NamesWhatWasFound) {
  EXPECT_EQ(describe_unexpected(Value()), "null");
  EXPECT_EQ(describe_unexpected(Value(true)), "boolean `true`");
  EXPECT_EQ(describe_unexpected(Value(5)), "integer `5`");
  EXPECT_EQ(describe_unexpected(Value(-1)), "integer `-1`");
  EXPECT_EQ(describe_unexpected(Value(5.0)), "floating point `5.0`");
  EXPECT_EQ(describe_unexpected(Value(1e30)), "floating point `1e30`");
  EXPECT_EQ(describe_unexpected(Value("a\"b\n\x1b")), "string \"a\\\"b\\n\\u{1b}\"");
  EXPECT_EQ(describe_unexpected(Value(Array{})), "sequence");
  EXPECT_EQ(describe_unexpected(Value(Object{})), "map");
}

}  // namespace
}  // namespace tovrane::records
