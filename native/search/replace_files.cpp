/*
 * Rewrites chosen matches in a list of files and can later put the earlier text back. Both
 * directions load the whole file through read_text, decide on the text in memory and then write
 * with replace_file_contents. Each successful write leaves a record of path, text before and text
 * after; undo_replace compares the file with the after text and writes the before text.
 */
#include "search/replace_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_operations.hpp"
#include "platform/file_reading.hpp"
#include "platform/os_error.hpp"
#include "search/path_bounds.hpp"
#include "search/replace_text.hpp"
#include "search/utf_text.hpp"
#include "text/utf8.hpp"

namespace tovrane::search {

namespace {

// Searched files are at most 5 MiB, but a replace may have grown one that
// its undo reads again; a file past this is none the search gave.
constexpr std::size_t replaced_file_limit = 256 << 20;

// The whole file as UTF-8 text, or the reason it cannot be had.
Result<std::string> read_text(const std::string& path) {
  platform::FileRead read = platform::read_file(path, replaced_file_limit);
  // Tested ahead of the general error check so that such a path gets its own message instead of an
  // operating system one.
  if (read.not_regular_file) return make_error("Only regular files can be read.");
  if (!read.ok()) return make_error(platform::os_error_text(read.error));
  if (!text::is_valid_utf8(read.bytes)) return make_error("stream did not contain valid UTF-8");
  return std::move(read.bytes);
}

}  // namespace

ReplaceRun replace_in_files(const std::string& workspace_root, const std::vector<ReplaceTarget>& targets,
                            SearchMatcher& matcher, std::string_view replacement) {
  ReplaceRun run;
  auto skip = [&](const ReplaceTarget& target, std::string reason) {
    run.outcome.skipped.push_back({target.path, std::move(reason)});
  };
  // Resolved once for the whole run; if the root cannot be resolved, every target is skipped as
  // outside the project.
  std::optional<std::string> root = resolved_path(workspace_root);
  for (const ReplaceTarget& target : targets) {
    std::optional<std::string> path = resolved_path(target.path);
    if (!root || !path || !is_at_or_under(*path, *root)) {
      skip(target, std::string(outside_project_reason));
      continue;
    }
    auto before = read_text(*path);
    if (!before.ok()) {
      skip(target, "Couldn't read: " + before.error());
      continue;
    }
    auto replaced = replace_in_text(*before, matcher, replacement, target.spots);
    if (!replaced.ok()) {
      skip(target, "Search failed: " + replaced.error());
      continue;
    }
    // Both tests are needed: replacing "foo" with "foo" counts a replacement but leaves the text
    // equal. Nothing is written in either case, and no undo record is made.
    if (replaced->replacements == 0 || replaced->text == *before) {
      skip(target, std::string(changed_since_search_reason));
      continue;
    }
    if (std::error_code failure = platform::replace_file_contents(*path, replaced->text)) {
      skip(target, "Couldn't save: " + platform::os_error_text(failure));
      continue;
    }
    run.outcome.files_changed += 1;
    run.outcome.replacements += replaced->replacements;
    // Recorded only after the write succeeded, and last, because both texts are moved away here.
    // The path is the resolved one, so an undo reaches the link's target and not the link.
    run.written.push_back({*path, std::move(before).value(), std::move(replaced->text)});
  }
  return run;
}

UndoOutcome undo_replace(const UndoEntry& entry) {
  UndoOutcome outcome;
  for (const ReplacedFile& file : entry.files) {
    std::string path = file.path.native();
    auto current = read_text(path);
    if (!current.ok()) {
      outcome.skipped.push_back({path, "Couldn't read: " + current.error()});
      continue;
    }
    // The whole text is compared, so a second undo of the same entry finds the before text, which
    // differs from the after text, and skips the file.
    if (*current != file.after) {
      outcome.skipped.push_back({path, std::string(edited_after_replace_reason)});
      continue;
    }
    if (std::error_code failure = platform::replace_file_contents(file.path, file.before)) {
      outcome.skipped.push_back({path, "Couldn't save: " + platform::os_error_text(failure)});
      continue;
    }
    outcome.restored += 1;
  }
  return outcome;
}

}  // namespace tovrane::search
