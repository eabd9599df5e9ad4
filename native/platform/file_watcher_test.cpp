/*
 * Runs a RecursiveWatcher on real temporary folders and checks which events arrive and how many
 * watches it holds. Events come in on the watcher's own thread and are stored in a Recorder, while
 * the test thread changes the disk and waits for the pairs it expects. Each recorder is declared
 * before its watcher, so the watcher is destroyed first and joins its thread while the recorder
 * still exists.
 */
#include "platform/file_watcher.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "testing/eventually.hpp"
#include "testing/temporary_folder.hpp"

namespace fs = std::filesystem;
using namespace tovrane::platform;
using namespace std::chrono_literals;

namespace {

using tovrane::testing::TemporaryFolder;

// Collects events across the two threads under one mutex. Nothing is ever removed from seen_, so
// expectations may be checked in any order, and an event reported twice does no harm.
class Recorder {
 public:
  void add(const WatchEvent& event) {
    std::lock_guard guard(mutex_);
    for (const auto& path : event.paths) seen_.emplace_back(event.kind, path);
    changed_.notify_all();
  }
  // Waits until the (kind, path) pair has been seen.
  bool wait_for(WatchEventKind kind, const fs::path& path, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    // The predicate runs before the first wait, so an event that arrived earlier is found at once;
    // the timeout is spent in full only when the pair never comes.
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& [k, p] : seen_)
        if (k == kind && p == path) return true;
      return false;
    });
  }
  bool saw_below(const fs::path& folder) {
    std::lock_guard guard(mutex_);
    for (const auto& entry : seen_)
      if (entry.second.native().starts_with(folder.native())) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<WatchEventKind, fs::path>> seen_;
};

}  // namespace

TEST(RecursiveWatcher, ReportsChangesAtEveryDepthIncludingNewFolders) {
  TemporaryFolder temp;
  fs::create_directories(temp.path() / "a" / "b");
  Recorder recorder;
  auto watcher = RecursiveWatcher::create([&](const WatchEvent& event) { recorder.add(event); });
  ASSERT_TRUE(watcher.ok());
  ASSERT_TRUE((*watcher)->watch(temp.path()).ok());
  // The root, a and a/b: one watch per folder.
  EXPECT_EQ((*watcher)->watch_count(), 3u);

  std::ofstream(temp.path() / "a" / "b" / "deep.txt") << "x";
  EXPECT_TRUE(recorder.wait_for(WatchEventKind::created, temp.path() / "a" / "b" / "deep.txt"));
  EXPECT_TRUE(recorder.wait_for(WatchEventKind::modified_data, temp.path() / "a" / "b" / "deep.txt"));

  // A folder created with contents at once: the contents are reported too,
  // and later changes inside it as well.
  fs::create_directories(temp.path() / "new" / "inner");
  std::ofstream(temp.path() / "new" / "inner" / "f.txt") << "x";
  EXPECT_TRUE(recorder.wait_for(WatchEventKind::created, temp.path() / "new"));
  EXPECT_TRUE(recorder.wait_for(WatchEventKind::created, temp.path() / "new" / "inner" / "f.txt"));
  // f.txt has been reported, so the watch on inner is already in place and g.txt must arrive
  // through it, not through the scan of a new folder.
  std::ofstream(temp.path() / "new" / "inner" / "g.txt") << "x";
  EXPECT_TRUE(recorder.wait_for(WatchEventKind::created, temp.path() / "new" / "inner" / "g.txt"));

  // The two names lie in different watched folders, and the watcher reports each side as an event
  // of its own, not as renamed_both.
  fs::rename(temp.path() / "a" / "b" / "deep.txt", temp.path() / "renamed.txt");
  EXPECT_TRUE(recorder.wait_for(WatchEventKind::renamed_from, temp.path() / "a" / "b" / "deep.txt"));
  EXPECT_TRUE(recorder.wait_for(WatchEventKind::renamed_to, temp.path() / "renamed.txt"));

  // A folder moved elsewhere in the tree keeps being watched at its new path.
  fs::rename(temp.path() / "a", temp.path() / "new" / "moved");
  // The watch on b stays with the folder and only its stored path changes, from a/b to
  // new/moved/b. The move is queued before this creation, so the new path is known by the time
  // late.txt is translated.
  std::ofstream(temp.path() / "new" / "moved" / "b" / "late.txt") << "x";
  EXPECT_TRUE(recorder.wait_for(WatchEventKind::created, temp.path() / "new" / "moved" / "b" / "late.txt"));

  fs::remove(temp.path() / "renamed.txt");
  EXPECT_TRUE(recorder.wait_for(WatchEventKind::removed, temp.path() / "renamed.txt"));

  // A folder moved out of the tree takes its watches along.
  std::size_t before = (*watcher)->watch_count();
  TemporaryFolder outside;
  fs::rename(temp.path() / "new" / "moved", outside.path() / "gone");
  EXPECT_TRUE(recorder.wait_for(WatchEventKind::renamed_from, temp.path() / "new" / "moved"));
  // renamed_from is delivered before the watches go: the watcher first waits briefly for a
  // matching new name. Then moved and moved/b are dropped, which makes two.
  tovrane::testing::eventually([&] { return (*watcher)->watch_count() == before - 2; });
  EXPECT_EQ((*watcher)->watch_count(), before - 2);
}

TEST(RecursiveWatcher, PlacesNoWatchesInSkippedFolders) {
  TemporaryFolder temp;
  fs::create_directories(temp.path() / "node_modules" / "pkg" / "lib");
  fs::create_directories(temp.path() / "src");
  Recorder recorder;
  auto watcher = RecursiveWatcher::create([&](const WatchEvent& event) { recorder.add(event); },
                                          [](std::string_view name) { return name == "node_modules"; });
  ASSERT_TRUE(watcher.ok());
  ASSERT_TRUE((*watcher)->watch(temp.path()).ok());
  EXPECT_EQ((*watcher)->watch_count(), 2u);  // the root and src

  std::ofstream(temp.path() / "node_modules" / "pkg" / "lib" / "x.js") << "x";
  fs::create_directories(temp.path() / "src" / "node_modules" / "y");
  std::ofstream(temp.path() / "src" / "marker") << "x";
  // The marker is written last and the kernel queues events in order, so once it is seen, anything
  // reported for the earlier changes has arrived too. Without this wait the two negative checks
  // could pass merely by being early.
  EXPECT_TRUE(recorder.wait_for(WatchEventKind::created, temp.path() / "src" / "marker"));
  EXPECT_FALSE(recorder.saw_below(temp.path() / "node_modules" / "pkg"));
  // Looks at y, not at node_modules itself, because src is watched and the creation of the skipped
  // folder is still reported; only its contents stay silent.
  EXPECT_FALSE(recorder.saw_below(temp.path() / "src" / "node_modules" / "y"));
}

TEST(RecursiveWatcher, RootsThatCannotBeWatchedFail) {
  auto watcher = RecursiveWatcher::create([](const WatchEvent&) {});
  ASSERT_TRUE(watcher.ok());
  // A root that cannot be watched returns its error, unlike a folder further down, which is passed
  // over.
  auto outcome = (*watcher)->watch("/nonexistent/tovrane/watch");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "No such file or directory (os error 2)");
}
