// Path texts the search and the replace compare: the resolved form of a
// path, and whether one path text lies at or below another. The comparison
// is by whole components of texts already in one spelling (no repeated or
// trailing separators), so "/a/bc" is not under "/a/b".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrane::search {

// Links followed and "." and ".." resolved; none when the path does not
// resolve.
std::optional<std::string> resolved_path(const std::string& path);

// Called for every walked entry, hence inline.
inline bool is_at_or_under(std::string_view path, std::string_view base) {
  if (base.empty() || !path.starts_with(base)) return false;
  return path.size() == base.size() || base.back() == '/' || path[base.size()] == '/';
}

}  // namespace tovrane::search
