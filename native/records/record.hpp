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
// valid JSON value"), std::pair<A, B> ([a,b]), nested records ("struct
// Name"), and, for writing only, std::variant<A...> (the alternative held).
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

#include <string>
#include <string_view>

#include "records/field_codec.hpp"
#include "records/json.hpp"
#include "records/record_codec.hpp"
#include "records/result.hpp"

namespace tovrane::records {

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
