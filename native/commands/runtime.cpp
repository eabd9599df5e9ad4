#include "commands/runtime.hpp"

#include <pthread.h>

#include <exception>

#include <cstdio>

#include "platform/fatal_report.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tovrane::commands {

BlockingPool::BlockingPool(std::chrono::milliseconds idle_timeout, std::chrono::milliseconds stop_grace)
    : shared_(std::make_shared<Shared>()), stop_grace_(stop_grace) {
  shared_->idle_timeout = idle_timeout;
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
  if (!shared_->all_exited.wait_for(lock, stop_grace_, [this] { return shared_->threads == 0; })) {
    // Jobs not started yet are dropped; the stuck ones keep `shared` alive.
    shared_->jobs.clear();
    std::fprintf(stderr, "[Runtime] leaving %zu blocking job(s) behind at shutdown\n", shared_->threads);
  }
  auto left = take_left(*shared_);
  auto stuck = std::move(shared_->running);
  lock.unlock();
  for (auto& thread : left) thread.join();
  for (auto& thread : stuck) thread.detach();
}

std::vector<std::thread> BlockingPool::take_left(Shared& shared) {
  std::vector<std::thread> taken;
  for (auto id : shared.left) {
    for (auto it = shared.running.begin(); it != shared.running.end(); ++it) {
      if (it->get_id() != id) continue;
      taken.push_back(std::move(*it));
      shared.running.erase(it);
      break;
    }
  }
  shared.left.clear();
  return taken;
}

void BlockingPool::submit(std::function<void()> job) {
  std::vector<std::thread> left;
  std::exception_ptr refused;
  {
    std::lock_guard lock(shared_->mutex);
    left = take_left(*shared_);
    shared_->jobs.push_back(std::move(job));
    if (shared_->idle >= shared_->jobs.size()) {
      shared_->wake.notify_one();
    } else {
      ++shared_->threads;
      // Stored under the lock, which the new thread takes first: it cannot
      // report leaving before it is listed.
      try {
        shared_->running.emplace_back([shared = shared_] { worker_loop(shared); });
      } catch (...) {
        // No thread to run it: the job is not taken, and the caller hears why.
        --shared_->threads;
        shared_->jobs.pop_back();
        refused = std::current_exception();
      }
    }
  }
  for (auto& thread : left) thread.join();
  if (refused) std::rethrow_exception(refused);
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

void BlockingPool::worker_loop(const std::shared_ptr<Shared>& shared) {
  // Named for the crash log and the debugger.
  ::pthread_setname_np(::pthread_self(), "blocking-pool");
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (!shared->jobs.empty()) {
      auto job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
      lock.unlock();
      job();  // jobs catch their own exceptions (run_blocking)
      lock.lock();
      if (shared->stopping) {
        // Its handler would call into a runtime that may be gone by now; the
        // process is ending, so the job is let go rather than destroyed (and
        // the leak checker told so).
        [[maybe_unused]] auto* kept = new std::function<void()>(std::move(job));
#if defined(__SANITIZE_ADDRESS__)
        __lsan_ignore_object(kept);
#endif
      }
      lock.unlock();
      job = nullptr;
      lock.lock();
      continue;
    }
    if (shared->stopping) break;
    ++shared->idle;
    bool woke = shared->wake.wait_for(lock, shared->idle_timeout,
                                      [&shared] { return !shared->jobs.empty() || shared->stopping; });
    --shared->idle;
    if (!woke) break;
  }
  shared->left.push_back(std::this_thread::get_id());
  if (--shared->threads == 0) shared->all_exited.notify_all();
}

std::string describe_exception(std::exception_ptr error) {
  std::string text = " panicked";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text += " with message \"";
    text += e.what();
    text += '"';
  } catch (...) {
  }
  return text;
}

std::string panic_message(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "non-string panic payload";
}

std::string location_text(const SourcePlace& where) {
  std::string_view file = where.file_name();
  // From our own tree's root down, whatever folder it was built in.
  if (auto at = file.rfind("/native/"); at != std::string_view::npos) file.remove_prefix(at + 1);
  return std::string(file) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
}

void report_caught_panic(std::exception_ptr error, std::string_view location) {
  platform::record_fatal_failure(panic_message(error), location);
}

std::string describe_panic(std::uint64_t job_number, std::exception_ptr error) {
  return "task " + std::to_string(job_number) + describe_exception(error);
}

static unsigned worker_count(unsigned requested) {
  if (requested != 0) return requested;
  unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 2 : hardware;
}

Runtime::Runtime(unsigned workers, std::chrono::milliseconds blocking_stop_grace)
    : boost::asio::thread_pool(worker_count(workers)), blocking_(std::chrono::seconds(10), blocking_stop_grace) {}

Runtime::~Runtime() {
  {
    std::lock_guard lock(lifetime_->mutex);
    lifetime_->alive = false;
  }
  stop();
  join();
}

void Runtime::spawn(Task<void> task, SourcePlace where) {
  boost::asio::co_spawn(*this, std::move(task), [where](std::exception_ptr error) {
    if (!error) return;
    std::fprintf(stderr, "[Runtime] a task%s\n", describe_exception(error).c_str());
    report_caught_panic(error, location_text(where));
  });
}

}  // namespace tovrane::commands
