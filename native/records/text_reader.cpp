// Token reading with the exact error texts and places (rules in the header).
#include "records/text_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "records/large_memory.hpp"
#include "text/utf8.hpp"

namespace tovrane::records {
namespace {

// Multiplying this by a byte value repeats that byte in all eight positions: ones * 0x20 is
// 0x2020202020202020.
constexpr std::uint64_t ones = 0x0101010101010101ULL;
// Masks the top bit of each byte, where the tests in has_string_special leave their answer.
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// Whether any of the eight bytes ends or interrupts a plain ASCII run of a
// string: a quote, a backslash, a control character or a non-ASCII byte.
inline bool has_string_special(std::uint64_t word) {
  // The XOR turns a matching byte into zero, and (x - ones) & ~x raises the top bit of a zero
  // byte. A borrow can mark a byte above a real match by mistake, but then the word holds a match
  // anyway, so the yes or no stays exact. It does not tell which byte matched.
  const std::uint64_t quote = word ^ (ones * '"');
  const std::uint64_t backslash = word ^ (ones * '\\');
  const std::uint64_t zero_in_quote = (quote - ones) & ~quote;
  const std::uint64_t zero_in_backslash = (backslash - ones) & ~backslash;
  // A byte under 0x20 borrows and gets its top bit set: 0x0A - 0x20 gives 0xEA. Bytes from 0xA0 up
  // keep their top bit too, which does no harm because `word` itself already reports every
  // non-ASCII byte.
  const std::uint64_t below_space = word - ones * 0x20;
  return ((zero_in_quote | zero_in_backslash | below_space | word) & highs) != 0;
}

void append_utf8(std::uint32_t code_point, std::string& out) {
  // The callers in scan_string pass no surrogates: lone ones are refused there and pairs are
  // joined first. For example 0x20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80 |
  // 0x2C, so E2 82 AC.
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

int hex_digit(char c) {
  // Answers -1 for anything that is not a hex digit, so the caller can read all four digits of an
  // escape before it reports a bad one.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Commas in [from, to): the room a byte list needs, counted 16 bytes at a
// time (byte counters summed before they can overflow).
std::size_t count_commas(const char* from, const char* to) {
  std::size_t count = 0;
#if defined(__SSE2__)
  // An equal byte compares to 0xFF, which is -1, so subtracting the comparison adds one to that
  // lane's counter.
  const __m128i comma = _mm_set1_epi8(',');
  while (to - from >= 16) {
    __m128i counters = _mm_setzero_si128();
    // A lane gains at most one per round, so 255 rounds is the most an 8-bit counter can hold
    // without wrapping to zero.
    for (int round = 0; round < 255 && to - from >= 16; ++round, from += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, comma));
    }
    // Adds the counters up in two halves of eight lanes, each sum at most 8 * 255 = 2040, so the
    // low 32 bits of each half hold it whole.
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  // Counts the last bytes, fewer than 16, or the whole range where SSE2 is not available.
  for (; from < to; ++from) count += *from == ',' ? 1 : 0;
  return count;
}

#if defined(__x86_64__)
// For each mask of eight bytes, the indices of its set bits in order, the
// rest 0x80 (a shuffle that gathers those bytes and zeroes the others).
inline constexpr auto gather_set_bytes = [] {
  // Built at compile time. Mask 0b00000101 gives the index bytes 0, 2 and then six times 0x80: a
  // shuffle with it puts bytes 0 and 2 first and zeroes the rest.
  std::array<std::uint64_t, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::uint64_t entry = 0;
    unsigned filled = 0;
    for (unsigned bit = 0; bit < 8; ++bit)
      if ((mask >> bit) & 1u) entry |= std::uint64_t{bit} << (8 * filled++);
    for (; filled < 8; ++filled) entry |= std::uint64_t{0x80} << (8 * filled);
    table[mask] = entry;
  }
  return table;
}();

struct DecodedBlocks {
  const char* resume;   // the last comma with every value before it written
  std::size_t written;  // values written
  bool stopped;         // a block held something the blocks do not take
};

// Decodes the values of a byte list 16 bytes of text at a time, starting
// after the comma at `at`: every value that a comma inside a block ends is
// written, in order. Each byte's value is worked out from the three bytes
// before it, so no value waits on the length of the one before it. A block
// holding anything but digits and commas (white space, the closing
// bracket), an empty value, a leading zero, four digits or a value over 255
// is not taken: the value-by-value reading goes on from `resume` and meets
// it with its exact errors. Writes at most `room` values, 16 at a time.
__attribute__((target("ssse3,popcnt"))) DecodedBlocks decode_byte_blocks(const char* at, const char* end,
                                                                         std::uint8_t* out, std::size_t room) {
  // The caller must have asked has_block_decoding() first, since these instructions are enabled
  // for this function whatever the rest of the build targets. `at` must point to a comma that has
  // at least the opening bracket and one element before it.
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  // Used as a lookup table: the shuffle takes a digit as index and yields ten times it, since SSE
  // has no 8-bit multiply.
  const __m128i tens = _mm_setr_epi8(0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 0, 0, 0);
  // 200 does not fit a signed char, hence the cast; the bits are what counts. Digits from 3 up map
  // to 0, which is harmless because too_large refuses them.
  const __m128i hundreds = _mm_setr_epi8(0, 100, static_cast<char>(200), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i two = _mm_set1_epi8(2);
  const __m128i three = _mm_set1_epi8(3);
  // After a hundreds digit of 2 the remaining two digits may reach 55; from 56 on the value
  // exceeds 255.
  const __m128i above_55 = _mm_set1_epi8(56);
  // Moves gather indices 0 to 7 on to bytes 8 to 15. A filler of 0x80 becomes 0x88, whose top bit
  // still makes the shuffle write zero.
  const __m128i upper_half = _mm_set1_epi8(8);
  // Resuming at `at` itself is the answer when no block is taken, so the caller loses nothing.
  DecodedBlocks result{at, 0, false};
  // The list's first element and its comma precede `at + 1`, so the three
  // bytes before a block are always inside the text.
  for (const char* block = at + 1; end - block >= 16 && room - result.written >= 16; block += 16) {
    // load(n) shifts the view back by n bytes, so lane i holds the byte n places before lane i of
    // the block. This is how a value that began in the previous block is still seen whole.
    const auto load = [&](int back) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block - back)); };
    const __m128i bytes = load(0);
    const __m128i before = load(1);
    // Digits become 0 to 9, and every other byte wraps to an unsigned value above 9: a comma
    // becomes 0xFC.
    const __m128i value0 = _mm_sub_epi8(bytes, zero);
    const __m128i value1 = _mm_sub_epi8(before, zero);
    const __m128i value2 = _mm_sub_epi8(load(2), zero);
    const __m128i value3 = _mm_sub_epi8(load(3), zero);
    // An unsigned "at most 9" test: SSE2 compares bytes for order only as signed, so the minimum
    // with 9 is checked for equality instead.
    const auto digit = [&](__m128i value) { return _mm_cmpeq_epi8(_mm_min_epu8(value, nine), value); };
    const __m128i digit0 = digit(value0);
    const __m128i digit1 = digit(value1);
    const __m128i digit2 = digit(value2);
    const __m128i digit3 = digit(value3);
    const __m128i comma0 = _mm_cmpeq_epi8(bytes, comma);
    // At a comma: ones, tens and hundreds of the value it ends.
    const __m128i ones_digit = _mm_and_si128(value1, digit1);
    const __m128i tens_digit = _mm_and_si128(value2, digit2);
    // digit2 must hold as well, or a digit of the previous value would be taken: at the last comma
    // of "5,7," the byte three back is the 5, with a comma between.
    const __m128i hundreds_digit = _mm_and_si128(_mm_and_si128(value3, digit3), digit2);
    const __m128i below_hundred = _mm_add_epi8(ones_digit, _mm_shuffle_epi8(tens, tens_digit));
    // Tested before the sum is formed, because an 8-bit sum would wrap: 256 has hundreds 2 and
    // rest 56 and is refused, 255 has rest 55 and passes.
    const __m128i too_large =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(hundreds_digit, three), hundreds_digit),
                     _mm_and_si128(_mm_cmpeq_epi8(hundreds_digit, two),
                                   _mm_cmpeq_epi8(_mm_max_epu8(below_hundred, above_55), below_hundred)));
    // Marks every byte that is neither a digit nor a comma; the and-not with all ones serves as a
    // plain NOT.
    __m128i refused = _mm_andnot_si128(_mm_or_si128(digit0, comma0), _mm_set1_epi8(-1));
    // Two commas in a row: an empty value.
    refused = _mm_or_si128(refused, _mm_and_si128(comma0, _mm_cmpeq_epi8(before, comma)));
    // Four digits in a row can't be a byte, and the three-byte look back would miss the first of
    // them.
    refused = _mm_or_si128(refused, _mm_and_si128(_mm_and_si128(digit0, digit1), _mm_and_si128(digit2, digit3)));
    // A digit after a '0' that itself has no digit before it is a leading zero, as in ",07". In
    // "105" the byte two back is a digit, so the 5 is accepted.
    refused = _mm_or_si128(refused, _mm_andnot_si128(digit2, _mm_and_si128(digit0, _mm_cmpeq_epi8(before, zero))));
    refused = _mm_or_si128(refused, _mm_and_si128(comma0, too_large));
    const unsigned commas = static_cast<unsigned>(_mm_movemask_epi8(comma0));
    // One refused byte gives up the whole block, even values in front of it, which the slower
    // loops then read again. The zero test also keeps __builtin_clz below from getting 0, for
    // which it is undefined.
    if (_mm_movemask_epi8(refused) != 0 || commas == 0) {
      result.stopped = true;
      break;
    }
    const __m128i values = _mm_add_epi8(below_hundred, _mm_shuffle_epi8(hundreds, hundreds_digit));
    // Each half is gathered on its own, as the table covers eight lanes. For the block
    // "12,7,255,3,44,12" commas is 0x2514: the low half 0x14 yields 12 and 7, the high half 0x25
    // yields 255, 3 and 44.
    const unsigned low = commas & 0xFFu;
    const unsigned high = commas >> 8;
    const __m128i low_gather = _mm_cvtsi64_si128(static_cast<long long>(gather_set_bytes[low]));
    const __m128i high_gather =
        _mm_add_epi8(_mm_cvtsi64_si128(static_cast<long long>(gather_set_bytes[high])), upper_half);
    // Stores eight bytes though fewer are values; the surplus zeros are overwritten by the next
    // store or lie past `written`. This is why the loop asks for 16 free bytes and not just for
    // the number of commas.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + result.written), _mm_shuffle_epi8(values, low_gather));
    result.written += static_cast<std::size_t>(__builtin_popcount(low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + result.written), _mm_shuffle_epi8(values, high_gather));
    result.written += static_cast<std::size_t>(__builtin_popcount(high));
    // The position of the highest set bit is the last comma: 0x2514 has its highest bit at 13.
    // Digits behind it stay unwritten until a later block, or the caller starting again from this
    // comma, finds their end.
    result.resume = block + (31 - __builtin_clz(commas));
  }
  return result;
}

bool has_block_decoding() {
  // The processor is asked once, at the first call; later calls read the stored answer.
  static const bool supported = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
  return supported;
}
#endif

// For a number text that the float conversion called out of range: whether
// it is too large (true) or too small (false) for a double.
bool is_too_large(std::string_view number) {
  // Works out the power of ten of the first nonzero digit and adds the written exponent. "123e400"
  // gives 2 + 400, too large; "0.001e-400" gives -3 - 400, too small. The sign of the sum is
  // enough, as a number that left the range of a double is far from 1.
  std::size_t at = 0;
  if (at < number.size() && number[at] == '-') ++at;
  long long magnitude = 0;
  bool found_nonzero = false;
  // Starts at -1 so that the first nonzero digit itself counts as power 0.
  long long integer_digits_after_first = -1;
  while (at < number.size() && is_digit(number[at])) {
    if (number[at] != '0') found_nonzero = true;
    if (found_nonzero) ++integer_digits_after_first;
    ++at;
  }
  if (found_nonzero) {
    magnitude = integer_digits_after_first;
  }
  if (at < number.size() && number[at] == '.') {
    ++at;
    long long position = 0;
    while (at < number.size() && is_digit(number[at])) {
      ++position;
      if (!found_nonzero && number[at] != '0') {
        found_nonzero = true;
        // The first digit after the point stands for 10^-1, so the position is simply negated.
        magnitude = -position;
      }
      ++at;
    }
  }
  long long exponent = 0;
  if (at < number.size() && (number[at] == 'e' || number[at] == 'E')) {
    ++at;
    bool negative = false;
    if (at < number.size() && (number[at] == '+' || number[at] == '-')) negative = number[at++] == '-';
    while (at < number.size() && is_digit(number[at])) {
      // Further exponent digits are read but no longer added, which keeps the value below 10^9 and
      // free of overflow however long the text is.
      if (exponent < 100000000) exponent = exponent * 10 + (number[at] - '0');
      ++at;
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

void append_debug_escape(unsigned code_point, std::string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\u{";
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    const unsigned digit = (code_point >> shift) & 0xF;
    if (digit != 0 || started || shift == 0) {
      out.push_back(digits[digit]);
      started = true;
    }
  }
  out.push_back('}');
}

}  // namespace

Value ParsedNumber::to_value() const {
  // `kind` says which of the three number fields scan_number has filled; the others must not be
  // read.
  switch (kind) {
    case Value::Kind::unsigned_integer:
      return Value(unsigned_value);
    case Value::Kind::negative_integer:
      return Value(negative_value);
    default:
      return Value(floating_value);
  }
}

std::string quote_for_error(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes may make the string grow beyond it.
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t at = 0; at < text.size(); ++at) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          append_debug_escape(byte, out);
        } else if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
          // C1 control characters are not printable either.
          append_debug_escape(static_cast<unsigned char>(text[at + 1]), out);
          ++at;
        } else {
          // Other bytes pass through unchanged, so the bytes of longer UTF-8 sequences stay
          // together.
          out.push_back(static_cast<char>(byte));
        }
    }
  }
  out.push_back('"');
  return out;
}

// ---- Errors -------------------------------------------------------------------

bool TextReader::place(std::size_t at, std::string message) {
  // Answers false so that a reading method can report and leave in one statement: return
  // fail(...). The place is stored as a byte index and turned into line and column only when
  // error_text() is asked.
  failed_ = true;
  placed_ = true;
  error_index_ = at;
  message_ = std::move(message);
  return false;
}

// Places the error at the cursor. The column counts the bytes before it, so this names the byte
// eaten last.
bool TextReader::fail(std::string message) { return place(index_, std::move(message)); }

bool TextReader::fail_at_peek(std::string message) {
  // For a byte that was looked at but not eaten: one further makes the column name that byte. In
  // "[1 x" the cursor is 3 at the x, and the error says column 4. At the end of the text there is
  // no such byte, hence the minimum.
  return place(std::min(text_.size(), index_ + 1), std::move(message));
}

bool TextReader::fail_unplaced(std::string message) {
  // Keeps the message but leaves the place open, for place_error() or one of the settle methods to
  // fix once the reader has moved on.
  failed_ = true;
  placed_ = false;
  message_ = std::move(message);
  return false;
}

void TextReader::place_error() {
  // An error that already has its place keeps it, so calling this more than once does no harm.
  if (failed_ && !placed_) {
    placed_ = true;
    error_index_ = index_;
  }
}

void TextReader::settle_object_after_error() {
  // An unplaced error is put after the closing brace if that comes next, otherwise at the byte
  // that stands there. Errors with a place are left alone, and so is the cursor then.
  if (!has_unplaced_error()) return;
  if (skip_whitespace() == '}') eat();
  place_error();
}

void TextReader::settle_array_after_error() {
  if (!has_unplaced_error()) return;
  // As for objects, but a comma is passed too, along with the white space after it, so the place
  // is where the next element would start.
  const int next_byte = skip_whitespace();
  if (next_byte == ']') {
    eat();
  } else if (next_byte == ',') {
    eat();
    skip_whitespace();
  }
  place_error();
}

std::string TextReader::error_text() const {
  // Without a fixed place the present cursor counts.
  const std::size_t at = placed_ ? error_index_ : index_;
  const std::string_view before = text_.substr(0, at);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + start_of_line, '\n'));
  return message_ + " at line " + std::to_string(line) + " column " + std::to_string(at - start_of_line);
}

// ---- Tokens -------------------------------------------------------------------

bool TextReader::expect_literal_rest(std::string_view rest) {
  // The caller has eaten the first letter. Each byte is eaten before it is compared, so a mismatch
  // is placed on the wrong byte itself.
  for (const char expected : rest) {
    const int byte = next();
    if (byte == end_of_text) return fail("EOF while parsing a value");
    if (byte != static_cast<unsigned char>(expected)) return fail("expected ident");
  }
  return true;
}

bool TextReader::read_string(std::string& out) {
  // The opening quote must have been eaten already; a quote at the cursor would end the string as
  // empty.
  out.clear();
  return scan_string(&out);
}

// With out == nullptr the string is only checked for its syntax, as a
// skipped value needs: escapes well-formed, no control characters.
bool TextReader::scan_string(std::string* out) {
  const std::size_t size = text_.size();
  const char* data = text_.data();
  // Start of the run not yet copied to `out`. Plain text is appended in one piece when a quote or
  // backslash ends it, not byte by byte.
  std::size_t start = index_;
  // Remembered instead of reported at once: the error is raised at the closing quote, so an
  // unfinished string or a bad escape further on is reported in its place.
  bool invalid_utf8 = false;
  for (;;) {
    while (index_ + 8 <= size) {
      std::uint64_t word;
      // memcpy reads eight bytes from any address without an alignment rule; the test treats all
      // bytes alike, so byte order does not matter.
      std::memcpy(&word, data + index_, sizeof word);
      // The word holds something special somewhere; the code below steps byte by byte up to it,
      // trying a whole word again after each step.
      if (has_string_special(word)) break;
      index_ += 8;
    }
    if (index_ >= size) {
      index_ = size;
      return fail("EOF while parsing a string");
    }
    const unsigned char byte = static_cast<unsigned char>(data[index_]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      if (byte < 0x80) {
        ++index_;
      } else if (out == nullptr) {
        // A skipped string is not checked for valid UTF-8. Stepping single bytes is enough, as a
        // byte from 0x80 up can't be mistaken for a quote or backslash.
        ++index_;
      } else {
        const text::Utf8Sequence sequence = text::utf8_sequence_at(text_, index_);
        // The bytes still go into the run, but the string will fail at its closing quote.
        if (!sequence.valid) invalid_utf8 = true;
        index_ += sequence.length;
      }
      continue;
    }
    if (byte == '"') {
      if (out != nullptr) out->append(data + start, index_ - start);
      ++index_;
      if (invalid_utf8) return fail("invalid unicode code point");
      return true;
    }
    if (byte < 0x20) {
      // Eaten first, so that the error is placed on the control character.
      ++index_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A backslash.
    if (out != nullptr) out->append(data + start, index_ - start);
    ++index_;
    const int escape = next();
    if (escape == end_of_text) return fail("EOF while parsing a string");
    const auto decode_hex = [&](std::uint32_t& code_unit) {
      // With fewer than four bytes left the cursor goes to the end, and the error is the end of
      // the text, whatever those bytes are.
      if (size - index_ < 4) {
        index_ = size;
        return fail("EOF while parsing a string");
      }
      code_unit = 0;
      bool valid = true;
      for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit(data[index_ + i]);
        // A bad digit does not stop the loop: all four are consumed first, so the error is placed
        // on the fourth.
        if (digit < 0) valid = false;
        code_unit = code_unit * 16 + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
      }
      index_ += 4;
      return valid ? true : fail("invalid escape");
    };
    switch (escape) {
      case '"':
        if (out) out->push_back('"');
        break;
      case '\\':
        if (out) out->push_back('\\');
        break;
      case '/':
        if (out) out->push_back('/');
        break;
      case 'b':
        if (out) out->push_back('\b');
        break;
      case 'f':
        if (out) out->push_back('\f');
        break;
      case 'n':
        if (out) out->push_back('\n');
        break;
      case 'r':
        if (out) out->push_back('\r');
        break;
      case 't':
        if (out) out->push_back('\t');
        break;
      case 'u': {
        std::uint32_t first_unit = 0;
        if (!decode_hex(first_unit)) return false;
        // A skipped string needs just four hex digits here; whether surrogates form pairs is not
        // checked.
        if (out == nullptr) break;
        // A low surrogate with no high one before it.
        if (first_unit >= 0xDC00 && first_unit <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (first_unit < 0xD800 || first_unit > 0xDBFF) {
          append_utf8(first_unit, *out);
          break;
        }
        int following = peek();
        if (following == end_of_text) return fail("EOF while parsing a string");
        eat();
        if (following != '\\') return fail("unexpected end of hex escape");
        following = peek();
        if (following == end_of_text) return fail("EOF while parsing a string");
        eat();
        if (following != 'u') return fail("unexpected end of hex escape");
        std::uint32_t second_unit = 0;
        if (!decode_hex(second_unit)) return false;
        if (second_unit < 0xDC00 || second_unit > 0xDFFF) return fail("lone leading surrogate in hex escape");
        // Each unit gives ten bits: D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600, and adding
        // 0x10000 makes U+1F600.
        append_utf8((((first_unit - 0xD800) << 10) | (second_unit - 0xDC00)) + 0x10000, *out);
        break;
      }
      default:
        return fail("invalid escape");
    }
    // The next run begins behind the escape, whose own characters must not be copied.
    start = index_;
  }
}

bool TextReader::read_number(ParsedNumber& out) { return scan_number(&out); }

// With out == nullptr only the syntax is checked, as a skipped value needs.
bool TextReader::scan_number(ParsedNumber* out) {
  // Kept so the whole text of the number, sign included, can be handed to the float conversion.
  const std::size_t start = index_;
  bool negative = false;
  if (peek() == '-') {
    eat();
    negative = true;
  }
  std::uint64_t significand = 0;
  bool overflowed = false;
  const int first = next();
  if (first == '0') {
    // A zero stands alone before the point or exponent, so "01" fails with the error on the 1.
    if (is_digit(peek())) return fail_at_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    for (int digit = peek(); is_digit(digit); digit = peek()) {
      const auto value = static_cast<std::uint64_t>(digit - '0');
      if (!overflowed) {
        // Checks before multiplying, as the product itself would wrap. With 1844674407370955161
        // read so far, a further 5 just reaches the largest 64-bit value and a 6 sets the flag.
        // The remaining digits are still eaten.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - value) / 10)
          overflowed = true;
        else
          significand = significand * 10 + value;
      }
      eat();
    }
  } else {
    // At the end of the text a skipped number says "invalid number" where a read one reports the
    // end; the two checks below keep the same difference.
    if (first == end_of_text && out != nullptr) return fail("EOF while parsing a value");
    return fail("invalid number");
  }
  // An integer too long for 64 bits is no error; it is read as a floating value.
  bool is_float = overflowed;
  if (peek() == '.') {
    eat();
    bool any_digit = false;
    while (is_digit(peek())) {
      eat();
      any_digit = true;
    }
    if (!any_digit) {
      if (out != nullptr && peek() == end_of_text) return fail_at_peek("EOF while parsing a value");
      return fail_at_peek("invalid number");
    }
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    const int digit = next();
    if (digit == end_of_text && out != nullptr) return fail("EOF while parsing a value");
    if (!is_digit(digit)) return fail("invalid number");
    while (is_digit(peek())) eat();
    is_float = true;
  }
  if (out == nullptr) return true;
  if (!is_float) {
    if (!negative) {
      out->kind = Value::Kind::unsigned_integer;
      out->unsigned_value = significand;
      return true;
    }
    // 2^63 is allowed because the smallest signed value, -9223372036854775808, has that magnitude.
    // Zero is left out: "-0" has to become the floating -0.0, as an integer would lose the sign.
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      out->kind = Value::Kind::negative_integer;
      // Negated while unsigned, where wrapping is defined; negating a signed 2^63 would not be
      // possible.
      out->negative_value = static_cast<std::int64_t>(0 - significand);
      return true;
    }
  }
  // A fraction, an exponent, a negative zero or an integer beyond 64 bits.
  const std::string_view number = text_.substr(start, index_ - start);
  double value = 0.0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars uses one error code for both ends of the range. Too large is refused, too small
    // becomes a zero with the sign of the number, so "-1e-400" reads as -0.0.
    if (is_too_large(number)) return fail("number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || result.ptr != number.data() + number.size()) {
    return fail("invalid number");
  }
  out->kind = Value::Kind::floating;
  out->floating_value = value;
  return true;
}

bool TextReader::read_u128(u128& out) {
  const int ahead = skip_whitespace();
  // Any minus sign is refused this way, even before a zero or before something that is no number.
  if (ahead == '-') return fail_at_peek("number out of range");
  if (ahead == end_of_text) return fail_at_peek("EOF while parsing a value");
  const int first = next();
  if (first == '0') {
    if (is_digit(peek())) return fail_at_peek("invalid number");
    out = 0;
    // `out` is written only on success, here and at the end; on failure it keeps its old value.
    return true;
  }
  if (first < '1' || first > '9') return fail("invalid number");
  u128 value = static_cast<u128>(first - '0');
  const u128 limit = ~u128{0};
  bool overflowed = false;
  for (int digit = peek(); is_digit(digit); digit = peek()) {
    const auto digit_value = static_cast<u128>(digit - '0');
    if (!overflowed) {
      // The same test before multiplying as in scan_number, here against 2^128 - 1. Unlike there,
      // overflow is an error, as no floating value can stand in.
      if (value > (limit - digit_value) / 10)
        overflowed = true;
      else
        value = value * 10 + digit_value;
    }
    // Digits are eaten even after an overflow, so the error falls on the last of them. A point or
    // exponent is not eaten: "1.5" reads as 1 and leaves ".5" to whoever reads on.
    eat();
  }
  if (overflowed) return fail("number out of range");
  out = value;
  return true;
}

void TextReader::read_byte_run(std::vector<std::uint8_t>& out) {
  // Takes as many ",value" pairs as it can and reports no error. At the first pair it can't take
  // it stops with the cursor on that comma, so the normal reading continues there and finds the
  // exact error, if there is one.
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* at = begin + index_;
  // After the list's first element, room for every element up to the
  // closing bracket at once: a file's megabytes are then not copied while
  // the list grows. Only then, so the text is scanned once.
  const void* close = out.size() == 1 ? std::memchr(at, ']', static_cast<std::size_t>(end - at)) : nullptr;
  // Each remaining comma stands for one more element: after the 1 of "[1,2,3]" there are two, so
  // room is made for three. This only reserves; a wrong count would cost memory or time, not
  // correctness.
  if (close != nullptr) reserve_large(out, out.size() + count_commas(at, static_cast<const char*>(close)));
  // Values are gathered in a small local buffer and appended from it, so
  // the room is not zero-filled first; the fast loop runs while a whole
  // number and the byte after it lie inside the text.
  std::uint8_t chunk[4096];
  std::size_t used = 0;
#if defined(__x86_64__)
  if (has_block_decoding()) {
    // 17 bytes are the comma at `at` and one full block after it.
    while (end - at >= 17 && at[0] == ',') {
      const DecodedBlocks decoded = decode_byte_blocks(at, end, chunk + used, sizeof chunk - used);
      at = decoded.resume;
      used += decoded.written;
      // The decoder needs 16 free bytes for each block, so the chunk is emptied once fewer are
      // left; otherwise the next call could make no progress.
      if (sizeof chunk - used < 16) {
        out.insert(out.end(), chunk, chunk + used);
        used = 0;
      }
      // After a refused block the loops below take over for the rest of the run; the block decoder
      // is not tried again within this call.
      if (decoded.stopped || decoded.written == 0) break;
    }
  }
#endif
  // Five bytes are the comma, up to three digits and the byte that ends the number, so all reads
  // below stay inside the text.
  while (end - at >= 5 && at[0] == ',') {
    // Unsigned subtraction wraps for bytes below '0', so the single test "at most 9" covers both
    // sides.
    const unsigned first = static_cast<unsigned char>(at[1]) - '0';
    const unsigned second = static_cast<unsigned char>(at[2]) - '0';
    const unsigned third = static_cast<unsigned char>(at[3]) - '0';
    if (first > 9) break;
    // One to three digits, chosen without branches: random bytes make
    // the length unpredictable. A leading zero stands alone ("0" followed
    // by a digit is malformed).
    const unsigned two = static_cast<unsigned>(first != 0) & static_cast<unsigned>(second <= 9);
    const unsigned three = two & static_cast<unsigned>(third <= 9);
    const unsigned two_mask = 0u - two;
    const unsigned three_mask = 0u - three;
    const unsigned tens = first * 10 + second;
    // The masks are all ones or all zeros and let exactly one of the three candidates through. For
    // ",42," two is 1 and three is 0, so tens = 42 is kept; the candidate using the comma as a
    // third digit is wrapped nonsense and is masked out.
    const unsigned value = (first & ~two_mask) | (tens & two_mask & ~three_mask) | ((tens * 10 + third) & three_mask);
    const char* after = at + 2 + two + three;
    // The number must end where the number scanner would end it.
    const char next = *after;
    // "1.5", "1e2" or a fourth digit must not be cut off after the digits read so far. Such a
    // number is left whole for the scanner.
    if (next != ',' && (is_digit(static_cast<unsigned char>(next)) || next == '.' || next == 'e' || next == 'E')) break;
    // `at` has not moved yet, so the value too large for a byte is still there to be read and
    // reported.
    if (value > 255) break;
    chunk[used++] = static_cast<std::uint8_t>(value);
    at = after;
    if (used == sizeof chunk) {
      out.insert(out.end(), chunk, chunk + used);
      used = 0;
    }
  }
  out.insert(out.end(), chunk, chunk + used);
  // The last few values, one by one.
  while (end - at >= 2 && at[0] == ',') {
    // The same rules without reading ahead: every access is checked against `end`, so a list cut
    // off right after a digit is handled too.
    const unsigned first = static_cast<unsigned char>(at[1]) - '0';
    if (first > 9) break;
    const char* cursor = at + 2;
    unsigned value = first;
    if (first != 0) {
      for (int more = 0; more < 2 && cursor < end && is_digit(static_cast<unsigned char>(*cursor)); ++more)
        value = value * 10 + static_cast<unsigned>(*cursor++ - '0');
    }
    if (cursor < end) {
      const char after = *cursor;
      if (is_digit(static_cast<unsigned char>(after)) || after == '.' || after == 'e' || after == 'E') break;
    }
    if (value > 255) break;
    out.push_back(static_cast<std::uint8_t>(value));
    at = cursor;
  }
  // Only pairs taken completely are behind the cursor.
  index_ = static_cast<std::size_t>(at - begin);
}

namespace {

// What one allocation of `bytes` takes from the heap: its header, rounded up
// to the allocator's 16-byte steps, at least 32 bytes.
constexpr std::size_t allocation_bytes(std::size_t bytes) {
  // An 8-byte header is added, then rounding up: 24 bytes count as 32, 25 as 48, 100 as 112.
  return std::max<std::size_t>(32, (bytes + 8 + 15) & ~15ULL);
}

// What a string value holds beyond its Value: the string object on the heap
// and, past the inline size, its characters.
std::size_t held_string_bytes(const std::string& text) {
  // Up to 15 characters fit inside the string object and cost nothing extra. The added byte is for
  // the terminating zero.
  return allocation_bytes(sizeof(std::string)) + (text.capacity() > 15 ? allocation_bytes(text.capacity() + 1) : 0);
}

// A key inside a member: the characters, past the inline size.
std::size_t held_key_bytes(const std::string& key) {
  return key.capacity() > 15 ? allocation_bytes(key.capacity() + 1) : 0;
}

// The passing room merge_repeated_keys takes for n members: a slot per
// member, the hash buckets and a node per key.
std::size_t merge_bytes(std::size_t count) {
  // An estimate, with some spare buckets. read_object_value holds and releases the same figure, so
  // it leaves no trace in the count.
  return allocation_bytes(count * sizeof(std::size_t)) + allocation_bytes((count + count / 4 + 16) * sizeof(void*)) +
         count * allocation_bytes(5 * sizeof(void*));
}

// A stack whose elements never move: blocks growing from 16 to 4096
// elements, so a reference to an element stays good while more are pushed
// and a long run is never copied to grow. At most one emptied block is kept.
// Pushing and popping tell how many bytes the blocks took from the heap or
// gave back, for the reader's count.
template <class T>
class BlockStack {
 public:
  T& push(std::size_t& taken) {
    // `taken` is set anew on each call, not added to, so the caller must count it before the next
    // push.
    taken = 0;
    if (live_ == 0 || blocks_[live_ - 1].used == blocks_[live_ - 1].capacity) {
      // A block kept from an earlier pop is used first and costs nothing.
      if (live_ == blocks_.size()) {
        if (blocks_.size() == blocks_.capacity()) {
          const std::size_t before = list_bytes();
          blocks_.reserve(std::max<std::size_t>(8, blocks_.capacity() * 2));
          // Only the growth is counted, as the old list is freed. Moving the list moves pointers,
          // not the elements, so references stay good.
          taken += list_bytes() - before;
        }
        // 16 elements for the first block, 32 for the second, 4096 from the ninth on.
        const std::size_t capacity = std::size_t{16} << std::min<std::size_t>(blocks_.size(), 8);
        blocks_.push_back(Block{std::make_unique<T[]>(capacity), capacity, 0});
        taken += block_bytes(capacity);
      }
      ++live_;
    }
    Block& block = blocks_[live_ - 1];
    // The slot already holds a default T, from the making of the block or from the reset in
    // pop_into.
    return block.items[block.used++];
  }

  // Hands the last `count` elements, in pushing order, to sink and drops
  // them; answers the bytes of the blocks given back.
  template <class Sink>
  std::size_t pop_into(std::size_t count, Sink&& sink) {
    if (count == 0) return 0;
    // Walks back to the block in which the run starts. With 16, 32 and 5 elements used and count
    // 20, 5 come from the last block and 15 from the second, starting at offset 17. `count` must
    // not exceed the elements held.
    std::size_t first = live_ - 1;
    std::size_t remaining = count;
    while (remaining > blocks_[first].used) remaining -= blocks_[first--].used;
    const std::size_t offset = blocks_[first].used - remaining;
    for (std::size_t index = first; index < live_; ++index) {
      Block& block = blocks_[index];
      for (std::size_t at = index == first ? offset : 0; at < block.used; ++at) {
        sink(std::move(block.items[at]));
        // Drops whatever the move left behind and readies the slot for a later push.
        block.items[at] = T();
      }
      block.used = index == first ? offset : 0;
    }
    // If the run began at the start of a block, that block is now empty and no longer counts as
    // live.
    live_ = offset == 0 ? first : first + 1;
    std::size_t given = 0;
    // Keeping one empty block spares an allocation for each turn when containers open and close
    // right at a block's edge.
    while (blocks_.size() > live_ + 1) {
      given += block_bytes(blocks_.back().capacity);
      blocks_.pop_back();
    }
    return given;
  }

 private:
  struct Block {
    std::unique_ptr<T[]> items;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  // An array of a type with a destructor carries its length before it.
  static std::size_t block_bytes(std::size_t capacity) {
    return allocation_bytes(capacity * sizeof(T) + sizeof(std::size_t));
  }
  std::size_t list_bytes() const {
    return blocks_.capacity() == 0 ? 0 : allocation_bytes(blocks_.capacity() * sizeof(Block));
  }

  // The first live_ blocks are in use, and all of them but the last are full; what follows is
  // empty.
  std::vector<Block> blocks_;
  std::size_t live_ = 0;
};

}  // namespace

// The elements of the arrays and the members of the objects still open,
// innermost last.
struct TextReader::OpenContainers {
  // All nesting levels share these two stacks. An inner container removes its own elements before
  // the outer one goes on, so each finds its last `count` elements at the top when it closes.
  BlockStack<Value> elements;
  BlockStack<Object::Member> members;
};

// The reader's own bookkeeping and the error it may report are counted up
// front.
TextReader::TextReader(std::string_view text)
    : text_(text), value_memory_left_(value_memory_factor * text.size() + value_memory_floor - 4096) {}

// Defined here because destroying the open containers needs their full type, which this file alone
// completes.
TextReader::~TextReader() = default;

TextReader::OpenContainers& TextReader::open_containers() {
  // Made on first use, so a reader that meets no array or object value does without them.
  if (!open_containers_) open_containers_ = std::make_unique<OpenContainers>();
  return *open_containers_;
}

bool TextReader::hold(std::size_t bytes) {
  // Compared before subtracting, as the unsigned remainder would wrap round to a huge allowance.
  if (bytes > value_memory_left_) return fail_at_peek("document too large to hold as values");
  value_memory_left_ -= bytes;
  return true;
}

// The Value itself lives where the caller keeps it (an element's in the
// blocks of the open containers, counted there).
bool TextReader::read_value(Value& out) {
  // Arrays and objects come back here for each of their elements, so the recursion is as deep as
  // the nesting; enter_nesting() is asked before each level.
  const int ahead = skip_whitespace();
  switch (ahead) {
    case end_of_text:
      return fail_at_peek("EOF while parsing a value");
    case 'n':
      eat();
      if (!expect_literal_rest("ull")) return false;
      out = Value();
      return true;
    case 't':
      eat();
      if (!expect_literal_rest("rue")) return false;
      out = Value(true);
      return true;
    case 'f':
      eat();
      if (!expect_literal_rest("alse")) return false;
      out = Value(false);
      return true;
    case '"': {
      eat();
      std::string text;
      if (!scan_string(&text)) return false;
      // Counted by the capacity the string really took, after reading it and before it is kept.
      if (!text.empty() && !hold(held_string_bytes(text))) return false;
      out = Value(std::move(text));
      return true;
    }
    case '[':
      return read_array_value(out);
    case '{':
      return read_object_value(out);
    default:
      break;
  }
  if (ahead == '-' || is_digit(ahead)) {
    ParsedNumber number;
    if (!scan_number(&number)) return false;
    out = number.to_value();
    return true;
  }
  return fail_at_peek("expected value");
}

bool TextReader::read_array_value(Value& out) {
  // Elements wait on the shared stack until the closing bracket, when their number is known, and
  // then move into an array of just that size.
  if (!enter_nesting()) return false;
  eat();
  BlockStack<Value>& elements = open_containers().elements;
  std::size_t count = 0;
  bool first = true;
  for (;;) {
    bool has_element = false;
    if (!next_array_element(first, has_element)) return false;
    if (!has_element) break;
    ++count;
    std::size_t taken = 0;
    // The reference must survive the reading of the element, which may push many nested ones;
    // blocks that don't move guarantee this.
    Value& element = elements.push(taken);
    if (!hold(taken) || !read_value(element)) return false;
  }
  leave_nesting();
  if (!end_array()) return false;
  Array items;
  if (count > 0) {
    // Counted before it is allocated, and on top of the blocks, since both exist while the
    // elements are moved.
    if (!hold(allocation_bytes(sizeof(Array)) + allocation_bytes(count * sizeof(Value)))) return false;
    items.reserve(count);
    release(elements.pop_into(count, [&items](Value&& element) { items.push_back(std::move(element)); }));
  }
  out = Value(std::move(items));
  return true;
}

bool TextReader::read_object_value(Value& out) {
  // Works as read_array_value does, with key and value waiting together as one member.
  if (!enter_nesting()) return false;
  eat();
  BlockStack<Object::Member>& waiting = open_containers().members;
  std::size_t count = 0;
  bool first = true;
  for (;;) {
    bool has_key = false;
    std::string key;
    if (!next_object_key(first, has_key, key)) return false;
    if (!has_key) break;
    if (!object_colon()) return false;
    ++count;
    std::size_t taken = 0;
    Object::Member& member = waiting.push(taken);
    if (!hold(taken + held_key_bytes(key))) return false;
    // The key goes into its slot before the value is read, as the value may itself be an object
    // with keys.
    member.first = std::move(key);
    if (!read_value(member.second)) return false;
  }
  leave_nesting();
  if (!end_object()) return false;
  Object members;
  if (count > 0) {
    if (!hold(allocation_bytes(sizeof(Object)) + allocation_bytes(count * sizeof(Object::Member)))) return false;
    members.reserve(count);
    release(waiting.pop_into(count, [&members](Object::Member&& member) {
      members.push_back(std::move(member.first), std::move(member.second));
    }));
    if (count > 1) {
      if (!hold(merge_bytes(count))) return false;
      members.merge_repeated_keys();
      release(merge_bytes(count));
      if (members.size() < count) {
        // Shrinking needs the smaller list while the old one still exists, so the new size is held
        // first and the old one released afterwards.
        if (!hold(allocation_bytes(members.size() * sizeof(Object::Member)))) return false;
        members.shrink_to_fit();
        release(allocation_bytes(count * sizeof(Object::Member)));
      }
    }
  }
  out = Value(std::move(members));
  return true;
}

// Walks any value without recursion: frames of the open containers are kept
// as bytes, so a deeply nested unknown value cannot exhaust the stack.
bool TextReader::skip_value() {
  // The innermost open container is kept in `enclosing`, the ones around it in `frames` as their
  // opening brackets. Each turn of the outer loop reads one scalar or one opening bracket, then
  // closes whatever ends there.
  std::string frames;
  int enclosing = 0;
  for (;;) {
    const int ahead = skip_whitespace();
    int frame = 0;
    switch (ahead) {
      case end_of_text:
        return fail_at_peek("EOF while parsing a value");
      case 'n':
        eat();
        if (!expect_literal_rest("ull")) return false;
        break;
      case 't':
        eat();
        if (!expect_literal_rest("rue")) return false;
        break;
      case 'f':
        eat();
        if (!expect_literal_rest("alse")) return false;
        break;
      case '"':
        eat();
        if (!scan_string(nullptr)) return false;
        break;
      case '[':
      case '{':
        // The container around the new one moves to `frames`; the new one becomes `frame` and has
        // no element yet.
        if (enclosing != 0) frames.push_back(static_cast<char>(enclosing));
        enclosing = 0;
        eat();
        frame = ahead;
        break;
      default:
        if (ahead == '-' || is_digit(ahead)) {
          if (!scan_number(nullptr)) return false;
          break;
        }
        return fail_at_peek("expected value");
    }
    // A comma is accepted only after a value. Right after an opening bracket it is left alone, to
    // fail as a missing value or key.
    bool accept_comma = false;
    if (frame != 0) {
      accept_comma = false;
    } else if (enclosing != 0) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!frames.empty()) {
      frame = static_cast<unsigned char>(frames.back());
      frames.pop_back();
      accept_comma = true;
    } else {
      // The value read was a scalar outside any container, so it was the whole value to skip.
      return true;
    }
    // Closes as many containers as end here: in "[1,{}]" the brace closes the object, '[' comes
    // back from `frames`, and the last bracket then ends the walk.
    for (;;) {
      const int after = skip_whitespace();
      if (after == ',' && accept_comma) {
        eat();
        // After the comma a value or key must come. "[1,]" thus fails as "expected value" and an
        // object as "key must be a string", where the container methods below say "trailing
        // comma".
        break;
      }
      if ((after == ']' && frame == '[') || (after == '}' && frame == '{')) {
        eat();
        if (frames.empty()) return true;
        frame = static_cast<unsigned char>(frames.back());
        frames.pop_back();
        accept_comma = true;
        continue;
      }
      if (after == end_of_text)
        return fail_at_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) return fail_at_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    // Reads the key and colon here, so the next turn starts at the member's value as it would at
    // an array element.
    if (frame == '{') {
      const int key_start = skip_whitespace();
      if (key_start == end_of_text) return fail_at_peek("EOF while parsing an object");
      if (key_start != '"') return fail_at_peek("key must be a string");
      eat();
      if (!scan_string(nullptr)) return false;
      const int colon = skip_whitespace();
      if (colon == end_of_text) return fail_at_peek("EOF while parsing an object");
      if (colon != ':') return fail_at_peek("expected `:`");
      eat();
    }
    enclosing = frame;
  }
}

bool TextReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  // White space must have been skipped already. A scalar is read whole to name it, which places
  // the error at its end, and a malformed one reports its own syntax error instead. Arrays and
  // objects are not entered, so their error stands before the bracket.
  const int ahead = peek();
  switch (ahead) {
    case 'n':
      eat();
      if (!expect_literal_rest("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!expect_literal_rest("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!expect_literal_rest("alse")) return false;
      found = "boolean `false`";
      break;
    case '"':
      eat();
      // Uses the reader's scratch string, so whatever it held before is lost.
      if (!scan_string(&scratch_)) return false;
      found = "string " + quote_for_error(scratch_);
      scratch_.clear();
      break;
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (ahead == '-' || is_digit(ahead)) {
        ParsedNumber number;
        if (!scan_number(&number)) return false;
        found = describe_unexpected(number.to_value());
        break;
      }
      return fail_at_peek("expected value");
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return fail(std::move(message));
}

// ---- Containers ---------------------------------------------------------------

bool TextReader::next_object_key(bool& first, bool& has_key, std::string& key) {
  int ahead = skip_whitespace();
  // The brace is seen but not eaten; end_object() has to follow. The caller starts with `first`
  // true and passes the same variable each time, as it decides whether a comma is due.
  if (ahead == '}') {
    has_key = false;
    return true;
  }
  if (ahead == end_of_text) return fail_at_peek("EOF while parsing an object");
  if (first) {
    first = false;
  } else {
    if (ahead != ',') return fail_at_peek("expected `,` or `}`");
    eat();
    ahead = skip_whitespace();
  }
  if (ahead == '"') {
    eat();
    has_key = true;
    key.clear();
    return scan_string(&key);
  }
  if (ahead == '}') return fail_at_peek("trailing comma");
  // After a comma the end of the text is reported as a missing value, before it as an unfinished
  // object.
  if (ahead == end_of_text) return fail_at_peek("EOF while parsing a value");
  return fail_at_peek("key must be a string");
}

bool TextReader::object_colon() {
  const int ahead = skip_whitespace();
  if (ahead == ':') {
    eat();
    return true;
  }
  if (ahead == end_of_text) return fail_at_peek("EOF while parsing an object");
  return fail_at_peek("expected `:`");
}

bool TextReader::end_object() {
  const int ahead = skip_whitespace();
  if (ahead == '}') {
    eat();
    return true;
  }
  // Reached by callers that stop before the last member; any comma counts as trailing here,
  // without a look at what follows it.
  if (ahead == ',') return fail_at_peek("trailing comma");
  if (ahead == end_of_text) return fail_at_peek("EOF while parsing an object");
  return fail_at_peek("trailing characters");
}

bool TextReader::next_array_element(bool& first, bool& has_element) {
  int ahead = skip_whitespace();
  if (ahead == end_of_text) return fail_at_peek("EOF while parsing a list");
  if (ahead == ']') {
    has_element = false;
    return true;
  }
  if (first) {
    // Any byte but a bracket counts as the start of an element; whether it really is one is left
    // to the reading of the value.
    first = false;
    has_element = true;
    return true;
  }
  if (ahead != ',') return fail_at_peek("expected `,` or `]`");
  eat();
  ahead = skip_whitespace();
  // The bracket stays uneaten, so the error is placed on it and not on the comma.
  if (ahead == ']') return fail_at_peek("trailing comma");
  if (ahead == end_of_text) return fail_at_peek("EOF while parsing a value");
  has_element = true;
  return true;
}

bool TextReader::end_array() {
  const int ahead = skip_whitespace();
  if (ahead == ']') {
    eat();
    return true;
  }
  if (ahead == ',') {
    eat();
    // Unlike end_object(), looks past the comma: "trailing comma" is said only if the bracket
    // follows, and further elements are "trailing characters".
    if (skip_whitespace() == ']') return fail_at_peek("trailing comma");
    return fail_at_peek("trailing characters");
  }
  if (ahead == end_of_text) return fail_at_peek("EOF while parsing a list");
  return fail_at_peek("trailing characters");
}

bool TextReader::end_document() {
  // To be called after the outermost value: white space may follow it, nothing else.
  if (skip_whitespace() != end_of_text) return fail_at_peek("trailing characters");
  return true;
}

}  // namespace tovrane::records
