// The folder index of one window: one-level folder scans and the refresh of
// single paths after file changes. Rules:
// - A scan lists one folder, forgets that folder's direct children, then
//   indexes every entry whose name is valid UTF-8 and is not exactly
//   ".DS_Store" or ".git" and whose metadata (read through links) can be
//   read. A folder that cannot be opened leaves the index unchanged. A
//   listing comes in the explorer's order: folders first, then by
//   lower-cased name in collation order (text/collation.hpp).
// - A refresh stores the path's fresh record ("create", "modify") or removes
//   its key ("remove"); records below a removed folder stay.
// - A key stands in one map only: storing a folder drops a file record of
//   the same key and the other way round, so a path that changed kind is
//   listed once.
// - Diagnostics go to standard error with the "[WorkspaceIndexer]" prefix.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/runtime.hpp"
#include "records/result.hpp"
#include "records/written.hpp"
#include "workspace/workspace_records.hpp"
#include "workspace/workspace_state.hpp"

namespace tovrane::workspace {

WorkspaceIndexer new_workspace_indexer(std::string root);

// Metadata read through links turned into an entry; the error is the
// operating-system error text.
Result<FileMeta> read_file_meta(const std::string& path, std::string name);
// The same from metadata already read.
FileMeta file_meta_of(std::string path, std::string name, const struct stat& status);
FolderMeta folder_meta_of(const FileMeta& entry);

// Stores one entry in the map its kind belongs to (and out of the other).
void store_entry(WorkspaceIndexer& indexer, const FileMeta& entry);
// Removes the key from the file map, then from the folder map.
void erase_entry(WorkspaceIndexer& indexer, const std::string& key);

// Caller holds the indexer lock, or the indexer is not shared yet.
commands::Task<std::vector<FileMeta>> scan_workspace_folder(WorkspaceIndexer& indexer, std::string folder);
// The same scan answered as the listing's JSON text once the folder is
// read. It takes its turn at the indexer's lock when called but reads
// without it; the index takes the entries after the answer, in a task of
// `runtime` that stores them in that turn, so whoever locks the indexer
// after the call finds them stored.
commands::Task<records::Written<std::vector<FileMeta>>> scan_workspace_folder_answer(commands::Runtime& runtime,
                                                                                     IndexerHandle indexer,
                                                                                     std::string folder);
commands::Task<void> initialize_workspace_index(WorkspaceIndexer& indexer);

// One detached task per accepted change of a window's watcher. Failures are
// dropped without a trace.
commands::Task<void> apply_file_change_to_index(std::string label, std::string path, std::string kind,
                                                std::shared_ptr<WorkspaceState> state);

}  // namespace tovrane::workspace
