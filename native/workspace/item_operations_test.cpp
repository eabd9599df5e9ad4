// Create, delete, rename and open through the commands, with their exact
// refusal texts.
#include <gmock/gmock.h>

#include "workspace/workspace_test_support.hpp"

namespace tovrane::workspace {
namespace {

using namespace tovrane::testing;

// Each test gets its own temporary folder and command set. Arguments go in as JSON, and an empty
// string from commands.error stands for success, which is why the tables below use "" for rows
// that must work.
class ItemOperationsTest : public ::testing::Test {
 protected:
  std::string path_args(const std::string& path) { return "{\"path\":" + json_text(path) + "}"; }
  std::string rename_args(const std::string& from, const std::string& to) {
    return "{\"oldPath\":" + json_text(from) + ",\"newPath\":" + json_text(to) + "}";
  }
  TemporaryFolder temp;
  WorkspaceCommands commands;
};

TEST_F(ItemOperationsTest, CreateDirectory) {
  write_file(temp.path() / "file", "x");
  fs::create_directory(temp.path() / "exists");
  // In the verbatim row "/" binds tighter than "+", so the prefix is put before the finished path,
  // not before the folder alone.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {temp / "exists", ""},
      {temp / "p/q/r", ""},
      {"\\\\?\\" + temp / "verbatim", ""},
      {temp / "file", "Failed to create directory: File exists (os error 17)"},
      {temp / "file/below", "Failed to create directory: Not a directory (os error 20)"},
  };
  // "file" fails with EEXIST and is then found not to be a folder, so that error is kept.
  // "file/below" fails with ENOTDIR, which skips the creation of parents altogether.
  for (const auto& c : cases) EXPECT_EQ(commands.error("create_directory", path_args(c.path)), c.error) << c.path;
  EXPECT_TRUE(fs::is_directory(temp.path() / "p" / "q" / "r"));
  // The folder lies at the plain path, which shows that the prefix was stripped before the disk
  // was touched.
  EXPECT_TRUE(fs::is_directory(temp.path() / "verbatim"));
}

TEST_F(ItemOperationsTest, CreateFileNeverEmptiesAnExistingFile) {
  write_file(temp.path() / "kept.txt", "contents");
  EXPECT_EQ(commands.error("create_file", path_args(temp / "new.txt")), "");
  EXPECT_EQ(read_file(temp.path() / "new.txt"), "");
  EXPECT_EQ(commands.error("create_file", path_args(temp / "kept.txt")), "");
  EXPECT_EQ(read_file(temp.path() / "kept.txt"), "contents");
  // Unlike create_directory, create_file makes no parents.
  EXPECT_EQ(commands.error("create_file", path_args(temp / "missing/new.txt")),
            "Failed to create file: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(temp.path() / "missing"));
  EXPECT_EQ(commands.error("create_file", path_args(temp.string())),
            "Failed to create file: Is a directory (os error 21)");
  // A dangling link is an item: nothing is created where it points.
  fs::create_symlink(temp.path() / "target-of-link", temp.path() / "dangling");
  // The exclusive open refuses the link with EEXIST, and the stat after it fails because the
  // target is missing, so the answer is success.
  EXPECT_EQ(commands.error("create_file", path_args(temp / "dangling")), "");
  EXPECT_FALSE(fs::exists(temp.path() / "target-of-link"));
}

TEST_F(ItemOperationsTest, DeleteRemovesTreesAndLinksButNeverWhatLinksPointTo) {
  write_file(temp.path() / "tree" / "a" / "b.txt", "x");
  write_file(temp.path() / "outside" / "kept.txt", "x");
  fs::create_directory_symlink(temp.path() / "outside", temp.path() / "tree" / "a" / "link-inside");
  fs::create_directory_symlink(temp.path() / "outside", temp.path() / "folder-link");
  fs::create_symlink(temp.path() / "outside" / "kept.txt", temp.path() / "file-link");
  fs::create_symlink(temp.path() / "nothing", temp.path() / "dangling");

  for (const char* name : {"tree", "folder-link", "file-link", "dangling"}) {
    EXPECT_EQ(commands.error("delete_item", path_args(temp / name)), "") << name;
    // symlink_status looks at the link itself. A plain exists() follows it and would call
    // "dangling" gone even if the link were still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp.path() / name))) << name;
  }
  // The error comes from the inspection step and has no prefix.
  EXPECT_EQ(commands.error("delete_item", path_args(temp / "folder-link-gone")),
            "No such file or directory (os error 2)");
  // A trailing separator on a link still removes only the link.
  fs::create_directory_symlink(temp.path() / "outside", temp.path() / "slash-link");
  EXPECT_EQ(commands.error("delete_item", path_args(temp / "slash-link/")), "");
  // Checked after all the deletions: the tree with a link inside it, both direct links and the
  // slash form have each had their chance to reach this file.
  EXPECT_EQ(read_file(temp.path() / "outside" / "kept.txt"), "x");
}

TEST_F(ItemOperationsTest, RenameNeverReplaces) {
  write_file(temp.path() / "a.txt", "a");
  write_file(temp.path() / "b.txt", "b");
  fs::create_directory(temp.path() / "folder");
  // A plain POSIX rename may replace an empty folder with another folder, so this pair shows that
  // the exclusive form is in use.
  fs::create_directory(temp.path() / "empty");
  fs::create_symlink(temp.path() / "nothing", temp.path() / "dangling");
  const std::string exists = "A file or folder with that name already exists. Choose a different name.";
  // The rows share one tree, and none of them changes it: each is refused or names the same path
  // twice. The explicit lengths keep the NUL in the string: "nul\0name" is 3 + 1 + 4 = 8 bytes,
  // and without the 8 the text would end at "nul".
  struct Case {
    std::string from;
    std::string to;
    std::string error;
  } cases[] = {
      {temp / "a.txt", temp / "b.txt", exists},
      {temp / "a.txt", temp / "folder", exists},
      {temp / "folder", temp / "empty", exists},
      {temp / "a.txt", temp / "dangling", exists},
      {temp / "a.txt", temp / "a.txt", ""},
      {temp / "folder", temp / "folder//", ""},
      {temp / "missing", temp / "missing", "Failed to rename: No such file or directory (os error 2)"},
      {temp / "missing", temp / "other", "Failed to rename: No such file or directory (os error 2)"},
      {temp / "a.txt", temp / std::string("nul\0name", 8), "Failed to rename: Path contains a null character"},
      {temp / std::string("a.txt\0", 6), temp / "a.txt", "Failed to rename: Path contains a null character"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(commands.error("rename_item", rename_args(c.from, c.to)), c.error) << c.from << " -> " << c.to;
  EXPECT_EQ(read_file(temp.path() / "b.txt"), "b");
  EXPECT_TRUE(fs::is_directory(temp.path() / "empty"));

  // Both spellings of the prefix are stripped, one on each side of the same rename.
  EXPECT_EQ(commands.error("rename_item", rename_args("\\\\?\\" + temp / "a.txt", "//?/" + temp / "c.txt")), "");
  EXPECT_EQ(read_file(temp.path() / "c.txt"), "a");
  // Paths that differ only in case must not count as the same path, or the call would succeed
  // without renaming anything.
  EXPECT_EQ(commands.error("rename_item", rename_args(temp / "c.txt", temp / "C.txt")), "");
  EXPECT_TRUE(fs::exists(temp.path() / "C.txt"));
}

TEST_F(ItemOperationsTest, OpenPathExternalReportsOnlyAFailureToStartTheOpener) {
  // Copied into a string because setenv may invalidate the pointer getenv returned. PATH belongs
  // to the whole process, so it is put back at the end for later tests.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (temp / "no-openers-here").c_str(), 1);
  EXPECT_EQ(commands.error("open_path_external", path_args(temp.string())),
            "Failed to open path: No such file or directory (os error 2)");
  write_file(temp.path() / "bin" / "xdg-open", "#!/bin/sh\nexit 3\n");
  fs::permissions(temp.path() / "bin" / "xdg-open", fs::perms::owner_all);
  ::setenv("PATH", (temp / "bin").c_str(), 1);
  // The opener starts and exits with 3, yet the command answers null: neither its exit status nor
  // the missing path is reported.
  EXPECT_EQ(commands.call("open_path_external", path_args(temp / "does-not-exist")).json, "null");
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace tovrane::workspace
