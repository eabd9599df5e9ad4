// Folder scans and index refreshes; rules in folder_index.hpp.
#include "workspace/folder_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "platform/file_descriptor.hpp"
#include "platform/file_reading.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "records/record.hpp"
#include "text/case.hpp"
#include "text/collation.hpp"
#include "text/utf8.hpp"
#include "workspace/folder_listings.hpp"

namespace tovrane::workspace {

namespace {

bool is_unindexed_name(std::string_view name) { return name == ".DS_Store" || name == ".git"; }

// A folder lists its children under its joined components, so every
// spelling of one folder meets; a path's parent key is parent_path_text.
std::string folder_key(std::string_view folder) {
  return platform::joined_components(platform::path_components(folder));
}

records::u128 nanoseconds_since_1970(const timespec& time) {
  if (time.tv_sec < 0) return 0;
  return static_cast<records::u128>(time.tv_sec) * 1'000'000'000u + static_cast<records::u128>(time.tv_nsec);
}

// path_text is already valid UTF-8.
FileMeta meta_from_status(std::string path_text, std::string name, const struct stat& status) {
  FileMeta meta;
  meta.path = std::move(path_text);
  meta.extension = platform::name_extension(name);
  meta.name = std::move(name);
  meta.is_dir = S_ISDIR(status.st_mode);
  meta.size_bytes = static_cast<records::u64>(status.st_size);
  meta.modified_time = nanoseconds_since_1970(status.st_mtim);
  meta.is_symlink = S_ISLNK(status.st_mode);  // never, as stat follows links
  return meta;
}

// The explorer's order, so that the page's own sort of a listing finds it
// sorted and costs one comparison an entry. The page's order stays the rule;
// ties keep the folder's order, as the page's stable sort does.
void sort_for_display(std::vector<FileMeta>& entries) {
  std::vector<text::CollatedText> names;
  names.reserve(entries.size());
  for (const FileMeta& entry : entries) names.push_back(text::collated_text(text::lower_case(entry.name)));
  // Sorted as small records side by side, not as places in the entries and
  // names: most comparisons end in the first sixteen bytes of the weights,
  // without reading either from all over memory.
  struct Place {
    std::uint64_t head;
    std::uint64_t next;
    std::size_t at;
    bool is_dir;
    bool ranked;
  };
  std::vector<Place> order;
  order.reserve(entries.size());
  for (std::size_t at = 0; at < entries.size(); ++at) {
    const text::CollatedText& name = names[at];
    order.push_back({name.ranked ? bytes_at(name.weights, 0) : 0, name.ranked ? bytes_at(name.weights, 8) : 0, at,
                     entries[at].is_dir, name.ranked});
  }
  std::sort(order.begin(), order.end(), [&names](const Place& a, const Place& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    if (a.ranked && b.ranked) {
      if (a.head != b.head) return a.head < b.head;
      if (a.next != b.next) return a.next < b.next;
    }
    const int collated = text::compare_collated(names[a.at], names[b.at]);
    if (collated != 0) return collated < 0;
    return a.at < b.at;
  });
  // Moved into place along the permutation's cycles: a second vector of a
  // large folder's entries cost more in fresh pages than all the moves.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start].at == start) continue;  // in place, or its cycle is done
    FileMeta held = std::move(entries[start]);
    std::size_t to = start;
    while (order[to].at != start) {
      const std::size_t from = order[to].at;
      entries[to] = std::move(entries[from]);
      order[to].at = to;
      to = from;
    }
    entries[to] = std::move(held);
    order[to].at = to;
  }
}

// What one scan found on disk, before it touches the index.
struct FolderReading {
  bool opened = false;
  std::vector<FileMeta> entries;
};

void report_unreadable(const std::string& folder, std::string_view name) {
  std::string error = platform::os_error_text(errno);
  std::fprintf(stderr, "[WorkspaceIndexer] Error getting metadata %s: %s\n",
               text::lossy_utf8(platform::join_path_text(folder, name)).c_str(), error.c_str());
}

FolderReading read_folder(const std::string& folder) {
  FolderReading reading;
  // Names are checked one by one, so the folder is the only part of an
  // entry's path that can need the lossy form: decided once per scan.
  const bool folder_is_text = text::is_valid_utf8(folder);
  // A failure part-way ends the scan quietly, as the end of the folder does.
  const platform::FolderListing listing = platform::list_folder(folder, [&](const platform::FolderEntry& entry) {
    const std::string_view name = entry.name;
    if (!text::is_valid_utf8(name) || is_unindexed_name(name)) return true;
    // Relative to the open folder: no walk from the root for every entry.
    // The name is a listing's name, so it ends in a NUL.
    struct stat status {};
    if (::fstatat(entry.folder_descriptor, name.data(), &status, 0) != 0) {
      report_unreadable(folder, name);
      return true;
    }
    std::string path = platform::join_path_text(folder, name);
    if (!folder_is_text) path = text::lossy_utf8(path);
    reading.entries.push_back(meta_from_status(std::move(path), std::string(name), status));
    return true;
  });
  if (listing.failed_to_open) {
    std::fprintf(stderr, "[WorkspaceIndexer] Error reading directory %s: %s\n", text::lossy_utf8(folder).c_str(),
                 platform::os_error_text(listing.error).c_str());
    return reading;
  }
  reading.opened = true;
  sort_for_display(reading.entries);
  return reading;
}

}  // namespace

WorkspaceIndexer new_workspace_indexer(std::string root) {
  WorkspaceIndexer indexer;
  indexer.root = std::move(root);
  return indexer;
}

Result<FileMeta> read_file_meta(const std::string& path, std::string name) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return make_error(platform::os_error_text(errno));
  return file_meta_of(path, std::move(name), status);
}

FileMeta file_meta_of(std::string path, std::string name, const struct stat& status) {
  if (!text::is_valid_utf8(path)) path = text::lossy_utf8(path);
  return meta_from_status(std::move(path), std::move(name), status);
}

FolderMeta folder_meta_of(const FileMeta& entry) {
  FolderMeta folder;
  folder.path = entry.path;
  folder.name = entry.name;
  folder.is_dir = true;
  folder.child_count = 0;
  folder.last_modified = entry.modified_time;
  return folder;
}

namespace {

// A key came or went: the listing by path is sorted again when next asked.
void keys_changed(WorkspaceIndexer& indexer) {
  indexer.path_order_current = false;
  indexer.path_order.clear();
}

void store_in_maps(WorkspaceIndexer& indexer, const FileMeta& entry) {
  bool changed = false;
  if (entry.is_dir) {
    changed = indexer.files.erase(entry.path) > 0;
    changed = indexer.folders.insert_or_assign(entry.path, folder_meta_of(entry)).second || changed;
  } else {
    changed = indexer.folders.erase(entry.path) > 0;
    changed = indexer.files.insert_or_assign(entry.path, entry).second || changed;
  }
  if (changed) keys_changed(indexer);
}

}  // namespace

void store_entry(WorkspaceIndexer& indexer, const FileMeta& entry) {
  if (auto parent = platform::parent_path_text(entry.path)) indexer.children[*parent].insert(entry.path);
  store_in_maps(indexer, entry);
}

void erase_entry(WorkspaceIndexer& indexer, const std::string& key) {
  if (indexer.files.erase(key) + indexer.folders.erase(key) > 0) keys_changed(indexer);
  if (auto parent = platform::parent_path_text(key)) {
    auto siblings = indexer.children.find(*parent);
    if (siblings != indexer.children.end()) {
      siblings->second.erase(key);
      if (siblings->second.empty()) indexer.children.erase(siblings);
    }
  }
}

namespace {

// Puts one opened folder's reading in place of what the index held below it.
// A folder read again mostly lists what it held: those entries are replaced
// where they stand and keep their keys, and only what it no longer lists
// leaves both maps.
void store_scan(WorkspaceIndexer& indexer, const std::string& folder, std::vector<FileMeta> entries) {
  auto& held = indexer.children[folder_key(folder)];
  std::unordered_set<std::string> listed;
  listed.reserve(entries.size());
  for (auto& entry : entries) {
    auto key = held.extract(entry.path);
    const bool was_held = !key.empty();
    if (was_held)
      listed.insert(std::move(key));
    else
      listed.insert(entry.path);
    // A key not held below its folder is in neither map, and a held one in
    // the other map only when it changed kind.
    if (entry.is_dir) {
      auto found = was_held ? indexer.folders.find(entry.path) : indexer.folders.end();
      if (found != indexer.folders.end()) {
        found->second = folder_meta_of(entry);
        continue;
      }
      if (was_held) indexer.files.erase(entry.path);
      indexer.folders.emplace(entry.path, folder_meta_of(entry));
      keys_changed(indexer);
    } else {
      auto found = was_held ? indexer.files.find(entry.path) : indexer.files.end();
      if (found != indexer.files.end()) {
        found->second = std::move(entry);
        continue;
      }
      if (was_held) indexer.folders.erase(entry.path);
      indexer.files.emplace(entry.path, std::move(entry));
      keys_changed(indexer);
    }
  }
  for (const auto& gone : held) {
    indexer.folders.erase(gone);
    indexer.files.erase(gone);
  }
  if (!held.empty()) keys_changed(indexer);
  held = std::move(listed);
}

}  // namespace

commands::Task<std::vector<FileMeta>> scan_workspace_folder(WorkspaceIndexer& indexer, std::string folder) {
  auto reading = co_await commands::run_blocking([&folder] { return read_folder(folder); });
  if (!reading.ok() || !reading->opened) co_return std::vector<FileMeta>{};
  store_scan(indexer, folder, reading->entries);
  co_return std::move(reading->entries);
}

namespace {

using IndexerTurn = commands::AsyncMutex<WorkspaceIndexer>::Queued;

// Stores what the scan read, in the turn taken when it was asked for.
// Apart from the answer: a large folder's entries cost about as long to
// index as to send. On the blocking pool, as a task spawned from a worker
// starts on that worker at once and would hold the answer back until the end.
commands::Task<void> store_reading(IndexerHandle /*kept alive with its turn*/, IndexerTurn turn, std::string folder,
                                   FolderReading reading) {
  auto indexer = co_await turn.take();
  auto done = co_await commands::run_blocking([&] { store_scan(*indexer, folder, std::move(reading.entries)); });
  if (!done.ok()) std::fprintf(stderr, "[WorkspaceIndexer] Error storing a folder scan: %s\n", done.error().c_str());
}

}  // namespace

commands::Task<records::Written<std::vector<FileMeta>>> scan_workspace_folder_answer(commands::Runtime& runtime,
                                                                                     IndexerHandle handle,
                                                                                     std::string folder) {
  // The turn is taken on arrival and the folder read without the lock.
  auto turn = handle->queue(co_await boost::asio::this_coro::executor);
  // The answer is written in the blocking job, so the entries then move
  // into the index uncopied.
  struct Read {
    FolderReading reading;
    records::Written<std::vector<FileMeta>> answer;
  };
  auto read = co_await commands::run_blocking([&folder] {
    Read done{read_folder(folder), {}};
    records::write_document(done.reading.entries, done.answer.text);
    return done;
  });
  if (!read.ok()) co_return records::Written<std::vector<FileMeta>>{"[]"};
  if (read->reading.opened)
    runtime.spawn(store_reading(std::move(handle), std::move(turn), std::move(folder), std::move(read->reading)));
  co_return std::move(read->answer);
}

commands::Task<void> initialize_workspace_index(WorkspaceIndexer& indexer) {
  std::fprintf(stderr, "[WorkspaceIndexer] Initializing workspace indexer...\n");
  (void)co_await scan_workspace_folder(indexer, indexer.root);
  std::fprintf(stderr, "[WorkspaceIndexer] Workspace initialized successfully\n");
}

commands::Task<void> apply_file_change_to_index(std::string label, std::string path, std::string kind,
                                                std::shared_ptr<WorkspaceState> state) {
  auto handle = co_await lookup_workspace_indexer(*state, std::move(label));
  if (!handle.ok()) co_return;
  auto indexer = co_await (*handle)->lock();
  if (kind == "create" || kind == "modify") {
    std::string name = platform::final_name(path);
    if (is_unindexed_name(name)) co_return;
    auto meta = co_await commands::run_blocking([&path, &name] { return read_file_meta(path, name); });
    if (!meta.ok() || !meta->ok()) co_return;
    store_entry(*indexer, meta->value());
  } else if (kind == "remove") {
    erase_entry(*indexer, path);
  }
}

}  // namespace tovrane::workspace
