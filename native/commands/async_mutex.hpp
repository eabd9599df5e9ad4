// AsyncMutex<T>: a value behind a mutex that coroutines await without
// blocking a worker thread. Waiters are served strictly in arrival order and
// the lock may be held across awaits.
#pragma once

#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/runtime.hpp"

namespace tovrane::commands {

class AsyncMutexCore {
 public:
  struct Waiter {
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<void()> handler;
  };

  Task<void> lock();
  // Returns true when the lock was free and is now held.
  bool try_lock();
  void unlock();
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<Waiter> waiters_;
};

template <class T>
class AsyncMutex {
 public:
  class Lock {
   public:
    Lock() = default;
    Lock(Lock&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Lock& operator=(Lock&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Lock() { release(); }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->core_.unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Lock(AsyncMutex* owner) : owner_(owner) {}
    AsyncMutex* owner_ = nullptr;
  };

  template <class... Args>
  explicit AsyncMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  std::size_t waiting() const { return core_.waiting(); }

  Task<Lock> lock() {
    co_await core_.lock();
    co_return Lock(this);
  }

 private:
  AsyncMutexCore core_;
  T value_;
};

}  // namespace tovrane::commands
