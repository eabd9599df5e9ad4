#include "text/collation.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace tovrane::text {

namespace {

constexpr unsigned char first_printable = 0x20;
constexpr unsigned char last_printable = 0x7E;

// A collator per thread: listings are sorted on the blocking pool's threads.
struct NameCollation {
  std::unique_ptr<icu::Collator> collator;
  // Weight of each printable ASCII character, 1 upward in the collator's
  // order; 0 for a character left to the collator.
  std::array<unsigned char, 128> weight{};

  NameCollation() {
    UErrorCode status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) collator.reset();
    if (collator) weigh_printable_ascii();
  }

  int compare(std::string_view a, std::string_view b) const {
    if (!collator) return a.compare(b);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult order =
        collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a.compare(b);
    return static_cast<int>(order);
  }

  // Capitals differ from their small letters only at the third level, so
  // they stay with the collator; if any other character weighs nothing or
  // two tie, no table.
  void weigh_printable_ascii() {
    std::vector<char> characters;
    for (unsigned char c = first_printable; c <= last_printable; ++c)
      if (c < 'A' || c > 'Z') characters.push_back(static_cast<char>(c));
    auto order = [this](char x, char y) { return compare({&x, 1}, {&y, 1}); };
    std::sort(characters.begin(), characters.end(), [&](char x, char y) { return order(x, y) < 0; });
    if (compare({characters.data(), 1}, {}) == 0) return;
    for (std::size_t at = 1; at < characters.size(); ++at)
      if (order(characters[at - 1], characters[at]) == 0) return;
    for (std::size_t at = 0; at < characters.size(); ++at)
      weight[static_cast<unsigned char>(characters[at])] = static_cast<unsigned char>(at + 1);
  }
};

const NameCollation& collation() {
  thread_local const NameCollation per_thread;
  return per_thread;
}

}  // namespace

CollatedText collated_text(std::string text) {
  const NameCollation& names = collation();
  CollatedText collated{std::move(text), {}, true};
  collated.weights.reserve(collated.text.size());
  for (char c : collated.text) {
    const auto code = static_cast<unsigned char>(c);
    const unsigned char weight = code < names.weight.size() ? names.weight[code] : 0;
    if (weight == 0) {
      collated.ranked = false;
      collated.weights.clear();
      break;
    }
    collated.weights.push_back(static_cast<char>(weight));
  }
  return collated;
}

int compare_collated(const CollatedText& a, const CollatedText& b) {
  if (a.ranked && b.ranked) return a.weights.compare(b.weights);
  return collation().compare(a.text, b.text);
}

}  // namespace tovrane::text
