// The agent's directory finder; see agent_directory_finder.hpp.
#include "search/agent_directory_finder.hpp"
#include "text/white_space.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "platform/path_text.hpp"
#include "search/agent_workspace_security.hpp"
#include "search/path_bounds.hpp"
#include "search/project_walk.hpp"
#include "search/utf_text.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace tovrane::search {

namespace {

// What is left of the path after the root's components, or the whole path.
std::string relative_to_root(std::string_view path, std::string_view root) {
  // Both sides are rebuilt from their components first, so that differences in spelling such as
  // doubled slashes do not spoil the prefix comparison.
  std::string normalized_root = platform::joined_components(platform::path_components(root));
  std::string normalized_path = platform::joined_components(platform::path_components(path));
  if (!is_at_or_under(normalized_path, normalized_root)) return text::lossy_utf8(path);
  // With root /w/proj, the path /w/proj/src/a leaves "/src/a" and then "src/a"; the root itself
  // leaves an empty string.
  std::string_view rest = std::string_view(normalized_path).substr(normalized_root.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return text::lossy_utf8(rest);
}

// A match without searched_in, which is the same for all results and is added at the end.
struct FoundFolder {
  std::string name;
  std::string path;
  std::string absolute_path;
};

}  // namespace

// Checks the start folder, then lists folder after folder from a stack of its own, and sorts at
// the end. Folders that do not match the pattern are still entered, since a match may lie deeper.
Result<std::vector<DirectoryMatch>> find_workspace_directories(const std::string& workspace_root,
                                                               const std::string& pattern,
                                                               const std::optional<std::string>& path) {
  std::string_view trimmed = path ? text::trim_white_space(*path) : std::string_view();
  std::string start = trimmed.empty()            ? workspace_root
                      : trimmed.starts_with('/') ? std::string(trimmed)
                                                 : platform::join_path_text(workspace_root, trimmed);
  // Called for its refusal only; the resolved path is dropped. Coming before stat, it gives an
  // outside path the guard's error and not a word on whether it exists.
  TRY(resolve_current_workspace_root(workspace_root, start, true));
  struct stat status {};
  if (::stat(start.c_str(), &status) != 0) return make_error("Search path does not exist: " + text::lossy_utf8(start));
  // A file has no folders below it, so it answers an empty list and not an error.
  if (S_ISREG(status.st_mode)) return std::vector<DirectoryMatch>{};

  const std::string lowered_pattern = text::lower_case(pattern);
  const std::string searched_in = trimmed.empty() ? std::string() : relative_to_root(start, workspace_root);
  auto canonical_root = TRY(resolve_canonical_root(workspace_root));
  ProjectWalkBounds bounds(std::move(canonical_root));
  // Device and inode identify the start folder whatever path leads to it.
  bounds.first_listing(status.st_dev, status.st_ino);
  // Folders still to list, the last pushed listed first; each listing
  // takes the folder's entries whole before the next folder is popped.
  std::vector<FoundFolder> found;
  std::vector<std::string> waiting{start};
  while (!waiting.empty()) {
    std::string folder = std::move(waiting.back());
    waiting.pop_back();
    project_walker(folder, 1).run([&]() -> platform::WalkVisitor {
      return [&](const platform::WalkEntry& entry) {
        // Depth 0 is the listed folder itself; skipping it would end the listing before its
        // entries.
        if (entry.depth == 0) return platform::WalkState::Continue;
        if (entry.is_error() || !entry.is_directory()) return platform::WalkState::Skip;
        if (!bounds.admits(entry)) return platform::WalkState::Skip;
        // An undecodable name becomes empty and so matches only an empty pattern; its folder can
        // still be entered.
        std::string name = text::is_valid_utf8(entry.name) ? std::string(entry.name) : std::string();
        if (text::lower_case(name).find(lowered_pattern) != std::string::npos)
          found.push_back(
              {std::move(name), relative_to_root(entry.path, workspace_root), text::lossy_utf8(entry.path)});
        // Checked after the match is added, so the folder that brings the count to 200 is not
        // entered itself. The path is copied, as the entry belongs to the walk.
        if (found.size() < directory_descent_limit) waiting.emplace_back(entry.path);
        return platform::WalkState::Skip;
      };
    });
  }

  // The stack visits folders in an order of no use to a reader; sorting makes the answer
  // repeatable.
  std::stable_sort(found.begin(), found.end(),
                   [](const FoundFolder& left, const FoundFolder& right) { return left.path < right.path; });
  std::vector<DirectoryMatch> answer;
  answer.reserve(found.size());
  for (FoundFolder& folder : found)
    answer.push_back({std::move(folder.name), std::move(folder.path), std::move(folder.absolute_path), searched_in});
  return answer;
}

}  // namespace tovrane::search
