// The generic record reader and writer, in documents and in arguments.
#include "records/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

namespace tovrane::records {
namespace testing_records {
// A byte read one value at a time: a list of these takes the element by
// element reading with the same texts and places as a byte list.
struct ByteByByte {
  std::uint8_t value = 0;
};
}  // namespace testing_records

// Both directions go straight to the std::uint8_t codec, so a refused element gives the same u8
// text. The specialization has to stand in a namespace that encloses detail, which is why
// testing_records is closed before it and opened again after.
template <>
struct detail::Codec<testing_records::ByteByByte> {
  static constexpr bool optional = false;
  static void write(testing_records::ByteByByte byte, std::string& out) { Codec<std::uint8_t>::write(byte.value, out); }
  static bool read(TextReader& reader, testing_records::ByteByByte& out) {
    return Codec<std::uint8_t>::read(reader, out.value);
  }
};

}  // namespace tovrane::records

namespace tovrane::records::testing_records {

// The record with only required fields. Its record_name is what the refusals print, as in
// "expected struct SessionMarker", and the camel style turns started_at into startedAt.
struct SessionMarker {
  std::uint32_t pid = 0;
  u128 started_at = 0;
  std::string app_version;
  static constexpr std::string_view record_name = "SessionMarker";
  static constexpr KeyStyle key_style = KeyStyle::camel;
};
// The order in this list is the order of the written keys and of the places in the array form:
// [4120,1733990400000,"0.1.5"] fills pid, started_at and app_version. A member missing from the
// list would not be seen by the description at all.
BOOST_DESCRIBE_STRUCT(SessionMarker, (), (pid, started_at, app_version))

struct CaughtFailure {
  std::string kind;
  std::string message;
  // The one field here that may be absent or null in the input. It is still written, as null, and
  // still takes a place in the array form.
  std::optional<std::string> stack;
  u128 occurred_at = 0;
  static constexpr std::string_view record_name = "CaughtFailure";
  static constexpr KeyStyle key_style = KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(CaughtFailure, (), (kind, message, stack, occurred_at))

struct PreferredSize {
  double width = 0;
  double height = 0;
  static constexpr std::string_view record_name = "PreferredSize";
  static constexpr KeyStyle key_style = KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(PreferredSize, (), (width, height))

struct ReplaceSpot {
  u64 line = 0;
  u64 start = 0;
  static constexpr std::string_view record_name = "ReplaceSpot";
  static constexpr KeyStyle key_style = KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(ReplaceSpot, (), (line, start))

struct ReplaceTarget {
  std::string path;
  // An optional list of records, so one field covers absent, null and nested input.
  std::optional<std::vector<ReplaceSpot>> spots;
  static constexpr std::string_view record_name = "ReplaceTarget";
  static constexpr KeyStyle key_style = KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(ReplaceTarget, (), (path, spots))

struct SearchOptions {
  bool case_sensitive = false;
  bool whole_word = false;
  bool use_pattern = false;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  u64 context_lines = 0;
  bool include_ignored = false;
  // The record name need not match the C++ type name.
  static constexpr std::string_view record_name = "WorkspaceSearchOptions";
  static constexpr KeyStyle key_style = KeyStyle::camel;
  // Makes every field optional to send: a missing key or a short array leaves the member
  // initializers above in force. It also changes how a repeated key is treated, see
  // FieldsDefaultRecord.
  static constexpr bool fields_default = true;
};
BOOST_DESCRIBE_STRUCT(SearchOptions, (),
                      (case_sensitive, whole_word, use_pattern, include, exclude, context_lines, include_ignored))

// Every other field type, snake keys and one key that cannot be derived.
struct Mixed {
  std::uint8_t small = 0;
  std::uint16_t rows = 0;
  std::size_t count = 0;
  std::int32_t offset = 0;
  std::int64_t delta = 0;
  std::vector<std::uint8_t> bytes;
  std::pair<u64, u64> range{};
  StringMap headers;
  Value body;
  std::string kind_name;
  static constexpr std::string_view record_name = "Mixed";
  static constexpr KeyStyle key_style = KeyStyle::snake;
  // Replaces the derived key for one member, so kind_name is read and written as "type" while the
  // other members keep their snake names.
  static constexpr std::pair<std::string_view, std::string_view> key_overrides[] = {{"kind_name", "type"}};
};
BOOST_DESCRIBE_STRUCT(Mixed, (), (small, rows, count, offset, delta, bytes, range, headers, body, kind_name))

struct Resize {
  // A single u16 field, so an outcome depends on one value only. With the default key rules any
  // other key in the input is unknown and gets skipped.
  std::uint16_t rows = 0;
  static constexpr std::string_view record_name = "Resize";
  static constexpr KeyStyle key_style = KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(Resize, (), (rows))

struct Holder {
  // Takes any JSON value, which lets the nesting test put brackets of a chosen depth inside a
  // record.
  Value any;
  static constexpr std::string_view record_name = "Holder";
  static constexpr KeyStyle key_style = KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(Holder, (), (any))

namespace {

// Reads straight from text and folds the result into one string, so a case is a single comparison.
// Accepted input is written out again, which drops spaces and unknown keys: the outcome shows what
// was understood, not what was sent.
template <class T>
std::string document_outcome(std::string_view text) {
  auto read = read_document<T>(text);
  return read.ok() ? "ok: " + to_document(*read) : read.error();
}

// The two-step route: the text becomes a Value first and the record is read from that. By the
// second step positions in the text are gone, so those errors carry no line or column.
template <class T>
std::string argument_outcome(std::string_view text) {
  auto parsed = parse(text);
  // The prefix separates a syntax fault found by parse, which still has a place, from a refusal by
  // from_value.
  if (!parsed.ok()) return "not JSON: " + parsed.error();
  auto read = from_value<T>(*parsed);
  return read.ok() ? "ok: " + to_document(*read) : read.error();
}

using Range = std::pair<u64, u64>;

// The first number that no longer fits 64 bits. The 1 must be widened before the shift, as
// shifting a 64-bit value by 64 is undefined.
const u128 two_to_the_64 = u128{1} << 64;

TEST(RecordWrite, EveryFieldInOrderWithNullForNone) {
  const CaughtFailure failure{"native-panic", "boom", std::nullopt, 1733990400000};
  const std::string expected = R"({"kind":"native-panic","message":"boom","stack":null,"occurredAt":1733990400000})";
  EXPECT_EQ(to_document(failure), expected);
  // The route through a Value has to give the same text as the direct writer, key order included.
  auto value = to_value(failure);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(to_json(*value), expected);

  EXPECT_EQ(to_document(SessionMarker{4120, 1733990400000, "0.1.5"}),
            R"({"pid":4120,"startedAt":1733990400000,"appVersion":"0.1.5"})");
}

TEST(RecordWrite, VariantsAsTheAlternativeHeld) {
  using Either = std::variant<PreferredSize, SessionMarker>;
  // Nothing in the output tells which alternative was held; a reader of the page side can only
  // tell them apart by their keys.
  const std::vector<Either> items = {PreferredSize{1, 2}, SessionMarker{7, 8, "v"}};
  const std::string expected = R"([{"width":1.0,"height":2.0},{"pid":7,"startedAt":8,"appVersion":"v"}])";
  EXPECT_EQ(to_document(items), expected);
  EXPECT_EQ(to_json(to_value(items).value()), expected);
}

TEST(RecordWrite, FloatsBytesPairsAndMaps) {
  EXPECT_EQ(to_document(PreferredSize{1440, 900.5}), R"({"width":1440.0,"height":900.5})");
  // JSON has no form for NaN or infinity, so both become null. A PreferredSize written this way
  // cannot be expected to read back, since its fields are plain doubles.
  EXPECT_EQ(to_document(PreferredSize{std::nan(""), std::numeric_limits<double>::infinity()}),
            R"({"width":null,"height":null})");
  EXPECT_EQ(to_json(*to_value(PreferredSize{std::nan(""), 1440})), R"({"width":null,"height":1440.0})");

  // rows and count are left alone on purpose of the expected text below, where they appear as 0: a
  // default value is written like any other.
  Mixed mixed;
  mixed.small = 255;
  mixed.offset = -7;
  // The lowest 64-bit value has no positive counterpart in its own type, so a writer that negates
  // first would overflow here.
  mixed.delta = std::numeric_limits<std::int64_t>::min();
  mixed.bytes = {104, 105};
  mixed.range = {3, 9};
  mixed.headers.set("Accept", "*/*");
  mixed.body = Value(Array{Value(1), Value("x")});
  mixed.kind_name = "k";
  const std::string expected =
      R"({"small":255,"rows":0,"count":0,"offset":-7,"delta":-9223372036854775808,"bytes":[104,105],)"
      R"("range":[3,9],"headers":{"Accept":"*/*"},"body":[1,"x"],"type":"k"})";
  EXPECT_EQ(to_document(mixed), expected);
  EXPECT_EQ(to_json(*to_value(mixed)), expected);
  // The written text is fed back through both readers and must come out unchanged, which also
  // proves that "type" is accepted as the key of kind_name.
  EXPECT_EQ(document_outcome<Mixed>(expected), "ok: " + expected);
  EXPECT_EQ(argument_outcome<Mixed>(expected), "ok: " + expected);
}

TEST(RecordWrite, Times128BitsWrittenInFullButNotAsResults) {
  // 18446744073709551616 is one more than a 64-bit unsigned integer can hold. The text writer and
  // reader keep it exactly, while to_value has to refuse it.
  const SessionMarker marker{1, two_to_the_64, "x"};
  const std::string text = to_document(marker);
  EXPECT_EQ(text, R"({"pid":1,"startedAt":18446744073709551616,"appVersion":"x"})");
  EXPECT_EQ(read_document<SessionMarker>(text)->started_at, two_to_the_64);
  auto value = to_value(marker);
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error(), "number out of range");
  // One less is the largest time that still passes, so the refusal starts exactly at the 64-bit
  // edge.
  EXPECT_TRUE(to_value(SessionMarker{1, two_to_the_64 - 1, "x"}).ok());

  // All 128 bits set, which is 2^128 - 1. The text written for it must also be accepted when read.
  const u128 largest = ~u128{0};
  EXPECT_EQ(to_document(std::vector<u128>{largest}), "[340282366920938463463374607431768211455]");
  EXPECT_EQ(read_document<std::vector<u128>>("[340282366920938463463374607431768211455]")->at(0), largest);
}

TEST(RecordRead, SessionMarkerDocumentsAndArguments) {
  // One text with two expected outcomes. The document reader meets faults in text order and adds a
  // place; the argument reader sees a finished value and adds none.
  struct Case {
    std::string text;
    std::string document;
    std::string argument;
  };
  const std::string marker = R"({"pid":4120,"startedAt":1733990400000,"appVersion":"0.1.5"})";
  // Where the columns disagree, the reading order is the reason. For {"pid":1,"pid":2} the
  // document reader stops at the end of the second key, column 14, while the argument reader
  // reports no duplicate and goes on to the missing startedAt. With a fourth array element the
  // document reader has its three fields and finds "trailing characters" at column 29; the
  // argument reader knows the whole length and reports 4.
  const Case cases[] = {
      {marker, "ok: " + marker, "ok: " + marker},
      {R"({"pid":1,"pid":2})", "duplicate field `pid` at line 1 column 14", "missing field `startedAt`"},
      {R"({"startedAt":1733990400000,"appVersion":"0.1.5"})", "missing field `pid` at line 1 column 48",
       "missing field `pid`"},
      {R"({"pid":4120,"extra":[{"a":[1,{"b":null}]},[]],"startedAt":1733990400000,"appVersion":"0.1.5"})",
       "ok: " + marker, "ok: " + marker},
      {R"([4120,1733990400000])", "invalid length 2, expected struct SessionMarker with 3 elements at line 1 column 20",
       "invalid length 2, expected struct SessionMarker with 3 elements"},
      {R"([4120,1733990400000,"0.1.5"])", "ok: " + marker, "ok: " + marker},
      {R"([4120,1733990400000,"0.1.5",true])", "trailing characters at line 1 column 29",
       "invalid length 4, expected fewer elements in array"},
      {R"([4120,1733990400000,"0.1.5",])", "trailing comma at line 1 column 29",
       "not JSON: trailing comma at line 1 column 29"},
      {" \t\r\n" + marker + " \t\r\n", "ok: " + marker, "ok: " + marker},
      {marker + " x", "trailing characters at line 1 column 61", "not JSON: trailing characters at line 1 column 61"},
      {"", "EOF while parsing a value at line 1 column 0", "not JSON: EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct SessionMarker at line 1 column 4",
       "invalid type: null, expected struct SessionMarker"},
      {R"("x")", "invalid type: string \"x\", expected struct SessionMarker at line 1 column 3",
       "invalid type: string \"x\", expected struct SessionMarker"},
      {R"({"pid":"4120"})", "invalid type: string \"4120\", expected u32 at line 1 column 13",
       "invalid type: string \"4120\", expected u32"},
      {R"({"Pid":1,"startedAt":1,"appVersion":""})", "missing field `pid` at line 1 column 39", "missing field `pid`"},
  };
  // The text is streamed into each check because many cases share similar messages.
  for (const Case& c : cases) {
    EXPECT_EQ(document_outcome<SessionMarker>(c.text), c.document) << c.text;
    EXPECT_EQ(argument_outcome<SessionMarker>(c.text), c.argument) << c.text;
  }
}

TEST(RecordRead, Unsigned16Bounds) {
  struct Case {
    std::string value;
    std::string error;  // empty: accepted
  };
  // The spelling decides between the two kinds of refusal. A number with a point or an exponent is
  // a floating point even when it is whole, so 5.0 and 1e3 fail by type. An integer too long for
  // 64 bits is also taken as floating point, hence 1e23, and -0 becomes -0.0. Only plain integers
  // such as 65536 and -1 fail by value.
  const Case cases[] = {
      {"65535", ""},
      {"0", ""},
      {"65536", "invalid value: integer `65536`, expected u16"},
      {"-1", "invalid value: integer `-1`, expected u16"},
      {"5.0", "invalid type: floating point `5.0`, expected u16"},
      {"1e3", "invalid type: floating point `1000.0`, expected u16"},
      {"1e30", "invalid type: floating point `1e30`, expected u16"},
      {"100000000000000000000000", "invalid type: floating point `1e23`, expected u16"},
      {"-0", "invalid type: floating point `-0.0`, expected u16"},
      {"null", "invalid type: null, expected u16"},
      {"true", "invalid type: boolean `true`, expected u16"},
      {"\"7\"", "invalid type: string \"7\", expected u16"},
      {"[7]", "invalid type: sequence, expected u16"},
      {"{}", "invalid type: map, expected u16"},
  };
  for (const Case& c : cases) {
    // Wrapping the value without spaces makes the input equal to the expected output, so an
    // accepted case needs no text of its own.
    const std::string text = "{\"rows\":" + c.value + "}";
    const std::string accepted = "ok: " + text;
    auto from_text = document_outcome<Resize>(text);
    auto from_argument = argument_outcome<Resize>(text);
    if (c.error.empty()) {
      EXPECT_EQ(from_text, accepted);
      EXPECT_EQ(from_argument, accepted);
      continue;
    }
    EXPECT_EQ(from_argument, c.error) << text;
    // In a document the same text, placed where the value was read.
    EXPECT_EQ(from_text.substr(0, c.error.size() + 14), c.error + " at line 1 col") << text;
  }
  // A number is placed at its last character: 65536 fills columns 9 to 13. A list is placed one
  // before its opening bracket, so [7] starting at column 9 is reported at 8.
  EXPECT_EQ(document_outcome<Resize>(R"({"rows":65536})"),
            "invalid value: integer `65536`, expected u16 at line 1 column 13");
  EXPECT_EQ(document_outcome<Resize>(R"({"rows":[7]})"), "invalid type: sequence, expected u16 at line 1 column 8");
}

TEST(RecordRead, ByteListsReadInRunsFailAsElementByElement) {
  // Long runs of plain byte values take a fast path; whatever leaves it
  // must be read, and refused, exactly as the element-by-element reading
  // does.
  struct Case {
    std::string text;
    std::string outcome;
  };
  // The column shows how far the reader had gone. In [1,256] the whole number is read before the
  // range is checked, giving column 6, while in [1,01] the second digit is already the fault, at
  // column 5. Input that ends early is placed at its last character, as in [1,2 at column 4.
  const Case cases[] = {
      {"[0,9,10,99,100,255]", "ok: [0,9,10,99,100,255]"},
      {"[1, 2,\n3 ,4]", "ok: [1,2,3,4]"},
      {"[1,256]", "invalid value: integer `256`, expected u8 at line 1 column 6"},
      {"[1,2,1000]", "invalid value: integer `1000`, expected u8 at line 1 column 9"},
      {"[1,01]", "invalid number at line 1 column 5"},
      {"[1,0,00]", "invalid number at line 1 column 7"},
      {"[1,2.5]", "invalid type: floating point `2.5`, expected u8 at line 1 column 6"},
      {"[1,2e1]", "invalid type: floating point `20.0`, expected u8 at line 1 column 6"},
      {"[1,2E0]", "invalid type: floating point `2.0`, expected u8 at line 1 column 6"},
      {"[1,-1]", "invalid value: integer `-1`, expected u8 at line 1 column 5"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,25", "EOF while parsing a list at line 1 column 5"},
      {"[1,2x]", "expected `,` or `]` at line 1 column 5"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"[1,2]]", "trailing characters at line 1 column 6"},
      {"[1,\"2\"]", "invalid type: string \"2\", expected u8 at line 1 column 6"},
      {"[1,null]", "invalid type: null, expected u8 at line 1 column 7"},
      {"[]", "ok: []"},
      {"[7]", "ok: [7]"},
      // The same faults with more values behind them, met by the fast loop.
      {"[1,256,1,1,1]", "invalid value: integer `256`, expected u8 at line 1 column 6"},
      {"[1,1000,1,1,1]", "invalid value: integer `1000`, expected u8 at line 1 column 7"},
      {"[1,01,1,1,1]", "invalid number at line 1 column 5"},
      {"[1,2.5,1,1,1]", "invalid type: floating point `2.5`, expected u8 at line 1 column 6"},
      {"[1,2e1,1,1,1]", "invalid type: floating point `20.0`, expected u8 at line 1 column 6"},
      {"[1,22E0,1,1,1]", "invalid type: floating point `22.0`, expected u8 at line 1 column 7"},
      {"[1,2x,1,1,1]", "expected `,` or `]` at line 1 column 5"},
      {"[1,2, 3,45,6]", "ok: [1,2,3,45,6]"},
  };
  for (const Case& c : cases) EXPECT_EQ(document_outcome<std::vector<std::uint8_t>>(c.text), c.outcome) << c.text;

  // Long lists are decoded 16 bytes at a time: each fault, moved through
  // every place in such a block with plain values before and after it,
  // reads as it does in a short list.
  const std::string long_cases[] = {"[1,256,1,1,1]", "[1,999,1,1,1]",  "[1,1000,1,1,1]",  "[1,01,1,1,1]",
                                    "[1,2.5,1,1,1]", "[1,22E0,1,1,1]", "[1,2x,1,1,1]",    "[1,,1,1,1]",
                                    "[1,-1,1,1,1]",  "[1,2, 3,45,6]",  "[1,0,10,100,255]"};
  // The outcome of the short text is taken from the reader itself and then carried over to the
  // long one, so no expected text has to be written for each position.
  for (const std::string& short_text : long_cases) {
    const std::string short_outcome = document_outcome<std::vector<std::uint8_t>>(short_text);
    std::string tail;
    // Forty more values, 80 characters, keep the fault well away from the end of the list.
    for (int count = 0; count < 40; ++count) tail += ",1";
    std::string head;
    // Each round puts one more "1," in front, so the fault moves two columns to the right, up to
    // 132 at a count of 66.
    for (int count = 0; count <= 66; ++count, head += "1,") {
      // Takes the short text without its brackets, so that head, middle and tail form one list.
      const std::string text = "[" + head + short_text.substr(1, short_text.size() - 2) + tail + "]";
      std::string expected;
      if (short_outcome.starts_with("ok: [")) {
        // Drops the five characters of "ok: [" and the closing bracket. From "ok: [1,2,3,45,6]",
        // 16 characters long, the ten of "1,2,3,45,6" remain. Head and tail hold no spaces, so
        // they appear in the output as they were sent.
        expected = "ok: [" + head + short_outcome.substr(5, short_outcome.size() - 6) + tail + "]";
      } else {
        // The column is the number after the last space. It grows by the length of the head and
        // the line stays 1, as no text here has a line break: column 6 for [1,256,1,1,1] becomes
        // 12 with three values in front.
        const std::size_t column = short_outcome.rfind(' ') + 1;
        expected =
            short_outcome.substr(0, column) + std::to_string(std::stoul(short_outcome.substr(column)) + head.size());
      }
      EXPECT_EQ(document_outcome<std::vector<std::uint8_t>>(text), expected) << text;
    }
  }

  // Past the reader's 4,096-value buffer.
  std::vector<std::uint8_t> every(10'000);
  // The cast keeps the product modulo 256. As 7 is odd, any 256 neighbours hold every byte value
  // once, so lengths of one, two and three digits are mixed throughout.
  for (std::size_t at = 0; at < every.size(); ++at) every[at] = static_cast<std::uint8_t>(at * 7);
  EXPECT_EQ(read_document<std::vector<std::uint8_t>>(to_document(every)).value(), every);
}

TEST(RecordRead, ByteListsReadAsValueByValueAmidMixedLengths) {
  // Values of one, two and three digits put each fault at every place of a
  // block and against every digit of the values before it; the outcome is
  // the one of reading the same text a value at a time.
  const std::string faults[] = {"256", "300", "999", "1000", "01",  "00", "2.5",   "1e2",  "-1",  "",     " 7",
                                "7 ",  "\n7", "7]",  "]",    "7]]", "x",  "\"7\"", "null", "260", "2550", "0255"};
  // A fixed start makes the same texts on every run, so a failure can be repeated. The state is
  // never reset, so each text gets different digits.
  std::uint32_t state = 12345;
  const auto next_value = [&] {
    // Unsigned arithmetic wraps modulo 2^32, which this generator relies on.
    state = state * 1103515245 + 12345;
    // The upper bits are used because the low bits of such a generator repeat after a few steps.
    // The remainder keeps the values to 0 to 255, so none of them is a fault itself; the first one
    // is 220.
    return (state >> 16) % 256;
  };
  // Some entries are not faults: " 7", "7 " and a 7 after a line break are good values with space
  // around them, and must be accepted by both readings. The empty entry leaves two commas side by
  // side, or a comma at the very start when nothing comes before.
  for (const std::string& fault : faults) {
    // From 0 to 39 values in front, so the entry also comes first in the list.
    for (int before = 0; before < 40; ++before) {
      std::string text = "[";
      for (int count = 0; count < before; ++count) text += std::to_string(next_value()) + ",";
      text += fault;
      for (int count = 0; count < 30; ++count) text += "," + std::to_string(next_value());
      // The same text is tried closed and left open, so running out of input is compared as well.
      // After "7]" the list has already ended, and what follows is trailing text.
      for (const std::string& ending : {std::string("]"), std::string()}) {
        const std::string whole = text + ending;
        // Both sides print elements through the u8 codec, so equal outcomes mean equal values on
        // success and the same message and place on failure.
        EXPECT_EQ(document_outcome<std::vector<std::uint8_t>>(whole), document_outcome<std::vector<ByteByByte>>(whole))
            << whole;
      }
    }
  }
  // A list cut anywhere ends as the value-by-value reading ends it.
  std::string list = "[";
  // The last value takes the bracket instead of a comma, which makes the uncut list valid.
  for (int count = 0; count < 60; ++count) list += std::to_string(next_value()) + (count < 59 ? "," : "]");
  // Runs from the empty text to the full list, so cuts fall inside numbers, after commas and
  // before the bracket.
  for (std::size_t length = 0; length <= list.size(); ++length) {
    const std::string cut = list.substr(0, length);
    EXPECT_EQ(document_outcome<std::vector<std::uint8_t>>(cut), document_outcome<std::vector<ByteByByte>>(cut)) << cut;
  }
}

TEST(RecordRead, FloatFieldsTakeAnyNumber) {
  // Whole and negative numbers are accepted for a double, unlike 5.0 for a u16: the widening goes
  // one way only. They are written back with a point, so 960 returns as 960.0.
  auto size = read_document<PreferredSize>(R"({"width":960,"height":-3})");
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size->width, 960.0);
  EXPECT_EQ(to_document(*size), R"({"width":960.0,"height":-3.0})");
  EXPECT_EQ(argument_outcome<PreferredSize>(R"([960,1e3])"), R"(ok: {"width":960.0,"height":1000.0})");
  // 1e400 is above the largest double, about 1.8e308, and is refused instead of becoming infinity.
  EXPECT_EQ(document_outcome<PreferredSize>(R"({"width":1e400,"height":1})"),
            "number out of range at line 1 column 14");
  EXPECT_EQ(document_outcome<PreferredSize>(R"({"width":"1","height":1})"),
            "invalid type: string \"1\", expected f64 at line 1 column 12");
}

TEST(RecordRead, Times128BitsInDocuments) {
  struct Case {
    std::string value;
    std::string outcome;
  };
  // The value starts at column 22. 2^128 has 39 digits and is refused at its last one, column 60.
  // For 1.5 and 1e3 the digit 1 is taken as the whole number, and the fault is then the next
  // character, at column 23, where a comma or brace should follow. Even null and a string give
  // "invalid number", with no type named.
  const Case cases[] = {
      {"0", "ok"},
      {"18446744073709551616", "ok"},
      {"340282366920938463463374607431768211456", "number out of range at line 1 column 60"},
      {"-1", "number out of range at line 1 column 22"},
      {"01", "invalid number at line 1 column 23"},
      {"null", "invalid number at line 1 column 22"},
      {"\"5\"", "invalid number at line 1 column 22"},
      {"1.5", "expected `,` or `}` at line 1 column 23"},
      {"1e3", "expected `,` or `}` at line 1 column 23"},
  };
  // A good value ends in a complete record, so the only thing that can fail is the time.
  for (const Case& c : cases) {
    const std::string text = "{\"pid\":1,\"startedAt\":" + c.value + ",\"appVersion\":\"\"}";
    auto read = read_document<SessionMarker>(text);
    EXPECT_EQ(read.ok() ? "ok" : read.error(), c.outcome) << text;
  }
  // As an argument a time is any integer that fits 64 bits.
  EXPECT_EQ(argument_outcome<SessionMarker>(R"([1,18446744073709551615,""])"),
            R"(ok: {"pid":1,"startedAt":18446744073709551615,"appVersion":""})");
  // A negative time reaches the argument reader as an ordinary integer, so it is refused by value
  // and not as out of range like in a document.
  EXPECT_EQ(argument_outcome<SessionMarker>(R"([1,-5,""])"), "invalid value: integer `-5`, expected u128");
  // 1e20 is a floating point by its spelling, so this is refused by type.
  EXPECT_EQ(argument_outcome<SessionMarker>(R"([1,1e20,""])"), "invalid type: floating point `1e20`, expected u128");
}

TEST(RecordRead, OptionalFieldsAbsentOrNull) {
  // The inputs below leave the stack out, or give null, in different forms and orders; all must
  // come back as this one text in declared order.
  const std::string none = R"({"kind":"k","message":"m","stack":null,"occurredAt":2})";
  EXPECT_EQ(document_outcome<CaughtFailure>(R"({"kind":"k","message":"m","occurredAt":2})"), "ok: " + none);
  EXPECT_EQ(argument_outcome<CaughtFailure>(R"({"occurredAt":2,"message":"m","kind":"k"})"), "ok: " + none);
  EXPECT_EQ(document_outcome<CaughtFailure>(R"(["k","m",null,2])"), "ok: " + none);
  // Optional fields still count in the array form.
  EXPECT_EQ(document_outcome<CaughtFailure>(R"(["k","m"])"),
            "invalid length 2, expected struct CaughtFailure with 4 elements at line 1 column 9");
  // The refusal names what the optional holds, a string, and says nothing of null being allowed.
  EXPECT_EQ(argument_outcome<CaughtFailure>(R"({"kind":"k","message":"m","stack":5,"occurredAt":2})"),
            "invalid type: integer `5`, expected a string");
}

TEST(RecordRead, NestedRecordsAndLists) {
  EXPECT_EQ(
      argument_outcome<std::vector<ReplaceTarget>>(R"([{"path":"a"},["b",null],["c",[[3,0],{"line":4,"start":1}]]])"),
      R"(ok: [{"path":"a","spots":null},{"path":"b","spots":null},)"
      R"({"path":"c","spots":[{"line":3,"start":0},{"line":4,"start":1}]}])");
  // The array form has no way to leave out a trailing optional, although the object form
  // {"path":"a"} is accepted.
  EXPECT_EQ(argument_outcome<std::vector<ReplaceTarget>>(R"([["a"]])"),
            "invalid length 1, expected struct ReplaceTarget with 2 elements");
  EXPECT_EQ(argument_outcome<std::vector<ReplaceTarget>>(R"([["a",[[3]]]])"),
            "invalid length 1, expected struct ReplaceSpot with 2 elements");
  // The message gives only the field's name, with no path to the record that lacks it.
  EXPECT_EQ(argument_outcome<std::vector<ReplaceTarget>>(R"([{"path":"a","spots":[{"line":3}]}])"),
            "missing field `start`");
  EXPECT_EQ(argument_outcome<std::vector<ReplaceTarget>>(R"({"path":"a"})"), "invalid type: map, expected a sequence");
  // Columns start again after the line break, so 38 is the end of the second "line" key within the
  // second line.
  EXPECT_EQ(document_outcome<std::vector<ReplaceTarget>>("[\n {\"path\":\"a\",\"spots\":[{\"line\":3,\"line\":4}]}]"),
            "duplicate field `line` at line 2 column 38");
  // The third number is met after both fields of the spot are filled, and column 28 is where it
  // stands.
  EXPECT_EQ(document_outcome<std::vector<ReplaceTarget>>(R"([{"path":"a","spots":[[1,2,3]]}])"),
            "trailing characters at line 1 column 28");
}

TEST(RecordRead, FieldsDefaultRecord) {
  const std::string defaults =
      R"(ok: {"caseSensitive":false,"wholeWord":false,"usePattern":false,"include":[],"exclude":[],)"
      R"("contextLines":0,"includeIgnored":false})";
  // Nothing sent and everything defaulted must look the same in both forms and through both
  // readers.
  EXPECT_EQ(argument_outcome<SearchOptions>("{}"), defaults);
  EXPECT_EQ(argument_outcome<SearchOptions>("[]"), defaults);
  EXPECT_EQ(document_outcome<SearchOptions>("{}"), defaults);
  EXPECT_EQ(document_outcome<SearchOptions>("[]"), defaults);

  // The repeated key is accepted here and the last value wins: true is replaced by false, which is
  // the default again. A record without fields_default refuses the same thing in a document.
  EXPECT_EQ(argument_outcome<SearchOptions>(R"({"wholeWord":true,"other":1,"wholeWord":false})"), defaults);
  EXPECT_EQ(document_outcome<SearchOptions>(R"({"wholeWord":true,"other":1,"wholeWord":false})"), defaults);
  EXPECT_EQ(from_value<SearchOptions>(*parse(R"({"contextLines":2})"))->context_lines, 2u);
  EXPECT_EQ(argument_outcome<SearchOptions>(R"({"contextLines":2.0})"),
            "invalid type: floating point `2.0`, expected u64");
  // A default stands in for a missing key only. A null that is present is read as a value and
  // refused.
  EXPECT_EQ(argument_outcome<SearchOptions>(R"({"contextLines":null})"), "invalid type: null, expected u64");
  EXPECT_EQ(argument_outcome<SearchOptions>(R"({"caseSensitive":null})"), "invalid type: null, expected a boolean");
  EXPECT_EQ(argument_outcome<SearchOptions>(R"({"include":["a",1]})"), "invalid type: integer `1`, expected a string");

  // The three values fill the first three fields in declared order, and the other four keep their
  // defaults.
  auto three = from_value<SearchOptions>(*parse("[true,false,true]"));
  ASSERT_TRUE(three.ok());
  EXPECT_TRUE(three->case_sensitive);
  EXPECT_FALSE(three->whole_word);
  EXPECT_TRUE(three->use_pattern);
  EXPECT_TRUE(three->include.empty());
  // The record has seven fields, so a short array is fine but an eighth element is not. In the
  // document form the fault is the extra 1 at column 34.
  EXPECT_EQ(argument_outcome<SearchOptions>("[false,false,false,[],[],0,false,1]"),
            "invalid length 8, expected fewer elements in array");
  EXPECT_EQ(document_outcome<SearchOptions>("[false,false,false,[],[],0,false,1]"),
            "trailing characters at line 1 column 34");
}

TEST(RecordRead, MapsAndAnyValues) {
  // A repeated key in a map is no error, unlike in most records above; the later value replaces
  // the earlier one.
  EXPECT_EQ(argument_outcome<std::optional<StringMap>>(R"({"a":"1","b":"2","a":"3"})"), R"(ok: {"a":"3","b":"2"})");
  EXPECT_EQ(document_outcome<StringMap>(R"({"a":"1","b":"2","a":"3"})"), R"(ok: {"a":"3","b":"2"})");
  EXPECT_EQ(argument_outcome<StringMap>(R"({"a":"1","b":2})"), "invalid type: integer `2`, expected a string");
  EXPECT_EQ(argument_outcome<StringMap>(R"(["a"])"), "invalid type: sequence, expected a map");
  EXPECT_EQ(argument_outcome<std::optional<StringMap>>("null"), "ok: null");
  // null is a value of its own for Value, while for the optional map above it means that there is
  // none.
  EXPECT_EQ(argument_outcome<Value>("null"), "ok: null");
  EXPECT_EQ(argument_outcome<Value>(R"({"x":[1,2.5,"s"]})"), R"(ok: {"x":[1,2.5,"s"]})");
  EXPECT_EQ(argument_outcome<std::vector<std::uint8_t>>("[104,105]"), "ok: [104,105]");
  EXPECT_EQ(argument_outcome<std::vector<std::uint8_t>>("[104,256]"), "invalid value: integer `256`, expected u8");
  // A pair must have exactly two elements, and too many and too few have different messages.
  EXPECT_EQ(argument_outcome<Range>("[1,2,3]"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(document_outcome<Range>("[1]"), "invalid length 1, expected a tuple of size 2 at line 1 column 3");
}

TEST(RecordRead, NestingLimitCountsRecordsButNotSkippedValues) {
  // Builds depth opening brackets followed by as many closing ones, so nested(2) is [[]].
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
  };
  // The record itself is the first level.
  EXPECT_TRUE(read_document<Holder>("{\"any\":" + nested(126) + "}").ok());
  // Seven characters come before the brackets, so column 134 is the 127th bracket. Together with
  // the record that would be level 128, one more than is allowed.
  EXPECT_EQ(document_outcome<Holder>("{\"any\":" + nested(127) + "}"), "recursion limit exceeded at line 1 column 134");
  // The outer bracket is the vector's own level, so here all 127 levels are brackets and the 128th
  // fails at column 128.
  EXPECT_TRUE(read_document<std::vector<Value>>(nested(127)).ok());
  EXPECT_EQ(document_outcome<std::vector<Value>>(nested(128)), "recursion limit exceeded at line 1 column 128");
  // An unknown key's value is skipped without a call stack, however deep.
  EXPECT_TRUE(read_document<Resize>("{\"rows\":1,\"deep\":" + nested(5000) + "}").ok());
  // Skipping still checks the syntax: a broken value under an unknown key fails the whole
  // document, with a place inside that value.
  EXPECT_EQ(document_outcome<Resize>(R"({"rows":1,"deep":[1,})"), "expected value at line 1 column 21");
  EXPECT_EQ(document_outcome<Resize>(R"({"rows":1,"deep":{"a" 1}})"), "expected `:` at line 1 column 23");
  EXPECT_EQ(document_outcome<Resize>(R"({"rows":1,"deep":[)"), "EOF while parsing a list at line 1 column 18");
}

TEST(RecordText, ExpectedTextsAndKeys) {
  EXPECT_EQ(expected_text<std::string>(), "a string");
  EXPECT_EQ(expected_text<bool>(), "a boolean");
  EXPECT_EQ(expected_text<std::uint8_t>(), "u8");
  EXPECT_EQ(expected_text<std::uint16_t>(), "u16");
  EXPECT_EQ(expected_text<std::uint32_t>(), "u32");
  EXPECT_EQ(expected_text<u64>(), "u64");
  // u64 and std::size_t give different texts, so they must be distinct types here; making u64 an
  // alias of std::size_t would break one of the two checks.
  EXPECT_EQ(expected_text<std::size_t>(), "usize");
  EXPECT_EQ(expected_text<std::int32_t>(), "i32");
  EXPECT_EQ(expected_text<std::int64_t>(), "i64");
  EXPECT_EQ(expected_text<u128>(), "u128");
  EXPECT_EQ(expected_text<double>(), "f64");
  // An optional answers with the text of what it holds.
  EXPECT_EQ(expected_text<std::optional<std::uint16_t>>(), "u16");
  EXPECT_EQ(expected_text<std::vector<std::string>>(), "a sequence");
  EXPECT_EQ(expected_text<StringMap>(), "a map");
  EXPECT_EQ(expected_text<Value>(), "any valid JSON value");
  EXPECT_EQ(expected_text<SessionMarker>(), "struct SessionMarker");
  EXPECT_EQ(camel_case_key("started_at"), "startedAt");
  EXPECT_EQ(camel_case_key("left_inset"), "leftInset");
  EXPECT_EQ(camel_case_key("pid"), "pid");
  // A digit has no upper case, so only the underscore goes. Members named x_2 and x2 would
  // therefore end up with the same key.
  EXPECT_EQ(camel_case_key("x_2"), "x2");
}

TEST(RecordRead, SignedIntegers) {
  // The lowest and the first too high value of 32 bits: both bounds are checked one step apart
  // from what is accepted.
  EXPECT_EQ(argument_outcome<std::int32_t>("-2147483648"), "ok: -2147483648");
  EXPECT_EQ(argument_outcome<std::int32_t>("2147483648"), "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(argument_outcome<std::int32_t>("-2147483649"), "invalid value: integer `-2147483649`, expected i32");
  // 2^63 still fits an unsigned 64-bit integer, so it is refused as an integer by value and not as
  // a floating point. Column 19 is its last digit.
  EXPECT_EQ(document_outcome<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(document_outcome<std::int64_t>("-9223372036854775808"), "ok: -9223372036854775808");
}

}  // namespace
}  // namespace tovrane::records::testing_records
