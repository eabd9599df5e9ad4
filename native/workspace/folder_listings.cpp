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

namespace {

// Sorted as small records and kept as places in the maps: the whole index
// is neither moved about by the sort nor copied. Every path shares the
// index's leading text, so each record carries the sixteen bytes after it:
// most comparisons end there, without reading the paths themselves from all
// over the maps.
void sort_by_path(WorkspaceIndexer& indexer) {
  struct Place {
    std::uint64_t head;
    std::uint64_t next;
    std::string_view path;
    WorkspaceIndexer::Place place;
  };
  std::vector<Place> order;
  order.reserve(indexer.folders.size() + indexer.files.size());
  for (const auto& [key, folder] : indexer.folders) order.push_back({0, 0, folder.path, {&folder, nullptr}});
  for (const auto& [key, file] : indexer.files) order.push_back({0, 0, file.path, {nullptr, &file}});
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
    return left.place.folder != nullptr && right.place.folder == nullptr;
  });
  indexer.path_order.clear();
  indexer.path_order.reserve(order.size());
  for (const Place& place : order) indexer.path_order.push_back(place.place);
  indexer.path_order_current = true;
}

}  // namespace

void write_all_items(WorkspaceIndexer& indexer, records::TextStream& stream) {
  // Sorted once for as long as no key comes or goes: asked again, the
  // first piece leaves at once.
  if (!indexer.path_order_current) sort_by_path(indexer);
  stream.piece() += '[';
  bool first = true;
  for (const WorkspaceIndexer::Place& place : indexer.path_order) {
    std::string& text = stream.piece();
    if (!first) text += ',';
    first = false;
    if (place.folder != nullptr)
      records::write_document(*place.folder, text);
    else
      records::write_document(*place.file, text);
    stream.hand_on_if_full();
  }
  stream.piece() += ']';
}

std::vector<FileMeta> search_indexed_files(const WorkspaceIndexer& indexer, const std::string& lowered_pattern) {
  std::vector<FileMeta> items;
  for (const auto& [key, file] : indexer.files)
    if (text::lower_case(file.name).find(lowered_pattern) != std::string::npos) items.push_back(file);
  return items;
}

}  // namespace tovrane::workspace
