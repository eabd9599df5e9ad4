// Terminal sessions on real shells, driven through the commands as a page
// drives them: output events acknowledged as the page would, ownership,
// sizes, and shells that die with their window.
#include "terminal/terminal_sessions.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "records/json.hpp"
#include "terminal/commands.hpp"
#include "terminal/terminal_flow.hpp"
#include "testing/fake_page.hpp"
#include "testing/temporary_folder.hpp"

namespace tovrane::terminal {
namespace {

using namespace std::chrono_literals;
using records::Value;
namespace fs = std::filesystem;

// Signal 0 only asks whether the process exists, and a zombie still does, so the state letter in
// /proc is read as well. In "123 (sh) Z 1" the last ')' is at index 7 and the state at index 9.
// The search runs from the end because a program name may itself contain ')'.
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat_file, line);
  auto name_end = line.rfind(')');
  // A line that is missing or too short counts as alive, since only a readable Z shows a zombie.
  return name_end == std::string::npos || line.size() < name_end + 3 || line[name_end + 2] != 'Z';
}

bool dies_soon(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (alive(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Checked once more after the loop, so the result is the state at the end, whether the loop
  // stopped on death or on the 10 second limit.
  return !alive(pid);
}

// Each test gets its own application, command table, channel and temporary folder, and talks to
// the sessions through JSON commands. The helpers build on each other: call sends a command,
// chunks reads the recorded events, output_until acknowledges them while waiting, and number_after
// picks a process id out of the text.
class TerminalSessions : public ::testing::Test {
 protected:
  TerminalSessions() {
    // A plain shell with no start-up files of the user's.
    setenv("SHELL", "/bin/sh", 1);
    setenv("HOME", folder_.c_str(), 1);
    // An interactive POSIX sh reads the file named by ENV when it starts, which could add output
    // or change the prompt.
    unsetenv("ENV");
    map_ = app_.states().manage<TerminalMap>().get();
    register_terminal_commands(table_);
    app_.set_commands(&table_);
  }
  // Ends the shells a test left open. The body runs before the members are destroyed, so the map
  // is still there.
  ~TerminalSessions() override { close_window_terminals(*map_, std::nullopt); }

  std::shared_ptr<testing::FakeWindow> window(const std::string& label) {
    auto window = channel_.window(label);
    // The listener must exist before a shell prints anything. That is why call goes through here
    // before sending its command, create_terminal included.
    window->listeners().add(std::string(terminal_output_event.name), std::nullopt, 1);
    return window;
  }

  testing::Answer call(std::string_view command, const records::Object& args, const std::string& label = "main") {
    window(label);
    auto answer = channel_.call(command, records::to_json(Value(args)), label);
    EXPECT_TRUE(answer.has_value()) << command;
    // A missing answer is recorded as a failure, and an empty one is returned so that the test can
    // go on.
    return answer.value_or(testing::Answer{});
  }

  static records::Object args(std::initializer_list<std::pair<std::string, Value>> members) {
    records::Object object;
    for (const auto& [key, value] : members) object.push_back(key, value);
    return object;
  }

  // Sizes are sent only when given, so a plain create exercises the command's defaults. A failed
  // ASSERT leaves just this helper, not the test that called it.
  void create(const std::string& id, const std::string& label = "main", std::optional<int> rows = std::nullopt,
              std::optional<int> cols = std::nullopt) {
    auto arguments = args({{"id", Value(id)}, {"cwd", Value(folder_.string())}});
    if (rows) arguments.push_back("rows", Value(*rows));
    if (cols) arguments.push_back("cols", Value(*cols));
    auto answer = call("create_terminal", arguments, label);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.value().as_string(), id);
  }

  // The data goes to the shell as if typed, so a command runs only if it ends in a newline.
  void type(const std::string& id, const std::string& data, const std::string& label = "main") {
    auto answer = call("write_to_terminal", args({{"id", Value(id)}, {"data", Value(data)}}), label);
    ASSERT_TRUE(answer.ok) << answer.json;
  }

  // The chunks of one terminal that reached the window so far.
  std::vector<std::pair<std::uint64_t, std::string>> chunks(const std::string& id, const std::string& label = "main") {
    std::vector<std::pair<std::uint64_t, std::string>> found;
    // Reads all events recorded for the window each time, so the result is the whole history in
    // order of arrival. One event name serves all terminals, hence the filter on the id.
    for (const auto& event : channel_.window(label)->events(terminal_output_event.name)) {
      const Value* payload = event.find("payload");
      if (payload->find("id")->as_string() != id) continue;
      found.emplace_back(payload->find("sequence")->as_unsigned(), payload->find("data")->as_string());
    }
    return found;
  }

  // Acknowledges like the page does, until the output holds `needle`.
  std::string output_until(const std::string& id, const std::string& needle, const std::string& label = "main") {
    auto deadline = std::chrono::steady_clock::now() + 15s;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      // The text is put together anew from all chunks on each round, so a needle split between two
      // chunks is still found.
      text.clear();
      for (const auto& [sequence, data] : chunks(id, label)) {
        text += data;
        // The insert succeeds only the first time a sequence is seen, so re-reading the history
        // does not acknowledge a chunk twice.
        if (acknowledged_.insert({label + id, sequence}).second)
          call("acknowledge_terminal_output", args({{"id", Value(id)}, {"sequence", Value(sequence)}}), label);
      }
      if (text.find(needle) != std::string::npos) return text;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no " << needle << " in " << text;
    return text;
  }

  // The number the shell printed as "marker=N". The typed command splits
  // the marker with quotes, so its echo never matches. The number may follow
  // a prompt: input typed before the shell's first prompt is echoed at once,
  // and the prompt then comes between the echo and the command's output.
  pid_t number_after(const std::string& id, const std::string& marker, const std::string& label = "main") {
    // The carriage return after the digits proves that the number is complete. If a chunk ends at
    // "job=12" and the next brings "34", the pattern waits for "job=1234" instead of taking 12.
    std::regex printed(marker + "=([0-9]+)\\r");
    std::smatch match;
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Returns as soon as the marker is there, which can be before its digits have arrived, so
      // the outer loop asks again.
      std::string text = output_until(id, marker, label);
      if (std::regex_search(text, match, printed)) return static_cast<pid_t>(std::stol(match[1]));
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no " << marker << " printed in " << ::testing::PrintToString(output_until(id, marker, label));
    return 0;
  }

  // A set, because the command lists ids in no fixed order.
  std::set<std::string> listed(const std::string& label) {
    std::set<std::string> ids;
    Value answer = call("list_terminals", {}, label).value();
    for (const auto& entry : answer.as_array()) ids.insert(entry.find("id")->as_string());
    return ids;
  }

  // The order of these members matters: folder_ refers into temporary_, and channel_ is built from
  // app_ and table_, so each must come after what it uses.
  testing::TemporaryFolder temporary_;
  const fs::path& folder_ = temporary_.path();
  commands::Application app_;
  commands::CommandTable table_;
  testing::FakeChannel channel_{app_, table_};
  TerminalMap* map_ = nullptr;
  std::set<std::pair<std::string, std::uint64_t>> acknowledged_;
};

// Covers the default size, sizes outside the limits, and the environment set for the shell. The
// shell works out $((40+2)), so "mark-42" can come only from its output and not from the echo of
// the typed line.
TEST_F(TerminalSessions, InputSizeAndEnvironmentReachTheShell) {
  create("t1");
  type("t1", "echo \"mark-$((40+2)) $TERM $COLORTERM $TERM_PROGRAM\"; stty size; pwd\n");
  // The output of pwd comes last, so once it is there the results of echo and stty are there too.
  std::string text = output_until("t1", folder_.string() + "\r\n");
  EXPECT_NE(text.find("mark-42 xterm-256color truecolor Tovrane"), std::string::npos) << text;
  EXPECT_NE(text.find("40 180"), std::string::npos) << text;
  EXPECT_EQ(chunks("t1").front().first, 1u);

  // Both values lie below the minimum for creating a terminal, which shows that a resize is not
  // clamped.
  auto resized = call("resize_terminal", args({{"id", Value("t1")}, {"rows", Value(5)}, {"cols", Value(20)}}));
  ASSERT_TRUE(resized.ok) << resized.json;
  type("t1", "stty size\n");
  output_until("t1", "5 20");

  // 5 rows are raised to 10 and 1000 columns lowered to 500; t3 below tests the opposite ends, 300
  // to 200 and 20 to 40.
  create("t2", "main", 5, 1000);
  type("t2", "stty size\n");
  output_until("t2", "10 500");
  create("t3", "main", 300, 20);
  type("t3", "stty size\n");
  output_until("t3", "200 40");
  EXPECT_EQ(listed("main"), (std::set<std::string>{"t1", "t2", "t3"}));
}

// Tries each command on a session of another window. Four of them answer with the ownership error,
// while listing just leaves the session out.
TEST_F(TerminalSessions, OnlyTheOwningWindowReachesASession) {
  create("own");
  const std::string foreign = "Terminal belongs to another window";
  EXPECT_EQ(call("write_to_terminal", args({{"id", Value("own")}, {"data", Value("x")}}), "other").error(), foreign);
  EXPECT_EQ(
      call("resize_terminal", args({{"id", Value("own")}, {"rows", Value(9)}, {"cols", Value(9)}}), "other").error(),
      foreign);
  EXPECT_EQ(call("acknowledge_terminal_output", args({{"id", Value("own")}, {"sequence", Value(1)}}), "other").error(),
            foreign);
  EXPECT_EQ(call("close_terminal", args({{"id", Value("own")}}), "other").error(), foreign);
  EXPECT_TRUE(listed("other").empty());
  EXPECT_EQ(listed("main"), std::set<std::string>{"own"});

  // Unknown ids: write fails, the rest answer null.
  EXPECT_EQ(call("write_to_terminal", args({{"id", Value("none")}, {"data", Value("x")}})).error(),
            "Terminal session not found: none");
  EXPECT_EQ(call("resize_terminal", args({{"id", Value("none")}, {"rows", Value(9)}, {"cols", Value(9)}})).json,
            "null");
  EXPECT_EQ(call("acknowledge_terminal_output", args({{"id", Value("none")}, {"sequence", Value(1)}})).json, "null");
  EXPECT_EQ(call("close_terminal", args({{"id", Value("none")}})).json, "null");

  // The refused commands, the close among them, must have left the shell running and usable by its
  // owner.
  type("own", "echo still-here\n");
  output_until("own", "still-here");
  EXPECT_EQ(call("close_terminal", args({{"id", Value("own")}})).json, "null");
  // Closing removes the id from the map, so a later write gets the same answer as for an id that
  // never existed.
  EXPECT_EQ(call("write_to_terminal", args({{"id", Value("own")}, {"data", Value("x")}})).error(),
            "Terminal session not found: own");
  EXPECT_TRUE(listed("main").empty());
}

TEST_F(TerminalSessions, OutputPausesAtTheCreditWindowUntilAcknowledged) {
  create("flow");
  // Many windows' worth with nothing acknowledged: 4 chunks of at most 8192
  // bytes, 32768 together, go out and the reader stops.
  type("flow", "head -c 1600000 /dev/zero | tr '\\0' x; echo; echo done-$((1+1))\n");
  ASSERT_TRUE(channel_.window("main")->wait_until([&] { return chunks("flow").size() >= 4; }));
  // Nothing to wait for here: the reader must not send more, so give it the time to.
  std::this_thread::sleep_for(300ms);
  auto held = chunks("flow");
  ASSERT_EQ(held.size(), 4u);
  std::size_t held_bytes = 0;
  for (const auto& [sequence, data] : held) {
    EXPECT_LE(data.size(), 8192u);
    held_bytes += data.size();
  }
  EXPECT_LE(held_bytes, 32768u);

  // From here each chunk is acknowledged, beginning with the four held ones, which lets the reader
  // carry on to the end.
  std::string text = output_until("flow", "done-2");
  // At least, not exactly: the echo of the typed command holds an x of its own.
  EXPECT_GE(std::count(text.begin(), text.end(), 'x'), 1600000);
  // The pause must lose or repeat nothing, so the sequences run from 1 without a gap.
  std::uint64_t expected = 1;
  for (const auto& [sequence, data] : chunks("flow")) {
    EXPECT_EQ(sequence, expected++);
    EXPECT_FALSE(data.empty());
  }
}

// Checks both ways a session leaves the map without a close command: its window goes, or a new
// session takes its id.
TEST_F(TerminalSessions, ClosingAWindowOrReusingAnIdEndsTheShellAndItsChildren) {
  create("a", "w2");
  create("b", "w2");
  create("keep", "main");
  // The sleep outlasts the time dies_soon waits, so if this background job is gone by then it was
  // ended along with its shell. $! is the job's process id and $$ the shell's own.
  type("a", "sleep 300 & echo jo\"\"b=$!\n", "w2");
  pid_t job = number_after("a", "job", "w2");
  type("b", "echo she\"\"ll=$$\n", "w2");
  pid_t shell = number_after("b", "shell", "w2");
  ASSERT_TRUE(alive(job));
  ASSERT_TRUE(alive(shell));

  close_window_terminals(*map_, std::string("w2"));
  // The entries are gone as soon as the call returns, but the shells end on a background thread,
  // so their deaths are polled for.
  EXPECT_TRUE(listed("w2").empty());
  EXPECT_EQ(listed("main"), std::set<std::string>{"keep"});
  EXPECT_TRUE(dies_soon(job));
  EXPECT_TRUE(dies_soon(shell));

  type("keep", "echo she\"\"ll=$$\n");
  pid_t first = number_after("keep", "shell");
  // Replaces the session under the same id. The first shell must die, and the list must still hold
  // one entry.
  create("keep", "main");
  EXPECT_TRUE(dies_soon(first));
  EXPECT_EQ(listed("main"), std::set<std::string>{"keep"});
}

TEST_F(TerminalSessions, AShellThatExitsStaysListedUntilClosed) {
  create("gone");
  type("gone", "echo she\"\"ll=$$; exit 3\n");
  pid_t shell = number_after("gone", "shell");
  // Only gives the shell time to exit, so that the listing is read after its death. A shell that
  // had not exited yet would be listed anyway and prove nothing.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (alive(shell) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(listed("main"), std::set<std::string>{"gone"});
  EXPECT_EQ(call("close_terminal", args({{"id", Value("gone")}})).json, "null");
  EXPECT_TRUE(listed("main").empty());
}

// The missing folder fails when the shell is started, the WSL folder before a pseudo-terminal is
// even opened. Both return before the map insert, so the id is never listed.
TEST_F(TerminalSessions, StartFailuresLeaveNoSession) {
  auto missing = call("create_terminal", args({{"id", Value("x")}, {"cwd", Value("/no/such/folder")}}));
  // The text has no "Terminal creation failed" prefix, because the blocking work did run and the
  // error came from inside it.
  EXPECT_EQ(missing.error(), "Failed to spawn shell: No such file or directory (os error 2)");
  auto wsl = call("create_terminal", args({{"id", Value("x")}, {"cwd", Value("//wsl$/Ubuntu/home/me")}}));
  EXPECT_TRUE(wsl.error().starts_with("Failed to spawn shell: WSL is not available")) << wsl.error();
  EXPECT_TRUE(listed("main").empty());
}

}  // namespace
}  // namespace tovrane::terminal
