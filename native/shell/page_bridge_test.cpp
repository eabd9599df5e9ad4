// The checks before dispatch, in their order, through ShellCore::receive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "shell/services/services.hpp"
#include "shell/shell_test_support.hpp"

namespace tovrane::shell {
namespace {

using testing::call_message;
using testing::RecordingWindow;

// Ends in "f", so replacing the last character with "0" gives a wrong key of the same length.
const std::string key = "0123456789abcdef0123456789abcdef";

// Puts a ShellCore between a small command table and a RecordingWindow labelled "main". Tests hand
// raw message text to receive and read back what the window recorded: a result under the id given
// to call_message, a rejection under that id plus one.
class PageBridgeTest : public ::testing::Test {
 protected:
  PageBridgeTest() {
    table.add_sync(
        "greet", [](std::string name) -> Result<std::string> { return "Hello, " + name + "!"; },
        commands::arg<std::string>("name"));
    // Echoes whether any field the bridge reads reached the arguments.
    table.add_sync(
        "reserved_fields",
        [](std::optional<records::Value> cmd, std::optional<records::Value> invoke_key,
           std::optional<records::Value> module, std::optional<records::Value> other) -> Result<records::Value> {
          // An absent field is echoed as null, and the fixed push order lets the test compare the
          // answer as exact JSON text.
          records::Object seen;
          seen.push_back("cmd", cmd ? *cmd : records::Value());
          seen.push_back("key", invoke_key ? *invoke_key : records::Value());
          seen.push_back("module", module ? *module : records::Value());
          seen.push_back("other", other ? *other : records::Value());
          return records::Value(std::move(seen));
        },
        commands::arg<std::optional<records::Value>>("cmd"),
        commands::arg<std::optional<records::Value>>("__invokeKey"),
        commands::arg<std::optional<records::Value>>("__module"),
        commands::arg<std::optional<records::Value>>("other"));
    ShellHooks hooks;
    // With this hook set, page_loaded leaves showing the window to the hook, so here the window is
    // only noted, not shown.
    hooks.page_loaded = [this](ShellWindow& loaded, const std::string& url) {
      loaded_urls.push_back(loaded.label() + " " + url);
    };
    core = std::make_unique<ShellCore>(app, table, generated_configuration(), hooks, key);
    services::add_all_services(*core);
    window = std::make_shared<RecordingWindow>(app, "main");
    core->window_created(window);
  }

  std::vector<PageMessage> console_lines() const {
    std::vector<PageMessage> lines;
    for (auto& message : window->messages())
      if (message.kind == PageMessage::Kind::console) lines.push_back(message);
    return lines;
  }

  // app and table are declared before core so that they outlive it: members are destroyed in
  // reverse order, and core is built from both.
  commands::Application app;
  commands::CommandTable table;
  std::unique_ptr<ShellCore> core;
  std::shared_ptr<RecordingWindow> window;
  std::vector<std::string> loaded_urls;
};

TEST_F(PageBridgeTest, MessagesThatAreNotCallMessagesGoToTheConsoleUnanswered) {
  struct Case {
    std::string text;
    std::string console;
  };
  // No case carries a key, which shows that the header is checked before the key. "not json" fails
  // in the full parse; "[1]" parses and is refused by read_header; the others fail on the fields
  // first_look collected. 4294967296 is one more than the largest u32.
  std::vector<Case> cases = {
      {"not json", "JSON error: expected ident at line 1 column 2"},
      {"[1]", "JSON error: invalid type: sequence, expected a call message"},
      {R"({"callback":1,"error":2})", "JSON error: missing field `cmd`"},
      {R"({"cmd":5,"callback":1,"error":2})", "JSON error: invalid type: integer `5`, expected a string"},
      {R"({"cmd":"greet","error":2})", "JSON error: missing field `callback`"},
      {R"({"cmd":"greet","callback":"1","error":2})", "JSON error: invalid type: string \"1\", expected u32"},
      {R"({"cmd":"greet","callback":-1,"error":2})", "JSON error: invalid value: integer `-1`, expected u32"},
      {R"({"cmd":"greet","callback":4294967296,"error":2})",
       "JSON error: invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& test : cases) {
    std::size_t before = window->messages().size();
    core->receive(window, test.text);
    auto messages = window->messages();
    // Exactly one new message means the console line came without an answer, even where one of the
    // callback ids was usable. Messages pile up over the loop, hence the count taken before.
    ASSERT_EQ(messages.size(), before + 1) << test.text;
    EXPECT_EQ(messages.back().kind, PageMessage::Kind::console) << test.text;
    EXPECT_EQ(messages.back().level, "error");
    EXPECT_EQ(messages.back().text, test.console);
  }
}

TEST_F(PageBridgeTest, AMessageWithoutThisRunsKeyIsDroppedWithOneStandardErrorLine) {
  // No key text, a key of another length, and one that differs from the right key only in its last
  // character.
  for (std::string given : {std::string(), std::string("another-run-key"), key.substr(0, key.size() - 1) + "0"}) {
    ::testing::internal::CaptureStderr();
    core->receive(window, call_message("greet", 10, given, R"("name":"x")"));
    std::string printed = ::testing::internal::GetCapturedStderr();
    // receive tests the key after the first look and again after the full parse; a single line
    // shows that the first failure ends the message.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_NE(printed.find("invoke key"), std::string::npos);
  }
  // A key of the wrong type is no key either.
  ::testing::internal::CaptureStderr();
  // carries_key asks for a string before it compares, so the number 5 is refused without being
  // converted.
  core->receive(window, R"({"cmd":"greet","callback":10,"error":11,"name":"x","__invokeKey":5})");
  ::testing::internal::GetCapturedStderr();
  // Covers all four dropped messages: the page gets neither an answer nor a console line.
  EXPECT_TRUE(window->messages().empty());
  // The page's own value for the key loses to the one the call entry adds last.
  core->receive(window, R"({"cmd":"greet","callback":12,"error":13,"name":"x","__invokeKey":"page","__invokeKey":")" +
                            key + "\"}");
  // Both first_look and the full parse must keep the last of two equal names. If either kept the
  // first, its key check would see "page" and drop the call.
  ASSERT_TRUE(window->answer(12));
  EXPECT_EQ(window->answer(12)->as_string(), "Hello, x!");
}

// Without the key the body is only looked over, never read into values: a
// body too deep to read is dropped as keyless, not reported as too deep.
TEST_F(PageBridgeTest, AKeylessMessageIsDroppedBeforeItsBodyIsRead) {
  // 200 nested arrays, deeper than the parser accepts but still well-formed JSON.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  ::testing::internal::CaptureStderr();
  // first_look passes over "name" with skip_value. If that gave up at this depth, the full parse
  // would run and put its recursion error on the console, which the checks below would catch.
  core->receive(window, call_message("greet", 20, "", "\"name\":" + deep));
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("invoke key"), std::string::npos);
  EXPECT_TRUE(window->messages().empty());
  // With the key it is read, and the reader's limit speaks.
  core->receive(window, call_message("greet", 22, key, "\"name\":" + deep));
  // The ids 22 and 23 are valid but stay unanswered, since parsing fails before a ReplyChannel
  // exists.
  ASSERT_EQ(window->messages().size(), 1u);
  EXPECT_EQ(window->messages().back().text.rfind("JSON error: recursion limit exceeded", 0), 0u);
}

TEST_F(PageBridgeTest, InitializedGoesToThePageLoadHookAndClearsTheListenerRecord) {
  // Gives page_loaded something to clear; without this entry the wants check below would pass on
  // an empty registry.
  window->listeners().add("file-changes", std::nullopt, 7);
  core->receive(window, call_message("__initialized", 0, key, R"("url":"tovrane-app://localhost/index.html")"));
  ASSERT_EQ(loaded_urls.size(), 1u);
  EXPECT_EQ(loaded_urls[0], "main tovrane-app://localhost/index.html");
  EXPECT_FALSE(window->listeners().wants("file-changes", "main"));
  // The message is handled before a ReplyChannel is made, so callback id 0 gets no answer.
  EXPECT_TRUE(window->messages().empty());
}

TEST_F(PageBridgeTest, WithoutAPageLoadHookTheShellShowsTheWindow) {
  commands::CommandTable empty;
  // A second core with no hooks, so page_loaded falls through to window->show(). It borrows the
  // fixture's window, whose shown counter starts at zero because the fixture's own core has a
  // hook.
  ShellCore bare(app, empty, generated_configuration(), ShellHooks{}, key);
  bare.receive(window, call_message("__initialized", 0, key, R"("url":"x")"));
  EXPECT_EQ(window->shown, 1);
}

TEST_F(PageBridgeTest, CallsFromAPageThatIsNotTheApplicationsAreRejected) {
  // Only the page differs from a good call: the key is right and the command exists, so the
  // rejection can come only from the page check.
  window->application_page = false;
  window->url = "https://example.invalid/";
  core->receive(window, call_message("greet", 20, key, R"("name":"x")"));
  ASSERT_TRUE(window->answer(21));
  EXPECT_NE(window->answer(21)->as_string().find("https://example.invalid/"), std::string::npos);
  // The success callback stays silent, so the page gets no greeting along with the refusal.
  EXPECT_FALSE(window->answer(20));
}

TEST_F(PageBridgeTest, TheModuleFieldRoutesToTheScriptServicesUnderTheAllowlist) {
  core->receive(window, call_message("version", 30, key, R"("__module":"app")"));
  ASSERT_TRUE(window->answer(30));
  // A literal, to be changed together with the version the app service answers.
  EXPECT_EQ(window->answer(30)->as_string(), "0.1.5");

  struct Refusal {
    std::string module, command, error;
  };
  // The first four name a known module without that operation. "clipboard" is not a module at all,
  // which receive words differently so that a misspelt service can be told from a refused
  // operation.
  std::vector<Refusal> refusals = {
      {"app", "show", "app.show not allowed by the application's configuration"},
      {"window", "set_title", "window.set_title not allowed by the application's configuration"},
      {"window", "set_size", "window.set_size not allowed by the application's configuration"},
      {"dialog", "save", "dialog.save not allowed by the application's configuration"},
      {"clipboard", "read_text", "unknown shell service `clipboard`"},
  };
  // Each call takes a pair of ids, 40 and 41, then 42 and 43. Fresh pairs keep an earlier answer
  // from satisfying a later check.
  std::uint32_t id = 40;
  for (const auto& refusal : refusals) {
    core->receive(window, call_message(refusal.command, id, key, "\"__module\":\"" + refusal.module + "\""));
    ASSERT_TRUE(window->answer(id + 1)) << refusal.module << "." << refusal.command;
    EXPECT_EQ(window->answer(id + 1)->as_string(), refusal.error);
    id += 2;
  }
  // The refused set_title must not have reached the window either.
  EXPECT_TRUE(window->title_text.empty());
}

TEST_F(PageBridgeTest, ServiceOperationsBindAndAnswerAsCommandsDo) {
  // Hides the fixture's command table of the same name. What is added here is reached only by
  // messages that carry the module field.
  ServiceTable& table = core->services();
  // Operations added with add_now have answered by the time receive returns, so the loop below
  // reads each answer without waiting.
  table.add_now(
      "probe", "twice",
      [](std::uint32_t count) -> Result<std::vector<std::uint32_t>> {
        return {{count, count}};
      },
      commands::arg<std::uint32_t>("count"));
  table.add_now("probe", "boom", []() -> Result<void> { throw std::runtime_error("broken invariant"); });
  table.add_blocking("probe", "late_boom", []() -> Result<void> { throw std::runtime_error("broken invariant"); });
  struct Case {
    std::string command, fields;
    bool ok;
    std::string answer;  // result JSON, or the error text
  };
  // "sure_not" is never added, but the additions above made "probe" a known module, so the refusal
  // is "not allowed" and not "unknown shell service". A body that throws must come back as an
  // error text instead of leaving receive as an exception.
  std::vector<Case> cases = {
      {"twice", R"("count":3)", true, "[3,3]"},
      {"twice", "", false,
       "invalid args `count` for command `probe.twice`: command probe.twice missing required key count"},
      {"twice", R"("count":-1)", false,
       "invalid args `count` for command `probe.twice`: invalid value: integer `-1`, expected u32"},
      {"boom", "", false, "command probe.boom panicked with message \"broken invariant\""},
      {"sure_not", "", false, "probe.sure_not not allowed by the application's configuration"},
  };
  std::uint32_t id = 80;
  for (const auto& c : cases) {
    // The comma is added only when fields follow, since a trailing one would make the message
    // invalid JSON.
    std::string fields = R"("__module":"probe")" + (c.fields.empty() ? "" : "," + c.fields);
    core->receive(window, call_message(c.command, id, key, fields));
    auto answer = window->answer(c.ok ? id : id + 1);
    ASSERT_TRUE(answer) << c.command << " " << c.fields;
    EXPECT_EQ(c.ok ? records::to_json(*answer) : answer->as_string(), c.answer);
    id += 2;
  }
  // A body on the blocking pool that throws is answered too, and the process goes on.
  core->receive(window, call_message("late_boom", id, key, R"("__module":"probe")"));
  // The body runs on another thread, so the answer is polled for: up to 500 waits of 10 ms, about
  // 5 seconds, ending as soon as it arrives.
  for (int i = 0; i < 500 && !window->answer(id + 1); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(window->answer(id + 1));
  // The task number varies, so the text is matched by pattern; MatchesRegex must match the whole
  // string.
  EXPECT_THAT(window->answer(id + 1)->as_string(),
              ::testing::MatchesRegex("task [0-9]+ panicked with message \"broken invariant\""));
}

TEST_F(PageBridgeTest, EverythingElseIsDispatchedWithoutTheFieldsTheBridgeReads) {
  // The message does carry cmd and the invoke key, so their nulls show that receive erased them.
  // module is null because none was sent; a message with one would have gone to a service. "other"
  // shows that ordinary arguments still arrive.
  core->receive(window, call_message("reserved_fields", 50, key, R"("other":[1])"));
  ASSERT_TRUE(window->answer(50));
  EXPECT_EQ(records::to_json(*window->answer(50)), R"({"cmd":null,"key":null,"module":null,"other":[1]})");

  // Command names are matched by case: "greet" exists, "Greet" does not.
  core->receive(window, call_message("Greet", 52, key, R"("name":"x")"));
  ASSERT_TRUE(window->answer(53));
  EXPECT_EQ(window->answer(53)->as_string(), "command Greet not found");

  // The header is complete, so the missing argument is a rejection the caller receives, not a
  // console line.
  core->receive(window, call_message("greet", 54, key));
  ASSERT_TRUE(window->answer(55));
  EXPECT_EQ(window->answer(55)->as_string(),
            "invalid args `name` for command `greet`: command greet missing required key name");
}

TEST_F(PageBridgeTest, PageListenersDecideWhichWindowsAWindowEmissionReaches) {
  auto other = std::make_shared<RecordingWindow>(app, "workspace-1");
  core->window_created(other);
  // Bound to "main": hears main's emissions, not workspace-1's.
  core->receive(window,
                call_message("listen", 60, key,
                             R"("__module":"event","event":"terminal-raw-output","windowLabel":"main","handler":9)"));
  ASSERT_TRUE(window->answer(60));
  // Kept because unlisten at the end must name this registration by its id.
  auto listener_id = window->answer(60)->as_unsigned();
  EXPECT_TRUE(window->listeners().wants("terminal-raw-output", "main"));
  EXPECT_FALSE(window->listeners().wants("terminal-raw-output", "workspace-1"));

  // A bad name registers nothing.
  core->receive(window,
                call_message("listen", 62, key, R"("__module":"event","event":"a.b","windowLabel":null,"handler":9)"));
  ASSERT_TRUE(window->answer(63));
  // The rejection alone would not show that nothing was registered before the name was refused.
  EXPECT_FALSE(window->listeners().wants("a.b", "main"));

  // A page emission without a label reaches every window, the sender too.
  core->receive(other,
                call_message("emit", 64, key, R"("__module":"event","event":"file-changed","payload":{"path":"/a"})"));
  ASSERT_TRUE(other->answer(64));
  // Collects event deliveries in order of arrival and skips the answers the same window recorded.
  // delivery is dereferenced only for event messages.
  auto delivered = [](const RecordingWindow& target) {
    std::vector<std::string> texts;
    for (auto& message : target.messages())
      if (message.kind == PageMessage::Kind::event) texts.push_back(*message.delivery);
    return texts;
  };
  std::string expected = R"({"event":"file-changed","windowLabel":null,"payload":{"path":"/a"}})";
  // Neither window listens for "file-changed", yet each gets it exactly once, so an emission
  // without a label is not filtered by the listener registry.
  EXPECT_EQ(delivered(*window), std::vector<std::string>{expected});
  EXPECT_EQ(delivered(*other), std::vector<std::string>{expected});

  core->receive(window, call_message("unlisten", 66, key,
                                     R"("__module":"event","event":"terminal-raw-output","eventId":)" +
                                         std::to_string(listener_id)));
  ASSERT_TRUE(window->answer(66));
  EXPECT_FALSE(window->listeners().wants("terminal-raw-output", "main"));
}

}  // namespace
}  // namespace tovrane::shell
