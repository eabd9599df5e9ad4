// The JSON value that crosses the command surface. Objects keep their keys
// in insertion order, so records written through a Value keep their
// declaration order. Numbers keep the reader's three kinds: non-negative
// integers, negative integers and floats.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>  // std::bad_variant_access
#include <vector>

#include "records/result.hpp"

namespace tovrane::records {

// Integer types whose JSON names differ from the fixed-width aliases:
// std::uint64_t is the same type as std::size_t here ("usize"), so 64-bit
// fields use u64; 128-bit millisecond and nanosecond times use u128.
using u64 = unsigned long long;
using u128 = unsigned __int128;

class Value;
using Array = std::vector<Value>;

// Insertion-ordered object. Setting an existing key replaces its value and
// keeps its place.
class Object {
 public:
  using Member = std::pair<std::string, Value>;

  Object() = default;
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Appends without looking for an existing key: the caller knows it is new.
  void push_back(std::string key, Value value);
  void set(std::string key, Value value);
  bool erase(std::string_view key);
  // A repeated key keeps its first place and takes the last value.
  void merge_repeated_keys();
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  void reserve(std::size_t n);
  void shrink_to_fit();

  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;
  std::vector<Member>::iterator begin();
  std::vector<Member>::iterator end();

  bool operator==(const Object& other) const;

 private:
  std::vector<Member> members_;
};

// Sixteen bytes: the kind and either a scalar or a pointer to a string,
// array or object on the heap (none while it is empty). Outside documents
// are mostly many small values, so this keeps reading one into values
// within a small multiple of its text size.
class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, unsigned_integer, negative_integer, floating, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::boolean) { boolean_ = b; }
  Value(int v) { set_signed(v); }
  Value(long v) { set_signed(v); }
  Value(long long v) { set_signed(v); }
  Value(unsigned v) : kind_(Kind::unsigned_integer) { unsigned_ = v; }
  Value(unsigned long v) : kind_(Kind::unsigned_integer) { unsigned_ = v; }
  Value(unsigned long long v) : kind_(Kind::unsigned_integer) { unsigned_ = v; }
  Value(double v) : kind_(Kind::floating) { floating_ = v; }
  Value(const char* s) : Value(std::string(s)) {}
  Value(std::string s);
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(Array a);
  Value(Object o);

  Value(const Value& other);
  Value(Value&& other) noexcept : kind_(other.kind_), unsigned_(other.unsigned_) { other.kind_ = Kind::null; }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (kind_ >= Kind::string) release();
  }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_number() const {
    return kind() == Kind::unsigned_integer || kind() == Kind::negative_integer || kind() == Kind::floating;
  }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Asking for another kind than the value holds throws
  // std::bad_variant_access.
  bool as_bool() const { return check(Kind::boolean).boolean_; }
  std::uint64_t as_unsigned() const { return check(Kind::unsigned_integer).unsigned_; }
  std::int64_t as_negative() const { return check(Kind::negative_integer).negative_; }
  double as_double() const { return check(Kind::floating).floating_; }
  // Any number as a double (integers converted to the nearest float).
  double to_double() const;
  const std::string& as_string() const;
  std::string& as_string();
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Member lookup on an object; nullptr on a missing key or a non-object.
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const;

 private:
  template <class I>
  void set_signed(I v) {
    if (v < 0) {
      kind_ = Kind::negative_integer;
      negative_ = static_cast<std::int64_t>(v);
    } else {
      kind_ = Kind::unsigned_integer;
      unsigned_ = static_cast<std::uint64_t>(v);
    }
  }
  const Value& check(Kind wanted) const {
    if (kind_ != wanted) throw std::bad_variant_access();
    return *this;
  }
  void release() noexcept;

  Kind kind_ = Kind::null;
  union {
    bool boolean_;
    std::uint64_t unsigned_ = 0;
    std::int64_t negative_;
    double floating_;
    std::string* string_;
    Array* array_;
    Object* object_;
  };
};

// ---- Reading -------------------------------------------------------------

// Reads one whole document. Errors carry the reader's exact texts followed by
// " at line L column C". Nesting deeper than 127 is "recursion limit exceeded".
// A repeated key keeps its first place and takes the last value.
Result<Value> parse(std::string_view text);

// ---- Writing -------------------------------------------------------------

// Compact JSON: no white space, minimal escapes, floats in shortest
// round-trip form with a whole value keeping ".0", NaN and infinities as null.
std::string to_json(const Value& value);
void write_json(const Value& value, std::string& out);

// Appends a JSON string literal (quotes and minimal escapes).
void write_string(std::string_view text, std::string& out);
// Appends a float as the writer does ("1440.0", "0.1", "1e300", "null").
void write_double(double value, std::string& out);
// A finite float in the writer's form without the null rule ("NaN", "inf"
// and "-inf" for the others); reading errors quote floats this way.
std::string format_double(double value);
// Appends all digits of a 128-bit unsigned integer.
void write_u128(u128 value, std::string& out);

// The reading error's description of a value: null, "boolean `true`",
// "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const Value& value);

}  // namespace tovrane::records
