// How each field type reads and writes: one Codec<T> per type, with the
// same four paths everywhere (document text, text from a Value, compact
// writing, writing into a Value) and the type's name in reading errors.
//
// Rules kept here: integers accept JSON integers within their range
// ("invalid value" outside it, "invalid type" for a fraction or exponent);
// a u128 reads from a document as a bare run of digits and from a Value as
// any 64-bit unsigned integer; f64 accepts any number; an optional reads
// null (and, in a record, absence) as none; a StringMap keeps the first place
// and last value of a repeated key; a pair reads as a two-element array.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "records/json.hpp"
#include "records/repeated_keys.hpp"
#include "records/result.hpp"
#include "records/text_reader.hpp"

namespace tovrane::records {

// An ordered map of strings to strings (request headers). Read from an object
// whose values are all strings; a repeated key keeps its first place and
// takes the last value.
struct StringMap {
  std::vector<std::pair<std::string, std::string>> entries;

  const std::string* find(std::string_view key) const;
  void set(std::string key, std::string value);
  bool operator==(const StringMap&) const = default;
};

// Text that names a file. The system ends a name at a NUL byte, so a path
// holding one would act on a shorter name than the one checked: it is
// refused while reading, wherever a path arrives.
struct PathText : std::string {
  PathText() = default;
  PathText(std::string text) : std::string(std::move(text)) {}
  PathText(const char* text) : std::string(text) {}
};

// The reading error for a path holding NUL, or empty when it has none. Where
// the path is resolved against a scope or folder, the other control
// characters, which a file name cannot hold, are refused too.
std::string path_text_problem(std::string_view text, bool resolving = false);

namespace detail {

template <class T>
struct Codec;

// ---- Shared pieces ------------------------------------------------------------

inline bool expect_value_ahead(TextReader& reader, int& ahead) {
  ahead = reader.skip_whitespace();
  if (ahead == TextReader::end_of_text) return reader.fail_at_peek("EOF while parsing a value");
  return true;
}

inline Error invalid_type(const Value& found, std::string_view expected) {
  std::string message = "invalid type: " + describe_unexpected(found) + ", expected ";
  message += expected;
  return make_error(std::move(message));
}

inline std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string message = "invalid length " + std::to_string(length) + ", expected ";
  message += expected;
  return message;
}

// ---- Text ---------------------------------------------------------------------

template <>
struct Codec<std::string> {
  static constexpr bool optional = false;
  static std::string expected() { return "a string"; }
  static void write(const std::string& value, std::string& out) { write_string(value, out); }
  static Result<Value> to_value(const std::string& value) { return Value(value); }
  static bool read(TextReader& reader, std::string& out) {
    int ahead;
    if (!expect_value_ahead(reader, ahead)) return false;
    if (ahead != '"') return reader.fail_invalid_type("a string");
    reader.eat();
    return reader.read_string(out);
  }
  static Result<void> from_value(const Value& value, std::string& out) {
    if (!value.is_string()) return invalid_type(value, "a string");
    out = value.as_string();
    return {};
  }
};

template <>
struct Codec<PathText> {
  static constexpr bool optional = false;
  static std::string expected() { return "a string"; }
  static void write(const PathText& value, std::string& out) { write_string(value, out); }
  static Result<Value> to_value(const PathText& value) { return Value(static_cast<const std::string&>(value)); }
  static bool read(TextReader& reader, PathText& out) {
    if (!Codec<std::string>::read(reader, out)) return false;
    if (std::string problem = path_text_problem(out); !problem.empty()) return reader.fail(std::move(problem));
    return true;
  }
  static Result<void> from_value(const Value& value, PathText& out) {
    if (!value.is_string()) return invalid_type(value, "a string");
    if (std::string problem = path_text_problem(value.as_string()); !problem.empty())
      return make_error(std::move(problem));
    out = PathText(value.as_string());
    return {};
  }
};

// ---- Boolean ------------------------------------------------------------------

template <>
struct Codec<bool> {
  static constexpr bool optional = false;
  static std::string expected() { return "a boolean"; }
  static void write(bool value, std::string& out) { out += value ? "true" : "false"; }
  static Result<Value> to_value(bool value) { return Value(value); }
  static bool read(TextReader& reader, bool& out) {
    int ahead;
    if (!expect_value_ahead(reader, ahead)) return false;
    if (ahead == 't') {
      reader.eat();
      out = true;
      return reader.expect_literal_rest("rue");
    }
    if (ahead == 'f') {
      reader.eat();
      out = false;
      return reader.expect_literal_rest("alse");
    }
    return reader.fail_invalid_type("a boolean");
  }
  static Result<void> from_value(const Value& value, bool& out) {
    if (!value.is_bool()) return invalid_type(value, "a boolean");
    out = value.as_bool();
    return {};
  }
};

// ---- Integers up to 64 bits ---------------------------------------------------

template <class T>
struct IntegerName;
template <>
struct IntegerName<unsigned char> {
  static constexpr std::string_view text = "u8";
};
template <>
struct IntegerName<unsigned short> {
  static constexpr std::string_view text = "u16";
};
template <>
struct IntegerName<unsigned int> {
  static constexpr std::string_view text = "u32";
};
template <>
struct IntegerName<unsigned long> {
  static constexpr std::string_view text = "usize";
};
template <>
struct IntegerName<unsigned long long> {
  static constexpr std::string_view text = "u64";
};
template <>
struct IntegerName<int> {
  static constexpr std::string_view text = "i32";
};
template <>
struct IntegerName<long> {
  static constexpr std::string_view text = "i64";
};

template <class T>
concept SupportedInteger = requires {
  IntegerName<T>::text;
};

// The error text for a number that does not suit T, or empty when it does
// (then out holds it).
template <SupportedInteger T>
std::string integer_from_number(Value::Kind kind, std::uint64_t unsigned_value, std::int64_t negative_value,
                                double floating_value, T& out) {
  const std::string_view name = IntegerName<T>::text;
  if (kind == Value::Kind::unsigned_integer) {
    if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(unsigned_value);
      return {};
    }
    return "invalid value: integer `" + std::to_string(unsigned_value) + "`, expected " + std::string(name);
  }
  if (kind == Value::Kind::negative_integer) {
    if constexpr (std::is_signed_v<T>) {
      if (negative_value >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        out = static_cast<T>(negative_value);
        return {};
      }
    }
    return "invalid value: integer `" + std::to_string(negative_value) + "`, expected " + std::string(name);
  }
  return "invalid type: floating point `" + format_double(floating_value) + "`, expected " + std::string(name);
}

template <SupportedInteger T>
struct Codec<T> {
  static constexpr bool optional = false;
  static std::string expected() { return std::string(IntegerName<T>::text); }
  static void write(T value, std::string& out) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
  }
  static Result<Value> to_value(T value) { return Value(value); }
  static bool read(TextReader& reader, T& out) {
    int ahead;
    if (!expect_value_ahead(reader, ahead)) return false;
    if (ahead != '-' && (ahead < '0' || ahead > '9')) return reader.fail_invalid_type(IntegerName<T>::text);
    ParsedNumber number;
    if (!reader.read_number(number)) return false;
    std::string problem =
        integer_from_number(number.kind, number.unsigned_value, number.negative_value, number.floating_value, out);
    if (!problem.empty()) return reader.fail(std::move(problem));
    return true;
  }
  static Result<void> from_value(const Value& value, T& out) {
    std::string problem;
    switch (value.kind()) {
      case Value::Kind::unsigned_integer:
        problem = integer_from_number(value.kind(), value.as_unsigned(), 0, 0.0, out);
        break;
      case Value::Kind::negative_integer:
        problem = integer_from_number(value.kind(), 0, value.as_negative(), 0.0, out);
        break;
      case Value::Kind::floating:
        problem = integer_from_number(value.kind(), 0, 0, value.as_double(), out);
        break;
      default:
        return invalid_type(value, IntegerName<T>::text);
    }
    if (!problem.empty()) return make_error(std::move(problem));
    return {};
  }
};

// ---- 128-bit unsigned ---------------------------------------------------------

template <>
struct Codec<u128> {
  static constexpr bool optional = false;
  static std::string expected() { return "u128"; }
  static void write(u128 value, std::string& out) { write_u128(value, out); }
  static Result<Value> to_value(u128 value) {
    if (value > std::numeric_limits<std::uint64_t>::max()) return make_error("number out of range");
    return Value(static_cast<u64>(value));
  }
  static bool read(TextReader& reader, u128& out) { return reader.read_u128(out); }
  static Result<void> from_value(const Value& value, u128& out) {
    switch (value.kind()) {
      case Value::Kind::unsigned_integer:
        out = value.as_unsigned();
        return {};
      case Value::Kind::negative_integer:
        return make_error("invalid value: integer `" + std::to_string(value.as_negative()) + "`, expected u128");
      default:
        return invalid_type(value, "u128");
    }
  }
};

// ---- Float --------------------------------------------------------------------

template <>
struct Codec<double> {
  static constexpr bool optional = false;
  static std::string expected() { return "f64"; }
  static void write(double value, std::string& out) { write_double(value, out); }
  static Result<Value> to_value(double value) {
    if (!std::isfinite(value)) return Value();
    return Value(value);
  }
  static bool read(TextReader& reader, double& out) {
    int ahead;
    if (!expect_value_ahead(reader, ahead)) return false;
    if (ahead != '-' && (ahead < '0' || ahead > '9')) return reader.fail_invalid_type("f64");
    ParsedNumber number;
    if (!reader.read_number(number)) return false;
    switch (number.kind) {
      case Value::Kind::unsigned_integer:
        out = static_cast<double>(number.unsigned_value);
        break;
      case Value::Kind::negative_integer:
        out = static_cast<double>(number.negative_value);
        break;
      default:
        out = number.floating_value;
        break;
    }
    return true;
  }
  static Result<void> from_value(const Value& value, double& out) {
    if (!value.is_number()) return invalid_type(value, "f64");
    out = value.to_double();
    return {};
  }
};

// ---- Optional -----------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  static constexpr bool optional = true;
  static std::string expected() { return Codec<T>::expected(); }
  static void write(const std::optional<T>& value, std::string& out) {
    if (value)
      Codec<T>::write(*value, out);
    else
      out += "null";
  }
  static Result<Value> to_value(const std::optional<T>& value) {
    if (!value) return Value();
    return Codec<T>::to_value(*value);
  }
  static bool read(TextReader& reader, std::optional<T>& out) {
    if (reader.skip_whitespace() == 'n') {
      reader.eat();
      out.reset();
      return reader.expect_literal_rest("ull");
    }
    out.emplace();
    return Codec<T>::read(reader, *out);
  }
  static Result<void> from_value(const Value& value, std::optional<T>& out) {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    out.emplace();
    return Codec<T>::from_value(value, *out);
  }
};

// ---- List ---------------------------------------------------------------------

// File contents travel as long lists of byte values, written from a table
// of the 256 texts, at most four bytes per value.
struct ByteDigits {
  char text[4];  // the digits and a comma
  std::size_t length;
};

inline constexpr auto byte_digits = [] {
  std::array<ByteDigits, 256> digits{};
  for (int value = 0; value < 256; ++value) {
    auto& entry = digits[static_cast<std::size_t>(value)];
    entry.length = value < 10 ? 1 : value < 100 ? 2 : 3;
    for (int at = static_cast<int>(entry.length) - 1, rest = value; at >= 0; --at, rest /= 10)
      entry.text[at] = static_cast<char>('0' + rest % 10);
    entry.text[entry.length] = ',';
  }
  return digits;
}();

// The length of the list's text, brackets included.
inline std::size_t byte_list_length(const std::uint8_t* items, std::size_t count) {
  // One digit each, and one more from 10 and from 100 on: compares the
  // compiler does many at a time, where table look-ups go one by one.
  std::size_t length = 2 + (count == 0 ? 0 : count - 1) + count;
  for (std::size_t at = 0; at < count; ++at)
    length += static_cast<std::size_t>(items[at] >= 10) + static_cast<std::size_t>(items[at] >= 100);
  return length;
}

// Writes each value followed by a comma at out, which must have room for
// 4 * count + 4 bytes; answers the end of what was written. Lists are
// written in pieces this way, the last comma turned into the bracket.
inline char* write_byte_values(const std::uint8_t* items, std::size_t count, char* out) {
  for (std::size_t at = 0; at < count; ++at) {
    // Digits and a comma in one copy.
    std::memcpy(out, byte_digits[items[at]].text, 4);
    out += byte_digits[items[at]].length + 1;
  }
  return out;
}

inline void write_byte_list(const std::vector<std::uint8_t>& items, std::string& out) {
  // Reserved exactly, so a text reserved for the document is not
  // outgrown; written through a small buffer, so the room is not
  // zero-filled first.
  const std::size_t length = byte_list_length(items.data(), items.size());
  if (out.capacity() - out.size() < length) out.reserve(out.size() + length);
  out.push_back('[');
  constexpr std::size_t chunk_values = 1024;
  char chunk[4 * chunk_values + 4];
  for (std::size_t from = 0; from < items.size(); from += chunk_values) {
    const std::size_t count = std::min(chunk_values, items.size() - from);
    const char* end = write_byte_values(items.data() + from, count, chunk);
    out.append(chunk, static_cast<std::size_t>(end - chunk));
  }
  if (!items.empty()) out.pop_back();
  out.push_back(']');
}

template <class T>
struct Codec<std::vector<T>> {
  static constexpr bool optional = false;
  static std::string expected() { return "a sequence"; }
  static void write(const std::vector<T>& items, std::string& out) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      write_byte_list(items, out);
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const T& item : items) {
      if (!first) out.push_back(',');
      first = false;
      Codec<T>::write(item, out);
    }
    out.push_back(']');
  }
  static Result<Value> to_value(const std::vector<T>& items) {
    Array array;
    array.reserve(items.size());
    for (const T& item : items) array.push_back(TRY(Codec<T>::to_value(item)));
    return Value(std::move(array));
  }
  static bool read(TextReader& reader, std::vector<T>& out) {
    int ahead;
    if (!expect_value_ahead(reader, ahead)) return false;
    if (ahead != '[') return reader.fail_invalid_type("a sequence");
    if (!reader.enter_nesting()) return false;
    reader.eat();
    out.clear();
    bool first = true;
    for (;;) {
      bool has_element = false;
      if (!reader.next_array_element(first, has_element)) return false;
      if (!has_element) break;
      out.emplace_back();
      if (!Codec<T>::read(reader, out.back())) return false;
      if constexpr (std::is_same_v<T, std::uint8_t>) reader.read_byte_run(out);
    }
    reader.leave_nesting();
    return reader.end_array();
  }
  static Result<void> from_value(const Value& value, std::vector<T>& out) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    out.clear();
    out.reserve(value.as_array().size());
    for (const Value& item : value.as_array()) {
      out.emplace_back();
      TRY_VOID(Codec<T>::from_value(item, out.back()));
    }
    return {};
  }
};

// ---- Map of strings -----------------------------------------------------------

template <>
struct Codec<StringMap> {
  static constexpr bool optional = false;
  static std::string expected() { return "a map"; }
  static void write(const StringMap& map, std::string& out) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : map.entries) {
      if (!first) out.push_back(',');
      first = false;
      write_string(key, out);
      out.push_back(':');
      write_string(value, out);
    }
    out.push_back('}');
  }
  static Result<Value> to_value(const StringMap& map) {
    Object object;
    object.reserve(map.entries.size());
    for (const auto& [key, value] : map.entries) object.set(key, Value(value));
    return Value(std::move(object));
  }
  static bool read(TextReader& reader, StringMap& out) {
    int ahead;
    if (!expect_value_ahead(reader, ahead)) return false;
    if (ahead != '{') return reader.fail_invalid_type("a map");
    if (!reader.enter_nesting()) return false;
    reader.eat();
    out.entries.clear();
    bool first = true;
    for (;;) {
      bool has_key = false;
      std::string key;
      if (!reader.next_object_key(first, has_key, key)) return false;
      if (!has_key) break;
      if (!reader.object_colon()) return false;
      std::string value;
      if (!Codec<std::string>::read(reader, value)) return false;
      out.entries.emplace_back(std::move(key), std::move(value));
    }
    reader.leave_nesting();
    merge_repeated_keys(out.entries);
    return reader.end_object();
  }
  static Result<void> from_value(const Value& value, StringMap& out) {
    if (!value.is_object()) return invalid_type(value, "a map");
    out.entries.clear();
    for (const auto& [key, item] : value.as_object()) {
      if (!item.is_string()) return invalid_type(item, "a string");
      out.entries.emplace_back(key, item.as_string());
    }
    merge_repeated_keys(out.entries);
    return {};
  }
};

// ---- Any JSON value -----------------------------------------------------------

template <>
struct Codec<Value> {
  static constexpr bool optional = false;
  static std::string expected() { return "any valid JSON value"; }
  static void write(const Value& value, std::string& out) { write_json(value, out); }
  static Result<Value> to_value(const Value& value) { return value; }
  static bool read(TextReader& reader, Value& out) { return reader.read_value(out); }
  static Result<void> from_value(const Value& value, Value& out) {
    out = value;
    return {};
  }
};

// ---- One of several records ---------------------------------------------------

// Written as the alternative it holds (a listing of folders and files);
// results only: nothing says which alternative a text would be.
template <class... A>
struct Codec<std::variant<A...>> {
  static constexpr bool optional = false;
  static void write(const std::variant<A...>& value, std::string& out) {
    std::visit([&](const auto& held) { Codec<std::remove_cvref_t<decltype(held)>>::write(held, out); }, value);
  }
  static Result<Value> to_value(const std::variant<A...>& value) {
    return std::visit([](const auto& held) { return Codec<std::remove_cvref_t<decltype(held)>>::to_value(held); },
                      value);
  }
};

// ---- Pair ---------------------------------------------------------------------

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static constexpr bool optional = false;
  static std::string expected() { return "a tuple of size 2"; }
  static void write(const std::pair<A, B>& pair, std::string& out) {
    out.push_back('[');
    Codec<A>::write(pair.first, out);
    out.push_back(',');
    Codec<B>::write(pair.second, out);
    out.push_back(']');
  }
  static Result<Value> to_value(const std::pair<A, B>& pair) {
    Array array;
    array.push_back(TRY(Codec<A>::to_value(pair.first)));
    array.push_back(TRY(Codec<B>::to_value(pair.second)));
    return Value(std::move(array));
  }
  static bool read(TextReader& reader, std::pair<A, B>& out) {
    int ahead;
    if (!expect_value_ahead(reader, ahead)) return false;
    if (ahead != '[') return reader.fail_invalid_type(expected());
    if (!reader.enter_nesting()) return false;
    reader.eat();
    if (!read_elements(reader, out)) {
      reader.settle_array_after_error();
      return false;
    }
    reader.leave_nesting();
    return reader.end_array();
  }
  static Result<void> from_value(const Value& value, std::pair<A, B>& out) {
    if (!value.is_array()) return invalid_type(value, expected());
    const Array& items = value.as_array();
    if (items.size() < 2) return make_error(invalid_length(items.size(), expected()));
    TRY_VOID(Codec<A>::from_value(items[0], out.first));
    TRY_VOID(Codec<B>::from_value(items[1], out.second));
    if (items.size() > 2) return make_error(invalid_length(items.size(), "fewer elements in array"));
    return {};
  }

 private:
  static bool read_elements(TextReader& reader, std::pair<A, B>& out) {
    bool first = true;
    bool has_element = false;
    if (!reader.next_array_element(first, has_element)) return false;
    if (!has_element) return reader.fail_unplaced(invalid_length(0, expected()));
    if (!Codec<A>::read(reader, out.first)) return false;
    if (!reader.next_array_element(first, has_element)) return false;
    if (!has_element) return reader.fail_unplaced(invalid_length(1, expected()));
    return Codec<B>::read(reader, out.second);
  }
};

}  // namespace detail
}  // namespace tovrane::records
