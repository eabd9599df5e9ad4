/*
 * Exercises ProviderKeyStore against real files, each test in its own temporary folder. Three
 * tests force the file backend; the last leaves the choice to the constructor while the
 * environment names a session bus that does not exist. Keys go in through store and come back
 * through read, whose successful result holds an empty optional when the name has no key.
 * Permission checks stat the disk directly instead of asking the store.
 */
#include "shell/keyring.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "testing/temporary_folder.hpp"

namespace tovrane::shell {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// The 0777 mask drops the file type bits, so a regular file with st_mode 0100600 gives 0600. A
// failed stat fails the test without ending it, and the zeroed status then gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 0777;
}

TEST(ProviderKeyStore, FallbackFileKeepsKeysForItsOwnerOnly) {
  TemporaryFolder data;
  ProviderKeyStore store(data.path(), ProviderKeyStore::Backend::file);
  EXPECT_FALSE(store.read("openai").value().has_value());
  ASSERT_TRUE(store.store("openai", "sk-first").ok());
  ASSERT_TRUE(store.store("anthropic", "ant-key").ok());
  ASSERT_TRUE(store.store("openai", "sk-second").ok());
  EXPECT_EQ(store.read("openai").value(), "sk-second");
  EXPECT_EQ(store.read("anthropic").value(), "ant-key");
  EXPECT_EQ(store.location().value(), (data.path() / "secrets" / "provider-keys.json").string());
  EXPECT_EQ(mode_of(store.fallback_file()), 0600u);
  EXPECT_EQ(mode_of(store.fallback_file().parent_path()), 0700u);

  ASSERT_TRUE(store.remove("openai").ok());
  EXPECT_FALSE(store.read("openai").value().has_value());
  EXPECT_EQ(store.read("anthropic").value(), "ant-key");
  // Removing a name that has no key is a success, so callers need not look first.
  EXPECT_TRUE(store.remove("never-stored").ok());

  // Another process (the next start) reads what this one wrote.
  ProviderKeyStore later(data.path(), ProviderKeyStore::Backend::file);
  EXPECT_EQ(later.read("anthropic").value(), "ant-key");
}

TEST(ProviderKeyStore, NarrowsAnOlderWiderFileAndRefusesOddNames) {
  TemporaryFolder data;
  fs::create_directories(data.path() / "secrets");
  testing::write_file(data.path() / "secrets" / "provider-keys.json", R"({"gemini":"AIza-old"})");
  ::chmod((data.path() / "secrets" / "provider-keys.json").c_str(), 0644);
  ProviderKeyStore store(data.path(), ProviderKeyStore::Backend::file);
  EXPECT_EQ(store.read("gemini").value(), "AIza-old");
  ASSERT_TRUE(store.store("gemini", "AIza-new").ok());
  EXPECT_EQ(mode_of(store.fallback_file()), 0600u);

  for (const char* name : {"", "../x", "a/b", "with space"}) {
    // The error may reach a log or a page, so it must not repeat the secret passed in with the bad
    // name.
    auto refused = store.store(name, "secret-value");
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error().find("secret-value"), std::string::npos);
  }
}

TEST(ProviderKeyStore, BrokenFileIsReportedWithoutItsContents) {
  TemporaryFolder data;
  fs::create_directories(data.path() / "secrets");
  // The array is never closed, so parsing fails, and its one string is recognisable if an error
  // quotes the text.
  testing::write_file(data.path() / "secrets" / "provider-keys.json", "[\"sk-leaked-if-echoed\"");
  ProviderKeyStore store(data.path(), ProviderKeyStore::Backend::file);
  auto read = store.read("openai");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().find("sk-leaked"), std::string::npos);
  EXPECT_FALSE(store.store("openai", "sk-x").ok());  // never overwrites keys it could not read
}

TEST(ProviderKeyStore, WithoutASessionBusFallsBackToTheFile) {
  TemporaryFolder data;
  // Copied into strings because setenv may invalidate the pointer getenv returned.
  std::string saved_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  std::string saved_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (data.path() / "no-bus").string()).c_str(), 1);
  ::unsetenv("DISPLAY");
  ProviderKeyStore store(data.path());
  // Asked before the environment is restored, so the answer cannot depend on a real session bus.
  auto location = store.location();
  if (saved_bus.empty())
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  else
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
  if (!saved_display.empty()) ::setenv("DISPLAY", saved_display.c_str(), 1);
  EXPECT_EQ(location.value(), store.fallback_file().string());
  ASSERT_TRUE(store.store("xai", "xai-key").ok());
  EXPECT_EQ(store.read("xai").value(), "xai-key");
}

}  // namespace
}  // namespace tovrane::shell
