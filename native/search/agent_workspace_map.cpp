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

const std::vector<FrameworkRule>& framework_rules() {
  static const std::vector<FrameworkRule> rules = {
      {"Next.js", {"next.config.mjs", "next.config.ts", "next.config.js"}, {}},
      {"Vite", {"vite.config.ts", "vite.config.js"}, {}},
      {"Tailwind", {"tailwind.config.js", "tailwind.config.ts", "tailwind.config.cjs"}, {}},
      {"Tauri", {"tauri.conf.json"}, "src-tauri"},
  };
  return rules;
}

void keep_if(std::vector<MapEntry>& entries, const auto& keep) {
  entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const MapEntry& entry) { return !keep(entry); }),
                entries.end());
}

records::Array path_objects(const std::vector<MapEntry>& entries, std::size_t limit) {
  records::Array objects;
  for (std::size_t index = 0; index < entries.size() && index < limit; ++index) {
    records::Object object;
    object.push_back("path", records::Value(entries[index].path));
    objects.emplace_back(std::move(object));
  }
  return objects;
}

}  // namespace

void keep_guarded_entries(WorkspaceMapSnapshot& snapshot, const std::string& canonical_root,
                          bool include_credential_files) {
  auto passes = [&](const MapEntry& entry) {
    return resolve_agent_workspace_path(canonical_root, entry.path, include_credential_files).ok();
  };
  keep_if(snapshot.folders, passes);
  keep_if(snapshot.files, passes);
}

records::Value build_workspace_map(WorkspaceMapSnapshot snapshot) {
  auto by_path = [](const MapEntry& left, const MapEntry& right) { return left.path < right.path; };
  std::sort(snapshot.folders.begin(), snapshot.folders.end(), by_path);
  std::sort(snapshot.files.begin(), snapshot.files.end(), by_path);

  std::string package_manager = "unknown";
  for (const PackageRule& rule : package_rules) {
    bool found = std::any_of(snapshot.files.begin(), snapshot.files.end(),
                             [&](const MapEntry& file) { return file.name == rule.file_name; });
    if (found) {
      package_manager = rule.manager;
      break;
    }
  }

  std::vector<std::string> lowered_names;
  lowered_names.reserve(snapshot.files.size());
  for (const MapEntry& file : snapshot.files) lowered_names.push_back(text::lower_case(file.name));
  records::Array frameworks;
  for (const FrameworkRule& rule : framework_rules()) {
    bool found = std::any_of(lowered_names.begin(), lowered_names.end(), [&](const std::string& name) {
      return std::find(rule.file_names.begin(), rule.file_names.end(), name) != rule.file_names.end();
    });
    if (!found && !rule.folder_name.empty())
      found = std::any_of(snapshot.folders.begin(), snapshot.folders.end(),
                          [&](const MapEntry& folder) { return folder.name == rule.folder_name; });
    if (found) frameworks.emplace_back(rule.label);
  }

  records::Object map;
  map.push_back("root", records::Value(platform::strip_verbatim_prefix(text::lossy_utf8(snapshot.root))));
  map.push_back("package_manager", records::Value(package_manager));
  map.push_back("frameworks", records::Value(std::move(frameworks)));
  map.push_back("total_folders", records::Value(snapshot.folders.size()));
  map.push_back("total_files", records::Value(snapshot.files.size()));
  map.push_back("folders", records::Value(path_objects(snapshot.folders, snapshot.folders.size())));
  map.push_back("files", records::Value(path_objects(snapshot.files, workspace_map_file_limit)));
  return records::Value(std::move(map));
}

}  // namespace tovrane::search
