// The window's file watcher: merging rules on their own, then change batches
// from real file operations delivered to windows every 120 ms.
#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <thread>

#include "testing/eventually.hpp"
#include "workspace/file_watcher.hpp"
#include "workspace/workspace_test_support.hpp"

namespace tovrane::workspace {
namespace {

using namespace tovrane::testing;
using namespace std::chrono_literals;
using platform::WatchEvent;
using platform::WatchEventKind;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Pair;

// A later kind replaces the earlier one for the same path, with one exception: a modify after a
// create stays "create", so the window still learns that the path is new. The table holds all six
// ordered pairs of different kinds.
TEST(PendingFileChanges, MergesKindsPerPathWithinACycle) {
  struct Case {
    std::vector<const char*> kinds;
    const char* merged;
  } cases[] = {
      {{"create", "modify"}, "create"}, {{"modify", "remove"}, "remove"}, {{"remove", "create"}, "create"},
      {{"modify", "create"}, "create"}, {{"create", "remove"}, "remove"}, {{"remove", "modify"}, "modify"},
  };
  for (const auto& c : cases) {
    PendingFileChanges pending;
    // Recorded first so that "/p/x" sits at index 1, which shows that merging looks a path up
    // rather than comparing only with the first item.
    pending.record("/p/other", "modify");
    for (const char* kind : c.kinds) pending.record("/p/x", kind);
    ASSERT_EQ(pending.items.size(), 2u);
    EXPECT_EQ(pending.items[1].path, "/p/x");  // keeps its first position
    EXPECT_EQ(pending.items[1].kind, c.merged) << c.kinds.front() << " then " << c.kinds.back();
  }
}

TEST(PendingFileChanges, HoldsFourHundredPathsThenOverflows) {
  PendingFileChanges pending;
  // Paths 0 to 399 fill the list; "/p/400" is the 401st, so it is not stored and sets the overflow
  // flag instead.
  for (int i = 0; i < 401; ++i) pending.record("/p/" + std::to_string(i), "create");
  EXPECT_EQ(pending.items.size(), 400u);
  EXPECT_TRUE(pending.overflow);
  // A full list still merges paths it already holds: item 7 turns from "create" to "remove" in
  // place and the size stays 400.
  pending.record("/p/7", "remove");
  EXPECT_EQ(pending.items[7].kind, "remove");
  EXPECT_EQ(pending.items.size(), 400u);
  EXPECT_EQ(records::to_json(records::to_value(FileChangeBatch{{pending.items[7]}, true}).value()),
            "{\"changes\":[{\"path\":\"/p/7\",\"kind\":\"remove\"}],\"overflow\":true}");
}

TEST(WatchEvents, KindsAndIgnoredFolders) {
  auto kinds = [](WatchEventKind kind, std::vector<fs::path> paths) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [path, change] : change_kinds_of(WatchEvent{kind, std::move(paths), {}}))
      out.emplace_back(path.string(), change);
    return out;
  };
  // One rename with both paths becomes two changes, and ElementsAre fixes their order: the old
  // path goes before the new one appears.
  EXPECT_THAT(kinds(WatchEventKind::renamed_both, {"/p/old", "/p/new"}),
              ::testing::ElementsAre(Pair("/p/old", "remove"), Pair("/p/new", "create")));
  EXPECT_THAT(kinds(WatchEventKind::renamed_from, {"/p/a"}), ::testing::ElementsAre(Pair("/p/a", "remove")));
  EXPECT_THAT(kinds(WatchEventKind::renamed_to, {"/p/a"}), ::testing::ElementsAre(Pair("/p/a", "create")));
  EXPECT_THAT(kinds(WatchEventKind::renamed_any, {"/p/a"}), ::testing::ElementsAre(Pair("/p/a", "modify")));
  EXPECT_THAT(kinds(WatchEventKind::modified_metadata, {"/p/a"}), ::testing::ElementsAre(Pair("/p/a", "modify")));
  // Reading a file changes nothing on disk, so it yields no change at all.
  EXPECT_THAT(kinds(WatchEventKind::access, {"/p/a"}), IsEmpty());

  struct Case {
    const char* path;
    const char* watched;
    bool ignored;
  } cases[] = {
      {"/p/node_modules/x/y.js", "/p", true},
      {"/p/src/.git/HEAD", "/p", true},
      {"/p/a/b/__pycache__", "/p", true},
      {"/p/Node_Modules/x", "/p", false},
      {"/p/my_node_modules/x", "/p", false},
      {"/work/build/app/src/x", "/work/build/app", false},
      {"/work/build/app/dist/x", "/work/build/app/", true},
      {"/elsewhere/build/x", "/p", true},
  };
  // Folder names match as whole components and by exact case, and components of the watched folder
  // itself do not count: under "/work/build/app" the "build" above is skipped, while "dist" below
  // it is ignored. A path outside the watched folder has all its components checked, so
  // "/elsewhere/build/x" is ignored.
  for (const auto& c : cases) EXPECT_EQ(is_ignored_change(c.path, c.watched), c.ignored) << c.path;
}

class FileWatcherTest : public ::testing::Test {
 protected:
  // Gives the command's error text, which is empty when the watcher started.
  std::string start(const std::string& path, const std::string& label = "main") {
    return commands.error("start_file_watcher", "{\"path\":" + json_text(path) + "}", label);
  }
  // Every change delivered to the window so far, in delivery order.
  std::vector<std::pair<std::string, std::string>> changes(const std::string& label = "main") {
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& event : commands.channel.window(label)->events("file-changes"))
      for (const auto& change : event.find("payload")->find("changes")->as_array())
        seen.emplace_back(change.find("path")->as_string(), change.find("kind")->as_string());
    return seen;
  }
  // Waits until the (path, kind) pair arrives.
  bool wait_for(const std::string& path, const std::string& kind, const std::string& label = "main") {
    // The check reads all deliveries again each time, so a pair that came in before the wait began
    // still counts.
    return commands.channel.window(label)->wait_until([&] {
      for (const auto& change : changes(label))
        if (change.first == path && change.second == kind) return true;
      return false;
    });
  }
  // The lock is held only for the count, so polling this leaves the watchers free to change
  // between calls. A lock that fails counts as 0.
  std::size_t watcher_count() {
    auto locked = commands.app.states().find<WatcherState>()->watchers.lock();
    return locked.ok() ? (*locked)->size() : 0;
  }
  // Declared before the commands, so it is destroyed after them and the folder outlives whatever
  // they own.
  TemporaryFolder temp;
  WorkspaceCommands commands;
};

TEST_F(FileWatcherTest, RealChangesArriveAsBatches) {
  // Made before the watcher starts, so that the new file can be the first change delivered.
  fs::create_directories(temp.path() / "src");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(start(temp.string()), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Watcher] Watching: " + temp.string() + "\n");

  // Longer than two cycles of 120 ms.
  std::this_thread::sleep_for(300ms);
  EXPECT_THAT(commands.channel.window("main")->events("file-changes"), IsEmpty());  // quiet cycles send nothing

  std::string file = temp / "src/new.txt";
  // Creation and content usually fall into one cycle and merge to "create"; if the write lands in
  // a later one, the "create" is still first.
  write_file(file, "written right after its creation");
  ASSERT_TRUE(wait_for(file, "create"));
  EXPECT_EQ(changes().front(), std::make_pair(file, std::string("create")));

  // Both ignored writes come before the rename, so once the rename has arrived, their absence
  // means they were dropped and not merely late.
  write_file(temp.path() / "node_modules" / "pkg" / "index.js", "x");
  write_file(temp.path() / "src" / "__pycache__" / "m.pyc", "x");
  fs::rename(file, temp.path() / "src" / "renamed.txt");
  ASSERT_TRUE(wait_for(temp / "src/renamed.txt", "create"));
  EXPECT_THAT(changes(), Contains(Pair(file, "remove")));
  for (const auto& change : changes()) {
    EXPECT_EQ(change.first.find("node_modules/pkg"), std::string::npos);
    EXPECT_EQ(change.first.find("__pycache__/"), std::string::npos);
  }
  auto first = commands.channel.window("main")->events("file-changes").front();
  EXPECT_EQ(*first.find("payload")->find("overflow"), records::Value(false));
}

TEST_F(FileWatcherTest, ChangesRefreshTheWindowsIndex) {
  // The refresh looks up the window's indexer and does nothing without one, so the root is set
  // first.
  ASSERT_TRUE(commands.call("set_workspace_root", "{\"path\":" + json_text(temp.string()) + "}").ok);
  EXPECT_EQ(start(temp.string()), "");
  // Three levels down, where a one-level scan of the root cannot list it: only the refresh of this
  // single path brings it into the index.
  std::string deep = temp / "one/two/three.txt";
  write_file(deep, "x");
  ASSERT_TRUE(wait_for(deep, "create"));
  // The refresh runs in its own task, so the index may trail the delivered batch and has to be
  // polled.
  EXPECT_TRUE(eventually(
      [&] { return commands.call("get_all_workspace_items").json.find(json_text(deep)) != std::string::npos; }));
}

TEST_F(FileWatcherTest, StartStopAndReplace) {
  EXPECT_EQ(commands.call("stop_file_watcher").json, "null");
  EXPECT_EQ(start(temp.string()), "");
  EXPECT_EQ(start(temp.string()), "");
  EXPECT_EQ(watcher_count(), 1u);
  // A failed start also ends the watcher that ran before it: the count drops from 1 to 0.
  EXPECT_EQ(start(temp / "missing"), "Failed to watch path: No such file or directory (os error 2)");
  EXPECT_EQ(watcher_count(), 0u);
  EXPECT_EQ(start(temp.string()), "");
  EXPECT_EQ(commands.call("stop_file_watcher").json, "null");
  // Stopping again with nothing running gives the same answer as the first stop.
  EXPECT_EQ(commands.call("stop_file_watcher").json, "null");
  EXPECT_EQ(watcher_count(), 0u);
  write_file(temp.path() / "after-stop.txt", "x");
  std::this_thread::sleep_for(300ms);
  EXPECT_THAT(changes(), IsEmpty());
}

TEST_F(FileWatcherTest, EachWindowGetsItsOwnBatchesAndAClosedWindowsWatcherEnds) {
  EXPECT_EQ(start(temp.string(), "main"), "");
  EXPECT_EQ(start(temp.string(), "workspace-2"), "");
  std::string file = temp / "shared.txt";
  write_file(file, "x");
  EXPECT_TRUE(wait_for(file, "create", "main"));
  EXPECT_TRUE(wait_for(file, "create", "workspace-2"));

  commands.channel.window("workspace-2")->close();
  // No stop command is sent; the entry goes some time after the close, hence the polling.
  EXPECT_TRUE(eventually([&] { return watcher_count() == 1; }));
  EXPECT_EQ(watcher_count(), 1u);
  // Taken after the last watcher_count call, since that locks the same map and this guard is held
  // to the end of the test.
  auto locked = commands.app.states().find<WatcherState>()->watchers.lock();
  EXPECT_EQ((*locked)->count("main"), 1u);
}

}  // namespace
}  // namespace tovrane::workspace
