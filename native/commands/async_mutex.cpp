/*
 * Passes one lock from holder to holder while waiting coroutines stay suspended: a request takes
 * the free lock or joins the queue, and unlock() serves the front. A Place's turn may come before
 * or after someone claims it, so grant(), claim() and abandon() settle their order under the
 * Place's own mutex. Wake-ups are posted only after the guard is released.
 */
#include "commands/async_mutex.hpp"

namespace tovrane::commands {

// Resumes a waiter on its own executor, never inside the caller's frame.
static void resume(AsyncMutexCore::Waiter waiter) {
  boost::asio::post(waiter.executor, [handler = std::move(waiter.handler)]() mutable { std::move(handler)(); });
}

void AsyncMutexCore::enqueue(Waiter waiter) {
  std::unique_lock guard(mutex_);
  if (!locked_) {
    locked_ = true;
    guard.unlock();
    resume(std::move(waiter));
    return;
  }
  waiters_.push_back(std::move(waiter));
}

Task<void> AsyncMutexCore::lock() {
  boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [this, executor](auto handler) {
        enqueue(Waiter{executor, std::move(handler)});
      },
      boost::asio::use_awaitable);
}

std::shared_ptr<AsyncMutexCore::Place> AsyncMutexCore::enqueue(boost::asio::any_io_executor executor) {
  auto place = std::make_shared<Place>(*this);
  // The handler shares ownership of the Place, so grant() still has an object to run on after the
  // caller drops its pointer.
  enqueue(Waiter{executor, [place] { place->grant(); }});
  return place;
}

void AsyncMutexCore::Place::grant() {
  std::unique_lock guard(mutex_);
  if (abandoned_) {
    guard.unlock();
    core_.unlock();
    return;
  }
  granted_ = true;
  if (!claimer_) return;
  Waiter claimer = std::move(*claimer_);
  claimer_.reset();
  guard.unlock();
  resume(std::move(claimer));
}

Task<void> AsyncMutexCore::Place::claim() {
  boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [this, executor](auto handler) {
        std::unique_lock guard(mutex_);
        // Test and store share one guard; a grant slipping between them would find no claimer, and
        // the coroutine would never wake.
        if (!granted_) {
          claimer_.emplace(Waiter{executor, std::move(handler)});
          return;
        }
        guard.unlock();
        resume(Waiter{executor, std::move(handler)});
      },
      boost::asio::use_awaitable);
}

void AsyncMutexCore::Place::abandon() {
  std::unique_lock guard(mutex_);
  if (!granted_) {
    // With A holding, this place next and C behind it, A's unlock() posts grant(), which sees the
    // flag and unlocks again, so C gets the lock.
    abandoned_ = true;
    return;
  }
  guard.unlock();
  core_.unlock();
}

bool AsyncMutexCore::try_lock() {
  std::lock_guard guard(mutex_);
  if (locked_) return false;
  locked_ = true;
  return true;
}

std::size_t AsyncMutexCore::waiting() const {
  std::lock_guard guard(mutex_);
  return waiters_.size();
}

void AsyncMutexCore::unlock() {
  std::unique_lock guard(mutex_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // Ownership passes straight to the oldest waiter, so arrival order holds.
  auto next = std::move(waiters_.front());
  // locked_ stays true through the hand-over, so try_lock() and new arrivals can't get in ahead of
  // this waiter.
  waiters_.pop_front();
  guard.unlock();
  resume(std::move(next));
}

}  // namespace tovrane::commands
