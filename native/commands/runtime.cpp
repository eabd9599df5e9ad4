#include "commands/runtime.hpp"

#include <cstdio>

namespace tovrane::commands {

BlockingPool::BlockingPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_exited_.wait(lock, [this] { return threads_ == 0; });
}

void BlockingPool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size()) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { worker_loop(); }).detach();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void BlockingPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();  // jobs catch their own exceptions (run_blocking)
      job = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = wake_.wait_for(lock, idle_timeout_, [this] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (!woke) break;
  }
  if (--threads_ == 0) all_exited_.notify_all();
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

std::string describe_panic(std::uint64_t job_number, std::exception_ptr error) {
  return "task " + std::to_string(job_number) + describe_exception(error);
}

static unsigned worker_count(unsigned requested) {
  if (requested != 0) return requested;
  unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 2 : hardware;
}

Runtime::Runtime(unsigned workers) : boost::asio::thread_pool(worker_count(workers)) {}

Runtime::~Runtime() {
  stop();
  join();
}

void Runtime::spawn(Task<void> task) {
  boost::asio::co_spawn(*this, std::move(task), [](std::exception_ptr error) {
    if (error) std::fprintf(stderr, "[Runtime] a task%s\n", describe_exception(error).c_str());
  });
}

}  // namespace tovrane::commands
