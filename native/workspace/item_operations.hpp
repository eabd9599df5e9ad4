// Single-item operations of the explorer: create a file or a folder, delete
// an item, rename without ever replacing, open with the default application.
// Rules:
// - Every path but open_path_external's passes through strip_verbatim_prefix.
// - Existence is judged without following links: a dangling link is an item
//   (it blocks a rename onto it, and deleting it removes the link).
// - Deleting a link removes the link, never what it points to; a folder tree
//   is removed without following the links inside it.
// - create_file leaves an existing item untouched and answers success.
// - Nothing consults the workspace root or the index.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/result.hpp"

namespace tovrane::workspace {

inline constexpr std::string_view rename_exists_text =
    "A file or folder with that name already exists. Choose a different name.";

// The blocking bodies; error texts are those of the commands, prefixes
// included (delete_item has none).
Result<void> create_empty_file(const std::string& path);
Result<void> create_folder_with_parents(const std::string& path);

enum class ItemKind { missing, link, folder, other };
// Step one of a delete: what lies at the path, not following a final link.
Result<ItemKind> inspect_for_delete(const std::string& path);
// Step two: removes what the first step saw.
Result<void> remove_item(const std::string& path, ItemKind kind);

// The rename that never replaces; equal paths only prove the source exists.
// The error is an OS error code or EINVAL with the null-character text.
struct RenameFailure {
  int code = 0;
  std::string text;
};
std::optional<RenameFailure> exclusive_rename(const std::string& source, const std::string& target);
// rename_item's answer for the two normalised paths.
Result<void> rename_item_body(const std::string& old_path, const std::string& new_path);

Result<void> open_path_external_body(const std::string& path);

}  // namespace tovrane::workspace
