// Mention listing and path search on small trees: walk order, skipped
// names, limits, kind filter and ranking.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gmock/gmock.h>

#include "workspace/mentions.hpp"
#include "workspace/workspace_test_support.hpp"

namespace tovrane::workspace {
namespace {

using namespace tovrane::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The helpers go through the commands, so argument reading and limits are tested along with the
// walks. Results are reduced to short relative paths, which lets one list check order, depth and
// is_dir together.
class MentionsTest : public ::testing::Test {
 protected:
  // Paths relative to the temporary root, "/" added for folders.
  std::vector<std::string> relative(const testing::Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.json;
    std::vector<std::string> paths;
    // Leaves early after a refusal, because an error answer has no item array to read.
    if (!answer.ok) return paths;
    records::Value items = answer.value();
    for (const auto& item : items.as_array()) {
      // The extra 1 drops the slash after the root's path.
      std::string path = item.find("path")->as_string().substr(temp.string().size() + 1);
      paths.push_back(path + (item.find("is_dir")->as_bool() ? "/" : ""));
    }
    return paths;
  }
  testing::Answer search(const std::string& query, const std::string& kind = "all",
                         std::optional<int> limit = std::nullopt) {
    // The object is left open so that the optional limit can be added; the closing brace comes
    // with the call.
    std::string args =
        "{\"root\":" + json_text(temp.string()) + ",\"query\":" + json_text(query) + ",\"kind\":" + json_text(kind);
    if (limit) args += ",\"limit\":" + std::to_string(*limit);
    return commands.call("search_workspace_items_for_mentions", args + "}");
  }
  testing::Answer list_items(std::optional<int> max_items = std::nullopt) {
    std::string args = "{\"root\":" + json_text(temp.string());
    if (max_items) args += ",\"maxItems\":" + std::to_string(*max_items);
    return commands.call("list_workspace_items_for_mentions", args + "}");
  }
  TemporaryFolder temp;
  WorkspaceCommands commands;
};

TEST_F(MentionsTest, ListingWalkIsDepthFirstWithFoldersFirstAndSkippedNames) {
  // "dist" and "venv" are plain files here, which shows that skipping does not depend on the kind.
  // "Build" differs from the skipped name by its capital and stays.
  for (const char* file : {"b", "a/y", "a/x", "Build/out.o", "dist", "venv", "B.txt", ".tovrane/cache.json",
                           "node_modules/pkg/index.js", "a/__pycache__/m.pyc"})
    write_file(temp.path() / file, "x");
  fs::create_directory_symlink(temp.path() / "a", temp.path() / "link-to-a");
  // "Build/" precedes "a/" because capitals have lower byte values. The link sorts after "a/"
  // among the folders, yet shows no slash and nothing below it.
  EXPECT_THAT(relative(list_items()),
              ElementsAre("Build/", "Build/out.o", "a/", "a/x", "a/y", "link-to-a", "B.txt", "b"));
  EXPECT_THAT(relative(list_items(3)), ElementsAre("Build/", "Build/out.o", "a/"));
  // A request for 0 is raised to 1.
  EXPECT_THAT(relative(list_items(0)), ElementsAre("Build/"));

  // The example of a folder a (x, y) and a file b with a limit of 3.
  TemporaryFolder small;
  for (const char* file : {"a/x", "a/y", "b"}) write_file(small.path() / file, "x");
  auto answer =
      commands.call("list_workspace_items_for_mentions", "{\"root\":" + json_text(small.string()) + ",\"maxItems\":3}");
  EXPECT_EQ(answer.value().as_array().size(), 3u);
  // The walk goes a, x, y and is then full, so the file b beside the folder is not reached.
  EXPECT_EQ(answer.value().as_array()[2].find("name")->as_string(), "y");
  EXPECT_EQ(records::to_json(answer.value().as_array()[0]),
            "{\"name\":\"a\",\"path\":" + json_text(small.string() + "/a") + ",\"is_dir\":true}");
}

TEST_F(MentionsTest, WalksStopBelowDepthTwelve) {
  std::string deep;
  for (int level = 1; level <= 15; ++level) deep += "d" + std::to_string(level) + "/";
  write_file(temp.path() / (deep + "bottom.txt"), "x");
  auto items = relative(list_items());
  // The folder d12 is at depth 12 and is still listed, which yields d13; opening d13 would be
  // depth 13.
  ASSERT_EQ(items.size(), 13u);  // d1 (depth 0's entry) down to d13
  // Cutting the path just before "d14/" leaves it ending in "d13/", the form relative() gives a
  // folder.
  EXPECT_EQ(items.back(), deep.substr(0, deep.find("d14/")));
  EXPECT_THAT(relative(search("bottom")), IsEmpty());
  EXPECT_THAT(relative(search("d13")), ElementsAre(deep.substr(0, deep.find("d14/"))));
}

TEST_F(MentionsTest, SearchRanksByNameMatchThenFolderThenDepthThenLength) {
  for (const char* file : {"App.tsx", "myapp", "src/app", "nested/deeper/app", "application/readme.md", "zz/keep"})
    write_file(temp.path() / file, "x");
  fs::create_directories(temp.path() / "zz" / "app");
  // Class 0 holds the three items named "app": the folder first, then the files by depth. Class 1
  // holds "application/" ahead of "App.tsx", again because folders come first. "myapp" only
  // contains the query, and readme.md matches through its folder's name alone, so it comes last.
  EXPECT_THAT(relative(search("app")), ElementsAre("zz/app/", "src/app", "nested/deeper/app", "application/", "App.tsx",
                                                   "myapp", "application/readme.md"));
  // The query is trimmed and lowered before matching, and the filter leaves only the two folders.
  EXPECT_THAT(relative(search("  APP  ", "folders")), ElementsAre("zz/app/", "application/"));
  EXPECT_THAT(relative(search("app", "files", 2)), ElementsAre("src/app", "nested/deeper/app"));
  // The kind is compared exactly, so "Files" is an unknown word and filters nothing: all seven
  // matches return.
  for (const char* kind : {"Files", "", "all"}) EXPECT_EQ(relative(search("app", kind)).size(), 7u) << kind;
  EXPECT_THAT(relative(search("app", "all", 0)), ElementsAre("zz/app/"));
  EXPECT_THAT(relative(search("   ")), IsEmpty());

  auto paths =
      commands.call("search_workspace_paths", "{\"root\":" + json_text(temp.string()) + ",\"query\":\"readme\"}");
  EXPECT_THAT(relative(paths), ElementsAre("application/readme.md"));
}

// The window that asked closes part-way: the walk lists no further folder.
TEST_F(MentionsTest, AWalkStopsWhenItsWindowCloses) {
  for (int folder = 0; folder < 20; ++folder)
    write_file(temp.path() / ("d" + std::to_string(folder)) / "match.txt", "x");
  // Counts the calls as well as deciding them: the first three answers are true, the fourth is
  // false.
  int asked = 0;
  auto closes_after_three = [&] { return ++asked <= 3; };
  auto listed = list_items_for_mentions(temp.string(), std::nullopt, closes_after_three);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), walk_stopped_text);
  // The root and the first two folders were allowed and the fourth question stopped the walk. No
  // further question follows, so the error really leaves the recursion instead of being passed
  // over like an unreadable folder.
  EXPECT_EQ(asked, 4);
  asked = 0;
  auto searched = search_items_for_mentions(temp.string(), "match", "all", 30, closes_after_three);
  ASSERT_FALSE(searched.ok());
  EXPECT_EQ(asked, 4);
  // Open all along: the whole tree.
  auto whole = search_items_for_mentions(temp.string(), "match", "all", 30, [] { return true; });
  ASSERT_TRUE(whole.ok());
  // One match.txt in each of the 20 folders, with the limit of 30 leaving room for them all.
  EXPECT_EQ(whole->size(), 20u);
}

TEST_F(MentionsTest, LimitsAreClamped) {
  EXPECT_EQ(clamp_mention_count(std::nullopt, 30, 200), 30u);
  // The lower bound is 1, so a caller can't ask for an empty list through the count.
  EXPECT_EQ(clamp_mention_count(0, 30, 200), 1u);
  EXPECT_EQ(clamp_mention_count(1000, 30, 200), 200u);
  EXPECT_EQ(clamp_mention_count(50000, 10000, 10000), 10000u);
  // A negative limit is refused while the arguments are read, so it never reaches the clamp.
  auto refused = commands.call("search_workspace_items_for_mentions",
                               "{\"root\":\"/\",\"query\":\"x\",\"kind\":\"all\",\"limit\":-1}");
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.error(),
              ::testing::StartsWith("invalid args `limit` for command `search_workspace_items_for_mentions`"));
}

TEST_F(MentionsTest, RootsThatCannotBeWalked) {
  std::string missing = temp / "missing";
  EXPECT_EQ(commands.error("list_workspace_items_for_mentions", "{\"root\":" + json_text(missing) + "}"),
            "Workspace root does not exist: " + missing);
  // The blank query would give an empty list for a root that exists; the root check comes first.
  EXPECT_EQ(commands.error("search_workspace_paths", "{\"root\":" + json_text(missing) + ",\"query\":\"  \"}"),
            "Workspace root does not exist: " + missing);
  write_file(temp.path() / "file.txt", "x");
  // A file passes the existence check and fails only when it is opened as a folder, hence the
  // different text.
  EXPECT_EQ(commands.error("search_workspace_paths", "{\"root\":" + json_text(temp / "file.txt") + ",\"query\":\"x\"}"),
            "Failed to read " + temp / "file.txt" + ": Not a directory (os error 20)");
}

// Runs the walks where folder permissions bind: in a child process that
// gives up the superuser's rights when the tests run as root.
std::string walk_without_privileges(const std::function<std::string()>& walk) {
  // The superuser can read folders whatever their permission bits say, so only that case needs the
  // child process.
  if (!running_as_root()) return walk();
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    // The group is changed first: once the user id is given up, the process no longer has the
    // right to change its group. If either call fails, the walk is not run and the text shows why.
    std::string output = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? walk() : "setuid failed";
    // The result can only travel back as bytes through the pipe. The child then leaves by _exit,
    // which runs no destructors or exit handlers, so it does not clean up what the parent still
    // uses.
    [[maybe_unused]] auto written = ::write(pipe_ends[1], output.data(), output.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string output;
  char buffer[4096];
  // The read returns 0 only when every write end is closed, which is why the parent closed its own
  // copy first. Reading to the end before waiting keeps the child from blocking on a full pipe.
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
  ::close(pipe_ends[0]);
  ::waitpid(child, nullptr, 0);
  return output;
}

// Turns either outcome into one line of text, since a result object could not cross from the child
// process.
std::string describe(const Result<std::vector<MentionItem>>& items, const std::string& root) {
  if (!items.ok()) return "error: " + items.error();
  std::string text;
  for (const auto& item : *items) text += item.path.substr(root.size() + 1) + (item.is_dir ? "/" : "") + ";";
  return text;
}

TEST_F(MentionsTest, AnUnreadableFolderIsSkipped) {
  write_file(temp.path() / "locked" / "hidden.txt", "x");
  write_file(temp.path() / "open" / "visible.txt", "x");
  // The walk may run under another user id, so the root and "open" must be enterable by everyone;
  // only "locked" is meant to refuse.
  fs::permissions(temp.path(), fs::perms(0755));
  fs::permissions(temp.path() / "open", fs::perms(0755));
  fs::permissions(temp.path() / "locked", fs::perms::none);
  std::string root = temp.string();
  // "locked/" itself is returned, because its entry is read from the root; only its contents are
  // missing, and the walk carries on with "open".
  EXPECT_EQ(walk_without_privileges([&] { return describe(list_items_for_mentions(root, std::nullopt), root); }),
            "locked/;open/;open/visible.txt;");
  EXPECT_EQ(
      walk_without_privileges([&] { return describe(search_items_for_mentions(root, "visible", "all", 30), root); }),
      "open/visible.txt;");
  // The root itself unreadable is still an error.
  std::string locked = temp / "locked";
  // The same folder given as the root answers with an error: the skip applies only below the root.
  EXPECT_EQ(walk_without_privileges([&] { return describe(list_items_for_mentions(locked, std::nullopt), locked); }),
            "error: Failed to read " + locked + ": Permission denied (os error 13)");
}

}  // namespace
}  // namespace tovrane::workspace
