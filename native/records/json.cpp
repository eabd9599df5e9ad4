// The JSON value, the document parser and the compact writer.
//
// Writing rules: no white space; strings escape only the quote, the
// backslash and the characters below U+0020 (\b \t \n \f \r by name, the
// rest as \u00xx in lower-case hex), everything else is copied as its UTF-8
// bytes; floats take the shortest text that reads back to the same double,
// in plain form from 1e-5 up to below 1e16 (a whole value keeps ".0") and in
// exponent form ("1e300", "1.5e-7") outside that; NaN and infinities are null.
#include "records/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "records/repeated_keys.hpp"
#include "records/text_reader.hpp"

namespace tovrane::records {

// ---- Object -------------------------------------------------------------------

Object::Object(const Object&) = default;
// The header defines Object while Value is only declared, so the operations that handle the member
// vector get their bodies here, where Value is a complete type.
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

const Value* Object::find(std::string_view key) const {
  // A linear scan in stored order, so the first match wins if a key was appended twice. The result
  // points into members_, and a later insertion or erase can invalidate it.
  for (const auto& member : members_)
    if (member.first == key) return &member.second;
  return nullptr;
}

Value* Object::find(std::string_view key) {
  for (auto& member : members_)
    if (member.first == key) return &member.second;
  return nullptr;
}

// With a key that is already there, the object holds two members of that name, and find, set and
// erase reach just the first.
void Object::push_back(std::string key, Value value) { members_.emplace_back(std::move(key), std::move(value)); }

void Object::set(std::string key, Value value) {
  // Each call scans the members first, so building a large object through set takes quadratic
  // time; push_back avoids that for keys known to be new.
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  members_.emplace_back(std::move(key), std::move(value));
}

void Object::shrink_to_fit() { members_.shrink_to_fit(); }

void Object::merge_repeated_keys() { detail::merge_repeated_keys(members_); }

bool Object::erase(std::string_view key) {
  for (auto member = members_.begin(); member != members_.end(); ++member) {
    if (member->first == key) {
      // Erasing shifts the later members down, which keeps their order but invalidates the
      // iterator, so the loop must end here.
      members_.erase(member);
      return true;
    }
  }
  return false;
}

std::size_t Object::size() const { return members_.size(); }
void Object::reserve(std::size_t n) { members_.reserve(n); }
std::vector<Object::Member>::const_iterator Object::begin() const { return members_.begin(); }
std::vector<Object::Member>::const_iterator Object::end() const { return members_.end(); }
std::vector<Object::Member>::iterator Object::begin() { return members_.begin(); }
std::vector<Object::Member>::iterator Object::end() { return members_.end(); }
// Order counts: {"a":1,"b":2} and {"b":2,"a":1} compare unequal.
bool Object::operator==(const Object& other) const { return members_ == other.members_; }

// ---- Value --------------------------------------------------------------------

namespace {

// The const accessors return references to these three when a value of that kind has a null
// pointer, so reading an empty value allocates nothing.
const std::string empty_string;
const Array empty_array;
const Object empty_object;

}  // namespace

// An empty string, array or object is stored as its kind with a null pointer. Code that reads the
// pointer directly has to allow for null.
Value::Value(std::string s) : kind_(Kind::string) { string_ = s.empty() ? nullptr : new std::string(std::move(s)); }
Value::Value(Array a) : kind_(Kind::array) { array_ = a.empty() ? nullptr : new Array(std::move(a)); }
Value::Value(Object o) : kind_(Kind::object) { object_ = o.empty() ? nullptr : new Object(std::move(o)); }

// Copying unsigned_ carries over the union's eight bytes whatever the kind. For the heap kinds
// that is at first the other value's pointer, so the switch must replace it with a deep copy, or
// both destructors would delete the same block.
Value::Value(const Value& other) : kind_(other.kind_), unsigned_(other.unsigned_) {
  switch (kind_) {
    case Kind::string:
      if (string_) string_ = new std::string(*other.string_);
      break;
    case Kind::array:
      if (array_) array_ = new Array(*other.array_);
      break;
    case Kind::object:
      if (object_) object_ = new Object(*other.object_);
      break;
    default:
      break;
  }
}

Value& Value::operator=(const Value& other) {
  // The copy is complete before this value changes, so a failed allocation leaves it as it was. It
  // also makes it possible to assign a value from one of its own elements.
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // The other may live inside this one (an element of its array).
    Value taken(std::move(other));
    // The comparison relies on string, array and object being the last enumerators of Kind. With v
    // = std::move(v.as_array()[0]), this call destroys the array that held the source, which is
    // why the content was moved out first.
    if (kind_ >= Kind::string) release();
    kind_ = taken.kind_;
    unsigned_ = taken.unsigned_;
    // Both values hold the same pointer at this point; a null kind keeps the destructor of taken
    // from deleting what this value now owns.
    taken.kind_ = Kind::null;
  }
  return *this;
}

// Deleting an array or object runs the destructors of its elements, which come back here for
// nested values, so stack use grows with depth. A null pointer needs no test, since deleting it
// does nothing.
void Value::release() noexcept {
  switch (kind_) {
    case Kind::string:
      delete string_;
      break;
    case Kind::array:
      delete array_;
      break;
    case Kind::object:
      delete object_;
      break;
    default:
      break;
  }
  kind_ = Kind::null;
}

const std::string& Value::as_string() const {
  check(Kind::string);
  return string_ ? *string_ : empty_string;
}

std::string& Value::as_string() {
  check(Kind::string);
  // The caller may write through the reference, so it needs a string of its own and not the shared
  // empty one. An empty value can therefore have either a null or a real pointer.
  if (!string_) string_ = new std::string();
  return *string_;
}

const Array& Value::as_array() const {
  check(Kind::array);
  return array_ ? *array_ : empty_array;
}

Array& Value::as_array() {
  check(Kind::array);
  if (!array_) array_ = new Array();
  return *array_;
}

const Object& Value::as_object() const {
  check(Kind::object);
  return object_ ? *object_ : empty_object;
}

Object& Value::as_object() {
  check(Kind::object);
  if (!object_) object_ = new Object();
  return *object_;
}

const Value* Value::find(std::string_view key) const {
  return kind_ == Kind::object && object_ ? object_->find(key) : nullptr;
}

bool Value::operator==(const Value& other) const {
  // Numbers of different kinds are never equal here: integer 1 differs from float 1.0.
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return boolean_ == other.boolean_;
    case Kind::unsigned_integer:
      return unsigned_ == other.unsigned_;
    case Kind::negative_integer:
      return negative_ == other.negative_;
    case Kind::floating:
      // IEEE comparison: a NaN differs from itself, so a value holding one is unequal to its own
      // copy, while -0.0 equals 0.0 although the two are written differently.
      return floating_ == other.floating_;
    case Kind::string:
      // Going through the const accessors makes a null pointer equal to an allocated but empty
      // string; the same holds for arrays and objects below.
      return as_string() == other.as_string();
    case Kind::array:
      return as_array() == other.as_array();
    case Kind::object:
      return as_object() == other.as_object();
  }
  return false;
}

double Value::to_double() const {
  switch (kind()) {
    case Kind::unsigned_integer:
      // Integers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(as_unsigned());
    case Kind::negative_integer:
      return static_cast<double>(as_negative());
    case Kind::floating:
      return as_double();
    default:
      // A value that is not a number looks just like zero, so a caller that must tell them apart
      // has to check is_number first.
      return 0.0;
  }
}

// ---- Reading ------------------------------------------------------------------

Result<Value> parse(std::string_view text) {
  TextReader reader(text);
  Value value;
  // The end of the document is checked only after a value was read, and failure of either step
  // discards the value and returns the reader's text.
  if (!reader.read_value(value) || !reader.end_document()) return make_error(reader.error_text());
  return value;
}

// ---- Writing ------------------------------------------------------------------

namespace {

// For each byte: 0 when copied as it is, otherwise the letter of its escape
// ('u' for the six-character form).
constexpr std::array<char, 256> escape_table = [] {
  std::array<char, 256> table{};
  // The whole control range gets 'u' first, and the named escapes then overwrite their entries, so
  // this order matters. Bytes from 0x80 up stay 0, which lets UTF-8 sequences through unchanged.
  for (int byte = 0; byte < 0x20; ++byte) table[byte] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// Appends a finite double in the layout described at the top of the file.
void append_finite_double(double value, std::string& out) {
  // This comparison is also true for -0.0, so the sign has to come from signbit.
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char scientific[32];
  // Without a precision argument to_chars gives the shortest digits that read back exactly, as in
  // "1.2345e+03" for 1234.5. That is at most 17 significant digits, so the arrays here are large
  // enough.
  const auto result = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
  const std::string_view text(scientific, static_cast<std::size_t>(result.ptr - scientific));
  std::size_t at = 0;
  char buffer[48];
  std::size_t length = 0;
  if (text[at] == '-') {
    buffer[length++] = '-';
    ++at;
  }
  // Significant digits without the point, and the decimal exponent.
  char digits[20];
  int digit_count = 0;
  while (at < text.size() && text[at] != 'e') {
    if (text[at] != '.') digits[digit_count++] = text[at];
    ++at;
  }
  int exponent = 0;
  // from_chars accepts a minus sign but no plus sign, so a '+' is stepped over: "e+03" gives 3 and
  // "e-07" gives -7.
  std::from_chars(text.data() + at + 1 + (text[at + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  // The point sits after point_position digits: 10^(point-1) <= |value| < 10^point.
  const int point_position = exponent + 1;
  const auto put = [&](char c) { buffer[length++] = c; };
  // Whole values: 1500 has digits "15" and point_position 4, so two zeros are added for "1500.0".
  // 1e15 has position 16 and still fits, while 1e16 has 17 and takes the exponent form.
  if (digit_count <= point_position && point_position <= 16) {
    for (int i = 0; i < digit_count; ++i) put(digits[i]);
    for (int i = digit_count; i < point_position; ++i) put('0');
    put('.');
    put('0');
  } else if (0 < point_position && point_position <= 16) {
    // The point falls inside the digits: 12.5 has digits "125" and point_position 2.
    for (int i = 0; i < point_position; ++i) put(digits[i]);
    put('.');
    for (int i = point_position; i < digit_count; ++i) put(digits[i]);
  } else if (-5 < point_position && point_position <= 0) {
    put('0');
    put('.');
    // One zero for each place the point lies left of the digits: 0.00015 has point_position -3 and
    // gets three. The smallest position allowed, -4, belongs to 0.00001.
    for (int i = point_position; i < 0; ++i) put('0');
    for (int i = 0; i < digit_count; ++i) put(digits[i]);
  } else {
    put(digits[0]);
    if (digit_count > 1) {
      put('.');
      for (int i = 1; i < digit_count; ++i) put(digits[i]);
    }
    put('e');
    // This restores the scientific exponent and writes it without a plus sign or padding, so
    // "1e-07" from to_chars ends up as "1e-7".
    const auto written = std::to_chars(buffer + length, buffer + sizeof buffer, point_position - 1);
    length = static_cast<std::size_t>(written.ptr - buffer);
  }
  out.append(buffer, length);
}

template <class Integer>
void append_integer(Integer value, std::string& out) {
  // The longest 64-bit values, signed or unsigned, take 20 characters, so to_chars cannot run out
  // of room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

}  // namespace

void write_string(std::string_view text, std::string& out) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  out.push_back('"');
  const char* data = text.data();
  const std::size_t size = text.size();
  // Marks the first byte not yet copied, so that plain stretches are appended in one piece. For
  // a"b the quote at index 1 flushes a, the escape follows, run_start becomes 2 and the final
  // append adds b.
  std::size_t run_start = 0;
  for (std::size_t at = 0; at < size; ++at) {
    // The cast matters where char is signed: a UTF-8 byte from 0x80 up would otherwise be a
    // negative index.
    const char escape = escape_table[static_cast<unsigned char>(data[at])];
    if (escape == 0) continue;
    out.append(data + run_start, at - run_start);
    if (escape == 'u') {
      const auto byte = static_cast<unsigned char>(data[at]);
      const char six[6] = {'\\', 'u', '0', '0', hex_digits[byte >> 4], hex_digits[byte & 0xF]};
      out.append(six, 6);
    } else {
      const char two[2] = {'\\', escape};
      out.append(two, 2);
    }
    run_start = at + 1;
  }
  out.append(data + run_start, size - run_start);
  out.push_back('"');
}

void write_double(double value, std::string& out) {
  // append_finite_double looks for an 'e' in the converted text, which NaN and infinities do not
  // have, so they must be turned away first.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  append_finite_double(value, out);
}

std::string format_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string out;
  append_finite_double(value, out);
  return out;
}

void write_u128(u128 value, std::string& out) {
  // Times and sizes fit 64 bits: no 128-bit division per digit for them.
  if (value <= std::numeric_limits<std::uint64_t>::max()) return append_integer(static_cast<std::uint64_t>(value), out);
  // The largest 128-bit value has 39 digits. Division yields the lowest digit first, so the buffer
  // is filled from its end backwards.
  char buffer[40];
  std::size_t at = sizeof buffer;
  do {
    buffer[--at] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  out.append(buffer + at, sizeof buffer - at);
}

// Appends to out without clearing it, and calls itself once per nesting level.
void write_json(const Value& value, std::string& out) {
  switch (value.kind()) {
    case Value::Kind::null:
      out += "null";
      return;
    case Value::Kind::boolean:
      out += value.as_bool() ? "true" : "false";
      return;
    case Value::Kind::unsigned_integer:
      append_integer(value.as_unsigned(), out);
      return;
    case Value::Kind::negative_integer:
      append_integer(value.as_negative(), out);
      return;
    case Value::Kind::floating:
      write_double(value.as_double(), out);
      return;
    case Value::Kind::string:
      write_string(value.as_string(), out);
      return;
    case Value::Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_json(item, out);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::object: {
      out.push_back('{');
      bool first = true;
      // Members go out in stored order with no check for repeats, so a key appended twice is
      // written twice.
      for (const auto& member : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(member.first, out);
        out.push_back(':');
        write_json(member.second, out);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string to_json(const Value& value) {
  std::string out;
  write_json(value, out);
  return out;
}

std::string describe_unexpected(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::unsigned_integer:
      return "integer `" + std::to_string(value.as_unsigned()) + "`";
    case Value::Kind::negative_integer:
      return "integer `" + std::to_string(value.as_negative()) + "`";
    case Value::Kind::floating:
      // format_double, unlike write_double, names NaN and the infinities, so the message does not
      // call them null.
      return "floating point `" + format_double(value.as_double()) + "`";
    case Value::Kind::string:
      return "string " + quote_for_error(value.as_string());
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      return "map";
  }
  return "null";
}

}  // namespace tovrane::records
