/*
 * Finds a literal needle in UTF-8 text by comparing bytes, with an option to ignore the case of
 * ASCII letters. for_query turns away needles that this method cannot handle, and the constructor
 * picks a run of the needle that can be compared byte by byte, plus up to two probe bytes in it
 * that are likely to be rare. find then asks next_run for the next place where the run occurs and,
 * when the run is just part of the needle, has verify extend it on both sides character by
 * character. Searching changes no member, so a finder can be used again for other texts.
 */
#include "search/literal_finder.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "search/utf_text.hpp"

namespace tovrane::search {

namespace {

constexpr std::size_t none = std::string_view::npos;

// Setting bit 0x20 lowers an upper-case letter, and no byte outside the two letter ranges lands in
// a to z: "@" becomes a backtick and "[" becomes "{".
bool is_ascii_letter(unsigned char byte) { return (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z'; }

// Whether a text character matches a lower-cased query character when
// letter case is ignored.
bool matches_ignoring_case(char wanted, char32_t seen) {
  // The Kelvin sign U+212A and the long s U+017F fold to k and s. They take three and two bytes in
  // UTF-8, so these two letters cannot be matched by comparing single bytes.
  if (wanted == 'k' && seen == 0x212A) return true;
  if (wanted == 's' && seen == 0x017F) return true;
  if (seen >= 0x80) return false;
  auto byte = static_cast<unsigned char>(seen);
  // The bit is set for letters alone; otherwise a wanted "{" would also accept "[".
  return is_ascii_letter(static_cast<unsigned char>(wanted)) ? (byte | 0x20) == static_cast<unsigned char>(wanted)
                                                             : byte == static_cast<unsigned char>(wanted);
}

// Lower is rarer in source text and prose; only the order matters.
int byte_rank(unsigned char byte) {
  if (byte == ' ') return 255;
  if (byte >= 'a' && byte <= 'z') {
    constexpr std::string_view most_common = "etaoinsrlcdhum";
    // The ranks steer the choice of probes: in "map(" the bracket scores 190 against 215 for p and
    // 240 for m and a, so it becomes the first probe.
    return most_common.find(static_cast<char>(byte)) != std::string_view::npos ? 240 : 215;
  }
  // Identifiers in code are full of underscores: as common as a common letter.
  if (byte == '_') return 230;
  if (byte == '\t' || byte == '\n') return 210;
  if (std::string_view("().;,=*/-\"'").find(static_cast<char>(byte)) != std::string_view::npos) return 190;
  if (byte >= 'A' && byte <= 'Z') return 170;
  if (byte >= '0' && byte <= '9') return 160;
  if (byte < 0x20) return 40;
  if (byte >= 0x80) return 110;
  return 130;
}

}  // namespace

std::optional<LiteralFinder> LiteralFinder::for_query(std::string_view query, bool case_sensitive) {
  if (query.empty()) return std::nullopt;
  // U+FFFD stands for undecodable bytes too; such a needle is left to the engine.
  if (query.find("\xEF\xBF\xBD") != std::string_view::npos) return std::nullopt;
  // An exact search compares bytes as they are, so characters outside ASCII are fine here; the
  // limits below concern ignoring case.
  if (case_sensitive) return LiteralFinder(std::string(query), false);
  std::string lowered(query);
  for (char& c : lowered) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return std::nullopt;
    if (is_ascii_letter(byte)) c = static_cast<char>(byte | 0x20);
  }
  // A needle made up of k and s alone would leave an empty run with nothing to scan for. "kiss" is
  // accepted, with "i" as its run.
  if (lowered.find_first_not_of("ks") == std::string::npos) return std::nullopt;
  return LiteralFinder(std::move(lowered), true);
}

LiteralFinder::LiteralFinder(std::string needle, bool ascii_caseless)
    : needle_(std::move(needle)), caseless_(ascii_caseless) {
  run_begin_ = 0;
  run_end_ = needle_.size();
  // Takes the longest stretch without k or s, and the earliest one on a tie. In "task_list" the
  // stretches are "ta", an empty one, "_li" and "t", so the run is "_li", from 4 to 7.
  if (caseless_) {
    std::size_t best_length = 0;
    for (std::size_t start = 0; start < needle_.size();) {
      std::size_t end = needle_.find_first_of("ks", start);
      if (end == std::string::npos) end = needle_.size();
      if (end - start > best_length) {
        best_length = end - start;
        run_begin_ = start;
        run_end_ = end;
      }
      start = end + 1;
    }
  }
  auto rank_at = [&](std::size_t offset) {
    return byte_rank(static_cast<unsigned char>(needle_[run_begin_ + offset]));
  };
  const std::size_t run_length = run_end_ - run_begin_;
  first_probe_ = 0;
  for (std::size_t offset = 1; offset < run_length; ++offset)
    if (rank_at(offset) < rank_at(first_probe_)) first_probe_ = offset;
  second_probe_ = first_probe_;
  // The second probe is the rarest of the remaining offsets. It equals the first just when the run
  // is one byte long, and the scan then tests the same byte twice.
  for (std::size_t offset = 0; offset < run_length; ++offset) {
    if (offset == first_probe_) continue;
    if (second_probe_ == first_probe_ || rank_at(offset) < rank_at(second_probe_)) second_probe_ = offset;
  }
  // The fold is zero for bytes that are not letters. Setting the bit there would let a carriage
  // return, 0x0D, pass for "-", 0x2D.
  auto fold_of = [&](std::size_t offset) -> unsigned char {
    return caseless_ && is_ascii_letter(static_cast<unsigned char>(needle_[run_begin_ + offset])) ? 0x20 : 0;
  };
  first_fold_ = fold_of(first_probe_);
  second_fold_ = fold_of(second_probe_);
}

// The caller must make sure that the whole run fits into the text at this position; nothing here
// checks the end.
bool LiteralFinder::run_matches_at(const char* at) const {
  const char* run = needle_.data() + run_begin_;
  const std::size_t length = run_end_ - run_begin_;
  if (!caseless_) return std::memcmp(at, run, length) == 0;
  for (std::size_t index = 0; index < length; ++index) {
    auto wanted = static_cast<unsigned char>(run[index]);
    auto seen = static_cast<unsigned char>(at[index]);
    if (is_ascii_letter(wanted)) seen |= 0x20;
    if (seen != wanted) return false;
  }
  return true;
}

std::size_t LiteralFinder::next_run(std::string_view text, std::size_t from) const {
  const std::size_t length = run_end_ - run_begin_;
  // The first test keeps the unsigned subtraction in the second from wrapping around.
  if (from > text.size() || text.size() - from < length) return none;
  const char* base = text.data();
  const std::size_t last_start = text.size() - length;
  // A single byte without case needs no probes. A single letter with case ignored has a fold of
  // 0x20 and goes through the scans below.
  if (length == 1 && first_fold_ == 0) {
    const void* hit = std::memchr(base + from, needle_[run_begin_], text.size() - from);
    return hit == nullptr ? none : static_cast<std::size_t>(static_cast<const char*>(hit) - base);
  }
  std::size_t position = from;
#if defined(__x86_64__)
  static const bool has_wide_scan = __builtin_cpu_supports("avx2");
  if (has_wide_scan) {
    std::size_t found = scan_wide(text, position);
    // Finding none with the position still in range means that the rest was too short for a wide
    // step; the narrower loops go on from there.
    if (found != none || position > last_start) return found;
  }
#endif
#if defined(__SSE2__)
  const std::size_t far_probe = first_probe_ > second_probe_ ? first_probe_ : second_probe_;
  const __m128i first_target = _mm_set1_epi8(needle_[run_begin_ + first_probe_]);
  const __m128i second_target = _mm_set1_epi8(needle_[run_begin_ + second_probe_]);
  const __m128i first_fold = _mm_set1_epi8(static_cast<char>(first_fold_));
  const __m128i second_fold = _mm_set1_epi8(static_cast<char>(second_fold_));
  // The bound uses the farther probe, since its 16-byte load reaches furthest and must end inside
  // the text.
  while (position + far_probe + 16 <= text.size()) {
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + position + first_probe_));
    __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + position + second_probe_));
    __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(first, first_fold), first_target),
                                 _mm_cmpeq_epi8(_mm_or_si128(second, second_fold), second_target));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(both));
    // Each set bit marks a position where both probes agree. Bits are taken from the lowest up, so
    // the first full match is also the earliest.
    while (mask != 0) {
      std::size_t candidate = position + static_cast<std::size_t>(__builtin_ctz(mask));
      // The probes can agree where the run would no longer fit, and the remaining bits lie further
      // on still, so the search is over.
      if (candidate > last_start) return none;
      if (run_matches_at(base + candidate)) return candidate;
      mask &= mask - 1;
    }
    position += 16;
  }
#endif
  // Covers the tail that is too short for a vector step, and the whole text where no vector scan
  // is compiled in.
  for (; position <= last_start; ++position)
    if (run_matches_at(base + position)) return position;
  return none;
}

#if defined(__x86_64__)
// The probe comparison of next_run 32 positions at a time, on processors
// that have the wider registers; leaves `position` where it stopped.
__attribute__((target("avx2"))) std::size_t LiteralFinder::scan_wide(std::string_view text,
                                                                     std::size_t& position) const {
  const std::size_t length = run_end_ - run_begin_;
  const char* base = text.data();
  const std::size_t last_start = text.size() - length;
  const std::size_t far_probe = first_probe_ > second_probe_ ? first_probe_ : second_probe_;
  const __m256i first_target = _mm256_set1_epi8(needle_[run_begin_ + first_probe_]);
  const __m256i second_target = _mm256_set1_epi8(needle_[run_begin_ + second_probe_]);
  const __m256i first_fold = _mm256_set1_epi8(static_cast<char>(first_fold_));
  const __m256i second_fold = _mm256_set1_epi8(static_cast<char>(second_fold_));
  while (position + far_probe + 32 <= text.size()) {
    __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + position + first_probe_));
    __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + position + second_probe_));
    __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(first, first_fold), first_target),
                                    _mm256_cmpeq_epi8(_mm256_or_si256(second, second_fold), second_target));
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(both));
    while (mask != 0) {
      std::size_t candidate = position + static_cast<std::size_t>(__builtin_ctz(mask));
      if (candidate > last_start) {
        // Moves the position past the last possible start, which tells next_run that this result
        // is final and no tail is left to scan.
        position = text.size();
        return none;
      }
      if (run_matches_at(base + candidate)) return candidate;
      mask &= mask - 1;
    }
    position += 32;
  }
  return none;
}
#endif

// Extends a run to the whole needle, backwards and then forwards, by characters rather than bytes.
// The span can be longer than the needle: "task" matches "ta" followed by a long s and a Kelvin
// sign, which is 7 bytes.
std::optional<LiteralSpan> LiteralFinder::verify(std::string_view text, std::size_t run_at, std::size_t from) const {
  std::size_t start = run_at;
  for (std::size_t index = run_begin_; index > 0; --index) {
    // A match may not begin before the requested offset, even if the text there would fit the
    // needle.
    if (start <= from) return std::nullopt;
    if (!matches_ignoring_case(needle_[index - 1], previous_character(text, start))) return std::nullopt;
  }
  std::size_t end = run_at + (run_end_ - run_begin_);
  for (std::size_t index = run_end_; index < needle_.size(); ++index) {
    if (end >= text.size()) return std::nullopt;
    if (!matches_ignoring_case(needle_[index], next_character(text, end))) return std::nullopt;
  }
  return LiteralSpan{start, end};
}

std::optional<LiteralSpan> LiteralFinder::find(std::string_view text, std::size_t from) const {
  // When the run is the whole needle, no character of varying width is involved, so the match has
  // exactly the needle's length.
  if (!caseless_ || (run_begin_ == 0 && run_end_ == needle_.size())) {
    std::size_t at = next_run(text, from);
    if (at == none) return std::nullopt;
    return LiteralSpan{at, at + needle_.size()};
  }
  // Characters before the run take one to three bytes each.
  const std::size_t prefix_bytes_at_most = 3 * run_begin_;
  // Every character before the run takes at least one byte, so no run that belongs to a valid
  // match can start earlier than this.
  std::size_t search_from = from + run_begin_;
  while (true) {
    std::size_t run_at = next_run(text, search_from);
    if (run_at == none) return std::nullopt;
    auto found = verify(text, run_at, from);
    if (!found) {
      // Goes on by one byte rather than by the run's length, so overlapping runs are tried as
      // well.
      search_from = run_at + 1;
      continue;
    }
    // A later run may still belong to a match that starts earlier.
    for (std::size_t later = next_run(text, run_at + 1); later != none && later < found->start + prefix_bytes_at_most;
         later = next_run(text, later + 1)) {
      // With two characters before the run, a match starts at most 6 bytes ahead of it. A run 6 or
      // more bytes past the best start therefore cannot begin earlier, which is where the loop
      // stops.
      auto other = verify(text, later, from);
      if (other && other->start < found->start) found = other;
    }
    return found;
  }
}

}  // namespace tovrane::search
