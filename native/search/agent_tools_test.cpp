// The directory finder, the workspace map and the outside reads on small
// fixtures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "records/json.hpp"
#include "search/agent_directory_finder.hpp"
#include "search/agent_external_reads.hpp"
#include "search/agent_workspace_map.hpp"
#include "search/path_bounds.hpp"
#include "testing/temporary_folder.hpp"

namespace tovrane::search {
namespace {

namespace fs = std::filesystem;
using tovrane::testing::TemporaryFolder;
using tovrane::testing::write_file;

class AgentTools : public ::testing::Test {
 protected:
  AgentTools() : base_(*resolved_path(folder_.string())), root_(base_ + "/proj") { fs::create_directories(root_); }

  void folder(const std::string& relative) { fs::create_directories(root_ + "/" + relative); }

  std::string find(const std::string& pattern, std::optional<std::string> path = std::nullopt) {
    auto found = find_workspace_directories(root_, pattern, path);
    return found.ok() ? records::to_document(found.value()) : "error: " + found.error();
  }

  // The "path" values of a finder answer, in order.
  std::vector<std::string> found_paths(const std::string& pattern, std::optional<std::string> path = std::nullopt) {
    auto found = find_workspace_directories(root_, pattern, path);
    std::vector<std::string> paths;
    if (!found.ok()) return {"error: " + found.error()};
    for (const auto& item : found.value()) paths.push_back(item.path);
    return paths;
  }

  TemporaryFolder folder_;
  std::string base_;
  std::string root_;
};

TEST_F(AgentTools, FinderMatchesIgnoringCaseAndSortsByPath) {
  folder("src/api/v1");
  folder("src2");
  folder("web/Api");
  folder("web/rapid-api");
  folder("node_modules/api");
  folder(".git/api");
  folder("target/api");
  write_file(root_ + "/api.txt", "not a folder");
  EXPECT_EQ(found_paths("API"), (std::vector<std::string>{"src/api", "web/Api", "web/rapid-api"}));
  EXPECT_EQ(found_paths(""),
            (std::vector<std::string>{"src", "src/api", "src/api/v1", "src2", "web", "web/Api", "web/rapid-api"}));
  EXPECT_EQ(find("v1", "  src "), "[{\"name\":\"v1\",\"path\":\"src/api/v1\",\"absolute_path\":\"" + root_ +
                                      "/src/api/v1\",\"searched_in\":\"src\"}]");
  for (const std::optional<std::string>& blank :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("   ")})
    EXPECT_NE(find("v1", blank).find("\"searched_in\":\"\""), std::string::npos);
  EXPECT_EQ(find("x", "missing"), "error: Search path does not exist: " + root_ + "/missing");
  EXPECT_EQ(find("x", "api.txt"), "[]");
}

TEST_F(AgentTools, FinderStaysInsideTheProjectAndEndsOnLoops) {
  folder("src/inner");
  fs::create_directories(base_ + "/outside/secret-api");
  fs::create_directory_symlink(base_ + "/outside", root_ + "/link_out");
  fs::create_directory_symlink(root_ + "/src", root_ + "/src/inner/loop");
  EXPECT_EQ(found_paths("api"), std::vector<std::string>{});
  EXPECT_EQ(found_paths("inner"), std::vector<std::string>{"src/inner"});
  EXPECT_EQ(find("x", "../outside"), "error: Agent workspace paths may not contain '..'.");
  EXPECT_EQ(find("x", base_ + "/outside"), "error: Agent workspace paths must stay inside the current project.");
}

// Each folder's entries are taken whole before the next folder is listed,
// last pushed first: 250 folders of one folder each give the 250, then one
// child for each of the 199 pushed before the 200th result stopped pushing.
TEST_F(AgentTools, FinderStopsDescendingAfterTwoHundred) {
  for (int index = 0; index < 250; ++index) folder("d" + std::to_string(index) + "/child");
  auto found = find_workspace_directories(root_, "", std::nullopt);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value().size(), 449u);
  std::size_t children = 0;
  for (const auto& item : found.value()) children += item.name == "child";
  EXPECT_EQ(children, 199u);
}

TEST_F(AgentTools, WorkspaceMapRules) {
  WorkspaceMapSnapshot empty{root_, {}, {}};
  EXPECT_EQ(records::to_document(build_workspace_map(empty)),
            "{\"root\":\"" + root_ +
                "\",\"package_manager\":\"unknown\",\"frameworks\":[],\"total_folders\":0,\"total_files\":0,"
                "\"folders\":[],\"files\":[]}");

  WorkspaceMapSnapshot snapshot{root_, {{root_ + "/src-tauri", "src-tauri"}, {root_ + "/src", "src"}}, {}};
  auto file = [&](const std::string& relative) {
    std::string name = relative.substr(relative.rfind('/') + 1);
    snapshot.files.push_back({root_ + "/" + relative, name});
  };
  file("Cargo.toml");
  file("web/package.json");
  file("Package.json");
  file("Next.Config.JS");
  file("tailwind.config.mjs");
  file("src-tauri/tauri.conf.json");
  for (int index = 0; index < 250; ++index) file("gen/f" + std::to_string(index) + ".ts");
  auto map = build_workspace_map(snapshot);
  EXPECT_EQ(map.package_manager, "npm/yarn/pnpm");
  EXPECT_EQ(records::to_document(map.frameworks), "[\"Next.js\",\"Tauri\"]");
  EXPECT_EQ(records::to_document(map.total_files), "256");
  EXPECT_EQ(map.files.size(), workspace_map_file_limit);
  EXPECT_EQ(records::to_document(map.folders),
            "[{\"path\":\"" + root_ + "/src\"},{\"path\":\"" + root_ + "/src-tauri\"}]");
}

TEST_F(AgentTools, WorkspaceMapGuardLeavesOutCredentialsAndOutsideLinks) {
  write_file(root_ + "/.env", "KEY=1");
  write_file(root_ + "/app.ts", "");
  write_file(base_ + "/outside/x.ts", "");
  fs::create_directory_symlink(base_ + "/outside", root_ + "/link_out");
  auto snapshot = [&] {
    return WorkspaceMapSnapshot{
        root_,
        {{root_ + "/link_out", "link_out"}},
        {{root_ + "/.env", ".env"}, {root_ + "/app.ts", "app.ts"}, {root_ + "/link_out/x.ts", "x.ts"}}};
  };
  auto guarded = snapshot();
  keep_guarded_entries(guarded, root_, false);
  EXPECT_EQ(records::to_document(build_workspace_map(guarded)),
            "{\"root\":\"" + root_ +
                "\",\"package_manager\":\"unknown\",\"frameworks\":[],\"total_folders\":0,\"total_files\":1,"
                "\"folders\":[],\"files\":[{\"path\":\"" +
                root_ + "/app.ts\"}]}");
  auto with_credentials = snapshot();
  keep_guarded_entries(with_credentials, root_, true);
  EXPECT_EQ(with_credentials.files.size(), 2u);
  EXPECT_EQ(with_credentials.folders.size(), 0u);
}

TEST_F(AgentTools, ExternalItemChecks) {
  write_file(base_ + "/docs/notes.txt", "12345");
  write_file(base_ + "/keys/server.pem", "k");
  write_file(base_ + "/secrets/plain.txt", "s");
  fs::create_symlink(base_ + "/keys/server.pem", base_ + "/docs/harmless");
  auto answer = [](const std::string& path, bool directory) {
    auto item = validate_external_read_path(path, directory);
    return item.ok() ? records::to_document(item.value()) : "error: " + item.error();
  };
  EXPECT_EQ(answer("//?/" + base_ + "/docs/notes.txt", false),
            "{\"path\":\"" + base_ + "/docs/notes.txt\",\"size\":5}");
  EXPECT_TRUE(answer(base_ + "/docs", true).starts_with("{\"path\":\"" + base_ + "/docs\",\"size\":"));
  const std::string wrong_kind = "error: The selected item is not the requested file or folder type.";
  EXPECT_EQ(answer(base_ + "/docs", false), wrong_kind);
  EXPECT_EQ(answer(base_ + "/docs/notes.txt", true), wrong_kind);
  const std::string refused = "error: Credential files cannot be granted through one-time external reads.";
  EXPECT_EQ(answer(base_ + "/keys/server.pem", false), refused);
  EXPECT_EQ(answer(base_ + "/secrets/plain.txt", false), refused);
  EXPECT_EQ(answer(base_ + "/docs/harmless", false), refused);
  EXPECT_TRUE(answer(base_ + "/nothing", false).starts_with("error: Could not resolve selected item: "));
}

// A process's environment, root and working folder in /proc are refused
// however they are reached, also where the path resolves elsewhere.
TEST_F(AgentTools, ExternalReadsRefuseProcessEntries) {
  fs::create_directory_symlink("/proc/self/root", base_ + "/root_link");
  fs::create_symlink("/proc/self/environ", base_ + "/environ_link");
  fs::create_directories(base_ + "/docs");
  fs::create_directory_symlink("../root_link/etc", base_ + "/docs/etc_link");
  const std::string refused = "Credential files cannot be granted through one-time external reads.";
  struct Case {
    std::string path;
    bool directory;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"/proc/self/environ", false, false},
      {"/proc/thread-self/environ", false, false},
      {"/proc/self/root/etc/passwd", false, false},
      {"/proc/self/root", true, false},
      {"/proc/self/cwd", true, false},
      {"/proc/self/task/" + std::to_string(::gettid()) + "/environ", false, false},
      {base_ + "/root_link/etc/passwd", false, false},
      {base_ + "/environ_link", false, false},
      {base_ + "/docs/etc_link/passwd", false, false},
      {"/etc/passwd", false, true},
      {"/proc/self/status", false, true},
      {base_ + "/docs", true, true},
  };
  for (const Case& c : cases) {
    auto item = validate_external_read_path(c.path, c.directory);
    EXPECT_EQ(item.ok(), c.allowed) << c.path << ": " << (item.ok() ? item.value().path : item.error());
    if (!c.allowed && !item.ok()) {
      EXPECT_EQ(item.error(), refused) << c.path;
    }
  }
  for (const std::string& folder :
       {std::string("/proc/self/root"), std::string("/proc/self/cwd"), base_ + "/root_link"})
    EXPECT_EQ(list_external_folder(folder).error(), "The selected folder cannot be listed.") << folder;
  // Listing /proc/self leaves out the entries that lead elsewhere.
  auto listed = list_external_folder("/proc/self");
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::set<std::string> names;
  for (const auto& entry : listed.value()) names.insert(entry.name);
  EXPECT_TRUE(names.contains("status"));
  for (const char* name : {"environ", "root", "cwd"}) EXPECT_FALSE(names.contains(name)) << name;
}

TEST_F(AgentTools, ExternalFolderListing) {
  write_file(base_ + "/ext/a.txt", "abc");
  write_file(base_ + "/ext/.env", "KEY=1");
  write_file(base_ + "/ext/id_rsa", "k");
  fs::create_directories(base_ + "/ext/sub");
  fs::create_directory_symlink(base_ + "/ext/sub", base_ + "/ext/sub_link");
  fs::create_symlink(base_ + "/ext/gone", base_ + "/ext/dangling");
  auto listed = list_external_folder(base_ + "/ext");
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::set<std::string> entries;
  for (const auto& entry : listed.value()) entries.insert(records::to_document(entry));
  EXPECT_EQ(entries, (std::set<std::string>{"{\"name\":\"a.txt\",\"is_dir\":false,\"size_bytes\":3}",
                                            "{\"name\":\"sub\",\"is_dir\":true,\"size_bytes\":0}",
                                            "{\"name\":\"sub_link\",\"is_dir\":true,\"size_bytes\":0}"}));
  auto file = list_external_folder(base_ + "/ext/a.txt");
  EXPECT_EQ(file.error(), "The selected folder cannot be listed.");
  fs::create_directories(base_ + "/secrets");
  EXPECT_EQ(list_external_folder(base_ + "/secrets").error(), "The selected folder cannot be listed.");

  for (int index = 0; index < 1'500; ++index) write_file(base_ + "/big/f" + std::to_string(index), "");
  EXPECT_EQ(list_external_folder(base_ + "/big").value().size(), external_listing_limit);
}

}  // namespace
}  // namespace tovrane::search
