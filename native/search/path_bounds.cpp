// Path resolution for the search and the replace; see path_bounds.hpp.
#include "search/path_bounds.hpp"

#include <cstdlib>

namespace tovrane::search {

std::optional<std::string> resolved_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string text(resolved);
  std::free(resolved);
  return text;
}

}  // namespace tovrane::search
