#include "commands/async_mutex.hpp"

namespace tovrane::commands {

Task<void> AsyncMutexCore::lock() {
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [this](auto handler) {
        std::unique_lock guard(mutex_);
        if (!locked_) {
          locked_ = true;
          guard.unlock();
          auto executor = boost::asio::get_associated_executor(handler);
          boost::asio::post(executor, std::move(handler));
          return;
        }
        waiters_.emplace_back(std::move(handler));
      },
      boost::asio::use_awaitable);
}

bool AsyncMutexCore::try_lock() {
  std::lock_guard guard(mutex_);
  if (locked_) return false;
  locked_ = true;
  return true;
}

void AsyncMutexCore::unlock() {
  std::unique_lock guard(mutex_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // Ownership passes straight to the oldest waiter, so arrival order holds.
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  guard.unlock();
  auto executor = boost::asio::get_associated_executor(next);
  boost::asio::post(executor, std::move(next));
}

}  // namespace tovrane::commands
