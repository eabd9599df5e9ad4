/*
 * Starts a program on a new pseudo-terminal, passes it input and size changes, and ends and reaps
 * it. spawn resolves the path and builds argv and the environment before forking, since the child
 * may allocate nothing; a pipe then brings back the child's errno if any step up to exec fails.
 * spawn, end and wait take process_mutex_, while write has a mutex of its own, so input can flow
 * while another thread waits for the exit. The exit is stored once the program is reaped, and
 * later calls answer from it.
 */
#include "platform/pseudo_terminal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/os_error.hpp"

extern char** environ;

namespace tovrane::platform {

namespace {

winsize window_size(TerminalSize size) {
  winsize value{};
  value.ws_row = size.rows;
  value.ws_col = size.columns;
  return value;
}

// waitpid is called without asking for stopped children, so a status is either an exit or a death
// by signal, and one field is set.
TerminalExit exit_of(int status) {
  TerminalExit exit;
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
  return exit;
}

// This process's environment with the given variables set on top: a
// variable already present keeps its place, a new one goes at the end.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
  for (const auto& [name, value] : overrides) {
    std::string text = name + "=" + value;
    bool replaced = false;
    for (auto& entry : entries) {
      // The "=" must follow the name directly: "PATH" matches "PATH=/bin" but not "PATHS=/bin".
      // The size test comes first so that the index stays inside the entry.
      if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
        entry = text;
        replaced = true;
      }
    }
    if (!replaced) entries.push_back(std::move(text));
  }
  return entries;
}

// The pointers lead into `texts`, which must stay alive and unchanged until exec. execve finds the
// end of the list by the final null.
std::vector<char*> pointers_of(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Only async-signal-safe calls between fork and exec: the parent may have
// other threads holding locks.
[[noreturn]] void report_and_exit(int report, int error_number) {
  // An int is far below the pipe's atomic write size, so the parent reads the whole number or
  // nothing.
  ssize_t ignored = ::write(report, &error_number, sizeof error_number);
  (void)ignored;
  // _exit skips exit handlers and stdio buffers, which are copies of the parent's and must not run
  // or be flushed twice.
  _exit(127);
}

[[noreturn]] void run_child(const char* slave_path, const char* working_folder, const char* path, char* const* argv,
                            char* const* envp, int report) {
  // This comes first because only a session leader can take a controlling terminal. It also makes
  // the child's pid its session and group id, which end and kill_session rely on.
  if (setsid() < 0) report_and_exit(report, errno);
  int slave = ::open(slave_path, O_RDWR);
  if (slave < 0) report_and_exit(report, errno);
  if (ioctl(slave, TIOCSCTTY, 0) < 0) report_and_exit(report, errno);
  for (int target = 0; target < 3; ++target)
    if (dup2(slave, target) < 0) report_and_exit(report, errno);
  // When the slave was itself opened as 0, 1 or 2 it is one of the standard streams and must stay
  // open.
  if (slave > 2) ::close(slave);

  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  // Ignored signals and the signal mask survive exec, so without this reset the program would
  // inherit this process's choices. The calls for SIGKILL and SIGSTOP fail, which does no harm.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) sigaction(signal_number, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (working_folder[0] != '\0' && chdir(working_folder) < 0) report_and_exit(report, errno);
  // Descriptors the parent opened without close-on-exec must not reach the
  // shell; the report pipe closes by itself when exec succeeds.
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) < 0) {
    // Fallback where the kernel refuses close_range; it reaches descriptors 3 to 4095. `report` is
    // skipped because pipe2 already marked it.
    for (int fd = 3; fd < 4096; ++fd)
      if (fd != report) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  execve(path, argv, envp);
  report_and_exit(report, errno);
}

bool process_has_exited(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the zombie in place, so the pid stays reserved for the signals still to come.
  // With nothing to report si_pid stays 0, and ECHILD means there is no child left to wait for.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) return errno == ECHILD;
  return info.si_pid == pid;
}

// SIGKILL to every process whose session is `session`.
void kill_session(pid_t session) {
  DIR* folder = opendir("/proc");
  if (folder == nullptr) return;
  while (dirent* entry = readdir(folder)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Skips entries that are not processes: "self" parses to 0, and a name with trailing letters
    // leaves `end` short of the terminator.
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream stat_file(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat_file, line)) continue;
    // "pid (name) state ppid pgrp session ...": the name may hold anything.
    auto name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;
    char state = 0;
    long parent = 0, group = 0, process_session = 0;
    // Parsing starts after the last ")", so "42 (a) b) S 1 42 42" still gives state S, parent 1,
    // group 42 and session 42.
    if (std::sscanf(line.c_str() + name_end + 1, " %c %ld %ld %ld", &state, &parent, &group, &process_session) != 4)
      continue;
    if (process_session == session) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  closedir(folder);
}

}  // namespace

Result<std::unique_ptr<PseudoTerminal>> PseudoTerminal::open(TerminalSize size) {
  // Every early return below destroys this object, which closes the master if it was opened.
  std::unique_ptr<PseudoTerminal> terminal(new PseudoTerminal());
  terminal->master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal->master_ < 0) return make_error(os_error_text(errno));
  if (grantpt(terminal->master_) != 0 || unlockpt(terminal->master_) != 0) return make_error(os_error_text(errno));
  char name[128];
  if (int failed = ptsname_r(terminal->master_, name, sizeof name); failed != 0)
    return make_error(os_error_text(failed));
  terminal->slave_path_ = name;
  winsize value = window_size(size);
  // Set before any program starts, so the program sees the right size from its first query.
  if (ioctl(terminal->master_, TIOCSWINSZ, &value) < 0) return make_error(os_error_text(errno));
  return terminal;
}

// pid_ stays positive after reaping, and end then just returns the stored exit. With no grace
// period a running program gets SIGHUP and SIGKILL back to back.
PseudoTerminal::~PseudoTerminal() {
  if (pid_ > 0) end(std::chrono::milliseconds(0));
  if (master_ >= 0) ::close(master_);
}

Result<void> PseudoTerminal::spawn(const TerminalProgram& program) {
  std::lock_guard lock(process_mutex_);
  if (pid_ > 0) return make_error("a program already runs on this terminal");
  std::string path = find_program(program.program);
  if (path.empty()) return make_error(os_error_text(ENOENT));

  // The program sees its name as the caller gave it in argv[0], not the resolved path.
  std::vector<std::string> argument_texts{program.program};
  argument_texts.insert(argument_texts.end(), program.arguments.begin(), program.arguments.end());
  auto argv = pointers_of(argument_texts);
  std::vector<std::string> environment_texts = merged_environment(program.environment);
  auto envp = pointers_of(environment_texts);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
  pid_t pid = fork();
  if (pid < 0) {
    // The close calls may overwrite errno.
    int saved = errno;
    ::close(report[0]);
    ::close(report[1]);
    return make_error(os_error_text(saved));
  }
  if (pid == 0)
    run_child(slave_path_.c_str(), program.working_folder.c_str(), path.c_str(), argv.data(), envp.data(), report[1]);
  ::close(report[1]);
  // A successful exec closes the child's write end, so the read returns 0. The parent's own write
  // end has to be closed before this, or the read would never see the end.
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // The child failed before or at exec and is exiting. It is reaped here and pid_ stays unset, so
  // spawn can be tried again.
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return make_error(os_error_text(child_error));
  }
  pid_ = pid;
  return {};
}

// The copy shares its file status flags with master_, so O_NONBLOCK set through one applies to
// both.
Result<int> PseudoTerminal::duplicate_master() const {
  int copy = fcntl(master_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return make_error(os_error_text(errno));
  return copy;
}

Result<void> PseudoTerminal::write(std::string_view bytes) {
  std::lock_guard lock(write_mutex_);
  while (!bytes.empty()) {
    ssize_t written = ::write(master_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // A reader may have made the descriptor non-blocking.
      if (errno == EAGAIN) {
        pollfd ready{master_, POLLOUT, 0};
        poll(&ready, 1, -1);
        continue;
      }
      return make_error(os_error_text(errno));
    }
    // The terminal may accept only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> PseudoTerminal::resize(TerminalSize size) {
  winsize value = window_size(size);
  if (ioctl(master_, TIOCSWINSZ, &value) < 0) return make_error(os_error_text(errno));
  return {};
}

// The caller holds process_mutex_ and has checked that exit_ is empty. If waitpid fails, an exit
// with neither code nor signal is stored, so the wait is not repeated.
TerminalExit PseudoTerminal::reap_locked() {
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  exit_ = reaped == pid_ ? exit_of(status) : TerminalExit{};
  return *exit_;
}

TerminalExit PseudoTerminal::end(std::chrono::milliseconds grace) {
  std::lock_guard lock(process_mutex_);
  if (exit_) return *exit_;
  if (pid_ <= 0) return {};
  ::kill(-pid_, SIGHUP);
  auto deadline = std::chrono::steady_clock::now() + grace;
  // Polls every 5 ms without reaping, and leaves early once the program is gone.
  while (!process_has_exited(pid_) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Runs even when the program left in time, since background jobs may remain in its session. The
  // direct kill after it covers the program itself when /proc cannot be read.
  kill_session(pid_);
  ::kill(pid_, SIGKILL);
  return reap_locked();
}

TerminalExit PseudoTerminal::wait() {
  std::lock_guard lock(process_mutex_);
  if (exit_) return *exit_;
  if (pid_ <= 0) return {};
  return reap_locked();
}

std::string find_program(std::string_view name) {
  if (name.empty()) return {};
  // Not checked here; a wrong path surfaces as execve's error through spawn.
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const char* search = std::getenv("PATH");
  std::string_view folders = search && *search ? search : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    // An empty part of PATH, as in "/bin::/usr/bin", stands for the current folder.
    std::string candidate = std::string(folder.empty() ? "." : folder) + "/" + std::string(name);
    struct stat info {};
    // Folders usually pass the X_OK test too, hence the check for a regular file.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return {};
    folders.remove_prefix(colon + 1);
  }
}

std::string default_shell_program() {
  if (const char* shell = std::getenv("SHELL"); shell && *shell) return shell;
  if (!find_program("bash").empty()) return "bash";
  return "sh";
}

}  // namespace tovrane::platform
