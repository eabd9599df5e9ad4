/*
 * Runs real shell scripts on pseudo-terminals and checks what they print and how they end. Most
 * tests call start, which opens a terminal and spawns the script, then read through a duplicated
 * master with read_until. Its deadline keeps a silent program from blocking a test for good.
 * Processes that are not children of the test are watched through /proc by alive.
 */
#include "platform/pseudo_terminal.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace tovrane::platform {
namespace {

// Reads the terminal until `until` appears or the output ends.
std::string read_until(int fd, std::string_view until, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // An empty `until` never matches here, so reading goes on until the output ends or time runs
    // out.
    if (!until.empty() && output.find(until) != std::string::npos) break;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    // Once every process has left the slave side the read fails with EIO, which is the normal end
    // of output.
    if (count <= 0) break;
    output.append(buffer, static_cast<std::size_t>(count));
  }
  return output;
}

// Alive and not a zombie waiting for a parent that may never reap it.
bool alive(pid_t pid) {
  // Signal 0 delivers nothing and only tests whether the process exists.
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat_file, line);
  auto name_end = line.rfind(')');
  // The state letter sits two characters after the last ")": in "7 (sh) Z 1" that is index 5, and
  // Z is at 7. A line that cannot be read counts as alive.
  return name_end == std::string::npos || line.size() < name_end + 3 || line[name_end + 2] != 'Z';
}

std::unique_ptr<PseudoTerminal> start(const std::string& script, TerminalSize size = {24, 80}) {
  auto terminal = PseudoTerminal::open(size);
  EXPECT_TRUE(terminal.ok());
  auto started = (*terminal)->spawn({"sh", {"-c", script}, "/", {{"MARK", "marked"}}});
  EXPECT_TRUE(started.ok()) << started.error();
  return std::move(terminal).value();
}

TEST(PseudoTerminal, ProgramSeesTheTerminalItsSizeFolderAndEnvironment) {
  auto terminal = start("stty size; pwd; echo $MARK; test -t 0 && echo tty; exit 3", {33, 101});
  int reader = terminal->duplicate_master().value();
  std::string output = read_until(reader, "");
  ::close(reader);
  EXPECT_NE(output.find("33 101"), std::string::npos) << output;
  // pwd prints "/" and a newline, which the terminal's output processing turns into "\r\n".
  EXPECT_NE(output.find("/\r\n"), std::string::npos) << output;
  EXPECT_NE(output.find("marked"), std::string::npos) << output;
  EXPECT_NE(output.find("tty"), std::string::npos) << output;
  TerminalExit exit = terminal->wait();
  EXPECT_EQ(exit.code, 3);
}

TEST(PseudoTerminal, InputAndResizeReachTheProgram) {
  auto terminal = start("read line; echo got:$line; stty size; sleep 1; stty size");
  int reader = terminal->duplicate_master().value();
  ASSERT_TRUE(terminal->write("hello\n").ok());
  // Waiting for the first size means the resize falls within the script's one-second sleep, before
  // stty runs again.
  std::string first = read_until(reader, "24 80");
  // The terminal also echoes the typed "hello", so only the "got:" prefix proves that the program
  // read it.
  EXPECT_NE(first.find("got:hello"), std::string::npos) << first;
  ASSERT_TRUE(terminal->resize({50, 132}).ok());
  std::string second = read_until(reader, "50 132");
  EXPECT_NE(second.find("50 132"), std::string::npos) << second;
  ::close(reader);
  EXPECT_EQ(terminal->wait().code, 0);
}

TEST(PseudoTerminal, StartFailuresCarryTheSystemText) {
  auto terminal = PseudoTerminal::open({24, 80}).value();
  // The shell exists, so this fails in the forked child at chdir and the errno comes back through
  // the pipe.
  auto missing_folder = terminal->spawn({"sh", {}, "/no/such/folder", {}});
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.error(), "No such file or directory (os error 2)");
  // Fails in the PATH search, before any fork. Reaching that point also shows that the failed
  // start above left the terminal free for another try.
  auto missing_program = terminal->spawn({"no-such-program-here", {}, "/", {}});
  ASSERT_FALSE(missing_program.ok());
  EXPECT_EQ(missing_program.error(), "No such file or directory (os error 2)");
}

TEST(PseudoTerminal, EndingKillsTheSessionWithItsBackgroundJobs) {
  // The background job ignores the hang-up and sits in a group of its own.
  auto terminal = start("set -m; trap '' HUP; (trap '' HUP; sleep 300) & echo job:$!; trap '' HUP; sleep 300");
  int reader = terminal->duplicate_master().value();
  std::string output = read_until(reader, "\n");
  auto at = output.find("job:");
  ASSERT_NE(at, std::string::npos) << output;
  // stoi stops at the "\r" after the number.
  pid_t job = static_cast<pid_t>(std::stoi(output.substr(at + 4)));
  ASSERT_TRUE(alive(job));
  auto started = std::chrono::steady_clock::now();
  TerminalExit exit = terminal->end(std::chrono::milliseconds(200));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The shell ignores SIGHUP, so the 200 ms grace runs out and SIGKILL ends it.
  EXPECT_EQ(exit.signal, SIGKILL);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // end reaps only the shell; the job may take a moment to die after its signal.
  while (alive(job) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(alive(job));
  // Ending again answers the same exit.
  EXPECT_EQ(terminal->end().signal, SIGKILL);
  ::close(reader);
}

TEST(PseudoTerminal, ShellChoiceFollowsShellThenBashThenSh) {
  const char* saved = std::getenv("SHELL");
  // Copied because setenv may invalidate the pointer getenv returned.
  std::string saved_text = saved ? saved : "";
  setenv("SHELL", "/bin/dash", 1);
  EXPECT_EQ(default_shell_program(), "/bin/dash");
  unsetenv("SHELL");
  // The expected name depends on whether this machine has bash on PATH.
  EXPECT_EQ(default_shell_program(), find_program("bash").empty() ? "sh" : "bash");
  if (saved) setenv("SHELL", saved_text.c_str(), 1);
}

}  // namespace
}  // namespace tovrane::platform
