// AsyncMutex<T>: a value behind a mutex that coroutines await without
// blocking a worker thread. Waiters are served strictly in arrival order and
// the lock may be held across awaits. A place in the queue can be taken
// before the lock is awaited (queue()), so work that needs no lock runs
// while earlier holders finish and still lands in arrival order.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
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

  // One place in the queue, handed the lock when its turn comes whether or
  // not anyone awaits it yet.
  class Place {
   public:
    explicit Place(AsyncMutexCore& core) : core_(core) {}
    // On the place's executor when its turn comes.
    void grant();
    // Resumes at once when granted already.
    Task<void> claim();
    // Gives the lock on, now or when granted: nobody will claim it.
    void abandon();

   private:
    AsyncMutexCore& core_;
    std::mutex mutex_;
    bool granted_ = false;
    bool abandoned_ = false;
    std::optional<Waiter> claimer_;
  };

  Task<void> lock();
  std::shared_ptr<Place> enqueue(boost::asio::any_io_executor executor);
  // Returns true when the lock was free and is now held.
  bool try_lock();
  void unlock();
  std::size_t waiting() const;

 private:
  void enqueue(Waiter waiter);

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

  // A place taken by queue(): take() awaits its turn; dropped untaken, the
  // lock passes on when the turn comes.
  class Queued {
   public:
    Queued() = default;
    Queued(Queued&&) noexcept = default;
    Queued& operator=(Queued&& other) noexcept {
      if (this != &other) {
        drop();
        owner_ = std::exchange(other.owner_, nullptr);
        place_ = std::move(other.place_);
      }
      return *this;
    }
    ~Queued() { drop(); }

    // Once; the place stays held while awaited, so a task torn down
    // mid-wait still gives the lock on.
    Task<Lock> take() {
      co_await place_->claim();
      place_.reset();
      co_return Lock(std::exchange(owner_, nullptr));
    }

   private:
    friend class AsyncMutex;
    Queued(AsyncMutex* owner, std::shared_ptr<AsyncMutexCore::Place> place) : owner_(owner), place_(std::move(place)) {}
    void drop() {
      if (place_) std::exchange(place_, nullptr)->abandon();
    }
    AsyncMutex* owner_ = nullptr;
    std::shared_ptr<AsyncMutexCore::Place> place_;
  };

  std::size_t waiting() const { return core_.waiting(); }

  Task<Lock> lock() {
    co_await core_.lock();
    co_return Lock(this);
  }

  // Takes a place in the queue now; its handlers run on `executor`.
  Queued queue(boost::asio::any_io_executor executor) { return Queued(this, core_.enqueue(std::move(executor))); }

 private:
  AsyncMutexCore core_;
  T value_;
};

}  // namespace tovrane::commands
