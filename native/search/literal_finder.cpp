#include "search/literal_finder.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovrane::search {

namespace {

bool is_ascii_letter(unsigned char byte) { return (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z'; }

// Lower is rarer in source text and prose; only the order matters.
int byte_rank(unsigned char byte) {
  if (byte == ' ') return 255;
  if (byte >= 'a' && byte <= 'z') {
    constexpr std::string_view most_common = "etaoinsrlcdhum";
    return most_common.find(static_cast<char>(byte)) != std::string_view::npos ? 240 : 215;
  }
  if (byte == '\t' || byte == '_' || byte == '\n') return 210;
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
  if (case_sensitive) return LiteralFinder(std::string(query), false);
  bool has_letter = false;
  for (char c : query) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return std::nullopt;
    char folded = static_cast<char>(byte | 0x20);
    if (is_ascii_letter(byte) && (folded == 'k' || folded == 's')) return std::nullopt;
    has_letter = has_letter || is_ascii_letter(byte);
  }
  if (!has_letter) return LiteralFinder(std::string(query), false);
  std::string lowered(query);
  for (char& c : lowered)
    if (is_ascii_letter(static_cast<unsigned char>(c))) c = static_cast<char>(c | 0x20);
  return LiteralFinder(std::move(lowered), true);
}

LiteralFinder::LiteralFinder(std::string needle, bool ascii_caseless)
    : needle_(std::move(needle)), caseless_(ascii_caseless) {
  auto rank_at = [&](std::size_t index) { return byte_rank(static_cast<unsigned char>(needle_[index])); };
  first_probe_ = 0;
  for (std::size_t index = 1; index < needle_.size(); ++index)
    if (rank_at(index) < rank_at(first_probe_)) first_probe_ = index;
  second_probe_ = first_probe_;
  for (std::size_t index = 0; index < needle_.size(); ++index) {
    if (index == first_probe_) continue;
    if (second_probe_ == first_probe_ || rank_at(index) < rank_at(second_probe_)) second_probe_ = index;
  }
  auto fold_of = [&](std::size_t index) -> unsigned char {
    return caseless_ && is_ascii_letter(static_cast<unsigned char>(needle_[index])) ? 0x20 : 0;
  };
  first_fold_ = fold_of(first_probe_);
  second_fold_ = fold_of(second_probe_);
}

bool LiteralFinder::matches_at(const char* at) const {
  if (!caseless_) return std::memcmp(at, needle_.data(), needle_.size()) == 0;
  for (std::size_t index = 0; index < needle_.size(); ++index) {
    auto wanted = static_cast<unsigned char>(needle_[index]);
    auto seen = static_cast<unsigned char>(at[index]);
    if (is_ascii_letter(wanted)) seen |= 0x20;
    if (seen != wanted) return false;
  }
  return true;
}

std::size_t LiteralFinder::find_single(std::string_view text, std::size_t from) const {
  auto wanted = static_cast<unsigned char>(needle_[0]);
  if (first_fold_ == 0) {
    const void* hit = std::memchr(text.data() + from, wanted, text.size() - from);
    return hit == nullptr ? none : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
  }
  std::size_t position = from;
#if defined(__SSE2__)
  const __m128i target = _mm_set1_epi8(static_cast<char>(wanted));
  const __m128i fold = _mm_set1_epi8(0x20);
  for (; position + 16 <= text.size(); position += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + position));
    int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(block, fold), target));
    if (mask != 0) return position + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; position < text.size(); ++position)
    if ((static_cast<unsigned char>(text[position]) | 0x20) == wanted) return position;
  return none;
}

std::size_t LiteralFinder::find(std::string_view text, std::size_t from) const {
  const std::size_t length = needle_.size();
  if (from > text.size() || text.size() - from < length) return none;
  if (length == 1) return find_single(text, from);
  const char* base = text.data();
  const std::size_t last_start = text.size() - length;
  std::size_t position = from;
#if defined(__SSE2__)
  const std::size_t far_probe = first_probe_ > second_probe_ ? first_probe_ : second_probe_;
  const __m128i first_target = _mm_set1_epi8(needle_[first_probe_]);
  const __m128i second_target = _mm_set1_epi8(needle_[second_probe_]);
  const __m128i first_fold = _mm_set1_epi8(static_cast<char>(first_fold_));
  const __m128i second_fold = _mm_set1_epi8(static_cast<char>(second_fold_));
  while (position + far_probe + 16 <= text.size()) {
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + position + first_probe_));
    __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + position + second_probe_));
    __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(first, first_fold), first_target),
                                 _mm_cmpeq_epi8(_mm_or_si128(second, second_fold), second_target));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(both));
    while (mask != 0) {
      std::size_t candidate = position + static_cast<std::size_t>(__builtin_ctz(mask));
      if (candidate > last_start) return none;
      if (matches_at(base + candidate)) return candidate;
      mask &= mask - 1;
    }
    position += 16;
  }
#endif
  for (; position <= last_start; ++position)
    if (matches_at(base + position)) return position;
  return none;
}

}  // namespace tovrane::search
