// The order of names as the interface shows them: Unicode collation (the
// root locale, tertiary strength, punctuation not ignored), the order the
// page's Intl.Collator gives for English and every locale without its own
// tailoring. Texts are UTF-8.
#pragma once

#include <string>

namespace tovrane::text {

// A text prepared once for the many comparisons of a sort. Text of printable
// ASCII without capitals carries a key of the collator's own weights, which
// compares as the collator does (no contractions there, and no two such
// characters of one weight); any other text is left to the collator.
struct CollatedText {
  std::string text;
  std::string weights;  // empty unless `ranked`
  bool ranked = false;
};

CollatedText collated_text(std::string text);

// Negative, zero or positive as `a` sorts before, with or after `b`.
int compare_collated(const CollatedText& a, const CollatedText& b);

}  // namespace tovrane::text
