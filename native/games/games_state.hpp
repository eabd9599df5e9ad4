// The base address of the running games server, if any. An async mutex:
// it is held while the server starts, so concurrent first calls start it once.
#pragma once

#include <optional>
#include <string>

#include "commands/async_mutex.hpp"

namespace tovrane::games {

struct GamesServerState {
  commands::AsyncMutex<std::optional<std::string>> base_url;
};

}  // namespace tovrane::games
