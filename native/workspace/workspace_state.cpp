// The two lookups every window-scoped command starts with.
#include "workspace/workspace_state.hpp"

namespace tovrane::workspace {

std::string no_workspace_text(std::string_view label) {
  return "No workspace is open for window " + std::string(label);
}

commands::Task<Result<IndexerHandle>> lookup_workspace_indexer(WorkspaceState& state, std::string label) {
  // Outlives the block below, so the copied shared_ptr keeps the indexer alive after the state
  // lock is released, even if its map entry is then removed.
  IndexerHandle handle;
  {
    auto map = co_await state.indexers.lock();
    auto found = map->find(label);
    if (found != map->end()) handle = found->second;
  }
  // Null if the label has no entry or its entry holds a null handle.
  if (!handle) co_return make_error(no_workspace_text(label));
  co_return handle;
}

commands::Task<Result<std::string>> resolve_workspace_root(WorkspaceState& state, std::string label) {
  auto handle = co_await lookup_workspace_indexer(state, std::move(label));
  if (!handle.ok()) co_return std::move(handle).take_error();
  // The lookup has already released the state lock, so waiting here for a long folder read doesn't
  // block other windows' lookups.
  auto indexer = co_await (*handle)->lock();
  co_return indexer->root;
}

}  // namespace tovrane::workspace
