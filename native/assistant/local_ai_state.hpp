// Request ids of local-model streams asked to stop.
#pragma once

#include <string>
#include <unordered_set>

#include "commands/guarded.hpp"

namespace tovrane::assistant {

struct LocalAiCancelState {
  commands::Guarded<std::unordered_set<std::string>> cancelled{"Local AI cancellation state is unavailable"};
};

}  // namespace tovrane::assistant
