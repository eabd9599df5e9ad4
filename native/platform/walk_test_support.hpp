// Helpers for the walk tests: environment overrides and collecting what a
// walk visits (temporary trees come from testing/temporary_folder.hpp). Test-only (header, so it is
// not part of the library).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/walker.hpp"
#include "testing/temporary_folder.hpp"

namespace tovrane::testing {

// Sets environment variables for the lifetime of the object (nullopt unsets).
class EnvironmentOverride {
 public:
  explicit EnvironmentOverride(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;
  ~EnvironmentOverride() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct VisitedEntry {
  std::string path;
  std::size_t depth = 0;
  platform::FileKind kind = platform::FileKind::other;
  bool is_link = false;
  std::string error;
  bool operator<(const VisitedEntry& other) const {
    return path < other.path || (path == other.path && error < other.error);
  }
};

// Runs the walk and answers every entry seen, in visiting order (for one
// thread) or in the order the threads reported them.
inline std::vector<VisitedEntry> collect(const platform::Walker& walker) {
  std::mutex mutex;
  std::vector<VisitedEntry> seen;
  walker.run([&] {
    return [&](const platform::WalkEntry& entry) {
      std::lock_guard lock(mutex);
      seen.push_back({std::string(entry.path), entry.depth, entry.kind, entry.is_link, std::string(entry.error)});
      return platform::WalkState::Continue;
    };
  });
  return seen;
}

// The paths (relative to `base`, without a leading "/") of the entries
// below it, error entries left out.
inline std::set<std::string> relative_paths(const std::vector<VisitedEntry>& entries, const std::string& base) {
  std::set<std::string> paths;
  for (const auto& entry : entries) {
    if (!entry.error.empty() || !entry.path.starts_with(base)) continue;
    std::string relative = entry.path.substr(base.size());
    if (relative.starts_with('/')) relative.erase(0, 1);
    if (!relative.empty()) paths.insert(relative);
  }
  return paths;
}

}  // namespace tovrane::testing
