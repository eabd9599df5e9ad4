// Records: plain structs described once, read and written by one generic
// reader/writer.
//
// Describing a record:
//
//   struct SessionMarker {
//     std::uint32_t pid;
//     records::u128 started_at;
//     std::string app_version;
//     static constexpr std::string_view record_name = "SessionMarker";
//     static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
//   };
//   BOOST_DESCRIBE_STRUCT(SessionMarker, (), (pid, started_at, app_version))
//
// Keys come from the member names: camel turns "started_at" into "startedAt",
// snake keeps the name as written. A record whose key cannot be derived
// names it in a table from member name to key:
//
//   static constexpr std::pair<std::string_view, std::string_view> key_overrides[] = {{"kind", "type"}};
//
// A record whose every field has a default declares
//
//   static constexpr bool fields_default = true;
//
// and then: an absent key leaves the member as the struct's default
// constructor made it; a key repeated in one object counts once with its
// last value; an array form may be shorter than the field list (missing
// trailing elements keep their defaults). null still has to suit the
// field's type, so it is refused for every field that is not optional.
//
// Field types and their JSON names in reading errors: std::string ("a
// string"), bool ("a boolean"), std::uint8_t ("u8"), std::uint16_t ("u16"),
// std::uint32_t ("u32"), u64 ("u64"), std::size_t ("usize"), std::int32_t
// ("i32"), std::int64_t ("i64"), u128 ("u128"), double ("f64"),
// std::optional<T>, std::vector<T> ("a sequence"; std::vector<std::uint8_t>
// is the list of byte values [104,105]), StringMap ("a map"), Value ("any
// valid JSON value"), std::pair<A, B> ([a,b]) and nested records ("struct
// Name").
//
// Reading rules, from text and from a parsed argument alike: exact keys;
// unknown keys skipped (their value must still be well-formed); a repeated
// defined key is "duplicate field `k`"; an optional field that is absent or
// null is none; the first absent required field in declaration order is
// "missing field `k`"; the array form lists the fields in declaration order
// and one that is too short is "invalid length N, expected struct Name with
// M elements". Too long is "trailing characters" in a document and "invalid
// length N, expected fewer elements in array" in an argument. Document errors
// end with " at line L column C"; argument errors carry no position.
//
// Writing: every field in declaration order, none left out (an empty
// optional is null). A u128 is written with all its digits in a document,
// while to_value fails with "number out of range" from 2^64 on, because a
// Value holds 64-bit integers.
#pragma once

#include <boost/describe/members.hpp>
#include <boost/describe/class.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/mp11/integer_sequence.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/json.hpp"
#include "records/result.hpp"
#include "records/text_reader.hpp"

namespace tovrane::records {

enum class KeyStyle : std::uint8_t { camel, snake };

// An ordered map of strings to strings (request headers). Read from an object
// whose values are all strings; a repeated key keeps its first place and
// takes the last value.
struct StringMap {
  std::vector<std::pair<std::string, std::string>> entries;

  const std::string* find(std::string_view key) const;
  void set(std::string key, std::string value);
  bool operator==(const StringMap&) const = default;
};

// "started_at" → "startedAt".
std::string camel_case_key(std::string_view member_name);

template <class T>
concept Record = boost::describe::has_describe_members<T>::value && requires {
  { T::record_name } -> std::convertible_to<std::string_view>;
  { T::key_style } -> std::convertible_to<KeyStyle>;
};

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
template <> struct IntegerName<unsigned char> { static constexpr std::string_view text = "u8"; };
template <> struct IntegerName<unsigned short> { static constexpr std::string_view text = "u16"; };
template <> struct IntegerName<unsigned int> { static constexpr std::string_view text = "u32"; };
template <> struct IntegerName<unsigned long> { static constexpr std::string_view text = "usize"; };
template <> struct IntegerName<unsigned long long> { static constexpr std::string_view text = "u64"; };
template <> struct IntegerName<int> { static constexpr std::string_view text = "i32"; };
template <> struct IntegerName<long> { static constexpr std::string_view text = "i64"; };

template <class T>
concept SupportedInteger = requires { IntegerName<T>::text; };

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
      case Value::Kind::unsigned_integer: out = static_cast<double>(number.unsigned_value); break;
      case Value::Kind::negative_integer: out = static_cast<double>(number.negative_value); break;
      default: out = number.floating_value; break;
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

template <class T>
struct Codec<std::vector<T>> {
  static constexpr bool optional = false;
  static std::string expected() { return "a sequence"; }
  static void write(const std::vector<T>& items, std::string& out) {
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
      out.set(std::move(key), std::move(value));
    }
    reader.leave_nesting();
    return reader.end_object();
  }
  static Result<void> from_value(const Value& value, StringMap& out) {
    if (!value.is_object()) return invalid_type(value, "a map");
    out.entries.clear();
    for (const auto& [key, item] : value.as_object()) {
      if (!item.is_string()) return invalid_type(item, "a string");
      out.set(key, item.as_string());
    }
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

// ---- Records ------------------------------------------------------------------

template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T>
constexpr bool fields_default() {
  if constexpr (requires { T::fields_default; })
    return static_cast<bool>(T::fields_default);
  else
    return false;
}

template <class T, class D>
using FieldType = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;

// Keys of a record in declaration order, and each written with its leading
// comma (",\"startedAt\":") so that writing is one append per key.
struct KeyTable {
  std::vector<std::string> keys;
  std::vector<std::string> written;
};

template <Record T>
const KeyTable& key_table() {
  static const KeyTable table = [] {
    KeyTable built;
    boost::mp11::mp_for_each<Members<T>>([&](auto member) {
      const std::string_view name = member.name;
      std::string key;
      bool overridden = false;
      if constexpr (requires { T::key_overrides; }) {
        for (const auto& [member_name, written_key] : T::key_overrides) {
          if (member_name == name) {
            key = std::string(written_key);
            overridden = true;
          }
        }
      }
      if (!overridden) key = T::key_style == KeyStyle::camel ? camel_case_key(name) : std::string(name);
      std::string written = ",";
      write_string(key, written);
      written.push_back(':');
      built.keys.push_back(std::move(key));
      built.written.push_back(std::move(written));
    });
    return built;
  }();
  return table;
}

template <Record T>
int field_index(std::string_view key) {
  const auto& keys = key_table<T>().keys;
  for (std::size_t index = 0; index < keys.size(); ++index)
    if (keys[index] == key) return static_cast<int>(index);
  return -1;
}

template <Record T>
struct Codec<T> {
  static constexpr std::size_t field_count = boost::mp11::mp_size<Members<T>>::value;
  static_assert(field_count <= 64, "a record has at most 64 fields");
  static constexpr bool optional = false;

  static std::string expected() { return "struct " + std::string(std::string_view(T::record_name)); }
  static std::string expected_length() {
    return expected() + " with " + std::to_string(field_count) + " elements";
  }

  static void write(const T& record, std::string& out) {
    const KeyTable& table = key_table<T>();
    out.push_back('{');
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<field_count>>([&](auto index) {
      using D = boost::mp11::mp_at_c<Members<T>, decltype(index)::value>;
      const std::string& written = table.written[index];
      if constexpr (decltype(index)::value == 0)
        out.append(written, 1);
      else
        out += written;
      Codec<FieldType<T, D>>::write(record.*D::pointer, out);
    });
    out.push_back('}');
  }

  static Result<Value> to_value(const T& record) {
    const KeyTable& table = key_table<T>();
    Object object;
    object.reserve(field_count);
    std::optional<Error> failure;
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<field_count>>([&](auto index) {
      using D = boost::mp11::mp_at_c<Members<T>, decltype(index)::value>;
      if (failure) return;
      auto value = Codec<FieldType<T, D>>::to_value(record.*D::pointer);
      if (!value.ok()) {
        failure = std::move(value).take_error();
        return;
      }
      object.push_back(table.keys[index], std::move(value).value());
    });
    if (failure) return std::move(*failure);
    return Value(std::move(object));
  }

  static bool read(TextReader& reader, T& out) {
    int ahead;
    if (!expect_value_ahead(reader, ahead)) return false;
    if (ahead == '{') {
      if (!reader.enter_nesting()) return false;
      reader.eat();
      if (!read_object_form(reader, out)) {
        reader.settle_object_after_error();
        return false;
      }
      reader.leave_nesting();
      return reader.end_object();
    }
    if (ahead == '[') {
      if (!reader.enter_nesting()) return false;
      reader.eat();
      if (!read_array_form(reader, out)) {
        reader.settle_array_after_error();
        return false;
      }
      reader.leave_nesting();
      return reader.end_array();
    }
    return reader.fail_invalid_type(expected());
  }

  static Result<void> from_value(const Value& value, T& out) {
    if (value.is_object()) {
      std::uint64_t seen = 0;
      for (const auto& [key, item] : value.as_object()) {
        const int index = field_index<T>(key);
        if (index < 0) continue;
        const std::uint64_t bit = std::uint64_t{1} << index;
        if ((seen & bit) != 0 && !fields_default<T>()) return make_error("duplicate field `" + key + "`");
        seen |= bit;
        TRY_VOID(field_from_value(static_cast<std::size_t>(index), item, out));
      }
      return finish_absent_fields(seen, out);
    }
    if (value.is_array()) {
      const Array& items = value.as_array();
      for (std::size_t index = 0; index < field_count; ++index) {
        if (index >= items.size()) {
          if (fields_default<T>()) break;
          return make_error(invalid_length(items.size(), expected_length()));
        }
        TRY_VOID(field_from_value(index, items[index], out));
      }
      if (items.size() > field_count) return make_error(invalid_length(items.size(), "fewer elements in array"));
      return {};
    }
    return invalid_type(value, expected());
  }

 private:
  static bool read_field(TextReader& reader, std::size_t index, T& out) {
    return boost::mp11::mp_with_index<field_count>(index, [&](auto constant) {
      using D = boost::mp11::mp_at_c<Members<T>, decltype(constant)::value>;
      return Codec<FieldType<T, D>>::read(reader, out.*D::pointer);
    });
  }

  static Result<void> field_from_value(std::size_t index, const Value& value, T& out) {
    return boost::mp11::mp_with_index<field_count>(index, [&](auto constant) {
      using D = boost::mp11::mp_at_c<Members<T>, decltype(constant)::value>;
      return Codec<FieldType<T, D>>::from_value(value, out.*D::pointer);
    });
  }

  // Absent optional fields are none; with fields_default every absent field
  // keeps its default; otherwise the first absent field is missing.
  static std::string first_missing(std::uint64_t seen, T& out) {
    std::string missing;
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<field_count>>([&](auto index) {
      using D = boost::mp11::mp_at_c<Members<T>, decltype(index)::value>;
      if ((seen & (std::uint64_t{1} << decltype(index)::value)) != 0) return;
      if constexpr (Codec<FieldType<T, D>>::optional) {
        if (!fields_default<T>()) (out.*D::pointer).reset();
      } else if (!fields_default<T>() && missing.empty()) {
        missing = key_table<T>().keys[index];
      }
    });
    return missing;
  }

  static Result<void> finish_absent_fields(std::uint64_t seen, T& out) {
    const std::string missing = first_missing(seen, out);
    if (!missing.empty()) return make_error("missing field `" + missing + "`");
    return {};
  }

  static bool read_object_form(TextReader& reader, T& out) {
    std::uint64_t seen = 0;
    bool first = true;
    std::string key;
    for (;;) {
      bool has_key = false;
      if (!reader.next_object_key(first, has_key, key)) return false;
      if (!has_key) break;
      const int index = field_index<T>(key);
      if (index < 0) {
        if (!reader.object_colon() || !reader.skip_value()) return false;
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << index;
      if ((seen & bit) != 0 && !fields_default<T>()) return reader.fail_unplaced("duplicate field `" + key + "`");
      seen |= bit;
      if (!reader.object_colon()) return false;
      if (!read_field(reader, static_cast<std::size_t>(index), out)) return false;
    }
    const std::string missing = first_missing(seen, out);
    if (!missing.empty()) return reader.fail_unplaced("missing field `" + missing + "`");
    return true;
  }

  static bool read_array_form(TextReader& reader, T& out) {
    bool first = true;
    for (std::size_t index = 0; index < field_count; ++index) {
      bool has_element = false;
      if (!reader.next_array_element(first, has_element)) return false;
      if (!has_element) {
        if (fields_default<T>()) return true;
        return reader.fail_unplaced(invalid_length(index, expected_length()));
      }
      if (!read_field(reader, index, out)) return false;
    }
    return true;
  }
};

}  // namespace detail

// ---- Public interface ---------------------------------------------------------

// For command results: a record becomes an object with its keys in
// declaration order. Fails only for a u128 of 2^64 or more.
template <class T>
Result<Value> to_value(const T& value) {
  return detail::Codec<T>::to_value(value);
}

// Compact document text, appended to out.
template <class T>
void write_document(const T& value, std::string& out) {
  detail::Codec<T>::write(value, out);
}

template <class T>
std::string to_document(const T& value) {
  std::string out;
  detail::Codec<T>::write(value, out);
  return out;
}

// Reads one whole document straight from the text; errors end with
// " at line L column C".
template <class T>
Result<T> read_document(std::string_view text) {
  TextReader reader(text);
  T value{};
  if (!detail::Codec<T>::read(reader, value) || !reader.end_document()) {
    reader.place_error();
    return make_error(reader.error_text());
  }
  return value;
}

// Reads a command argument that arrived parsed; errors carry no position.
template <class T>
Result<T> from_value(const Value& value) {
  T out{};
  auto read = detail::Codec<T>::from_value(value, out);
  if (!read.ok()) return std::move(read).take_error();
  return out;
}

// The text naming T in reading errors: "a string", "u16", "struct Name", ...
template <class T>
std::string expected_text() {
  return detail::Codec<T>::expected();
}

}  // namespace tovrane::records
