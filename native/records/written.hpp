// A result already written as JSON text, answered as it stands: a large
// listing is written once, straight from the state it lists, instead of
// being copied out entry by entry and written afterwards. The page's
// contract sees the type T the text holds.
#pragma once

#include <string>
#include <type_traits>

#include "records/field_codec.hpp"
#include "records/json.hpp"
#include "records/record_schema.hpp"

namespace tovrane::records {

template <class T>
struct Written {
  std::string text;  // one JSON document of type T
};

template <class T>
struct IsWritten : std::false_type {};
template <class T>
struct IsWritten<Written<T>> : std::true_type {};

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

}  // namespace detail

}  // namespace tovrane::records
