// The real binary as a user starts it: a second start hands its first
// argument to the instance that owns the socket and exits 0; a desktop run
// keeps its page storage to its user and ends through its exit path when
// the terminal that started it hangs up.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/frame_test_support.hpp"
#include "platform/handoff_socket.hpp"
#include "testing/virtual_display.hpp"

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
  // The environment and working folder are changed in the child only, so the test process keeps
  // its own for the next run.
  pid_t child = ::fork();
  if (child == 0) {
    // Exit codes 120 and 121 mark a failure before the program itself ran: the folder could not be
    // entered, or the binary could not be executed.
    if (::chdir(cwd.c_str()) != 0) ::_exit(120);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (runtime / "data").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
    // Set after the unsets above, so a case can put back a token variable that was just cleared.
    for (const auto& [name, value] : variables) ::setenv(name, value, 1);
    std::vector<std::string> all = {binary().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, so that vector must be complete before this
    // loop and must not change after it.
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(121);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Death by a signal is reported as 128 plus its number, as shells do: SIGKILL (9) gives 137,
  // which no check for 0 accepts.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The test plays the running instance: it listens on the socket in a temporary runtime folder, and
// each run is pointed at that folder through XDG_RUNTIME_DIR.
TEST(SecondStart, HandsItsFirstArgumentOverAbsolute) {
  ASSERT_TRUE(fs::exists(binary())) << binary();
  testing::TemporaryFolder runtime;
  // Resolved first because the expected lines are built from this path and compared as text; a
  // symbolic link in the temporary path could make equal folders look different.
  auto root = fs::canonical(runtime.path());
  fs::create_directories(root / "work" / "sub");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::vector<std::string> tokens;
  // The callback and the checks below share the two vectors, so both sides take the mutex. A line
  // and its token are stored together, which keeps the two lists in step.
  auto listener =
      platform::HandoffListener::start(root / "com.tovrane.agent.app.sock", [&](std::string line, std::string token) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
        tokens.push_back(std::move(token));
        changed.notify_all();
      });
  ASSERT_TRUE(listener.ok()) << listener.error();

  EXPECT_EQ(run_binary({"."}, root / "work", root), 0);
  // The option is skipped, "sub" is the first real argument and is resolved against the working
  // folder, and "ignored" is dropped.
  EXPECT_EQ(run_binary({"--web", "sub", "ignored"}, root / "work", root), 0);
  // A URL is passed on as it is, not joined to the working folder as a relative path would be.
  EXPECT_EQ(run_binary({"tovrane://auth?token=abc"}, root / "work", root), 0);
  // A start without arguments still hands over a line, an empty one.
  EXPECT_EQ(run_binary({}, root / "work", root), 0);
  // The desktop's activation token goes along: Wayland's first, else X11's.
  EXPECT_EQ(run_binary({"."}, root / "work", root,
                       {{"XDG_ACTIVATION_TOKEN", "wl-0f3c"}, {"DESKTOP_STARTUP_ID", "host;1;0;_TIME5"}}),
            0);
  EXPECT_EQ(run_binary({"tovrane://auth?token=b"}, root / "work", root, {{"DESKTOP_STARTUP_ID", "host;1;0;_TIME6"}}),
            0);
  std::unique_lock lock(mutex);
  // A run may exit before the callback has stored its line, so the test waits for all six, for at
  // most ten seconds.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return lines.size() >= 6; }));
  // The order is certain because run_binary waits for each process to end before the next one
  // starts.
  EXPECT_EQ(lines, (std::vector<std::string>{(root / "work").string(), (root / "work" / "sub").string(),
                                             "tovrane://auth?token=abc", "", (root / "work").string(),
                                             "tovrane://auth?token=b"}));
  EXPECT_EQ(tokens, (std::vector<std::string>{"", "", "", "", "wl-0f3c", "host;1;0;_TIME6"}));
}

// Whether a window of that process is shown on the display.
bool window_shown(Display* display, pid_t pid) {
  // With True the atom is looked up but not created; None means no client has used the property
  // name yet, so no window can carry it.
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return false;
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  // Lists the direct children of the root window only; a window nested deeper is not found.
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
  bool shown = false;
  for (unsigned index = 0; index < count && !shown; ++index) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* value = nullptr;
    // Asks for one 32-bit item. Xlib hands such items back as an array of long, whatever the size
    // of long, hence the cast to unsigned long before the comparison.
    if (XGetWindowProperty(display, children[index], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &value) == Success &&
        value && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid) {
      XWindowAttributes attributes;
      // IsViewable means the window and all its ancestors are mapped; a window that was created
      // but not yet shown does not count.
      shown = XGetWindowAttributes(display, children[index], &attributes) && attributes.map_state == IsViewable;
    }
    // Xlib allocates the value even when its type or count does not match, so it is freed in every
    // round.
    if (value) XFree(value);
  }
  if (children) XFree(children);
  return shown;
}

mode_t mode_of(const fs::path& path) {
  // Starts zeroed, so a path that does not exist yields mode 0 and fails the comparison. lstat
  // reports on a link itself, not on its target.
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

TEST(DesktopRun, ThePageStorageIsItsUsersAndAHangUpEndsTheRunThroughItsExitPath) {
  ASSERT_TRUE(fs::exists(binary())) << binary();
  tovrane::testing::VirtualDisplay virtual_display;
  // A machine without a display skips the test instead of failing it.
  if (!virtual_display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  Display* display = XOpenDisplay(nullptr);
  if (!display) GTEST_SKIP() << "cannot open the display";
  testing::TemporaryFolder folder;
  auto root = fs::canonical(folder.path());
  // What an older run left readable to every local account.
  fs::path storage = root / "data" / "tovrane";
  fs::create_directories(storage / "localstorage");
  std::ofstream(storage / "localstorage" / "older.sqlite3") << "session";
  ::chmod(storage.c_str(), 0755);
  ::chmod((storage / "localstorage").c_str(), 0755);
  ::chmod((storage / "localstorage" / "older.sqlite3").c_str(), 0644);
  fs::create_directories(root / "project");
  fs::create_directories(root / "runtime");
  ::chmod((root / "runtime").c_str(), 0700);

  pid_t child = ::fork();
  if (child == 0) {
    for (const auto& [name, value] :
         {std::pair{"HOME", root}, std::pair{"XDG_DATA_HOME", root / "data"},
          std::pair{"XDG_CONFIG_HOME", root / "config"}, std::pair{"XDG_CACHE_HOME", root / "cache"},
          std::pair{"XDG_RUNTIME_DIR", root / "runtime"}})
      ::setenv(name, value.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // execv takes pointers to writable characters, so the arguments live in named strings that
    // last until the call.
    std::string program = binary().string(), door = "--gtk", project = (root / "project").string();
    char* argv[] = {program.data(), door.data(), project.data(), nullptr};
    ::execv(argv[0], argv);
    ::_exit(121);
  }
  // Shown once its page has loaded, which the running loop does.
  bool shown = false;
  int status = 0;
  // Polls every 50 ms until the window shows, three minutes pass, or the child ends; waitpid with
  // WNOHANG returns 0 only while the child is still running.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
       !shown && std::chrono::steady_clock::now() < deadline && ::waitpid(child, &status, WNOHANG) == 0;)
    if (!(shown = window_shown(display, child))) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XCloseDisplay(display);
  if (!shown) ::kill(child, SIGKILL);
  ASSERT_TRUE(shown) << "the window never showed";

  // The modes are read while the program runs: the folders went from 0755 to 0700 and the file
  // left inside from 0644 to 0600, so existing content is tightened too.
  EXPECT_EQ(mode_of(storage), 0700u);
  EXPECT_EQ(mode_of(storage / "localstorage"), 0700u);
  EXPECT_EQ(mode_of(storage / "localstorage" / "older.sqlite3"), 0600u);
  // The marker carries the process id of the program; execv keeps the id that fork returned, so
  // the name can be built here.
  fs::path marker =
      root / "data" / "com.tovrane.agent.app" / "crash-recovery" / (std::to_string(child) + ".session.json");
  EXPECT_TRUE(fs::exists(marker));

  ::kill(child, SIGHUP);
  // Blocks until the child ends. Without a handler SIGHUP would kill the process, and WIFEXITED
  // would then be false.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // It ended by itself, with its exit hooks run: a clean exit leaves no marker.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace tovrane::app
