// GlobPattern: one gitignore glob, compiled once into tokens and matched
// without regular expressions, with git's wildmatch rules (path mode):
// - "*" and "?" and "[...]" never match "/";
// - "**" is special only between slashes or at either end: "**/" matches
//   zero or more whole folders, a trailing "/**" everything below; any other
//   "**" is a plain "*";
// - in path mode (patterns with a "/", matched against the relative path)
//   a "**" right after the pattern's literal prefix (no "*", "?", "[" or
//   "\" before it) also counts as starting a segment, as in git, which
//   compares that prefix on its own and wildmatches the rest: "a**/b"
//   matches "a/b", "ax/b" and "ax/y/b", and "a/b**" everything from "a/b"
//   on;
// - "[...]" takes "!" or "^" for negation, ranges "a-z", "[:alpha:]" style
//   classes (ASCII) and backslash escapes; a "]" right after the opening
//   bracket is a literal;
// - a backslash makes the next character literal; a trailing backslash or an
//   unterminated or unknown class makes the pattern match nothing, as in git.
// Comparison is byte for byte (case-sensitive).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::platform {

class GlobPattern {
 public:
  static GlobPattern compile(std::string_view pattern, bool path_mode = false);

  bool matches(std::string_view text) const;

  // The text the pattern matches when it has no wildcard at all (escapes
  // resolved), so callers can look it up in a table instead of matching.
  std::optional<std::string_view> literal_text() const;
  // "ext" when the pattern is exactly "*.ext" with a plain extension.
  std::optional<std::string_view> extension_suffix() const;

 private:
  enum class TokenKind : std::uint8_t { literal, any_character, character_class, star, globstar };
  enum class Outcome : std::uint8_t { match, no_match, abort_all, abort_to_globstar };

  struct Token {
    TokenKind kind = TokenKind::literal;
    // globstar: whether a "/" follows (consumed by the token) and whether the
    // zero-folder form is tried first ("**\/" skips it, as git does).
    bool slash_follows = false;
    bool try_zero_folders = false;
    std::string text;                    // literal bytes
    std::array<std::uint64_t, 4> set{};  // character class members
  };

  Outcome match_from(std::size_t token_index, std::string_view text, std::size_t position) const;
  Outcome star_from(std::size_t token_index, std::string_view text, std::size_t position) const;
  Outcome globstar_from(std::size_t token_index, std::string_view text, std::size_t position) const;
  static bool in_set(const Token& token, unsigned char byte);

  std::vector<Token> tokens_;
  bool matches_nothing_ = false;
};

}  // namespace tovrane::platform
