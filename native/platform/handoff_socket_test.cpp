// The hand-off socket: lines, limits, stale files and other users.
#include "platform/handoff_socket.hpp"

#include "testing/temporary_folder.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrane::platform {
namespace {

namespace fs = std::filesystem;

// The handler runs on the listener's accept thread while the test body reads on its own, so the
// lines cross between them under this mutex and each arrival wakes the waiter.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
    changed.notify_all();
  }
  // The size is tested under the lock before and after each wait, so a line that came before the
  // call counts and a spurious wake-up does not. False means the limit passed with fewer than
  // count lines.
  bool wait(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return lines.size() >= count; });
  }
};

// Socket paths are short: the folder's path is kept as it is.
struct SocketFolder {
  // Members are initialised in declaration order and path is taken from folder, so folder has to
  // stay first.
  testing::TemporaryFolder folder;
  const fs::path& path = folder.path();
};

// Leaves the bytes written and the moment of closing to the test, which handoff_send does not. The
// caller closes the descriptor; -1 means the connection failed.
int raw_connect(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds, so the zeroed last byte still ends the
  // path.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(HandoffSocket, LinesArriveInOrderWithTheirLastCharacter) {
  EXPECT_EQ(handoff_line("/a/b\n"), "/a/b");
  EXPECT_EQ(handoff_line("/a/b\r\n"), "/a/b");
  EXPECT_EQ(handoff_line("/a/b"), "/a/b");
  EXPECT_EQ(handoff_line("\n"), "");
  EXPECT_EQ(handoff_line("one\ntwo"), "one");

  SocketFolder folder;
  auto socket = folder.path / "app.sock";
  // No file exists yet, so the send must report that nobody listens.
  EXPECT_FALSE(handoff_send(socket, "nobody\n"));
  Received received;
  auto listener = HandoffListener::start(socket, [&](std::string line, std::string) { received.add(std::move(line)); });
  ASSERT_TRUE(listener.ok()) << listener.error();
  EXPECT_EQ(fs::status(socket).permissions() & fs::perms::others_all, fs::perms::none);
  EXPECT_TRUE(handoff_send(socket, "/first\n"));
  EXPECT_TRUE(handoff_send(socket, "no line feed"));
  // 40 * 1024 + 1 is 40961 bytes against a cap of 32768. The send still returns true, because only
  // the listener judges the size.
  EXPECT_TRUE(handoff_send(socket, std::string(40 * 1024, 'x') + "\n"));  // over the cap: dropped
  EXPECT_TRUE(handoff_send(socket, "tovrane://auth?token=a\r\n"));
  ASSERT_TRUE(received.wait(3));
  // Four messages went out and three may arrive. The pause gives a wrongly accepted fourth time to
  // show up before the exact comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(received.lines, (std::vector<std::string>{"/first", "no line feed", "tovrane://auth?token=a"}));
  // A second listener on a live socket is refused.
  EXPECT_FALSE(HandoffListener::start(socket, [](std::string, std::string) {}).ok());
}

TEST(HandoffSocket, ASecondLineCarriesTheDesktopsActivationToken) {
  struct Case {
    std::string received;
    std::string token;
  };
  // The rows with an empty token cover a missing second line, another word, an empty token, a
  // space inside and 513 characters, one over the limit of 512.
  const Case cases[] = {
      {"/a\nactivation-token host;12;0;_TIME4711\n", "host;12;0;_TIME4711"},
      {"/a\r\nactivation-token 0f3c-uuid\r\n", "0f3c-uuid"},
      {"/a\nactivation-token x", "x"},
      {"/a\n", ""},
      {"/a", ""},
      {"/a\nsomething else\n", ""},
      {"/a\nactivation-token \n", ""},
      {"/a\nactivation-token two words\n", ""},
      {"/a\nactivation-token " + std::string(513, 't') + "\n", ""},
      // An argument that held a line feed: its rest is no token.
      {"/a\nb\nactivation-token t\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(handoff_activation_token(c.received), c.token) << c.received;
  EXPECT_EQ(handoff_token_line("t;1"), "activation-token t;1\n");
  // A text that is no token gives no line at all, so appending the result leaves a message
  // unchanged.
  EXPECT_EQ(handoff_token_line("has space"), "");

  SocketFolder folder;
  auto socket = folder.path / "app.sock";
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> got;
  // The handler refers to mutex, changed and got, so the listener is declared after them and
  // destroyed before them.
  auto listener = HandoffListener::start(socket, [&](std::string line, std::string token) {
    std::lock_guard lock(mutex);
    got.emplace_back(std::move(line), std::move(token));
    changed.notify_all();
  });
  ASSERT_TRUE(listener.ok()) << listener.error();
  EXPECT_TRUE(handoff_send(socket, "/with\n" + handoff_token_line("host;1;2;_TIME99")));
  EXPECT_TRUE(handoff_send(socket, "/without\n"));
  // A client that sends its line and keeps the connection open still hands it over.
  int lingering = raw_connect(socket);
  ASSERT_GE(lingering, 0);
  // The line is complete after these 11 bytes but the connection stays open, so the listener has
  // to give up on a token line after its short wait instead of waiting for the close.
  ASSERT_EQ(::write(lingering, "/lingering\n", 11), 11);
  // Held through the comparison below, since the handler writes got on another thread.
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= 3; }));
  ::close(lingering);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"/with", "host;1;2;_TIME99"}, {"/without", ""}, {"/lingering", ""}}));
}

TEST(HandoffSocket, StaleFileIsReplacedAndAStalledClientDoesNotBlock) {
  SocketFolder folder;
  auto socket = folder.path / "app.sock";
  {
    // A socket file that nobody listens on any more.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file, and closing the descriptor does not remove it; that leaves
    // the stale file.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(socket));
  EXPECT_FALSE(handoff_send(socket, "x\n"));
  Received received;
  auto listener = HandoffListener::start(socket, [&](std::string line, std::string) { received.add(std::move(line)); });
  ASSERT_TRUE(listener.ok()) << listener.error();
  int stalled = raw_connect(socket);
  ASSERT_GE(stalled, 0);
  // Eight bytes without a line feed on an open connection are not yet a message, so the listener
  // stays with this client until the read limit ends it.
  ASSERT_EQ(::write(stalled, "/partial", 8), 8);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(handoff_send(socket, "/after\n"));
  ASSERT_TRUE(received.wait(1));
  // The bound is the read limit of 2 seconds for the stalled client plus 2 seconds of slack.
  EXPECT_LT(std::chrono::steady_clock::now() - started, handoff_read_time_limit + std::chrono::seconds(2));
  EXPECT_EQ(received.lines, std::vector<std::string>{"/after"});
  ::close(stalled);
}

TEST(HandoffSocket, PeersOfAnotherUserAreRefused) {
  SocketFolder folder;
  auto socket = folder.path / "app.sock";
  Received received;
  auto listener = HandoffListener::start(socket, [&](std::string line, std::string) { received.add(std::move(line)); });
  ASSERT_TRUE(listener.ok());
  if (!testing::running_as_root()) GTEST_SKIP() << "changing user needs root; this run is not root";
  // Let another user reach the socket at all, so only the peer check refuses.
  fs::permissions(folder.path, fs::perms::all);
  // Connecting to a Unix-domain socket needs write permission on its file, besides search
  // permission on the folder.
  fs::permissions(socket, fs::perms::all);
  pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first, as a process that has given up root may no longer change it.
    // Exit code 2 means the switch failed, 3 that no listener was reached.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(handoff_send(socket, "/from-nobody\n") ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Code 0 proves that the child connected and handed its message over, so the missing line below
  // is due to the listener's refusal.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(handoff_send(socket, "/from-us\n"));
  ASSERT_TRUE(received.wait(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(received.lines, std::vector<std::string>{"/from-us"});
}

TEST(HandoffSocket, PrivateFallbackFolder) {
  SocketFolder temp;
  // The values are copied because changing the environment may invalidate the pointers getenv
  // returned.
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old_runtime ? old_runtime : "";
  const char* old_tmp = std::getenv("TMPDIR");
  std::string saved_tmp = old_tmp ? old_tmp : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", temp.path.c_str(), 1);
  auto path = handoff_socket_path("com.example.app");
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path->filename(), "com.example.app.sock");
  EXPECT_EQ(fs::status(path->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // Opening the folder to others must turn the same call, which just succeeded, into an error.
  fs::permissions(path->parent_path(), fs::perms::all);
  EXPECT_FALSE(handoff_socket_path("com.example.app").ok());
  ::setenv("XDG_RUNTIME_DIR", temp.path.c_str(), 1);
  EXPECT_EQ(*handoff_socket_path("com.example.app"), temp.path / "com.example.app.sock");
  // The old pointers serve only as a sign of whether the variable was set, so an unset one is
  // removed again and not left as an empty text.
  if (old_runtime)
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
  if (old_tmp)
    ::setenv("TMPDIR", saved_tmp.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace tovrane::platform
