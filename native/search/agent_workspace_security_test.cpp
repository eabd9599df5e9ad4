// The agent workspace guard: the credential rule and the path check on a
// small tree with links in, out, dangling and looping.
#include "search/agent_workspace_security.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "search/path_bounds.hpp"
#include "testing/temporary_folder.hpp"

namespace tovrane::search {
namespace {

namespace fs = std::filesystem;
using tovrane::testing::TemporaryFolder;
using tovrane::testing::write_file;

// Checks the credential rule with a table of paths and the path check on a real temporary tree.
// NamesTable calls is_credential_path alone and needs none of the tree. The WorkspaceGuard
// constructor builds the project, its neighbours and the links anew for each test, and check runs
// the guard against that project. PathTable compares whole answers, while the last test matches
// only the beginning of failure messages, because the rest is system error text.
TEST(CredentialRule, NamesTable) {
  struct Case {
    const char* path;
    bool credential;
  };
  // The rows down to the second keyrings path with ".." in it are matches; those from
  // ".env.example" on are near misses, each a small step away from a rule, such as
  // "my-secrets.json" or a relative "proc/self/environ".
  const Case cases[] = {
      {".env", true},
      {".env.local", true},
      {".ENVRC", true},
      {".npmrc.bak", true},
      {"secrets.json", true},
      {"Credentials.yml", true},
      {"id_rsa", true},
      {"server.key", true},
      {"Cert.PEM", true},
      {"config/secrets/app.json", true},
      {"/home/me/.netrc", true},
      // Common secret files the first list missed.
      {".git-credentials", true},
      {".pgpass", true},
      {"id_ecdsa", true},
      {"id_ed25519", true},
      {"id_dsa", true},
      {"vault/Passwords.KDBX", true},
      // Token files of package managers, network logins and cloud tools.
      {"/home/me/.npmrc", true},
      {"/home/me/.pypirc", true},
      {"C:/Users/me/_netrc", true},
      {".envrc.local", true},
      {"/home/me/.docker/config.json", true},
      {"/home/me/.kube/config", true},
      {"/home/me/.KUBE/Config", true},
      {"/home/me/.aws/config", true},
      {"/home/me/.aws/sso/cache/token.json", true},
      {"/home/me/.azure/msal_token_cache.json", true},
      {"/home/me/.config/gcloud/application_default_credentials.json", true},
      {"C:/Users/me/AppData/Roaming/gcloud/access_tokens.db", true},
      {"/home/me/.config/gh/hosts.yml", true},
      {"C:/Users/me/AppData/Roaming/GitHub CLI/hosts.yml", true},
      {"/home/me/.oci/config", true},
      {"/home/me/.ssh/deploy_key", true},
      {"/home/me/.vault-token", true},
      {"/home/me/.boto", true},
      {"/home/me/.s3cfg", true},
      {"/home/me/.m2/settings.xml", true},
      {"/home/me/.gradle/gradle.properties", true},
      {"/home/me/.secrets", true},
      // A process's environment, root and working folder.
      {"/proc/self/environ", true},
      {"/proc/1234/environ", true},
      {"/proc/self/root/etc/shadow", true},
      {"/proc//self/./cwd", true},
      {"/proc/self/task/1234/environ", true},
      {"/proc/thread-self/root", true},
      {"/proc/self/mem", true},
      {"/proc/1234/task/1234/mem", true},
      // The desktop's login keyrings.
      {"/home/me/.local/share/keyrings/login.keyring", true},
      {"/home/me/.local/share/keyrings", true},
      {"/home/me/.local/share/kwalletd/kdewallet.kwl", true},
      {"/home/me/.LOCAL/Share/Keyrings", true},
      {"/home/me/.local/share/../share/keyrings", true},
      {".env.example", false},
      {".env.sample.json", false},
      {"credentials.template.yaml", false},
      {"secrets.dist", false},
      {"id_rsa.pub", false},
      {"id_ed25519.pub", false},
      {"my-secrets.json", false},
      {".environment", false},
      {"keys.txt", false},
      {"src/secretary.ts", false},
      {"..", false},
      // The same names elsewhere are ordinary files.
      {"config.json", false},
      {"src/.docker/Dockerfile", false},
      {"deploy/kube/config", false},
      {".kube/config.example", false},
      {"settings.xml", false},
      {"gradle.properties", false},
      {"/home/me/.config/git/config", false},
      {"/home/me/.awsome/x", false},
      {"/proc/self/status", false},
      {"/proc/self/meminfo", false},
      {"src/keyrings/login.ts", false},
      // The system's keyrings hold public keys.
      {"/usr/share/keyrings/debian-archive-keyring.gpg", false},
      {"/usr/share/keyrings", false},
      {"/usr/local/share/keyrings/x.gpg", false},
      {"/proc/cpuinfo", false},
      {"/proc/self/task/1234/stat", false},
      {"proc/self/environ", false},
      {"/srv/proc/1/environ", false},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the printed path tells which row it was.
  for (const Case& c : cases) EXPECT_EQ(is_credential_path(c.path), c.credential) << c.path;
}

// The project is base_/proj, so whatever else lies in base_ counts as outside. The links cover
// each case the guard tells apart: leading inside, leading outside, leading nowhere, hiding a
// credential file, and leading back up to the root.
class WorkspaceGuard : public ::testing::Test {
 protected:
  WorkspaceGuard() {
    // Resolved first because the temporary folder may itself be reached through a link. The guard
    // needs a canonical root and answers with resolved paths, so expected values built from an
    // unresolved base would not match.
    base_ = *resolved_path(folder_.string());
    root_ = base_ + "/proj";
    write_file(root_ + "/src/a.ts", "a");
    write_file(root_ + "/.env", "KEY=1");
    write_file(root_ + "/secrets/app.json", "{}");
    write_file(base_ + "/outside/x.txt", "x");
    // "proj-old" begins with the text "proj", so a plain prefix comparison would let it in; only
    // comparing whole components keeps it out.
    write_file(base_ + "/proj-old/x.ts", "x");
    fs::create_directory_symlink(root_ + "/src", root_ + "/link_in");
    fs::create_directory_symlink(base_ + "/outside", root_ + "/link_out");
    // The target is never created, so the link itself exists while resolving it fails.
    fs::create_symlink(base_ + "/missing", root_ + "/dangling");
    // The link's name matches no credential rule, so only the check on the resolved path can
    // refuse it.
    fs::create_symlink(root_ + "/.env", root_ + "/harmless");
    // Points back to the project root, so "src/loop/src/a.ts" passes through the root twice and
    // must come out as "src/a.ts".
    fs::create_directory_symlink(root_, root_ + "/src/loop");
  }

  // Credential files are refused by default, so a test has to ask for them explicitly.
  Result<std::string> check(const std::string& requested, bool allow = false) {
    return resolve_agent_workspace_path(root_, requested, allow);
  }

  TemporaryFolder folder_;
  std::string base_;
  std::string root_;
};

TEST_F(WorkspaceGuard, PathTable) {
  const std::string outside(outside_project_text);
  const std::string parent(parent_component_text);
  const std::string blocked(credential_blocked_text);
  struct Case {
    std::string requested;
    bool allow;
    std::string answer;  // "=" + path for a resolved path, else the error
  };
  // Several rows are spellings of the same file and must give the same answer. "src/new/file.ts"
  // and "link_out/new.txt" name files that do not exist: the first keeps its missing names, and
  // the second is still refused because its existing part leads outside.
  const std::vector<Case> cases = {
      {"", false, "=" + root_},
      {"src/a.ts", false, "=" + root_ + "/src/a.ts"},
      {"src/new/file.ts", false, "=" + root_ + "/src/new/file.ts"},
      {root_ + "/src/a.ts", false, "=" + root_ + "/src/a.ts"},
      {"//?/" + root_ + "/src/a.ts", false, "=" + root_ + "/src/a.ts"},
      {"src//a.ts", false, "=" + root_ + "/src/a.ts"},
      {"./src/./a.ts", false, "=" + root_ + "/src/a.ts"},
      {"src/", false, "=" + root_ + "/src"},
      {"link_in/a.ts", false, "=" + root_ + "/src/a.ts"},
      {"src/loop/src/a.ts", false, "=" + root_ + "/src/a.ts"},
      // A look-alike of ".." (two-dot leader) is an ordinary name.
      {"\xE2\x80\xA5/x.ts", false, "=" + root_ + "/\xE2\x80\xA5/x.ts"},
      {"src/../x.ts", false, parent},
      {"../outside/x.txt", false, parent},
      {root_ + "/src/../../outside", false, parent},
      {base_ + "/outside/x.txt", false, outside},
      {base_ + "/proj-old/x.ts", false, outside},
      {base_, false, outside},
      {"link_out", false, outside},
      {"link_out/x.txt", false, outside},
      {"link_out/new.txt", false, outside},
      {".env", false, blocked},
      {".env", true, "=" + root_ + "/.env"},
      {"secrets/app.json", false, blocked},
      {"harmless", false, blocked},
      {"harmless", true, "=" + root_ + "/.env"},
  };
  for (const Case& c : cases) {
    auto answer = check(c.requested, c.allow);
    // The "=" marks a resolved path, so one string comparison covers both outcomes and an error
    // text cannot pass for a path.
    std::string got = answer.ok() ? "=" + answer.value() : answer.error();
    EXPECT_EQ(got, c.answer) << "requested: " << c.requested << " allow: " << c.allow;
  }
}

TEST_F(WorkspaceGuard, DanglingLinkAndRootFailures) {
  // lstat finds the link at once, so nothing is treated as missing and the failure comes from
  // following it.
  auto dangling = check("dangling");
  // ASSERT stops the test here, since the lines below read an error that exists only when the call
  // failed.
  ASSERT_FALSE(dangling.ok());
  EXPECT_TRUE(dangling.error().starts_with("Could not resolve the requested workspace path: ")) << dangling.error();
  // Only the start of the system error's ending is looked for, so the test does not depend on a
  // particular error number.
  EXPECT_NE(dangling.error().find("(os error"), std::string::npos);

  // "a.ts" is a regular file, so lstat below it reports something other than a missing name, and
  // the guard answers with its "inspect" message instead of climbing to the parent.
  auto file_as_folder = check("src/a.ts/deeper");
  ASSERT_FALSE(file_as_folder.ok());
  EXPECT_TRUE(file_as_folder.error().starts_with("Could not inspect the requested workspace path: "))
      << file_as_folder.error();

  // This folder was never created. The root is resolved before the requested path is looked at, so
  // the message is about the workspace, not the path.
  auto gone = resolve_current_workspace_root(base_ + "/deleted", "src/a.ts", false);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().starts_with("Could not resolve the current workspace: ")) << gone.error();

  // A root given through a link is judged by where it leads.
  fs::create_directory_symlink(root_, base_ + "/alias");
  auto through_alias = resolve_current_workspace_root(base_ + "/alias", "src/a.ts", false);
  ASSERT_TRUE(through_alias.ok()) << through_alias.error();
  // The answer is spelled with the real root and not with "alias", because the request is joined
  // onto the root after its links are followed.
  EXPECT_EQ(through_alias.value(), root_ + "/src/a.ts");
}

}  // namespace
}  // namespace tovrane::search
