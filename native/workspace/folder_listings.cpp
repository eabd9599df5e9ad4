// Listings of the folder index; orders in folder_listings.hpp.
#include "workspace/folder_listings.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/path_text.hpp"
#include "records/record.hpp"
#include "text/case.hpp"

namespace tovrane::workspace {

namespace {

const std::string& name_of(const IndexItem& item) {
  return std::visit([](const auto& meta) -> const std::string& { return meta.name; }, item);
}

bool is_folder(const IndexItem& item) {
  return std::visit([](const auto& meta) { return meta.is_dir; }, item);
}

}  // namespace

std::vector<IndexItem> list_root_items(const WorkspaceIndexer& indexer) {
  std::vector<IndexItem> items;
  // The root split once, not once per indexed entry.
  const auto root = platform::path_components(indexer.root);
  for (const auto& [key, folder] : indexer.folders)
    if (platform::is_direct_child_of(key, root)) items.emplace_back(folder);
  for (const auto& [key, file] : indexer.files)
    if (platform::is_direct_child_of(key, root)) items.emplace_back(file);
  std::stable_sort(items.begin(), items.end(), [](const IndexItem& left, const IndexItem& right) {
    bool left_folder = is_folder(left);
    if (left_folder != is_folder(right)) return left_folder;
    return name_of(left) < name_of(right);
  });
  return items;
}

std::uint64_t bytes_at(std::string_view text, std::size_t at) {
  std::uint64_t word = 0;
  for (std::size_t byte = 0; byte < 8; ++byte) {
    word <<= 8;
    if (at + byte < text.size()) word |= static_cast<unsigned char>(text[at + byte]);
  }
  return word;
}

records::Written<std::vector<IndexItem>> list_all_items(const WorkspaceIndexer& indexer) {
  // Sorted as small records and written from where the entries lie: the
  // whole index is neither moved about by the sort nor copied before writing.
  // Every path shares the index's leading text, so each record carries the
  // sixteen bytes after it: most comparisons end there, without reading the
  // paths themselves from all over the maps.
  struct Place {
    std::uint64_t head;
    std::uint64_t next;
    std::string_view path;
    const FolderMeta* folder;
    const FileMeta* file;
  };
  std::vector<Place> order;
  order.reserve(indexer.folders.size() + indexer.files.size());
  // Room for the text at once: the two names and the fixed keys and figures.
  std::size_t estimate = 2;
  for (const auto& [key, folder] : indexer.folders) {
    order.push_back({0, 0, folder.path, &folder, nullptr});
    estimate += folder.path.size() + folder.name.size() + 128;
  }
  for (const auto& [key, file] : indexer.files) {
    order.push_back({0, 0, file.path, nullptr, &file});
    estimate += file.path.size() + file.name.size() + 160;
  }
  std::size_t shared = order.empty() ? 0 : order.front().path.size();
  for (const Place& place : order) {
    const std::string_view first = order.front().path;
    shared = static_cast<std::size_t>(
        std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(std::min(shared, place.path.size())),
                      place.path.begin())
            .first -
        first.begin());
  }
  for (Place& place : order) {
    place.head = bytes_at(place.path, shared);
    place.next = bytes_at(place.path, shared + 8);
  }
  // By path byte by byte; a key in both maps (never, by the index's rules)
  // would list its folder first.
  std::sort(order.begin(), order.end(), [](const Place& left, const Place& right) {
    if (left.head != right.head) return left.head < right.head;
    if (left.next != right.next) return left.next < right.next;
    if (left.path != right.path) return left.path < right.path;
    return left.folder != nullptr && right.folder == nullptr;
  });
  records::Written<std::vector<IndexItem>> items;
  items.text.reserve(estimate);
  items.text += '[';
  for (const Place& place : order) {
    if (items.text.size() > 1) items.text += ',';
    if (place.folder != nullptr)
      records::write_document(*place.folder, items.text);
    else
      records::write_document(*place.file, items.text);
  }
  items.text += ']';
  return items;
}

std::vector<FileMeta> search_indexed_files(const WorkspaceIndexer& indexer, const std::string& lowered_pattern) {
  std::vector<FileMeta> items;
  for (const auto& [key, file] : indexer.files)
    if (text::lower_case(file.name).find(lowered_pattern) != std::string::npos) items.push_back(file);
  return items;
}

}  // namespace tovrane::workspace
