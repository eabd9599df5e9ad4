/*
 * Reads a pattern's text and draws cautious conclusions about what its matches must contain, begin
 * with or might run across. The three public readers are independent, hold no state between calls
 * and return nullopt as soon as they meet something they do not follow, because a wrong answer
 * would make a caller pass over a text that holds a match. Two of them jump over groups with
 * skip_group and so judge the top level only, while line_end_atoms steps into groups, since a line
 * end matched at any depth matters. All three rely on skip_class for the extent of a class.
 */
#include "search/pattern_prefilters.hpp"

#include "search/pattern_check.hpp"

namespace tovrane::search {

namespace {

// Compares plain ranges, so the locale plays no part and the bytes of characters outside ASCII do
// not count.
bool is_ascii_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Index just past the group opened at pattern[start] == '('; npos when the
// group holds something this reader does not follow.
std::size_t skip_group(std::string_view pattern, std::size_t start) {
  // The opener itself raises the depth to 1, and the ")" that brings it back to 0 ends the group:
  // "(a(b)c)d" gives 7.
  int depth = 0;
  std::size_t index = start;
  while (index < pattern.size()) {
    char c = pattern[index];
    if (c == '\\') {
      // A quoted span or a comment may hold parentheses that do not nest, which would upset the
      // depth count, so the group is given up.
      if (index + 1 < pattern.size() && pattern[index + 1] == 'Q') return std::string_view::npos;
      index = escape_end(pattern, index);
    } else if (c == '[') {
      index = skip_class(pattern, index);
      if (index == std::string_view::npos) return index;
    } else if (c == '(') {
      if (pattern.substr(index + 1).starts_with("?#")) return std::string_view::npos;
      ++depth;
      ++index;
    } else if (c == ')') {
      ++index;
      if (--depth == 0) return index;
    } else {
      ++index;
    }
  }
  return std::string_view::npos;
}

// True for "i)" but not for "i:x)", whose flags end with the group that skip_group jumps over. A
// setting closed by ")" also acts on the text after it, which is why the callers give up on it.
bool is_flag_setting(std::string_view rest) {
  // rest starts after "(?"
  std::size_t index = 0;
  while (index < rest.size() && std::string_view("imnsxJU-^").find(rest[index]) != std::string_view::npos) ++index;
  return index > 0 && index < rest.size() && rest[index] == ')';
}

// Index just past a "{n}", "{n,}" or "{n,m}" at pattern[start]; npos when
// the brace is not a quantifier (it is then a literal, which this reader
// leaves alone).
std::size_t quantifier_end(std::string_view pattern, std::size_t start) {
  std::size_t index = start + 1;
  std::size_t digits = 0;
  while (index < pattern.size() && pattern[index] >= '0' && pattern[index] <= '9') ++index, ++digits;
  // At least one digit must come first, so "{,3}" gives npos, while "{2,5}" gives the index just
  // past its "}".
  if (digits == 0) return std::string_view::npos;
  if (index < pattern.size() && pattern[index] == ',') {
    ++index;
    while (index < pattern.size() && pattern[index] >= '0' && pattern[index] <= '9') ++index;
  }
  if (index < pattern.size() && pattern[index] == '}') return index + 1;
  return std::string_view::npos;
}

bool starts_quantifier(char c) { return c == '?' || c == '*' || c == '+' || c == '{'; }

// Index past any "\E" at pattern[index]: outside "\Q" it is a no-op, so a
// quantifier after it applies to the item before it.
std::size_t skip_stray_ends(std::string_view pattern, std::size_t index) {
  while (pattern.substr(index).starts_with("\\E")) index += 2;
  return index;
}

// A "{" counts even when it turns out to be a literal; required_literal then gives up once
// quantifier_end finds no quantifier there.
bool quantifier_follows(std::string_view pattern, std::size_t index) {
  index = skip_stray_ends(pattern, index);
  return index < pattern.size() && starts_quantifier(pattern[index]);
}

// Removes the last character (all its UTF-8 bytes) from the run.
void drop_last_character(std::string& run) {
  // Continuation bytes are removed until the lead byte or an ASCII byte has gone too: for "é" (C3
  // A9) both bytes are dropped.
  while (!run.empty()) {
    auto byte = static_cast<unsigned char>(run.back());
    run.pop_back();
    if ((byte & 0xC0) != 0x80) break;
  }
}

}  // namespace

// Collects plain characters in `run` and keeps the longest finished run in `best`. For "foo\(ba+r"
// the runs are "foo(b" and "r", so the result is "foo(b".
std::optional<std::string> required_literal(std::string_view pattern) {
  std::string best;
  std::string run;
  auto end_run = [&] {
    // Length is counted in bytes, and of two equally long runs the earlier one stays.
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  std::size_t index = 0;
  while (index < pattern.size()) {
    char c = pattern[index];
    // Groups and classes are jumped whole below, so a "|" seen here splits the entire pattern and
    // no single branch's text is required.
    if (c == '|') return std::nullopt;
    if (c == '(') {
      std::string_view rest = pattern.substr(index + 1);
      if (rest.starts_with("*") || rest.starts_with("?#")) return std::nullopt;
      if (rest.starts_with("?") && is_flag_setting(rest.substr(1))) return std::nullopt;
      end_run();
      // Text inside a group is not used, as it may be one of several branches. A quantifier after
      // the group is handled on the next turn.
      index = skip_group(pattern, index);
      if (index == std::string_view::npos) return std::nullopt;
      continue;
    }
    if (c == '[') {
      end_run();
      index = skip_class(pattern, index);
      if (index == std::string_view::npos) return std::nullopt;
      continue;
    }
    if (starts_quantifier(c)) {
      // What the quantifier applies to may be absent or repeated.
      drop_last_character(run);
      end_run();
      if (c == '{') {
        std::size_t close = quantifier_end(pattern, index);
        if (close == std::string_view::npos) return std::nullopt;
        index = close;
      } else {
        ++index;
      }
      continue;
    }
    if (c == '.' || c == '^' || c == '$' || c == ')') {
      end_run();
      ++index;
      continue;
    }
    std::size_t length = 1;
    if (c == '\\') {
      if (index + 1 >= pattern.size()) return std::nullopt;
      char escaped = pattern[index + 1];
      // The run is not ended here, because "\E" matches nothing: "ab\Ecd" still gives "abcd".
      if (escaped == 'E') {
        index += 2;
        continue;
      }
      if (is_ascii_alphanumeric(escaped)) {
        // These escapes take no further characters, so the two bytes can be stepped over. Others
        // might read on, and their extent is unknown here.
        if (std::string_view("dDwWsShHvVbBAzZGKRX").find(escaped) == std::string_view::npos) return std::nullopt;
        end_run();
        index += 2;
        continue;
      }
      if (static_cast<unsigned char>(escaped) >= 0x80) return std::nullopt;
      // From here the escaped character is treated as plain; moving the index onto it keeps the
      // backslash out of the run.
      c = escaped;
      ++index;
    } else {
      auto byte = static_cast<unsigned char>(c);
      // The lead byte gives the length of the UTF-8 character, so that a quantifier is looked for
      // after the whole character and not between its bytes.
      if (byte >= 0xF0)
        length = 4;
      else if (byte >= 0xE0)
        length = 3;
      else if (byte >= 0xC0)
        length = 2;
    }
    // A quantified character joins neither the run before it nor the one after: "ab+c" also
    // matches "abbc", so "abc" is not required.
    bool quantified = quantifier_follows(pattern, index + length);
    if (quantified) {
      end_run();
    } else {
      run.append(pattern.substr(index, length));
    }
    index += length;
  }
  end_run();
  if (best.empty()) return std::nullopt;
  return best;
}

// Works in two passes: the first goes through the whole top level to rule out alternation and flag
// settings, the second steps over leading anchors and cuts out the first item. "^\b\p{L}+x" gives
// "\p{L}".
std::optional<std::string> leading_atom(std::string_view pattern) {
  // Alternation anywhere at the top level lets another branch start.
  for (std::size_t index = 0; index < pattern.size();) {
    char c = pattern[index];
    if (c == '\\') {
      // A quoted span may hide a "|" from this scan.
      if (pattern.substr(index + 1).starts_with("Q")) return std::nullopt;
      index = escape_end(pattern, index);
    } else if (c == '[') {
      index = skip_class(pattern, index);
      if (index == std::string_view::npos) return std::nullopt;
    } else if (c == '(') {
      std::string_view rest = pattern.substr(index + 1);
      if (rest.starts_with("*") || rest.starts_with("?#")) return std::nullopt;
      if (rest.starts_with("?") && is_flag_setting(rest.substr(1))) return std::nullopt;
      index = skip_group(pattern, index);
      if (index == std::string_view::npos) return std::nullopt;
    } else if (c == '|') {
      return std::nullopt;
    } else {
      ++index;
    }
  }
  std::size_t index = 0;
  while (true) {
    // These match without consuming a character, and several may stand in a row, so the loop runs
    // until something else comes.
    if (pattern.substr(index).starts_with("^")) {
      index += 1;
    } else if (index + 1 < pattern.size() && pattern[index] == '\\' &&
               std::string_view("bBAGE").find(pattern[index + 1]) != std::string_view::npos) {
      index += 2;
    } else {
      break;
    }
  }
  if (index >= pattern.size()) return std::nullopt;
  std::size_t end = index;
  char c = pattern[index];
  if (c == '[') {
    end = skip_class(pattern, index);
    if (end == std::string_view::npos) return std::nullopt;
  } else if (c == '\\' && index + 2 < pattern.size() && (pattern[index + 1] == 'p' || pattern[index + 1] == 'P')) {
    if (pattern[index + 2] == '{') {
      std::size_t close = pattern.find('}', index + 3);
      if (close == std::string_view::npos) return std::nullopt;
      end = close + 1;
    } else {
      end = index + 3;
    }
  } else if (static_cast<unsigned char>(c) >= 0xC0) {
    end = index + 1;
    while (end < pattern.size() && (static_cast<unsigned char>(pattern[end]) & 0xC0) == 0x80) ++end;
  } else {
    // A plain ASCII character gives no atom: it matches itself in ASCII text, so the test the atom
    // is meant for could rule nothing out.
    return std::nullopt;
  }
  std::size_t after = skip_stray_ends(pattern, end);
  if (after < pattern.size()) {
    char next = pattern[after];
    // "+" and counts from 1 up still need the item once, so they keep the atom.
    if (next == '?' || next == '*') return std::nullopt;
    if (next == '{' && pattern.substr(after + 1).starts_with("0")) return std::nullopt;
    if (next == '{' && pattern.substr(after + 1).starts_with(",")) return std::nullopt;
  }
  return std::string(pattern.substr(index, end - index));
}

namespace {

// After "(": a group opener that changes nothing but letter case, or
// none of the options at all. `rest` starts after "(?".
bool is_plain_group_opener(std::string_view rest) {
  // Lists the openers that are let through. Conditionals, recursion and other flags fail here:
  // "(?-1)" stops at the "1" and "(?im)" at the "m".
  if (rest.starts_with(":") || rest.starts_with(">") || rest.starts_with("|") || rest.starts_with("'") ||
      rest.starts_with("P<"))
    return true;
  if (rest.starts_with("<"))
    return rest.size() > 1 && (is_ascii_alphanumeric(rest[1]) || rest[1] == '_');  // a name, not look-behind
  std::size_t index = 0;
  while (index < rest.size() && (rest[index] == 'i' || rest[index] == '-')) ++index;
  return index > 0 && index < rest.size() && (rest[index] == ')' || rest[index] == ':');
}

}  // namespace

// Goes through every piece, inside groups and in all branches alike, and collects the items that
// could match a line end. An empty list means that no such item was found, which differs from
// nullopt, where the pattern was not understood.
std::optional<std::vector<std::string>> line_end_atoms(std::string_view pattern) {
  std::vector<std::string> atoms;
  std::size_t index = 0;
  while (index < pattern.size()) {
    const char c = pattern[index];
    if (c == '\n' || c == '\r') return std::nullopt;
    if (c == '[') {
      const std::size_t end = skip_class(pattern, index);
      if (end == std::string_view::npos) return std::nullopt;
      atoms.emplace_back(pattern.substr(index, end - index));
      index = end;
      continue;
    }
    if (c == '.') {
      atoms.emplace_back(".");
      ++index;
      continue;
    }
    if (c == '(') {
      const std::string_view rest = pattern.substr(index + 1);
      if (rest.starts_with("?#")) {
        const std::size_t close = pattern.find(')', index);
        if (close == std::string_view::npos) return std::nullopt;
        index = close + 1;
        continue;
      }
      if (rest.starts_with("*")) return std::nullopt;
      // Only the opener is checked; the scan then carries on inside the group, and its ")" is
      // later passed as a plain character.
      if (rest.starts_with("?") && !is_plain_group_opener(rest.substr(1))) return std::nullopt;
      // A group's name and its "?:" are plain characters to this reader.
      ++index;
      continue;
    }
    if (c != '\\') {
      ++index;
      continue;
    }
    if (index + 1 >= pattern.size()) return std::nullopt;
    const char escaped = pattern[index + 1];
    if (escaped == 'Q') {
      const std::size_t close = pattern.find("\\E", index + 2);
      const std::string_view quoted =
          pattern.substr(index + 2, close == std::string_view::npos ? std::string_view::npos : close - index - 2);
      // A line end inside the quotes is as literal as one written outside them, so it is refused
      // in the same way.
      if (quoted.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
      index = close == std::string_view::npos ? pattern.size() : close + 2;
      continue;
    }
    if (escaped == 'p' || escaped == 'P') {
      std::size_t end = index + 3;
      if (index + 2 < pattern.size() && pattern[index + 2] == '{') {
        const std::size_t close = pattern.find('}', index + 3);
        if (close == std::string_view::npos) return std::nullopt;
        end = close + 1;
      }
      // The short form needs one character after the "p"; a pattern that ends in "\p" would
      // otherwise be cut past its end.
      if (end > pattern.size()) return std::nullopt;
      atoms.emplace_back(pattern.substr(index, end - index));
      index = end;
      continue;
    }
    if (is_ascii_alphanumeric(escaped)) {
      // Tested before the list below, which accepts a bare "\N" as an item.
      if (escaped == 'N' && pattern.substr(index + 2).starts_with("{")) return std::nullopt;
      if (std::string_view("wWdDhHsSvVNRXtefa").find(escaped) != std::string_view::npos)
        atoms.emplace_back(pattern.substr(index, 2));
      else if (std::string_view("bBKE").find(escaped) == std::string_view::npos)
        return std::nullopt;
      index += 2;
      continue;
    }
    // An escaped punctuation character or one outside ASCII stands for itself.
    if (escaped == '\n' || escaped == '\r') return std::nullopt;
    // For a character outside ASCII this lands between its bytes. The remaining ones are all 0x80
    // or above, so they match none of the cases above and are passed one by one.
    index += 2;
  }
  return atoms;
}

}  // namespace tovrane::search
