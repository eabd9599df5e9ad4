// The file a relaunch starts: the installed file at the path of the replaced
// one, and a clear refusal when nothing there can run.
#include "shell/relaunch.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temporary_folder.hpp"

namespace tovrane::shell {
namespace {

namespace fs = std::filesystem;

TEST(Relaunch, StartsTheInstalledFileWhereTheReplacedOneWas) {
  tovrane::testing::TemporaryFolder folder;
  fs::path program = folder.path() / "tovrane";
  std::ofstream(program) << "#!/bin/sh\n";
  ::chmod(program.c_str(), 0755);

  auto replaced = relaunch_executable(program.string() + " (deleted)");
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(*replaced, program);
  auto running = relaunch_executable(program.string());
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(*running, program);

  ::chmod(program.c_str(), 0644);
  auto not_executable = relaunch_executable(program.string() + " (deleted)");
  ASSERT_FALSE(not_executable.ok());
  EXPECT_EQ(not_executable.error(), "Failed to relaunch: the program at " + program.string() + " cannot be started.");

  fs::remove(program);
  auto gone = relaunch_executable(program.string() + " (deleted)");
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().starts_with("Failed to relaunch: the program at " + program.string() + " cannot be found"))
      << gone.error();
}

}  // namespace
}  // namespace tovrane::shell
