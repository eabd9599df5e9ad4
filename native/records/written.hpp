// A result already written as JSON text, answered as it stands: a large
// listing is written once, straight from the state it lists, instead of
// being copied out entry by entry and written afterwards. The page's
// contract sees the type T the text holds. A Streamed result is the same
// text handed on while it is written.
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include "records/field_codec.hpp"
#include "records/json.hpp"
#include "records/record_schema.hpp"
#include "records/text_stream.hpp"

namespace tovrane::records {

template <class T>
struct Written {
  std::string text;  // one JSON document of type T
};

template <class T>
struct IsWritten : std::false_type {};
template <class T>
struct IsWritten<Written<T>> : std::true_type {};

// The same, still being written elsewhere when the result is answered: the
// answer leaves piece by piece as the writer hands them on. Read once.
template <class T>
struct Streamed {
  std::shared_ptr<TextStream> stream;  // one JSON document of type T
};

template <class T>
struct IsStreamed : std::false_type {};
template <class T>
struct IsStreamed<Streamed<T>> : std::true_type {};

namespace detail {

template <class T>
struct Codec<Written<T>> {
  static constexpr bool optional = false;
  static void write(const Written<T>& value, std::string& out) { out += value.text; }
  static Result<Value> to_value(const Written<T>& value) { return parse(value.text); }
};

template <class T>
struct Schema<Written<T>> {
  static void write(SchemaCatalog& catalog, std::string& out) { Schema<T>::write(catalog, out); }
};

template <class T>
struct Codec<Streamed<T>> {
  static constexpr bool optional = false;
  // A text cut short has no value to write; its callers answer the failure
  // through to_value or the stream itself.
  static void write(const Streamed<T>& value, std::string& out) {
    auto whole = value.stream->wait_whole();
    if (whole.ok()) out += *whole;
  }
  static Result<Value> to_value(const Streamed<T>& value) {
    auto whole = value.stream->wait_whole();
    if (!whole.ok()) return std::move(whole).take_error();
    return parse(*whole);
  }
};

template <class T>
struct Schema<Streamed<T>> {
  static void write(SchemaCatalog& catalog, std::string& out) { Schema<T>::write(catalog, out); }
};

}  // namespace detail

}  // namespace tovrane::records
