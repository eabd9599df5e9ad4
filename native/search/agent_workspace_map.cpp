// The agent's workspace map; see agent_workspace_map.hpp.
#include "search/agent_workspace_map.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/path_text.hpp"
#include "search/agent_workspace_security.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace tovrane::search {

namespace {

// Turns a snapshot of indexed folders and files into the map handed to the agent.
// keep_guarded_entries drops the entries the workspace guard refuses, and build_workspace_map
// sorts what it is given, derives the package manager and frameworks from names, and fills the
// lists and counts. build_workspace_map does no guarding of its own, so the filter has to run
// before it if refused paths are to stay out of the result.
struct PackageRule {
  std::string_view file_name;
  std::string_view manager;
};
constexpr std::array<PackageRule, 4> package_rules = {{{"package.json", "npm/yarn/pnpm"},
                                                       {"Cargo.toml", "cargo"},
                                                       {"requirements.txt", "pip"},
                                                       {"composer.json", "composer"}}};

struct FrameworkRule {
  std::string_view label;
  std::vector<std::string_view> file_names;  // lower-cased
  std::string_view folder_name;              // exact; empty for none
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<FrameworkRule>& framework_rules() {
  static const std::vector<FrameworkRule> rules = {
      {"Next.js", {"next.config.mjs", "next.config.ts", "next.config.js"}, {}},
      {"Vite", {"vite.config.ts", "vite.config.js"}, {}},
      {"Tailwind", {"tailwind.config.js", "tailwind.config.ts", "tailwind.config.cjs"}, {}},
      {"Tauri", {"tauri.conf.json"}, "src-tauri"},
  };
  return rules;
}

// remove_if takes the entries to drop, hence the negation; the kept ones stay in their order and
// erase cuts off the tail.
void keep_if(std::vector<MapEntry>& entries, const auto& keep) {
  entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const MapEntry& entry) { return !keep(entry); }),
                entries.end());
}

std::vector<WorkspaceMapPath> paths_of(const std::vector<MapEntry>& entries, std::size_t limit) {
  std::vector<WorkspaceMapPath> paths;
  for (std::size_t index = 0; index < entries.size() && index < limit; ++index) paths.push_back({entries[index].path});
  return paths;
}

}  // namespace

void keep_guarded_entries(WorkspaceMapSnapshot& snapshot, const std::string& canonical_root,
                          bool include_credential_files) {
  // Only success counts: the resolved path is thrown away and the entry keeps its indexed path. An
  // entry that fails to resolve for any reason is dropped as well.
  auto passes = [&](const MapEntry& entry) {
    return resolve_agent_workspace_path(canonical_root, entry.path, include_credential_files).ok();
  };
  keep_if(snapshot.folders, passes);
  keep_if(snapshot.files, passes);
}

WorkspaceMap build_workspace_map(WorkspaceMapSnapshot snapshot) {
  // Plain byte order: "Z.ts" comes before "a.ts", and "src-old" before "src/a.ts" because '-' is
  // below '/'.
  auto by_path = [](const MapEntry& left, const MapEntry& right) { return left.path < right.path; };
  std::sort(snapshot.folders.begin(), snapshot.folders.end(), by_path);
  std::sort(snapshot.files.begin(), snapshot.files.end(), by_path);

  std::string package_manager = "unknown";
  for (const PackageRule& rule : package_rules) {
    bool found = std::any_of(snapshot.files.begin(), snapshot.files.end(),
                             [&](const MapEntry& file) { return file.name == rule.file_name; });
    if (found) {
      // The first rule that matches wins, so a project with both package.json and Cargo.toml
      // reports "npm/yarn/pnpm".
      package_manager = rule.manager;
      break;
    }
  }

  std::vector<std::string> lowered_names;
  lowered_names.reserve(snapshot.files.size());
  for (const MapEntry& file : snapshot.files) lowered_names.push_back(text::lower_case(file.name));
  std::vector<std::string> frameworks;
  for (const FrameworkRule& rule : framework_rules()) {
    bool found = std::any_of(lowered_names.begin(), lowered_names.end(), [&](const std::string& name) {
      return std::find(rule.file_names.begin(), rule.file_names.end(), name) != rule.file_names.end();
    });
    // The folder is looked at only when no file matched; the empty test keeps rules without a
    // folder out of this search.
    if (!found && !rule.folder_name.empty())
      found = std::any_of(snapshot.folders.begin(), snapshot.folders.end(),
                          [&](const MapEntry& folder) { return folder.name == rule.folder_name; });
    if (found) frameworks.emplace_back(rule.label);
  }

  WorkspaceMap map;
  map.root = platform::strip_verbatim_prefix(text::lossy_utf8(snapshot.root));
  map.package_manager = std::move(package_manager);
  map.frameworks = std::move(frameworks);
  // Counts come from the full lists: 250 files give total_files 250 while map.files holds 100
  // paths.
  map.total_folders = snapshot.folders.size();
  map.total_files = snapshot.files.size();
  map.folders = paths_of(snapshot.folders, snapshot.folders.size());
  map.files = paths_of(snapshot.files, workspace_map_file_limit);
  return map;
}

}  // namespace tovrane::search
