// The managed states: one process-wide instance per type, created by
// start-up in a fixed order before any window exists and never replaced.
// Commands receive them by type.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace tovrane::commands {

class StateRegistry {
 public:
  // Creates and registers the state; registering a type twice is a
  // programming error and stops the process.
  template <class S, class... Args>
  std::shared_ptr<S> manage(Args&&... args) {
    if (find<S>() != nullptr) {
      std::fprintf(stderr, "[StateRegistry] state %s registered twice\n", typeid(S).name());
      std::abort();
    }
    auto state = std::make_shared<S>(std::forward<Args>(args)...);
    states_.push_back({std::type_index(typeid(S)), state});
    return state;
  }

  template <class S>
  S* find() const {
    for (const auto& [type, state] : states_)
      if (type == std::type_index(typeid(S))) return static_cast<S*>(state.get());
    return nullptr;
  }

  // A shared handle for threads and tasks that outlive the call.
  template <class S>
  std::shared_ptr<S> shared() const {
    for (const auto& [type, state] : states_)
      if (type == std::type_index(typeid(S))) return std::static_pointer_cast<S>(state);
    return nullptr;
  }

  std::size_t size() const { return states_.size(); }
  std::type_index type_at(std::size_t index) const { return states_.at(index).first; }

 private:
  // Read-only once start-up has registered everything, so lookups from any
  // thread need no lock.
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
};

}  // namespace tovrane::commands
