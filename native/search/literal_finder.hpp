// The literal fast path: finds a literal query in a text without the
// regular-expression engine. It is used only where its occurrences are
// exactly the engine's matches of the escaped query:
// - letter case must match: any query (UTF-8 is self-synchronising, so a
//   byte occurrence in valid text is a character occurrence);
// - letter case ignored: ASCII queries without "k" or "s" in either case,
//   whose only case variants are the other ASCII case (the engine's
//   case-insensitive "k" also matches U+212A and "s" matches U+017F).
// Two probe bytes of the needle, chosen as the rarest by a fixed frequency
// ranking, are compared 16 positions at a time; each hit is then verified.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::search {

class LiteralFinder {
 public:
  static constexpr std::size_t none = std::string_view::npos;

  // Offset of the first occurrence starting at or after `from`, or none.
  std::size_t find(std::string_view text, std::size_t from) const;
  std::size_t size() const { return needle_.size(); }

  // The finder for the query, when one gives the engine's results.
  static std::optional<LiteralFinder> for_query(std::string_view query, bool case_sensitive);

 private:
  LiteralFinder(std::string needle, bool ascii_caseless);
  bool matches_at(const char* at) const;
  std::size_t find_single(std::string_view text, std::size_t from) const;

  std::string needle_;  // lower-cased when caseless
  bool caseless_ = false;
  std::size_t first_probe_ = 0;
  std::size_t second_probe_ = 0;
  unsigned char first_fold_ = 0;   // 0x20 when the probe byte is a letter and case is ignored
  unsigned char second_fold_ = 0;
};

}  // namespace tovrane::search
