/*
 * Checks the path helpers on text alone, without touching the file system, using tables of inputs
 * for the prefix and extension rules and single expectations for components, joining and parents.
 */
#include "platform/path_text.hpp"

#include <gtest/gtest.h>

namespace tovrane::platform {
namespace {

TEST(PathText, StripVerbatimPrefix) {
  struct Case {
    const char* given;
    const char* expected;
  } cases[] = {
      {"\\\\?\\C:\\p\\x", "C:\\p\\x"},
      {"//?/C:/p/x", "C:/p/x"},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x"},
      {"//?/UNC/server/share/x", "//server/share/x"},
      {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
      {"\\\\?\\unc\\server", "unc\\server"},  // the test is case-sensitive
      {"\\\\?", "\\\\?"},
      {"/home/me/project", "/home/me/project"},
      {"", ""},
  };
  // Streaming the input names the failing row, since all rows share one line.
  for (const auto& c : cases) EXPECT_EQ(strip_verbatim_prefix(c.given), c.expected) << c.given;
}

TEST(PathText, NameExtension) {
  struct Case {
    const char* name;
    // The optional keeps two outcomes apart: "notes." has an empty extension, "Makefile" has none.
    std::optional<std::string> expected;
  } cases[] = {
      {"archive.tar.gz", "gz"},   {"README.MD", "MD"}, {"a.B.TXT", "TXT"},   {".gitignore", std::nullopt},
      {"Makefile", std::nullopt}, {"notes.", ""},      {"..", std::nullopt}, {"docs.old", "old"},
  };
  for (const auto& c : cases) EXPECT_EQ(name_extension(c.name), c.expected) << c.name;
}

TEST(PathText, ComponentComparison) {
  EXPECT_TRUE(same_path("/a/b", "/a//b/"));
  EXPECT_TRUE(same_path("/a/./b", "/a/b"));
  EXPECT_FALSE(same_path("/a/../b", "/b"));  // ".." is a name, not resolved
  EXPECT_FALSE(same_path("/a/B", "/a/b"));
  // The leading "/" is a component of its own, so a relative path never equals an absolute one.
  EXPECT_FALSE(same_path("a/b", "/a/b"));
  EXPECT_TRUE(is_direct_child_of("/proj/a.txt", "/proj/"));
  EXPECT_TRUE(is_direct_child_of("/proj//a.txt", "/proj"));
  EXPECT_FALSE(is_direct_child_of("/proj/a/x", "/proj"));
  // A root has no parent, so it is not its own child even though both arguments are equal.
  EXPECT_FALSE(is_direct_child_of("/", "/"));
  EXPECT_EQ(join_path_text("/proj", "a"), "/proj/a");
  EXPECT_EQ(join_path_text("/proj/", "a"), "/proj/a");
  EXPECT_EQ(final_name("/proj/a.txt/"), "a.txt");
  EXPECT_EQ(final_name("/"), "");
  EXPECT_EQ(final_name("/proj/.."), "");
  EXPECT_EQ(parent_path_text("/proj//a/./b/"), "/proj/a");
  EXPECT_EQ(parent_path_text("/a"), "/");
  // A lone name has a parent with no components, which joins to "", whereas the root below has no
  // parent at all.
  EXPECT_EQ(parent_path_text("a"), "");
  EXPECT_EQ(parent_path_text("/"), std::nullopt);
}

}  // namespace
}  // namespace tovrane::platform
