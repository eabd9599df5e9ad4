// start_games_server, step by step, all under the state's lock: concurrent
// first calls wait in arrival order and then see the one address. A failed
// start leaves the state empty, so a later call tries again.
#include "games/commands.hpp"

#include <system_error>

#include "commands/application.hpp"
#include "games/games_state.hpp"

namespace tovrane::games {

namespace {

using commands::app_handle;
using commands::Application;
using commands::state;
using commands::Task;

Task<Result<std::string>> start_games_server(GamesServerLimits limits, GamesServerState& server, Application& app) {
  auto base_url = co_await server.base_url.lock();
  if (base_url->has_value()) co_return **base_url;

  auto folder = resolve_games_folder(app.folders().resources);
  if (!folder) co_return make_error("Games are not included in this build.");
  std::error_code error;
  std::filesystem::path root = std::filesystem::canonical(*folder, error);
  if (error) co_return make_error("Could not open the games folder: " + error.message());
  auto port = start_games_listener(app.runtime(), root, limits);
  if (!port.ok()) co_return make_error("Could not start the games server: " + port.error());

  *base_url = "http://127.0.0.1:" + std::to_string(*port);
  co_return **base_url;
}

}  // namespace

void register_games_commands(commands::CommandTable& table, GamesServerLimits limits) {
  table.add_async(
      "start_games_server",
      [limits](GamesServerState& server, Application& app) { return start_games_server(limits, server, app); },
      state<GamesServerState>, app_handle);
}

}  // namespace tovrane::games
