// A second start of the real binary hands its first argument to the
// instance that owns the socket and exits 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "app/frame_test_support.hpp"
#include "platform/handoff_socket.hpp"

namespace tovrane::app {
namespace {

namespace fs = std::filesystem;

fs::path binary() {
  // Tests live in build/native/app; the program in build/native.
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "tovrane";
}

// Runs the binary with the arguments in cwd, and these variables set; its exit status.
int run_binary(const std::vector<std::string>& arguments, const fs::path& cwd, const fs::path& runtime,
               const std::vector<std::pair<const char*, const char*>>& variables = {}) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(120);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (runtime / "data").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
    for (const auto& [name, value] : variables) ::setenv(name, value, 1);
    std::vector<std::string> all = {binary().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(121);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SecondStart, HandsItsFirstArgumentOverAbsolute) {
  ASSERT_TRUE(fs::exists(binary())) << binary();
  testing::TemporaryFolder runtime;
  auto root = fs::canonical(runtime.path());
  fs::create_directories(root / "work" / "sub");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::vector<std::string> tokens;
  auto listener =
      platform::HandoffListener::start(root / "com.tovrane.agent.app.sock", [&](std::string line, std::string token) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
        tokens.push_back(std::move(token));
        changed.notify_all();
      });
  ASSERT_TRUE(listener.ok()) << listener.error();

  EXPECT_EQ(run_binary({"."}, root / "work", root), 0);
  EXPECT_EQ(run_binary({"--web", "sub", "ignored"}, root / "work", root), 0);
  EXPECT_EQ(run_binary({"tovrane://auth?token=abc"}, root / "work", root), 0);
  EXPECT_EQ(run_binary({}, root / "work", root), 0);
  // The desktop's activation token goes along: Wayland's first, else X11's.
  EXPECT_EQ(run_binary({"."}, root / "work", root,
                       {{"XDG_ACTIVATION_TOKEN", "wl-0f3c"}, {"DESKTOP_STARTUP_ID", "host;1;0;_TIME5"}}),
            0);
  EXPECT_EQ(run_binary({"tovrane://auth?token=b"}, root / "work", root, {{"DESKTOP_STARTUP_ID", "host;1;0;_TIME6"}}),
            0);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return lines.size() >= 6; }));
  EXPECT_EQ(lines, (std::vector<std::string>{(root / "work").string(), (root / "work" / "sub").string(),
                                             "tovrane://auth?token=abc", "", (root / "work").string(),
                                             "tovrane://auth?token=b"}));
  EXPECT_EQ(tokens, (std::vector<std::string>{"", "", "", "", "wl-0f3c", "host;1;0;_TIME6"}));
}

}  // namespace
}  // namespace tovrane::app
