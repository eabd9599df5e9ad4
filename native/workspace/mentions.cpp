// Mention walks and ranking; rules in mentions.hpp.
#include "workspace/mentions.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/file_reading.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"
#include "workspace/folder_listings.hpp"

namespace tovrane::workspace {

namespace {

// The two flags differ for a link to a folder: it sorts among the folders but is not entered and
// is reported with is_dir false.
struct WalkEntry {
  std::string name_bytes;
  bool sorts_as_folder = false;  // through links
  bool is_folder = false;        // the entry itself, not following links
};

// The folder's entries in walk order, or the listing's error text. Entries
// whose own metadata cannot be read are left out.
Result<std::vector<WalkEntry>> list_in_walk_order(const std::string& folder) {
  std::vector<WalkEntry> entries;
  // A failure part-way keeps what was listed, quietly.
  const platform::FolderListing listing = platform::list_folder(folder, [&](const platform::FolderEntry& entry) {
    const platform::EntryKind kind = entry.resolved_kind();
    if (kind == platform::EntryKind::unknown) return true;  // cannot be looked at: left out
    bool folder_like = kind == platform::EntryKind::folder;
    if (kind == platform::EntryKind::link) {
      struct stat target;
      // The name is looked up relative to the open folder, and flags of 0 follow the link. A
      // dangling link makes the call fail and so sorts with the files.
      folder_like = ::fstatat(entry.folder_descriptor, std::string(entry.name).c_str(), &target, 0) == 0 &&
                    S_ISDIR(target.st_mode);
    }
    entries.push_back(WalkEntry{std::string(entry.name), folder_like, kind == platform::EntryKind::folder});
    return true;
  });
  if (listing.failed_to_open)
    return make_error("Failed to read " + text::lossy_utf8(folder) + ": " + platform::os_error_text(listing.error));
  // std::string compares bytes as unsigned values, so "B.txt" (0x42) comes before "b" (0x62)
  // whatever the locale.
  std::stable_sort(entries.begin(), entries.end(), [](const WalkEntry& left, const WalkEntry& right) {
    if (left.sorts_as_folder != right.sorts_as_folder) return left.sorts_as_folder;
    return left.name_bytes < right.name_bytes;
  });
  return entries;
}

MentionItem item_of(const std::string& full_path, const WalkEntry& entry) {
  MentionItem item;
  // A name that is not valid UTF-8 is returned empty, while the path keeps a readable lossy form.
  // Ranked by its empty name, such an item falls into the last match class.
  item.name = text::is_valid_utf8(entry.name_bytes) ? entry.name_bytes : std::string();
  item.path = text::lossy_utf8(full_path);
  item.is_dir = entry.is_folder;
  return item;
}

Result<void> check_goes_on(const WalkGoesOn& goes_on) {
  // An empty function means that nobody can stop the walk; it must be tested first, since calling
  // an empty std::function throws.
  if (goes_on && !goes_on()) return make_error(std::string(walk_stopped_text));
  return {};
}

// One object serves the whole recursion, so the limit counts items across all folders. It holds
// goes_on by reference, and the caller's function must outlive the walk.
class ListingWalk {
 public:
  ListingWalk(std::size_t limit, const WalkGoesOn& goes_on) : limit_(limit), goes_on_(goes_on) {}

  Result<void> walk(const std::string& folder, int depth, bool is_root) {
    // A folder at depth 12 is still listed, so its entries are returned, but a folder among them
    // would be depth 13 and stays closed. These checks come before goes_on, which is therefore not
    // asked for folders that won't be listed.
    if (depth > deepest_mention_depth || items.size() >= limit_) return {};
    TRY_VOID(check_goes_on(goes_on_));
    auto entries = list_in_walk_order(folder);
    if (!entries.ok()) {
      if (is_root) return std::move(entries).take_error();
      return {};
    }
    for (const auto& entry : *entries) {
      // Tested again for each entry because the recursion below may have filled the list.
      if (items.size() >= limit_) break;
      if (is_mention_skipped_name(entry.name_bytes)) continue;
      std::string full_path = platform::join_path_text(folder, entry.name_bytes);
      // Added before its contents are walked, which gives the pre-order: a folder is followed at
      // once by what lies in it.
      items.push_back(item_of(full_path, entry));
      // A nested listing failure returns success, so the error that can travel up from here is the
      // stop requested through goes_on.
      if (entry.is_folder) TRY_VOID(walk(full_path, depth + 1, false));
    }
    return {};
  }

  std::vector<MentionItem> items;

 private:
  std::size_t limit_;
  const WalkGoesOn& goes_on_;
};

// Carries the real path for opening folders and its lowered form for matching, side by side. The
// query must arrive trimmed and lowered, as search_items_for_mentions prepares it.
class MatchingWalk {
 public:
  MatchingWalk(std::string query, std::string kind, const WalkGoesOn& goes_on)
      : query_(std::move(query)), kind_(std::move(kind)), goes_on_(goes_on) {}

  Result<void> walk(const std::string& folder, const std::string& lowered_folder, int depth, bool is_root) {
    // Tested only on entering a folder. A folder already being read is finished, so the list can
    // grow well past 999 before the walk winds down.
    if (depth > deepest_mention_depth || items.size() > matching_walk_stop) return {};
    TRY_VOID(check_goes_on(goes_on_));
    auto entries = list_in_walk_order(folder);
    if (!entries.ok()) {
      if (is_root) return std::move(entries).take_error();
      return {};
    }
    for (const auto& entry : *entries) {
      if (is_mention_skipped_name(entry.name_bytes)) continue;
      std::string full_path = platform::join_path_text(folder, entry.name_bytes);
      // Lower-casing the folder once and the name per entry gives the
      // lowered path: the only context rule (final sigma) stops at "/".
      // The path ends with the name, so a match in the name is one in the
      // path: the path alone is searched.
      std::string lowered_name = text::lower_case(
          text::is_valid_utf8(entry.name_bytes) ? entry.name_bytes : text::lossy_utf8(entry.name_bytes));
      std::string lowered_path = platform::join_path_text(lowered_folder, lowered_name);
      // A kind other than "folders" or "files" filters nothing. Links count as files here, even
      // when they lead to a folder.
      bool kind_passes = kind_ == "folders" ? entry.is_folder : kind_ == "files" ? !entry.is_folder : true;
      bool found = lowered_path.find(query_) != std::string::npos;
      if (kind_passes && found) items.push_back(item_of(full_path, entry));
      // Entered whether or not the folder itself matched, since a match of the wanted kind may lie
      // below it.
      if (entry.is_folder) TRY_VOID(walk(full_path, lowered_path, depth + 1, false));
    }
    return {};
  }

  std::vector<MentionItem> items;

 private:
  std::string query_;
  std::string kind_;
  const WalkGoesOn& goes_on_;
};

Result<void> check_root_exists(const std::string& root) {
  struct stat status;
  // stat follows links, so the root may be a link to a folder. A root that is a file passes here
  // and fails later, when the walk tries to list it.
  if (::stat(root.c_str(), &status) != 0) return make_error("Workspace root does not exist: " + root);
  return {};
}

// White space at both ends, by Unicode's White_Space property.
std::string trim_white_space(const std::string& text) {
  int32_t length = static_cast<int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    // U8_NEXT moves its index past the character, so a copy is advanced and begin follows only
    // once the character proved to be white space. Malformed bytes give a negative c and end the
    // trimming.
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  // Bounded by begin, so text that is all white space ends with begin equal to end and yields an
  // empty string. For "  APP  " begin is 2 and end is 5, which leaves three bytes.
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

bool is_mention_skipped_name(std::string_view name) {
  // The comparison is exact, so "build" is skipped but "Build" is not. Files with these names are
  // skipped as well as folders.
  static constexpr std::array<std::string_view, 16> skipped = {
      ".git",  "dist",  ".venv", ".codex",   "target",    ".cache",      ".gemini",      ".agents",
      "build", ".next", "venv",  ".tovrane", ".DS_Store", "__pycache__", ".antigravity", "node_modules"};
  return std::find(skipped.begin(), skipped.end(), name) != skipped.end();
}

// Tuples compare field by field and the smaller key ranks first. For the query "app", the name
// "app" gives class 0, "application" 1, "myapp" 2, and an item matched only through its folder's
// path 3.
MentionRankKey mention_rank_key(const MentionItem& item, std::string_view lowered_query) {
  std::string lowered_name = text::lower_case(item.name);
  int match_class = 3;
  if (lowered_name == lowered_query)
    match_class = 0;
  else if (lowered_name.starts_with(lowered_query))
    match_class = 1;
  else if (lowered_name.find(lowered_query) != std::string::npos)
    match_class = 2;
  // Depth counts separators; "/" is this platform's one separator.
  std::size_t separators = static_cast<std::size_t>(std::count(item.path.begin(), item.path.end(), '/'));
  return {match_class, item.is_dir ? 0 : 1, separators, item.path.size(), text::lower_case(item.path)};
}

std::size_t clamp_mention_count(std::optional<std::size_t> requested, std::size_t fallback, std::size_t most) {
  std::size_t count = requested.value_or(fallback);
  // The fallback is clamped as well, and 0 becomes 1. The value of most must be at least 1,
  // because std::clamp needs its bounds in order.
  return std::clamp<std::size_t>(count, 1, most);
}

Result<std::vector<MentionItem>> list_items_for_mentions(const std::string& root, std::optional<std::size_t> max_items,
                                                         const WalkGoesOn& goes_on) {
  TRY_VOID(check_root_exists(root));
  ListingWalk walk(clamp_mention_count(max_items, 10000, 10000), goes_on);
  TRY_VOID(walk.walk(root, 0, true));
  // The list is a member of walk, not a local variable, so without the move it would be copied.
  return std::move(walk.items);
}

Result<std::vector<MentionItem>> search_items_for_mentions(const std::string& root, const std::string& query,
                                                           const std::string& kind, std::size_t limit,
                                                           const WalkGoesOn& goes_on) {
  TRY_VOID(check_root_exists(root));
  std::string lowered_query = text::lower_case(trim_white_space(query));
  // Comes after the root check, so a missing root is reported even for a blank query. An empty
  // query would otherwise match every path.
  if (lowered_query.empty()) return std::vector<MentionItem>{};
  MatchingWalk walk(lowered_query, kind, goes_on);
  TRY_VOID(walk.walk(root, text::lower_case(text::lossy_utf8(root)), 0, true));

  // Each key carries the index of its item, so the items stay in place during the sort and are
  // moved out afterwards, each at most once. Equal keys keep walk order because the sort is
  // stable.
  std::vector<std::pair<MentionRankKey, std::size_t>> ranked;
  ranked.reserve(walk.items.size());
  for (std::size_t at = 0; at < walk.items.size(); ++at)
    ranked.emplace_back(mention_rank_key(walk.items[at], lowered_query), at);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  std::vector<MentionItem> kept;
  for (std::size_t at = 0; at < ranked.size() && kept.size() < limit; ++at)
    kept.push_back(std::move(walk.items[ranked[at].second]));
  return kept;
}

}  // namespace tovrane::workspace
