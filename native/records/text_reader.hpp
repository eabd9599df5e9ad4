// The token layer under every JSON reading: the document parser and the
// record reader both walk the text through it, so both give the same error
// texts at the same places.
//
// Rules:
// - White space is space, tab, line feed and carriage return only.
// - An error is placed at a byte index. "line L column C" counts lines from 1
//   and C is the number of bytes of that line up to the index, so an error
//   met on a byte already consumed names that byte's 1-based column, and an
//   error met while looking at the next byte names the next byte's column
//   (capped at the end of the text: an empty text gives column 0).
// - Type and value errors of a record field are placed where the field's
//   value ends. Errors about a whole record (missing, duplicate, length) are
//   raised unplaced and placed once the record's container has settled:
//   white space skipped and the closing bracket eaten when it follows.
// - Nesting is limited to 127 arrays or objects. Skipping an unknown value
//   keeps no call stack and does not count towards the limit.
// - Strings must be valid UTF-8; \u escapes must pair their surrogates.
// - Values read whole (read_value) may hold at most 16 times the text's size
//   plus 4 MiB at any moment of the reading ("document too large to hold as
//   values"): a document of many tiny values must not cost the process many
//   times what its sender paid to send it. What is counted is what the heap
//   holds: every value, string and container with its allocation overhead,
//   the elements of open containers, and the passing room of merging keys.
//   Elements wait on block stacks that never copy while they grow, and each
//   container is allocated once at its exact size when it closes, so an
//   array of one-digit numbers peaks at 16 times its text and holds 8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.hpp"

namespace tovrane::records {

// A number as the text wrote it: the three kinds the reader keeps apart.
struct ParsedNumber {
  Value::Kind kind = Value::Kind::unsigned_integer;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double floating_value = 0.0;

  // The number as a Value of the same kind.
  Value to_value() const;
};

class TextReader {
  struct OpenContainers;

 public:
  static constexpr int end_of_text = -1;
  static constexpr int nesting_limit = 128;
  static constexpr std::size_t value_memory_factor = 16;
  static constexpr std::size_t value_memory_floor = std::size_t{4} << 20;

  explicit TextReader(std::string_view text);
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // ---- Bytes ----------------------------------------------------------------
  int peek() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : end_of_text; }
  void eat() { ++index_; }
  int next() {
    const int byte = peek();
    if (byte != end_of_text) ++index_;
    return byte;
  }
  // Skips white space and answers the next byte (not consumed).
  int skip_whitespace() {
    while (index_ < text_.size()) {
      const unsigned char byte = static_cast<unsigned char>(text_[index_]);
      if (byte != ' ' && byte != '\t' && byte != '\n' && byte != '\r') return byte;
      ++index_;
    }
    return end_of_text;
  }
  std::size_t index() const { return index_; }

  // ---- Errors (every reading function answers false once one is set) --------
  bool fail(std::string message);
  bool fail_at_peek(std::string message);
  bool fail_unplaced(std::string message);
  bool failed() const { return failed_; }
  bool has_unplaced_error() const { return failed_ && !placed_; }
  // After a failure inside an object or array body: moves as the closing
  // step would, then places a still unplaced error there.
  void settle_object_after_error();
  void settle_array_after_error();
  void place_error();
  const std::string& error_message() const { return message_; }
  // The message followed by " at line L column C".
  std::string error_text() const;

  // ---- Nesting --------------------------------------------------------------
  // Call while the opening bracket is the next byte.
  bool enter_nesting() {
    if (--remaining_depth_ == 0) return fail_at_peek("recursion limit exceeded");
    return true;
  }
  void leave_nesting() { ++remaining_depth_; }

  // ---- Tokens ---------------------------------------------------------------
  // The rest of null/true/false after its first byte was eaten.
  bool expect_literal_rest(std::string_view rest);
  // A string after its opening quote was eaten; replaces out with its text.
  bool read_string(std::string& out);
  // A number at "-" or a digit.
  bool read_number(ParsedNumber& out);
  // An unsigned 128-bit integer: digits only.
  bool read_u128(u128& out);
  // Inside a list of byte values, right after an element: appends the
  // elements that follow while each is "," and 0 to 255 in plain digits, and
  // stops before anything else (white space, the closing bracket, a sign, a
  // fraction, a larger or malformed number), where the element-by-element
  // reading goes on. File contents are long runs of these.
  void read_byte_run(std::vector<std::uint8_t>& out);
  // Any value into a Value, nesting counted.
  bool read_value(Value& out);
  // Any well-formed value, thrown away.
  bool skip_value();
  // The value ahead is of the wrong type: reads it to name it and fails with
  // "invalid type: <found>, expected <expected>".
  bool fail_invalid_type(std::string_view expected);

  // ---- Containers -----------------------------------------------------------
  // Inside an object after "{": has_key false at "}" (not eaten); otherwise
  // the next key is read into key.
  bool next_object_key(bool& first, bool& has_key, std::string& key);
  bool object_colon();
  // At the end of an object or array body: eats the closing bracket.
  bool end_object();
  bool end_array();
  // Inside an array after "[": has_element false at "]" (not eaten).
  bool next_array_element(bool& first, bool& has_element);
  // Only white space may follow the document.
  bool end_document();

 private:
  bool scan_string(std::string* out);
  bool scan_number(ParsedNumber* out);
  bool read_array_value(Value& out);
  bool read_object_value(Value& out);
  bool place(std::size_t at, std::string message);
  // Counts memory the values being read hold; false once over the limit.
  bool hold(std::size_t bytes);
  void release(std::size_t bytes) { value_memory_left_ += bytes; }
  OpenContainers& open_containers();

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = nesting_limit;
  std::size_t value_memory_left_ = 0;
  bool failed_ = false;
  bool placed_ = false;
  std::size_t error_index_ = 0;
  std::string message_;
  std::string scratch_;
  // Made on the first container read_value meets.
  std::unique_ptr<OpenContainers> open_containers_;
};

// A string as the reading errors quote it: in double quotes, with quote,
// backslash and control characters escaped (\n, \t, \r, \0, \u{1b}).
std::string quote_for_error(std::string_view text);

}  // namespace tovrane::records
