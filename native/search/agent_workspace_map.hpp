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
#include <vector>

#include "records/json.hpp"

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

// Keeps the entries that pass the guard against the canonical root.
void keep_guarded_entries(WorkspaceMapSnapshot& snapshot, const std::string& canonical_root,
                          bool include_credential_files);

records::Value build_workspace_map(WorkspaceMapSnapshot snapshot);

}  // namespace tovrane::search
