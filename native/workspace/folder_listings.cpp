// Listings of the folder index; orders in folder_listings.hpp.
#include "workspace/folder_listings.hpp"

#include <algorithm>

#include "platform/path_text.hpp"
#include "records/record.hpp"
#include "text/case.hpp"

namespace tovrane::workspace {

namespace {

template <class Record>
records::Value json_or_null(const Record& record) {
  auto value = records::to_value(record);
  return value.ok() ? std::move(value).value() : records::Value();
}

bool flag_of(const records::Value& item, std::string_view key) {
  const records::Value* field = item.find(key);
  return field != nullptr && field->is_bool() && field->as_bool();
}

std::string_view text_of(const records::Value& item, std::string_view key) {
  const records::Value* field = item.find(key);
  return field != nullptr && field->is_string() ? std::string_view(field->as_string()) : std::string_view();
}

}  // namespace

std::vector<records::Value> collect_entry_file_meta(const std::vector<FileMeta>& entries) {
  std::vector<records::Value> items;
  items.reserve(entries.size());
  for (const auto& entry : entries) items.push_back(json_or_null(entry));
  return items;
}

bool compare_entries(const records::Value& left, const records::Value& right) {
  bool left_folder = flag_of(left, "is_dir");
  bool right_folder = flag_of(right, "is_dir");
  if (left_folder != right_folder) return left_folder;
  return text_of(left, "name") < text_of(right, "name");
}

void sort_items_by_path(JsonList& items) {
  std::stable_sort(items.begin(), items.end(), [](const records::Value& left, const records::Value& right) {
    return text_of(left, "path") < text_of(right, "path");
  });
}

JsonList list_root_items(const WorkspaceIndexer& indexer) {
  JsonList items;
  // The root split once, not once per indexed entry.
  const auto root = platform::path_components(indexer.root);
  for (const auto& [key, folder] : indexer.folders)
    if (platform::is_direct_child_of(key, root)) items.push_back(json_or_null(folder));
  for (const auto& [key, file] : indexer.files)
    if (platform::is_direct_child_of(key, root)) items.push_back(json_or_null(file));
  std::stable_sort(items.begin(), items.end(), compare_entries);
  return items;
}

JsonList list_all_items(const WorkspaceIndexer& indexer) {
  JsonList items;
  items.reserve(indexer.folders.size() + indexer.files.size());
  for (const auto& [key, folder] : indexer.folders) items.push_back(json_or_null(folder));
  for (const auto& [key, file] : indexer.files) items.push_back(json_or_null(file));
  sort_items_by_path(items);
  return items;
}

JsonList search_indexed_files(const WorkspaceIndexer& indexer, const std::string& lowered_pattern) {
  JsonList items;
  for (const auto& [key, file] : indexer.files)
    if (text::lower_case(file.name).find(lowered_pattern) != std::string::npos) items.push_back(json_or_null(file));
  return items;
}

}  // namespace tovrane::workspace
