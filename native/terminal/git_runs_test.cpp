// Git runs on a temporary repository, their error texts, the path-printing
// rule, the sign-in phrases and the checkout search with its depth.
#include "terminal/git_runs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "testing/temporary_folder.hpp"

namespace tovrane::terminal {
namespace {

namespace fs = std::filesystem;

// Runs real git inside a temporary folder made for each test and checks what run_git_process and
// scan_git_checkouts answer. The constructor points git's settings at that folder, so the settings
// of the person running the tests cannot change a result; the environment it sets belongs to the
// whole process and outlives the test. Tests then build folders and repositories below folder_
// through make_folder and path. The argument and phrase rules need no folder and are plain tests
// without the fixture.
class GitRuns : public ::testing::Test {
 protected:
  GitRuns() {
    setenv("HOME", folder_.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  }
  void make_folder(const std::string& relative) { fs::create_directories(folder_ / relative); }
  std::string path(const std::string& relative) const { return (folder_ / relative).string(); }

  testing::TemporaryFolder temporary_;
  // Must stay declared after temporary_: members are initialised in declaration order, and the
  // constructor body already uses this reference.
  const fs::path& folder_ = temporary_.path();
};

TEST_F(GitRuns, AnswersStandardOutputUntouched) {
  make_folder("repo");
  ASSERT_TRUE(run_git_process({"init", "-q"}, path("repo")).ok());
  std::ofstream(folder_ / "repo" / "new.txt") << "x";
  auto status = run_git_process({"status", "--porcelain"}, path("repo"));
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, "?? new.txt\n");
  // Arguments are a list: nothing in them reaches a shell.
  auto quoted = run_git_process({"-c", "user.name=a; touch pwned", "config", "user.name"}, path("repo"));
  ASSERT_TRUE(quoted.ok()) << quoted.error();
  EXPECT_EQ(*quoted, "a; touch pwned\n");
  EXPECT_FALSE(fs::exists(folder_ / "repo" / "pwned"));
}

TEST_F(GitRuns, FailuresNameTheExitCodeAndGitsOwnText) {
  make_folder("plain");
  auto outside = run_git_process({"status"}, path("plain"));
  ASSERT_FALSE(outside.ok());
  EXPECT_TRUE(outside.error().starts_with("Git exited with code 128: fatal: not a git repository")) << outside.error();
  EXPECT_NE(outside.error().back(), '\n');  // trimmed

  // Nothing on standard error: the standard output is the detail.
  make_folder("repo");
  ASSERT_TRUE(run_git_process({"init", "-q"}, path("repo")).ok());
  std::ofstream(folder_ / "repo" / "one.txt") << "one\n";
  std::ofstream(folder_ / "repo" / "two.txt") << "two\n";
  // With --no-index git diff exits with 1 when the files differ, so a plain difference counts as a
  // failed run and the diff itself becomes the detail.
  auto differs = run_git_process({"diff", "--no-index", "--no-color", "one.txt", "two.txt"}, path("repo"));
  ASSERT_FALSE(differs.ok());
  EXPECT_TRUE(differs.error().starts_with("Git exited with code 1: diff --git a/one.txt b/two.txt")) << differs.error();
  EXPECT_TRUE(differs.error().ends_with("+two")) << differs.error();

  auto missing = run_git_process({"status"}, path("no-such-folder"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("Failed to execute git command: ")) << missing.error();

  auto wsl = run_git_process({"status"}, "\\\\wsl$\\Ubuntu\\home\\me");
  ASSERT_FALSE(wsl.ok());
  EXPECT_TRUE(wsl.error().starts_with("Failed to execute git command: WSL is not available")) << wsl.error();
}

TEST_F(GitRuns, NeverWaitsForAPrompt) {
  make_folder("repo");
  ASSERT_TRUE(run_git_process({"init", "-q"}, path("repo")).ok());
  // A remote that asks for a user name: with prompts off git gives up.
  auto fetched =
      run_git_process({"-c", "credential.helper=", "ls-remote", "https://127.0.0.1:9/none.git"}, path("repo"));
  ASSERT_FALSE(fetched.ok());
  EXPECT_TRUE(fetched.error().starts_with("Git exited with code 128: ")) << fetched.error();
  // The user's own password program is inherited as it is.
  const char* earlier = std::getenv("GIT_ASKPASS");
  // Copied into a string because the setenv below may invalidate the pointer getenv gave.
  std::optional<std::string> kept = earlier ? std::optional<std::string>(earlier) : std::nullopt;
  ::setenv("GIT_ASKPASS", "/opt/own/askpass", 1);
  // An alias beginning with an exclamation mark is run as a command by git, so env prints the
  // environment handed down through git.
  auto environment = run_git_process({"-c", "alias.environment=!env", "environment"}, path("repo"));
  // Restored before the assertion below, since a failing ASSERT leaves the test at once and later
  // tests would inherit the changed variable.
  if (kept)
    ::setenv("GIT_ASKPASS", kept->c_str(), 1);
  else
    ::unsetenv("GIT_ASKPASS");
  ASSERT_TRUE(environment.ok()) << environment.error();
  // The added leading newline lets the first line of the output match too, and the newlines in the
  // pattern make it match whole lines only.
  EXPECT_NE(("\n" + *environment).find("\nGIT_ASKPASS=/opt/own/askpass\n"), std::string::npos);
  EXPECT_NE(("\n" + *environment).find("\nGIT_TERMINAL_PROMPT=0\n"), std::string::npos);
}

// Whether some process has the named pipe open for reading (a writer that does not wait fails with ENXIO).
bool pipe_has_reader(const fs::path& pipe) {
  int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

TEST_F(GitRuns, AGitWaitingOnANamedPipeIsStoppedAtItsLimit) {
  make_folder("repo");
  ASSERT_TRUE(run_git_process({"init", "-q"}, path("repo")).ok());
  ASSERT_EQ(::mkfifo((folder_ / "repo" / "pipe").c_str(), 0600), 0);
  // Git resolves a relative include.path from the folder of the configuration file, so ../pipe
  // seen from repo/.git/config is repo/pipe. From the next run on git opens the pipe to read its
  // settings and blocks, because nobody writes to it.
  ASSERT_TRUE(run_git_process({"config", "include.path", "../pipe"}, path("repo")).ok());

  auto waited = run_git_process({"status"}, path("repo"), {.limit = std::chrono::milliseconds(1000)});
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error(), "Git did not finish within 1 second and was stopped (git status).");
  // Git itself is gone: nothing reads the pipe any more.
  EXPECT_FALSE(pipe_has_reader(folder_ / "repo" / "pipe"));
}

TEST_F(GitRuns, TheProgramsEndEndsTheRunsUnderWay) {
  make_folder("repo");
  ASSERT_TRUE(run_git_process({"init", "-q"}, path("repo")).ok());
  ASSERT_EQ(::mkfifo((folder_ / "repo" / "pipe").c_str(), 0600), 0);
  ASSERT_TRUE(run_git_process({"config", "include.path", "../pipe"}, path("repo")).ok());

  // The qualifier is needed: inside this test the bare name GitRuns means the fixture, not the
  // list of runs.
  terminal::GitRuns runs;
  std::optional<Result<std::string>> waited;
  std::thread run([&] { waited = run_git_process({"status"}, path("repo"), {.runs = &runs}); });
  // Waits until the run is listed. Ending the runs earlier would keep git from starting, and the
  // answer would be the one checked for a late run instead of an ended one.
  for (;;) {
    {
      std::lock_guard lock(runs.mutex);
      if (!runs.running.empty()) break;
    }
    std::this_thread::yield();
  }
  end_git_runs(runs);
  run.join();
  ASSERT_TRUE(waited.has_value());
  ASSERT_FALSE(waited->ok());
  EXPECT_TRUE(waited->error().starts_with("Git exited with code -1")) << waited->error();
  EXPECT_TRUE(runs.running.empty());
  EXPECT_FALSE(pipe_has_reader(folder_ / "repo" / "pipe"));
  // A run asked for after the end does not start.
  auto late = run_git_process({"--version"}, path("repo"), {.runs = &runs});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "Failed to execute git command: the program is ending");
}

TEST(GitRunRules, TimeLimits) {
  EXPECT_EQ(git_time_limit({"status", "--porcelain"}), std::chrono::minutes(2));
  // The word fetch is here the value of -c, so the command is log and the short limit applies.
  EXPECT_EQ(git_time_limit({"-c", "fetch", "log"}), std::chrono::minutes(2));
  for (const char* remote : {"fetch", "pull", "push", "ls-remote", "clone", "submodule"})
    EXPECT_EQ(git_time_limit({"-c", "core.fsmonitor=false", remote}), std::chrono::minutes(10)) << remote;
}

TEST(GitRunRules, PathPrintingInvocations) {
  struct Case {
    std::vector<std::string> args;
    bool prints_paths;
  };
  // The command is the first argument that is neither a global option nor such an option's value:
  // -C takes x, so worktree list counts, while in -c rev-parse status the command is status. An
  // empty argument stands as a command of its own and hides the rev-parse after it; a -c without
  // its value and an empty list answer false.
  const std::vector<Case> cases = {
      {{"rev-parse", "--show-toplevel"}, true},
      {{"rev-parse", "HEAD"}, false},
      {{"rev-parse", "--absolute-git-dir"}, true},
      {{"-C", "x", "worktree", "list"}, true},
      {{"worktree", "add", "y"}, false},
      {{"log"}, false},
      {{"-c", "rev-parse", "status"}, false},
      {{"--no-pager", "rev-parse", "--git-dir"}, true},
      {{"", "rev-parse", "--git-dir"}, false},
      {{"-c"}, false},
      {{}, false},
  };
  for (const auto& test : cases) {
    std::string shown;
    for (const auto& argument : test.args) shown += "[" + argument + "]";
    EXPECT_EQ(git_outputs_paths(test.args), test.prints_paths) << shown;
  }
}

TEST(GitRunRules, SignInFailurePhrases) {
  EXPECT_TRUE(is_git_auth_failure("remote: Authentication failed for 'https://host/x'"));
  EXPECT_TRUE(is_git_auth_failure("fatal: could not read Username for 'https://host': terminal prompts disabled"));
  EXPECT_TRUE(is_git_auth_failure("git@host: Permission denied (publickey)."));
  EXPECT_TRUE(is_git_auth_failure("INVALID USERNAME OR PASSWORD"));
  EXPECT_FALSE(is_git_auth_failure("fatal: not a git repository"));
}

TEST_F(GitRuns, CheckoutSearchFollowsDepthAndSkippedNames) {
  // An empty .git folder is enough, as the search looks for the entry and not for a working
  // repository.
  for (const char* checkout :
       {"root/a/.git", "root/b/.git", "root/a/inner/.git", "root/deep/one/.git", "root/deep/one/two/three/.git",
        "root/node_modules/dep/.git", "root/.cache/c/.git", "root/target/t/.git", "root/Target/.git"})
    make_folder(checkout);
  fs::create_directory_symlink(folder_ / "root" / "b", folder_ / "root" / "link");

  auto found = scan_git_checkouts(path("root"), std::nullopt);
  ASSERT_TRUE(found.ok()) << found.error();
  // Target is listed although target is skipped, as folder names are compared with their case, and
  // it sorts before a because capitals come first in byte order. root/a/inner is absent because a
  // is a checkout, and root/link because it is a symbolic link.
  EXPECT_EQ(*found,
            (std::vector<std::string>{path("root/Target"), path("root/a"), path("root/b"), path("root/deep/one")}));

  EXPECT_EQ(*scan_git_checkouts(path("root"), 1),
            (std::vector<std::string>{path("root/Target"), path("root/a"), path("root/b")}));
  EXPECT_TRUE(scan_git_checkouts(path("root"), 0)->empty());
  auto deepest = scan_git_checkouts(path("root"), 9);
  EXPECT_EQ(deepest->size(), 4u);  // three/.git sits at depth 4

  // A root that is a checkout is listed and searched one level further.
  make_folder("top/.git");
  make_folder("top/sub/.git");
  make_folder("top/sub/nested/.git");
  EXPECT_EQ(*scan_git_checkouts(path("top"), std::nullopt), (std::vector<std::string>{path("top"), path("top/sub")}));
  EXPECT_EQ(*scan_git_checkouts(path("top"), 0), (std::vector<std::string>{path("top")}));

  std::ofstream(folder_ / "file.txt") << "x";
  for (const std::string& bad : {path("file.txt"), path("missing")}) {
    auto refused = scan_git_checkouts(bad, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), bad + " is not a folder");
  }
}

}  // namespace
}  // namespace tovrane::terminal
