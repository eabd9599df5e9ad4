/*
 * Gathers results from several threads and hands them to a sink in batches. A push appends under
 * the lock and raises a counter; flush reads that counter without the lock, so a call with nothing
 * to send costs almost nothing. The closing batch holds no results of its own, so what still waits
 * must be flushed before it.
 */
#include "search/search_batches.hpp"

#include <utility>

namespace tovrane::search {

bool SearchBatches::push_file(WorkspaceSearchFileResult result) {
  auto locked = pending_.lock();
  if (!locked.ok()) return false;
  (*locked)->files.push_back(std::move(result));
  // Raised under the lock, as the reset in flush is, so the count stays in step with the lists.
  waiting_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool SearchBatches::push_name(WorkspaceSearchNameResult result) {
  auto locked = pending_.lock();
  if (!locked.ok()) return false;
  (*locked)->names.push_back(std::move(result));
  waiting_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void SearchBatches::flush(bool force) {
  // Nothing waits: this would send nothing. A result pushed meanwhile is
  // flushed by its pusher.
  if (waiting_.load(std::memory_order_relaxed) == 0) return;
  WorkspaceSearchBatch batch;
  {
    auto locked = pending_.lock();
    if (!locked.ok()) return;
    PendingSearchResults& pending = **locked;
    auto now = std::chrono::steady_clock::now();
    // Ten files 15 ms after the last flush stay pending, and last_flush is left alone, so the
    // interval runs on.
    if (!force && pending.files.size() < batch_file_threshold && now - pending.last_flush < batch_interval) return;
    // Another thread may have emptied the lists between the unlocked check and the lock.
    if (pending.files.empty() && pending.names.empty()) return;
    pending.last_flush = now;
    batch.files = std::exchange(pending.files, {});
    batch.names = std::exchange(pending.names, {});
    waiting_.store(0, std::memory_order_relaxed);
  }
  batch.files_searched = files_searched.load();
  // The lock is free by now, so two threads can be inside the sink at once.
  emit(std::move(batch));
}

void SearchBatches::emit_final(bool cancelled, bool limit_hit) {
  WorkspaceSearchBatch batch;
  batch.done = true;
  batch.cancelled = cancelled;
  batch.limit_hit = limit_hit;
  batch.files_searched = files_searched.load();
  emit(std::move(batch));
}

void SearchBatches::emit_failure(bool cancelled, std::string error) {
  WorkspaceSearchBatch batch;
  batch.done = true;
  batch.cancelled = cancelled;
  batch.error = std::move(error);
  emit(std::move(batch));
}

void SearchBatches::emit(WorkspaceSearchBatch batch) {
  batch.search_id = search_id_;
  sink_(batch);
}

WorkspaceSearchBatch empty_query_batch(std::string search_id) {
  WorkspaceSearchBatch batch;
  batch.search_id = std::move(search_id);
  batch.done = true;
  return batch;
}

}  // namespace tovrane::search
