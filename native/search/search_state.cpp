/*
 * Lets a window's running searches be told to stop, and keeps recent replaces for undo. A search
 * registers, its walk polls the flag it was given, and at the end it unregisters with that same
 * flag. Cancelling the old searches and adding the new one happen under one lock, so other threads
 * see a single step.
 */
#include "search/search_state.hpp"

#include <chrono>

namespace tovrane::search {

std::string WorkspaceSearchState::next_undo_id(std::string_view label) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  std::uint64_t stamp = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  std::uint64_t last = last_undo_stamp_.load();
  std::uint64_t chosen = 0;
  do {
    // With last at 1000 and the clock at 990, this picks 1001. A failed exchange reloads last, so
    // a thread that loses the race to 1001 picks 1002.
    chosen = stamp > last ? stamp : last + 1;
  } while (!last_undo_stamp_.compare_exchange_weak(last, chosen));
  std::string id(label);
  id += '-';
  id += std::to_string(chosen);
  return id;
}

std::string search_key(std::string_view label, std::string_view search_id) {
  std::string key(label);
  key += "::";
  key += search_id;
  return key;
}

namespace {

void cancel_prefixed(std::unordered_map<std::string, CancelFlag>& searches, std::string_view label) {
  // The separator belongs to the prefix, so label `main` leaves `main2::s1` alone.
  std::string prefix = search_key(label, "");
  for (auto entry = searches.begin(); entry != searches.end();) {
    if (std::string_view(entry->first).starts_with(prefix)) {
      // The walk owns the flag too, so it still sees the stop after the entry is gone.
      entry->second->store(true);
      entry = searches.erase(entry);
    } else {
      ++entry;
    }
  }
}

}  // namespace

Result<void> cancel_window_searches(WorkspaceSearchState& state, std::string_view label) {
  auto locked = state.searches.lock();
  if (!locked.ok()) return make_error(locked.error());
  cancel_prefixed(**locked, label);
  return {};
}

Result<CancelFlag> register_search(WorkspaceSearchState& state, std::string_view label, std::string_view search_id) {
  auto locked = state.searches.lock();
  if (!locked.ok()) return make_error(locked.error());
  auto& searches = **locked;
  cancel_prefixed(searches, label);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  searches[search_key(label, search_id)] = flag;
  return flag;
}

void unregister_search(WorkspaceSearchState& state, const std::string& key, const CancelFlag& flag) {
  auto locked = state.searches.lock();
  if (!locked.ok()) return;
  auto& searches = **locked;
  auto entry = searches.find(key);
  // If the window has registered the same id again, the key holds a newer flag, and the older
  // search must leave it there.
  if (entry != searches.end() && entry->second == flag) searches.erase(entry);
}

bool remember_undo(WorkspaceSearchState& state, UndoEntry entry) {
  auto locked = state.undo_history.lock();
  if (!locked.ok()) return false;
  auto& history = **locked;
  history.push_back(std::move(entry));
  while (history.size() > undo_history_limit) history.pop_front();
  return true;
}

}  // namespace tovrane::search
