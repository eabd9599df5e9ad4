// The frame through its commands: launch arguments, opened paths and their
// routing, deep links, the launch sign-in question, window titles.
#include "app/frame.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "app/deep_link.hpp"
#include "app/frame_test_support.hpp"
#include "app/open_paths.hpp"
#include "app/startup.hpp"

namespace tovrane::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeFrameWindows;
using testing::TemporaryFolder;

// Each test gets its own folder tree, backend, channel and fake windows. Setup is a separate call,
// so a test can prepare more before it runs. Members are destroyed in reverse order, so the
// channel, which is built on the backend's app and table, goes before the backend.
struct FrameFixture {
  using Arguments = std::function<std::vector<std::string>(const fs::path& root)>;
  // The arguments come from a function rather than a list because launch paths need the root
  // folder, which exists only once the fixture is being built.
  explicit FrameFixture(const Arguments& arguments = nullptr) {
    // Resolving links in the temporary folder's path first keeps the expected texts exact: the
    // only link left in play is one that a test makes itself.
    root = fs::canonical(temp.path());
    fs::create_directories(root / "proj" / "src");
    fs::create_directories(root / "other");
    std::ofstream(root / "proj" / "src" / "a.ts") << "a";
    std::ofstream(root / "proj" / "b.txt") << "b";
    std::ofstream(root / "other" / "c.md") << "c";
    FrameOptions options;
    if (arguments) options.launch_arguments = arguments(root);
    // A relative argument such as "proj" is resolved against this option, so the tests need not
    // change the process's own working folder. No hand-off socket is set; tests pass hand-off
    // lines straight to the frame.
    options.working_folder = root;
    backend = build_backend({}, std::move(options));
    channel = std::make_unique<tovrane::testing::FakeChannel>(backend->app, backend->table);
    windows = std::make_shared<FakeFrameWindows>(backend->app, *channel);
    windows->add("main");
  }
  // ASSERT_TRUE needs a function returning void, and a failure returns from this helper only: the
  // test is marked failed but its body goes on.
  void setup() { ASSERT_TRUE(backend->frame->setup(windows).ok()); }
  std::string path(const std::string& relative) const { return (root / relative).string(); }
  // Goes through the command as the page of that window would, and empties the window's list, so a
  // test must keep the result if it checks it twice.
  records::Value take(const std::string& label) {
    return channel->call("take_pending_open_paths", "{}", label)->value();
  }
  // The local keeps the parsed value alive for the whole loop; looping directly over the result of
  // take() could leave the array dangling.
  std::vector<std::string> taken_paths(const std::string& label) {
    std::vector<std::string> paths;
    auto taken = take(label);
    for (const auto& item : taken.as_array()) paths.push_back(item.as_object().find("path")->as_string());
    return paths;
  }
  // The project goes into the arguments as raw JSON, so callers pass a path through quoted()
  // first. The command runs as the window named by label, which is how the project is tied to that
  // window.
  void set_project(const std::string& label, const std::string& project_json) {
    ASSERT_TRUE(channel->call("set_window_project_title", R"({"projectPath":)" + project_json + "}", label)->ok);
  }

  TemporaryFolder temp;
  fs::path root;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<tovrane::testing::FakeChannel> channel;
  std::shared_ptr<FakeFrameWindows> windows;
};

// Gives the text as a JSON string with its quotes, for building command arguments and for
// comparing with raw JSON answers.
std::string quoted(const std::string& text) {
  std::string out;
  records::write_string(text, out);
  return out;
}

// The first folder, "proj", becomes the launch project, and "-v" has no effect. The later folder
// "other" adds neither a window nor a request: the single new window comes from c.md, and its list
// holds that file alone.
TEST(Frame, LaunchArgumentsGiveProjectFilesAndDeepLinks) {
  FrameFixture launched([](const fs::path& root) {
    return std::vector<std::string>{"-v",
                                    "proj",  // relative to the working folder
                                    (root / "proj/src/a.ts").string(),
                                    (root / "other/c.md").string(),
                                    "tovrane://auth?token=abc",
                                    "TOVRANE://auth?token=x",
                                    (root / "other").string()};
  });
  launched.setup();
  auto& channel = *launched.channel;
  EXPECT_EQ(channel.call("get_launch_project_path")->json, quoted(launched.path("proj")));
  // The file inside the launch project waits for main; the other file got a
  // window of its own on its folder.
  auto main_list = launched.take("main").as_array();
  // One entry, a.ts: the project folder itself is not queued as an opened path.
  ASSERT_EQ(main_list.size(), 1u);
  EXPECT_EQ(records::to_json(main_list[0]), R"({"path":)" + quoted(launched.path("proj/src/a.ts")) +
                                                R"(,"isDirectory":false,"parent":)" +
                                                quoted(launched.path("proj/src")) + "}");
  ASSERT_EQ(launched.windows->created.size(), 1u);
  const auto& created = launched.windows->created[0];
  EXPECT_TRUE(created.label.starts_with("workspace-"));
  EXPECT_EQ(created.title, "other");
  EXPECT_FALSE(created.visible);
  EXPECT_FALSE(created.decorations);
  EXPECT_EQ(launched.taken_paths(created.label), std::vector<std::string>{launched.path("other/c.md")});
  // A second take finds nothing, because reading the list also clears it.
  EXPECT_EQ(launched.take(created.label).as_array().size(), 0u);
  // Only the exact lower-case prefix is a launch deep link; taken once.
  EXPECT_EQ(channel.call("take_pending_desktop_auth_url")->json, R"("tovrane://auth?token=abc")");
  EXPECT_EQ(channel.call("take_pending_desktop_auth_url")->json, "null");
  // A launch project means no sign-in screen.
  EXPECT_EQ(channel.call("should_show_launch_auth")->json, "false");
}

TEST(Frame, LaunchSignInQuestionIsAnsweredTrueOnceForMain) {
  FrameFixture fixture;
  fixture.setup();
  auto& channel = *fixture.channel;
  fixture.windows->add("workspace-1");
  // The workspace window asks first on purpose: its false answer must not use up the flag, or
  // main's first question on the next line would no longer get true.
  EXPECT_EQ(channel.call("should_show_launch_auth", "{}", "workspace-1")->json, "false");
  EXPECT_EQ(channel.call("should_show_launch_auth")->json, "true");
  EXPECT_EQ(channel.call("should_show_launch_auth")->json, "false");
  EXPECT_EQ(channel.call("get_launch_project_path")->json, "null");
}

// Three projects contain proj/src/a.ts: workspace-1 on proj, main on the link to proj, and
// workspace-2 on proj/src. The deepest one wins, so workspace-2 gets it. workspace-3 stays without
// a project for the last step.
TEST(Frame, OpenedPathsGoToTheDeepestProjectInItsOwnForm) {
  FrameFixture fixture;
  fixture.setup();
  fixture.windows->add("workspace-1");
  fixture.windows->add("workspace-2");
  fixture.windows->add("workspace-3");
  fs::create_directory_symlink(fixture.root / "proj", fixture.root / "link");
  fixture.set_project("workspace-1", quoted(fixture.path("proj")));
  fixture.set_project("workspace-2", quoted(fixture.path("proj/src")));
  fixture.set_project("main", quoted(fixture.path("link") + "/"));
  // The title is the last part of the path as the window passed it: "link/" gives "link", with the
  // slash ignored and the link not resolved to "proj".
  EXPECT_EQ(fixture.windows->get("main")->title_text, "link");
  EXPECT_EQ(fixture.windows->get("workspace-2")->title_text, "src");

  fixture.backend->frame->handle_handoff_line(fixture.path("proj/src/a.ts"));
  EXPECT_EQ(fixture.taken_paths("workspace-2"), std::vector<std::string>{fixture.path("proj/src/a.ts")});
  // Two windows hold the same folder (one through a link): the path comes back
  // in the chosen window's own form.
  fixture.backend->frame->handle_handoff_line(fixture.path("proj/b.txt"));
  auto from_main = fixture.taken_paths("main");
  auto from_one = fixture.taken_paths("workspace-1");
  // Both lists are emptied before the check, so a sum of one proves that the path was neither lost
  // nor delivered twice. Which of the two windows wins is left open: their projects are equally
  // deep once the link is resolved, and projects sit in an unordered map.
  EXPECT_EQ(from_main.size() + from_one.size(), 1u);
  if (!from_main.empty()) {
    // The project was set as "link/", and the slash is not doubled when the rest of the path is
    // joined to it.
    EXPECT_EQ(from_main[0], fixture.path("link") + "/b.txt");
  }
  if (!from_one.empty()) {
    EXPECT_EQ(from_one[0], fixture.path("proj/b.txt"));
  }

  // A folder only matches its own project: "other" goes to the window
  // without a project (workspace-3) and is announced there.
  fixture.backend->frame->handle_handoff_line(fixture.path("other") + "\r", "0f3c-token");
  // The carriage return that ended the line is gone from the path; with it, the text would name no
  // existing folder and give no request.
  EXPECT_EQ(fixture.taken_paths("workspace-3"), std::vector<std::string>{fixture.path("other")});
  // It comes forward with the desktop's token of the start that handed the path over.
  EXPECT_EQ(fixture.windows->get("workspace-3")->activation_tokens, std::vector<std::string>{"0f3c-token"});
}

TEST(Frame, RequestsOfAClosedWindowAreRoutedAgain) {
  FrameFixture fixture;
  fixture.setup();
  fixture.windows->add("workspace-1");
  // Main needs a project that does not contain b.txt. Without one it could take the path itself,
  // as a window without a project does, and no new window would open.
  fixture.set_project("main", quoted(fixture.path("other")));
  fixture.set_project("workspace-1", quoted(fixture.path("proj")));
  fixture.backend->frame->handle_handoff_line(fixture.path("proj/b.txt"));
  // workspace-1 closes before taking its path; main has no project for it,
  // so a new window opens on the file's folder.
  fixture.windows->remove("workspace-1");
  // The window has already left the set, so routing cannot choose it again. Another object with
  // the same label delivers the event, since waiting requests are kept by label.
  auto window = std::make_shared<testing::MonitorWindow>(fixture.backend->app, "workspace-1");
  fixture.backend->frame->window_event(*window, shell::WindowEvent{shell::WindowEvent::Kind::destroyed, {}, {}, {}});
  // The frame keeps threads for routing again, so the new window may appear after window_event
  // returns; the test waits for it instead of checking at once.
  ASSERT_TRUE(fixture.windows->wait_created(1));
  ASSERT_EQ(fixture.windows->created.size(), 1u);
  // The path is handed to the new window just after it opens (its page would
  // hear the open-paths event then): wait for it rather than read at once.
  std::vector<std::string> taken;
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Stops at the first answer that holds a path, because another take would replace it with an
  // empty list. The deadline turns a lost path into a failed check below instead of an endless
  // loop.
  while (taken.empty() && std::chrono::steady_clock::now() < until) {
    taken = fixture.taken_paths(fixture.windows->created[0].label);
    if (taken.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(taken, std::vector<std::string>{fixture.path("proj/b.txt")});
}

TEST(Frame, NewWindowLabelsNeverCollide) {
  FrameFixture fixture;
  fixture.setup();
  std::set<std::string> labels;
  for (int i = 0; i < 5; ++i) {
    auto label = fixture.backend->frame->open_workspace_window(std::nullopt, "main");
    ASSERT_TRUE(label.ok()) << label.error();
    labels.insert(*label);
  }
  EXPECT_EQ(labels.size(), 5u);
  // A project path of blanks still opens a window, and the title keeps the three blanks untrimmed.
  auto opened = fixture.channel->call("open_app_window", R"({"projectPath":"   "})");
  ASSERT_TRUE(opened->ok) << opened->json;
  const auto& description = fixture.windows->created.back();
  EXPECT_EQ(opened->value().as_string(), description.label);
  EXPECT_EQ(description.url, "index.html");
  EXPECT_EQ(description.title, "   ");
  // Placed from the calling window's monitor: the fallback 1440 by 960 one.
  EXPECT_EQ(fixture.windows->get(description.label)->inner.width, 1353u);
}

TEST(Frame, OpenPathTexts) {
  // No setup here: the parser is a free function and needs only files on disk.
  FrameFixture fixture;
  std::string file = fixture.path("proj/src/a.ts");
  std::string spaced_folder = fixture.path("my dir");
  fs::create_directories(spaced_folder);
  std::ofstream(spaced_folder + "/My File.txt") << "x";
  struct Case {
    std::string text;
    std::optional<std::string> path;
  };
  // Surrounding blanks are trimmed, and %20 in a file URL becomes a space. An encoded NUL or line
  // feed and the cut-off escape "%2" give no request. The NUL case matters most: text cut at the
  // NUL would name a.ts, which exists.
  const Case cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"--flag", std::nullopt},
      {"src/a.ts", std::nullopt},
      {"tovrane://auth?token=x", std::nullopt},
      {fixture.path("missing.txt"), std::nullopt},
      {"  " + file + "  ", file},
      {"file://" + file, file},
      {"file://" + fixture.path("my%20dir/My%20File.txt"), spaced_folder + "/My File.txt"},
      {"file://" + fixture.path("proj/src/a.ts%00.png"), std::nullopt},
      {"file://" + fixture.path("proj/src/a%0A.ts"), std::nullopt},
      {"file://" + fixture.path("proj/src/a.ts%2"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto request = parse_open_path_request(c.text);
    // Compared before the path is read, so *c.path below is reached only when the case has one.
    ASSERT_EQ(request.has_value(), c.path.has_value());
    if (request) {
      EXPECT_EQ(request->path, *c.path);
    }
  }
  auto folder = parse_open_path_request(fixture.path("proj"));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_directory);
  EXPECT_FALSE(folder->parent);
  // Windows' long-path prefixes are removed as plain text, so this runs on every platform. The UNC
  // form keeps its two leading backslashes, while the drive form starts at the letter.
  EXPECT_EQ(display_path_text("\\\\?\\UNC\\server\\share\\x"), "\\\\server\\share\\x");
  EXPECT_EQ(display_path_text("\\\\?\\C:\\x"), "C:\\x");
  EXPECT_EQ(display_path_text("/home/u"), "/home/u");
}

TEST(Frame, DeepLinksAreStoredAnnouncedAndTakenOnce) {
  struct Case {
    const char* link;
    bool accepted;
  };
  // The scheme may be in either case, but the host must be lower-case "auth". The token must not
  // be blank after decoding: "%20%09" and "+" are only white space, while "%20x" passes. A "#"
  // ends the query, so "auth#?token=x" has none. Port 65536 is one above the highest, 65535; an
  // empty port is accepted.
  const Case cases[] = {
      {"tovrane://auth?token=abc", true},
      {"TOVRANE://auth?token=abc", true},
      {"tovrane://auth?state=1&token=%20x", true},
      {"tovrane://auth/?token=a+b", true},
      {"tovrane://AUTH?token=abc", false},
      {"tovrane://auth?token=", false},
      {"tovrane://auth?token=%20%09", false},
      {"tovrane://auth?token=+", false},
      {"tovrane://auth?tok=abc", false},
      {"tovrane://auth", false},
      {"tovrane://other?token=abc", false},
      {"tovrane:auth?token=abc", false},
      {"", false},
      {"http://auth?token=abc", false},
      // What a URL parser refuses or reads as no query.
      {"tovrane://auth#?token=x", false},
      {"tovrane://auth/#x?token=x", false},
      {"tovrane://auth:x?token=a", false},
      {"tovrane://auth:65536?token=a", false},
      {"tovrane://auth:-1?token=a", false},
      {"tovrane://auth:8080?token=a", true},
      {"tovrane://auth:?token=a", true},
      {"tovrane://user:pw@auth?token=a", true},
      {"tovrane://auth?token=a#frag?token=", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_accepted_deep_link(c.link), c.accepted) << c.link;

  FrameFixture fixture;
  fixture.setup();
  auto page = fixture.channel->window("main");
  fixture.backend->frame->handle_handoff_line("tovrane://auth?token=first", "host;9;0;_TIME77");
  fixture.backend->frame->handle_handoff_line("tovrane://auth?token=");
  fixture.backend->frame->handle_handoff_line("TOVRANE://auth?token=second");
  fixture.backend->frame->handle_handoff_line("");
  fixture.backend->frame->handle_handoff_line(".");
  fixture.backend->frame->handle_handoff_line("\xff\xfe");
  auto events = page->events("tovrane-deep-link");
  // Of the six lines, only the first and third are accepted links. The empty token, the empty
  // line, "." and the bytes that are not UTF-8 announce nothing, and the focus count below shows
  // that they do not raise the window either.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(records::to_json(events[1]),
            R"({"event":"tovrane-deep-link","windowLabel":null,"payload":"TOVRANE://auth?token=second"})");
  EXPECT_EQ(fixture.windows->get("main")->focus_requests, 2);
  // The first came with the desktop's token of the start that handed it over.
  EXPECT_EQ(fixture.windows->get("main")->activation_tokens, (std::vector<std::string>{"host;9;0;_TIME77", ""}));
  // There is one slot, not a queue: the second link replaced the first, which the page heard of
  // only through its event.
  EXPECT_EQ(fixture.channel->call("take_pending_desktop_auth_url")->json, R"("TOVRANE://auth?token=second")");
  EXPECT_EQ(fixture.channel->call("take_pending_desktop_auth_url")->json, "null");
}

TEST(Frame, HandoffMessageMakesPathsAbsolute) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  // The folders need not exist, since the work is on text alone: "../x" against /home/u/work gives
  // /home/u/x. Links, file URLs and flags pass unchanged, and a blank argument counts as none. A
  // line feed is sent even then, so the receiver gets a full line.
  const Case cases[] = {
      {{}, "\n"},
      {{"."}, "/home/u/work\n"},
      {{"src/a.ts", "second"}, "/home/u/work/src/a.ts\n"},
      {{"../x"}, "/home/u/x\n"},
      {{"/abs/path"}, "/abs/path\n"},
      {{"tovrane://auth?token=a"}, "tovrane://auth?token=a\n"},
      {{"file:///tmp/a"}, "file:///tmp/a\n"},
      {{"-x"}, "-x\n"},
      {{"   "}, "\n"},
      {{"\t"}, "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(handoff_message(c.arguments, "/home/u/work"), c.message);
  // The desktop's token of this start follows on a line of its own; one that is not a token stays behind.
  EXPECT_EQ(handoff_message({"."}, "/home/u/work", "host;1;2;_TIME3"),
            "/home/u/work\nactivation-token host;1;2;_TIME3\n");
  // Without a path the first line stays, empty, so the token is still on the second line.
  EXPECT_EQ(handoff_message({}, "/w", "0f3c"), "\nactivation-token 0f3c\n");
  // The space makes this no token; it is dropped whole and the path still goes.
  EXPECT_EQ(handoff_message({"."}, "/w", "bad token"), "/w\n");
}

}  // namespace
}  // namespace tovrane::app
