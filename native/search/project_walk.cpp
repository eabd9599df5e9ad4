// The shared project walk; see project_walk.hpp for the rules.
#include "search/project_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_descriptor.hpp"
#include "search/agent_workspace_security.hpp"
#include "search/path_bounds.hpp"
#include "search/skip_lists.hpp"

namespace tovrane::search {

// An entry that is not a link passes without any path lookup; a link whose target cannot be
// resolved is refused.
bool ProjectWalkBounds::admits_link(const platform::WalkEntry& entry) const {
  if (!entry.is_link) return true;
  auto target = resolved_path(std::string(entry.path));
  return target && is_inside_project(*target, canonical_root_);
}

// May change listed_folders_, so asking twice about the same folder gives true and then false.
bool ProjectWalkBounds::admits(const platform::WalkEntry& entry) {
  if (!admits_link(entry)) return false;
  if (!entry.is_directory()) return true;
  // stat follows links, so a folder reached through a link is recorded under its target's device
  // and inode, and its real path is refused later. A folder that cannot be read here is refused
  // unrecorded.
  struct stat status {};
  if (::stat(std::string(entry.path).c_str(), &status) != 0) return false;
  return first_listing(status.st_dev, status.st_ino);
}

platform::Walker project_walker(std::string start, std::optional<std::size_t> max_depth) {
  return platform::WalkBuilder(std::move(start))
      .threads(1)
      .max_depth(max_depth)
      .hidden(false)
      .standard_filters(false)
      .follow_links(true)
      .filter([](const platform::WalkEntry& entry) { return !is_ignored_entry_name(entry.name); })
      .build();
}

}  // namespace tovrane::search
