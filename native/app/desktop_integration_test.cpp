// Renderer health, the launcher and the Open With registration.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>

#include "app/cli_launcher.hpp"
#include "app/frame_test_support.hpp"
#include "app/open_with_registration.hpp"
#include "app/renderer_health.hpp"
#include "app/startup.hpp"
#include "app/text_filters.hpp"
#include "shell/gtk/gtk_front_door.hpp"
#include "testing/virtual_display.hpp"

namespace tovrane::app {
namespace {

using tovrane::testing::read_file;
using tovrane::testing::write_file;

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// Sets an environment variable for one scope and puts the earlier state back, including "not set".
// The environment belongs to the whole process, so a value left behind would reach later tests.
// Nested objects for the same name unwind correctly because they are destroyed in reverse order.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv runs, as the pointer from getenv may no longer be valid after it.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name has to outlive the object; string literals do.
  const char* name_;
  // Empty when the variable was not set, which differs from being set to an empty text.
  std::optional<std::string> old_;
};

TEST(TextFilters, KeepOrderCountAndWholeCharacters) {
  struct Case {
    std::string (*filter)(std::string_view, std::size_t);
    std::string input;
    std::size_t count;
    std::string output;
  };
  // The count is in characters, not bytes: "h\xC3\xA9llo" cut to 2 keeps three bytes. The literal
  // with \x7F and \xC2\x85 is split because a hex escape would otherwise swallow the following "d"
  // or "e" as another digit.
  const Case cases[] = {
      {truncate_chars, "h\xC3\xA9llo", 2, "h\xC3\xA9"},
      {truncate_chars, "abc", 0, ""},
      {strip_control_chars,
       "a\tb\nc\x7F"
       "d\xC2\x85"
       "e",
       10, "abcde"},
      {strip_control_chars, "abcdef", 3, "abc"},
      {keep_phase_chars, "boot:ready-1_x y/z\xC3\xA9", 100, "boot:ready-1_xyz"},
      {keep_identifier_chars, "click !", 64, "click"},
      {keep_identifier_chars, std::string(150, 'a'), 100, std::string(100, 'a')},
      {escape_control_chars, "one\ntwo\x1b[31m\r", 100, "one\\ntwo\\u{1b}[31m\\u{d}"},
      {escape_control_chars, "abcdef", 4, "abcd"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.filter(c.input, c.count), c.output) << c.input;
}

TEST(RendererHealth, OneWarningPerStallAndSuspensionsRestartClocks) {
  RendererHealth health;
  using std::chrono::seconds;
  // The time is passed in with each call, so minutes of silence are tested without waiting.
  auto start = std::chrono::steady_clock::time_point{} + seconds(1000);
  record_heartbeat(health, "main", "boot:ready", true, start);
  record_heartbeat(health, "hidden", "idle phase!", false, start);
  record_heartbeat(health, "closed", "x", true, start);
  // Plays the window lookup. "closed" has sent a heartbeat but is gone by the first pass, so it
  // has to be forgotten without a warning.
  auto exists = [](const std::string& label) { return label != "closed"; };
  // A visible window is still fine after 14 seconds and is warned about at 15. "hidden" has been
  // silent just as long and is given more time.
  EXPECT_TRUE(watchdog_pass(health, exists, start + seconds(14), false).empty());
  auto warnings = watchdog_pass(health, exists, start + seconds(15), false);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "No renderer heartbeat: window=main gap=15s phase=boot:ready visible=true. Possible JS stall or OS "
            "background suspension; capture a process sample while stalled.");
  // "main" already had its warning for this stall, and 40 seconds are not yet too long for a
  // hidden window.
  EXPECT_TRUE(watchdog_pass(health, exists, start + seconds(40), false).empty());
  warnings = watchdog_pass(health, exists, start + seconds(61), false);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("window=hidden gap=61s phase=idlephase visible=false."), std::string::npos);
  EXPECT_FALSE((*health.heartbeats.lock())->contains("closed"));
  // The machine slept: nothing is logged and the clocks start again.
  EXPECT_TRUE(watchdog_pass(health, exists, start + seconds(200), true).empty());
  // The clocks restarted at 200, so 214 is a gap of 14 seconds and 215 one of 15. The single
  // warning at 215 also shows that the restart cleared the note that "main" had been warned about.
  EXPECT_TRUE(watchdog_pass(health, exists, start + seconds(214), false).empty());
  EXPECT_EQ(watchdog_pass(health, exists, start + seconds(215), false).size(), 1u);
}

TEST(RendererHealth, LogsRotateAboveTheirLimits) {
  TemporaryFolder folder;
  auto health = folder.path() / "renderer-health.log";
  // The temporary stream closes at the end of the statement, so the full size is on disk before
  // the next line. The file is exactly at the limit, which does not rotate it yet; "one" takes it
  // over, and "two" then moves it away.
  std::ofstream(health, std::ios::binary) << std::string(health_log_limit, 'x');
  append_health_log_line(health, "one");
  EXPECT_FALSE(fs::exists(folder.path() / "renderer-health.previous.log"));
  append_health_log_line(health, "two");
  EXPECT_TRUE(fs::exists(folder.path() / "renderer-health.previous.log"));
  auto text = read_file(health);
  EXPECT_TRUE(text.ends_with(" two\n")) << text;
  // " two\n" has five characters. If the first space of the file is the one that starts them, the
  // new file holds just this line, and the stamp before it has no space.
  EXPECT_EQ(text.find(' '), text.size() - 5);

  auto events = folder.path() / "renderer-events.log";
  // One byte above the limit, so the very next write rotates first and the old file keeps its
  // size.
  std::ofstream(events, std::ios::binary) << std::string(events_log_limit + 1, 'x');
  write_renderer_diagnostic(folder.path(), "long task!", "took\t12ms\n");
  EXPECT_EQ(fs::file_size(folder.path() / "renderer-events.previous.log"), events_log_limit + 1);
  text = read_file(events);
  EXPECT_TRUE(text.ends_with(" longtask took12ms\n")) << text;
  // An event name with no permitted character becomes empty, and the spaces on either side of it
  // then stand together.
  write_renderer_diagnostic(folder.path(), "!!", "d");
  EXPECT_NE(read_file(events).find("  d\n"), std::string::npos);
}

TEST(RendererHealth, FrontendLinesArePrefixedAndEscaped) {
  struct Case {
    const char* level;
    const char* message;
    const char* line;
  };
  // Level names are padded to five characters so that messages line up. They are matched exactly:
  // "Error" and "warning" are not known levels and get the plain prefix.
  const Case cases[] = {
      {"error", "bad", "[frontend:error] bad"},
      {"warn", "first\nsecond", "[frontend:warn ] first\\nsecond"},
      {"info", "x", "[frontend:info ] x"},
      {"Error", "x", "[frontend] x"},
      {"warning", "x\x1b[2J", "[frontend] x\\u{1b}[2J"},
  };
  for (const auto& c : cases) EXPECT_EQ(frontend_log_line(c.level, c.message), c.line);
  // The message is cut to 16000 characters, and the prefix is not counted in that.
  EXPECT_EQ(frontend_log_line("info", std::string(20000, 'a')).size(), std::string("[frontend:info ] ").size() + 16000);
  // Built without any folder, so the commands have to answer even when there is nowhere to write a
  // log.
  auto backend = build_backend({});
  tovrane::testing::FakeChannel channel(backend->app, backend->table);
  EXPECT_EQ(channel.call("tovrane_frontend_log", R"({"level":"warn","message":"a\nb"})")->json, "null");
  EXPECT_EQ(channel.call("renderer_heartbeat", R"({"phase":"p","visible":true})")->json, "null");
  EXPECT_TRUE((*backend->app.states().find<RendererHealth>()->heartbeats.lock())->contains("main"));
  EXPECT_EQ(channel.call("tovrane_renderer_diagnostic", R"({"event":"e","detail":"d"})")->json, "null");
}

TEST(CliLauncher, InstalledScriptStartsTheProgramWithItsArguments) {
  TemporaryFolder home;
  // Sends the installation into the temporary folder, so the launcher of whoever runs the tests
  // stays untouched.
  ScopedEnvironment home_variable("HOME", home.path().string());
  ScopedEnvironment path_variable("PATH", "/usr/bin:/bin");
  // A stand-in program in a folder with a space and a quote: prints its arguments.
  auto program_folder = home.path() / "my app's";
  fs::create_directories(program_folder);
  auto program = program_folder / "tovrane-bin";
  auto output = home.path() / "arguments.txt";
  // Ending each argument with "|" makes empty ones visible. The output path stands in single
  // quotes in this script, which is why the file lies beside the folder with the quote in its name
  // and not inside it.
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > '" + output.string() + "'\n";
  fs::permissions(program, fs::perms::owner_all);

  auto result = install_tovrane_cli(program);
  ASSERT_TRUE(result.ok()) << result.error();
  auto launcher = home.path() / ".local" / "bin" / "tovrane";
  EXPECT_EQ(result->path, launcher.string());
  const std::string add_folder = (home.path() / ".local" / "bin").string() +
                                 " is not on your PATH, so a terminal will not find `tovrane` yet. Add the line "
                                 "`export PATH=\"$HOME/.local/bin:$PATH\"` to ~/.profile (or your shell's start-up "
                                 "file), then open a new terminal and run `tovrane` from any directory.";
  EXPECT_EQ(result->instruction, add_folder);
  EXPECT_EQ(records::to_document(*result), R"({"path":)" + records::to_json(records::Value(launcher.string())) +
                                               R"(,"instruction":)" + records::to_json(records::Value(add_folder)) +
                                               "}");

  auto run = [&](const std::string& arguments) {
    std::string command = "cd '" + home.path().string() + "' && '" + launcher.string() + "' " + arguments;
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return read_file(output);
  };
  // Spaces, quotes, a literal $HOME and an empty argument pass through the launcher unchanged; the
  // empty one shows as the second of the two closing bars.
  EXPECT_EQ(run("'a b' \"c'd\" '$HOME' ''"), "a b|c'd|$HOME||");
  // Without arguments the launcher passes the current folder, which the cd in the command made the
  // home folder.
  EXPECT_EQ(run(""), home.path().string() + "|");

  {
    // The trailing slash is deliberate: the folder has to be recognised on the PATH in this
    // spelling too.
    ScopedEnvironment on_path("PATH", "/usr/bin:" + (home.path() / ".local" / "bin").string() + "/");
    auto on_path_result = install_tovrane_cli(program);
    EXPECT_EQ(on_path_result->instruction, "Open a new terminal, then run `tovrane` from any directory.");
  }
  // The program need not exist, as its path alone marks it as a development build and the
  // installation is refused.
  EXPECT_EQ(install_tovrane_cli("/src/app/target/debug/tovrane").error(),
            "This is a development build, which needs the dev server running. Install the terminal command from the "
            "installed Tovrane app instead.");
  EXPECT_FALSE(is_development_build("/src/app/Target/Debug/tovrane"));
  EXPECT_FALSE(is_development_build("/src/app/target/release/tovrane"));
  // Folders named "target" and "debug" in exactly this case count, whatever their order and
  // whatever lies between them.
  EXPECT_TRUE(is_development_build("/x/debug/y/target/tovrane"));
}

TEST(CliLauncher, StartUpRewritesOnlyALauncherIntoADevelopmentBuild) {
  TemporaryFolder home;
  ScopedEnvironment home_variable("HOME", home.path().string());
  auto launcher = home.path() / ".local" / "bin" / "tovrane";
  // With no launcher present the start-up work does not create one; installing it is left to
  // install_tovrane_cli.
  refresh_cli_launcher("/opt/tovrane/tovrane");
  EXPECT_FALSE(fs::exists(launcher));
  fs::create_directories(launcher.parent_path());
  // In a launcher's text the case of "Target/Debug" does not matter, unlike in
  // is_development_build.
  std::ofstream(launcher) << "exec '/src/App/Target/Debug/app' \"$@\"\n";
  refresh_cli_launcher("/opt/tovrane/tovrane");
  EXPECT_EQ(read_file(launcher), cli_launcher_script("/opt/tovrane/tovrane"));
  // A launcher into a release build is kept byte for byte, even though it starts another program
  // than the one running.
  std::ofstream(launcher) << "exec '/src/target/release/app' \"$@\"\n";
  refresh_cli_launcher("/opt/tovrane/tovrane");
  EXPECT_EQ(read_file(launcher), "exec '/src/target/release/app' \"$@\"\n");
}

TEST(OpenWith, DesktopEntryMimeTypesAndStoreKeys) {
  TemporaryFolder data;
  platform::RegistryStore store(data.path() / "registry.store");
  std::vector<std::string> tools;
  // Records the program and its first argument and runs nothing, so the desktop settings of the
  // machine stay as they are.
  auto runner = [&](const std::string& program, const std::vector<std::string>& arguments) {
    tools.push_back(program + " " + arguments.front());
    return false;  // not installed: skipped quietly
  };
  // Holds the characters an Exec line treats specially: space, quote, dollar and percent.
  fs::path executable = "/opt/My Apps/to\"vrane$%/tovrane";
  auto applications = data.path() / "applications";
  ASSERT_TRUE(register_open_with_file_types(store, executable, applications, runner).ok());
  // Registering again, as on a later start, must succeed and add nothing; the count of store
  // values below covers both runs.
  ASSERT_TRUE(register_open_with_file_types(store, executable, applications, runner).ok());
  auto entry = read_file(applications / desktop_entry_name);
  // An Exec value is unescaped twice, as a string and then as a quoted argument, so the file holds
  // two backslashes before the quote and before the dollar. A percent sign starts a field code and
  // is doubled to stand for itself.
  EXPECT_NE(entry.find("Exec=\"/opt/My Apps/to\\\\\"vrane\\\\$%%/tovrane\" %u\n"), std::string::npos) << entry;
  // The entry names the icon installed beside it and the windows' class.
  EXPECT_NE(entry.find("\nIcon=com.tovrane.agent.app\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nStartupWMClass=com.tovrane.agent.app\n"), std::string::npos) << entry;
  auto icon = read_file(data.path() / "icons" / "hicolor" / "256x256" / "apps" / "com.tovrane.agent.app.png");
  EXPECT_EQ(icon.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Runs to the end of the entry. The last type looked for includes the line break, so the scheme
  // handler has to close the list.
  auto mime_line = entry.substr(entry.find("MimeType="));
  for (const char* type :
       {"text/x-typescript;", "text/markdown;", "text/x-c++src;", "text/plain;", "x-scheme-handler/tovrane;\n"})
    EXPECT_NE(mime_line.find(type), std::string::npos) << type;
  EXPECT_EQ(open_with_extensions().size(), 36u);
  EXPECT_EQ(tools, (std::vector<std::string>{"xdg-mime default", "update-desktop-database " + applications.string(),
                                             "xdg-mime default", "update-desktop-database " + applications.string()}));
  auto values = store.all();
  std::string command = "\"" + executable.string() + "\" \"%1\"";
  EXPECT_EQ((values[{"Software\\Classes\\Tovrane.SourceFile", ""}]), "Tovrane source file");
  EXPECT_EQ((values[{"Software\\Classes\\Tovrane.SourceFile\\shell\\open\\command", ""}]), command);
  EXPECT_EQ((values[{"Software\\Classes\\Applications\\tovrane", "FriendlyAppName"}]), "Tovrane");
  EXPECT_TRUE(values.contains({"Software\\Classes\\Applications\\tovrane\\SupportedTypes", ".txt"}));
  EXPECT_TRUE(values.contains({"Software\\Classes\\.md\\OpenWithProgids", "Tovrane.SourceFile"}));
  // Each of the 36 extensions adds two values, one under SupportedTypes and one under
  // OpenWithProgids. With the five others that makes 77.
  EXPECT_EQ(values.size(), 5u + 2 * 36);

  ASSERT_TRUE(register_url_scheme(store, executable, "com.tovrane.agent.app").ok());
  EXPECT_EQ(*store.get_value("Software\\Classes\\tovrane", ""), "URL:com.tovrane.agent.app");
  EXPECT_EQ(*store.get_value("Software\\Classes\\tovrane\\shell\\open\\command", ""), executable.string() + " \"%1\"");
}

// The windows' class is what the desktop entry's StartupWMClass names, and
// they carry the application's icon at the sizes task switchers ask for.
TEST(DesktopEntry, WindowsCarryTheEntrysClassAndTheIcon) {
  // Has to exist before GTK is initialised and outlive the window, so it is declared first.
  tovrane::testing::VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Creates the X window without showing it, which is enough for its class and icon to be set.
  gtk_widget_realize(window);
  GdkWindow* native = gtk_widget_get_window(window);
  Display* x = GDK_WINDOW_XDISPLAY(native);
  XClassHint hint{};
  ASSERT_NE(XGetClassHint(x, GDK_WINDOW_XID(native), &hint), 0);
  EXPECT_STREQ(hint.res_name, "com.tovrane.agent.app");
  EXPECT_STREQ(hint.res_class, "com.tovrane.agent.app");
  XFree(hint.res_name);
  XFree(hint.res_class);
  // _NET_WM_ICON: width, height and the pixels of each size in turn.
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  // The length is counted in units of 32 bits, so 1 << 20 asks for up to 4 MiB and the four icons
  // fit into one call.
  ASSERT_EQ(XGetWindowProperty(x, GDK_WINDOW_XID(native), XInternAtom(x, "_NET_WM_ICON", False), 0, 1 << 20, False,
                               XA_CARDINAL, &type, &format, &count, &left, &data),
            Success);
  std::vector<unsigned long> sizes;
  // Xlib hands out values of format 32 as an array of long, even where long has 64 bits, so
  // reading them as 32-bit integers would go wrong.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  // Each icon takes two values for its size and one per pixel: after a 32 by 32 icon the next one
  // starts 2 + 1024 = 1026 values further on. The condition makes sure that both size values can
  // be read.
  for (unsigned long at = 0; at + 1 < count; at += 2 + values[at] * values[at + 1]) sizes.push_back(values[at]);
  if (data) XFree(data);
  EXPECT_EQ(sizes, (std::vector<unsigned long>{32, 64, 128, 256}));
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace tovrane::app
