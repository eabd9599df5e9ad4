/*
 * Runs real workspace searches over small temporary trees and checks the batches that come out. A
 * test fills a tree with files, runs the search to its end, then reads the collected batches back
 * as maps keyed by relative path. Two of the tests also compute the expected rows independently
 * from each file's whole text, so that reading in pieces can't change a result unnoticed. The
 * batches arrive through a sink called during the search, which is why the collector holds a lock
 * while it stores them. The last test drives the batching class directly, without a walk.
 */
#include "search/search_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "records/json.hpp"
#include "search/matcher.hpp"
#include "search/result_rows.hpp"
#include "search/search_batches.hpp"
#include "search/searched_file.hpp"
#include "testing/temporary_folder.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace tovrane::search {
namespace {

namespace fs = std::filesystem;

// A temporary workspace whose files are written by relative path.
class Tree {
 public:
  const fs::path& root() const { return folder_.path(); }
  // Gives the full path in the same form as the `path` of a file result, so the two can be
  // compared as strings.
  std::string path(const std::string& relative) const { return (root() / relative).string(); }
  void write(const std::string& relative, const std::string& text) const {
    tovrane::testing::write_file(root() / relative, text);
  }

 private:
  tovrane::testing::TemporaryFolder folder_;
};

// Stores what a search sends. The lock covers the sink, which may be called from the walking
// threads; the readers below take no lock, so call them once the search has returned.
struct Collected {
  std::mutex mutex;
  std::vector<WorkspaceSearchBatch> batches;

  // The returned function keeps a pointer to this object, so the object must stay in place and
  // outlive the search that uses the sink.
  BatchSink sink() {
    return [this](const WorkspaceSearchBatch& batch) {
      std::lock_guard lock(mutex);
      batches.push_back(batch);
    };
  }
  // Needs at least one batch: `back()` on an empty vector is undefined. Tests that expect a single
  // batch assert the size first.
  const WorkspaceSearchBatch& last() const { return batches.back(); }
  // relative path -> file result, over every batch
  std::map<std::string, WorkspaceSearchFileResult> files() const {
    // A path reported twice collapses into one entry, the later one winning, so these maps can't
    // reveal a file searched twice. Tests that care about that check `files_searched` as well.
    std::map<std::string, WorkspaceSearchFileResult> all;
    for (const auto& batch : batches)
      for (const auto& file : batch.files) all[file.relative] = file;
    return all;
  }
  std::map<std::string, std::int32_t> names() const {
    std::map<std::string, std::int32_t> all;
    for (const auto& batch : batches)
      for (const auto& name : batch.names) all[name.relative] = name.score;
    return all;
  }
};

// Outcome and batches of one search. The mutex inside makes it impossible to copy or move, which
// is why `search` hands it out through a pointer.
struct Run {
  Collected collected;
  Result<void> outcome;
};

// Runs one search to its end on the calling thread and returns everything it produced. The default
// flag is created anew for each call, so one test's cancelling can't leak into another search. The
// outcome isn't checked here; tests expecting a failure read it themselves.
std::unique_ptr<Run> search(const Tree& tree, std::string query, WorkspaceSearchOptions options = {},
                            CancelFlag cancel = std::make_shared<std::atomic<bool>>(false), std::size_t threads = 4) {
  auto run = std::make_unique<Run>();
  // The sink points into the heap object, which outlives this local and keeps its address when the
  // pointer is returned.
  SearchBatches batches("s1", run->collected.sink());
  WorkspaceSearchRequest request{tree.root().string(), std::move(query), std::move(options), cancel, threads};
  run->outcome = search_workspace_files(request, batches);
  return run;
}

std::set<std::string> keys(const std::map<std::string, WorkspaceSearchFileResult>& files) {
  std::set<std::string> all;
  for (const auto& [relative, file] : files) all.insert(relative);
  return all;
}

TEST(SearchWalk, FindsMatchesAndEndsWithOneFinalBatch) {
  Tree tree;
  tree.write("src/app.ts", "const needle = 1;\nnothing\nneedle needle\n");
  tree.write("README.md", "no match here\n");
  auto run = search(tree, "needle");
  ASSERT_TRUE(run->outcome.ok());
  auto& batches = run->collected.batches;
  // Two is the least possible here: one batch carrying the match, then the final one, which is
  // checked below to hold no results.
  ASSERT_GE(batches.size(), 2u);
  // Written as `index + 1 < size` so that the final batch is left out without subtracting from an
  // unsigned size.
  for (std::size_t index = 0; index + 1 < batches.size(); ++index) {
    EXPECT_FALSE(batches[index].done || batches[index].cancelled || batches[index].limit_hit);
    EXPECT_EQ(batches[index].search_id, "s1");
  }
  const auto& last = run->collected.last();
  EXPECT_TRUE(last.done);
  EXPECT_FALSE(last.cancelled || last.limit_hit);
  EXPECT_TRUE(last.files.empty() && last.names.empty());
  // Counts files read, not files that matched: README.md has no match and still counts.
  EXPECT_EQ(last.files_searched, 2u);
  EXPECT_FALSE(last.error.has_value());

  auto files = run->collected.files();
  ASSERT_EQ(keys(files), std::set<std::string>{"src/app.ts"});
  const auto& file = files["src/app.ts"];
  EXPECT_EQ(file.path, tree.path("src/app.ts"));
  EXPECT_EQ(file.match_count, 3u);
  ASSERT_EQ(file.rows.size(), 2u);
  EXPECT_EQ(file.rows[0].line, 1u);
  // "const " takes 6 characters and "needle" another 6, hence 6 to 12 with the end not included.
  EXPECT_EQ(file.rows[0].ranges, (std::vector<std::pair<u64, u64>>{{6, 12}}));
  EXPECT_EQ(file.rows[1].line, 3u);
}

TEST(SearchWalk, IgnoreRulesHiddenFilesAndSkippedNames) {
  Tree tree;
  tree.write(".gitignore", "ignored.txt\nlogs/\n");
  tree.write("ignored.txt", "needle");
  tree.write("logs/today.log", "needle");
  tree.write(".env", "needle");
  tree.write(".github/workflows/ci.yml", "needle");
  tree.write("node_modules/pkg/index.js", "needle");
  tree.write(".git/config", "needle");
  tree.write("dist/bundle.js", "needle");
  tree.write("build", "needle");  // a file with a skipped name
  tree.write("Cargo.lock", "needle");
  tree.write("src/.ignore", "secret.txt\n");
  tree.write("src/secret.txt", "needle");
  tree.write("src/main.rs", "needle");

  // Hidden entries stay in. The rules of the root's .gitignore and of src/.ignore both apply, the
  // latter to its own folder.
  auto honoured = search(tree, "needle");
  EXPECT_EQ(keys(honoured->collected.files()),
            (std::set<std::string>{".env", ".github/workflows/ci.yml", "src/main.rs"}));

  WorkspaceSearchOptions everything;
  // Brings back the three files that ignore rules had removed: ignored.txt, logs/today.log and
  // src/secret.txt. node_modules, .git, dist, build and Cargo.lock stay out, because skipped names
  // don't depend on this option.
  everything.include_ignored = true;
  auto all = search(tree, "needle", everything);
  EXPECT_EQ(keys(all->collected.files()), (std::set<std::string>{".env", ".github/workflows/ci.yml", "ignored.txt",
                                                                 "logs/today.log", "src/main.rs", "src/secret.txt"}));
}

TEST(SearchWalk, ParentIgnoreFilesApplyToIncludedFolders) {
  Tree tree;
  tree.write(".gitignore", "*.gen.ts\n");
  tree.write("src/a.gen.ts", "needle");
  tree.write("src/a.ts", "needle");
  WorkspaceSearchOptions options;
  // The rule lies above the searched folder, so the walk has to look at parent folders too. The
  // tree has no .git folder, so the rule must hold outside a repository. Result paths stay
  // relative to the workspace root, not to the include entry.
  options.include = {"src"};
  auto run = search(tree, "needle", options);
  EXPECT_EQ(keys(run->collected.files()), std::set<std::string>{"src/a.ts"});
}

TEST(SearchWalk, FileLimitsAndBinaryContent) {
  Tree tree;
  // Exactly the size limit, which is still read; over.txt is one byte longer and is not.
  std::string exact(5'242'880, 'x');
  // Replaces six bytes with six, so the size stays exactly at the limit.
  exact.replace(100, 6, "needle");
  tree.write("exact.txt", exact);
  tree.write("over.txt", exact + "x");
  std::string zero_inside(9'000, 'y');
  zero_inside.replace(0, 6, "needle");
  std::string binary = zero_inside;
  // Index 7,999 is the last of the 8,000 probed bytes, so this file is binary. The zero at index
  // 8,000 in late-zero.txt is the first one past the probe, and that file is searched as text.
  binary[7'999] = '\0';
  tree.write("binary.txt", binary);
  std::string text = zero_inside;
  text[8'000] = '\0';
  tree.write("late-zero.txt", text);
  // The upper-case extension must be recognised as well. This name doesn't contain the query, so
  // the file leaves no trace, while needle.png below gives a name hit without being read.
  tree.write("logo.PNG", "needle");
  tree.write("needle.png", "needle");
  tree.write("latin1.txt", std::string("caf\xE9 needle \xFF"));

  auto run = search(tree, "needle");
  auto files = run->collected.files();
  EXPECT_EQ(keys(files), (std::set<std::string>{"exact.txt", "late-zero.txt", "latin1.txt"}));
  EXPECT_EQ(files["latin1.txt"].rows[0].preview, "caf\uFFFD needle \uFFFD");
  // Ranges count characters, not bytes: "caf", U+FFFD and a space make 5. In UTF-8 the replacement
  // character takes three bytes, so a byte offset would be 7.
  EXPECT_EQ(files["latin1.txt"].rows[0].ranges, (std::vector<std::pair<u64, u64>>{{5, 11}}));
  // Read: exact, binary, late-zero and latin1 (the binary one still counts).
  EXPECT_EQ(run->collected.last().files_searched, 4u);
  // Names: never read, but found by name.
  EXPECT_EQ(run->collected.names(), (std::map<std::string, std::int32_t>{{"needle.png", 100}}));
  // Undecodable bytes read as U+FFFD, and a query may name that character.
  EXPECT_EQ(keys(search(tree, "caf\uFFFD")->collected.files()), std::set<std::string>{"latin1.txt"});
  // A pattern runs over the replaced text too, so the dot matches the U+FFFD that stands for the
  // bad byte.
  WorkspaceSearchOptions pattern;
  pattern.use_pattern = true;
  EXPECT_EQ(keys(search(tree, "caf.", pattern)->collected.files()), std::set<std::string>{"latin1.txt"});
}

TEST(SearchWalk, CrlfFilesGiveTheRowsOfLfFiles) {
  Tree tree;
  tree.write("lf.txt", "one\n  two needle\nthree\n");
  tree.write("crlf.txt", "one\r\n  two needle\r\nthree\r\n");
  WorkspaceSearchOptions options;
  // More context than the three lines hold, so it is cut at both ends of the file. The last line
  // end must not add an empty line to `after`.
  options.context_lines = 5;
  auto files = search(tree, "needle", options)->collected.files();
  ASSERT_EQ(files.size(), 2u);
  // Comparing the serialised rows covers every field written there, so a carriage return left in a
  // preview or a context line would show up.
  EXPECT_EQ(records::to_document(files["lf.txt"].rows), records::to_document(files["crlf.txt"].rows));
  EXPECT_EQ(files["lf.txt"].rows[0].before, std::vector<std::string>{"one"});
  EXPECT_EQ(files["lf.txt"].rows[0].after, std::vector<std::string>{"three"});
}

// The rows of a whole text, line by line: what the search gives however
// it reads the file.
std::vector<WorkspaceSearchRow> rows_of_whole_text(const std::string& bytes, const std::string& query,
                                                   const WorkspaceSearchOptions& options) {
  // Used without a check, so the query must be one the matcher accepts.
  auto matcher = build_search_matcher(query, options);
  std::string text = text::lossy_utf8(bytes);
  std::vector<text::TextLine> lines = text::split_lines(text);
  std::vector<WorkspaceSearchRow> rows;
  for (std::size_t index = 0; index < lines.size() && rows.size() < rows_per_file_limit; ++index) {
    auto row = collect_line_rows(lines, index, *matcher, options.context_lines);
    // Two levels to test: the call can fail, and a call that worked can still hold no row when the
    // line has no match. Both are skipped here.
    if (row.ok() && *row) rows.push_back((*row)->row);
  }
  return rows;
}

// The first row that differs, as text; empty when none does.
std::string first_difference(const std::vector<WorkspaceSearchRow>& found,
                             const std::vector<WorkspaceSearchRow>& expected) {
  // Runs to the longer of the two lists, so a missing or surplus row shows as "none" instead of
  // going unnoticed.
  for (std::size_t index = 0; index < std::max(found.size(), expected.size()); ++index) {
    std::string left = index < found.size() ? records::to_document(found[index]) : "none";
    std::string right = index < expected.size() ? records::to_document(expected[index]) : "none";
    if (left != right) return "row " + std::to_string(index) + ": " + left + " instead of " + right;
  }
  return "";
}

// Compares the search, which reads large files through a buffer, with rows worked out from the
// whole text. The sizes derive from the buffer's own constant, so the files still span several
// pieces if that constant changes.
TEST(SearchWalk, LargeFilesReadInPiecesGiveTheRowsOfAWholeRead) {
  const std::size_t piece = SearchedFileBuffer::kept_bytes;
  // Lines of 100 bytes, a match on every line near each piece's end.
  std::string boundaries;
  for (int line = 0; boundaries.size() < 3 * piece; ++line) {
    std::string text = "line " + std::to_string(line);
    // Matches on both sides of each boundary, up to seven lines before it and four after, make
    // context lines reach across it. The match on every 97th line checks line numbers away from
    // the boundaries.
    if (boundaries.size() % piece > piece - 700 || boundaries.size() % piece < 400 || line % 97 == 0) text += " needle";
    text.resize(99, '.');
    boundaries += text + "\n";
  }
  std::string crlf_and_bad;  // CRLF lines, undecodable bytes in a later piece, no final line end
  for (int line = 0; crlf_and_bad.size() < 2 * piece; ++line)
    crlf_and_bad += "row " + std::to_string(line) + (line % 500 == 0 ? " needle\r\n" : " text\r\n");
  crlf_and_bad += "caf\xE9 needle \xFF\r\n\xFE\xFF after\r\nlast needle";
  // The line is longer than two pieces and its match starts more than one piece in. The short
  // lines around it check that context and line numbering survive such a line.
  std::string long_line = "first\nbefore\n" + std::string(piece + 5'000, 'x') + " needle " + std::string(piece, 'y') +
                          "\nafter\nneedle at the end\n";
  // 262-byte lines, all matching: the 1,000th row ends the first piece and
  // takes its after lines from the second.
  std::string full;
  // 500 lines more than the row limit, so the limit decides where the rows stop.
  for (int line = 0; line < 1'500; ++line) {
    std::string text = "needle " + std::to_string(line);
    text.resize(261, ' ');
    full += text + "\n";
  }
  const std::vector<std::pair<std::string, std::string>> files = {
      {"boundaries.txt", boundaries}, {"crlf.txt", crlf_and_bad}, {"long.txt", long_line}, {"full.txt", full}};
  Tree tree;
  for (const auto& [name, text] : files) tree.write(name, text);
  for (std::size_t context : {0, 2, 3}) {
    for (bool case_sensitive : {true, false}) {
      SCOPED_TRACE("context " + std::to_string(context) + (case_sensitive ? ", case" : ", no case"));
      WorkspaceSearchOptions options;
      options.context_lines = context;
      options.case_sensitive = case_sensitive;
      auto found = search(tree, "needle", options)->collected.files();
      for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        // `found[name]` adds an empty result when the search reported nothing for the file, which
        // then shows as "none" against the first expected row.
        EXPECT_EQ(first_difference(found[name].rows, rows_of_whole_text(text, "needle", options)), "");
      }
    }
  }
  // The expected rows are cut at the same constant, so this pins the actual number.
  EXPECT_EQ(search(tree, "needle")->collected.files()["full.txt"].rows.size(), 1'000u);

  // The zero-byte probe sees the file's first bytes, not the first piece.
  Tree binary;
  // The zero byte sits at offset 5,006: past the first line, yet within the 8,000 probed bytes.
  // The match comes more than a piece later and must not be reported.
  binary.write("late.txt",
               "short\n" + std::string(5'000, 'z') + std::string(1, '\0') + std::string(piece, 'w') + "\nneedle\n");
  auto run = search(binary, "needle");
  EXPECT_TRUE(run->collected.files().empty());
  EXPECT_EQ(run->collected.last().files_searched, 1u);
}

// Patterns: rows only when the engine alone finds a match in the whole
// text, then line by line; however the search reads the file.
TEST(SearchWalk, PatternRowsFollowTheWholeTextRule) {
  const std::size_t piece = SearchedFileBuffer::kept_bytes;
  std::string large;
  for (int line = 0; large.size() < 2 * piece; ++line)
    large += line % 301 == 0 ? "#define XFS_SB_MAGIC 0x1\r\n" : "static int magic_" + std::to_string(line) + ";\r\n";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty.txt", ""},
      {"blank.txt", "\n\n"},
      {"magic.c", "#define EXT4_SUPER_MAGIC 0xEF53\nMAGIC x\nAB_MAGIC\nline end MAGIC\n  \u03b1\u03b2 x\n"},
      {"no_end.c", "first\nDEADBEEF_MAGIC"},
      {"large.c", large}};
  Tree tree;
  for (const auto& [name, text] : files) tree.write(name, text);
  // "MAGIC\z" shows the rule best. In magic.c two lines end in MAGIC, but the text itself doesn't,
  // so the file gets no rows; no_end.c ends in it and gets one.
  const std::vector<std::string> patterns = {
      "[A-Z]{4,}_MAGIC\\b", "\\w+_magic_\\d", "x*",         "^$",       "MAGIC$",   "(?i)magic",
      "\\p{Greek}+",        "[^x]MAGIC",      "MAGIC\\s+x", "\\Afirst", "MAGIC\\z", "a.b"};
  for (const std::string& query : patterns) {
    for (bool case_sensitive : {true, false}) {
      SCOPED_TRACE(query + (case_sensitive ? ", case" : ", no case"));
      WorkspaceSearchOptions options;
      options.use_pattern = true;
      options.case_sensitive = case_sensitive;
      options.context_lines = 1;
      auto found = search(tree, query, options)->collected.files();
      MatcherOptions engine_options = matcher_options(options);
      // Makes the expected rows come from the engine alone, so a shortcut for literals in the
      // search is checked against it rather than against itself.
      engine_options.allow_literal_fast_path = false;
      auto engine = build_search_matcher(query, engine_options);
      ASSERT_TRUE(engine.ok());
      for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::string text = text::lossy_utf8(bytes);
        MatchSpan span;
        std::vector<WorkspaceSearchRow> expected;
        // Whether the whole text matches decides if there are rows at all; the span itself isn't
        // used. Without this step, anchors that hold at a line's end but not at the text's end
        // would give extra expected rows.
        if (engine->find(text, 0, false, span) == FindOutcome::found) {
          std::vector<text::TextLine> lines = text::split_lines(text);
          for (std::size_t index = 0; index < lines.size() && expected.size() < rows_per_file_limit; ++index) {
            auto row = collect_line_rows(lines, index, *engine, options.context_lines);
            ASSERT_TRUE(row.ok());
            if (*row) expected.push_back((*row)->row);
          }
        }
        EXPECT_EQ(first_difference(found[name].rows, expected), "");
      }
    }
  }
}

TEST(SearchWalk, RowAndTotalLimits) {
  Tree tree;
  std::string many_lines;
  // One match per line, so rows and matches stop together at 1,000: matches beyond the last kept
  // row aren't counted. Reaching this limit of a single file doesn't set `limit_hit`.
  for (int line = 0; line < 1'500; ++line) many_lines += "needle\n";
  tree.write("rows.txt", many_lines);
  auto rows = search(tree, "needle");
  auto files = rows->collected.files();
  EXPECT_EQ(files["rows.txt"].rows.size(), 1'000u);
  EXPECT_EQ(files["rows.txt"].match_count, 1'000u);
  EXPECT_FALSE(rows->collected.last().limit_hit);

  Tree dense;
  std::string line;
  // 250 matches on a line, more than the 200 ranges a row keeps. 60 such lines could count 60 ×
  // 200 = 12,000, enough to pass the total limit of 10,000.
  for (int n = 0; n < 250; ++n) line += "ab ";
  std::string text;
  for (int n = 0; n < 60; ++n) text += line + "\n";
  dense.write("dense.txt", text);
  auto total = search(dense, "ab");
  EXPECT_TRUE(total->collected.last().limit_hit);
  auto dense_files = total->collected.files();
  // 200 ranges a row: the row that reaches 10,000 is the 50th and is kept.
  EXPECT_EQ(dense_files["dense.txt"].rows.size(), 50u);
  EXPECT_EQ(dense_files["dense.txt"].match_count, 10'000u);
}

TEST(SearchWalk, NameHitsStopAtTheirLimitButFilesDoNot) {
  Tree tree;
  // Every file matches by name and by content, so the two limits can be told apart: names stop at
  // 200 while all 250 files are still reported. With four threads, the exact count also shows that
  // the limit isn't overshot.
  for (int n = 0; n < 250; ++n) tree.write("needle" + std::to_string(n) + ".txt", "a needle");
  auto run = search(tree, "needle");
  ASSERT_TRUE(run->outcome.ok());
  EXPECT_EQ(run->collected.names().size(), name_hits_limit);
  auto files = run->collected.files();
  ASSERT_EQ(files.size(), 250u);
  for (const auto& [relative, file] : files) {
    // Checks that a result's path and relative path belong to the same file.
    EXPECT_EQ(file.path, tree.path(relative));
    EXPECT_EQ(file.match_count, 1u);
  }
}

TEST(SearchWalk, IncludeAndExcludeEntries) {
  Tree tree;
  tree.write("src/a.txt", "needle");
  tree.write("src/sub/b.txt", "needle");
  tree.write("docs/c.txt", "needle");
  tree.write("needle.txt", "needle");
  Tree outside;
  outside.write("far.txt", "needle");

  WorkspaceSearchOptions src;
  // All of these come down to one root: the first is trimmed, the blank is ignored, "src/sub" lies
  // inside "src" and "./src" equals it. The missing exclude below has no effect.
  src.include = {" src ", "", "src/sub", "./src"};
  src.exclude = {"missing"};
  auto run = search(tree, "needle", src);
  EXPECT_EQ(keys(run->collected.files()), (std::set<std::string>{"src/a.txt", "src/sub/b.txt"}));
  EXPECT_EQ(run->collected.last().files_searched, 2u);  // each file once

  WorkspaceSearchOptions excluded;
  // The trailing slash makes no difference, and an excluded folder takes everything under it
  // along.
  excluded.exclude = {"src/sub", "docs/"};
  EXPECT_EQ(keys(search(tree, "needle", excluded)->collected.files()),
            (std::set<std::string>{"needle.txt", "src/a.txt"}));

  WorkspaceSearchOptions file_root;
  // The include entry is the file itself. Its name contains the query, yet it gives no name hit,
  // because the user already named it.
  file_root.include = {"needle.txt"};
  auto single = search(tree, "needle", file_root);
  EXPECT_EQ(keys(single->collected.files()), std::set<std::string>{"needle.txt"});
  EXPECT_TRUE(single->collected.names().empty());

  WorkspaceSearchOptions far;
  // A root outside the workspace is allowed. Its files have no path relative to the workspace, so
  // their full path serves as the relative one.
  far.include = {outside.root().string()};
  auto far_run = search(tree, "needle", far);
  EXPECT_EQ(keys(far_run->collected.files()), std::set<std::string>{outside.path("far.txt")});

  // A list holding just a blank entry isn't the same as an empty list: it doesn't fall back to the
  // workspace root but ends like a missing folder, with one final batch carrying the message.
  for (std::vector<std::string> gone : {std::vector<std::string>{"missing"}, std::vector<std::string>{"  "}}) {
    WorkspaceSearchOptions options;
    options.include = gone;
    auto missing = search(tree, "needle", options);
    ASSERT_EQ(missing->collected.batches.size(), 1u);
    EXPECT_TRUE(missing->collected.last().done);
    EXPECT_EQ(missing->collected.last().files_searched, 0u);
    EXPECT_EQ(missing->collected.last().error, "The chosen folders no longer exist.");
  }
}

TEST(SearchWalk, LinksAreNotFollowed) {
  Tree tree;
  Tree outside;
  outside.write("far/secret.txt", "needle");
  tree.write("src/a.txt", "needle");
  // One link leads to a folder outside the tree, the other to a file already found under its own
  // path. Following them would bring in foreign files and report a.txt twice.
  fs::create_directory_symlink(outside.path("far"), tree.root() / "linked-folder");
  fs::create_symlink(tree.path("src/a.txt"), tree.root() / "linked-file.txt");
  EXPECT_EQ(keys(search(tree, "needle")->collected.files()), std::set<std::string>{"src/a.txt"});
}

TEST(SearchWalk, MatcherErrorsAndEmptyResults) {
  Tree tree;
  tree.write("a.txt", "text");
  WorkspaceSearchOptions pattern;
  pattern.use_pattern = true;
  // The error position is the end of the pattern, which is 9 characters long. An invalid pattern
  // is reported in the final batch, unlike the matcher giving up further down.
  auto invalid = search(tree, "(unclosed", pattern);
  ASSERT_EQ(invalid->collected.batches.size(), 1u);
  EXPECT_EQ(invalid->collected.last().error, "This pattern isn't valid: missing closing parenthesis at character 9");
  EXPECT_TRUE(invalid->collected.last().done);

  // A search without matches still sends its final batch, with the count of files read.
  auto nothing = search(tree, "absent");
  ASSERT_EQ(nothing->collected.batches.size(), 1u);
  EXPECT_EQ(nothing->collected.last().files_searched, 1u);

  // The b keeps `$` from matching after the run of a's, so a backtracking engine tries the many
  // ways of splitting 64 letters between the two nested repeats until it reaches its limit.
  tree.write("hostile.txt", std::string(64, 'a') + "b\n");
  auto hostile = search(tree, "(a+)+$", pattern);
  ASSERT_FALSE(hostile->outcome.ok());
  EXPECT_NE(hostile->outcome.error().find("too much backtracking"), std::string::npos);
  // On this failure the search sends no final batch, so the caller has to end the search using the
  // returned message.
  for (const auto& batch : hostile->collected.batches) EXPECT_FALSE(batch.done);
}

TEST(SearchWalk, CancelStopsTheWalkAndDropsPendingResults) {
  Tree tree;
  for (int n = 0; n < 300; ++n) tree.write("f" + std::to_string(n) + ".txt", "needle");
  // Set before the search starts, so no file is read and the final batch is the only one.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  auto before = search(tree, "needle", {}, cancel);
  ASSERT_EQ(before->collected.batches.size(), 1u);
  EXPECT_TRUE(before->collected.last().cancelled);
  EXPECT_EQ(before->collected.last().files_searched, 0u);

  // Cancelled as the first batch goes out: no result batch follows the
  // final one, and the final one says cancelled.
  auto midway = std::make_shared<std::atomic<bool>>(false);
  Collected collected;
  // Has its own sink because the flag must be raised while a batch is being delivered, with the
  // walk still running.
  SearchBatches batches("s2", [&](const WorkspaceSearchBatch& batch) {
    midway->store(true);
    std::lock_guard lock(collected.mutex);
    collected.batches.push_back(batch);
  });
  WorkspaceSearchRequest request{tree.root().string(), "needle", {}, midway, 4};
  // Cancelling isn't a failure: the outcome stays ok and the final batch carries the cancelled
  // mark.
  ASSERT_TRUE(search_workspace_files(request, batches).ok());
  EXPECT_TRUE(collected.last().cancelled && collected.last().done);
  // The 64th pending result sends a batch at the latest, so the flag goes up long before 300 files
  // are through.
  EXPECT_LT(collected.last().files_searched, 300u);
}

TEST(SearchBatches, FlushRules) {
  // No lock needed, as everything in this test runs on one thread.
  std::vector<WorkspaceSearchBatch> sent;
  SearchBatches batches("s", [&](const WorkspaceSearchBatch& batch) { sent.push_back(batch); });
  batches.push_name({"/w/a", "a", 100});
  batches.flush(false);
  EXPECT_TRUE(sent.empty());  // name hits alone wait for the timer
  std::size_t pushed = 0;
  // The timer may send the batch before 64 results are pending, for instance on a slow machine.
  // The loop therefore stops at the first batch and keeps the number pushed, instead of relying on
  // 64.
  while (pushed < 64) {
    batches.push_file({"/w/f", "f", {}, 1});
    ++pushed;
    batches.flush(false);
    if (!sent.empty()) break;
  }
  // At the latest the 64th pending file result sends a batch.
  ASSERT_EQ(sent.size(), 1u);
  // Results for the same path aren't merged: each push counts. The waiting name hit goes out along
  // with them.
  EXPECT_EQ(sent[0].files.size(), pushed);
  EXPECT_EQ(sent[0].names.size(), 1u);
  batches.flush(true);
  EXPECT_EQ(sent.size(), 1u);  // never an empty batch
  batches.push_file({"/w/g", "g", {}, 1});
  // A forced flush sends a single pending result at once, without waiting for the count or the
  // timer. It doesn't end the search, so `done` stays false.
  batches.flush(true);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].files.size(), 1u);
  EXPECT_FALSE(sent[1].done);
}

}  // namespace
}  // namespace tovrane::search
