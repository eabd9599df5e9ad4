// The literal fast path: finds a literal query in a text without the
// regular-expression engine, giving exactly the engine's matches of the
// escaped query:
// - letter case must match: any query (UTF-8 is self-synchronising, so a
//   byte occurrence in valid text is a character occurrence);
// - letter case ignored: ASCII queries. The engine's case-insensitive
//   match of an ASCII character is that character in either ASCII case,
//   and for "k" also U+212A KELVIN SIGN and for "s" also U+017F LATIN SMALL
//   LETTER LONG S (the engine's case-folding sets, checked against every
//   code point in the tests).
// The search looks for the longest run of the query without "k" and "s",
// whose occurrences are byte for byte; two probe bytes of that run, the
// rarest by a fixed frequency ranking, are compared 16 positions at a time
// (32 where the processor can).
// Each hit is verified, the characters before the run backwards and those
// after it forwards, which fixes the match's start and end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::search {

struct LiteralSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};

class LiteralFinder {
 public:
  // The leftmost occurrence starting at or after `from` (a character
  // boundary of a valid UTF-8 text).
  std::optional<LiteralSpan> find(std::string_view text, std::size_t from) const;

  // False when no occurrence can exist in any text decoded from these
  // bytes, valid UTF-8 or not: the run's bytes do not occur in them. (A
  // decoded text differs from its bytes only by U+FFFD, which the run never
  // holds.)
  bool may_occur_in_bytes(std::string_view bytes) const { return next_run(bytes, 0) != std::string_view::npos; }

  // The finder for the query, when one gives the engine's results.
  static std::optional<LiteralFinder> for_query(std::string_view query, bool case_sensitive);

 private:
  LiteralFinder(std::string needle, bool ascii_caseless);
  // Next position at or after `from` where the run's bytes occur.
  std::size_t next_run(std::string_view text, std::size_t from) const;
  bool run_matches_at(const char* at) const;
  std::size_t scan_wide(std::string_view text, std::size_t& position) const;
  std::optional<LiteralSpan> verify(std::string_view text, std::size_t run_at, std::size_t from) const;

  std::string needle_;  // lower-cased when caseless
  bool caseless_ = false;
  std::size_t run_begin_ = 0;  // the k/s-free run within the needle
  std::size_t run_end_ = 0;
  std::size_t first_probe_ = 0;  // offsets within the run
  std::size_t second_probe_ = 0;
  unsigned char first_fold_ = 0;  // 0x20 when the probe byte is a letter and case is ignored
  unsigned char second_fold_ = 0;
};

}  // namespace tovrane::search
