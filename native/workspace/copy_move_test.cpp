// copy_item and move_item on real trees: refusals, links, and moves across
// file systems.
#include <sys/stat.h>
#include <sys/types.h>

#include <gmock/gmock.h>

#include "workspace/workspace_test_support.hpp"

namespace tovrane::workspace {
namespace {

using namespace tovrane::testing;

// Sends each request through the command layer as JSON and compares the resulting error text,
// where an empty string stands for success. Every test gets its own temporary folder and command
// set.
class CopyMoveTest : public ::testing::Test {
 protected:
  // json_text quotes the paths, so the request stays valid JSON whatever characters the temporary
  // path holds.
  std::string run(std::string_view command, const std::string& source, const std::string& target) {
    return commands.error(command, "{\"source\":" + json_text(source) + ",\"target\":" + json_text(target) + "}");
  }
  TemporaryFolder temp;
  WorkspaceCommands commands;
};

TEST_F(CopyMoveTest, RefusalsAndTheirTexts) {
  write_file(temp.path() / "a" / "inner.txt", "x");
  write_file(temp.path() / "file.txt", "x");
  fs::create_directory(temp.path() / "folder");
  // The link's target is never created. It serves both as an occupied target and as a source that
  // cannot be followed.
  fs::create_symlink(temp.path() / "nothing", temp.path() / "dangling");
  fs::create_directory_symlink(temp.path() / "a", temp.path() / "link-to-a");
  const std::string t = temp.string();
  // Every case is a refusal that leaves the tree unchanged, so the rows can share one setup. The
  // target /a/b/c fails at resolving its parent /a/b, before the inside check is reached, while
  // /link-to-a/b and //a/b resolve their parent to the source itself and are refused as inside it.
  struct Case {
    const char* command;
    std::string source;
    std::string target;
    std::string error;
  } cases[] = {
      {"copy_item", t + "/file.txt", t + "/folder", "A file or folder already exists at " + t + "/folder"},
      {"move_item", t + "/a", t + "/file.txt", "A file or folder already exists at " + t + "/file.txt"},
      {"copy_item", t + "/file.txt", t + "/dangling", "A file or folder already exists at " + t + "/dangling"},
      {"move_item", t + "/file.txt", t + "/dangling", "A file or folder already exists at " + t + "/dangling"},
      {"move_item", t + "/a", t + "/a", "A file or folder already exists at " + t + "/a"},
      {"copy_item", t + "/a", t + "/a/b", "A folder cannot be copied inside itself"},
      {"move_item", t + "/a", t + "/a/b/c", "Failed to resolve destination: No such file or directory (os error 2)"},
      {"move_item", t + "/a", t + "/link-to-a/b", "A folder cannot be moved inside itself"},
      {"move_item", t + "/link-to-a", t + "/a/moved-link", "A folder cannot be moved inside itself"},
      {"move_item", t + "/./a", t + "//a/b", "A folder cannot be moved inside itself"},
      {"copy_item", t + "/a", t + "/missing/b",
       "Failed to resolve destination: No such file or directory (os error 2)"},
      {"copy_item", t + "/file.txt", t + "/missing/b",
       "Failed to copy " + t + "/file.txt: No such file or directory (os error 2)"},
      {"copy_item", t + "/a", "", "The selected destination is invalid"},
      {"copy_item", t + "/nothing", t + "/x",
       "Failed to inspect " + t + "/nothing: No such file or directory (os error 2)"},
      {"copy_item", t + "/dangling", t + "/x",
       "Failed to inspect symbolic link target: No such file or directory (os error 2)"},
      {"move_item", t + "/nothing", t + "/x", "Failed to move: No such file or directory (os error 2)"},
  };
  // The command and both paths are printed on a mismatch, since many rows expect similar texts.
  for (const auto& c : cases)
    EXPECT_EQ(run(c.command, c.source, c.target), c.error) << c.command << " " << c.source << " -> " << c.target;
  // Several rows aim at x and one at a/b; finding neither shows that the refusals came before
  // anything was created.
  EXPECT_FALSE(fs::exists(temp.path() / "x"));
  EXPECT_FALSE(fs::exists(temp.path() / "a" / "b"));

  // A sibling whose name begins with the folder's is not inside it; a copy
  // of the link to a goes into a as a link.
  EXPECT_EQ(run("copy_item", t + "/a", t + "/ab"), "");
  EXPECT_EQ(read_file(temp.path() / "ab" / "inner.txt"), "x");
  // The same request as a move was refused above. The copy succeeds because the link branch
  // returns before the folder check is made.
  EXPECT_EQ(run("copy_item", t + "/link-to-a", t + "/a/copied-link"), "");
  EXPECT_TRUE(fs::is_symlink(temp.path() / "a" / "copied-link"));
}

TEST_F(CopyMoveTest, CopyTreeRecreatesLinksAndKeepsFileTimes) {
  write_file(temp.path() / "outside.txt", "outside");
  write_file(temp.path() / "src" / "top.txt", "top");
  write_file(temp.path() / "src" / "one" / "two" / "deep.sh", "#!/bin/sh\n");
  // Mode 0750 has an execute bit and nothing for others, so a copy that fell back to a default
  // file mode would show.
  fs::permissions(temp.path() / "src" / "one" / "two" / "deep.sh", fs::perms(0750));
  fs::create_directories(temp.path() / "src" / "empty");
  fs::create_symlink(temp.path() / "outside.txt", temp.path() / "src" / "absolute-link");
  // From src/one this resolves to src/top.txt. It has to resolve, because a dangling link would
  // stop the copy.
  fs::create_symlink("../top.txt", temp.path() / "src" / "one" / "relative-link");
  fs::create_directory_symlink("two", temp.path() / "src" / "one" / "folder-link");
  // The first slot is the access time, the second the modification time. The 500 nanoseconds would
  // be lost if the copy kept whole seconds only.
  timespec old_times[2] = {{1000000000, 0}, {1000000000, 500}};
  // Set after the file is written, since writing would replace the times.
  ASSERT_EQ(::utimensat(AT_FDCWD, (temp.path() / "src" / "top.txt").c_str(), old_times, 0), 0);

  EXPECT_EQ(run("copy_item", temp / "src", temp / "copy"), "");
  fs::path copy = temp.path() / "copy";
  EXPECT_EQ(read_file(copy / "top.txt"), "top");
  EXPECT_EQ(read_file(copy / "one" / "two" / "deep.sh"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(copy / "one" / "two" / "deep.sh").permissions(), fs::perms(0750));
  EXPECT_TRUE(fs::is_directory(copy / "empty"));
  EXPECT_EQ(fs::read_symlink(copy / "absolute-link"), temp.path() / "outside.txt");
  // The stored text is compared, not the file it leads to: inside the copy, ../top.txt now leads
  // to copy/top.txt.
  EXPECT_EQ(fs::read_symlink(copy / "one" / "relative-link"), "../top.txt");
  EXPECT_EQ(fs::read_symlink(copy / "one" / "folder-link"), "two");
  struct stat copied;
  ASSERT_EQ(::stat((copy / "top.txt").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(copied.st_mtim.tv_nsec, 500);
  EXPECT_EQ(read_file(temp.path() / "outside.txt"), "outside");  // linked, not copied

  // A source that is a single file skips the tree walk and goes straight to the file copy.
  EXPECT_EQ(run("copy_item", temp / "src/top.txt", temp / "single.txt"), "");
  EXPECT_EQ(read_file(temp.path() / "single.txt"), "top");
}

TEST_F(CopyMoveTest, CopyStopsAtTheFirstFailureAndKeepsWhatItMade) {
  // This file lies beside sub rather than in it. Subfolders wait on the stack until their parent's
  // listing is done, so a.txt is copied before the pipe is met, whatever order the listing gives.
  write_file(temp.path() / "src" / "a.txt", "a");
  fs::create_directories(temp.path() / "src" / "sub");
  // No process has the pipe open for writing. A blocking open for reading would hang the test
  // here.
  ASSERT_EQ(::mkfifo((temp.path() / "src" / "sub" / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(run("copy_item", temp / "src", temp / "copy"),
            "Failed to copy " + temp / "src/sub/pipe" + ": Operation not supported (os error 95)");
  EXPECT_EQ(read_file(temp.path() / "copy" / "a.txt"), "a");
  EXPECT_TRUE(fs::is_directory(temp.path() / "copy" / "sub"));
  // The pipe is refused before the output file is created, so not even an empty file is left.
  EXPECT_FALSE(fs::exists(temp.path() / "copy" / "sub" / "pipe"));
}

// Regular by its mode, but reading it yields hundreds of gigabytes.
TEST_F(CopyMoveTest, CopyRefusesTheKernelsOwnFiles) {
  EXPECT_EQ(run("copy_item", "/proc/self/pagemap", temp / "pagemap"),
            "Failed to copy /proc/self/pagemap: Operation not supported (os error 95)");
  // The refusal comes from the check on the opened source, ahead of creating the target.
  EXPECT_FALSE(fs::exists(temp.path() / "pagemap"));
}

TEST_F(CopyMoveTest, MovesRenameOnOneFileSystemAndCopyAcrossThem) {
  write_file(temp.path() / "tree" / "x" / "y.txt", "y");
  EXPECT_EQ(run("move_item", temp / "tree", temp / "moved"), "");
  EXPECT_EQ(read_file(temp.path() / "moved" / "x" / "y.txt"), "y");
  EXPECT_FALSE(fs::exists(temp.path() / "tree"));

  struct stat here, shm;
  // The rename half has already run by now. The rest needs two different device numbers, because a
  // move within one file system would never reach the copy.
  if (::stat(temp.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  TemporaryFolder other("/dev/shm");

  // Relative to the folder holding it, so it resolves during the copy and its text still fits
  // after the move.
  fs::create_symlink("x/y.txt", temp.path() / "moved" / "link");
  // The rename fails with EXDEV here, so the tree is copied and the original is then removed,
  // which the next checks confirm from both sides.
  EXPECT_EQ(run("move_item", temp / "moved", other / "tree"), "");
  EXPECT_FALSE(fs::exists(temp.path() / "moved"));
  EXPECT_EQ(read_file(other.path() / "tree" / "x" / "y.txt"), "y");
  EXPECT_EQ(fs::read_symlink(other.path() / "tree" / "link"), "x/y.txt");

  // A link to a folder moves as a link: the folder it points to stays whole.
  write_file(temp.path() / "kept" / "k.txt", "k");
  fs::create_directory_symlink(temp.path() / "kept", temp.path() / "link-to-kept");
  EXPECT_EQ(run("move_item", temp / "link-to-kept", other / "moved-link"), "");
  EXPECT_TRUE(fs::is_symlink(other.path() / "moved-link"));
  // symlink_status looks at the link itself; a following check could not tell a removed link from
  // a dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp.path() / "link-to-kept")));
  // Would fail if removing the source had reached through the link into the folder.
  EXPECT_EQ(read_file(temp.path() / "kept" / "k.txt"), "k");
}

}  // namespace
}  // namespace tovrane::workspace
