/*
 * Runs the file operations against a real disk and judges them by what is left there: contents,
 * modes, links and stray names. Tests that touch files work in a TemporaryFolder of their own,
 * which also matters because replace_file_contents sweeps a folder only on the process's first
 * write into it. An error code converts to true on failure, so EXPECT_FALSE around an operation
 * means it succeeded. The umask and PATH belong to the whole process, so tests that change them
 * save the old value and put it back. Two tests fork, one to get the id of a finished process and
 * one to act as a second user.
 */
#include "platform/file_operations.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/eventually.hpp"
#include "testing/temporary_folder.hpp"

namespace fs = std::filesystem;
using namespace tovrane::platform;

namespace {

using tovrane::testing::TemporaryFolder;

// The stream is a temporary, so it is flushed and closed by the end of the statement and the next
// call sees the whole file.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file is there.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

// The parameter picks the route: true goes through renameat2 with its flag, false straight to the
// fallback. Both must meet the same expectations, even on a file system where the flag works and
// the fallback would otherwise not run.
class RenameNoReplace : public ::testing::TestWithParam<bool> {
 protected:
  std::error_code rename(const fs::path& source, const fs::path& target) {
    return GetParam() ? rename_no_replace(source, target) : rename_no_replace_without_flag(source, target);
  }
};

TEST_P(RenameNoReplace, NeverReplacesAnythingAtTheTarget) {
  TemporaryFolder temp;
  write_text(temp.path() / "a", "a");
  write_text(temp.path() / "b", "b");
  fs::create_directory(temp.path() / "empty-source");
  fs::create_directory(temp.path() / "empty-target");
  // Following this link finds nothing, so a check with stat would call the name free. Only a look
  // at the link itself, as lstat does, sees that it is taken.
  fs::create_symlink(temp.path() / "missing", temp.path() / "dangling");

  // The folder pair matters because a plain rename silently replaces an empty folder. In the
  // fallback, linkat refuses the two file cases, while the folder case depends on the look before
  // the rename.
  struct Case {
    const char* source;
    const char* target;
  } cases[] = {{"a", "b"}, {"empty-source", "empty-target"}, {"a", "dangling"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
    EXPECT_EQ(rename(temp.path() / c.source, temp.path() / c.target), std::errc::file_exists);
    // A refused rename must also leave the source in place; the fallback unlinks it only after the
    // link was made.
    EXPECT_TRUE(fs::exists(fs::symlink_status(temp.path() / c.source)));
  }
  EXPECT_EQ(read_text(temp.path() / "b"), "b");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(temp.path() / "dangling")));

  EXPECT_FALSE(rename(temp.path() / "a", temp.path() / "c"));
  EXPECT_EQ(read_text(temp.path() / "c"), "a");
  EXPECT_FALSE(fs::exists(temp.path() / "a"));
  EXPECT_FALSE(rename(temp.path() / "empty-source", temp.path() / "moved-folder"));
  EXPECT_TRUE(fs::is_directory(temp.path() / "moved-folder"));
  // "a" became "c" above, so the source is now missing, which must be reported as such and not as
  // a taken target.
  EXPECT_EQ(rename(temp.path() / "a", temp.path() / "d"), std::errc::no_such_file_or_directory);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTheFlag, RenameNoReplace, ::testing::Bool());

TEST(ReplaceFileContents, WritesWholeFilesThroughATemporaryFile) {
  TemporaryFolder temp;
  fs::path file = temp.path() / "settings.json";
  // Longer than what replaces it, so an overwrite in place without truncation would leave a
  // visible tail.
  write_text(file, "a much longer old content");
  ::chmod(file.c_str(), 0640);

  EXPECT_FALSE(replace_file_contents(file, "new\r\n"));
  EXPECT_EQ(read_text(file), "new\r\n");
  struct stat status;
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  // The temporary is created with 0600 and gets the target's 0640 only once the contents are
  // written, so this fails if that last step is lost.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);

  // A link is written through and stays a link.
  fs::create_symlink("settings.json", temp.path() / "link.json");
  // The link's text is relative and is resolved against the folder holding the link, not the
  // current folder. Renaming over the link itself would turn it into a regular file.
  EXPECT_FALSE(replace_file_contents(temp.path() / "link.json", "via link"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(temp.path() / "link.json")));
  EXPECT_EQ(read_text(file), "via link");

  // Creating the temporary fails with ENOENT, which ends the attempts at once; only EEXIST is
  // retried under another random name.
  EXPECT_EQ(replace_file_contents(temp.path() / "missing" / "x.txt", "x"), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(temp.path() / "missing"));
  EXPECT_EQ(replace_file_contents(temp.path(), "x"), std::errc::is_a_directory);

  // Root passes the write check whatever the mode says, so the refusal can be seen only as another
  // user.
  if (::geteuid() != 0) {
    ::chmod(file.c_str(), 0440);
    // A rename needs write permission on the folder alone and would replace this read-only file;
    // the explicit faccessat check is what refuses it.
    EXPECT_EQ(replace_file_contents(file, "refused"), std::errc::permission_denied);
    EXPECT_EQ(read_text(file), "via link");
  }
}

// The temporary's name must be cut to fit. With a four-digit process id the added tail takes 20
// bytes, leaving 255 - 1 - 20 = 234 for the name. Byte 234 is the second half of a character, so
// the cut moves back to 233 and the whole name is 254 bytes.
TEST(ReplaceFileContents, WritesAFileWhoseNameIsAsLongAsAFolderHolds) {
  TemporaryFolder temp;
  // 255 bytes, most of them two-byte characters.
  std::string name = "x";
  while (name.size() < 255) name += "\xc3\xa9";
  ASSERT_EQ(name.size(), 255u);
  EXPECT_FALSE(replace_file_contents(temp.path() / name, "long"));
  EXPECT_EQ(read_text(temp.path() / name), "long");
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

// A writer killed between creating its temporary file and renaming it
// leaves the temporary behind: the next write into that folder (or the
// start-up sweep) removes exactly those, never a user's file and never one
// a running writer still holds.
TEST(ReplaceFileContents, RemovesWhatAKilledWriterLeftAndNothingElse) {
  // The child ends at once and is then reaped, so its id names no process and kill answers ESRCH.
  // Without the wait it would remain a zombie, which kill still finds, and nothing would count as
  // left over.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(::getpid());

  TemporaryFolder temp;
  // The second name contains the marker twice; the search runs from the end, so "b" stays part of
  // the file name and is not read as a process id.
  const std::vector<std::string> leftovers = {".notes.txt.tmp-" + dead + "-abcdefgh12",
                                              ".a.tmp-b.tmp-" + dead + "-0123456789"};
  // Each name fails one test of the pattern or the writer check. "..tmp-" has no file name between
  // the dot and the marker, and ".tmp--" has no digits before the dash.
  const std::vector<std::string> kept = {
      ".notes.txt.tmp-" + alive + "-abcdefgh12",  // a write in progress
      "notes.txt.tmp-" + dead + "-abcdefgh12",    // not hidden
      ".notes.txt.tmp-" + dead + "-ABCDEFGH12",   // not our letters
      ".notes.txt.tmp-" + dead + "-abcdefgh1",    // too short
      ".notes.txt.tmp-" + dead + "-abcdefgh123",  // too long
      ".notes.txt.tmp-abcdefgh12",                // no writer
      ".notes.txt.tmp--abcdefgh12",
      ".notes.txt.tmp-" + dead + "x-abcdefgh12",
      "..tmp-" + dead + "-abcdefgh12",
      "notes.txt",
  };
  // Well past the five quiet minutes a leftover needs. The kept files are aged as well, so their
  // names or their living writer must save them, not their age.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& name : leftovers) {
    write_text(temp.path() / name, "half");
    fs::last_write_time(temp.path() / name, long_ago);
  }
  for (const auto& name : kept) {
    write_text(temp.path() / name, "mine");
    fs::last_write_time(temp.path() / name, long_ago);
  }
  // Written a moment ago by a process that is not ours to see: another
  // machine's writer on a shared folder, mid-save.
  const std::string fresh = ".shared.txt.tmp-" + dead + "-freshwrite";
  // "freshwrite" is ten lowercase letters and the writer is gone, so the name qualifies as a
  // leftover; only the recent modification time protects it.
  write_text(temp.path() / fresh, "another machine's");
  // Both names fit the pattern and name a dead writer, but only regular files are removed, and the
  // link is examined without being followed.
  const std::string folder_name = ".dir.tmp-" + dead + "-abcdefgh12";
  const std::string link_name = ".link.tmp-" + dead + "-abcdefgh12";
  fs::create_directory(temp.path() / folder_name);
  fs::create_symlink("notes.txt", temp.path() / link_name);

  // The first replace_file_contents into this folder, which is what triggers the sweep; a second
  // write here would skip it.
  EXPECT_FALSE(replace_file_contents(temp.path() / "other.txt", "new"));
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(temp.path() / name)) << name;
  for (const auto& name : kept) EXPECT_EQ(read_text(temp.path() / name), "mine") << name;
  EXPECT_EQ(read_text(temp.path() / fresh), "another machine's");
  EXPECT_TRUE(fs::is_directory(temp.path() / folder_name));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(temp.path() / link_name)));

  // Start-up sweeps a folder it has not written to in this run.
  TemporaryFolder state;
  write_text(state.path() / leftovers[0], "half");
  fs::last_write_time(state.path() / leftovers[0], long_ago);
  write_text(state.path() / kept[0], "mine");
  // A direct call sweeps every time; it does not consult the record of folders already swept.
  remove_leftover_temporaries(state.path());
  EXPECT_FALSE(fs::exists(state.path() / leftovers[0]));
  EXPECT_TRUE(fs::exists(state.path() / kept[0]));
}

TEST(ReplaceFileContents, GivesNewFilesTheModeAskedForWhateverTheUmask) {
  TemporaryFolder temp;
  mode_t saved = ::umask(0);
  // 0666 is left to the umask: 0666 with 022 gives 0644, and with 077 gives 0600. Any other mode
  // is set by fchmod after the write, so the umask has no say in it.
  struct Case {
    mode_t umask;
    unsigned asked;
    mode_t expected;
  } cases[] = {{022, 0666, 0644}, {0, 0600, 0600}, {022, 0600, 0600}, {077, 0666, 0600}};
  int index = 0;
  for (const auto& c : cases) {
    ::umask(c.umask);
    // A new name for each case, because a file that already exists would keep its own mode and
    // ignore the one asked for.
    fs::path file = temp.path() / ("new-" + std::to_string(index++));
    EXPECT_FALSE(replace_file_contents(file, "x", c.asked));
    struct stat status;
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.expected) << std::oct << c.umask << " " << c.asked;
  }
  ::umask(saved);
}

TEST(MakePrivateFolder, GivesTheFolderAndItsMissingParentsOnlyItsUserWhateverTheUmask) {
  TemporaryFolder temp;
  // With nothing masked, mkdir gives exactly the mode it is passed, so a parent created too wide
  // would show.
  const mode_t saved = ::umask(0);
  // The status starts zeroed, so a missing path yields mode 0 and fails the comparison instead of
  // reading garbage.
  auto mode_of = [](const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
  };
  EXPECT_FALSE(make_private_folder(temp.path() / "new" / "data"));
  EXPECT_EQ(mode_of(temp.path() / "new"), 0700u);
  EXPECT_EQ(mode_of(temp.path() / "new" / "data"), 0700u);
  fs::create_directory(temp.path() / "older");
  ::chmod((temp.path() / "older").c_str(), 0755);
  EXPECT_FALSE(make_private_folder(temp.path() / "older"));
  EXPECT_EQ(mode_of(temp.path() / "older"), 0700u);
  ::umask(saved);

  std::ofstream(temp.path() / "file") << "x";
  fs::create_directory_symlink(temp.path() / "older", temp.path() / "link");
  // The link leads to a real folder and is still refused, because the final check uses lstat and
  // judges the link, not what it points to.
  EXPECT_EQ(make_private_folder(temp.path() / "file"), std::errc::not_a_directory);
  EXPECT_EQ(make_private_folder(temp.path() / "link"), std::errc::not_a_directory);
}

TEST(MakePrivateTree, NarrowsWhatIsInsideToItsUserWithoutFollowingLinks) {
  TemporaryFolder temp;
  auto mode_of = [](const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
  };
  fs::path tree = temp.path() / "storage";
  fs::create_directories(tree / "localstorage" / "deeper");
  std::ofstream(tree / "localstorage" / "page.sqlite") << "x";
  std::ofstream(tree / "localstorage" / "deeper" / "run.sh") << "x";
  std::ofstream(temp.path() / "outside") << "x";
  fs::create_symlink(temp.path() / "outside", tree / "link");
  // Files keep only their user's bits, so 0644 becomes 0600 while the executable 0755 becomes
  // 0700. The last entry is reached only through the link in the tree and must keep 0644.
  struct Case {
    fs::path path;
    mode_t before;
    mode_t after;
  } cases[] = {
      {tree, 0755, 0700},
      {tree / "localstorage", 0775, 0700},
      {tree / "localstorage" / "deeper", 0755, 0700},
      {tree / "localstorage" / "page.sqlite", 0644, 0600},
      {tree / "localstorage" / "deeper" / "run.sh", 0755, 0700},
      {temp.path() / "outside", 0644, 0644},
  };
  for (const auto& c : cases) ::chmod(c.path.c_str(), c.before);
  EXPECT_FALSE(make_private_tree(tree));
  for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.after) << c.path;
  // A new one is made private like any private folder.
  EXPECT_FALSE(make_private_tree(temp.path() / "new" / "storage"));
  EXPECT_EQ(mode_of(temp.path() / "new" / "storage"), 0700u);
}

// Only text is compared, so none of these paths has to exist. "/data/application" starts with the
// characters of "/data/app" but differs as a component, and "/data/x/../../data/app2" normalises
// to "/data/app2" before the comparison.
TEST(IsInsideFolder, ComparesNormalisedComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  } cases[] = {
      {"/data/app/settings.json", "/data/app", true},
      {"/data/app", "/data/app/", true},
      {"/data/app/../app/x", "/data/app", true},
      {"/data/application/x", "/data/app", false},
      {"/data/x/../../data/app2", "/data/app", false},
      {"/data", "/data/app", false},
      {"/data/app/x", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_inside_folder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

// Another user watches the folder and opens every temporary file it sees
// while a private file is rewritten again and again.
TEST(ReplaceFileContents, AnotherUserNeverOpensTheTemporaryFileOfAPrivateTarget) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to act as a second user";
  TemporaryFolder temp;
  ::chmod(temp.path().c_str(), 0755);
  fs::path file = temp.path() / "secret.json";
  write_text(file, "old");
  ::chmod(file.c_str(), 0600);

  // Closing the last write end of stop tells the child to finish, so the child must first close
  // its own copy. The child's count of successful opens comes back through report.
  int stop[2], report[2];
  ASSERT_EQ(::pipe(stop), 0);
  ASSERT_EQ(::pipe(report), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(stop[1]);
    // The group goes first: once the user is changed, the process no longer has the right to
    // change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int opened = 0;
    for (;;) {
      pollfd done = {stop[0], POLLIN, 0};
      // A zero timeout makes this a glance between scans; the closed pipe counts as an event and
      // ends the loop.
      if (::poll(&done, 1, 0) > 0) break;
      DIR* folder = ::opendir(temp.path().c_str());
      if (folder == nullptr) ::_exit(3);
      while (dirent* entry = ::readdir(folder)) {
        if (std::strstr(entry->d_name, ".tmp-") == nullptr) continue;
        // This may fail because the mode forbids it or because the file was already renamed away;
        // only a success counts against the code.
        int descriptor = ::openat(::dirfd(folder), entry->d_name, O_RDONLY);
        if (descriptor >= 0) {
          ++opened;
          ::close(descriptor);
        }
      }
      ::closedir(folder);
    }
    [[maybe_unused]] auto written = ::write(report[1], &opened, sizeof opened);
    ::_exit(0);
  }
  ::close(stop[0]);
  ::close(report[1]);
  // Large contents and many rounds keep a temporary present for much of the run, giving the
  // watcher real chances to open one.
  std::string contents(256 * 1024, 's');
  for (int round = 0; round < 300; ++round) ASSERT_FALSE(replace_file_contents(file, contents));
  ::close(stop[1]);
  int opened = -1;
  // Waits for the child's count. The parent has closed its own write end, so a child that exited
  // early gives end of file and a failed assertion, not a hang.
  ASSERT_EQ(::read(report[0], &opened, sizeof opened), static_cast<ssize_t>(sizeof opened));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(opened, 0);
  struct stat after;
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
}

TEST(OpenWithDefaultApplication, HandsThePathOverAsOneArgumentWithoutAShell) {
  TemporaryFolder temp;
  fs::path record = temp.path() / "arguments";
  fs::path opener = temp.path() / "xdg-open";
  // The record appears whole: written aside, then renamed.
  write_text(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                         ".part' && /bin/mv '" + record.string() + ".part' '" + record.string() + "'\n");
  // The call under test returns without waiting for the opener, so the record may not exist yet
  // when it does.
  auto wait_for_record = [&record] { tovrane::testing::eventually([&] { return fs::exists(record); }); };
  fs::permissions(opener, fs::perms::owner_all);
  // Copied into a string before PATH changes, since setenv may invalidate the pointer getenv
  // returned.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", temp.path().c_str(), 1);

  // The fake opener prints each argument on a line of its own, so one line holding this exact text
  // proves it was neither split nor expanded by a shell.
  std::string hostile = "/tmp/a b & echo hacked | cat; $(id) `id` \"q\".txt";
  std::error_code error = open_with_default_application(hostile);
  wait_for_record();
  EXPECT_FALSE(error);
  EXPECT_EQ(read_text(record), hostile + "\n");

  // A relative path that looks like an option arrives made absolute.
  fs::remove(record);
  EXPECT_FALSE(open_with_default_application("-x"));
  // The earlier record was removed first, so this wait cannot be satisfied by the previous call's
  // output.
  wait_for_record();
  EXPECT_EQ(read_text(record), (fs::current_path() / "-x").string() + "\n");

  ::setenv("PATH", (temp.path() / "nothing-here").c_str(), 1);
  // With neither opener on PATH, xdg-open fails with ENOENT, gio is tried next, and its ENOENT is
  // the error returned.
  EXPECT_EQ(open_with_default_application("/tmp"), std::errc::no_such_file_or_directory);
  ::setenv("PATH", old_path.c_str(), 1);
}
