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

#include <memory>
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

// A read buffer reused from file to file and never cleared (clearing cost
// as much as the reads); up to 1 MiB it is kept, a larger one lives for its
// file only.
class SearchedFileBuffer {
 public:
  char* reserve(std::size_t size);

 private:
  static constexpr std::size_t kept_bytes = 1 << 20;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

// The bytes of a regular file of at most `limit` bytes (links followed),
// valid until the buffer's next read; none when it is larger, not a regular
// file or cannot be read.
std::optional<std::string_view> read_searched_file(const std::string& path, std::size_t limit,
                                                   SearchedFileBuffer& buffer);

}  // namespace tovrane::search
