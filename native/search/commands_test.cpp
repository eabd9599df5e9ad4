// The search commands as the page calls them: registry, batches as events,
// replace and undo with their skips and the undo history.
#include "search/commands.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "records/json.hpp"
#include "search/search_state.hpp"
#include "testing/fake_page.hpp"
#include "testing/temporary_folder.hpp"
#include "workspace/commands.hpp"
#include "workspace/workspace_state.hpp"

namespace tovrane::search {
namespace {

namespace fs = std::filesystem;
using records::Value;

// Runs the real command table behind a fake page: a test sends JSON arguments through the channel
// and checks the JSON answers, the recorded events, the files on disk and, through searches_, the
// registry itself.
class SearchCommands : public ::testing::Test {
 protected:
  SearchCommands() {
    // The workspace is a subfolder of the temporary folder, which leaves room beside it for files
    // that lie outside the project.
    root_ = base_.path() / "work";
    fs::create_directories(root_);
    app_.states().manage<workspace::WorkspaceState>();
    searches_ = app_.states().manage<WorkspaceSearchState>().get();
    workspace::register_workspace_commands(table_);
    register_search_commands(table_);
    app_.set_commands(&table_);
  }

  // Adds the batch listener before it sets the root, so the window is already listening when a
  // test starts a search.
  void open_workspace(const std::string& label = "main") {
    auto window = channel_.window(label);
    window->listeners().add("workspace-search-batch", std::nullopt, 1);
    auto answer = channel_.call("set_workspace_root", json_args({{"path", Value(root_.string())}}), label);
    // A failed ASSERT in a helper leaves only the helper; the test that called it goes on.
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->json : "no answer");
  }

  // Creates missing parent folders and writes in binary mode, so line endings such as "\r\n" reach
  // the disk byte for byte.
  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }
  std::string read(const std::string& relative) {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  static std::string json_args(std::initializer_list<std::pair<std::string, Value>> members) {
    records::Object object;
    for (const auto& [key, value] : members) object.push_back(key, value);
    return records::to_json(Value(std::move(object)));
  }

  testing::Answer call(std::string_view command, std::string args, const std::string& label = "main") {
    auto answer = channel_.call(command, args, label);
    // A missing answer is recorded as a failure and replaced by a default one, so the test can
    // continue without dereferencing nothing.
    EXPECT_TRUE(answer.has_value()) << command;
    return answer.value_or(testing::Answer{});
  }

  // The batch payloads of one search id that window received.
  std::vector<Value> batches(const std::string& search_id, const std::string& label = "main") {
    std::vector<Value> found;
    for (const auto& event : channel_.window(label)->events("workspace-search-batch")) {
      const Value* payload = event.find("payload");
      if (payload && payload->find("search_id")->as_string() == search_id) found.push_back(*payload);
    }
    return found;
  }

  // Options and targets are given as JSON text and must parse, since the results are dereferenced
  // directly. A failure comes back as "error: " plus its message, which lets a test compare one
  // string in either case.
  std::string replace(std::string query, std::string replacement, std::string targets, std::string options = "{}") {
    records::Object object;
    object.push_back("query", Value(query));
    object.push_back("replacement", Value(replacement));
    auto options_value = records::parse(options);
    auto targets_value = records::parse(targets);
    object.push_back("options", *options_value);
    object.push_back("targets", *targets_value);
    auto answer = call("replace_in_workspace", records::to_json(Value(std::move(object))));
    return answer.ok ? answer.json : "error: " + answer.error();
  }

  std::string undo(const std::string& undo_id) {
    auto answer = call("undo_workspace_replace", json_args({{"undoId", Value(undo_id)}}));
    return answer.ok ? answer.json : "error: " + answer.error();
  }

  // Gives an empty string when the outcome has a null id, which is what a replace that changed no
  // file answers.
  static std::string undo_id_of(const std::string& outcome_json) {
    auto parsed = records::parse(outcome_json);
    const Value* id = parsed->find("undoId");
    return id && id->is_string() ? id->as_string() : std::string();
  }

  std::size_t running_searches() {
    auto locked = searches_->searches.lock();
    return (*locked)->size();
  }

  tovrane::testing::TemporaryFolder base_;
  fs::path root_;
  commands::Application app_;
  commands::CommandTable table_;
  // Must stay below app_ and table_: members are initialized in the order of declaration, and the
  // channel is built from both.
  testing::FakeChannel channel_{app_, table_};
  WorkspaceSearchState* searches_ = nullptr;
};

TEST_F(SearchCommands, SearchStreamsBatchesAndAnswersNull) {
  open_workspace();
  // One file holds the word in its text and the other in its name, so each must turn up in a
  // different list.
  write("src/a.txt", "alpha needle\n");
  write("needle.md", "nothing\n");
  auto answer = call("search_workspace_stream", R"({"query":"needle","options":{},"searchId":"s1"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  auto sent = batches("s1");
  ASSERT_GE(sent.size(), 2u);
  const Value& last = sent.back();
  EXPECT_TRUE(last.find("done")->as_bool());
  EXPECT_EQ(last.find("files_searched")->as_unsigned(), 2u);
  std::set<std::string> files, names;
  // Results are gathered over all batches, because the test does not fix how they are divided
  // among them.
  for (const auto& batch : sent) {
    for (const auto& file : batch.find("files")->as_array()) files.insert(file.find("relative")->as_string());
    for (const auto& name : batch.find("names")->as_array()) names.insert(name.find("relative")->as_string());
  }
  EXPECT_EQ(files, std::set<std::string>{"src/a.txt"});
  EXPECT_EQ(names, std::set<std::string>{"needle.md"});
  EXPECT_EQ(running_searches(), 0u);
}

TEST_F(SearchCommands, EmptyQueriesNoWorkspaceAndFailures) {
  // No workspace is set yet, so the call ends while resolving the root, before the walk; hence no
  // "Search failed: " prefix.
  auto none = call("search_workspace_stream", R"({"query":"x","options":{},"searchId":"s0"})");
  EXPECT_EQ(none.error(), "No workspace is open for window main");

  open_workspace();
  // Three spaces trim to nothing, so the answer is a single finished batch with no file searched.
  // The options are an empty array here, which is accepted as well as an empty object.
  auto blank = call("search_workspace_stream", R"({"query":"   ","options":[],"searchId":"s1"})");
  ASSERT_TRUE(blank.ok);
  auto sent = batches("s1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(records::to_json(sent[0]),
            R"({"search_id":"s1","files":[],"names":[],"done":true,"cancelled":false,"limit_hit":false,)"
            R"("files_searched":0,"error":null})");
  EXPECT_EQ(running_searches(), 0u);

  // The 64 letters can be divided among the nested groups in 2^63 ways, and the final "b" makes
  // each of them fail, so a backtracking engine has to give up. The call then fails, and its
  // registry entry must still be gone.
  write("hostile.txt", std::string(64, 'a') + "b\n");
  auto hostile =
      call("search_workspace_stream", R"j({"query":"(a+)+$","options":{"usePattern":true},"searchId":"s2"})j");
  ASSERT_FALSE(hostile.ok);
  EXPECT_TRUE(hostile.error().starts_with("Search failed: the pattern needs too much backtracking")) << hostile.error();
  EXPECT_EQ(running_searches(), 0u);

  auto look_ahead =
      call("search_workspace_stream", R"j({"query":"a(?=b)","options":{"usePattern":true},"searchId":"s3"})j");
  // A pattern that is refused does not fail the call: the answer is a success, and the reason
  // travels in the error field of the only batch.
  ASSERT_TRUE(look_ahead.ok);
  auto refused = batches("s3");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].find("error")->as_string(),
            "This pattern isn't valid: look-around, including look-ahead and look-behind, is not supported");

  auto bad_options =
      call("search_workspace_stream", R"({"query":"x","options":{"contextLines":null},"searchId":"s4"})");
  // The null is rejected while the arguments are decoded, so the message names the argument and
  // the command rather than the search.
  EXPECT_EQ(bad_options.error(),
            "invalid args `options` for command `search_workspace_stream`: invalid type: null, expected u64");
}

TEST_F(SearchCommands, RegistryCancelsOnlyTheSameWindowsSearches) {
  auto first = register_search(*searches_, "main", "a");
  auto other_window = register_search(*searches_, "side", "a");
  ASSERT_TRUE(first.ok() && other_window.ok());
  auto second = register_search(*searches_, "main", "a");  // same id again
  ASSERT_TRUE(second.ok());
  // Registering the same window and id again raises the flag of the older search; the entry with
  // the same id in the other window is untouched.
  EXPECT_TRUE((*first)->load());
  EXPECT_FALSE((*other_window)->load());
  // The older search ending must not remove the newer entry of its key.
  unregister_search(*searches_, search_key("main", "a"), *first);
  // Two entries remain, the newer one of "main" and the one of "side", because the flag passed in
  // no longer matched the entry under that key.
  EXPECT_EQ(running_searches(), 2u);
  unregister_search(*searches_, search_key("main", "a"), *second);
  EXPECT_EQ(running_searches(), 1u);

  // Cancelling from another window, or an unknown id, changes nothing.
  open_workspace("main");
  EXPECT_TRUE(call("cancel_workspace_search", R"({"searchId":"a"})", "main").ok);
  EXPECT_TRUE(call("cancel_workspace_search", R"({"searchId":"zzz"})", "side").ok);
  EXPECT_FALSE((*other_window)->load());
  // The label and id now match, so the flag goes up. The entry itself stays registered until the
  // window's searches are cancelled below.
  EXPECT_TRUE(call("cancel_workspace_search", R"({"searchId":"a"})", "side").ok);
  EXPECT_TRUE((*other_window)->load());
  ASSERT_TRUE(cancel_window_searches(*searches_, "side").ok());
  EXPECT_EQ(running_searches(), 0u);
}

TEST_F(SearchCommands, TwoWindowsSearchSideBySide) {
  for (int n = 0; n < 50; ++n) write("f" + std::to_string(n) + ".txt", "needle\n");
  open_workspace("main");
  open_workspace("side");
  // Posting does not wait for the answer, so the second search can start while the first is still
  // running; both answers are awaited afterwards.
  auto main_call =
      channel_.post("search_workspace_stream", R"({"query":"needle","options":{},"searchId":"m"})", "main");
  auto side_call =
      channel_.post("search_workspace_stream", R"({"query":"needle","options":{},"searchId":"s"})", "side");
  ASSERT_TRUE(channel_.window("main")->wait_answer(main_call));
  ASSERT_TRUE(channel_.window("side")->wait_answer(side_call));
  for (auto [label, id] : {std::pair{"main", "m"}, std::pair{"side", "s"}}) {
    auto sent = batches(id, label);
    ASSERT_FALSE(sent.empty());
    // Neither search may cancel the other or take over part of its count: each window must see all
    // 50 files.
    EXPECT_FALSE(sent.back().find("cancelled")->as_bool()) << label;
    EXPECT_EQ(sent.back().find("files_searched")->as_unsigned(), 50u) << label;
  }
}

TEST_F(SearchCommands, ReplaceWritesChosenMatchesAndUndoRestores) {
  open_workspace();
  write("a.txt", "key: one\r\nkey: two\r\n");
  write("b.txt", "key\n");
  write("c.txt", "key key\n");
  ::chmod(path("a.txt").c_str(), 0640);
  // Targets come in two forms, an object with spots and a pair of path and null. The spot [2,0]
  // picks the match on the second line of a.txt, null leaves the choice open so the match in b.txt
  // is taken, and the empty list for c.txt selects nothing.
  std::string targets = R"([{"path":")" + path("a.txt") + R"(","spots":[[2,0]]},[")" + path("b.txt") +
                        R"(",null],{"path":")" + path("c.txt") + R"(","spots":[]}])";
  std::string outcome = replace("key", "KEY", targets);
  std::string undo_id = undo_id_of(outcome);
  ASSERT_TRUE(undo_id.starts_with("main-")) << outcome;
  // Two files with one replacement each. The file whose list of spots was empty is reported as
  // skipped, with its path and a reason.
  EXPECT_EQ(outcome, R"({"undoId":")" + undo_id + R"(","filesChanged":2,"replacements":2,"skipped":[{"path":")" +
                         path("c.txt") + R"(","reason":"Changed since the search; search again"}]})");
  // The first line keeps its lower-case key, since it was not chosen, and both line endings
  // survive the rewrite.
  EXPECT_EQ(read("a.txt"), "key: one\r\nKEY: two\r\n");
  EXPECT_EQ(read("b.txt"), "KEY\n");
  struct stat status;
  ASSERT_EQ(::stat(path("a.txt").c_str(), &status), 0);
  // The mask leaves the permission bits alone; the mode set before the replace must still be there
  // after it.
  EXPECT_EQ(status.st_mode & 07777, 0640u);

  // An edit made after the replace must win over the undo, so b.txt is skipped and just a.txt is
  // restored.
  write("b.txt", "edited\n");
  EXPECT_EQ(undo(undo_id), R"({"restored":1,"skipped":[{"path":")" + path("b.txt") +
                               R"(","reason":"Edited after the replace, left as is"}]})");
  EXPECT_EQ(read("a.txt"), "key: one\r\nkey: two\r\n");
  EXPECT_EQ(read("b.txt"), "edited\n");
  // The first undo used up the id, although it had skipped one of the files.
  EXPECT_EQ(undo(undo_id), "error: This replace can no longer be undone.");
}

TEST_F(SearchCommands, ReplaceSkipsWhatItMayNotOrCannotWrite) {
  open_workspace();
  // The sibling's name starts with the workspace's own name, so comparing paths as plain strings
  // would wrongly place "work2" inside "work".
  fs::create_directories(base_.path() / "work2");
  std::ofstream(base_.path() / "work2" / "x.txt") << "key";
  // The byte E9 opens a three-byte UTF-8 sequence, and the "y" after it cannot continue one, so
  // the file is not valid UTF-8.
  write("latin1.txt", "k\xE9y key");
  // Its new text is past the file size limit set below, which holds for every user.
  write("big.txt", "key" + std::string(100'000, 'x'));
  write("ok.txt", "key");
  fs::create_symlink(path("ok.txt"), root_ / "link.txt");
  std::string targets = R"([[")" + (base_.path() / "work2" / "x.txt").string() + R"(",null],[")" + path("missing.txt") +
                        R"(",null],[")" + path("latin1.txt") + R"(",null],[")" + path("big.txt") + R"(",null],[")" +
                        path("link.txt") + R"(",null]])";
  struct rlimit unlimited;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  // The soft limit drops to 65536 bytes, less than the 100003 of big.txt. The hard limit is kept,
  // so the old soft limit can be set again without privileges.
  struct rlimit small = {64 * 1024, unlimited.rlim_max};
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error that the replace can report.
  auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto parsed = records::parse(replace("key", "KEY", targets));
  ::setrlimit(RLIMIT_FSIZE, &unlimited);
  // The limit and the signal handler hold for the whole process, so both are put back before the
  // first assertion that could leave the test early.
  std::signal(SIGXFSZ, old_signal);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->find("filesChanged")->as_unsigned(), 1u);
  std::vector<std::string> reasons;
  for (const auto& skip : parsed->find("skipped")->as_array()) reasons.push_back(skip.find("reason")->as_string());
  // Reasons follow the order of the targets. The missing file is reported as outside the project
  // too, and the link has no entry because its replace succeeded.
  EXPECT_EQ(reasons, (std::vector<std::string>{"Outside this project", "Outside this project",
                                               "Couldn't read: stream did not contain valid UTF-8",
                                               "Couldn't save: File too large (os error 27)"}));
  // The replace went through the link: the file it points to has the new text, and the link has
  // not been turned into a regular file.
  EXPECT_EQ(read("ok.txt"), "KEY");
  EXPECT_TRUE(fs::is_symlink(root_ / "link.txt"));

  // No match means nothing is written, so the id is null and the file is listed as skipped.
  EXPECT_EQ(replace("absent", "x", R"([[")" + path("ok.txt") + R"(",null]])"),
            R"({"undoId":null,"filesChanged":0,"replacements":0,"skipped":[{"path":")" + path("ok.txt") +
                R"(","reason":"Changed since the search; search again"}]})");
  // The list of targets is empty, yet the call fails, because the pattern is compiled before the
  // targets are looked at.
  EXPECT_EQ(replace("(", "x", "[]", R"({"usePattern":true})"),
            "error: This pattern isn't valid: missing closing parenthesis at character 1");
}

TEST_F(SearchCommands, PatternReplaceUsesTemplates) {
  open_workspace();
  write("pairs.txt", "left:right\nprice: 5\n");
  std::string targets = R"([[")" + path("pairs.txt") + R"(",null]])";
  // The groups swap sides, turning "left:right" into "right:left". The second line does not match,
  // since a space follows its colon.
  replace(R"j((?<a>\w+):(\w+))j", "$2:${a}", targets, R"({"usePattern":true})");
  EXPECT_EQ(read("pairs.txt"), "right:left\nprice: 5\n");
  // In the template "$$" stands for one dollar sign and "$1" for the first group, so 5 becomes $5.
  replace(R"j((\d+))j", "$$$1", targets, R"({"usePattern":true})");
  EXPECT_EQ(read("pairs.txt"), "right:left\nprice: $5\n");
}

TEST_F(SearchCommands, UndoHistoryKeepsTheTwentyNewest) {
  open_workspace();
  std::vector<std::string> ids;
  // One round more than the history holds, so the last replace pushes out the first. Each round
  // writes new text, which makes every replace change the file.
  for (int n = 0; n < 21; ++n) {
    write("f.txt", "v" + std::to_string(n));
    ids.push_back(undo_id_of(replace("v", "w", R"([[")" + path("f.txt") + R"(",null]])")));
  }
  // Replaces within one millisecond still get their own ids.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 21u);
  EXPECT_EQ(undo(ids[0]), "error: This replace can no longer be undone.");
  // The newest entry is still there, and undoing it turns "w20" back into "v20".
  EXPECT_EQ(undo(ids[20]), R"({"restored":1,"skipped":[]})");
  EXPECT_EQ(read("f.txt"), "v20");
}

}  // namespace
}  // namespace tovrane::search
