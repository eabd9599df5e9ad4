// A described record as an object or an array of its fields: key
// derivation, the reading rules for whole records (unknown, repeated, absent
// keys; array form lengths) and writing in declaration order. The rules are
// stated with the public interface in records/record.hpp.
#pragma once

#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/mp11/integer_sequence.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/field_codec.hpp"

namespace tovrane::records {

enum class KeyStyle : std::uint8_t { camel, snake };

// "started_at" → "startedAt".
std::string camel_case_key(std::string_view member_name);

template <class T>
concept Record = boost::describe::has_describe_members<T>::value && requires {
  { T::record_name } -> std::convertible_to<std::string_view>;
  { T::key_style } -> std::convertible_to<KeyStyle>;
};

namespace detail {

// ---- Records ------------------------------------------------------------------

template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public>;

// The constant is optional in a record, and leaving it out means false.
template <class T>
constexpr bool fields_default() {
  if constexpr (requires { T::fields_default; })
    return static_cast<bool>(T::fields_default);
  else
    return false;
}

// Applying a member pointer to an object yields a reference, which has to be stripped before the
// type can pick its Codec.
template <class T, class D>
using FieldType = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;

// Keys of a record in declaration order, and each written with its leading
// comma (",\"startedAt\":") so that writing is one append per key.
struct KeyTable {
  std::vector<std::string> keys;
  std::vector<std::string> written;
};

// Built once per record type, on first use; C++ makes that initialization safe between threads.
// Entry i belongs to member i of Members<T>, and the field indexes and the seen bits below all
// rely on that shared order.
template <Record T>
const KeyTable& key_table() {
  static const KeyTable table = [] {
    KeyTable built;
    boost::mp11::mp_for_each<Members<T>>([&](auto member) {
      const std::string_view name = member.name;
      std::string key;
      bool overridden = false;
      if constexpr (requires { T::key_overrides; }) {
        // Rows are matched by member name, not by key. The loop runs to the end, so if a member is
        // listed twice the later row wins.
        for (const auto& [member_name, written_key] : T::key_overrides) {
          if (member_name == name) {
            key = std::string(written_key);
            overridden = true;
          }
        }
      }
      if (!overridden) key = T::key_style == KeyStyle::camel ? camel_case_key(name) : std::string(name);
      std::string written = ",";
      // write_string adds the quotes and any escapes, so an override with special characters still
      // gives valid JSON.
      write_string(key, written);
      written.push_back(':');
      built.keys.push_back(std::move(key));
      built.written.push_back(std::move(written));
    });
    return built;
  }();
  return table;
}

// Compares whole keys byte for byte and returns -1 for an unknown one. Callers must test for that
// before they shift a bit or select a field by the result.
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
  // The upper bound comes from the seen masks below, which hold one bit per field in a 64-bit
  // integer.
  static_assert(field_count > 0 && field_count <= 64, "a record has 1 to 64 fields");
  // Read by first_missing of an enclosing record: a nested record cannot be reset to none, so its
  // absence is an error unless that record has defaults.
  static constexpr bool optional = false;

  static std::string expected() { return "struct " + std::string(std::string_view(T::record_name)); }
  static std::string expected_length() { return expected() + " with " + std::to_string(field_count) + " elements"; }

  static void write(const T& record, std::string& out) {
    const KeyTable& table = key_table<T>();
    out.push_back('{');
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<field_count>>([&](auto index) {
      using D = boost::mp11::mp_at_c<Members<T>, decltype(index)::value>;
      const std::string& written = table.written[index];
      // The first key goes out without its comma. The 1 is a start position, not a count: from
      // ,"pid": it appends "pid": and leaves the comma behind.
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
    // mp_for_each cannot be left early, so the first error is kept here and the remaining fields
    // return at once.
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

  // The first character of the value picks the form. The nesting level is entered before the
  // bracket is consumed and left only after the body was read; a failed body goes through the
  // settle call instead. On failure out may already hold some fields, so the caller must not use
  // it.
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
      // One bit per field index: after fields 0 and 2 the mask is 0b101.
      std::uint64_t seen = 0;
      for (const auto& [key, item] : value.as_object()) {
        const int index = field_index<T>(key);
        if (index < 0) continue;
        const std::uint64_t bit = std::uint64_t{1} << index;
        // With fields_default a repeat is let through, and the later value overwrites the earlier
        // one.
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
      // Checked after the fields themselves, so a bad value among the first field_count items is
      // reported ahead of the excess length.
      if (items.size() > field_count) return make_error(invalid_length(items.size(), "fewer elements in array"));
      return {};
    }
    return invalid_type(value, expected());
  }

 private:
  // Turns the run-time index into a compile-time constant, which the choice of member type needs.
  // The index must be below field_count; the callers ensure it by dropping -1 or by looping up to
  // that count.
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
    // The loop visits fields in declaration order and fills this once, so it names the first
    // absent field. It still goes on to the end, because later optional fields may need their
    // reset.
    std::string missing;
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<field_count>>([&](auto index) {
      using D = boost::mp11::mp_at_c<Members<T>, decltype(index)::value>;
      if ((seen & (std::uint64_t{1} << decltype(index)::value)) != 0) return;
      if constexpr (Codec<FieldType<T, D>>::optional) {
        // Clears whatever out held before. With fields_default it is left alone, since the default
        // may be a filled optional.
        if (!fields_default<T>()) (out.*D::pointer).reset();
      } else if (!fields_default<T>() && missing.empty()) {
        missing = key_table<T>().keys[index];
      }
    });
    return missing;
  }

  static Result<void> finish_absent_fields(std::uint64_t seen, T& out) {
    // An empty string means that no field is missing.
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
        // An unknown key still has its colon and value consumed, which brings the reader to the
        // next member and makes a malformed value fail.
        if (!reader.object_colon() || !reader.skip_value()) return false;
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << index;
      // Tested before the colon and the value are read, so a repeated key is reported even if what
      // follows it is malformed.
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
        // The index equals the number of elements read so far: [7] for a record of three fields
        // stops at index 1 and reports length 1.
        return reader.fail_unplaced(invalid_length(index, expected_length()));
      }
      if (!read_field(reader, index, out)) return false;
    }
    // Stops after the last field without looking further; end_array in read then deals with
    // whatever follows.
    return true;
  }
};

}  // namespace detail
}  // namespace tovrane::records
