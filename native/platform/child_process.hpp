// Child processes with piped standard streams (the shell service's spawn and
// execute, git runs). The program is started directly (never through a
// shell) in a process group of its own, or a session of its own without a
// controlling terminal, so kill ends it and its children.
// One pump, on a thread the caller provides, reads standard output and
// error until both close and then reaps the child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/result.hpp"

namespace tovrane::platform {

struct ChildOptions {
  std::string program;  // a path, or a name looked up on the search path
  std::vector<std::string> arguments;
  std::optional<std::string> working_folder;
  // Set on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // A session of its own: no controlling terminal to prompt on.
  bool new_session = false;
};

struct ChildExit {
  std::optional<int> code;    // normal exit
  std::optional<int> signal;  // killed by a signal
  bool timed_out = false;     // killed at the pump's deadline
};

class ChildProcess {
 public:
  enum class Stream { output, error };

  static Result<std::shared_ptr<ChildProcess>> start(const ChildOptions& options);
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  Result<void> write(std::string_view bytes);
  void close_input();
  Result<void> kill();

  // Blocks until both streams close and the child has been reaped. At `deadline` its group is
  // killed and the pump stops reading: a member that left the group may hold the streams open.
  ChildExit pump(const std::function<void(Stream, std::string_view)>& on_output,
                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  std::mutex input_mutex_;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  bool reaped_ = false;
};

}  // namespace tovrane::platform
