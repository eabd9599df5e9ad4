/*
 * Walks a pattern's text from left to right and stops at the first look-around opener it meets.
 * The walk only moves forward: each escape, quoted span, class or comment is jumped over in one
 * step, so an opener spelled inside one is not seen. escape_end and skip_class make those jumps
 * and keep no state, which lets the prefilter readers use them on their own indexes.
 */
#include "search/pattern_check.hpp"

#include <array>

namespace tovrane::search {

namespace {

// The verb spellings of look-around, matched case-sensitively after "(*".
constexpr std::array<std::string_view, 12> look_around_verbs = {"pla:",
                                                                "plb:",
                                                                "nla:",
                                                                "nlb:",
                                                                "napla:",
                                                                "naplb:",
                                                                "positive_lookahead:",
                                                                "positive_lookbehind:",
                                                                "negative_lookahead:",
                                                                "negative_lookbehind:",
                                                                "non_atomic_positive_lookahead:",
                                                                "non_atomic_positive_lookbehind:"};

}  // namespace

std::optional<std::string> find_look_around(std::string_view pattern) {
  std::size_t index = 0;
  while (index < pattern.size()) {
    char c = pattern[index];
    if (c == '\\') {
      // A quoted span is jumped as a whole, since a "(?=" inside it is plain text. Without a
      // closing "\E" it runs to the pattern's end.
      if (index + 1 < pattern.size() && pattern[index + 1] == 'Q') {
        std::size_t end = pattern.find("\\E", index + 2);
        index = end == std::string_view::npos ? pattern.size() : end + 2;
      } else {
        index = escape_end(pattern, index);
      }
      continue;
    }
    if (c == '[') {
      index = skip_class(pattern, index);
      // With no end to the class, nothing after it can be told apart from its members, so the scan
      // stops and reports no look-around.
      if (index == std::string_view::npos) index = pattern.size();
      continue;
    }
    if (c == '(') {
      std::string_view rest = pattern.substr(index + 1);
      if (rest.starts_with("?#")) {
        std::size_t close = pattern.find(')', index);
        index = close == std::string_view::npos ? pattern.size() : close + 1;
        continue;
      }
      // "(?<" alone is not enough to refuse, as it also opens a named group such as "(?<year>".
      if (rest.starts_with("?=") || rest.starts_with("?!") || rest.starts_with("?<=") || rest.starts_with("?<!"))
        return std::string(look_around_refusal);
      if (rest.starts_with("*")) {
        for (std::string_view verb : look_around_verbs)
          if (rest.substr(1).starts_with(verb)) return std::string(look_around_refusal);
      }
    }
    // Moves only one character past an ordinary "(", so nested groups are read too: in "(a(?=b))"
    // the look-ahead is found at index 2.
    ++index;
  }
  return std::nullopt;
}

std::size_t escape_end(std::string_view pattern, std::size_t index) {
  // A lone backslash at the end gives an index one past the pattern's size, so callers compare the
  // result with the size before reading there.
  if (index + 2 < pattern.size() && pattern[index + 1] == 'c') return index + 3;
  return index + 2;
}

std::size_t skip_class(std::string_view pattern, std::size_t start) {
  std::size_t index = start + 1;
  // The engine passes over "\E" and empty "\Q\E" around the opener's "^",
  // so a "]" after them is still the first member, not the end.
  bool negated = false;
  while (index < pattern.size()) {
    std::string_view rest = pattern.substr(index);
    if (rest.starts_with("\\E")) {
      index += 2;
    } else if (rest.starts_with("\\Q\\E")) {
      index += 4;
    } else if (!negated && rest.starts_with("^")) {
      negated = true;
      ++index;
    } else {
      break;
    }
  }
  // A "]" in first place is a member: in "[]a]" the class ends after the second "]", at index 4.
  if (index < pattern.size() && pattern[index] == ']') ++index;
  while (index < pattern.size()) {
    char c = pattern[index];
    if (c == '\\' && pattern.substr(index + 1).starts_with("Q")) {
      // "\Q…\E" inside a class quotes its members, "]" included.
      std::size_t close = pattern.find("\\E", index + 2);
      if (close == std::string_view::npos) return std::string_view::npos;
      index = close + 2;
    } else if (c == '\\') {
      index = escape_end(pattern, index);
    } else if (c == '[' && index + 1 < pattern.size() && pattern[index + 1] == ':') {
      // Jumps a name such as "[:alpha:]" so that its "]" does not end the class: "[[:alpha:]]"
      // gives 11, not 10. Without a ":]" the "[" is a plain member.
      std::size_t close = pattern.find(":]", index + 2);
      index = close == std::string_view::npos ? index + 1 : close + 2;
    } else if (c == ']') {
      return index + 1;
    } else {
      ++index;
    }
  }
  return std::string_view::npos;
}

}  // namespace tovrane::search
