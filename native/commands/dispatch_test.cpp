// Calls travel the way a page makes them: name matching, binding of every
// argument kind with the reader's reasons, answers and panics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "commands/command_table.hpp"
#include "records/record.hpp"
#include "records/text_stream.hpp"
#include "records/written.hpp"
#include "testing/fake_page.hpp"

namespace tovrane::commands {
namespace {

using records::Value;
using testing::FakeChannel;

// Signatures of real commands, with bodies that echo what was bound.
void register_echo_commands(CommandTable& table) {
  // Values reach the body by position while the page sends them by key, so the arg list must
  // follow the lambda's parameter order. With rows and cols swapped in that list, both being u16,
  // the code would still compile and only the echoed text would show it.
  table.add_async(
      "resize_terminal",
      [](std::string id, std::uint16_t rows, std::uint16_t cols) -> Task<Result<std::string>> {
        co_return id + ":" + std::to_string(rows) + "x" + std::to_string(cols);
      },
      arg<std::string>("id"), arg<std::uint16_t>("rows"), arg<std::uint16_t>("cols"));
  // Only id and rows are echoed. An absent rows key and an explicit null both arrive as an empty
  // optional and answer ":none", while cwd and cols only have to bind.
  table.add_async(
      "create_terminal",
      [](std::string id, std::string, std::optional<std::uint16_t> rows, std::optional<std::uint16_t>)
          -> Task<Result<std::string>> { co_return id + (rows ? ":" + std::to_string(*rows) : ":none"); },
      arg<std::string>("id"), arg<std::string>("cwd"), arg<std::optional<std::uint16_t>>("rows"),
      arg<std::optional<std::uint16_t>>("cols"));
  // Echoing the sequence as u64 lets the top value, 18446744073709551615, be checked digit for
  // digit; a detour through a double would round it. calling_window has no key because it is not
  // read from the page's arguments.
  table.add_sync(
      "acknowledge_terminal_output",
      [](std::string, records::u64 sequence, WindowRef) -> Result<records::u64> { return sequence; },
      arg<std::string>("id"), arg<records::u64>("sequence"), calling_window);
  table.add_async(
      "find_git_checkouts",
      [](std::string, std::optional<std::uint8_t> depth) -> Task<Result<std::vector<std::string>>> {
        // std::to_string promotes the u8 to int, so 255 comes back as the text "255" and not as a
        // single character.
        co_return std::vector<std::string>{depth ? std::to_string(*depth) : "none"};
      },
      arg<std::string>("root"), arg<std::optional<std::uint8_t>>("maxDepth"));
  table.add_sync(
      "lan_share_validate_files", [](std::vector<std::string> paths) -> Result<std::size_t> { return paths.size(); },
      arg<std::vector<std::string>>("filePaths"));
  // The two loose kinds differ: headers may be left out, whereas body takes any JSON value, null
  // included, but its key has to be present.
  table.add_async(
      "stream_local_ai",
      [](std::string, std::string, std::optional<records::StringMap> headers, Value body) -> Task<Result<Value>> {
        // Absent headers and an empty map both count as 0 here. The push order matters, since the
        // expected answers are compared as text with "headers" before "body".
        records::Object echo;
        echo.push_back("headers", Value(static_cast<std::uint64_t>(headers ? headers->entries.size() : 0)));
        echo.push_back("body", std::move(body));
        co_return Value(std::move(echo));
      },
      arg<std::string>("requestId"), arg<std::string>("url"), arg<std::optional<records::StringMap>>("headers"),
      arg<Value>("body"));
  table.add_sync(
      "set_window_project_title",
      [](std::optional<std::string> path, WindowRef window) -> Result<std::optional<std::string>> {
        // An empty optional is a success whose JSON is null, which is what both {} and
        // {"projectPath":null} must answer.
        if (!path) return std::optional<std::string>();
        // The label comes from the window that made the call. Arguments of
        // {"projectPath":"/p","window":"other"} still answer "main:/p", so a page cannot pass for
        // another window by adding a key.
        return std::optional<std::string>(window->label() + ":" + *path);
      },
      arg<std::optional<std::string>>("projectPath"), calling_window);
  table.add_sync(
      "maps_size", [](std::size_t limit) -> Result<std::size_t> { return limit; }, arg<std::size_t>("limit"));
}

// GoogleTest builds a new fixture for each test, so commands that one test adds to the table are
// not there in the next. The channel is built from app and table and therefore has to be declared
// after both.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    register_echo_commands(table);
    // The application gets the table's address, so commands that a test registers later are found
    // by its calls as well.
    app.set_commands(&table);
  }
  // Sends one call and hands back its answer. A call left unanswered is recorded as a failure and
  // yields a default Answer, because the fatal ASSERT macros cannot be used in a function that
  // returns a value.
  testing::Answer call(std::string_view name, std::string_view args) {
    auto answer = channel.call(name, args);
    EXPECT_TRUE(answer.has_value()) << name << " was never answered";
    return answer.value_or(testing::Answer{});
  }
  Application app;
  CommandTable table;
  FakeChannel channel{app, table};
};

struct Case {
  const char* command;
  const char* args;
  bool ok;
  const char* answer;  // result JSON, or the error text
};

TEST_F(DispatchTest, BindsEveryArgumentKindWithTheReadersReasons) {
  // A u16 ends at 65535, so 70000 has the right type but is an "invalid value", while 1.5, null
  // and "24" are an "invalid type". A missing key has its own wording, unless the argument is
  // optional.
  const Case cases[] = {
      {"resize_terminal", R"({"id":"t","rows":24,"cols":80})", true, R"("t:24x80")"},
      {"resize_terminal", R"({"id":"t","rows":0,"cols":0})", true, R"("t:0x0")"},
      {"resize_terminal", R"({"id":"t","rows":70000,"cols":80})", false,
       "invalid args `rows` for command `resize_terminal`: invalid value: integer `70000`, expected u16"},
      {"resize_terminal", R"({"id":"t","rows":1.5,"cols":80})", false,
       "invalid args `rows` for command `resize_terminal`: invalid type: floating point `1.5`, expected u16"},
      {"resize_terminal", R"({"id":"t","cols":80})", false,
       "invalid args `rows` for command `resize_terminal`: command resize_terminal missing required key rows"},
      {"resize_terminal", R"({"id":"t","rows":null,"cols":80})", false,
       "invalid args `rows` for command `resize_terminal`: invalid type: null, expected u16"},
      {"create_terminal", R"({"id":"t","cwd":"/","rows":null})", true, R"("t:none")"},
      {"create_terminal", R"({"id":"t","cwd":"/"})", true, R"("t:none")"},
      {"create_terminal", R"({"id":"t","cwd":"/","rows":"24"})", false,
       "invalid args `rows` for command `create_terminal`: invalid type: string \"24\", expected u16"},
      // Only the first failing key in binding order is reported.
      {"create_terminal", R"({})", false,
       "invalid args `id` for command `create_terminal`: command create_terminal missing required key id"},
      {"acknowledge_terminal_output", R"({"id":"t","sequence":-1})", false,
       "invalid args `sequence` for command `acknowledge_terminal_output`: invalid value: integer `-1`, expected u64"},
      {"acknowledge_terminal_output", R"({"id":"t","sequence":2.5})", false,
       "invalid args `sequence` for command `acknowledge_terminal_output`: invalid type: floating point `2.5`, "
       "expected u64"},
      {"acknowledge_terminal_output", R"({"sequence":"x"})", false,
       "invalid args `id` for command `acknowledge_terminal_output`: command acknowledge_terminal_output missing "
       "required key id"},
      {"acknowledge_terminal_output", R"({"id":"t","sequence":18446744073709551615})", true, "18446744073709551615"},
      {"find_git_checkouts", R"({"root":"/","maxDepth":255})", true, R"(["255"])"},
      {"find_git_checkouts", R"({"root":"/","maxDepth":256})", false,
       "invalid args `maxDepth` for command `find_git_checkouts`: invalid value: integer `256`, expected u8"},
      {"lan_share_validate_files", R"({"filePaths":["a","b"]})", true, "2"},
      {"lan_share_validate_files", R"({"filePaths":["a",1]})", false,
       "invalid args `filePaths` for command `lan_share_validate_files`: invalid type: integer `1`, expected a "
       "string"},
      {"lan_share_validate_files", R"({"filePaths":"a"})", false,
       "invalid args `filePaths` for command `lan_share_validate_files`: invalid type: string \"a\", expected a "
       "sequence"},
      {"stream_local_ai", R"({"requestId":"r","url":"u","body":null})", true, R"({"headers":0,"body":null})"},
      {"stream_local_ai", R"({"requestId":"r","url":"u","headers":{"a":"b"},"body":[1,{"x":true}]})", true,
       R"({"headers":1,"body":[1,{"x":true}]})"},
      {"stream_local_ai", R"({"requestId":"r","url":"u"})", false,
       "invalid args `body` for command `stream_local_ai`: command stream_local_ai missing required key body"},
      {"stream_local_ai", R"({"requestId":"r","url":"u","headers":{"a":1},"body":1})", false,
       "invalid args `headers` for command `stream_local_ai`: invalid type: integer `1`, expected a string"},
      {"stream_local_ai", R"({"requestId":"r","url":"u","headers":[],"body":1})", false,
       "invalid args `headers` for command `stream_local_ai`: invalid type: sequence, expected a map"},
      {"set_window_project_title", R"({})", true, "null"},
      {"set_window_project_title", R"({"projectPath":null})", true, "null"},
      {"set_window_project_title", R"({"projectPath":"/p","window":"other"})", true, R"("main:/p")"},
      {"set_window_project_title", R"({"projectPath":5})", false,
       "invalid args `projectPath` for command `set_window_project_title`: invalid type: integer `5`, expected a "
       "string"},
      {"maps_size", R"({"limit":true})", false,
       "invalid args `limit` for command `maps_size`: invalid type: boolean `true`, expected usize"},
  };
  for (const auto& c : cases) {
    // Names the command and its arguments in a failure message; without it, a mismatch in this
    // loop would not say which row it came from.
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto answer = call(c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok);
    // The expected outcome picks the side to compare. Successes are matched as raw JSON, so a
    // string keeps its quotes, and refusals as plain error text.
    EXPECT_EQ(c.ok ? answer.json : answer.error(), c.answer);
  }
}

TEST_F(DispatchTest, NamesMatchByteForByte) {
  // The variants cover case, surrounding spaces, a bare prefix, the empty name and an extra
  // letter. The arguments are valid for resize_terminal, so a loosely matched name would succeed
  // and fail the test.
  for (const char* name :
       {"Resize_terminal", "resize_terminal ", " resize_terminal", "resize", "", "resize_terminalx"}) {
    auto answer = call(name, R"({"id":"t","rows":1,"cols":1})");
    EXPECT_FALSE(answer.ok);
    // The name is repeated exactly as sent, so the empty one gives "command  not found" with two
    // spaces.
    EXPECT_EQ(answer.error(), "command " + std::string(name) + " not found");
  }
  EXPECT_NE(table.find("resize_terminal"), nullptr);
  EXPECT_EQ(table.find(std::string(300, 'x')), nullptr);
}

TEST_F(DispatchTest, PanickingBodiesAnswerAndTheProcessGoesOn) {
  table.add_sync("sync_boom", []() -> Result<void> { throw std::runtime_error("broken invariant"); });
  table.add_async("async_boom", []() -> Task<Result<void>> {
    throw std::runtime_error("broken invariant");
    // Never reached, but it makes the lambda a coroutine. Without it the body would be a plain
    // function that throws while being called, before there is any task to carry the exception.
    co_return Result<void>();
  });
  auto sync_answer = call("sync_boom", "{}");
  EXPECT_FALSE(sync_answer.ok);
  EXPECT_EQ(sync_answer.error(), "command sync_boom panicked with message \"broken invariant\"");
  auto async_answer = call("async_boom", "{}");
  EXPECT_FALSE(async_answer.ok);
  // A synchronous body is reported by its command name, an asynchronous one by a task number. The
  // pattern leaves that number open but must match the whole text.
  EXPECT_THAT(async_answer.error(), ::testing::MatchesRegex("task [0-9]+ panicked with message \"broken invariant\""));
  EXPECT_TRUE(call("resize_terminal", R"({"id":"t","rows":1,"cols":2})").ok);
}

TEST_F(DispatchTest, BlockingWorkReportsItsFailureForThePrefix) {
  table.add_async(
      "read_thing",
      [](bool fail) -> Task<Result<std::string>> {
        // A throw inside the job does not come out of co_await: run_blocking catches it on the
        // pool thread and returns it as a failed result. The declared std::string return type
        // decides the result's type, which would otherwise be deduced from a literal as const
        // char*.
        auto outcome = co_await run_blocking([fail]() -> std::string {
          if (fail) throw std::runtime_error("disk gone");
          return "contents";
        });
        // The outcome has to be checked before value() is used. The error already reads like `task
        // 3 panicked with message "disk gone"`, and the command only puts its own words in front.
        if (!outcome.ok()) co_return make_error("Text read failed: " + outcome.error());
        co_return outcome.value();
      },
      arg<bool>("fail"));
  EXPECT_EQ(call("read_thing", R"({"fail":false})").json, R"("contents")");
  EXPECT_THAT(call("read_thing", R"({"fail":true})").error(),
              ::testing::MatchesRegex("Text read failed: task [0-9]+ panicked with message \"disk gone\""));
}

// An answer written while it is sent reaches a page that takes it whole as
// one answer; one cut short is refused with its writer's message, never
// answered with the part written.
TEST_F(DispatchTest, AStreamedAnswerArrivesWholeOrIsRefused) {
  table.add_async(
      "stream_numbers",
      [](bool cut) -> Task<Result<records::Streamed<std::vector<records::u64>>>> {
        // Shared ownership is needed because the detached writer and the returned answer both use
        // the stream, and either may outlast the coroutine body.
        auto stream = std::make_shared<records::TextStream>();
        std::thread([stream, cut] {
          stream->piece() += '[';
          // Numbers 0 to 19999 take 88890 digits, and with 19999 commas and two brackets the text
          // is 108891 bytes long, written bit by bit while the answer is on its way.
          for (int index = 0; index < 20000; ++index) {
            if (index > 0) stream->piece() += ',';
            stream->piece() += std::to_string(index);
            stream->hand_on_if_full();
          }
          if (cut) {
            // The array is left without its closing bracket, so the text so far is not valid JSON.
            // Ending with fail instead of finish is what turns the call into a refusal.
            stream->fail("Listing failed: disk gone");
          } else {
            stream->piece() += ']';
            stream->finish();
          }
        }).detach();
        co_return records::Streamed<std::vector<records::u64>>{stream};
      },
      arg<bool>("cut"));
  const testing::Answer whole = call("stream_numbers", R"({"cut":false})");
  // Fatal on purpose, since the next line reads the value and makes no sense for a refused answer.
  ASSERT_TRUE(whole.ok);
  EXPECT_EQ(whole.value().as_array().size(), 20000u);
  const testing::Answer cut = call("stream_numbers", R"({"cut":true})");
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(cut.error(), "Listing failed: disk gone");
}

TEST_F(DispatchTest, AnswersToAGoneOrReloadedPageAreDropped) {
  std::atomic<bool> release{false};
  table.add_async("slow", [&release]() -> Task<Result<void>> {
    // The wait runs on the blocking pool, so it does not hold up a runtime worker. The flag is
    // captured by reference, so it has to be set before the test returns or the job would go on
    // polling.
    co_return co_await run_blocking([&release] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  auto window = channel.window("main");
  std::uint32_t id = channel.post("slow");
  // Reloading while the job is still held guarantees that its answer comes after the page that
  // asked has gone.
  window->reload();
  release = true;
  // Polls for at least two seconds in total if nothing arrives, and stops as soon as the late
  // answer has been recorded.
  for (int i = 0; i < 2000 && window->orphan_answers().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(window->orphan_answers(), std::vector<std::uint32_t>{id});

  // The first job has already answered by now, so lowering the flag again holds only the second
  // one.
  release = false;
  auto other = channel.window("workspace-1");
  channel.post("slow", "{}", "workspace-1");
  other->close();
  release = true;  // answering a closed window must neither crash nor deliver
  // No event marks an answer that must not arrive, so the test allows a fixed pause before
  // checking that nothing was recorded.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(other->orphan_answers().empty());
}

}  // namespace
}  // namespace tovrane::commands
