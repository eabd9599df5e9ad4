// The walk the agent tools and the project text search share: the platform
// walker on one thread, depth first and pre-order (a folder's entry, then
// its contents), hidden entries included, no ignore files, and names of
// is_ignored_entry_name left out below the start folder.
//
// Links are followed only when they resolve inside the project, and every
// folder is listed once (kept by device and inode), so neither a link that
// leads outside nor a link loop can take a walk out of the project or keep
// it going forever.
#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/walker.hpp"

namespace tovrane::search {

class ProjectWalkBounds {
 public:
  explicit ProjectWalkBounds(std::string canonical_root) : canonical_root_(std::move(canonical_root)) {}

  // False for a link that does not resolve inside the project and for a
  // folder listed before (the visitor then skips it).
  bool admits(const platform::WalkEntry& entry);

 private:
  std::string canonical_root_;
  std::set<std::pair<dev_t, ino_t>> listed_folders_;
};

platform::Walker project_walker(std::string start);

}  // namespace tovrane::search
