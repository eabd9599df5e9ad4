// Outside reads for the agent: a file or folder outside the project that the
// user approved once. No workspace root is involved; the credential rule
// always applies (every component of the resolved path counts) and the
// user's credential setting does not lift it.
//
// Item check: display form, resolved with links followed, not a credential
// path as asked for or as resolved, not reached through a process's entries
// in /proc, metadata read through links, kind as requested; answers
// {"path", "size"}.
// Folder listing: the first 1,000 entries in listing order (skipped ones
// count); each is resolved, left out silently when it does not resolve, is a
// credential path or has unreadable metadata; answers
// [{"name", "is_dir", "size_bytes"}] with the entry's own name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "records/record.hpp"
#include "records/result.hpp"

namespace tovrane::search {

inline constexpr std::size_t external_listing_limit = 1'000;

struct ExternalItem {
  std::string path;
  records::u64 size = 0;
  static constexpr std::string_view record_name = "ExternalItem";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(ExternalItem, (), (path, size))

struct ExternalFolderEntry {
  std::string name;
  bool is_dir = false;
  records::u64 size_bytes = 0;
  static constexpr std::string_view record_name = "ExternalFolderEntry";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(ExternalFolderEntry, (), (name, is_dir, size_bytes))

Result<ExternalItem> validate_external_read_path(const std::string& path, bool directory);
Result<std::vector<ExternalFolderEntry>> list_external_folder(const std::string& path);

}  // namespace tovrane::search
