/*
 * Drives git as a child process to read, store and erase the sign-in kept for one https host, and
 * offers those operations as asynchronous commands. Options come from git_command, run carries out
 * the process, and read_fields picks the user name and password out of the answer. Storing depends
 * on its order: have a helper configured, note the current user name, approve, read back, and only
 * then reject the earlier name. The command wrappers pass this blocking work to run_blocking.
 */
#include "terminal/git_credentials.hpp"

#include <cstdlib>

#include "commands/runtime.hpp"
#include "terminal/git_runs.hpp"
#include "text/utf8.hpp"

namespace tovrane::terminal {

namespace {

using commands::arg;
using commands::Task;

// An absent value means the line never came; an empty one means it came with nothing after the
// equals sign.
struct CredentialFields {
  std::optional<std::string> username;
  std::optional<std::string> password;
};

// Builds the attribute block that git credential reads: one key=value per line, closed by a blank
// line. Values go in as they are, so neither may hold a newline, which would begin another
// attribute.
std::string query_text(std::string_view host, std::optional<std::string_view> username = std::nullopt) {
  std::string text = "protocol=https\nhost=" + std::string(host) + "\n";
  if (username) text += "username=" + std::string(*username) + "\n";
  return text + "\n";
}

// The first "username=" and "password=" lines of a fill answer.
CredentialFields read_fields(std::string_view output) {
  CredentialFields fields;
  while (!output.empty()) {
    auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Both prefixes are 9 bytes long, so "username=octo" leaves "octo". The first line of each
    // kind wins.
    if (line.starts_with("username=") && !fields.username) fields.username = std::string(line.substr(9));
    if (line.starts_with("password=") && !fields.password) fields.password = std::string(line.substr(9));
    // The last line may lack a newline. Without this break, end + 1 would wrap round to 0, nothing
    // would be removed and the loop would not end.
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return fields;
}

struct Ran {
  int code = -1;
  std::string output;
  std::string error;
};

// Runs a child to its end and collects both streams. Only a failed start or a failed write is an
// error here; a non-zero exit comes back as a normal result, so callers check code themselves.
Result<Ran> run(platform::ChildOptions options, std::string_view input, bool feed_input) {
  auto started = platform::ChildProcess::start(options);
  if (!started.ok()) return make_error(started.error());
  auto child = std::move(started).value();
  if (feed_input) {
    auto written = child->write(input);
    child->close_input();
    if (!written.ok()) {
      (void)child->pump([](platform::ChildProcess::Stream, std::string_view) {});
      // run_git_credential recognises this prefix to pass the message on unchanged, so the two
      // texts must stay equal.
      return make_error("Failed to talk to git: " + written.error());
    }
  } else {
    child->close_input();
  }
  Ran ran;
  platform::ChildExit exit = child->pump([&](platform::ChildProcess::Stream stream, std::string_view bytes) {
    (stream == platform::ChildProcess::Stream::output ? ran.output : ran.error).append(bytes);
  });
  ran.code = exit.code ? *exit.code : -1;
  return ran;
}

}  // namespace

platform::ChildOptions git_command(std::vector<std::string> arguments) {
  platform::ChildOptions options;
  options.program = "git";
  options.arguments = std::move(arguments);
  // An empty GIT_ASKPASS also keeps git from falling back to core.askPass
  // or SSH_ASKPASS: no dialog either.
  options.environment = {{"GIT_TERMINAL_PROMPT", "0"}, {"GCM_INTERACTIVE", "never"}, {"GIT_ASKPASS", ""}};
  options.new_session = true;
  // Git also reads the config of a repository its working folder lies in, so this folder affects
  // which helper is found. With HOME unset or empty the option keeps its default.
  if (const char* home = std::getenv("HOME"); home && *home) options.working_folder = home;
  return options;
}

Result<std::string> run_git_credential(std::string_view action, std::string_view input) {
  auto ran = run(git_command({"credential", std::string(action)}), input, true);
  if (!ran.ok()) {
    if (ran.error().starts_with("Failed to talk to git: ")) return std::move(ran).take_error();
    return make_error("Failed to run git: " + ran.error());
  }
  if (ran->code != 0) return make_error(trimmed_text(ran->error));
  return text::lossy_utf8(ran->output);
}

// Returns the first configured value that is not blank. The exit code needs no check: with no
// helper set, git config prints nothing and the loop yields nullopt.
std::optional<std::string> read_git_credential_helper() {
  auto ran = run(git_command({"config", "--get-all", "credential.helper"}), {}, false);
  if (!ran.ok()) return std::nullopt;
  std::string_view output = ran->output;
  while (!output.empty()) {
    auto end = output.find('\n');
    std::string line = trimmed_text(output.substr(0, end));
    if (!line.empty()) return line;
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Writes to the user's global config only when no helper was found, and returns the helper's name,
// which store_git_credential quotes in its error.
Result<std::string> ensure_git_credential_helper() {
  if (auto helper = read_git_credential_helper()) return *helper;
  auto ran =
      run(git_command({"config", "--global", "credential.helper", std::string(default_credential_helper)}), {}, false);
  if (!ran.ok()) return make_error("Failed to run git: " + ran.error());
  if (ran->code != 0) return make_error(trimmed_text(ran->error));
  return std::string(default_credential_helper);
}

GitHubCredentialStatus read_git_credential_status() {
  constexpr std::string_view host = git_hosting_host;
  GitHubCredentialStatus status;
  status.helper = read_git_credential_helper();
  auto filled = run_git_credential("fill", query_text(host));
  // A failed fill is an ordinary answer, not an error: the status still names the helper and stays
  // at its defaults otherwise.
  if (!filled.ok()) return status;
  CredentialFields fields = read_fields(*filled);
  // An empty password counts as not signed in, though the user name is still passed on.
  status.signed_in = fields.password && !fields.password->empty();
  status.username = std::move(fields.username);
  return status;
}

bool credential_text_looks_right(std::string_view text) {
  // The length 3 is given because the NUL would otherwise end the literal at once. The limit
  // counts bytes: 512 pass, 513 do not.
  return !text.empty() && text.size() <= 512 && text.find_first_of(std::string_view("\0\n\r", 3)) == std::string::npos;
}

Result<void> store_git_credential(const std::string& username, const std::string& token) {
  constexpr std::string_view host = git_hosting_host;
  std::string helper = TRY(ensure_git_credential_helper());
  // What is stored now, to erase once the new one is safely in.
  std::optional<std::string> earlier_username;
  if (auto earlier = run_git_credential("fill", query_text(host)); earlier.ok())
    earlier_username = read_fields(*earlier).username;

  std::string store_text =
      "protocol=https\nhost=" + std::string(host) + "\nusername=" + username + "\npassword=" + token + "\n\n";
  TRY(run_git_credential("approve", store_text));

  // Asks for this user name, so that a sign-in kept under another one does not answer instead.
  auto read_back = run_git_credential("fill", query_text(host, username));
  if (!read_back.ok() || read_fields(*read_back).password != token)
    return make_error("The sign-in was not stored: git's credential helper \"" + helper +
                      "\" did not give it back. The earlier sign-in, if any, is unchanged.");
  // Under an unchanged name a reject would erase what was just stored. Going from "octo" to
  // "other" rejects "octo" alone. The outcome is ignored because the new sign-in has already been
  // confirmed.
  if (earlier_username && *earlier_username != username)
    (void)run_git_credential("reject", query_text(host, *earlier_username));
  return {};
}

Result<void> forget_git_credential() {
  TRY(run_git_credential("reject", query_text(git_hosting_host)));
  return {};
}

namespace {

Task<Result<GitHubCredentialStatus>> github_git_credential_status() {
  auto outcome = co_await commands::run_blocking([] { return read_git_credential_status(); });
  // This error is for the task itself failing; git's own failures travel inside the value.
  if (!outcome.ok()) co_return make_error("Git task failed: " + outcome.error());
  co_return std::move(outcome).value();
}

Task<Result<void>> github_git_store_credential(std::string username, std::string token) {
  if (!credential_text_looks_right(username) || !credential_text_looks_right(token))
    co_return make_error("That sign-in does not look right.");
  // Capturing by reference works because the parameters are held by value in the coroutine's
  // frame, which lasts across the co_await.
  auto outcome = co_await commands::run_blocking([&] { return store_git_credential(username, token); });
  if (!outcome.ok()) co_return make_error("Git task failed: " + outcome.error());
  co_return std::move(outcome).value();
}

Task<Result<void>> github_git_forget_credential() {
  auto outcome = co_await commands::run_blocking([] { return forget_git_credential(); });
  if (!outcome.ok()) co_return make_error("Git task failed: " + outcome.error());
  co_return std::move(outcome).value();
}

}  // namespace

void register_credential_commands(commands::CommandTable& table) {
  table.add_async("github_git_credential_status", github_git_credential_status);
  table.add_async("github_git_store_credential", github_git_store_credential, arg<std::string>("username"),
                  arg<std::string>("token"));
  table.add_async("github_git_forget_credential", github_git_forget_credential);
}

}  // namespace tovrane::terminal
