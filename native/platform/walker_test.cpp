// The walker: same entries whatever the thread count, depth-first sorted
// order on one thread, links, hidden names, filters, errors, stopping.
#include "platform/walker.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "platform/file_descriptor.hpp"
#include "platform/walk_test_support.hpp"

namespace tovrane::platform {
namespace {

using testing::collect;
using testing::relative_paths;
using testing::TemporaryFolder;
using testing::VisitedEntry;
using testing::write_file;

namespace fs = std::filesystem;

// Every level holds `folders` subfolders and `files` files, `levels` deep.
void build_tree(const fs::path& folder, int levels, int folders, int files) {
  // Creates missing parents too, so callers may pass a folder such as "tree" below a scratch
  // folder that has none yet.
  fs::create_directories(folder);
  for (int index = 0; index < files; ++index) write_file(folder / ("file" + std::to_string(index) + ".txt"));
  // The files are written before this return, so the deepest folders hold files as well. With
  // levels 3, folders 4 and files 6 there are 1 + 4 + 16 + 64 = 85 folders and 85 * 6 = 510 files.
  if (levels == 0) return;
  for (int index = 0; index < folders; ++index)
    build_tree(folder / ("dir" + std::to_string(index)), levels - 1, folders, files);
}

// The reference the walker is measured against, read through the standard library instead of the
// walker. The iterator does not yield the root itself, so callers add 1 when they compare counts.
std::set<std::string> paths_on_disk(const fs::path& root) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    paths.insert(entry.path().lexically_relative(root).string());
  return paths;
}

// Keeps order and repeats, which the sets used elsewhere lose, so the tests on visiting order
// compare these lists.
std::vector<std::string> paths_of(const std::vector<VisitedEntry>& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry.path);
  return paths;
}

// Compares the serial walk and two parallel ones with the same listing from disk, since the order
// is defined only on one thread.
TEST(Walker, ThreadCountsSeeTheSameEntries) {
  TemporaryFolder scratch;
  const std::string root = scratch.string() + "/tree";
  build_tree(root, 3, 4, 6);
  const auto on_disk = paths_on_disk(root);
  for (const std::size_t threads : {1, 2, 8}) {
    const auto entries = collect(WalkBuilder(root).threads(threads).build());
    // The set comparison below cannot notice an entry visited twice, because a set folds repeats
    // together; the plain count does. For this tree it is 84 subfolders + 510 files + the root =
    // 595.
    EXPECT_EQ(entries.size(), on_disk.size() + 1) << threads << " threads: each entry exactly once";
    EXPECT_EQ(relative_paths(entries, root), on_disk) << threads << " threads";
    for (const auto& entry : entries) {
      if (entry.path == root) {
        EXPECT_EQ(entry.depth, 0u);
        continue;
      }
      // The extra 1 steps over the slash after the root; the root's own entry has no such slash,
      // which is why it is handled and left out above.
      const std::string relative = entry.path.substr(root.size() + 1);
      // Depth is the number of names below the root: "dir0/file1.txt" has one slash and so depth
      // 2.
      EXPECT_EQ(entry.depth, static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/') + 1));
      // The tree holds nothing but folders and regular files, so whatever is not a folder on disk
      // must be reported as a file.
      EXPECT_EQ(entry.kind, fs::is_directory(entry.path) ? FileKind::directory : FileKind::file) << entry.path;
    }
  }
}

TEST(Walker, OneThreadWalksDepthFirstInTheChosenOrder) {
  TemporaryFolder scratch;
  const std::string root = scratch.string();
  // "b/y" is written before "b/x" and "a.txt" after both, so the expected order does not match the
  // order of creation.
  for (const char* file : {"b/y", "b/x", "a.txt", "c/z/deep"}) write_file(root + "/" + file);
  EXPECT_EQ(paths_of(collect(WalkBuilder(root).threads(1).sort_by_file_name().build())),
            (std::vector<std::string>{root, root + "/a.txt", root + "/b", root + "/b/x", root + "/b/y", root + "/c",
                                      root + "/c/z", root + "/c/z/deep"}));
  // Compares the kind first and the name only between entries of the same kind, which keeps it a
  // strict ordering, as sorting requires.
  const auto folders_first = [](const WalkEntry& left, const WalkEntry& right) {
    if (left.is_directory() != right.is_directory()) return left.is_directory();
    return left.name < right.name;
  };
  // With the depth limit the contents of b and c drop out, leaving the root and one sorted level:
  // the folders b and c come before a.txt although "a.txt" is the smallest name.
  EXPECT_EQ(paths_of(collect(WalkBuilder(root).threads(1).sort_by(folders_first).max_depth(1).build())),
            (std::vector<std::string>{root, root + "/b", root + "/c", root + "/a.txt"}));
}

TEST(Walker, ParallelWalksOfferTheOpenFolderForOpeningByName) {
  TemporaryFolder scratch;
  const std::string root = scratch.string();
  // Each file holds its own relative path as its content, so the bytes read back prove that the
  // right file was opened and not one of the same name in another folder.
  for (const char* file : {"top.txt", "a/b/deep.txt", "a/c.txt"}) write_file(root + "/" + file, file);
  for (const std::size_t threads : {1, 4}) {
    std::mutex mutex;
    std::map<std::string, std::string> read_by_name;  // path -> bytes read through the folder descriptor
    std::size_t without = 0;
    WalkBuilder(root).threads(threads).build().run([&]() -> WalkVisitor {
      return [&](const WalkEntry& entry) {
        // The map and the counter are shared by the visitors of all threads, so each call holds
        // the lock for its whole length.
        std::lock_guard lock(mutex);
        if (entry.folder_descriptor < 0) {
          ++without;
          return WalkState::Continue;
        }
        // Folders also come with a descriptor in a parallel walk; they are passed over so that the
        // map holds files alone.
        if (!entry.is_file()) return WalkState::Continue;
        // The name is resolved against the open folder, not the working directory. It is copied
        // into a string first because openat needs a terminating NUL, which a string_view does not
        // promise.
        FileDescriptor file(::openat(entry.folder_descriptor, std::string(entry.name).c_str(), O_RDONLY | O_CLOEXEC));
        char bytes[64] = {};
        ssize_t count = file.get() < 0 ? -1 : ::read(file.get(), bytes, sizeof bytes);
        // A failed open or read is stored as a text that matches no file's content, so it shows up
        // in the comparison below instead of as a missing key.
        read_by_name[std::string(entry.path)] = count < 0 ? "unreadable" : std::string(bytes, count);
        return WalkState::Continue;
      };
    });
    if (threads == 1) {
      // A serial walk has closed the folder before visiting its entries.
      EXPECT_EQ(without, 6u);
      // No entry got past the descriptor check, so nothing was read.
      EXPECT_TRUE(read_by_name.empty());
    } else {
      EXPECT_EQ(without, 1u) << "only the root comes without a folder";
      EXPECT_EQ(read_by_name, (std::map<std::string, std::string>{{root + "/top.txt", "top.txt"},
                                                                  {root + "/a/b/deep.txt", "a/b/deep.txt"},
                                                                  {root + "/a/c.txt", "a/c.txt"}}));
    }
  }
}

TEST(Walker, MaxDepthBoundsTheEntriesSeen) {
  TemporaryFolder scratch;
  const std::string root = scratch.string();
  write_file(root + "/a/b/c.txt");
  // The root is visited too, but relative_paths leaves it out, so only "a" remains.
  EXPECT_EQ(relative_paths(collect(WalkBuilder(root).max_depth(1).build()), root), (std::set<std::string>{"a"}));
  EXPECT_EQ(relative_paths(collect(WalkBuilder(root).max_depth(2).build()), root), (std::set<std::string>{"a", "a/b"}));
  // Depth 0 still visits the root and enters nothing; the raw count is used here because the
  // relative paths would be empty.
  EXPECT_EQ(collect(WalkBuilder(root).max_depth(0).build()).size(), 1u);
}

TEST(Walker, LinksAreReportedNotEntered) {
  TemporaryFolder scratch;
  const std::string root = scratch.string() + "/root";
  write_file(root + "/real/inside.txt");
  // A relative target is resolved from the folder holding the link: "real" is the sibling folder
  // here, and ".." in real/loop leads back to root.
  fs::create_directory_symlink("real", root + "/to-real");
  fs::create_directory_symlink("..", root + "/real/loop");
  fs::create_symlink("missing", root + "/dangling");

  std::map<std::string, VisitedEntry> seen;
  for (const auto& entry : collect(WalkBuilder(root).threads(4).build())) seen[entry.path] = entry;
  // Checked before the look-ups below, as operator[] adds an entry for a missing path and would
  // change the size.
  EXPECT_EQ(seen.size(), 6u);  // root, real, real/inside.txt, real/loop, to-real, dangling
  for (const char* link : {"/to-real", "/real/loop", "/dangling"}) {
    EXPECT_EQ(seen[root + link].kind, FileKind::symlink) << link;
    EXPECT_TRUE(seen[root + link].is_link) << link;
  }
  EXPECT_FALSE(seen.count(root + "/to-real/inside.txt"));

  // Followed: the link to a folder is entered; the loop back to an ancestor
  // is reported instead of entered, and the dangling link stays a link.
  std::vector<VisitedEntry> errors;
  seen.clear();
  for (const auto& entry : collect(WalkBuilder(root).follow_links(true).threads(1).build())) {
    // Error entries are kept apart because they carry the path of an entry and would otherwise mix
    // with the ordinary ones in the map.
    if (!entry.error.empty())
      errors.push_back(entry);
    else
      seen[entry.path] = entry;
  }
  EXPECT_EQ(seen[root + "/to-real"].kind, FileKind::directory);
  EXPECT_TRUE(seen[root + "/to-real"].is_link);
  EXPECT_TRUE(seen.count(root + "/to-real/inside.txt"));
  EXPECT_EQ(seen[root + "/dangling"].kind, FileKind::symlink);
  ASSERT_EQ(errors.size(), 2u);  // real/loop and to-real/loop both lead back to root
  for (const auto& error : errors) EXPECT_TRUE(error.path.ends_with("/loop")) << error.path;

  // A root that is itself a link is followed.
  const auto through_link = collect(WalkBuilder(root + "/to-real").build());
  // Only the root link is followed, since follow_links is off: "loop" is listed as a link and its
  // contents do not appear.
  EXPECT_EQ(relative_paths(through_link, root + "/to-real"), (std::set<std::string>{"inside.txt", "loop"}));
  // The root is the first entry, because its contents are entered only after its own visit.
  EXPECT_TRUE(through_link.front().is_link);
  EXPECT_EQ(through_link.front().kind, FileKind::directory);
}

TEST(Walker, HiddenNamesAreSkippedOnlyWhenAsked) {
  TemporaryFolder scratch;
  const std::string root = scratch.string();
  for (const char* file : {".env", ".github/workflow.yml", "visible.txt"}) write_file(root + "/" + file);
  // ".github" is dropped as a folder and so never entered, which removes workflow.yml too although
  // that name has no leading dot.
  EXPECT_EQ(relative_paths(collect(WalkBuilder(root).build()), root), (std::set<std::string>{"visible.txt"}));
  EXPECT_EQ(relative_paths(collect(WalkBuilder(root).hidden(false).build()), root),
            (std::set<std::string>{".env", ".github", ".github/workflow.yml", "visible.txt"}));
}

TEST(Walker, FilterPrunesAndSkipLeavesFoldersUnentered) {
  TemporaryFolder scratch;
  const std::string root = scratch.string() + "/node_modules";  // a root always passes the filter
  // "node_modules" appears once as a folder and once as a file inside src; the filter goes by name
  // and drops both, leaving src visible but empty.
  for (const char* file : {"node_modules/pkg/index.js", "src/node_modules", "skipped/inner.txt", "kept/inner.txt"})
    write_file(root + "/" + file);
  // Atomic because the filter is called from all walking threads at once, outside the mutex that
  // guards the visitors.
  std::atomic<bool> filter_saw_root = false;
  const auto walker = WalkBuilder(root)
                          .threads(3)
                          .filter([&](const WalkEntry& entry) {
                            if (entry.depth == 0) filter_saw_root = true;
                            return entry.name != "node_modules";
                          })
                          .build();
  std::mutex mutex;
  std::set<std::string> seen;
  walker.run([&] {
    return [&](const WalkEntry& entry) {
      std::lock_guard lock(mutex);
      // The root has nothing after its own path, so it is stored as "."; substr at root.size() + 1
      // would be out of range for it.
      seen.insert(entry.path.size() > root.size() ? std::string(entry.path.substr(root.size() + 1)) : ".");
      // Unlike a filtered folder, a skipped one has already been seen: "skipped" is in the result
      // and "skipped/inner.txt" is not.
      return entry.name == "skipped" ? WalkState::Skip : WalkState::Continue;
    };
  });
  EXPECT_EQ(seen, (std::set<std::string>{".", "kept", "kept/inner.txt", "skipped", "src"}));
  EXPECT_FALSE(filter_saw_root);
}

TEST(Walker, UnreadableFoldersAreReportedAndTheWalkGoesOn) {
  TemporaryFolder scratch;
  const std::string root = scratch.string();
  for (const char* file : {"a/vanish/x.txt", "b/y.txt", "locked/z.txt"}) write_file(root + "/" + file);

  // A folder that disappears between listing and entering.
  std::vector<VisitedEntry> seen;
  // One thread and sorted names make the sequence certain: a and its contents come before b, and
  // the vector needs no lock.
  WalkBuilder(root).threads(1).sort_by_file_name().build().run([&] {
    return [&](const WalkEntry& entry) {
      // The entry's views are valid only during the call, so the texts are copied into strings.
      seen.push_back({std::string(entry.path), entry.depth, entry.kind, entry.is_link, std::string(entry.error)});
      // The folder is removed during its own visit, after it was listed and before the walk enters
      // it, so opening it fails with ENOENT. The same path then arrives again as an error entry,
      // which the second condition leaves alone.
      if (entry.name == "vanish" && !entry.is_error()) fs::remove_all(entry.path);
      return WalkState::Continue;
    };
  });
  const auto error = std::find_if(seen.begin(), seen.end(), [](const auto& entry) { return !entry.error.empty(); });
  ASSERT_NE(error, seen.end());
  EXPECT_EQ(error->path, root + "/a/vanish");
  // The error entry keeps the kind of the folder that failed, yet is_directory() answers false for
  // it, as that also requires no error.
  EXPECT_EQ(error->kind, FileKind::directory);
  EXPECT_EQ(error->error, std::system_category().message(ENOENT));
  // b sorts after a, so seeing its file shows that the walk continued past the error.
  EXPECT_TRUE(relative_paths(seen, root).count("b/y.txt"));

  // A folder without permissions (root reads it anyway: then only the
  // walk's completeness is checked).
  ::chmod((root + "/locked").c_str(), 0);
  // Keeps the last error seen; one variable is enough, since "vanish" is already gone from disk
  // and "locked" is the only folder left that can fail.
  int error_code = 0;
  std::set<std::string> paths;
  std::mutex mutex;
  WalkBuilder(root).threads(2).build().run([&] {
    return [&](const WalkEntry& entry) {
      std::lock_guard lock(mutex);
      if (entry.is_error())
        error_code = entry.error_code;
      else
        paths.insert(std::string(entry.path));
      return WalkState::Continue;
    };
  });
  EXPECT_TRUE(paths.count(root + "/b/y.txt"));
  // Listing the parent is enough to report the folder itself; only entering it needs its
  // permissions, so it is visited normally before the error entry comes.
  EXPECT_TRUE(paths.count(root + "/locked"));
  if (::geteuid() != 0) {
    EXPECT_EQ(error_code, EACCES);
  }
}

TEST(Walker, RootsAreVisitedInOrderWhateverTheyAre) {
  TemporaryFolder scratch;
  const std::string root = scratch.string();
  write_file(root + "/folder/inner.txt");
  write_file(root + "/.hidden-file");
  // One thread is needed for the positions checked below to be fixed.
  const auto entries =
      collect(WalkBuilder(root + "/folder").add(root + "/.hidden-file").add(root + "/missing").threads(1).build());
  // Stops the test here on a wrong count, as the indexing below would run past the end.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].path, root + "/folder");
  EXPECT_EQ(entries[1].path, root + "/folder/inner.txt");
  EXPECT_EQ(entries[2].path, root + "/.hidden-file");  // a hidden root is still visited
  EXPECT_EQ(entries[2].kind, FileKind::file);
  EXPECT_EQ(entries[2].depth, 0u);
  EXPECT_EQ(entries[3].path, root + "/missing");
  // A missing root becomes an error entry at its place in the order, and the roots before it are
  // walked as usual.
  EXPECT_EQ(entries[3].error, std::system_category().message(ENOENT));
}

TEST(Walker, QuitStopsEveryThread) {
  TemporaryFolder scratch;
  const std::string root = scratch.string() + "/tree";
  build_tree(root, 3, 5, 5);
  // 1 + 5 + 25 + 125 = 156 folders with 5 files each make 936 entries, far above the visits
  // allowed below.
  const std::size_t total = paths_on_disk(root).size() + 1;
  for (const std::size_t threads : {1, 6}) {
    std::atomic<std::size_t> visits = 0;
    WalkBuilder(root).threads(threads).build().run(
        [&] { return [&](const WalkEntry&) { return ++visits >= 10 ? WalkState::Quit : WalkState::Continue; }; });
    if (threads == 1) {
      EXPECT_EQ(visits, 10u);
    }
    // Every visit from the tenth on answers Quit, so each other thread can add at most one more:
    // with 6 threads 10 + 5 = 15, within the bound of 16.
    EXPECT_LE(visits, 10 + threads) << "threads stop at their next entry";
    EXPECT_LT(visits, total);
  }
}

TEST(Walker, EachThreadHasItsOwnVisitor) {
  TemporaryFolder scratch;
  const std::string root = scratch.string() + "/tree";
  build_tree(root, 2, 6, 3);
  // Guards the map only. The counter needs no lock, because the visitors are all made on the
  // calling thread before the walk starts.
  std::mutex mutex;
  std::size_t made = 0;
  std::map<int, std::set<std::thread::id>> threads_of_visitor;
  WalkBuilder(root).threads(4).build().run([&] {
    const int visitor = static_cast<int>(made++);
    // The number is captured by value: it is a local of the factory call and is gone by the time
    // the visitor runs.
    return [&, visitor](const WalkEntry&) {
      std::lock_guard lock(mutex);
      threads_of_visitor[visitor].insert(std::this_thread::get_id());
      return WalkState::Continue;
    };
  });
  EXPECT_EQ(made, 4u);
  // A visitor whose thread got no entry is absent from the map, so this checks that no visitor was
  // used by two threads, not that all four had work.
  for (const auto& [visitor, threads] : threads_of_visitor) EXPECT_EQ(threads.size(), 1u) << visitor;
}

TEST(Walker, VisitorExceptionReachesTheCaller) {
  TemporaryFolder scratch;
  const std::string root = scratch.string() + "/tree";
  // Three files per folder are file0 to file2, so each of the 13 folders holds a "file2.txt" and
  // more than one thread may throw.
  build_tree(root, 2, 3, 3);
  const auto walker = WalkBuilder(root).threads(3).build();
  // An exception that leaves a thread's own function ends the program, so run() has to carry it
  // over to the calling thread for this to pass.
  EXPECT_THROW(walker.run([] {
    return [](const WalkEntry& entry) -> WalkState {
      if (entry.name == "file2.txt") throw std::runtime_error("visitor failed");
      return WalkState::Continue;
    };
  }),
               std::runtime_error);
}

}  // namespace
}  // namespace tovrane::platform
