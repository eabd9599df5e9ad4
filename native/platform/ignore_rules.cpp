// Parsing one ignore file and finding its last matching pattern. Patterns
// that are plain names, "*.ext" or plain paths go into hash tables, so a
// typical file costs a few lookups per entry; only real globs are matched
// one by one, newest first, and only while they could still beat the best
// table hit.
#include "platform/ignore_rules.hpp"

#include <algorithm>

namespace tovrane::platform {

namespace {

// Git cuts trailing spaces unless the last of them is escaped.
std::string_view trim_trailing_spaces(std::string_view line) {
  // Start of the run of spaces that reaches the current position; npos while the last byte seen
  // was no plain space.
  std::size_t first_trailing_space = std::string_view::npos;
  for (std::size_t index = 0; index < line.size(); ++index) {
    const char byte = line[index];
    if (byte == ' ') {
      if (first_trailing_space == std::string_view::npos) first_trailing_space = index;
      continue;
    }
    if (byte == '\\' && ++index >= line.size()) return line;
    first_trailing_space = std::string_view::npos;
  }
  return line.substr(0, first_trailing_space);
}

}  // namespace

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules rules;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::uint32_t line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;
    // Skipped lines have been counted already, so line_number stays the position in the file.
    if (line.empty() || line[0] == '#') continue;
    // Has to go before the spaces are cut, or the carriage return would shield those in front of
    // it.
    if (line.back() == '\r') line.remove_suffix(1);
    line = trim_trailing_spaces(line);
    // A line of spaces or a lone carriage return becomes empty only here, and body[0] below needs
    // a byte.
    if (line.empty()) continue;

    IgnorePattern pattern;
    pattern.line = std::string(line);
    pattern.line_number = line_number;
    std::string_view body = line;
    if (body[0] == '!') {
      pattern.negated = true;
      body.remove_prefix(1);
    }
    if (!body.empty() && body.back() == '/') {
      pattern.directory_only = true;
      body.remove_suffix(1);
    }
    // The trailing slash is already gone, so "build/" is compared by name, while "/build/" still
    // holds a slash and becomes the anchored path "build".
    pattern.name_only = body.find('/') == std::string_view::npos;
    if (!pattern.name_only && body[0] == '/') body.remove_prefix(1);
    if (body.empty()) continue;  // "/", "!" and the like match nothing
    pattern.glob = GlobPattern::compile(body, !pattern.name_only);
    rules.add(std::move(pattern));
  }
  return rules;
}

void IgnoreRules::add(IgnorePattern pattern) {
  // Taken before the push, this is the pattern's place in file order. Each list therefore ascends,
  // which the backward searches rely on.
  const auto index = static_cast<std::uint32_t>(patterns_.size());
  const GlobPattern& glob = pattern.glob;
  if (pattern.name_only) {
    if (auto literal = glob.literal_text())
      literal_names_[std::string(*literal)].push_back(index);
    else if (auto extension = glob.extension_suffix())
      name_extensions_[std::string(*extension)].push_back(index);
    else
      globs_.push_back(index);
  } else {
    needs_relative_path_ = true;
    if (auto literal = glob.literal_text())
      literal_paths_[std::string(*literal)].push_back(index);
    else
      globs_.push_back(index);
  }
  // The move comes last because glob refers into pattern.
  patterns_.push_back(std::move(pattern));
}

// Returns the highest index under key that beats better_than and fits the kind of entry, else
// better_than itself, so calls can be chained.
long IgnoreRules::last_applicable(const LiteralTable& table, std::string_view key,
                                  const std::vector<IgnorePattern>& patterns, bool is_directory, long better_than) {
  if (table.empty()) return better_than;
  const auto found = table.find(key);
  if (found == table.end()) return better_than;
  const auto& indexes = found->second;
  for (auto index = indexes.rbegin(); index != indexes.rend(); ++index) {
    // Indexes only get smaller from here, so none of the rest can win.
    if (static_cast<long>(*index) <= better_than) break;
    if (!patterns[*index].directory_only || is_directory) return static_cast<long>(*index);
  }
  return better_than;
}

// For "*.log" then "!keep.log", the name "keep.log" finds index 1 among the literal names; the
// extension's index 0 cannot beat it, and the negated pattern is returned. The caller has to look
// at negated. The pointer refers into these rules.
const IgnorePattern* IgnoreRules::match(std::string_view relative_path, std::string_view name,
                                        bool is_directory) const {
  long best = -1;
  best = last_applicable(literal_names_, name, patterns_, is_directory, best);
  if (!name_extensions_.empty()) {
    // Only the text after the last dot is looked up, so a key with a dot of its own would not be
    // found.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos)
      best = last_applicable(name_extensions_, name.substr(dot + 1), patterns_, is_directory, best);
  }
  best = last_applicable(literal_paths_, relative_path, patterns_, is_directory, best);
  for (auto index = globs_.rbegin(); index != globs_.rend() && static_cast<long>(*index) > best; ++index) {
    const IgnorePattern& pattern = patterns_[*index];
    if (pattern.directory_only && !is_directory) continue;
    if (pattern.glob.matches(pattern.name_only ? name : relative_path)) {
      best = static_cast<long>(*index);
      break;
    }
  }
  return best < 0 ? nullptr : &patterns_[static_cast<std::size_t>(best)];
}

}  // namespace tovrane::platform
