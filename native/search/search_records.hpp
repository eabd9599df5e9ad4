// The records of the workspace search, its replace and undo, and the
// project text search. Positions inside a line are UTF-16 code units, line
// numbers start at 1. WorkspaceSearchOptions has a default for every field:
// an absent key keeps it, a repeated key counts once with its last value,
// null is refused, and the array form may stop early.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "records/json.hpp"
#include "records/record.hpp"

namespace tovrane::search {

using records::u64;

struct WorkspaceSearchOptions {
  bool case_sensitive = false;
  bool whole_word = false;
  bool use_pattern = false;
  // Entries are trimmed, and relative ones start from the workspace root. An empty list searches
  // the root itself; if entries are given but none exists, the search ends with an error.
  std::vector<std::string> include;
  // Resolved like include. An excluded folder takes everything below it along, and entries that do
  // not exist are dropped.
  std::vector<std::string> exclude;
  // The walk cuts this to context_lines_limit, so a larger number is accepted but not honoured in
  // full.
  u64 context_lines = 0;
  bool include_ignored = false;
  static constexpr std::string_view record_name = "WorkspaceSearchOptions";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
  // Lets fields be absent, so `{}` and `[]` both read as all defaults. ReplaceSpot has no such
  // flag, and there a missing `start` is an error.
  static constexpr bool fields_default = true;
};
// The array form follows this order: `[true,true,true]` sets the first three fields. Moving a
// field changes what such an array means.
BOOST_DESCRIBE_STRUCT(WorkspaceSearchOptions, (),
                      (case_sensitive, whole_word, use_pattern, include, exclude, context_lines, include_ignored))

struct ReplaceSpot {
  u64 line = 0;
  u64 start = 0;
  static constexpr std::string_view record_name = "ReplaceSpot";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(ReplaceSpot, (), (line, start))

struct ReplaceTarget {
  records::PathText path;
  // An object may leave this key out, but an array must spell it: `["/w/a.txt",null]` reads as no
  // value, while `["/w/a.txt"]` is refused. No value and an empty list stay distinct.
  std::optional<std::vector<ReplaceSpot>> spots;
  static constexpr std::string_view record_name = "ReplaceTarget";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(ReplaceTarget, (), (path, spots))

struct ReplaceSkip {
  std::string path;
  std::string reason;
  static constexpr std::string_view record_name = "ReplaceSkip";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(ReplaceSkip, (), (path, reason))

struct ReplaceOutcome {
  std::optional<std::string> undo_id;
  u64 files_changed = 0;
  u64 replacements = 0;
  std::vector<ReplaceSkip> skipped;
  static constexpr std::string_view record_name = "ReplaceOutcome";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(ReplaceOutcome, (), (undo_id, files_changed, replacements, skipped))

struct UndoOutcome {
  u64 restored = 0;
  std::vector<ReplaceSkip> skipped;
  static constexpr std::string_view record_name = "UndoOutcome";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(UndoOutcome, (), (restored, skipped))

struct WorkspaceSearchRow {
  u64 line = 0;
  std::string preview;
  u64 preview_start = 0;
  std::vector<std::pair<u64, u64>> ranges;  // [start, end), from the line start
  // For a file read in pieces, the walk gathers these from the match upwards and then reverses
  // them, so they stand in file order. Near the start of the file there are fewer than asked for.
  std::vector<std::string> before;
  // In a file read in pieces these lines may lie in the next piece; the row then waits, partly
  // filled, until that piece comes.
  std::vector<std::string> after;
  static constexpr std::string_view record_name = "WorkspaceSearchRow";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(WorkspaceSearchRow, (), (line, preview, preview_start, ranges, before, after))

struct WorkspaceSearchFileResult {
  std::string path;
  // Equals path when the file lies outside the workspace root.
  std::string relative;
  std::vector<WorkspaceSearchRow> rows;
  // Summed from the rows' own match counts as they are added, so it need not equal the number of
  // rows.
  u64 match_count = 0;
  static constexpr std::string_view record_name = "WorkspaceSearchFileResult";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(WorkspaceSearchFileResult, (), (path, relative, rows, match_count))

struct WorkspaceSearchNameResult {
  std::string path;
  std::string relative;
  std::int32_t score = 0;
  static constexpr std::string_view record_name = "WorkspaceSearchNameResult";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(WorkspaceSearchNameResult, (), (path, relative, score))

struct WorkspaceSearchBatch {
  std::string search_id;
  std::vector<WorkspaceSearchFileResult> files;
  std::vector<WorkspaceSearchNameResult> names;
  bool done = false;
  bool cancelled = false;
  bool limit_hit = false;
  // A running total for the whole search, not this batch's share, so readers must not add it up
  // across batches. Files found to be binary are counted too.
  u64 files_searched = 0;
  std::optional<std::string> error;
  static constexpr std::string_view record_name = "WorkspaceSearchBatch";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(WorkspaceSearchBatch, (),
                      (search_id, files, names, done, cancelled, limit_hit, files_searched, error))

struct SearchMatch {
  std::string path;
  u64 line = 0;
  // In the line `é = 1` the digit has column 6, because é takes two bytes. A range in
  // WorkspaceSearchRow would start at 4 for the same digit.
  u64 column = 0;  // 1-based, in bytes of the line's UTF-8 text
  std::string preview;
  static constexpr std::string_view record_name = "SearchMatch";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(SearchMatch, (), (path, line, column, preview))

struct ProjectTextSearchBatch {
  std::string search_id;
  std::vector<SearchMatch> matches;
  bool done = false;
  bool cancelled = false;
  std::optional<std::string> error;
  static constexpr std::string_view record_name = "ProjectTextSearchBatch";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(ProjectTextSearchBatch, (), (search_id, matches, done, cancelled, error))

}  // namespace tovrane::search
