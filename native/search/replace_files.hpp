// The file work of a replace and of its undo, run on a blocking thread.
//
// Replace, per target in order: the target must resolve (links followed)
// to a path inside the resolved workspace root, compared by whole
// components; its text must read as UTF-8; the new text must differ; then
// it is written through a temporary file renamed over the original, which
// keeps the file's mode. Each failure skips the target with its reason and
// the others go on.
//
// Undo, per recorded file: a file whose text is no longer what the replace
// wrote is left as is; otherwise the text from before goes back the same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "search/matcher.hpp"
#include "search/search_records.hpp"
#include "search/search_state.hpp"

namespace tovrane::search {

struct ReplaceRun {
  ReplaceOutcome outcome;  // without its undo id
  std::vector<ReplacedFile> written;
};

ReplaceRun replace_in_files(const std::string& workspace_root, const std::vector<ReplaceTarget>& targets,
                            SearchMatcher& matcher, std::string_view replacement);

UndoOutcome undo_replace(const UndoEntry& entry);

inline constexpr std::string_view outside_project_reason = "Outside this project";
inline constexpr std::string_view changed_since_search_reason = "Changed since the search; search again";
inline constexpr std::string_view edited_after_replace_reason = "Edited after the replace, left as is";

}  // namespace tovrane::search
