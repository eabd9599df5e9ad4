// The project text search: a plain substring search over the text files of
// the workspace, all at once or streamed in batches with a cancel.
//
// Walk: the shared project walk (project_walk.hpp), depth first and
// pre-order, on one thread; worker threads search the files it lists and
// the matches come out in walk order, as from a single thread. A start folder that cannot be listed ends the search
// with "Failed to read {folder}: {error}"; a folder below it that cannot be listed is skipped. Files with a binary
// extension, over 5 MiB or not valid UTF-8 are skipped silently.
//
// Matching: the query trimmed, matched with the workspace search's matcher
// as a literal (ignoring case unless asked), line by line, without overlaps.
// Columns are 1 + the byte offset of the match in the line as read, also
// when case is ignored; the preview is the first 500 characters of the line.
// The search stops at the 1,000th match.
//
// Cancel: SearchState keeps the running streams and the ids cancelled before
// their stream started. A cancel reaches a running stream at once; one sent
// before the stream starts cancels it when it starts; one for a stream that
// has just ended is dropped, so it cannot stop a later search with that id.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "records/result.hpp"
#include "search/search_records.hpp"
#include "search/search_state.hpp"

namespace tovrane::search {

inline constexpr std::size_t project_search_match_limit = 1'000;
inline constexpr std::size_t project_search_size_limit = 5'242'880;
inline constexpr std::size_t project_search_preview_characters = 500;
inline constexpr std::size_t project_search_batch_size = 50;

struct ProjectTextSearchRequest {
  std::string workspace_root;
  std::string query;  // trimmed, not empty
  bool case_sensitive = false;
};

// Calls on_match for each match in walk order; a false answer stops the
// search. should_stop is asked before each entry. The error is the failure
// text of the walk.
Result<void> search_project_files(const ProjectTextSearchRequest& request,
                                  const std::function<bool(SearchMatch&&)>& on_match,
                                  const std::function<bool()>& should_stop);

// A running stream's registration; the flag is set by a cancel.
struct ProjectStream {
  std::string search_id;
  CancelFlag cancel;
};

// Registers a stream; its flag is already set when a cancel came first.
Result<ProjectStream> start_project_stream(SearchState& state, const std::string& search_id);
void end_project_stream(SearchState& state, const ProjectStream& stream);
Result<void> cancel_project_stream(SearchState& state, const std::string& search_id);

}  // namespace tovrane::search
