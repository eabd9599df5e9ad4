// The agent's workspace map: a summary of what the window's workspace index
// knows, built from a snapshot of the index (no disk reads while the index
// is locked).
//
// Entries: folders and files of the index that pass the workspace guard
// (inside the project after resolution, so a link that leads outside is
// left out); credential files are left out unless asked for. Lists are
// sorted by path; "files" holds the first 100, the counts are exact.
// Package manager: the first of "package.json", "Cargo.toml",
// "requirements.txt", "composer.json" among the file names (exact).
// Frameworks, in this order, each once: Next.js, Vite, Tailwind (lower-cased
// file names) and Tauri ("tauri.conf.json" lower-cased, or a folder named
// exactly "src-tauri").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "records/record.hpp"

namespace tovrane::search {

inline constexpr std::size_t workspace_map_file_limit = 100;

struct MapEntry {
  std::string path;
  std::string name;
};

struct WorkspaceMapSnapshot {
  std::string root;
  std::vector<MapEntry> folders;
  std::vector<MapEntry> files;
};

struct WorkspaceMapPath {
  std::string path;
  static constexpr std::string_view record_name = "WorkspaceMapPath";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(WorkspaceMapPath, (), (path))

// The answer of get_workspace_map; package_manager is "npm/yarn/pnpm",
// "cargo", "pip", "composer" or "unknown".
struct WorkspaceMap {
  std::string root;
  std::string package_manager;
  std::vector<std::string> frameworks;
  records::u64 total_folders = 0;
  records::u64 total_files = 0;
  std::vector<WorkspaceMapPath> folders;
  std::vector<WorkspaceMapPath> files;
  static constexpr std::string_view record_name = "WorkspaceMap";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(WorkspaceMap, (), (root, package_manager, frameworks, total_folders, total_files, folders, files))

// Keeps the entries that pass the guard against the canonical root.
void keep_guarded_entries(WorkspaceMapSnapshot& snapshot, const std::string& canonical_root,
                          bool include_credential_files);

WorkspaceMap build_workspace_map(WorkspaceMapSnapshot snapshot);

}  // namespace tovrane::search
