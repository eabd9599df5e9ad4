// The asynchronous runtime of command tasks: a fixed set of worker threads
// (one per processor) running C++20 coroutines, and a separate blocking pool
// for disk, process and terminal work. The blocking pool grows on demand, so
// a task waiting on it can never starve it; idle pool threads retire.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#if defined(__clang__) && !__has_builtin(__builtin_source_location)
#else
#include <source_location>
#endif
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "records/result.hpp"

namespace tovrane::commands {

template <class T>
using Task = boost::asio::awaitable<T>;

// Threads that run blocking jobs; a job never waits for a free thread.
// Destroying the pool waits for running jobs at most stop_grace: a job stuck
// in a system call (a hung mount, a pipe nobody writes) must not keep the
// process from ending. Its thread is left behind with the pool's shared
// state and ends with the process. Threads that leave are joined, not
// detached: a thread still running its thread-local destructors (a library's
// per-thread state) while the process exits corrupts the heap.
class BlockingPool {
 public:
  explicit BlockingPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10),
                        std::chrono::milliseconds stop_grace = std::chrono::seconds(2));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Throws std::system_error, and keeps nothing of the job, when a thread
  // it needs cannot be started.
  void submit(std::function<void()> job);
  std::size_t thread_count() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable all_exited;
    std::deque<std::function<void()>> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
    std::chrono::milliseconds idle_timeout;
    std::vector<std::thread> running;   // every started thread not yet joined
    std::vector<std::thread::id> left;  // threads out of their loop, to join
  };
  // Takes the threads that have left their loop; the caller joins them
  // without the lock.
  static std::vector<std::thread> take_left(Shared& shared);
  static void worker_loop(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  std::chrono::milliseconds stop_grace_;
};

// How an escaped exception is reported after the name of what failed:
// " panicked with message \"...\"", or " panicked" for a non-exception.
std::string describe_exception(std::exception_ptr error);
// The exception's own text, or "non-string panic payload".
std::string panic_message(std::exception_ptr error);
// A place in our sources, filled in at the caller. The linter's clang cannot
// build <source_location> with this standard library, so it gets the same
// shape from the compiler's own builtins.
#if defined(__clang__) && !__has_builtin(__builtin_source_location)
class SourcePlace {
 public:
  static constexpr SourcePlace current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                       unsigned column = __builtin_COLUMN()) {
    SourcePlace place;
    place.file_ = file;
    place.line_ = line;
    place.column_ = column;
    return place;
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }
  constexpr unsigned column() const { return column_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
  unsigned column_ = 0;
};
#else
using SourcePlace = std::source_location;
#endif
// "native/…/file.cpp:line:column" of a place in our sources.
std::string location_text(const SourcePlace& where);
// An exception the runtime caught (a blocking job's, a background task's)
// is written down like a panic: a line in the crash log.
void report_caught_panic(std::exception_ptr error, std::string_view location);
// "task 7 panicked with message \"...\"".
std::string describe_panic(std::uint64_t job_number, std::exception_ptr error);

// Whether the runtime can still take a blocking job's answer: a job left
// behind at shutdown finishes without posting to a runtime that is gone.
struct RuntimeLifetime {
  std::mutex mutex;
  bool alive = true;
};

class Runtime : public boost::asio::thread_pool {
 public:
  explicit Runtime(unsigned workers = 0, std::chrono::milliseconds blocking_stop_grace = std::chrono::seconds(2));
  ~Runtime();

  BlockingPool& blocking_pool() { return blocking_; }
  std::uint64_t next_job_number() { return ++job_counter_; }
  const std::shared_ptr<RuntimeLifetime>& lifetime() const { return lifetime_; }

  // Starts a detached task; an escaping exception goes to standard error
  // and the crash log, with the place that started the task.
  void spawn(Task<void> task, SourcePlace where = SourcePlace::current());

 private:
  std::shared_ptr<RuntimeLifetime> lifetime_ = std::make_shared<RuntimeLifetime>();
  BlockingPool blocking_;
  std::atomic<std::uint64_t> job_counter_{0};
};

namespace detail {
template <class R>
struct BlockingOutcome {
  using type = Result<R>;
};
template <>
struct BlockingOutcome<void> {
  using type = Result<void>;
};
}  // namespace detail

// Runs f on the blocking pool and resumes the calling task with its value.
// When f throws, the result is the runtime's description of the failure
// ("task N panicked with message \"...\""), for the caller to prefix, and
// the crash log gets a line naming the caller's place.
// Not a coroutine itself: f moves straight into the job, which keeps GCC 12
// from destroying a by-value capture of the argument twice.
template <class F>
auto run_blocking(F f, SourcePlace where = SourcePlace::current()) {
  using R = std::invoke_result_t<F&>;
  using Outcome = typename detail::BlockingOutcome<R>::type;
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Outcome)>(
      [where](auto handler, F job_body) {
        using Handler = decltype(handler);
        boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
        auto& context = boost::asio::query(executor, boost::asio::execution::context);
        // Command tasks only ever run on a Runtime.
        auto* runtime = static_cast<Runtime*>(&context);
        std::uint64_t job = runtime->next_job_number();
        auto shared_handler = std::make_shared<Handler>(std::move(handler));
        runtime->blocking_pool().submit([job_body = std::move(job_body), shared_handler, executor, job,
                                         lifetime = runtime->lifetime(), where]() mutable {
          auto finish = [&](Outcome outcome) {
            std::lock_guard alive(lifetime->mutex);
            if (!lifetime->alive) return;
            boost::asio::post(executor, [shared_handler, outcome = std::move(outcome)]() mutable {
              std::move (*shared_handler)(std::move(outcome));
            });
          };
          try {
            if constexpr (std::is_void_v<R>) {
              job_body();
              finish(Outcome());
            } else {
              finish(Outcome(job_body()));
            }
          } catch (...) {
            report_caught_panic(std::current_exception(), location_text(where));
            finish(Outcome(make_error(describe_panic(job, std::current_exception()))));
          }
        });
      },
      boost::asio::use_awaitable, std::move(f));
}

}  // namespace tovrane::commands
