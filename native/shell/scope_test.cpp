// Scope matching: globs, file paths (normalised before matching), URLs,
// the open pattern and the program scope; and version precedence.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/scope.hpp"
#include "shell/semantic_version.hpp"

namespace tovrane::shell {
namespace {

// Each row goes through glob_match alone, with no home expansion or path normalising, so the texts
// are compared exactly as written.
TEST(ScopeTest, GlobsMatchAcrossAndWithinSegments) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  Case cases[] = {
      {"**", "/any/where/at/all", true},     {"/**", "/etc/passwd", true},         {"/**/*", "/a", true},
      {"/tmp/x/**", "/tmp/x/a/b", true},     {"/tmp/x/**", "/tmp/xy/a", false},    {"/tmp/*.txt", "/tmp/a.txt", true},
      {"/tmp/*.txt", "/tmp/a/b.txt", false}, {"/tmp/?.txt", "/tmp/ab.txt", false}, {"/h/**/.*", "/h/a/.hidden", true},
      {"/h/**/.*", "/h/a/visible", false},   {"http://**/", "http://host/", true}, {"", "", true},
  };
  for (const auto& test : cases)
    EXPECT_EQ(glob_match(test.pattern, test.text), test.matches) << test.pattern << " " << test.text;
}

TEST(ScopeTest, FilePathsAreNormalisedBeforeTheScopeDecides) {
  auto configuration = generated_configuration();
  configuration.file_system_scope = {"$HOME/projects/**"};
  const char* saved_home = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer from getenv; afterwards the
  // pointer serves only to tell whether HOME was set.
  std::string previous_home = saved_home ? saved_home : "";
  // HOME must be set before the checks, as expand_home reads it on every call that meets "$HOME".
  setenv("HOME", "/home/tester", 1);
  EXPECT_EQ(check_file_scope(configuration, "/home/tester/projects/a/../b.txt").value(), "/home/tester/projects/b.txt");
  // The first path reduces to "/home/tester/.ssh/id_rsa", outside the scope. The last shares the
  // text "projects" but has "X" where the pattern needs a slash.
  for (const char* path : {"/home/tester/projects/../.ssh/id_rsa", "/etc/passwd", "/home/tester/projectsX/a"}) {
    auto refused = check_file_scope(configuration, path);
    ASSERT_FALSE(refused.ok()) << path;
    // A reverse search from position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(refused.error().rfind("path not allowed on the configured scope: ", 0), 0u);
  }
  // The configured scope takes every path.
  EXPECT_TRUE(check_file_scope(generated_configuration(), "/etc/hosts").ok());
  if (saved_home)
    setenv("HOME", previous_home.c_str(), 1);
  else
    unsetenv("HOME");
}

// These expectations rest on the lists in generated_configuration, so a change to its scopes may
// need a change here.
TEST(ScopeTest, AddressesAndProgramsFollowTheirScopes) {
  auto configuration = generated_configuration();
  EXPECT_TRUE(check_http_scope(configuration, "https://example.com/api/v1?q=1").ok());
  EXPECT_TRUE(check_http_scope(configuration, "http://127.0.0.1:8080/").ok());
  EXPECT_FALSE(check_http_scope(configuration, "ftp://example.com/").ok());
  EXPECT_FALSE(check_http_scope(configuration, "file:///etc/passwd").ok());

  EXPECT_TRUE(check_open_pattern(configuration, "https://example.com").ok());
  EXPECT_TRUE(check_open_pattern(configuration, "http://a").ok());
  for (const char* refused : {"mailto:someone@example.com", "file:///etc/passwd", "https://", "javascript:alert(1)"})
    EXPECT_FALSE(check_open_pattern(configuration, refused).ok()) << refused;

  EXPECT_EQ(resolve_program(configuration, "git", "/opt/tovrane").value(), "git");
  EXPECT_EQ(resolve_program(configuration, "binaries/node", "/opt/tovrane").value(), "/opt/tovrane/binaries/node");
  // Names are compared whole and by case: a full path, capitals or a trailing space each make a
  // different name.
  for (const char* refused : {"python", "/usr/bin/git", "GIT", "node "})
    EXPECT_FALSE(resolve_program(configuration, refused, "/opt/tovrane").ok()) << refused;
}

TEST(SemanticVersionTest, PrecedenceFollowsTheStandard) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // The malformed candidates mostly carry numbers above 0.1.5, so accepting one by mistake would
  // turn its result to true and fail the row. "beta.10" against "beta.2" catches identifiers
  // compared as plain text.
  Case cases[] = {
      {"0.1.6", "0.1.5", true},
      {"0.1.5", "0.1.5", false},
      {"0.1.4", "0.1.5", false},
      {"1.0.0", "1.0.0-beta.2", true},
      {"1.0.0-beta.10", "1.0.0-beta.2", true},
      {"1.0.0-beta", "1.0.0-alpha.9", true},
      {"1.0.0-1", "1.0.0-alpha", false},
      {"1.0.0+build.5", "1.0.0", false},
      {"0.10.0", "0.9.9", true},
      {"not a version", "0.1.5", false},
      {"01.2.3", "0.1.5", false},
      {"1.2", "0.1.5", false},
      {"v9.0.0", "0.1.5", false},
      {"9.0.0 ", "0.1.5", false},
      {"9.0.0+", "0.1.5", false},
      {"9.0.0+a..b", "0.1.5", false},
      {"9.0.0+exp.sha.5114f85", "0.1.5", true},
      {"9.0.0-", "0.1.5", false},
      {"9.0.0-rc.01", "0.1.5", false},
  };
  for (const auto& test : cases)
    EXPECT_EQ(is_newer_version(test.candidate, test.current), test.newer) << test.candidate;
}

}  // namespace
}  // namespace tovrane::shell
