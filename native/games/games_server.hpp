// The loopback HTTP server of the games kept in the resource folder.
//
// Rules:
// - Binds 127.0.0.1 on a port the system picks; one GET or HEAD request per
//   connection, answered with a static file of the games root and closed.
// - A Host header must name the server's own address (127.0.0.1 or
//   localhost with its port), else 403: a page on another site that
//   rebinds its name to the loopback address reads nothing.
// - Other methods: 405 "Method not allowed". Every problem with the target
//   or the file: 404 "Not found". Folders serve their "index.html"; nothing
//   is ever listed.
// - A target is cut at "?" or "#", percent-decoded ("%" needs two hex
//   digits), must be UTF-8 without NUL, loses its leading "/", and may hold
//   only ordinary names; its canonical path (links resolved) must lie in
//   the games root and be a regular file.
// - The head of a request may take 8,192 bytes and 10 seconds; at most 64
//   connections are served at once. At that limit a new connection closes
//   the oldest one still waiting for its request head; with none waiting
//   the new one is closed unanswered.
// - No Access-Control-Allow-Origin: the panel reads the catalogue through
//   the shell's HTTP service and shows the games in frames, neither of
//   which needs it, and no other site should read the files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/runtime.hpp"
#include "records/result.hpp"

namespace tovrane::games {

struct GamesServerLimits {
  std::size_t max_connections = 64;
  std::chrono::milliseconds request_time{10'000};
};

// resources/games when it holds a regular file "catalog.json".
std::optional<std::filesystem::path> resolve_games_folder(const std::filesystem::path& resources);

std::optional<std::filesystem::path> resolve_game_file(const std::filesystem::path& games_root,
                                                       std::string_view target);

std::string_view games_mime_type(const std::filesystem::path& path);

// Opens the listener and starts the accept loop on the runtime; answers
// the port. The loop runs for the rest of the process.
Result<std::uint16_t> start_games_listener(commands::Runtime& runtime, std::filesystem::path games_root,
                                           GamesServerLimits limits = {});

}  // namespace tovrane::games
