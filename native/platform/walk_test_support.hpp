// Helpers for the platform tests: temporary trees, environment
// overrides and collecting what a walk visits. Test-only (header, so it is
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

namespace tovrane::platform::testing {

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrane-walk-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    // Tests may leave folders without permissions behind.
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view content = {}) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream stream(path, std::ios::binary);
  stream.write(content.data(), static_cast<std::streamsize>(content.size()));
}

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
  FileKind kind = FileKind::other;
  bool is_link = false;
  std::string error;
  bool operator<(const VisitedEntry& other) const {
    return path < other.path || (path == other.path && error < other.error);
  }
};

// Runs the walk and answers every entry seen, in visiting order (for one
// thread) or in the order the threads reported them.
inline std::vector<VisitedEntry> collect(const Walker& walker) {
  std::mutex mutex;
  std::vector<VisitedEntry> seen;
  walker.run([&] {
    return [&](const WalkEntry& entry) {
      std::lock_guard lock(mutex);
      seen.push_back({std::string(entry.path), entry.depth, entry.kind, entry.is_link, std::string(entry.error)});
      return WalkState::Continue;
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

}  // namespace tovrane::platform::testing
