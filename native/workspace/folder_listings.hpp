// Folder listings of a window's workspace and their orders:
// - folder reads (get_folder_contents, refresh_folder) answer the entries in
//   the explorer's order
//   (workspace/folder_index.hpp);
// - the root listing answers folders first, then by name byte by byte;
// - the whole index is ordered by path byte by byte (no folders-first rule);
// - the name search answers in the index's own order, unsorted.
// All sorts are stable. Listings are records, written straight to JSON text
// as answers; the whole index is written while it is locked, handed on piece
// by piece as it is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <variant>

#include "records/written.hpp"
#include "workspace/workspace_records.hpp"
#include "workspace/workspace_state.hpp"

namespace tovrane::workspace {

// A folder or a file of the index.
using IndexItem = std::variant<FolderMeta, FileMeta>;

std::vector<IndexItem> list_root_items(const WorkspaceIndexer& indexer);
// Writes the whole index, a std::vector<IndexItem>, into the stream; its
// caller ends the stream, finished or failed.
void write_all_items(WorkspaceIndexer& indexer, records::TextStream& stream);
// lowered_pattern is already lower-cased.
std::vector<FileMeta> search_indexed_files(const WorkspaceIndexer& indexer, const std::string& lowered_pattern);

// Eight bytes of `text` from `at` as one number that orders as the bytes do
// (unsigned, first byte highest), zeros past its end: a sort key that ends
// most comparisons without reading the text.
std::uint64_t bytes_at(std::string_view text, std::size_t at);

}  // namespace tovrane::workspace
