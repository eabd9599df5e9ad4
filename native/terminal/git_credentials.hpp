// Git-hosting credentials, kept by git's own credential machinery: the
// helper git is configured with (the Secret Service keyring through git's
// libsecret helper when none is configured; never a plain-text store),
// driven with "git credential fill / approve / reject". The back end never
// keeps the token itself.
//
// A store counts only once git gives the new credential back: "approve"
// exits 0 even when the helper cannot run. The earlier credential is left
// alone until then, so a failed store loses nothing; after a good store an
// earlier credential under another user name is erased.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "platform/child_process.hpp"
#include "records/result.hpp"
#include "terminal/terminal_records.hpp"

namespace tovrane::terminal {

inline constexpr std::string_view git_hosting_host = "github.com";
// Configured when git has no credential helper at all.
inline constexpr std::string_view default_credential_helper = "libsecret";

// git with those arguments, unable to ask anyone anything, in the home folder.
platform::ChildOptions git_command(std::vector<std::string> arguments);
// Standard output of "git credential <action>" fed with input, or its
// trimmed standard error when it fails.
Result<std::string> run_git_credential(std::string_view action, std::string_view input);
std::optional<std::string> read_git_credential_helper();
Result<std::string> ensure_git_credential_helper();

// The sign-in kept for git_hosting_host.
GitHubCredentialStatus read_git_credential_status();
Result<void> store_git_credential(const std::string& username, const std::string& token);
Result<void> forget_git_credential();
// The checks made before any git runs.
bool credential_text_looks_right(std::string_view text);

void register_credential_commands(commands::CommandTable& table);

}  // namespace tovrane::terminal
