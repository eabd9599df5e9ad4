// One workspace search on a blocking thread: builds the matcher, works out
// the folders to search, walks them in parallel and reports through the
// search's batches.
//
// Roots: each include entry trimmed, blank ones ignored, relative ones
// joined to the workspace root, kept when they exist (links followed). An
// entry equal to or inside another entry is searched once, through the
// outer one. No include entry at all searches the workspace root.
// Excludes resolve the same way; missing ones are dropped.
//
// Walk: hidden entries included, links never followed, ".ignore",
// ".gitignore", parent folders' ignore files, the repository's exclude file
// and git's global excludes honoured (inside a repository or not) unless
// include_ignored is set. Below the roots, entries with a skipped name and
// entries at or under an exclude path are left out whatever include_ignored
// says.
//
// Per file: a name hit (fewer than 200 so far, never for an include entry
// naming the file itself); no read for unread extensions or more than
// 5 MiB; a zero byte in the first 8,000 bytes makes it binary (still
// counted as searched); invalid UTF-8 is searched as U+FFFD. At most 1,000
// rows per file; the search stops once 10,000 matches were counted.
// The cancel flag and the match limit stop every thread at its next entry.
#pragma once

#include <cstddef>
#include <string>

#include "records/result.hpp"
#include "search/search_batches.hpp"
#include "search/search_records.hpp"
#include "search/search_state.hpp"

namespace tovrane::search {

inline constexpr std::size_t name_hits_limit = 200;
inline constexpr u64 searched_file_size_limit = 5'242'880;
inline constexpr std::size_t binary_probe_bytes = 8'000;
inline constexpr u64 total_matches_limit = 10'000;
inline constexpr std::size_t rows_per_file_limit = 1'000;

struct WorkspaceSearchRequest {
  std::string workspace_root;
  std::string query;  // as received, not trimmed
  WorkspaceSearchOptions options;
  CancelFlag cancel;
  std::size_t threads = 0;  // 0: the processor count clamped to 2..12
};

// Runs the whole search and emits its batches. Fails only when the matcher
// gives up on a text (the message says why); the caller reports that as
// the search's failure.
Result<void> search_workspace_files(const WorkspaceSearchRequest& request, SearchBatches& batches);

// The thread count of a search on this machine.
std::size_t walker_thread_count();

}  // namespace tovrane::search
