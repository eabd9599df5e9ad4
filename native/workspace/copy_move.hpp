// Copying and moving one file, folder tree or link to a new full path.
// Rules:
// - An existing item at the target refuses the work ("A file or folder
//   already exists at " + target); existence is judged without following
//   links, so a dangling link at the target counts. The copy creates only
//   new files and folders and the move renames without replacing, so an
//   item that appears after the check is not overwritten either.
// - A folder is never put inside itself: the target's parent and the source
//   are compared canonically, component by component.
// - Kinds come from metadata that does not follow a final link: a link is
//   recreated with the same stored target, never followed into.
// - The copy walks folders with an explicit stack, depth first; it stops at
//   the first failure and leaves what it created (a half-written file is
//   removed).
// - A move is one rename; only across file systems it copies and then
//   removes the source, judging "folder" without following links.
// - Paths are used exactly as received (no verbatim prefix is stripped).
#pragma once

#include <string>

#include "records/result.hpp"

namespace tovrane::workspace {

Result<void> copy_or_move_entry(const std::string& source, const std::string& target);
Result<void> move_item_body(const std::string& source, const std::string& target);

}  // namespace tovrane::workspace
