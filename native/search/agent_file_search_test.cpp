// The agent's file search report: its texts exactly, its modes, limits and
// the guard around its scope and walk.
#include "search/agent_file_search.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "search/agent_workspace_security.hpp"
#include "search/path_bounds.hpp"
#include "testing/temporary_folder.hpp"

namespace tovrane::search {
namespace {

namespace fs = std::filesystem;
using tovrane::testing::TemporaryFolder;
using tovrane::testing::write_file;

class AgentFileSearch : public ::testing::Test {
 protected:
  AgentFileSearch() : base_(*resolved_path(folder_.string())), root_(base_ + "/proj") { fs::create_directories(root_); }

  void write(const std::string& relative, std::string_view text) { write_file(root_ + "/" + relative, text); }

  Result<std::string> search(std::string pattern, std::optional<std::string> path = std::nullopt,
                             std::optional<std::string> mode = std::nullopt, bool case_sensitive = false,
                             bool allow_credentials = true) {
    AgentFileSearchRequest request{root_,           std::move(pattern), std::move(path),
                                   std::move(mode), case_sensitive,     allow_credentials};
    request.file_limit = file_limit_;
    return agent_file_search_report(request);
  }

  std::string report(std::string pattern, std::optional<std::string> path = std::nullopt,
                     std::optional<std::string> mode = std::nullopt, bool case_sensitive = false,
                     bool allow_credentials = true) {
    auto answer = search(std::move(pattern), std::move(path), std::move(mode), case_sensitive, allow_credentials);
    return answer.ok() ? answer.value() : "error: " + answer.error();
  }

  static std::string metadata_line(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
      if (line.starts_with("Search metadata: ")) return line;
    return {};
  }

  TemporaryFolder folder_;
  std::string base_;
  std::string root_;
  std::size_t file_limit_ = agent_search_file_limit;
};

TEST_F(AgentFileSearch, ReportWithRankedFilesAndRows) {
  write("a.txt", "Hello\nhello world\nHELLO\nsay hello\nnothing\n");
  write("sub/b.txt", "hello\nhello\nhello\n");
  write("c.txt", "x hello\nhello\nno\n  hello");
  std::string text = report("  hello ");
  const std::string head =
      "Search results for \"hello\": 10 match(es) across 3 file(s).\n"
      "Search metadata: mode=auto -> literal, caseInsensitive=true, scope=., filesScanned=3, matchesFound=10\n"
      "Top files:\n"
      "  4 match(es)  a.txt\n"
      "  3 match(es)  c.txt\n"
      "  3 match(es)  sub/b.txt\n"
      "\n"
      "Matches:\n";
  ASSERT_TRUE(text.starts_with(head)) << text;
  std::set<std::string> rows;
  std::istringstream lines(text.substr(head.size()));
  for (std::string line; std::getline(lines, line);) rows.insert(line);
  EXPECT_EQ(rows, (std::set<std::string>{"a.txt:1:Hello", "a.txt:2:hello world", "a.txt:3:HELLO", "a.txt:4:say hello",
                                         "sub/b.txt:1:hello", "sub/b.txt:2:hello", "sub/b.txt:3:hello",
                                         "c.txt:1:x hello", "c.txt:2:hello", "c.txt:4:  hello"}));
  EXPECT_FALSE(text.ends_with("\n"));
}

TEST_F(AgentFileSearch, OverflowTailAndRowCut) {
  std::string many;
  for (int line = 0; line < 121; ++line) many += "match " + std::string(800, 'x') + "\n";
  write("many.txt", many);
  std::string text = report("match");
  EXPECT_TRUE(text.starts_with("Search results for \"match\": 121 match(es) across 1 file(s).")) << text;
  EXPECT_TRUE(
      text.ends_with("\n... and 1 more matches. Refine the pattern, add a scope, or read specific line ranges "
                     "from the top files."));
  EXPECT_NE(text.find("many.txt:120:match " + std::string(694, 'x') + "\n..."), std::string::npos);
  EXPECT_EQ(text.find("many.txt:121:"), std::string::npos);
}

TEST_F(AgentFileSearch, EmptyPatternAndErrors) {
  EXPECT_EQ(report(" \t ", "does/not/exist"), "No matches found: empty search pattern.");
  EXPECT_TRUE(report("foo(").starts_with("error: Invalid regex pattern: ")) << report("foo(");
  EXPECT_EQ(report("x", "missing"), "error: Search path does not exist: " + root_ + "/missing");
  write("paren.txt", "call foo(1)\n");
  EXPECT_TRUE(report("foo(", std::nullopt, "literal").starts_with("Search results for \"foo(\": 1 match(es)"));
}

TEST_F(AgentFileSearch, ModeTexts) {
  write("a.txt", "Value x.y\n");
  struct Case {
    std::optional<std::string> mode;
    std::string pattern;
    std::string mode_text;
  };
  const Case cases[] = {
      {std::nullopt, "x.y", "auto -> literal"},
      {std::nullopt, "x.+y", "auto -> regex"},
      {"Auto", "x.y", "auto -> literal"},
      {"REGEX", "x.y", "regex"},
      {"Literal", "x.+y", "literal"},
      {"fuzzy", "x.+y", "regex"},
      {" regex ", "x.y", "literal"},
  };
  for (const Case& c : cases) {
    std::string line = metadata_line(report(c.pattern, std::nullopt, c.mode));
    EXPECT_TRUE(line.starts_with("Search metadata: mode=" + c.mode_text + ", ")) << c.mode.value_or("<absent>") << line;
  }
  // Case: ignored unless asked, in both modes.
  EXPECT_TRUE(report("VALUE", std::nullopt, "literal").starts_with("Search results"));
  EXPECT_TRUE(report("VAL.E", std::nullopt, "regex").starts_with("Search results"));
  std::string sensitive = report("VALUE", std::nullopt, "literal", true);
  EXPECT_NE(metadata_line(sensitive).find("caseInsensitive=false"), std::string::npos);
  EXPECT_TRUE(sensitive.starts_with("No matches found for \"VALUE\"\n"));
}

TEST_F(AgentFileSearch, NoMatchHintAndSplitTextCandidates) {
  write("page.tsx", "<p>Quick <b>brown</b> fox</p>\n");
  write("other.txt", "quick only\n");
  EXPECT_EQ(report("quick brown fox"),
            "No matches found for \"quick brown fox\"\n"
            "Search metadata: mode=auto -> literal, caseInsensitive=true, scope=., filesScanned=2, matchesFound=0\n"
            "\n"
            "Possible split-text candidate files (all meaningful terms appeared, but not as one contiguous match):\n"
            "  \xF0\x9F\x93\x84 page.tsx\n"
            "Read likely candidate line ranges or search individual terms.");
  const std::string hint =
      "\nTry a scoped folder, regex alternation, or individual key terms if JSX splits the text across tags.";
  EXPECT_TRUE(report("zebra").ends_with("matchesFound=0" + hint));
  EXPECT_TRUE(report("zebra|brown fox", std::nullopt, "regex").ends_with(hint));
}

TEST_F(AgentFileSearch, ScopesFilesAndSkips) {
  write("sub/inner.txt", "needle\n");
  write("top.txt", "needle\n");
  write("yarn.lock", "needle\n");
  write("node_modules/dep/index.js", "needle\n");
  write("image.PNG", "needle\n");
  write("latin1.txt", "needle \xE9\n");
  write("exact.txt", std::string(agent_search_size_limit - 7, 'a') + "needle\n");
  write("over.txt", std::string(agent_search_size_limit - 6, 'a') + "needle\n");
  EXPECT_NE(report("needle").find("matchesFound=3"), std::string::npos);
  EXPECT_NE(report("needle").find("filesScanned=3,"), std::string::npos);
  EXPECT_NE(report("needle", "sub").find("scope=sub, filesScanned=1"), std::string::npos);
  EXPECT_NE(report("needle", root_ + "/sub").find("scope=sub, filesScanned=1"), std::string::npos);
  EXPECT_NE(report("needle", "yarn.lock").find("yarn.lock:1:needle"), std::string::npos);
}

TEST_F(AgentFileSearch, CarriageReturnLinesEndBeforeDollar) {
  write("crlf.txt", "the end\r\nnot the end.\r\n");
  EXPECT_NE(report("end$").find("matchesFound=1"), std::string::npos);
}

TEST_F(AgentFileSearch, ScopeAndWalkStayInsideTheProject) {
  write_file(base_ + "/outside/leak.txt", "needle\n");
  write(".env", "needle\n");
  write("inside.txt", "needle\n");
  fs::create_directory_symlink(base_ + "/outside", root_ + "/link_out");
  fs::create_directory_symlink(root_, root_ + "/loop");
  fs::create_directory_symlink(root_ + "/.", root_ + "/again");

  // The credential flag no longer lifts the containment check.
  EXPECT_EQ(report("needle", "../outside", std::nullopt, false, false), "error: " + std::string(parent_component_text));
  EXPECT_EQ(report("needle", "../outside", std::nullopt, false, true), "error: " + std::string(parent_component_text));
  EXPECT_EQ(report("needle", base_ + "/outside"), "error: " + std::string(outside_project_text));
  EXPECT_EQ(report("needle", "link_out"), "error: " + std::string(outside_project_text));

  std::string allowed = report("needle");
  EXPECT_NE(allowed.find("matchesFound=2"), std::string::npos) << allowed;
  EXPECT_NE(allowed.find(".env:1:needle"), std::string::npos);
  EXPECT_EQ(allowed.find("leak.txt"), std::string::npos);
  std::string guarded = report("needle", std::nullopt, std::nullopt, false, false);
  EXPECT_NE(guarded.find("matchesFound=1"), std::string::npos) << guarded;
  EXPECT_EQ(guarded.find(".env"), std::string::npos);
  EXPECT_EQ(report("needle", ".env", std::nullopt, false, false), "error: " + std::string(credential_blocked_text));
}

TEST_F(AgentFileSearch, FileBoundIsStated) {
  for (int index = 0; index < 5; ++index) write("f" + std::to_string(index) + ".txt", "needle\n");
  file_limit_ = 2;
  std::string text = report("needle");
  EXPECT_NE(text.find("matchesFound=2\nSearch limit reached: the walk stopped after 2 files; results cover the files "
                      "searched before it.\nTop files:"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tovrane::search
