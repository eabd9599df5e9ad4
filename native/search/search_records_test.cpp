/*
 * Pins down the JSON that the search records read and write, and the name rules that decide which
 * files a search passes over. Refusals are compared by their full error text and written records
 * by the whole document, so key order, key style and wording all count. The skip list test covers
 * two sets of rules that differ on purpose in places: the shared ones are given paths here, the
 * walk's own ones bare names.
 */
#include "search/search_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "search/skip_lists.hpp"

namespace tovrane::search {
namespace {

// The input must be well-formed JSON, so that an error handed back comes from the conversion to T
// and not from the parser.
template <class T>
Result<T> read_argument(std::string_view json) {
  auto value = records::parse(json);
  EXPECT_TRUE(value.ok()) << value.error();
  return records::from_value<T>(*value);
}

TEST(SearchRecords, OptionsReadFromObjectsAndArrays) {
  for (std::string_view all_defaults : {"{}", "[]"}) {
    auto options = read_argument<WorkspaceSearchOptions>(all_defaults);
    ASSERT_TRUE(options.ok()) << options.error();
    EXPECT_FALSE(options->case_sensitive || options->whole_word || options->use_pattern || options->include_ignored);
    EXPECT_TRUE(options->include.empty() && options->exclude.empty());
    EXPECT_EQ(options->context_lines, 0u);
  }
  // The unknown key `other` is passed over, and the later of the two `wholeWord` values stands.
  auto repeated = read_argument<WorkspaceSearchOptions>(R"({"wholeWord":true,"other":[1],"wholeWord":false})");
  ASSERT_TRUE(repeated.ok()) << repeated.error();
  EXPECT_FALSE(repeated->whole_word);
  auto three = read_argument<WorkspaceSearchOptions>("[true,true,true]");
  ASSERT_TRUE(three.ok());
  EXPECT_TRUE(three->case_sensitive && three->whole_word && three->use_pattern);
  EXPECT_TRUE(three->include.empty());
  auto full = read_argument<WorkspaceSearchOptions>(R"({"include":[" src "],"exclude":["x"],"contextLines":2})");
  ASSERT_TRUE(full.ok());
  // Reading keeps the spaces; the walk trims an entry only when it resolves it to a path.
  EXPECT_EQ(full->include, std::vector<std::string>{" src "});
  EXPECT_EQ(full->context_lines, 2u);
}

TEST(SearchRecords, OptionsRefuseNullsFractionsAndLongArrays) {
  // `2.0` is refused although its value is whole, because the written form of the number decides.
  // The last array has eight elements for seven fields.
  struct Case {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"contextLines":null})", "invalid type: null, expected u64"},
      {R"({"caseSensitive":null})", "invalid type: null, expected a boolean"},
      {R"({"contextLines":2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"contextLines":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"include":["a",3]})", "invalid type: integer `3`, expected a string"},
      {"[false,false,false,[],[],0,false,1]", "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto options = read_argument<WorkspaceSearchOptions>(c.json);
    // An input that is wrongly accepted shows up as `read`, so the comparison fails without asking
    // a good result for its error.
    EXPECT_EQ(options.ok() ? std::string("read") : options.error(), c.error) << c.json;
  }
}

TEST(SearchRecords, TargetsAndSpotsReadInBothForms) {
  auto object = read_argument<ReplaceTarget>(R"({"path":"/w/a.txt"})");
  ASSERT_TRUE(object.ok());
  EXPECT_FALSE(object->spots.has_value());
  auto array = read_argument<ReplaceTarget>(R"(["/w/a.txt",null])");
  ASSERT_TRUE(array.ok());
  EXPECT_FALSE(array->spots.has_value());
  // Both forms may stand in one list: the first spot is an array, the second an object.
  auto mixed = read_argument<ReplaceTarget>(R"({"path":"p","spots":[[3,0],{"line":4,"start":2}]})");
  ASSERT_TRUE(mixed.ok());
  ASSERT_EQ(mixed->spots->size(), 2u);
  EXPECT_EQ((*mixed->spots)[0].line, 3u);
  EXPECT_EQ((*mixed->spots)[1].start, 2u);

  // An array that is too short names the record and its element count, one that is too long does
  // not, and an object names the missing field.
  struct Case {
    std::string json;
    std::string error;
  } refusals[] = {
      {R"(["/w/a.txt"])", "invalid length 1, expected struct ReplaceTarget with 2 elements"},
      {R"(["p",null,1])", "invalid length 3, expected fewer elements in array"},
      {R"({"path":"p","spots":[[3]]})", "invalid length 1, expected struct ReplaceSpot with 2 elements"},
      {R"({"path":"p","spots":[{"line":3}]})", "missing field `start`"},
  };
  for (const auto& c : refusals) {
    auto target = read_argument<ReplaceTarget>(c.json);
    EXPECT_EQ(target.ok() ? std::string("read") : target.error(), c.error) << c.json;
  }
}

TEST(SearchRecords, BatchesWriteSnakeKeysAndRangePairs) {
  WorkspaceSearchBatch batch;
  batch.search_id = "s1";
  WorkspaceSearchFileResult file{"/w/a", "a", {}, 1};
  file.rows.push_back(WorkspaceSearchRow{1, "x", 0, {{0, 1}}, {}, {"after"}});
  batch.files.push_back(file);
  batch.names.push_back({"/w/a", "a", 100});
  // Unset and empty fields are still written, as `null` and `[]`, so a reader finds the same keys
  // in each batch.
  EXPECT_EQ(records::to_document(batch),
            R"({"search_id":"s1","files":[{"path":"/w/a","relative":"a","rows":[{"line":1,"preview":"x",)"
            R"("preview_start":0,"ranges":[[0,1]],"before":[],"after":["after"]}],"match_count":1}],)"
            R"("names":[{"path":"/w/a","relative":"a","score":100}],"done":false,"cancelled":false,)"
            R"("limit_hit":false,"files_searched":0,"error":null})");
  // Replace outcomes use camel keys, unlike the batch above: undo_id becomes `undoId`.
  EXPECT_EQ(records::to_document(ReplaceOutcome{}),
            R"({"undoId":null,"filesChanged":0,"replacements":0,"skipped":[]})");
}

TEST(SkipLists, SharedRulesAndWalkLists) {
  EXPECT_TRUE(is_ignored_entry_name("/w/node_modules"));
  EXPECT_TRUE(is_ignored_entry_name("/w/a/package-lock.json"));
  // The shared rule lets this name through, while the walk's own list further down skips it.
  EXPECT_FALSE(is_ignored_entry_name("/w/Cargo.lock"));
  // Entry names are compared with their case, extensions without it.
  EXPECT_FALSE(is_ignored_entry_name("/w/Node_modules"));
  EXPECT_FALSE(is_ignored_entry_name("/"));
  EXPECT_TRUE(is_binary_extension("/w/photo.PNG"));
  EXPECT_TRUE(is_binary_extension("/w/a.tar"));
  // A name whose only dot comes first has no extension, so `.gz` is not taken for an archive.
  EXPECT_FALSE(is_binary_extension("/w/.gz"));
  EXPECT_FALSE(is_binary_extension("/w/Makefile"));
  EXPECT_TRUE(is_binary_extension("/w/font.WoFf2"));
  // Only the part after the last dot counts, here `Gz`.
  EXPECT_TRUE(is_binary_extension("/w/a.tar.Gz"));
  // The whole extension must match: one character more, or one fewer as in `a.pn`, is enough to
  // miss.
  EXPECT_FALSE(is_binary_extension("/w/a.woff22"));
  EXPECT_FALSE(is_binary_extension("/w/a.pn"));
  EXPECT_FALSE(is_binary_extension("/w/a.p\xC3\xB1g"));
  // A byte that is not valid UTF-8 makes the extension differ; it is not dropped to leave `png`.
  EXPECT_FALSE(is_binary_extension("/w/a.\xFFpng"));
  EXPECT_TRUE(is_walk_skipped_name("Cargo.lock"));
  EXPECT_TRUE(is_walk_skipped_name(".svelte-kit"));
  // A leading dot alone does not get a folder skipped.
  EXPECT_FALSE(is_walk_skipped_name(".github"));
  EXPECT_TRUE(is_walk_unread_extension("logo.PNG"));
  EXPECT_TRUE(is_walk_unread_extension("x.Sqlite"));
  // The shared rule calls `tar` binary, but the walk does not rule it out by name.
  EXPECT_FALSE(is_walk_unread_extension("x.tar"));
  EXPECT_FALSE(is_walk_unread_extension(".o"));
}

}  // namespace
}  // namespace tovrane::search
