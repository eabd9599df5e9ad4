/*
 * Records fatal signals and std::terminate, then lets the process end as it otherwise would. Both
 * handlers pass through record_fatal_failure, which appends a log line and, for the main thread,
 * also writes a JSON record. The set-up functions copy paths into static buffers and publish them
 * through atomics, because a signal handler must not allocate or take locks. A separate handler
 * deletes listed files on a termination request, unless the main thread has failed.
 */
#include "platform/fatal_report.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <iterator>
#include <typeinfo>
#include <vector>

namespace tovrane::platform {

namespace {

// Counts the ending NUL, so the longest path that fits has 4095 bytes.
constexpr std::size_t path_capacity = 4096;

// Set before handlers can run, read from handlers: plain buffers guarded by
// a ready flag published with release/acquire.
char reports_folder[path_capacity];
std::atomic<bool> reports_folder_set{false};
char record_file[path_capacity];
std::atomic<bool> record_file_set{false};
// Set by record_fatal_failure on the main thread and never cleared. The termination handler reads
// it to decide whether the listed files stay.
std::atomic<bool> main_failed{false};
std::atomic<bool> handlers_installed{false};
// A failure already written by the terminate handler: the SIGABRT that
// abort() raises next must not write it twice.
std::atomic<bool> terminate_recorded{false};
// A failure while writing a failure is the writing thread's own: other
// threads failing at the same time still write theirs. Constant-initialised,
// so reading it from a signal handler runs no code.
thread_local int recording_depth = 0;
std::terminate_handler previous_terminate = nullptr;

// A fixed buffer that only appends; everything past its end is dropped.
struct Buffer {
  char data[8192];
  std::size_t size = 0;
  void add(std::string_view text) {
    for (char c : text)
      if (size < sizeof data) data[size++] = c;
  }
  void add_number(unsigned long long value) {
    // The digits come out last first, 407 as 7, 0, 4, and are copied backwards. The largest 64-bit
    // value has 20 digits, so 24 places suffice, and the do loop makes 0 print as "0".
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    // The count goes down even when the buffer is full; otherwise the loop would not end.
    while (count > 0)
      if (size < sizeof data)
        data[size++] = digits[--count];
      else
        --count;
  }
  void add_json_string(std::string_view text) {
    add("\"");
    for (unsigned char c : text) {
      if (c == '"') {
        add("\\\"");
      } else if (c == '\\') {
        add("\\\\");
      } else if (c < 0x20) {
        const char* hex = "0123456789abcdef";
        char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        add(std::string_view(escape, 6));
      } else {
        char one = static_cast<char>(c);
        add(std::string_view(&one, 1));
      }
    }
    add("\"");
  }
};

// Continues after short writes and interruptions. Other errors end it silently, as the callers are
// already handling a failure.
void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t count = ::write(fd, data, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    data += count;
    size -= static_cast<std::size_t>(count);
  }
}

void join_path(char* out, std::size_t capacity, const char* folder, std::string_view name) {
  std::size_t at = 0;
  // Each step leaves one byte free for the ending NUL, so a path that is too long is cut, not
  // overrun.
  for (const char* c = folder; *c && at + 1 < capacity; ++c) out[at++] = *c;
  if (at + 1 < capacity) out[at++] = '/';
  for (char c : name)
    if (at + 1 < capacity) out[at++] = c;
  out[at] = '\0';
}

// On Linux the main thread's id equals the process id.
bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

void thread_name(char (&name)[17]) {
  // The kernel writes at most 16 bytes, so the zeroed 17th always ends the name. The copy lengths
  // 5 and 8 include the NUL.
  std::memset(name, 0, sizeof name);
  if (on_main_thread()) {
    std::memcpy(name, "main", 5);
    return;
  }
  if (::prctl(PR_GET_NAME, name, 0, 0, 0) != 0 || name[0] == '\0') std::memcpy(name, "unnamed", 8);
}

std::string_view signal_name(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

// The position in this list is also the index into previous_actions; installing and restoring both
// rely on that.
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The actions installed before ours (by default, the default action).
struct sigaction previous_actions[std::size(fatal_signals)];

void on_fatal_signal(int signal) {
  int saved_errno = errno;
  if (!(signal == SIGABRT && terminate_recorded.load())) {
    Buffer message;
    message.add("fatal signal ");
    message.add(signal_name(signal));
    record_fatal_failure(std::string_view(message.data, message.size), "unknown");
  }
  errno = saved_errno;
  // Put back what was there before (by default, the default action) and let
  // it end the process as it would have without us.
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i)
    if (fatal_signals[i] == signal) ::sigaction(signal, &previous_actions[i], nullptr);
  ::raise(signal);
}

void on_terminate() {
  const char* what = "non-string panic payload";
  if (auto current = std::current_exception()) {
    try {
      // Rethrowing is how the handler reaches the exception object. Anything not derived from
      // std::exception keeps the default text above.
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
    }
  } else {
    what = "terminate called without an active exception";
  }
  record_fatal_failure(what, "unknown");
  terminate_recorded.store(true);
  if (previous_terminate)
    previous_terminate();
  else
    std::abort();
}

// The files a termination request deletes, each a NUL-ended path.
constexpr std::size_t cleanup_capacity = 4;
// Static storage, so the handler has only to call unlink, which is allowed inside a signal
// handler.
char cleanup_files[cleanup_capacity][path_capacity];
std::atomic<std::size_t> cleanup_count{0};
constexpr int termination_signals[] = {SIGTERM, SIGINT, SIGHUP};

void on_termination_signal(int signal) {
  int saved_errno = errno;
  if (!main_failed.load()) {
    std::size_t count = cleanup_count.load();
    for (std::size_t i = 0; i < count; ++i) ::unlink(cleanup_files[i]);
  }
  errno = saved_errno;
  // Restoring the default action and raising again makes the process end by the signal itself,
  // which its parent can see. The raised signal stays blocked until this handler returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

}  // namespace

void delete_on_termination(const std::vector<std::filesystem::path>& files) {
  // At zero, a signal arriving during the copy finds no entries instead of a half-written path.
  // Each call replaces the earlier list; paths that are too long are skipped, and so is whatever
  // comes after four have been stored.
  cleanup_count.store(0);
  std::size_t count = 0;
  for (const auto& file : files) {
    const std::string& text = file.native();
    if (count == cleanup_capacity || text.size() >= path_capacity) continue;
    std::memcpy(cleanup_files[count], text.c_str(), text.size() + 1);
    ++count;
  }
  cleanup_count.store(count);
  for (int signal : termination_signals) {
    // This first call only asks for the current action. On a repeated call it finds our own
    // handler and leaves it, which is enough because that handler reads the shared list.
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    // A handler someone else set (the event loop's) keeps the signal.
    if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) continue;
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

void install_fatal_report(const std::optional<std::filesystem::path>& crash_reports_folder) {
  // Without a folder, an earlier one stays in force. The flag is down during the copy and stays
  // down for a path that does not fit, so a cut path is never used.
  if (crash_reports_folder) {
    std::string text = crash_reports_folder->string();
    reports_folder_set.store(false);
    std::strncpy(reports_folder, text.c_str(), path_capacity - 1);
    reports_folder[path_capacity - 1] = '\0';
    reports_folder_set.store(text.size() < path_capacity);
  }
  // Later calls may change the folder but must not install again: previous_actions would then hold
  // our own handler.
  if (handlers_installed.exchange(true)) return;
  // A stack overflow leaves no stack to run the handler on.
  static char alternate_stack[64 * 1024];
  // The handler's frames hold up to five Buffers and two paths, 5 * 8192 + 2 * 4096 = 49152 bytes,
  // so larger buffers need a larger stack here. It serves only the thread that makes this call.
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  // SA_ONSTACK selects the stack above. SA_NODEFER leaves the signal unblocked, so the raise at
  // the end of the handler takes effect at once.
  action.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i)
    ::sigaction(fatal_signals[i], &action, &previous_actions[i]);
  previous_terminate = std::set_terminate(on_terminate);
}

void set_fatal_failure_record(const std::filesystem::path& file) {
  std::string text = file.string();
  // Keeps room for the ".tmp" that the temporary name adds: the longest accepted path has 4087
  // bytes, and 4087 + 5 with the NUL still fits.
  if (text.size() + 8 >= path_capacity) return;
  std::strncpy(record_file, text.c_str(), path_capacity - 1);
  record_file_set.store(true);
}

bool main_thread_failed() { return main_failed.load(); }

void record_fatal_failure(std::string_view message, std::string_view location) {
  // A failure while writing a failure on this thread: write nothing more.
  if (recording_depth++ > 1) {
    --recording_depth;
    return;
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A clock set before 1970 counts as 0. Otherwise 12 s and 345000000 ns give 12345 milliseconds.
  unsigned long long seconds = now.tv_sec < 0 ? 0 : static_cast<unsigned long long>(now.tv_sec);
  unsigned long long millis =
      now.tv_sec < 0 ? 0 : seconds * 1000 + static_cast<unsigned long long>(now.tv_nsec) / 1000000;
  char name[17];
  thread_name(name);

  if (reports_folder_set.load()) {
    Buffer file_name;
    file_name.add("native-panic-");
    file_name.add_number(seconds);
    file_name.add(".log");
    char path[path_capacity];
    join_path(path, sizeof path, reports_folder, std::string_view(file_name.data, file_name.size));
    // The name has a resolution of one second, so failures within the same second share a file;
    // O_APPEND keeps the earlier lines.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      Buffer line;
      line.add("timestamp=");
      line.add_number(seconds);
      line.add(" thread=");
      line.add(name);
      line.add(" location=");
      line.add(location);
      line.add(" panic=");
      line.add(message);
      // A full buffer gives up its last byte so that the line still ends in a newline.
      if (line.size == sizeof line.data) line.size--;
      line.add("\n");
      write_all(fd, line.data, line.size);
      ::close(fd);
    }
  }

  // Other threads leave only the log line; the flag and the record stand for the main thread
  // alone.
  if (on_main_thread()) {
    main_failed.store(true);
    if (record_file_set.load()) {
      Buffer record;
      record.add("{\"kind\":\"native-panic\",\"message\":");
      record.add_json_string(message);
      record.add(",\"stack\":");
      Buffer stack;
      stack.add("at ");
      stack.add(location);
      stack.add(" (thread main)");
      record.add_json_string(std::string_view(stack.data, stack.size));
      record.add(",\"occurredAt\":");
      record.add_number(millis);
      record.add("}");
      // The record is written under a temporary name and then renamed, so a reader does not come
      // across the file while it is being written.
      char temporary[path_capacity];
      std::size_t length = std::strlen(record_file);
      std::memcpy(temporary, record_file, length);
      std::memcpy(temporary + length, ".tmp", 5);
      int fd = ::open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        write_all(fd, record.data, record.size);
        ::close(fd);
        ::rename(temporary, record_file);
      }
    }
  }
  --recording_depth;
}

}  // namespace tovrane::platform
