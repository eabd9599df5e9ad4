/*
 * Runs a program with its three standard streams on pipes. The start function prepares
 * descriptors, signals, arguments and environment before spawning, then keeps this process's pipe
 * ends in the returned object. Input goes through write and close_input, which share a mutex,
 * while pump delivers output on its caller's thread, reaps the child and closes the input. The
 * child leads its own process group, so kills go to the negated pid.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace tovrane::platform {

namespace {

std::string error_text(int error_number) { return std::strerror(error_number); }

// Resetting to -1 makes a second close harmless: the destructor closes again what pump has already
// closed.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Result<std::shared_ptr<ChildProcess>> ChildProcess::start(const ChildOptions& options) {
  // In each pair, index 0 is the read end and index 1 the write end. Close-on-exec keeps programs
  // started by other threads from inheriting them and holding a stream open.
  int input[2], output[2], error[2];
  if (pipe2(input, O_CLOEXEC) != 0) return make_error("Failed to start " + options.program + ": " + error_text(errno));
  if (pipe2(output, O_CLOEXEC) != 0) {
    // The close calls below may overwrite errno.
    int saved = errno;
    ::close(input[0]);
    ::close(input[1]);
    return make_error("Failed to start " + options.program + ": " + error_text(saved));
  }
  if (pipe2(error, O_CLOEXEC) != 0) {
    int saved = errno;
    for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
    return make_error("Failed to start " + options.program + ": " + error_text(saved));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates on 0, 1 and 2 do not carry close-on-exec, so they survive into the program.
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, error[1], 2);
  // Nothing else of ours, whatever a library opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (options.working_folder) posix_spawn_file_actions_addchdir_np(&actions, options.working_folder->c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Both branches make the child a group leader: a new session implies a new group, and process
  // group 0 means the child's own pid.
  if (options.new_session) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  } else {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  sigset_t none, defaults;
  // Blocked and ignored signals would otherwise pass through exec. The empty mask unblocks
  // everything, and the listed signals return to their default action.
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  std::vector<std::string> argument_texts;
  argument_texts.push_back(options.program);
  for (const auto& argument : options.arguments) argument_texts.push_back(argument);
  // The pointers are taken only once argument_texts is complete, since a growing vector moves its
  // strings. The same holds for envp below.
  std::vector<char*> argv;
  for (auto& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  // The map holds one value per name, so an option replaces the inherited value instead of adding
  // a duplicate. Splitting at the first equals sign turns "A=b=c" into the name A and the value
  // "b=c".
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    environment[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  for (const auto& [name, value] : options.environment) environment[name] = value;
  std::vector<std::string> environment_texts;
  for (const auto& [name, value] : environment) environment_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : environment_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The error number is the return value here, not errno.
  int failed = posix_spawnp(&pid, options.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  ::close(output[1]);
  ::close(error[1]);
  // By now this process has dropped the child's pipe ends. Had it kept the write ends of output
  // and error, pump would never see end of stream.
  if (failed != 0) {
    ::close(input[1]);
    ::close(output[0]);
    ::close(error[0]);
    return make_error("Failed to start " + options.program + ": " + error_text(failed));
  }
  std::shared_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->input_ = input[1];
  child->output_ = output[0];
  child->error_ = error[0];
  return child;
}

ChildProcess::~ChildProcess() {
  close_fd(input_);
  close_fd(output_);
  close_fd(error_);
  // A child that was never pumped to its end is killed with its group and waited for, so it does
  // not stay behind as a zombie.
  if (!reaped_ && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

Result<void> ChildProcess::write(std::string_view bytes) {
  std::lock_guard lock(input_mutex_);
  if (input_ < 0) return make_error("the process's input is closed");
  // A pipe may take only part of the bytes, so the loop goes on with the rest. The lock is held
  // throughout, which keeps concurrent writes from interleaving.
  while (!bytes.empty()) {
    ssize_t written = ::write(input_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return make_error("Failed to write to the process: " + error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

void ChildProcess::close_input() {
  std::lock_guard lock(input_mutex_);
  close_fd(input_);
}

Result<void> ChildProcess::kill() {
  // ESRCH means the group is already gone, which counts as success.
  if (::kill(-pid_, SIGKILL) != 0 && errno != ESRCH)
    return make_error("Failed to kill the process: " + error_text(errno));
  return {};
}

ChildExit ChildProcess::pump(const std::function<void(Stream, std::string_view)>& on_output,
                             std::optional<std::chrono::steady_clock::time_point> deadline) {
  char buffer[65536];
  pollfd fds[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
  int open_streams = 2;
  bool timed_out = false;
  while (open_streams > 0) {
    int wait = -1;
    if (deadline) {
      // Rounding up avoids spinning on zero waits just before the deadline: 0.4 ms left becomes 1
      // ms. Longer waits are cut to 60 s, so five minutes take several rounds.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
    }
    int ready = poll(fds, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      if (!deadline || std::chrono::steady_clock::now() < *deadline) continue;
      ::kill(-pid_, SIGKILL);
      timed_out = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        on_output(i == 0 ? Stream::output : Stream::error, std::string_view(buffer, static_cast<std::size_t>(count)));
      } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
        // A negative descriptor makes poll skip this entry. The real one stays in output_ or
        // error_ until it is closed after the loop.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  close_fd(output_);
  close_fd(error_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // From here the pid may be reused, so the destructor must no longer signal or wait for it.
  reaped_ = true;
  close_input();
  ChildExit exit;
  exit.timed_out = timed_out;
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
  return exit;
}

}  // namespace tovrane::platform
