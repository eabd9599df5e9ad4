/*
 * Exercises the store against a real file in a temporary folder: creation of the missing parent
 * folder, file modes, escaping, and two store objects working on one file. The steps build on each
 * other, so the count of three at the end depends on each earlier write.
 */
#include "platform/registry_store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temporary_folder.hpp"

namespace tovrane::platform {
namespace {

TEST(RegistryStore, ValuesSurviveRewritesAndOddCharacters) {
  testing::TemporaryFolder folder;
  auto file = folder.path() / "nested" / "registry.store";
  RegistryStore store(file);
  EXPECT_FALSE(store.get_value("Software\\Classes\\tovrane", ""));
  // Clearing the umask means the modes checked below come from what the store asks for, not from
  // the process's mask.
  const mode_t saved = ::umask(0);
  ASSERT_TRUE(store.set_value("Software\\Classes\\tovrane", "", "URL:x").ok());
  ::umask(saved);
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);  // its user's only, whatever the umask
  ASSERT_EQ(::stat(file.parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_TRUE(store.set_values({{"A\\B", "tab\there", "line\nfeed\\back"}, {"A\\B", "", "default"}}).ok());
  RegistryStore reopened(file);
  EXPECT_EQ(*reopened.get_value("Software\\Classes\\tovrane", ""), "URL:x");
  EXPECT_EQ(*reopened.get_value("A\\B", "tab\there"), "line\nfeed\\back");
  ASSERT_TRUE(reopened.set_value("A\\B", "", "changed").ok());
  // The first object sees the second one's change because each read goes back to the file.
  EXPECT_EQ(*store.get_value("A\\B", ""), "changed");
  // Three, not four: "changed" replaced the default value of "A\B".
  EXPECT_EQ(store.all().size(), 3u);
  // A damaged line is left out; the rest still reads.
  std::ofstream(file, std::ios::app) << "broken line without tabs\n";
  EXPECT_EQ(store.all().size(), 3u);
}

}  // namespace
}  // namespace tovrane::platform
