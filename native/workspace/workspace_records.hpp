// The records the workspace writes: folder-index entries, mention items and
// the file watcher's change batches. All use snake_case keys; MentionItem
// begins with name, the others with path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "records/record.hpp"

namespace tovrane::workspace {

// A file or folder of a listing, and the value kept for each file of the
// index. Metadata is read through links, so is_symlink is false for every
// entry the index builds; modified_time is nanoseconds since 1970 (0 before).
struct FileMeta {
  std::string path;
  std::string name;
  bool is_dir = false;
  records::u64 size_bytes = 0;
  std::optional<records::u128> modified_time;
  std::optional<std::string> extension;
  bool is_symlink = false;
  static constexpr std::string_view record_name = "FileMeta";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(FileMeta, (), (path, name, is_dir, size_bytes, modified_time, extension, is_symlink))

// A folder of the index; child_count is always 0 (nothing counts children).
struct FolderMeta {
  std::string path;
  std::string name;
  bool is_dir = true;
  records::u64 child_count = 0;
  std::optional<records::u128> last_modified;
  static constexpr std::string_view record_name = "FolderMeta";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(FolderMeta, (), (path, name, is_dir, child_count, last_modified))

struct MentionItem {
  std::string name;
  std::string path;
  bool is_dir = false;
  static constexpr std::string_view record_name = "MentionItem";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(MentionItem, (), (name, path, is_dir))

// kind is exactly "create", "modify" or "remove".
struct FileChange {
  std::string path;
  std::string kind;
  static constexpr std::string_view record_name = "FileChange";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(FileChange, (), (path, kind))

struct FileChangeBatch {
  std::vector<FileChange> changes;
  bool overflow = false;
  static constexpr std::string_view record_name = "FileChangeBatch";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(FileChangeBatch, (), (changes, overflow))

}  // namespace tovrane::workspace
