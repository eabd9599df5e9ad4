// Mention and path search: fresh walks of the disk below a folder the caller
// names, answering MentionItem lists. Rules:
// - Sixteen tool and dependency names are skipped (neither returned nor
//   entered), compared byte for byte; links are returned as non-folders and
//   never entered; the walk goes down to depth 12 (the root is depth 0).
// - Within a folder: folders first (judged through links), then names in
//   byte order.
// - The listing walk is depth first, pre-order, and stops at its limit; the
//   matching walk opens no further folder once more than 999 items matched.
// - A folder below the root that cannot be listed is skipped, so one
//   unreadable folder does not fail the whole walk; the root itself failing
//   still answers "Failed to read ...".
// - Matches are ranked by mention_rank_key.
// - A walk asks `goes_on` before each folder it lists and stops with
//   walk_stopped_text when it answers false (the window that asked closed).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "records/result.hpp"
#include "workspace/workspace_records.hpp"

namespace tovrane::workspace {

inline constexpr int deepest_mention_depth = 12;
inline constexpr std::size_t matching_walk_stop = 999;
inline constexpr std::size_t search_paths_limit = 500;
inline constexpr std::string_view walk_stopped_text = "The window that asked for it closed.";

using WalkGoesOn = std::function<bool()>;

bool is_mention_skipped_name(std::string_view name);

// (match class, folder flag, separators in the path, path length, lowered path)
using MentionRankKey = std::tuple<int, int, std::size_t, std::size_t, std::string>;
MentionRankKey mention_rank_key(const MentionItem& item, std::string_view lowered_query);

std::size_t clamp_mention_count(std::optional<std::size_t> requested, std::size_t fallback, std::size_t most);

Result<std::vector<MentionItem>> list_items_for_mentions(const std::string& root, std::optional<std::size_t> max_items,
                                                         const WalkGoesOn& goes_on = {});
Result<std::vector<MentionItem>> search_items_for_mentions(const std::string& root, const std::string& query,
                                                           const std::string& kind, std::size_t limit,
                                                           const WalkGoesOn& goes_on = {});

}  // namespace tovrane::workspace
