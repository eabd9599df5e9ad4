/*
 * Checks the WSL path functions on literal inputs, with forward and backward slashes, and the
 * WSLENV merge on the real process environment. Most expectations are edge cases: what is
 * rejected, what is kept unchanged, and where separators appear or vanish.
 */
#include "terminal/wsl_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tovrane::terminal {
namespace {

TEST(WslPaths, RecognisesLocationsOnBothSharesAndBehindLongPathPrefixes) {
  struct Case {
    std::string path;
    std::optional<WslLocation> expected;
  };
  // The accepted cases show that the host is matched in any case but returned as written, that
  // outer spaces are dropped, and that a bare distribution gets "/" as its Linux path. The
  // rejected ones lack a distribution, name another server, or are no network path.
  const std::vector<Case> cases = {
      {"\\\\WSL$\\Ubuntu\\home\\me\\", WslLocation{"\\\\WSL$\\Ubuntu", "Ubuntu", "/home/me"}},
      {"//wsl.localhost/Ubuntu/home//me", WslLocation{"\\\\wsl.localhost\\Ubuntu", "Ubuntu", "/home/me"}},
      {"\\\\wsl$\\Ubuntu", WslLocation{"\\\\wsl$\\Ubuntu", "Ubuntu", "/"}},
      {"  //wsl$/Ubuntu/home/me/proj  ", WslLocation{"\\\\wsl$\\Ubuntu", "Ubuntu", "/home/me/proj"}},
      {"\\\\?\\UNC\\wsl$\\Debian\\srv", WslLocation{"\\\\wsl$\\Debian", "Debian", "/srv"}},
      {"//./UNC/Wsl.LocalHost/Debian", WslLocation{"\\\\Wsl.LocalHost\\Debian", "Debian", "/"}},
      {"\\\\wsl$\\", std::nullopt},
      {"\\\\wsl$", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"C:\\x", std::nullopt},
      {"/home/me", std::nullopt},
  };
  for (const auto& test : cases) {
    auto location = parse_wsl_unc_path(test.path);
    ASSERT_EQ(location.has_value(), test.expected.has_value()) << test.path;
    // Past the assertion both sides agree, so an empty result was expected and has no fields to
    // compare.
    if (!location) continue;
    EXPECT_EQ(location->unc_root, test.expected->unc_root) << test.path;
    EXPECT_EQ(location->distro, test.expected->distro) << test.path;
    EXPECT_EQ(location->linux_path, test.expected->linux_path) << test.path;
  }
}

TEST(WslPaths, TranslatesPathsIntoAndOutOfTheDistribution) {
  EXPECT_EQ(to_wsl_path("\\\\wsl$\\Debian\\x", "Ubuntu"), "\\\\wsl$\\Debian\\x");
  // Distribution names are compared without regard to case, so "ubuntu" matches the share's
  // "Ubuntu".
  EXPECT_EQ(to_wsl_path("\\\\wsl$\\Ubuntu\\x", "ubuntu"), "/x");
  EXPECT_EQ(to_wsl_path("C:\\Users\\me\\file.txt", "Ubuntu"), "/mnt/c/Users/me/file.txt");
  EXPECT_EQ(to_wsl_path("C:\\", "Ubuntu"), "/mnt/c/");
  EXPECT_EQ(to_wsl_path("d:/work", "Ubuntu"), "/mnt/d/work");
  // None of these has a letter, a colon and a slash as its first three characters; the colon in
  // the web address comes too late.
  for (const char* kept : {"C:", "src/main.c", "--porcelain", "HEAD~1", "https://host/x"})
    EXPECT_EQ(to_wsl_path(kept, "Ubuntu"), kept);

  const std::string root = "\\\\wsl$\\Ubuntu";
  EXPECT_EQ(from_wsl_path("/mnt/c", root), "C:\\");
  EXPECT_EQ(from_wsl_path("/mnt/c/Users/me", root), "C:\\Users\\me");
  EXPECT_EQ(from_wsl_path("/mnt/d", root), "D:\\");
  EXPECT_EQ(from_wsl_path("/mnt/cd/x", root), root + "\\mnt\\cd\\x");
  EXPECT_EQ(from_wsl_path("/MNT/c/x", root), root + "\\MNT\\c\\x");
  EXPECT_EQ(from_wsl_path("/home/me/proj", root), root + "\\home\\me\\proj");
  EXPECT_EQ(from_wsl_path("/", root), root);
  EXPECT_EQ(from_wsl_path("///", root), root);

  std::vector<std::string> command_line{"wsl.exe"};
  // The list already holds "wsl.exe", so the check below also shows that arguments are appended.
  // "add" passes unchanged, since it is not a path of either kind.
  map_args_to_wsl({"add", "C:\\a.txt", "\\\\wsl$\\Ubuntu\\b"}, *parse_wsl_unc_path("\\\\wsl$\\Ubuntu\\p"),
                  command_line);
  EXPECT_EQ(command_line, (std::vector<std::string>{"wsl.exe", "add", "/mnt/c/a.txt", "/b"}));
}

TEST(WslPaths, MergesTheInheritedWslenv) {
  const char* saved = std::getenv("WSLENV");
  // Copied, because the pointer from getenv may no longer be valid after setenv changes the
  // variable.
  std::string saved_text = saved ? saved : "";
  setenv("WSLENV", "PATH/l", 1);
  EXPECT_EQ(merge_wslenv("GIT_TERMINAL_PROMPT"), "PATH/l:GIT_TERMINAL_PROMPT");
  setenv("WSLENV", "", 1);
  EXPECT_EQ(merge_wslenv("GIT_TERMINAL_PROMPT"), "GIT_TERMINAL_PROMPT");
  unsetenv("WSLENV");
  EXPECT_EQ(merge_wslenv("GIT_TERMINAL_PROMPT"), "GIT_TERMINAL_PROMPT");
  // If the variable was not set at the start, the unsetenv above has already restored that.
  if (saved) setenv("WSLENV", saved_text.c_str(), 1);
}

}  // namespace
}  // namespace tovrane::terminal
