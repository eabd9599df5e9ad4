// Declares the games command: start_games_server.
#pragma once

#include "commands/command_table.hpp"
#include "games/games_server.hpp"

namespace tovrane::games {

void register_games_commands(commands::CommandTable& table, GamesServerLimits limits = {});

}  // namespace tovrane::games
