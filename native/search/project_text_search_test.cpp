// The project text search on several threads gives the single-threaded
// walk's answer: matches in walk order, folders reached twice listed once,
// the match limit and stops honoured.
#include "search/project_text_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "search/agent_workspace_security.hpp"
#include "search/path_bounds.hpp"
#include "search/project_walk.hpp"
#include "search/skip_lists.hpp"
#include "testing/temporary_folder.hpp"
#include "text/utf8.hpp"

namespace tovrane::search {
namespace {

namespace fs = std::filesystem;
using tovrane::testing::TemporaryFolder;
using tovrane::testing::write_file;

class ProjectTextSearch : public ::testing::Test {
 protected:
  ProjectTextSearch() : root_(*resolved_path(folder_.string()) + "/proj") {
    // Folders of different depths and sizes, so threads finish out of order.
    for (int top = 0; top < 6; ++top) {
      for (int sub = 0; sub < 5; ++sub) {
        std::string folder = root_ + "/d" + std::to_string(top) + "/s" + std::to_string(sub);
        for (int file = 0; file < 8; ++file) {
          std::string text(static_cast<std::size_t>(file * 2'000), 'x');
          if ((top + sub + file) % 3 != 0) text += "\nneedle one\nno\nneedle two needle\n";
          write_file(folder + "/f" + std::to_string(file) + ".txt", text);
        }
      }
      write_file(root_ + "/d" + std::to_string(top) + "/top.txt", "needle\n");
    }
    write_file(root_ + "/image.png", "needle\n");
    write_file(root_ + "/node_modules/m.txt", "needle\n");
  }

  // The files the single-threaded walk searches, in its order.
  std::vector<std::string> serial_walk_files() {
    std::vector<std::string> files;
    ProjectWalkBounds bounds(*resolve_canonical_root(root_));
    project_walker(root_).run([&]() -> platform::WalkVisitor {
      return [&](const platform::WalkEntry& entry) {
        if (entry.is_error()) return entry.depth > 0 ? platform::WalkState::Skip : platform::WalkState::Quit;
        if (!bounds.admits(entry)) return platform::WalkState::Skip;
        if (entry.is_directory() || entry.depth == 0 || is_binary_extension(entry.name))
          return platform::WalkState::Continue;
        files.emplace_back(entry.path);
        return platform::WalkState::Continue;
      };
    });
    return files;
  }

  // (path, line, column) of every match in the order handed out.
  std::vector<std::string> found(const std::string& query, std::size_t stop_after = SIZE_MAX) {
    std::vector<std::string> matches;
    ProjectTextSearchRequest request{root_, query, true};
    auto outcome = search_project_files(
        request,
        [&](SearchMatch&& match) {
          matches.push_back(match.path + ":" + std::to_string(match.line) + ":" + std::to_string(match.column));
          return matches.size() < stop_after;
        },
        [] { return false; });
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    return matches;
  }

  // The matches a search must give, from the single-threaded walk's files.
  std::vector<std::string> expected(const std::string& query) {
    std::vector<std::string> matches;
    for (const std::string& path : serial_walk_files()) {
      std::string text = tovrane::testing::read_file(path);
      if (text.size() > project_search_size_limit || !text::is_valid_utf8(text)) continue;
      std::size_t line = 1, line_start = 0;
      for (std::size_t at = text.find(query); at != std::string::npos; at = text.find(query, at + query.size())) {
        for (; text.find('\n', line_start) < at; ++line) line_start = text.find('\n', line_start) + 1;
        matches.push_back(path + ":" + std::to_string(line) + ":" + std::to_string(at - line_start + 1));
      }
    }
    if (matches.size() > project_search_match_limit) matches.resize(project_search_match_limit);
    return matches;
  }

  TemporaryFolder folder_;
  std::string root_;
};

TEST_F(ProjectTextSearch, MatchesComeInWalkOrder) {
  auto wanted = expected("needle");
  ASSERT_GT(wanted.size(), 100u);
  for (int round = 0; round < 5; ++round) ASSERT_EQ(found("needle"), wanted) << "round " << round;
}

TEST_F(ProjectTextSearch, FoldersReachedTwiceAreSearchedOnceAsTheWalkWould) {
  // A link that comes before or after its target in the listing, one to a
  // folder holding it (a loop), and one to the project itself.
  fs::create_directory_symlink(root_ + "/d3", root_ + "/d1/s2/to_d3");
  fs::create_directory_symlink(root_ + "/d0", root_ + "/d5/to_d0");
  fs::create_directory_symlink(root_ + "/d2", root_ + "/d2/s1/loop");
  fs::create_directory_symlink(root_, root_ + "/d4/root");
  auto wanted = expected("needle");
  for (int round = 0; round < 5; ++round) ASSERT_EQ(found("needle"), wanted) << "round " << round;
}

TEST_F(ProjectTextSearch, LimitAndStopsKeepTheFirstMatchesInOrder) {
  for (int file = 0; file < 40; ++file)
    write_file(root_ + "/many/m" + std::to_string(file) + ".txt", std::string(60, 'n') + "\n" + "many\nmany\n");
  std::string lines;
  for (int line = 0; line < 1'200; ++line) lines += "many\n";
  write_file(root_ + "/many/zz.txt", lines);
  auto wanted = expected("many");
  ASSERT_EQ(wanted.size(), project_search_match_limit);
  EXPECT_EQ(found("many"), wanted);

  // A false answer from the receiver ends the search at that match.
  auto needles = expected("needle");
  EXPECT_EQ(found("needle", 7), std::vector<std::string>(needles.begin(), needles.begin() + 7));

  // A stop asked before the start hands out nothing; one asked part-way
  // hands out no match after it.
  ProjectTextSearchRequest request{root_, "needle", true};
  std::size_t count = 0;
  ASSERT_TRUE(search_project_files(
                  request, [&](SearchMatch&&) { return ++count, true; }, [] { return true; })
                  .ok());
  EXPECT_EQ(count, 0u);
  std::atomic<bool> stop{false};
  count = 0;
  ASSERT_TRUE(search_project_files(
                  request,
                  [&](SearchMatch&&) {
                    if (++count == 5) stop = true;
                    return true;
                  },
                  [&] { return stop.load(); })
                  .ok());
  EXPECT_GE(count, 5u);
  EXPECT_LT(count, needles.size());
}

TEST_F(ProjectTextSearch, LargeFilesReadInPiecesGiveTheWholeFileAnswer) {
  std::string big;  // many pieces, lines of every length up to a few hundred bytes
  for (int line = 0; big.size() < 700'000; ++line)
    big += line % 997 == 0 ? "a needle here\r\n" : std::string(static_cast<std::size_t>(line % 300), 'x') + "\n";
  write_file(root_ + "/big/a.txt", big);
  // A line longer than a piece, its match at the end.
  write_file(root_ + "/big/b.txt", "first\n" + std::string(600'000, 'y') + "needle\nlast needle\n");
  auto wanted = expected("needle");
  // Invalid UTF-8 in a later piece only: none of the file's matches count.
  write_file(root_ + "/big/c.txt", "needle\n" + std::string(400'000, 'z') + "\n\xff\n");
  EXPECT_EQ(found("needle"), wanted);
}

TEST_F(ProjectTextSearch, GeneratedTreesGiveTheSerialWalksAnswer) {
  // Folders of every size around a worker's take, deep and wide, empty
  // ones, more folders than a thread keeps open, links to folders earlier
  // and later in the walk, and files skipped for their name or bytes.
  std::mt19937 random(7);
  auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
  std::vector<std::string> folders{root_ + "/gen"};
  for (std::size_t index = 0; index < folders.size() && folders.size() < 160; ++index) {
    const std::string folder = folders[index];
    fs::create_directories(folder);
    int files = pick(4) == 0 ? 0 : pick(40);
    for (int file = 0; file < files; ++file) {
      std::string text;
      for (int line = pick(6); line >= 0; --line) text += pick(5) == 0 ? "a needle, needle\n" : "hay\n";
      if (pick(30) == 0) text += "\xc3\n";  // not UTF-8: skipped
      std::string name = "f" + std::to_string(file) + (pick(20) == 0 ? ".png" : ".txt");
      write_file(folder + "/" + name, text);
    }
    for (int sub = pick(5); sub > 0; --sub) folders.push_back(folder + "/s" + std::to_string(folders.size()));
  }
  for (const std::string& folder : folders) fs::create_directories(folder);
  write_file(folders[3] + "/node_modules/skipped.txt", "needle\n");
  fs::create_directory_symlink(folders[40], folders[5] + "/to_later");
  fs::create_directory_symlink(folders[2], folders[90] + "/to_earlier");
  auto wanted = expected("needle");
  ASSERT_GT(wanted.size(), project_search_match_limit / 2);
  // One that reaches the limit early, with many matches held ahead.
  auto common = expected("e");
  ASSERT_EQ(common.size(), project_search_match_limit);
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(found("needle"), wanted) << "round " << round;
    ASSERT_EQ(found("e"), common) << "round " << round;
  }
}

TEST_F(ProjectTextSearch, FilesUpToTheSizeLimitAreSearchedAndLinksToFilesFollowed) {
  // The match in the first bytes, so only the file's size can exclude it.
  std::string at_limit = "needle\n" + std::string(project_search_size_limit - 7, 'x');
  write_file(root_ + "/sizes/at_limit.txt", at_limit);
  write_file(root_ + "/sizes/over_limit.txt", at_limit + "x");
  write_file(root_ + "/sizes/small.txt", "a needle\n");
  fs::create_symlink(root_ + "/sizes/small.txt", root_ + "/sizes/link.txt");
  auto wanted = expected("needle");
  auto in_sizes = [&](const std::vector<std::string>& matches) {
    std::vector<std::string> kept;
    for (const std::string& match : matches)
      if (match.find("/sizes/") != std::string::npos) kept.push_back(match.substr(match.find("/sizes/")));
    std::sort(kept.begin(), kept.end());
    return kept;
  };
  std::vector<std::string> sizes{"/sizes/at_limit.txt:1:1", "/sizes/link.txt:1:3", "/sizes/small.txt:1:3"};
  ASSERT_EQ(in_sizes(wanted), sizes);
  EXPECT_EQ(found("needle"), wanted);
}

TEST_F(ProjectTextSearch, UnreadableStartFails) {
  ProjectTextSearchRequest request{root_ + "/missing", "needle", true};
  auto outcome = search_project_files(
      request, [](SearchMatch&&) { return true; }, [] { return false; });
  ASSERT_FALSE(outcome.ok());
}

}  // namespace
}  // namespace tovrane::search
