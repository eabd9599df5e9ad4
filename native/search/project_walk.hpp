// The walk the agent tools and the project text search share: the platform
// walker on one thread, depth first and pre-order (a folder's entry, then
// its contents), hidden entries included, no ignore files, and names of
// is_ignored_entry_name left out below the start folder. The project text
// search lists one folder at a time on several threads (the walker's own
// listing, platform::list_open_folder) and keeps the same order and the
// same rules.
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
  // False for a link that does not resolve inside the project; safe to
  // call from several threads.
  bool admits_link(const platform::WalkEntry& entry) const;
  // Records a folder as listed; false when it was listed before.
  bool first_listing(dev_t device, ino_t inode) { return listed_folders_.insert({device, inode}).second; }

 private:
  std::string canonical_root_;
  std::set<std::pair<dev_t, ino_t>> listed_folders_;
};

// With a depth, the walk stops there (1: the start and its entries).
platform::Walker project_walker(std::string start, std::optional<std::size_t> max_depth = std::nullopt);

}  // namespace tovrane::search
