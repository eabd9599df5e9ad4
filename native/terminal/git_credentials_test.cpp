// Credential status, store and forget against a credential helper of the
// test's own, configured in a temporary home; no keyring needed.
#include "terminal/git_credentials.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "terminal/git_runs.hpp"
#include "testing/fake_page.hpp"
#include "testing/temporary_folder.hpp"

namespace tovrane::terminal {
namespace {

namespace fs = std::filesystem;

// Keeps "host<TAB>user<TAB>password" lines; refuses to store while a file
// named "readonly" exists beside it.
constexpr std::string_view helper_script = R"sh(#!/bin/sh
store="$(dirname "$0")/store"
action="$1" host= user= pass=
while IFS= read -r line && [ -n "$line" ]; do
  case "$line" in
    host=*) host="${line#host=}" ;;
    username=*) user="${line#username=}" ;;
    password=*) pass="${line#password=}" ;;
  esac
done
touch "$store"
tab="$(printf '\t')"
case "$action" in
  get)
    while IFS="$tab" read -r h u p; do
      [ "$h" = "$host" ] || continue
      [ -z "$user" ] || [ "$u" = "$user" ] || continue
      printf 'username=%s\npassword=%s\n' "$u" "$p"
      exit 0
    done < "$store" ;;
  store)
    [ -e "$(dirname "$0")/readonly" ] && exit 1
    grep -v "^$host$tab$user$tab" "$store" > "$store.new"
    printf '%s\t%s\t%s\n' "$host" "$user" "$pass" >> "$store.new"
    mv "$store.new" "$store" ;;
  erase)
    if [ -n "$user" ]; then grep -v "^$host$tab$user$tab" "$store" > "$store.new"
    else grep -v "^$host$tab" "$store" > "$store.new"; fi
    mv "$store.new" "$store" ;;
esac
)sh";

// Gives each test a fresh home, so that global git settings land in a temporary folder. The helper
// script is written there but not configured: tests that want it call use_test_helper, and one
// test relies on there being none.
class GitCredentials : public ::testing::Test {
 protected:
  GitCredentials() {
    // Git finds its global settings through HOME and XDG_CONFIG_HOME, and the system-wide file is
    // switched off, so a helper configured on the machine running the tests cannot answer.
    setenv("HOME", home_.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    // Nothing outside the test may answer: no session bus, no desktop.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_RUNTIME_DIR", home_.c_str(), 1);
    helper_ = home_ / "helper" / "git-credential-test";
    fs::create_directories(helper_.parent_path());
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is made executable.
    std::ofstream(helper_) << helper_script;
    fs::permissions(helper_, fs::perms::owner_all);
  }

  // Uses --add, which appends a value instead of replacing one, so the order of calls is the order
  // of the helpers.
  void use_test_helper() { git_config({"--global", "--add", "credential.helper", helper_.string()}); }
  void git_config(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "config");
    // A failed assertion leaves only this function, not the test that called it.
    auto ran = run_git_process(arguments, home_.string());
    ASSERT_TRUE(ran.ok()) << ran.error();
  }

  // Must be declared before home_, which refers to a path inside it; members are initialised in
  // declaration order.
  testing::TemporaryFolder temporary_;
  const fs::path& home_ = temporary_.path();
  fs::path helper_;
};

TEST_F(GitCredentials, StoreStatusAndForgetThroughTheConfiguredHelper) {
  use_test_helper();
  // Nothing is stored yet, so fill would have to ask for a sign-in and fails because prompts are
  // off. The helper's name is still reported.
  GitHubCredentialStatus status = read_git_credential_status();
  EXPECT_FALSE(status.signed_in);
  EXPECT_EQ(status.username, std::nullopt);
  EXPECT_EQ(status.helper, helper_.string());

  auto stored = store_git_credential("octo", "token-1");
  ASSERT_TRUE(stored.ok()) << stored.error();
  status = read_git_credential_status();
  EXPECT_TRUE(status.signed_in);
  EXPECT_EQ(status.username, "octo");

  // A new user name replaces the old sign-in.
  ASSERT_TRUE(store_git_credential("other", "token-2").ok());
  status = read_git_credential_status();
  EXPECT_EQ(status.username, "other");
  std::ifstream store(helper_.parent_path() / "store");
  std::string contents((std::istreambuf_iterator<char>(store)), {});
  // The single line proves two things: the new sign-in went in, and the reject removed the line
  // for "octo".
  EXPECT_EQ(contents, "github.com\tother\ttoken-2\n");

  ASSERT_TRUE(forget_git_credential().ok());
  EXPECT_FALSE(read_git_credential_status().signed_in);
  // Forgetting again: git's reject succeeds silently.
  EXPECT_TRUE(forget_git_credential().ok());
}

TEST_F(GitCredentials, AFailedStoreIsReportedAndKeepsTheEarlierSignIn) {
  use_test_helper();
  ASSERT_TRUE(store_git_credential("octo", "token-1").ok());
  std::ofstream(helper_.parent_path() / "readonly") << "";
  // The script exits 1 on store, yet approve still succeeds. The refusal shows only at the
  // read-back, which gives "token-1" where "token-2" was expected.
  auto refused = store_git_credential("octo", "token-2");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("was not stored"), std::string::npos) << refused.error();
  GitHubCredentialStatus status = read_git_credential_status();
  EXPECT_TRUE(status.signed_in);
  EXPECT_EQ(status.username, "octo");
}

TEST_F(GitCredentials, WithNoHelperTheKeyringHelperIsConfigured) {
  EXPECT_EQ(read_git_credential_status().helper, std::nullopt);
  // No keyring runs here, so the store cannot be read back.
  auto stored = store_git_credential("octo", "token");
  EXPECT_FALSE(stored.ok());
  // The helper setting is written before the store is tried and stays in place when the store
  // fails.
  EXPECT_EQ(read_git_credential_status().helper, "libsecret");
}

TEST_F(GitCredentials, StatusReadsTheFirstHelperAndTheFillAnswer) {
  // A helper that answers an empty password and an empty user name.
  fs::path empty = home_ / "helper" / "git-credential-empty";
  std::ofstream(empty) << "#!/bin/sh\ncat >/dev/null\nprintf 'username=\\npassword=\\n'\n";
  fs::permissions(empty, fs::perms::owner_all);
  // The blank value comes first on purpose: read_git_credential_helper must skip it and report the
  // next one.
  git_config({"--global", "--add", "credential.helper", ""});
  git_config({"--global", "--add", "credential.helper", empty.string()});
  git_config({"--global", "--add", "credential.helper", helper_.string()});
  GitHubCredentialStatus status = read_git_credential_status();
  EXPECT_FALSE(status.signed_in);
  // An empty string, not nullopt, because the helper did send a username line.
  EXPECT_EQ(status.username, "");
  EXPECT_EQ(status.helper, empty.string());
}

// Uses no fixture, since a refused sign-in must not get as far as running git. The calls go
// through the command table, so the argument names and the error text are checked too.
TEST(GitCredentialCommands, StoreRefusesMalformedSignInsBeforeGitRuns) {
  commands::Application app;
  commands::CommandTable table;
  register_credential_commands(table);
  app.set_commands(&table);
  testing::FakeChannel channel(app, table);
  // One byte over the limit. The rows then cover an over-long name, an empty token, a newline, a
  // carriage return and a NUL; the last needs an explicit length to keep the bytes after it.
  const std::string long_name(513, 'u');
  for (const auto& [username, token] : std::vector<std::pair<std::string, std::string>>{
           {long_name, "t"}, {"u", ""}, {"u", "token\n"}, {"u\r", "t"}, {std::string("u\0v", 3), "t"}}) {
    records::Object args;
    args.push_back("username", records::Value(username));
    args.push_back("token", records::Value(token));
    auto answer = channel.call("github_git_store_credential", records::to_json(records::Value(args)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), "That sign-in does not look right.");
  }
  // The longest text still accepted, which pins the limit from the other side.
  EXPECT_TRUE(credential_text_looks_right(std::string(512, 'u')));
}

}  // namespace
}  // namespace tovrane::terminal
