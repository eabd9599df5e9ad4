// The batches of one workspace search. Walker threads push file results
// and name hits into one pending list; a flush takes the whole list out
// under the lock and emits it outside the lock, so no result is sent twice
// or lost and no walker waits on the window. An unforced flush sends only
// when 64 file results are waiting or 40 ms have passed since the last
// batch (pending name hits alone never trigger it), and never sends an
// empty batch. Only the last batch carries done, cancelled, limit_hit and
// an error.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "commands/guarded.hpp"
#include "search/search_records.hpp"

namespace tovrane::search {

// Hands one batch to the window; its failures are the sink's to ignore.
using BatchSink = std::function<void(const WorkspaceSearchBatch&)>;

struct PendingSearchResults {
  std::vector<WorkspaceSearchFileResult> files;
  std::vector<WorkspaceSearchNameResult> names;
  std::chrono::steady_clock::time_point last_flush = std::chrono::steady_clock::now();
};

inline constexpr std::size_t batch_file_threshold = 64;
inline constexpr std::chrono::nanoseconds batch_interval = std::chrono::milliseconds(40);

class SearchBatches {
 public:
  SearchBatches(std::string search_id, BatchSink sink) : search_id_(std::move(search_id)), sink_(std::move(sink)) {}

  std::atomic<u64> files_searched{0};

  // False when the pending lock is unusable (the result is dropped).
  bool push_file(WorkspaceSearchFileResult result);
  bool push_name(WorkspaceSearchNameResult result);

  void flush(bool force);
  // The last batch of a search that walked.
  void emit_final(bool cancelled, bool limit_hit);
  // The last batch of a search that could not walk (files_searched 0).
  void emit_failure(bool cancelled, std::string error);

 private:
  void emit(WorkspaceSearchBatch batch);

  std::string search_id_;
  BatchSink sink_;
  // Results waiting, readable without the lock: walker threads flush after
  // every file, and most files add nothing.
  std::atomic<std::size_t> waiting_{0};
  commands::Guarded<PendingSearchResults> pending_{"Search results are unavailable"};
};

// The one batch of a query that is empty once trimmed.
WorkspaceSearchBatch empty_query_batch(std::string search_id);

}  // namespace tovrane::search
