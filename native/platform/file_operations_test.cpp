#include "platform/file_operations.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "testing/temporary_folder.hpp"

namespace fs = std::filesystem;
using namespace tovrane::platform;

namespace {

using tovrane::testing::TemporaryFolder;

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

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
  fs::create_symlink(temp.path() / "missing", temp.path() / "dangling");

  struct Case {
    const char* source;
    const char* target;
  } cases[] = {{"a", "b"}, {"empty-source", "empty-target"}, {"a", "dangling"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
    EXPECT_EQ(rename(temp.path() / c.source, temp.path() / c.target), std::errc::file_exists);
    EXPECT_TRUE(fs::exists(fs::symlink_status(temp.path() / c.source)));
  }
  EXPECT_EQ(read_text(temp.path() / "b"), "b");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(temp.path() / "dangling")));

  EXPECT_FALSE(rename(temp.path() / "a", temp.path() / "c"));
  EXPECT_EQ(read_text(temp.path() / "c"), "a");
  EXPECT_FALSE(fs::exists(temp.path() / "a"));
  EXPECT_FALSE(rename(temp.path() / "empty-source", temp.path() / "moved-folder"));
  EXPECT_TRUE(fs::is_directory(temp.path() / "moved-folder"));
  EXPECT_EQ(rename(temp.path() / "a", temp.path() / "d"), std::errc::no_such_file_or_directory);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTheFlag, RenameNoReplace, ::testing::Bool());

TEST(ReplaceFileContents, WritesWholeFilesThroughATemporaryFile) {
  TemporaryFolder temp;
  fs::path file = temp.path() / "settings.json";
  write_text(file, "a much longer old content");
  ::chmod(file.c_str(), 0640);

  EXPECT_FALSE(replace_file_contents(file, "new\r\n"));
  EXPECT_EQ(read_text(file), "new\r\n");
  struct stat status;
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);

  // A link is written through and stays a link.
  fs::create_symlink("settings.json", temp.path() / "link.json");
  EXPECT_FALSE(replace_file_contents(temp.path() / "link.json", "via link"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(temp.path() / "link.json")));
  EXPECT_EQ(read_text(file), "via link");

  EXPECT_EQ(replace_file_contents(temp.path() / "missing" / "x.txt", "x"), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(temp.path() / "missing"));
  EXPECT_EQ(replace_file_contents(temp.path(), "x"), std::errc::is_a_directory);

  if (::geteuid() != 0) {
    ::chmod(file.c_str(), 0440);
    EXPECT_EQ(replace_file_contents(file, "refused"), std::errc::permission_denied);
    EXPECT_EQ(read_text(file), "via link");
  }
}

TEST(OpenWithDefaultApplication, HandsThePathOverAsOneArgumentWithoutAShell) {
  TemporaryFolder temp;
  fs::path record = temp.path() / "arguments";
  fs::path opener = temp.path() / "xdg-open";
  write_text(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", temp.path().c_str(), 1);

  std::string hostile = "/tmp/a b & echo hacked | cat; $(id) `id` \"q\".txt";
  std::error_code error = open_with_default_application(hostile);
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(error);
  EXPECT_EQ(read_text(record), hostile + "\n");

  // A relative path that looks like an option arrives made absolute.
  fs::remove(record);
  EXPECT_FALSE(open_with_default_application("-x"));
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_text(record), (fs::current_path() / "-x").string() + "\n");

  ::setenv("PATH", (temp.path() / "nothing-here").c_str(), 1);
  EXPECT_EQ(open_with_default_application("/tmp"), std::errc::no_such_file_or_directory);
  ::setenv("PATH", old_path.c_str(), 1);
}
