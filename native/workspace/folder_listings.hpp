// Folder listings of a window's workspace and their orders:
// - folder reads (get_folder_contents, refresh_folder, and refresh_folders
//   for each of its folders) answer the entries in the order the folder
//   listing yields them, unsorted;
// - the root listing answers folders first, then by name byte by byte;
// - the whole index is ordered by path byte by byte (no folders-first rule);
// - the name search answers in the index's own order, unsorted.
// All sorts are stable. Listings are records, written straight to JSON text
// as answers; the whole index is written while it is locked.
#pragma once

#include <string>
#include <vector>

#include <variant>

#include "records/written.hpp"
#include "workspace/workspace_records.hpp"
#include "workspace/workspace_state.hpp"

namespace tovrane::workspace {

// A folder or a file of the index.
using IndexItem = std::variant<FolderMeta, FileMeta>;

std::vector<IndexItem> list_root_items(const WorkspaceIndexer& indexer);
records::Written<std::vector<IndexItem>> list_all_items(const WorkspaceIndexer& indexer);
// lowered_pattern is already lower-cased.
std::vector<FileMeta> search_indexed_files(const WorkspaceIndexer& indexer, const std::string& lowered_pattern);

}  // namespace tovrane::workspace
