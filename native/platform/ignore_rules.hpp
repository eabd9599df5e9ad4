// IgnoreRules: the patterns of one ignore file (".gitignore", ".ignore",
// ".git/info/exclude" or git's global excludes file), with git's rules:
// - lines end at "\n" (a "\r" before it is dropped); a leading UTF-8 byte
//   order mark is skipped; blank lines and lines starting with "#" are
//   skipped; trailing spaces are cut unless escaped with "\";
// - "\#" and "\!" at the start stand for a literal "#" or "!";
// - "!" negates: a matching path is re-included;
// - a trailing "/" matches folders only (never a symbolic link to one);
// - a pattern without a "/" (other than a trailing one) matches the entry's
//   name at any depth; one with a "/" at the start or in the middle is
//   anchored to the folder holding the ignore file;
// - the last matching pattern of the file decides.
// Paths given to `match` are relative to that folder, "/"-separated.
// Re-including a path whose parent folder is excluded is the walker's
// business: it never enters an excluded folder, as git never does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/glob_pattern.hpp"

namespace tovrane::platform {

struct IgnorePattern {
  std::string line;  // as written, after cutting trailing spaces
  std::uint32_t line_number = 0;
  bool negated = false;
  bool directory_only = false;
  bool name_only = false;  // no "/": compared with the entry's name
  GlobPattern glob;
};

class IgnoreRules {
 public:
  static IgnoreRules parse(std::string_view text);

  bool empty() const { return patterns_.empty(); }
  // Whether any pattern looks at the relative path, not only at the name.
  bool needs_relative_path() const { return needs_relative_path_; }

  // The last pattern matching the entry, or nullptr. `name` is the last
  // component of `relative_path`; the path may be empty when
  // needs_relative_path() is false.
  const IgnorePattern* match(std::string_view relative_path, std::string_view name, bool is_directory) const;

  const std::vector<IgnorePattern>& patterns() const { return patterns_; }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // Pattern indexes in file order, keyed by a literal the entry must equal.
  using LiteralTable = std::unordered_map<std::string, std::vector<std::uint32_t>, TextHash, std::equal_to<>>;

  void add(IgnorePattern pattern);
  static long last_applicable(const LiteralTable& table, std::string_view key,
                              const std::vector<IgnorePattern>& patterns, bool is_directory, long better_than);

  std::vector<IgnorePattern> patterns_;
  LiteralTable literal_names_;        // "name"
  LiteralTable name_extensions_;      // "*.ext", keyed by "ext"
  LiteralTable literal_paths_;        // "dir/name", "/name"
  std::vector<std::uint32_t> globs_;  // everything else
  bool needs_relative_path_ = false;
};

}  // namespace tovrane::platform
