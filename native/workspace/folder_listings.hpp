// Folder listings of a window's workspace and their orders:
// - folder reads (get_folder_contents, refresh_folder) answer the entries in
//   the order the folder listing yields them, unsorted;
// - the root listing answers folders first, then by name byte by byte;
// - the whole index is ordered by path byte by byte (no folders-first rule);
// - the name search answers in the index's own order, unsorted.
// All sorts are stable and look at the JSON objects themselves; an entry
// that cannot be turned into JSON is null in its place.
#pragma once

#include <string>
#include <vector>

#include "records/json.hpp"
#include "workspace/workspace_records.hpp"
#include "workspace/workspace_state.hpp"

namespace tovrane::workspace {

using JsonList = std::vector<records::Value>;

std::vector<records::Value> collect_entry_file_meta(const std::vector<FileMeta>& entries);
JsonList list_root_items(const WorkspaceIndexer& indexer);
JsonList list_all_items(const WorkspaceIndexer& indexer);
// lowered_pattern is already lower-cased.
JsonList search_indexed_files(const WorkspaceIndexer& indexer, const std::string& lowered_pattern);

bool compare_entries(const records::Value& left, const records::Value& right);
void sort_items_by_path(JsonList& items);

}  // namespace tovrane::workspace
