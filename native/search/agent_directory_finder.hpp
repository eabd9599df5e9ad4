// The agent's directory finder: folders below a start folder whose name
// holds a pattern, both sides lower-cased (an empty pattern matches every
// folder).
//
// The start folder is the workspace root, or `path` trimmed, joined onto
// the root unless absolute; it must pass the workspace guard (inside the
// project after resolution; credential names do not matter here). Folders
// of the shared ignored-name list are neither listed nor entered. Once 200
// results are gathered no further folder is entered, but folders already
// waiting are still listed, so the answer may hold more than 200.
//
// Each result: "name" (empty when not valid UTF-8), "path" (relative to the
// root, or the whole path outside it), "absolute_path" and "searched_in"
// (the start folder relative to the root, empty for the root itself),
// sorted by "path" byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "records/record.hpp"
#include "records/result.hpp"

namespace tovrane::search {

inline constexpr std::size_t directory_descent_limit = 200;

struct DirectoryMatch {
  std::string name;
  std::string path;
  std::string absolute_path;
  std::string searched_in;
  static constexpr std::string_view record_name = "DirectoryMatch";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(DirectoryMatch, (), (name, path, absolute_path, searched_in))

Result<std::vector<DirectoryMatch>> find_workspace_directories(const std::string& workspace_root,
                                                               const std::string& pattern,
                                                               const std::optional<std::string>& path);

}  // namespace tovrane::search
