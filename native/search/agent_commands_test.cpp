// The agent tools and the project text search as the page calls them.
#include "search/agent_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "records/json.hpp"
#include "search/path_bounds.hpp"
#include "search/project_text_search.hpp"
#include "search/search_state.hpp"
#include "testing/fake_page.hpp"
#include "testing/temporary_folder.hpp"
#include "workspace/commands.hpp"
#include "workspace/workspace_state.hpp"

namespace tovrane::search {
namespace {

namespace fs = std::filesystem;
using records::Value;
using tovrane::testing::TemporaryFolder;
using tovrane::testing::write_file;

// Has to stay equal to the name of project_batch_event in agent_commands.cpp, or batches() finds
// nothing.
constexpr std::string_view batch_event = "search-project-text-batch";

// Drives the registered commands through a fake page with one window, "main", so argument
// decoding, state lookup and error texts are covered along with the command bodies.
class AgentCommands : public ::testing::Test {
 protected:
  // The temporary folder's path is resolved first, since commands answer resolved paths; behind a
  // symbolic link the expected strings would otherwise differ.
  AgentCommands() : base_(*resolved_path(folder_.string())), root_(base_ + "/proj") {
    fs::create_directories(root_);
    // Both states must be managed before the first call, because the commands ask for them by
    // type.
    app_.states().manage<workspace::WorkspaceState>();
    searches_ = app_.states().manage<SearchState>().get();
    workspace::register_workspace_commands(table_);
    register_agent_tool_commands(table_);
    app_.set_commands(&table_);
    channel_.window("main")->listeners().add(std::string(batch_event), std::nullopt, 1);
  }

  // Kept out of the constructor so that tests can first check the answers of a window with no
  // workspace. A failed ASSERT ends only this helper, not the test that called it.
  void open_workspace() {
    auto answer = call("set_workspace_root", json({{"path", Value(root_)}}));
    ASSERT_TRUE(answer.ok) << answer.json;
  }

  // Goes through the records writer, so that paths of the temporary folder are escaped properly in
  // the arguments.
  static std::string json(std::initializer_list<std::pair<std::string, Value>> members) {
    records::Object object;
    for (const auto& [key, value] : members) object.push_back(key, value);
    return records::to_json(Value(std::move(object)));
  }

  testing::Answer call(std::string_view command, const std::string& args) {
    auto answer = channel_.call(command, args, "main");
    // A missing answer marks the test as failed but hands back a default Answer, so callers can go
    // on without checking an empty optional.
    EXPECT_TRUE(answer.has_value()) << command;
    return answer.value_or(testing::Answer{});
  }

  // Folds success and failure into one string to compare. A success is raw JSON, so a text answer
  // keeps its quotes, while a failure starts with "error: ".
  std::string answer_text(std::string_view command, const std::string& args) {
    auto answer = call(command, args);
    return answer.ok ? answer.json : "error: " + answer.error();
  }

  // Picks one search's payloads out of the window's events, in the order they were sent. Events
  // are not cleared between calls, so a second run with the same id adds to the first one's.
  std::vector<Value> batches(const std::string& search_id) {
    std::vector<Value> found;
    for (const auto& event : channel_.window("main")->events(batch_event)) {
      const Value* payload = event.find("payload");
      if (payload && payload->find("search_id")->as_string() == search_id) found.push_back(*payload);
    }
    return found;
  }

  TemporaryFolder folder_;
  // Declaration order matters in this block: base_ is built from folder_, root_ from base_, and
  // channel_ from app_ and table_.
  std::string base_;
  std::string root_;
  commands::Application app_;
  commands::CommandTable table_;
  testing::FakeChannel channel_{app_, table_};
  SearchState* searches_ = nullptr;
};

// Covers the guard in its three outcomes: no workspace, a refused path and an accepted one.
TEST_F(AgentCommands, GuardCommands) {
  const std::string outside_args = json({{"path", Value(base_ + "/elsewhere/x.ts")}, {"allowCredentialFiles", false}});
  EXPECT_EQ(answer_text("validate_agent_workspace_path", outside_args), "error: No workspace is open for window main");
  open_workspace();
  EXPECT_EQ(answer_text("validate_agent_workspace_path", outside_args),
            "error: Agent workspace paths must stay inside the current project.");
  // Neither src nor new.ts exists on disk, which shows that a path about to be created can be
  // validated.
  EXPECT_EQ(answer_text("validate_agent_workspace_path",
                        json({{"path", Value("src/new.ts")}, {"allowCredentialFiles", false}})),
            "\"" + root_ + "/src/new.ts\"");
  // Both copies of a.ts stay, in place; ../b.ts goes for leaving the project and .env for being a
  // credential file.
  EXPECT_EQ(answer_text("filter_agent_workspace_paths",
                        R"({"paths":["a.ts","../b.ts","a.ts",".env"],"allowCredentialFiles":false})"),
            R"(["a.ts","a.ts"])");
  EXPECT_EQ(answer_text("filter_agent_workspace_paths", R"({"paths":[],"allowCredentialFiles":true})"), "[]");
  EXPECT_EQ(answer_text("filter_agent_workspace_paths", R"({"paths":["a"]})"),
            "error: invalid args `allowCredentialFiles` for command `filter_agent_workspace_paths`: command "
            "filter_agent_workspace_paths missing required key allowCredentialFiles");
}

// Checks that credential files are searched by default but left out of the map by default.
TEST_F(AgentCommands, FileSearchMapAndOutsideReads) {
  open_workspace();
  write_file(root_ + "/package.json", "{\"name\": \"demo\"}\n");
  write_file(root_ + "/.env", "NAME=demo\n");
  // Both files hold "demo", so the default finds 2 matches in 2 files; without credential files
  // only package.json counts.
  EXPECT_TRUE(answer_text("search_files_regex", R"({"pattern":"demo","mode":null})")
                  .starts_with("\"Search results for \\\"demo\\\": 2 match(es) across 2 file(s)."));
  EXPECT_TRUE(answer_text("search_files_regex", R"({"pattern":"demo","includeCredentialFiles":false})")
                  .starts_with("\"Search results for \\\"demo\\\": 1 match(es) across 1 file(s)."));
  EXPECT_EQ(answer_text("search_files_regex", R"({"pattern":"demo","path":"../x"})"),
            "error: Agent workspace paths may not contain '..'.");

  // Comes after the files are written, because the map is built from what the indexer holds and
  // not from a fresh walk.
  ASSERT_TRUE(call("init_workspace_indexer", "{}").ok);
  auto map = call("get_workspace_map", "{}");
  ASSERT_TRUE(map.ok) << map.json;
  EXPECT_EQ(map.value().find("package_manager")->as_string(), "npm/yarn/pnpm");
  EXPECT_EQ(map.value().find("total_files")->as_unsigned(), 1u);  // .env left out unless asked
  auto with_credentials = call("get_workspace_map", R"({"includeCredentialFiles":true})");
  EXPECT_EQ(with_credentials.value().find("total_files")->as_unsigned(), 2u);

  // The root is a folder while directory is false, so the kinds do not agree.
  EXPECT_EQ(answer_text("validate_agent_external_read_path", json({{"path", Value(root_)}, {"directory", false}})),
            "error: The selected item is not the requested file or folder type.");
  // The size is the 16 characters of the JSON text plus its newline. The .env beside it does not
  // appear in the listing.
  EXPECT_EQ(answer_text("list_agent_external_folder", json({{"path", Value(root_)}})),
            R"([{"name":"package.json","is_dir":false,"size_bytes":17}])");
}

TEST_F(AgentCommands, ProjectTextSearchColumnsAndSkips) {
  // No workspace is open yet: the blank query is answered before the root is looked up, the next
  // one is not.
  EXPECT_EQ(answer_text("search_project_text", R"({"query":"  ","caseSensitive":false})"), "[]");
  EXPECT_EQ(answer_text("search_project_text", R"({"query":"x","caseSensitive":false})"),
            "error: No workspace is open for window main");
  open_workspace();
  write_file(root_ + "/a.txt", "CONFIG config Config\r\naaaa\n\xC4\xB0x config\n");
  // This and the next three files each hold the word but must give no match: a dependency folder,
  // a lock file, an image extension in capitals, and text that is not valid UTF-8.
  write_file(root_ + "/node_modules/m.txt", "config\n");
  write_file(root_ + "/package-lock.json", "config\n");
  write_file(root_ + "/photo.PNG", "config\n");
  write_file(root_ + "/latin1.txt", "config \xE9\n");
  auto path = root_ + "/a.txt";
  // Writes out the expected JSON of one match, so the key order is checked too. Line and column
  // both count from 1.
  auto match = [&](int line, int column, const std::string& preview) {
    return R"({"path":")" + path + R"(","line":)" + std::to_string(line) + R"(,"column":)" + std::to_string(column) +
           R"(,"preview":")" + preview + "\"}";
  };
  EXPECT_EQ(answer_text("search_project_text", R"({"query":" Config ","caseSensitive":false})"),
            "[" + match(1, 1, "CONFIG config Config") + "," + match(1, 8, "CONFIG config Config") + "," +
                match(1, 15, "CONFIG config Config") + "," + match(3, 5, "\xC4\xB0x config") + "]");
  EXPECT_EQ(answer_text("search_project_text", R"({"query":"Config","caseSensitive":true})"),
            "[" + match(1, 15, "CONFIG config Config") + "]");
  // Matches do not overlap: after the hit at column 1 the search goes on at column 3, so column 2
  // is not reported.
  EXPECT_EQ(answer_text("search_project_text", R"({"query":"aa","caseSensitive":true})"),
            "[" + match(2, 1, "aaaa") + "," + match(2, 3, "aaaa") + "]");
}

// A folder that cannot be read must not fail the search, and links must lead neither out of the
// project nor round in a circle.
TEST_F(AgentCommands, ProjectTextSearchSkipsUnreadableSubfoldersAndLinksOut) {
  open_workspace();
  write_file(root_ + "/a/first.txt", "needle\n");
  write_file(root_ + "/b/locked/hidden.txt", "needle\n");
  write_file(root_ + "/c/last.txt", "needle\n");
  write_file(base_ + "/outside/leak.txt", "needle\n");
  // Following either link would show as an extra path: the first reaches leak.txt outside the
  // root, the second leads back to the root itself.
  fs::create_directory_symlink(base_ + "/outside", root_ + "/link_out");
  fs::create_directory_symlink(root_, root_ + "/c/loop");
  ::chmod((root_ + "/b/locked").c_str(), 0);
  auto found = call("search_project_text", R"({"query":"needle","caseSensitive":true})");
  ASSERT_TRUE(found.ok) << found.json;
  // A set, because this test is about which files are found and not about their order.
  std::set<std::string> paths;
  const Value list = found.value();
  for (const auto& item : list.as_array()) paths.insert(item.find("path")->as_string());
  std::set<std::string> expected = {root_ + "/a/first.txt", root_ + "/c/last.txt"};
  if (::geteuid() == 0) expected.insert(root_ + "/b/locked/hidden.txt");  // root reads it anyway
  EXPECT_EQ(paths, expected);
}

// Follows a stream through its batches, the match limit, an early cancel, a late cancel and a
// blank query, with a fresh or reused id each time.
TEST_F(AgentCommands, ProjectTextStreamBatchesLimitAndCancels) {
  open_workspace();
  std::string lines;
  // More hits than one search hands on, so that the limit is reached within a single file.
  for (int index = 0; index < 1'100; ++index) lines += "hit\n";
  write_file(root_ + "/many.txt", lines);

  ASSERT_TRUE(call("search_project_text_stream", R"({"query":"hit","caseSensitive":false,"searchId":"s1"})").ok);
  auto sent = batches("s1");
  // 20 batches of 50 make 1,000 matches, and the closing batch is the 21st. The other 100 hits are
  // not sent, and stopping at the limit does not count as cancelled.
  ASSERT_EQ(sent.size(), 21u);
  for (std::size_t index = 0; index < 20; ++index) EXPECT_EQ(sent[index].find("matches")->as_array().size(), 50u);
  EXPECT_EQ(records::to_json(sent.back()),
            R"({"search_id":"s1","matches":[],"done":true,"cancelled":false,"error":null})");

  // A cancel sent just before the start is kept for that start.
  ASSERT_TRUE(call("cancel_project_text_search", R"({"searchId":"s2"})").ok);
  ASSERT_TRUE(call("search_project_text_stream", R"({"query":"hit","caseSensitive":false,"searchId":"s2"})").ok);
  sent = batches("s2");
  // The flag is already set when the walk starts, so only the closing batch goes out.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(records::to_json(sent[0]), R"({"search_id":"s2","matches":[],"done":true,"cancelled":true,"error":null})");

  // Neither that cancel nor a late one for the ended stream stops a new
  // stream with the same id.
  ASSERT_TRUE(call("cancel_project_text_search", R"({"searchId":"s2"})").ok);
  ASSERT_TRUE(call("search_project_text_stream", R"({"query":"hit","caseSensitive":false,"searchId":"s2"})").ok);
  sent = batches("s2");
  // The cancelled run's single batch is still among the window's events: 1 + 21 = 22.
  ASSERT_EQ(sent.size(), 22u);
  EXPECT_FALSE(sent.back().find("cancelled")->as_bool());

  ASSERT_TRUE(call("search_project_text_stream", R"({"query":" ","caseSensitive":false,"searchId":"s3"})").ok);
  EXPECT_EQ(records::to_json(batches("s3").at(0)),
            R"({"search_id":"s3","matches":[],"done":true,"cancelled":false,"error":null})");
}

// Uses the stream functions directly to hold a stream open while it is cancelled; in the tests
// above each search has already ended when call() returns.
TEST_F(AgentCommands, CancelReachesARunningStream) {
  auto stream = start_project_stream(*searches_, "run");
  ASSERT_TRUE(stream.ok());
  EXPECT_FALSE(stream->cancel->load());
  ASSERT_TRUE(cancel_project_stream(*searches_, "run").ok());
  EXPECT_TRUE(stream->cancel->load());
  end_project_stream(*searches_, *stream);
  auto streams = searches_->streams.lock();
  // Ending the stream removes its entry, and a cancel that reached a running stream is not kept
  // for a later start.
  EXPECT_TRUE((*streams)->running.empty());
  EXPECT_TRUE((*streams)->cancelled_before_start.empty());
}

}  // namespace
}  // namespace tovrane::search
