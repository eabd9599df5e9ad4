// Git runs for the interface: git with an argument list (never a shell
// line) in a folder, answering its standard output; and the search for git
// checkouts in and below a folder. Git runs in a session of its own with no
// controlling terminal, standard input empty and terminal prompts off, so it
// can never wait for an answer nobody will type. A run has a time limit (a
// named pipe among a folder's files or settings keeps git waiting for ever),
// and the program's end ends the runs still going.
//
// Checkout search: from the root down to a depth limit (2, or `maxDepth`
// capped at 3); a folder holding a ".git" entry is a checkout and is not
// searched further, except the root itself; dependency and build folders
// (skipped_checkout_folder) and hidden folders are never entered, nor
// symbolic links; once 24 checkouts are known no further folder is listed.
// The answer is sorted by byte order.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "records/result.hpp"
#include "terminal/commands.hpp"

namespace tovrane::terminal {

struct GitRunOptions {
  GitRuns* runs = nullptr;  // where the run is listed while it lasts
  // Past it git is killed and the run fails; git_time_limit of the arguments when absent.
  std::optional<std::chrono::milliseconds> limit = std::nullopt;
};

// Git's standard output, or "Git exited with code N: detail" and the other
// failure texts.
Result<std::string> run_git_process(const std::vector<std::string>& args, const std::string& cwd,
                                    const GitRunOptions& options = {});
// Ten minutes for the runs that reach a remote, two for the others.
std::chrono::milliseconds git_time_limit(const std::vector<std::string>& args);
Result<std::vector<std::string>> scan_git_checkouts(const std::string& root, std::optional<std::uint8_t> max_depth);

// True for invocations that print paths ("worktree list", and "rev-parse"
// with one of the path options).
bool git_outputs_paths(const std::vector<std::string>& args);
// True when git's error text reads like a missing sign-in.
bool is_git_auth_failure(std::string_view text);
bool skipped_checkout_folder(std::string_view name);

// White space trimmed at both ends, after lossy decoding.
std::string trimmed_text(std::string_view bytes);

void register_git_commands(commands::CommandTable& table);

}  // namespace tovrane::terminal
