/*
 * Runs typed_folder over a table of inputs against a real temporary tree, because its answer
 * depends on which folders exist on disk.
 */
#include "shell/gtk/typed_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testing/temporary_folder.hpp"

namespace tovrane::shell::gtk {
namespace {

TEST(TypedFolder, NamesOnlyAnExistingFolderAsOnePlainPath) {
  testing::TemporaryFolder folder;
  const std::string root = folder.path().string();
  std::filesystem::create_directories(folder.path() / "home" / "work");
  std::filesystem::create_directories(folder.path() / "project" / "src");
  testing::write_file(folder.path() / "notes.txt", "x");
  // Home and project are siblings under root, so "../home" typed in project must climb one level
  // and come back down into home.
  const std::string home = root + "/home";
  const std::string current = root + "/project";

  struct Case {
    std::string typed;
    std::string current;
    std::optional<std::string> expected;
  };
  // Expected paths carry no trailing slash or dot parts: in "project/src/..//./src" the ".."
  // cancels the first "src", leaving "project/src". "~other/work" is taken as a relative name, and
  // no such folder exists under project.
  const Case cases[] = {
      {root + "/project", current, root + "/project"},
      {root + "/project/", current, root + "/project"},
      {root + "/project/src/..//./src", current, root + "/project/src"},
      {"src", current, root + "/project/src"},
      {"../home", current, root + "/home"},
      {"~", current, home},
      {"~/work/", current, root + "/home/work"},
      {"/", current, "/"},
      // Not a folder: GTK's own handling stays.
      {root + "/notes.txt", current, std::nullopt},
      {root + "/missing", current, std::nullopt},
      {"src", "", std::nullopt},
      {"", current, std::nullopt},
      {"~other/work", current, std::nullopt},
  };
  for (const auto& item : cases)
    EXPECT_EQ(typed_folder(item.typed, item.current, home), item.expected) << item.typed << " in " << item.current;
  // Without a home the "~" forms are refused before any path is built.
  EXPECT_EQ(typed_folder("~/work", current, ""), std::nullopt);
}

}  // namespace
}  // namespace tovrane::shell::gtk
