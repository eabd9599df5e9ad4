// Guarded<T>: a value behind an ordinary mutex that remembers when a holder
// left by an exception. From then on every lock answers the state's
// "... is unavailable" text instead of handing out data that a half-done
// update may have left inconsistent.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "records/result.hpp"

namespace tovrane::commands {

template <class T>
class Guarded {
 public:
  class Locked {
   public:
    Locked(Locked&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_start_(other.exceptions_at_start_) {}
    Locked& operator=(Locked&&) = delete;
    ~Locked() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Locked(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_start_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_;
  };

  template <class... Args>
  explicit Guarded(std::string unavailable_text, Args&&... args)
      : unavailable_text_(std::move(unavailable_text)), value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The locked value, or the unavailable text once a holder has thrown.
  Result<Locked> lock() {
    Locked locked(*this);
    if (poisoned_) return make_error(unavailable_text_);
    return Result<Locked>(std::move(locked));
  }

  bool poisoned() const {
    std::lock_guard guard(mutex_);
    return poisoned_;
  }
  const std::string& unavailable_text() const { return unavailable_text_; }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::string unavailable_text_;
  T value_;
};

}  // namespace tovrane::commands
