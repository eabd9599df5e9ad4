// The desktop window as a user meets it: the whole application in a GTK
// window under Xvfb, driven by real pointer and key events (XTest) and by
// script in its page. Checks what is drawn, not only what exists: the title
// bar's computed style, a worker's answer, a file's text in the editor, a
// paste from a terminal's clipboard, a terminal's output line, a resize from
// the window's edge, and no console
// error or refused file on the way. Screenshots go to e2e/screenshots/.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "records/json.hpp"
#include "shell/gtk/gtk_front_door.hpp"
#include "shell/shell.hpp"
#include "testing/free_port.hpp"
#include "testing/temporary_folder.hpp"
#include "testing/virtual_display.hpp"

namespace tovrane::app {
namespace {

namespace fs = std::filesystem;
using tovrane::testing::TemporaryFolder;
using tovrane::testing::VirtualDisplay;
using tovrane::testing::write_file;

// WebKit keeps the page's storage in the user's data folder under the
// program's name, and GLib reads that folder once: each test process takes a
// folder of its own before GTK starts, so no earlier run's page storage (nor
// the application's own) is read back.
[[maybe_unused]] const bool own_data_folder = [] {
  // A static local lives until the process ends, so the folder object outlasts this initialiser
  // and stays in place for each test run by the same process.
  static TemporaryFolder folder;
  // The last argument overwrites a value inherited from the caller's environment. This runs while
  // the program's globals are initialised, before main and so before a test can start GTK.
  setenv("XDG_DATA_HOME", folder.string().c_str(), 1);
  return true;
}();

// Without the variable this is the empty path, and the paths built from it become relative: the
// interface is then looked for at ui/dist under the current working directory, and screenshots go
// to e2e/screenshots there.
fs::path source_folder() {
  const char* source = std::getenv("TOVRANE_SOURCE_DIR");
  return source ? fs::path(source) : fs::path();
}

// The address of one of the interface's own workers, as the page loads it.
std::string worker_address() {
  // With the error code passed in, a folder that cannot be opened gives an end iterator instead of
  // an exception. The loop then runs zero times and the empty string is returned, which the worker
  // test takes as "not built" and skips.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(source_folder() / "ui" / "dist" / "assets", ignored)) {
    std::string name = entry.path().filename().string();
    // The middle of the name is left open because the build decides it: reviewDiff.worker-abc.js
    // matches, reviewDiff.worker.js does not. The first match in directory order is taken.
    if (name.starts_with("reviewDiff.worker-") && name.ends_with(".js"))
      return "tovrane-app://localhost/assets/" + name;
  }
  // The empty string stands for "no worker file", so callers must check it before handing the
  // address to the page.
  return {};
}

// Takes the picture from the root window, so it holds the whole virtual screen with its menus and
// separate dialog windows, not only the application's page. A picture that cannot be taken or
// written is passed over in silence: a screenshot is an aid for the reader and does not decide
// whether a test passes.
void save_screenshot(const std::string& name) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!picture) return;
  fs::path folder = source_folder() / "e2e" / "screenshots";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  gdk_pixbuf_save(picture, (folder / name).c_str(), "png", nullptr, nullptr);
  // gdk_pixbuf_get_from_window hands its caller a new reference, so it has to be dropped here once
  // the file is written.
  g_object_unref(picture);
}

// The fake input goes over the X connection GDK already holds, so GTK must have been initialised
// first: without an open default display there is nothing to take the connection from.
Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// Coordinates are pixels of the root window, and -1 means the screen the pointer is on. A place
// measured in the page must therefore have the window's position added first: a button at 300 in a
// window whose left is 40 is reached with x = 340.
void pointer_to(int x, int y) {
  XTestFakeMotionEvent(x_display(), -1, x, y, CurrentTime);
  // Xlib keeps requests in a buffer. Without the flush the motion could wait there until some
  // later call sends it, and the pauses between the steps would no longer separate the events.
  XFlush(x_display());
}
// Button 1 is the left one. Press and release are separate calls so that a test can move the
// pointer in between and make a drag of it.
void pointer_button(bool down) {
  XTestFakeButtonEvent(x_display(), 1, down, CurrentTime);
  XFlush(x_display());
}
// Types each character by the key that carries it, with no modifier held, so the text must consist
// of characters that need no Shift: an "A" would arrive as "a" on a usual layout. The tests here
// pass lowercase letters, spaces and newlines only.
void type_text(const std::string& text) {
  for (char c : text) {
    // XStringToKeysym looks up key names, and a letter is its own name. A space and a newline are
    // not, so they are mapped by hand; the newline becomes Return, which runs a command typed into
    // a terminal.
    KeySym symbol = c == ' ' ? XK_space : c == '\n' ? XK_Return : XStringToKeysym(std::string(1, c).c_str());
    KeyCode code = XKeysymToKeycode(x_display(), symbol);
    XTestFakeKeyEvent(x_display(), code, True, CurrentTime);
    XTestFakeKeyEvent(x_display(), code, False, CurrentTime);
  }
  // One flush sends what is left of the string's events. The call returns before the application
  // has handled them, which is why the tests then wait in the page until the text shows up.
  XFlush(x_display());
}

// Presses the keys of a chord in order and lets them go in reverse.
void press_chord(std::initializer_list<KeySym> chord) {
  // Pressing the whole chord before releasing any of it keeps the modifiers down when the last key
  // goes down. For Control, Shift and P the events are Control down, Shift down, P down, P up,
  // Shift up, Control up.
  for (KeySym symbol : chord) XTestFakeKeyEvent(x_display(), XKeysymToKeycode(x_display(), symbol), True, CurrentTime);
  for (auto symbol = std::rbegin(chord); symbol != std::rend(chord); ++symbol)
    XTestFakeKeyEvent(x_display(), XKeysymToKeycode(x_display(), *symbol), False, CurrentTime);
  XFlush(x_display());
}

// Runs the steps one after another on the GTK loop, each after a pause.
class Steps {
 public:
  // Only queues the step; nothing runs before start(). A delay counts from the end of the step
  // before it, not from start(): steps added with 0, 200 and 100 run at about 0, 200 and 300 ms.
  void then(int delay_ms, std::function<void()> step) { steps_.push_back({delay_ms, std::move(step)}); }
  // Meant for a chain at rest. Started while a step still waits for its timer, it would take the
  // next one from the queue and overwrite current_, so the waiting step would be lost and the
  // other run twice.
  void start() { next(); }

 private:
  void next() {
    // An empty queue ends the chain without leaving a timer behind, so the same object can be
    // filled and started again, as the report handlers do for each stage.
    if (steps_.empty()) return;
    // The step is moved into locals before its entry is erased, since erasing shifts the vector
    // and would destroy the function. Taking it off the queue before it runs also lets a running
    // step add further ones.
    auto [delay, step] = std::move(steps_.front());
    steps_.erase(steps_.begin());
    current_ = std::move(step);
    // The GLib timer takes a plain function and one pointer, so the lambda captures nothing and
    // finds the step through this object. The Steps object must therefore stay at its address and
    // outlive the loop; the tests declare it beside the run, outside the handler.
    g_timeout_add(
        static_cast<guint>(delay),
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Steps*>(data);
          // The step runs first and the next timer is set afterwards, so two steps never overlap
          // and a slow one pushes back those behind it.
          self->current_();
          self->next();
          // Each timer fires once. The next step has its own delay, so next() has already added a
          // new source for it.
          return G_SOURCE_REMOVE;
        },
        this);
  }
  std::vector<std::pair<int, std::function<void()>>> steps_;
  std::function<void()> current_;
};

// Installed once the page has loaded, before the interface's own script
// runs: console errors and warnings are kept, and `report(text)` answers the
// test.
constexpr const char* page_prelude = R"JS(
  window.__seen = [];
  ["error", "warn"].forEach(function (level) {
    var original = console[level].bind(console);
    console[level] = function () {
      window.__seen.push(level + ": " + Array.prototype.map.call(arguments, String).join(" "));
      original.apply(null, arguments);
    };
  });
  var reports = 0;
  window.report = function (text) {
    var id = 900000 + 2 * ++reports;
    window["_" + id] = window["_" + (id + 1)] = function () {};
    window.__TOVRANE_IPC__({cmd: "desktop_test_report", callback: id, error: id + 1, text: String(text)});
  };
  window.until = function (check, what, rounds) {
    return new Promise(function (resolve, reject) {
      (function poll(left) {
        var value = check();
        if (value) return resolve(value);
        if (left <= 0) return reject(new Error("timed out waiting for " + what));
        setTimeout(function () { poll(left - 1); }, 100);
      })(rounds || 300);
    });
  };
  // The explorer's row of that name (a folder's when folders is set).
  window.treeRow = async function (name, folders) {
    var tree = await until(function () { return document.querySelector('[role="tree"][aria-label="Files"]'); },
                           "the explorer");
    return until(function () {
      return Array.prototype.find.call(tree.querySelectorAll(folders ? '[role="treeitem"][data-path]' : '[role="treeitem"]'),
                                       function (item) { return item.textContent.trim() === name; });
    }, "the row of " + name);
  };
  // Opens a file from its row; answers the editor's lines once they show that text.
  window.openFromTree = async function (name, text) {
    (await treeRow(name)).click();
    return until(function () {
      var shown = document.querySelector(".monaco-editor .view-lines");
      return shown && shown.textContent.replace(/\u00a0/g, " ").indexOf(text) >= 0 && shown;
    }, "the text of " + name + " in the editor");
  };
  window.painted = function () {
    return new Promise(function (resolve) {
      requestAnimationFrame(function () { requestAnimationFrame(function () { setTimeout(resolve, 300); }); });
    });
  };
)JS";

// One run of the application in a home of its own. A test sets on_report and extra_settings, then
// calls run(), which blocks in the GTK loop; from there the page drives the test by calling
// report(), and the handler answers with input, with more script, or with quit(). What the page
// said stays in reports and problems for the checks made after run() returns.
struct ApplicationRun {
  // Serves as HOME and holds the data and config folders, so the settings file written for one run
  // is not seen by another. A test may put files in it before calling run().
  TemporaryFolder home;
  // Kept in the order they arrive, so a test that walks through fixed stages can read a stage's
  // answer by its index and can tell from the count how far the run came.
  std::vector<std::string> reports;
  std::vector<std::string> problems;
  // Null until the setup hook has run. The shell owns what it points to, so it is meant for use
  // while run() is under way, from the handler and its steps.
  shell::ShellCore* core = nullptr;
  // The window whose page loaded last, set anew at each load. Once a second window has opened this
  // points to that one, so a test with several windows has to look them up by label through core.
  shell::ShellWindow* window = nullptr;
  // Called after the text has been added to reports, so the handler can also read earlier reports,
  // such as the coordinates the first one carried.
  std::function<void(const std::string&)> on_report;
  // More settings of the returning user, as JSON members each led by a comma.
  std::string extra_settings;

  // Runs the application with these launch arguments until a step quits it
  // or the time is up; false on the timeout.
  bool run(std::vector<std::string> arguments, const std::string& first_script, guint seconds = 90) {
    // These are set before the backend is built, so whatever reads them from here on finds this
    // run's folders. They overwrite the values of an earlier run in the same process.
    setenv("HOME", home.string().c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    // A returning user, so no onboarding opens over the page and takes its
    // keys: first run and sign-in done, the workspace tour seen in both
    // modes, and the theme the one a first start gets.
    write_file(home.path() / "data" / "com.tovrane.agent.app" / "settings" / "settings.json",
               R"({"tovrane-app-theme": "lavender", "tovrane-workspace-tour-seen-v1:dev": "true",)"
               R"( "tovrane-workspace-tour-seen-v1:vibe": "true", "tovrane-onboarding-completed": "true",)"
               R"( "tovrane-launch-auth-completed": "true")" +
                   extra_settings + "}");
    // The executable path lies in the temporary home and nothing is put there; it only gives the
    // application a location of its own, away from the test binary's folder.
    commands::AppFolders folders = default_folders(home.path() / "bin" / "tovrane");
    FrameOptions options;
    options.launch_arguments = std::move(arguments);
    options.working_folder = home.path();
    options.executable = home.path() / "bin" / "tovrane";
    auto backend = build_backend(std::move(folders), std::move(options));
    // Adds one command to the application's own table before the shell starts. The name and the
    // "text" argument must match what the page prelude's report() sends, or the page's answers
    // would never reach the handler and the run would end on its time limit.
    backend->table.add_sync(
        "desktop_test_report",
        [this](std::string text) -> Result<void> {
          // Stored before the handler is called: the handler may ask the loop to quit, and it may
          // look back at reports, so the current text has to be in the list by then.
          reports.push_back(text);
          if (on_report) on_report(text);
          return {};
        },
        commands::arg<std::string>("text"));

    shell::ShellOptions shell_options;
    // Names the GTK front door rather than leaving the choice to the shell, because scripts are
    // sent into the page through GtkFrontDoor and need its windows.
    shell_options.front_door = shell::FrontDoorChoice::gtk;
    // Must come before the wrapping below. It fills in the application's own hooks, and each of
    // the three wrappers keeps a copy of one of them and calls it, so the application still
    // behaves as it does outside the test.
    install_shell_hooks(*backend, shell_options.hooks);
    auto setup = shell_options.hooks.setup;
    // The wrapper captures the copied function, not the options' field: the field now holds the
    // wrapper itself, and calling through it would recurse.
    shell_options.hooks.setup = [this, setup](shell::ShellCore& shell) {
      core = &shell;
      return setup(shell);
    };
    auto loaded = shell_options.hooks.page_loaded;
    // Runs for each page that loads, so a second window gets the prelude and the first script as
    // well. A script for several windows has to tell from the window's label which part it plays.
    shell_options.hooks.page_loaded = [this, loaded, first_script](shell::ShellWindow& shown, const std::string& url) {
      // The application's own hook goes first, so its work on the loaded page is started before
      // the test's script is sent.
      loaded(shown, url);
      window = &shown;
      // Prelude and test script go in as one text, so report(), until() and painted() are defined
      // by the time the test's first line runs.
      shell::gtk::GtkFrontDoor::evaluate_script(shown, std::string(page_prelude) + first_script);
    };
    auto problem = shell_options.hooks.page_problem;
    // Keeps the text for the checks and still passes it on, so the problem is also handled as in
    // normal use. Tests that end with an empty problems list thereby prove that the shell had none
    // to report.
    shell_options.hooks.page_problem = [this, problem](shell::ShellWindow& shown, const std::string& text) {
      problems.push_back(text);
      problem(shown, text);
    };
    // Lives on this stack frame while the timer holds a pointer to it. That works because
    // run_shell() returns only after the loop has ended and the timer is removed before the frame
    // goes.
    bool timed_out = false;
    auto* timeout_flag = &timed_out;
    // The watchdog for a page that never reports. It runs on the same GTK loop as the window, sets
    // the flag and ends the loop, so a stuck run becomes a failed assertion instead of a hanging
    // test process.
    guint timer = g_timeout_add_seconds(
        seconds,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        timeout_flag);
    // Blocks until the loop ends, whether through quit(), through the application closing itself,
    // or through the timer above. The handlers and steps all run inside this call.
    shell::run_shell(backend->app, backend->table, shell_options);
    // A timer that has fired has already removed itself, and removing its id again would make GLib
    // complain. One that has not fired must go, or it would still point at timed_out after this
    // function returned.
    if (!timed_out) g_source_remove(timer);
    // True for each end but the timeout, also when the application closed by itself. It says
    // nothing of success: a page that reported "failed" ends the run just as orderly, so the tests
    // also check the reports.
    return !timed_out;
  }

  // Sends the script and does not wait for it: its result can only come back as a later report.
  // Before the first page has loaded there is no window and the call does nothing. With several
  // windows it reaches the one that loaded last.
  void evaluate(const std::string& script) {
    if (window) shell::gtk::GtkFrontDoor::evaluate_script(*window, script);
  }
  void quit() {
    // Both checks allow for a call before the setup hook has run or while the shell has no loop;
    // then nothing happens and the watchdog is what ends the run.
    if (core && core->loop()) core->loop()->quit(0);
  }
};

// A field of a reported JSON object, as JSON text ("" when absent).
std::string field(const std::string& report, std::string_view key) {
  // The value is written out as JSON again, so a string keeps its quotes: from
  // {"stage":"file","shown":true} the key stage gives "file" with the quotes and shown gives the
  // bare word true. Text that does not parse, a report that is no object and a missing key all
  // give the empty string, so two missing fields compare as equal.
  auto parsed = records::parse(report);
  if (!parsed.ok() || !parsed->is_object()) return {};
  const records::Value* value = parsed->find(key);
  return value ? records::to_json(*value) : std::string();
}

// Looks only for the start page. The first test needs a worker's script too and asks for that
// separately.
bool interface_built() { return fs::exists(source_folder() / "ui" / "dist" / "index.html"); }

// Starts without a project, so the home view appears, and makes the page do all the work before a
// single report. It proves three things a page can lack while its elements exist: the style sheets
// were applied, a module worker could be loaded from the application's own scheme, and neither
// needed a console message.
TEST(DesktopWindowTest, TheHomeViewIsStyledAndAWorkerAnswers) {
  VirtualDisplay display;
  // The display has to be up before GTK is initialised, since GTK connects to it at that point. On
  // a machine without one the test is skipped rather than failed, and the skip leaves the function
  // at once.
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built() || worker_address().empty()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  std::string worker;
  // Writes the address as a JSON string with its quotes and escapes, which is also a valid
  // JavaScript literal. It can then be placed after "var WORKER = " as it is.
  records::write_string(worker_address(), worker);
  ApplicationRun run;
  // Any report ends this run, the page's error as well. An error report has no worker field, so
  // the checks below fail and print the whole text.
  run.on_report = [&](const std::string&) {
    save_screenshot("gtk-home.png");
    run.quit();
  };
  // The worker's promise is settled by whichever comes first: its message, its error event or the
  // 60-second timer; later calls to resolve change nothing. The count of style rules adds up each
  // sheet, and over 100 means that the interface's sheet was parsed and not merely linked.
  ASSERT_TRUE(run.run({}, "var WORKER = " + worker + ";" + R"JS(
    (async function () {
      try {
        var home = await until(function () { return document.querySelector('[data-testid="home-view"]'); }, "home");
        var answer = await new Promise(function (resolve) {
          var worker = new Worker(WORKER, { type: "module" });
          worker.onmessage = function (event) { resolve("answered " + typeof event.data); };
          worker.onerror = function () { resolve("worker failed"); };
          worker.postMessage({ original: "a\nb\n", modified: "a\nc\n" });
          setTimeout(function () { resolve("no answer"); }, 60000);
        });
        await painted();
        var rules = Array.prototype.reduce.call(document.styleSheets, function (sum, sheet) {
          return sum + sheet.cssRules.length;
        }, 0);
        report(JSON.stringify({ worker: answer, color: getComputedStyle(home).color, styled: rules > 100,
                                seen: window.__seen }));
      } catch (error) { report(JSON.stringify({ error: String(error), seen: window.__seen })); }
    })();
  )JS"));
  // A fatal check, because the next line reads the first element.
  ASSERT_EQ(run.reports.size(), 1u);
  const std::string& report = run.reports[0];
  // The page sends typeof of the worker's message, so "answered object" means a structured result
  // came back. A script that could not be loaded shows here as "worker failed", a silent one as
  // "no answer".
  EXPECT_EQ(field(report, "worker"), "\"answered object\"") << report;
  EXPECT_EQ(field(report, "styled"), "true") << report;
  // Unstyled text is the browser's default black.
  EXPECT_NE(field(report, "color"), "\"rgb(0, 0, 0)\"") << report;
  // The prelude records each console error and warning, and an empty array is written as [].
  // Comparing the text shows the message itself when the check fails.
  EXPECT_EQ(field(report, "seen"), "[]") << report;
  EXPECT_TRUE(run.problems.empty()) << (run.problems.empty() ? "" : run.problems.front());
}

// Goes through five stages, each started by the report of the one before: file, focused, terminal,
// printed, done. Input is sent only after the page has confirmed the state it depends on, and the
// checks follow once the loop has ended.
TEST(DesktopWindowTest, AFileOpensTheTerminalPrintsAndTheWindowResizesFromItsEdge) {
  // A screen larger than the default leaves room for the window with its editor and terminal, and
  // for the drag at its edge.
  VirtualDisplay display("1600x1100x24");
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  TemporaryFolder project;
  write_file(project.path() / "notes.txt", "Drawn by the desktop window\nsecond line\n");
  ApplicationRun run;
  // Declared outside the handler, like the two sizes below: the timers fire after the handler has
  // returned and still refer to them.
  Steps steps;
  shell::PhysicalSize before{}, after{};
  // Finds the stage by its exact text. This works because JSON.stringify puts no blanks around the
  // colon, and the closing quote keeps one stage's name from matching the beginning of a longer
  // one.
  run.on_report = [&](const std::string& text) {
    if (text.find("\"stage\":\"file\"") != std::string::npos) {
      save_screenshot("gtk-workspace-file.png");
      // Ctrl+V in the editor from an owner that offers only UTF8_STRING, as
      // terminals and xclip do.
      static const GtkTargetEntry only_utf8[] = {{const_cast<gchar*>("UTF8_STRING"), 0, 0}};
      // Makes the test process the clipboard's owner without storing any text: the callback
      // supplies it when someone asks. Only the one listed target is offered, so a reader that
      // knows only text/plain finds nothing. No clean-up function is needed, as nothing was
      // allocated.
      gtk_clipboard_set_with_data(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), only_utf8, 1,
          +[](GtkClipboard*, GtkSelectionData* selection, guint, gpointer) {
            // The length -1 tells GTK to measure the text up to its terminating zero.
            gtk_selection_data_set_text(selection, "pastedfromaterminal ", -1);
          },
          nullptr, nullptr);
      // The keys of the paste go to whatever holds the focus, so the page focuses the editor, lets
      // it be painted and only then reports. Pressing them right here could hit the page before
      // the focus has moved.
      run.evaluate(R"JS(
        document.querySelector(".monaco-editor textarea").focus();
        painted().then(function () { report(JSON.stringify({ stage: "focused" })); });
      )JS");
    } else if (text.find("\"stage\":\"focused\"") != std::string::npos) {
      // The keysyms are turned into key codes of the running X server, since fake key events name
      // a physical key and not a character.
      KeyCode control = XKeysymToKeycode(x_display(), XK_Control_L), v = XKeysymToKeycode(x_display(), XK_v);
      XTestFakeKeyEvent(x_display(), control, True, CurrentTime);
      XTestFakeKeyEvent(x_display(), v, True, CurrentTime);
      XTestFakeKeyEvent(x_display(), v, False, CurrentTime);
      XTestFakeKeyEvent(x_display(), control, False, CurrentTime);
      XFlush(x_display());
      // Gives the paste 50 rounds of 100 ms, about 5 seconds. The terminal is opened only if none
      // is active, because the same button would close one that is. The wait for any text in its
      // rows stands for the shell's prompt: before that there is no shell reading what is typed.
      run.evaluate(R"JS(
        (async function () {
          try {
            await until(function () {
              return document.querySelector(".monaco-editor .view-lines").textContent.indexOf("pastedfromaterminal") >= 0;
            }, "the pasted text in the editor", 50);
            if (!document.querySelector('[data-testid="active-terminal"]'))
              document.querySelector('[aria-label^="Toggle Terminal"]').click();
            await until(function () { return document.querySelector('[data-testid="active-terminal"] .xterm-rows'); },
                        "the terminal");
            await until(function () {
              return document.querySelector('[data-testid="active-terminal"] .xterm-rows').innerText.trim();
            }, "the prompt");
            document.querySelector('[data-testid="active-terminal"] .xterm-helper-textarea').focus();
            report(JSON.stringify({ stage: "terminal" }));
          } catch (error) { report(JSON.stringify({ stage: "failed", error: String(error), seen: window.__seen })); }
        })();
      )JS");
    } else if (text.find("\"stage\":\"terminal\"") != std::string::npos) {
      // The newline at the end becomes the Return key, so the command also runs.
      type_text("echo printedbythetest\n");
      steps.then(100, [&] {
        // Looks for a line that equals the word after trimming. The command line itself also
        // contains the word, after "echo", so a search for the word alone would succeed before the
        // shell had printed anything. The terminal draws blanks as no-break spaces, hence the
        // replacement first.
        run.evaluate(R"JS(
          until(function () {
            return document.querySelector('[data-testid="active-terminal"] .xterm-rows').innerText
                .replace(/\u00a0/g, " ").split("\n").some(function (line) { return line.trim() === "printedbythetest"; });
          }, "the printed line", 150).then(painted).then(function () {
            report(JSON.stringify({ stage: "printed" }));
          }, function (error) {
            report(JSON.stringify({ stage: "failed", error: String(error),
              rows: document.querySelector('[data-testid="active-terminal"] .xterm-rows').innerText }));
          });
        )JS");
      });
      steps.start();
    } else if (text.find("\"stage\":\"printed\"") != std::string::npos) {
      save_screenshot("gtk-terminal.png");
      // Drag the right edge 150 pixels to the left, then the bottom-right
      // corner 100 pixels up.
      auto size = run.window->inner_size();
      auto at = run.window->inner_position();
      // Either query may fail. A fatal assertion would only leave this lambda and the loop would
      // run on until the time limit, so the failure is recorded and the run is ended by hand. The
      // message takes the error of the query that failed.
      if (!size.ok() || !at.ok()) {
        ADD_FAILURE() << "the window's geometry: " << (size.ok() ? at.error() : size.error());
        run.quit();
        return;
      }
      before = *size;
      // Aims two pixels inside the right edge: a window at 100 that is 1000 wide covers 100 to
      // 1099, and the pointer goes to 1098. Half way down is far from the corners, and y stays the
      // same during the drag, so only the width should change.
      int right = at->x + static_cast<int>(before.width) - 2, middle = at->y + static_cast<int>(before.height) / 2;
      // These steps copy right and middle, which are locals of this handler and gone when the
      // timers fire. The last step captures by reference, but only the run and the sizes, which
      // belong to the test.
      steps.then(0, [=] { pointer_to(right, middle); });
      // The pause after the first move lets the window notice that the pointer has reached its
      // edge before the button goes down.
      steps.then(200, [] { pointer_button(true); });
      // The drag passes through a point between, so the window sees the pointer travel with the
      // button held instead of one jump.
      steps.then(100, [=] { pointer_to(right - 70, middle); });
      steps.then(100, [=] { pointer_to(right - 150, middle); });
      steps.then(100, [] { pointer_button(false); });
      // Half a second for the new size to be applied before it is read.
      steps.then(500, [&] {
        // If the size cannot be read, after keeps its zeros and the width check below fails, so
        // the failure does not go unnoticed.
        if (auto resized = run.window->inner_size(); resized.ok()) after = *resized;
        run.evaluate(
            "painted().then(function () { report(JSON.stringify({ stage: 'done', seen: window.__seen })); });");
      });
      steps.start();
    } else {
      // Reached by "done" and by "failed" alike; both end the run, and the number and order of the
      // reports tell them apart afterwards.
      if (text.find("\"stage\":\"failed\"") != std::string::npos) save_screenshot("gtk-failed.png");
      run.quit();
    }
  };
  // The colours are compared in the form the browser computes. A theme value such as "12 34 56" is
  // split at its blanks and joined to "rgb(12, 34, 56)", which is how getComputedStyle writes the
  // same colour. The lines' box is measured as well, since text can be in the page without having
  // any area on the screen.
  ASSERT_TRUE(run.run({project.string()}, R"JS(
    (async function () {
      try {
        var lines = await openFromTree("notes.txt", "Drawn by the desktop window");
        var bar = document.querySelector('[data-testid="title-bar"]');
        var root = getComputedStyle(document.documentElement);
        var style = getComputedStyle(bar);
        await painted();
        var box = lines.getBoundingClientRect();
        var shown = box.width > 100 && box.height > 20;
        report(JSON.stringify({
          stage: "file",
          background: style.backgroundColor,
          themeBackground: "rgb(" + root.getPropertyValue("--activity-bg").trim().split(/\s+/).join(", ") + ")",
          height: style.height,
          themeHeight: root.getPropertyValue("--title-bar-height").trim(),
          editorShown: shown
        }));
      } catch (error) { report(JSON.stringify({ stage: "failed", error: String(error), seen: window.__seen })); }
    })();
  )JS"));

  // Five stages, five reports. With fewer the last one usually carries the error, so it is
  // printed; the guard covers a run with none at all, where back() has no element to return.
  ASSERT_EQ(run.reports.size(), 5u) << (run.reports.empty() ? "" : run.reports.back());
  const std::string& file = run.reports[0];
  // Comes before the comparison because two missing fields are both empty and would count as
  // equal.
  EXPECT_NE(field(file, "background"), "") << file;
  EXPECT_EQ(field(file, "background"), field(file, "themeBackground")) << file;
  EXPECT_EQ(field(file, "height"), field(file, "themeHeight")) << file;
  EXPECT_EQ(field(file, "editorShown"), "true") << file;
  EXPECT_NE(run.reports[2].find("terminal"), std::string::npos) << run.reports[2];
  EXPECT_NE(run.reports[3].find("printed"), std::string::npos) << run.reports[3];
  EXPECT_NE(run.reports[4].find("\"seen\":[]"), std::string::npos) << run.reports[4];
  // The pointer travelled 150 pixels to the left, and the edge may end up to 4 pixels off: a
  // window 1000 wide must end between 846 and 854.
  EXPECT_NEAR(static_cast<double>(after.width), static_cast<double>(before.width) - 150, 4);
  EXPECT_EQ(after.height, before.height);
  EXPECT_TRUE(run.problems.empty()) << (run.problems.empty() ? "" : run.problems.front());
}

// A close request never loses unsaved work: the page's own question stays
// open for longer than the heartbeat gap, a second request while it is open
// asks nothing more, "Cancel" keeps the window, and the next close (the
// window manager's, the title bar's) asks again.
TEST(DesktopWindowTest, AWindowWithUnsavedWorkClosesOnlyOnTheUsersAnswer) {
  VirtualDisplay display("1600x1100x24");
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  TemporaryFolder project;
  write_file(project.path() / "notes.txt", "Kept until the user says so\n");
  ApplicationRun run;
  Steps steps;
  // False unless the last stage is reached, so a run that breaks off early cannot pass this check.
  bool open_at_end = false;
  // What the window manager's button and Alt+F4 send.
  auto close_by_window_manager = [] {
    // The list itself belongs to the caller and is freed below, while the windows in it do not.
    // Closing goes through the window's delete event, which the application may refuse, so this
    // asks and does not destroy. Toplevels that are not shown are left alone.
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
      if (gtk_widget_get_visible(GTK_WIDGET(item->data))) gtk_window_close(GTK_WINDOW(item->data));
    g_list_free(windows);
  };
  // Reports once the page shows its question, with how many there are.
  const std::string until_asked = R"JS(
    until(function () {
      return Array.prototype.some.call(document.querySelectorAll(".choice-dialog h2"), function (title) {
        return title.textContent === "Save changes before closing?";
      });
    }, "the question about unsaved work", 600).then(painted).then(function () {
      report(JSON.stringify({ stage: "asked", questions: document.querySelectorAll(".choice-dialog").length }));
    }, function (error) { report(JSON.stringify({ stage: "failed", error: String(error) })); });
  )JS";
  // Counts the dialogs before it clicks: had the second close request raised another question, the
  // answer would say 2. After Cancel it waits for the dialog to vanish and reports whether the
  // typed text is still in the editor.
  const std::string answer_cancel = R"JS(
    (async function () {
      var questions = document.querySelectorAll(".choice-dialog").length;
      var cancel = Array.prototype.find.call(document.querySelectorAll(".choice-dialog button"),
                                             function (button) { return button.textContent === "Cancel"; });
      cancel.click();
      await until(function () { return !document.querySelector(".choice-dialog"); }, "the question to go");
      await painted();
      report(JSON.stringify({ stage: "stayed", questions: questions,
        text: document.querySelector(".monaco-editor .view-lines").textContent.indexOf("typedbeforeclosing") >= 0 }));
    })();
  )JS";
  // The stages "asked" and "stayed" each come three times with the same text, so these counters
  // decide what a stage has to do next.
  int asked = 0, stayed = 0;
  run.on_report = [&](const std::string& text) {
    if (text.find("\"stage\":\"file\"") != std::string::npos) {
      // Makes the open file differ from its copy on disk, which is what the question is about. The
      // close request waits until the page has confirmed that the text arrived.
      type_text("typedbeforeclosing");
      run.evaluate(R"JS(
        until(function () {
          return document.querySelector(".monaco-editor .view-lines").textContent.indexOf("typedbeforeclosing") >= 0;
        }, "the typed text in the editor").then(function () { report(JSON.stringify({ stage: "typed" })); },
          function (error) { report(JSON.stringify({ stage: "failed", error: String(error) })); });
      )JS");
    } else if (text.find("\"stage\":\"typed\"") != std::string::npos) {
      close_by_window_manager();
      run.evaluate(until_asked);
    } else if (text.find("\"stage\":\"asked\"") != std::string::npos) {
      ++asked;
      if (asked == 1) {
        save_screenshot("gtk-close-question.png");
        // Held past the heartbeat gap, with a second close request meanwhile.
        steps.then(8000, close_by_window_manager);
        // The delay counts from the step before, so Cancel is pressed about 20 seconds after the
        // question was reported: 8 seconds to the second close request and 12 more with both
        // requests outstanding.
        steps.then(12000, [&] { run.evaluate(answer_cancel); });
      } else {
        // No pause is needed for the later questions, but the answer still goes through the queue
        // so that both cases share the start() below.
        steps.then(0, [&] { run.evaluate(answer_cancel); });
      }
      steps.start();
    } else if (text.find("\"stage\":\"stayed\"") != std::string::npos) {
      ++stayed;
      if (stayed == 1) {
        // The three answers lead to different next moves: a close by the window manager, then a
        // close by the title bar's own button, then the end of the run.
        steps.then(0, [&] {
          close_by_window_manager();
          run.evaluate(until_asked);
        });
      } else if (stayed == 2) {
        steps.then(
            0, [&] { run.evaluate("document.querySelector('[aria-label=\"Close window\"]').click();" + until_asked); });
      } else {
        steps.then(0, [&] {
          // Read before quit(), while the shell still runs, so it shows that the window outlived
          // all the close requests.
          open_at_end = run.window && run.window->is_visible().ok();
          run.quit();
        });
      }
      steps.start();
    } else {
      if (text.find("\"stage\":\"failed\"") != std::string::npos) save_screenshot("gtk-failed.png");
      run.quit();
    }
  };
  // The limit at the end is 240 seconds, well above the default. The first question is held for 20
  // seconds and each wait for a question may take 600 rounds of 100 ms, a minute.
  ASSERT_TRUE(run.run({project.string()}, R"JS(
    (async function () {
      try {
        await openFromTree("notes.txt", "Kept until");
        document.querySelector(".monaco-editor textarea").focus();
        await painted();
        report(JSON.stringify({ stage: "file" }));
      } catch (error) { report(JSON.stringify({ stage: "failed", error: String(error), seen: window.__seen })); }
    })();
  )JS",
                      240));

  // The expected order is file, typed, then asked and stayed three times over, at indexes 2 to 7.
  // The fatal check protects the indexing in the loops below.
  ASSERT_EQ(run.reports.size(), 8u) << (run.reports.empty() ? "" : run.reports.back());
  for (std::size_t step : {2u, 4u, 6u})
    EXPECT_NE(run.reports[step].find("\"questions\":1"), std::string::npos) << run.reports[step];
  // Each Cancel must leave the window with its text intact, after exactly one question.
  for (std::size_t step : {3u, 5u, 7u}) {
    EXPECT_NE(run.reports[step].find("\"stage\":\"stayed\""), std::string::npos) << run.reports[step];
    EXPECT_NE(run.reports[step].find("\"questions\":1"), std::string::npos) << run.reports[step];
    EXPECT_NE(run.reports[step].find("\"text\":true"), std::string::npos) << run.reports[step];
  }
  EXPECT_TRUE(open_at_end);
}

// File > Exit in one window while another holds unsaved work: the asking
// window comes to the front; text typed meanwhile into the window that has
// already answered is asked about again before the end (and Cancel there
// keeps the program); a window whose page has stopped answering is asked by
// the window itself after the heartbeat gap, not taken for closed, and the
// program ends once that question lets it go.
TEST(DesktopWindowTest, ExitAcrossWindowsAsksAgainBeforeTheEndAndStandsInForAHungPage) {
  VirtualDisplay display("1600x1100x24");
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  TemporaryFolder project;
  write_file(project.path() / "notes.txt", "Kept in the first window\n");
  write_file(project.path() / "other.txt", "Other window's file\n");
  ApplicationRun run;
  // The second window's label is chosen by the application, so it is learned from that window's
  // own report.
  std::string second;
  bool second_in_front = false, hung_question = false;
  // Addresses a window by label, since run.evaluate() reaches only the page that loaded last, here
  // the second window. If no window has that label, the script is dropped without an error and the
  // missing stage shows in the final comparison.
  auto in_window = [&](const std::string& label, const std::string& script) {
    if (auto window = run.core ? run.core->find_window(label) : nullptr)
      shell::gtk::GtkFrontDoor::evaluate_script(*window, script);
  };
  // A window that is gone and a query that fails both count as not focused, so the check on it can
  // only pass on a clear yes.
  auto focused = [&](const std::string& label) {
    auto window = run.core ? run.core->find_window(label) : nullptr;
    auto answer = window ? window->is_focused() : Result<bool>(false);
    return answer.ok() && *answer;
  };
  // Keys sent through X go to the window in front, so this comes before typing. Its result is
  // ignored: if it failed, the text would not arrive and the page's own wait would report it.
  auto bring_forward = [&](const std::string& label) {
    if (auto window = run.core ? run.core->find_window(label) : nullptr) (void)window->set_focus();
  };
  // The window's own question once it is on screen: answered here, as the user does.
  auto answer_not_responding = [&] {
    // Looks for the dialog every 200 ms on the GTK loop, since the question comes up at a moment
    // the test does not control. The timer keeps itself alive until it has found and answered one.
    g_timeout_add(
        200,
        [](gpointer data) -> gboolean {
          bool* seen = static_cast<bool*>(data);
          GList* windows = gtk_window_list_toplevels();
          GtkWidget* question = nullptr;
          // Only a message dialog that is mapped counts, so one that has been built but is not on
          // the screen yet is left for the next round.
          for (GList* item = windows; item; item = item->next)
            if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
              question = GTK_WIDGET(item->data);
          g_list_free(windows);
          if (!question) return G_SOURCE_CONTINUE;
          gchar* text = nullptr;
          // g_object_get returns a copy of the text, freed after the comparison. Another dialog's
          // text leaves the flag false, so the final check still fails although the dialog is
          // answered and the program can go on.
          g_object_get(question, "text", &text, nullptr);
          *seen = g_strcmp0(text, "This window is not responding.") == 0;
          g_free(text);
          save_screenshot("gtk-exit-not-responding.png");
          // Answers as a press of the dialog's OK button would, which lets the silent window go.
          gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_OK);
          return G_SOURCE_REMOVE;
        },
        &hung_question);
  };
  run.on_report = [&](const std::string& text) {
    // The stage keeps its JSON quotes, so the names it is compared with carry them too.
    // "a-answered" and "a-let-go" have no branch of their own: they are only recorded, and the
    // next step comes from the other window or from the program's end.
    std::string stage = field(text, "stage");
    if (stage == "\"a-ready\"") {
      // The new window loads the same page and so gets the same script. There the label is not
      // "main", so it opens the other file and answers with "b-ready".
      in_window(
          "main",
          "menu('Open Project in New Window').catch(function (error) { say('failed', { error: String(error) }); });");
    } else if (stage == "\"b-ready\"") {
      second = field(text, "label");
      // Takes off the two quotes: a label w2 arrives as four characters, and the two from index 1
      // are kept. This relies on the report carrying a label, which say() adds to each one.
      second = second.substr(1, second.size() - 2);
      bring_forward(second);
      type_text("typedinb");
      in_window(second, "untilTyped('typedinb', 'b-typed');");
    } else if (stage == "\"b-typed\"") {
      // Back to the first window, and its editor is focused by script before any key is sent,
      // because the second window had the keyboard until now.
      bring_forward("main");
      in_window("main", "focusEditor().then(function () { say('a-focused'); });");
    } else if (stage == "\"a-focused\"") {
      // Both windows now hold unsaved text. Exit is chosen in the first, its question is answered
      // with Discard, and the second window is set waiting for its own question at the same time.
      type_text("typedina");
      in_window("main", R"JS(
        untilTyped('typedina').then(function () { return menu('Exit'); })
          .then(untilQuestion).then(function () { answer('Discard'); say('a-answered'); })
          .catch(function (error) { say('failed', { error: String(error) }); });
      )JS");
      in_window(second, "untilQuestion().then(function () { say('b-asked'); });");
    } else if (stage == "\"b-asked\"") {
      // Read before the first window is brought forward again below, since that moves the focus
      // the check is about.
      second_in_front = focused(second);
      save_screenshot("gtk-exit-asking-window-in-front.png");
      // The first window has answered; more is typed there while the second asks.
      bring_forward("main");
      in_window("main", "focusEditor().then(function () { say('a-refocused'); });");
    } else if (stage == "\"a-refocused\"") {
      // Typed after the first window has already answered. The page then looks for "typedinamore",
      // the new text directly behind the old, which proves that it went into the same document.
      type_text("more");
      in_window("main", "untilTyped('typedinamore', 'a-more');");
    } else if (stage == "\"a-more\"") {
      // The first window starts waiting before the second one answers, because it is the second
      // one's answer that lets the exit go on and come back to the first.
      in_window("main", "untilQuestion().then(function () { say('a-asked-again'); });");
      in_window(second, "answer('Discard');");
    } else if (stage == "\"a-asked-again\"") {
      save_screenshot("gtk-exit-asked-again.png");
      // Cancel must stop the whole exit: the next stage again uses both windows, so it can only be
      // reached if the program kept running.
      in_window("main", R"JS(
        answer('Cancel');
        until(function () { return !question(); }, 'the question to go').then(function () { say('a-stayed'); });
      )JS");
    } else if (stage == "\"a-stayed\"") {
      // The second page stops answering: the next Exit waits for it.
      in_window(second, R"JS(
        say('b-busy');
        setTimeout(function () { var end = Date.now() + 40000; while (Date.now() < end) {} }, 50);
      )JS");
    } else if (stage == "\"b-busy\"") {
      // The second page sent this report first and begins its 40-second busy loop 50 ms later,
      // which gives the report time to leave. From then on that page can neither run scripts nor
      // answer the shell.
      bring_forward("main");
      // The watcher is in place before Exit is chosen. No page can report the outcome of this
      // stage, so the dialog is found from outside, and the program's own end finishes the run.
      answer_not_responding();
      in_window("main", R"JS(
        menu('Exit').then(untilQuestion).then(function () { answer('Discard'); say('a-let-go'); })
          .catch(function (error) { say('failed', { error: String(error) }); });
      )JS");
    } else if (stage == "\"failed\"") {
      // A recorded failure and an orderly quit, so that the list of stages below still shows how
      // far the two windows came.
      ADD_FAILURE() << text;
      save_screenshot("gtk-exit-failed.png");
      run.quit();
    }
  };
  // The result is kept instead of asserted at once: on a timeout the stages say more about the
  // cause, so they are compared first. The script defines its helpers in both windows and uses the
  // label to choose the file to open. The 150 seconds leave room for the 40-second busy loop.
  bool ended = run.run({project.string()}, R"JS(
    var label = window.__TOVRANE__.windowLabel;
    window.say = function (stage, more) {
      report(JSON.stringify(Object.assign({ stage: stage, label: label }, more || {})));
    };
    window.question = function () {
      return Array.prototype.find.call(document.querySelectorAll(".choice-dialog"), function (dialog) {
        var title = dialog.querySelector("h2");
        return title && title.textContent === "Save changes before closing?";
      });
    };
    window.untilQuestion = function () { return until(question, "the question about unsaved work", 600); };
    window.answer = function (choice) {
      Array.prototype.find.call(question().querySelectorAll("button"), function (button) {
        return button.textContent === choice;
      }).click();
    };
    window.menu = async function (item) {
      var bar = document.querySelector('[data-testid="title-bar"]');
      Array.prototype.find.call(bar.querySelectorAll('[role="menuitem"]'), function (title) {
        return title.textContent === "File";
      }).dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, cancelable: true, button: 0 }));
      (await until(function () {
        return Array.prototype.find.call(document.querySelectorAll('[role="menu"] [role="menuitem"]'), function (entry) {
          return entry.textContent.indexOf(item) === 0;
        });
      }, "the menu entry " + item)).click();
    };
    window.focusEditor = async function () {
      document.querySelector(".monaco-editor textarea").focus();
      await painted();
    };
    window.untilTyped = function (text, stage) {
      return until(function () {
        return document.querySelector(".monaco-editor .view-lines").textContent.indexOf(text) >= 0;
      }, "the typed text " + text).then(function () { if (stage) say(stage); },
        function (error) { say("failed", { error: String(error) }); });
    };
    (async function () {
      try {
        if (label === "main") await openFromTree("notes.txt", "Kept in the first");
        else await openFromTree("other.txt", "Other window");
        await focusEditor();
        say(label === "main" ? "a-ready" : "b-ready");
      } catch (error) { say("failed", { error: String(error), seen: window.__seen }); }
    })();
  )JS",
                       150);

  // The stages are compared as one list, so a missing, repeated or swapped stage shows up in a
  // single failure message with both orders.
  std::vector<std::string> stages;
  for (const auto& report : run.reports) stages.push_back(field(report, "stage"));
  const std::vector<std::string> expected = {"\"a-ready\"",       "\"b-ready\"",  "\"b-typed\"",     "\"a-focused\"",
                                             "\"a-answered\"",    "\"b-asked\"",  "\"a-refocused\"", "\"a-more\"",
                                             "\"a-asked-again\"", "\"a-stayed\"", "\"b-busy\"",      "\"a-let-go\""};
  EXPECT_EQ(stages, expected) << (run.reports.empty() ? "" : run.reports.back());
  EXPECT_TRUE(second_in_front) << "the asking window stayed behind";
  EXPECT_TRUE(hung_question) << "the silent window was not asked about";
  // The path without a failure never calls quit(), so a true result means that the program ended
  // by itself after the last answer.
  EXPECT_TRUE(ended) << "the program did not end after the last answer";
}

// Text copied in another program (an owner offering only UTF8_STRING, as
// terminals and xclip do) pastes into the terminal with Ctrl+Shift+V: the
// page cannot read the clipboard, the window pastes for it.
TEST(DesktopWindowTest, TheTerminalPastesTextCopiedInAnotherProgram) {
  VirtualDisplay display("1600x1100x24");
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  TemporaryFolder project;
  write_file(project.path() / "notes.txt", "a file\n");
  ApplicationRun run;
  // A JavaScript expression for the terminal's visible text, spliced into several scripts below so
  // that they all read the same rows.
  const std::string rows = "document.querySelector('[data-testid=\"active-terminal\"] .xterm-rows').innerText";
  // The branches stand in reverse order of their stages: "terminal" comes first in time and is
  // handled at the bottom, then "on the line" at the top, and anything else ends the run in the
  // middle.
  run.on_report = [&](const std::string& text) {
    if (text.find("\"stage\":\"on the line\"") != std::string::npos) {
      // Then Enter: the shell runs what was pasted.
      type_text("\n");
      // Waits for a line that is exactly the joined word. The command line shows it broken up by
      // quotes, so a match can only be the command's output.
      run.evaluate("until(function () { return " + rows + R"JS(
            .replace(/\u00a0/g, " ").split("\n").some(function (line) { return line.trim() === "pastedfromelsewhere"; });
        }, "the pasted command's output", 150).then(painted).then(function () {
          report(JSON.stringify({ stage: "pasted", seen: window.__seen }));
        }, function (error) { report(JSON.stringify({ stage: "failed", error: String(error), rows: )JS" +
                   rows + "}));\n});");
      return;
    }
    // Anything but the first stage ends here: "pasted" and "failed" each take their screenshot,
    // and the run is over.
    if (text.find("\"stage\":\"terminal\"") == std::string::npos) {
      if (text.find("\"stage\":\"failed\"") != std::string::npos) save_screenshot("gtk-failed.png");
      if (text.find("\"stage\":\"pasted\"") != std::string::npos) save_screenshot("gtk-terminal-paste.png");
      run.quit();
      return;
    }
    static const GtkTargetEntry only_utf8[] = {{const_cast<gchar*>("UTF8_STRING"), 0, 0}};
    gtk_clipboard_set_with_data(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), only_utf8, 1,
        +[](GtkClipboard*, GtkSelectionData* selection, guint, gpointer) {
          // The pairs of empty quotes vanish when the shell reads the line, so the command shows
          // pasted''from''elsewhere and prints pastedfromelsewhere. That tells the pasted text
          // from its output. There is no newline at its end, so nothing runs until Enter is
          // pressed.
          gtk_selection_data_set_text(selection, "echo pasted''from''elsewhere", -1);
        },
        nullptr, nullptr);
    KeyCode control = XKeysymToKeycode(x_display(), XK_Control_L), shift = XKeysymToKeycode(x_display(), XK_Shift_L),
            v = XKeysymToKeycode(x_display(), XK_v);
    // Shift is held inside Control and the letter inside both, so the terminal sees V with both
    // modifiers down.
    XTestFakeKeyEvent(x_display(), control, True, CurrentTime);
    XTestFakeKeyEvent(x_display(), shift, True, CurrentTime);
    XTestFakeKeyEvent(x_display(), v, True, CurrentTime);
    XTestFakeKeyEvent(x_display(), v, False, CurrentTime);
    XTestFakeKeyEvent(x_display(), shift, False, CurrentTime);
    XTestFakeKeyEvent(x_display(), control, False, CurrentTime);
    XFlush(x_display());
    // First looks for the text with its quotes, as it stands on the command line. Only when this
    // has been reported is Enter sent, so the shell cannot be given an unfinished line.
    run.evaluate("until(function () { return " + rows + R"JS(.indexOf("pasted''from''elsewhere") >= 0;
        }, "the pasted text on the command line", 150).then(function () {
          report(JSON.stringify({ stage: "on the line" }));
        }, function (error) { report(JSON.stringify({ stage: "failed", error: String(error), rows: )JS" +
                 rows + "}));\n});");
  };
  ASSERT_TRUE(run.run({project.string()}, R"JS(
    (async function () {
      try {
        await until(function () { return document.querySelector('[role="tree"][aria-label="Files"]'); }, "the explorer");
        if (!document.querySelector('[data-testid="active-terminal"]'))
          document.querySelector('[aria-label^="Toggle Terminal"]').click();
        await until(function () { return document.querySelector('[data-testid="active-terminal"] .xterm-rows'); },
                    "the terminal");
        await until(function () {
          return document.querySelector('[data-testid="active-terminal"] .xterm-rows').innerText.trim();
        }, "the prompt");
        document.querySelector('[data-testid="active-terminal"] .xterm-helper-textarea').focus();
        await painted();
        report(JSON.stringify({ stage: "terminal" }));
      } catch (error) { report(JSON.stringify({ stage: "failed", error: String(error), seen: window.__seen })); }
    })();
  )JS"));
  // The three stages are terminal, on the line and pasted.
  ASSERT_EQ(run.reports.size(), 3u) << (run.reports.empty() ? "" : run.reports.back());
  EXPECT_NE(run.reports[2].find("\"stage\":\"pasted\""), std::string::npos) << run.reports[2];
  EXPECT_NE(run.reports[2].find("\"seen\":[]"), std::string::npos) << run.reports[2];
}

// Files dropped from another program, as the window reports them: on the
// editor the file opens, on a folder of the explorer it is copied there.
TEST(DesktopWindowTest, DroppedFilesOpenOnTheEditorAndAreCopiedOntoAFolder) {
  VirtualDisplay display("1600x1100x24");
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  TemporaryFolder project;
  write_file(project.path() / "src" / "main.txt", "main\n");
  ApplicationRun run;
  // Where another program keeps its files: in the user's home, which the file service may read.
  fs::path elsewhere = run.home.path() / "Downloads";
  write_file(elsewhere / "dropped.txt", "Dropped from another program\n");
  write_file(elsewhere / "copied.txt", "copied\n");
  // Stands in for the drag from another program: it builds the payload and emits the event from
  // the window to the page. The coordinates are taken from a report as JSON text, so they can be
  // put into the payload unchanged, giving for example "position":{"x":640,"y":400}.
  auto drop = [&](const fs::path& file, const std::string& report, std::string_view x, std::string_view y) {
    std::string path;
    // Written as a JSON string, so a path with quotes or backslashes would still give a payload
    // that parses.
    records::write_string(file.string(), path);
    auto payload = records::parse(R"({"paths":[)" + path + R"(],"position":{"x":)" + field(report, x) + R"(,"y":)" +
                                  field(report, y) + "}}");
    // In a lambda a fatal check leaves only the lambda: the event is not sent, the page's wait
    // runs out and its "failed" report ends the run.
    ASSERT_TRUE(payload.ok());
    (void)run.core->app().emit_from(*run.window, "tovrane://drag-drop", *payload);
  };
  run.on_report = [&](const std::string& text) {
    if (text.find("\"stage\":\"ready\"") != std::string::npos) {
      drop(elsewhere / "dropped.txt", text, "editorX", "editorY");
      run.evaluate(R"JS(
        until(function () {
          var shown = document.querySelector(".monaco-editor .view-lines");
          return shown && shown.textContent.replace(/\u00a0/g, " ").indexOf("Dropped from another program") >= 0;
        }, "the dropped file in the editor").then(painted).then(function () {
          report(JSON.stringify({ stage: "opened" }));
        }, function (error) {
          report(JSON.stringify({ stage: "failed", error: String(error), seen: window.__seen,
                                  shown: document.body.innerText.slice(0, 2000) }));
        });
      )JS");
    } else if (text.find("\"stage\":\"opened\"") != std::string::npos) {
      save_screenshot("gtk-drop-editor.png");
      // The coordinates come from the first report, since the current one carries only its stage.
      // This works because run() stores each report before calling the handler.
      drop(elsewhere / "copied.txt", run.reports.front(), "folderX", "folderY");
      // The toast offering Undo appears after the copy, so waiting for it means that the files
      // checked after the run are already in place.
      run.evaluate(R"JS(
        until(function () {
          var toast = document.querySelector(".explorer-toast");
          return toast && toast.textContent.indexOf("Undo") >= 0;
        }, "the explorer's toast").then(painted).then(function () {
          report(JSON.stringify({ stage: "copied", toast: document.querySelector(".explorer-toast").textContent,
                                  seen: window.__seen }));
        }, function (error) { report(JSON.stringify({ stage: "failed", error: String(error) })); });
      )JS");
    } else {
      save_screenshot(text.find("\"stage\":\"failed\"") != std::string::npos ? "gtk-failed.png"
                                                                             : "gtk-drop-explorer.png");
      run.quit();
    }
  };
  // Measures both targets in the page: the centre of the editor area, and a point 40 pixels into
  // the folder's row at half its height. Both are multiplied by the device pixel ratio, as the
  // event carries physical pixels: a centre at 700 becomes 1400 when the ratio is 2.
  ASSERT_TRUE(run.run({project.string()}, R"JS(
    (async function () {
      try {
        var folder = await treeRow("src", true);
        await painted();
        var scale = window.devicePixelRatio || 1;
        var editor = document.querySelector('[data-testid="editor-area"]').getBoundingClientRect();
        var row = folder.getBoundingClientRect();
        report(JSON.stringify({ stage: "ready",
          editorX: Math.round((editor.left + editor.width / 2) * scale),
          editorY: Math.round((editor.top + editor.height / 2) * scale),
          folderX: Math.round((row.left + 40) * scale), folderY: Math.round((row.top + row.height / 2) * scale) }));
      } catch (error) { report(JSON.stringify({ stage: "failed", error: String(error), seen: window.__seen })); }
    })();
  )JS"));
  ASSERT_EQ(run.reports.size(), 3u) << (run.reports.empty() ? "" : run.reports.back());
  EXPECT_NE(run.reports[1].find("\"stage\":\"opened\""), std::string::npos) << run.reports[1];
  EXPECT_NE(run.reports[2].find("\"stage\":\"copied\""), std::string::npos) << run.reports[2];
  EXPECT_NE(run.reports[2].find("\"seen\":[]"), std::string::npos) << run.reports[2];
  // Both copies must exist: the one in the folder shows that the drop arrived, and the one in its
  // old place shows that the file was copied and not moved.
  EXPECT_TRUE(fs::exists(project.path() / "src" / "copied.txt"));
  EXPECT_TRUE(fs::exists(elsewhere / "copied.txt"));
}

// The quick-share dialog the editor's share actions raise, and the room
// panel's lobby, drawn by the desktop window with the interface's styles.
TEST(DesktopWindowTest, TheQuickShareDialogAndTheRoomLobbyAreDrawn) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  TemporaryFolder project;
  write_file(project.path() / "notes.txt", "shared from the desktop window\n");
  ApplicationRun run;
  // Two stages: the page raises and measures the dialog on its own, and the handler then has it
  // closed and goes on to the room panel. Any second report ends the run.
  run.on_report = [&](const std::string& text) {
    if (text.find("\"stage\":\"dialog\"") != std::string::npos) {
      save_screenshot("gtk-quick-share.png");
      // Works through the panel as a user would, waiting after each click for what it brings. The
      // project folder is not a repository, so pressing the form's button yields a notice and no
      // room, and the test needs no network partner.
      run.evaluate(R"JS(
        (async function () {
          try {
            document.querySelector('[data-testid="quick-share"] .dialog-actions button').click();
            await until(function () { return !document.querySelector('[data-testid="quick-share"]'); }, "closed");
            document.querySelector('[data-testid="title-bar"] button[aria-label^="Role Agents"]').click();
            var panel = await until(function () { return document.querySelector('[data-testid="room-panel"]'); },
                                    "the room panel");
            // The lobby opens on the cloud tile; nearby rooms are one pick away.
            var nearby = await until(function () {
              return Array.prototype.find.call(panel.querySelectorAll("button"), function (button) {
                return button.textContent.indexOf("Nearby WLAN") === 0;
              });
            }, "the nearby tile");
            nearby.click();
            var tab = await until(function () { return panel.querySelector('[role="tab"][aria-selected="true"]'); },
                                  "the lobby's tabs");
            // The project is no repository: creating a room says so.
            panel.querySelector('form[aria-label="Create a room"] button[type="submit"]').click();
            var notice = await until(function () { return panel.querySelector(".room-notice"); }, "the notice");
            await painted();
            var box = panel.getBoundingClientRect();
            report(JSON.stringify({ stage: "lobby", tile: panel.textContent.indexOf("Same Wi-Fi, peer to peer.") >= 0,
                                    tabLine: getComputedStyle(tab).borderBottomStyle, drawn: box.width > 200,
                                    notice: notice.textContent,
                                    noticeBackground: getComputedStyle(notice).backgroundColor,
                                    seen: window.__seen }));
          } catch (error) { report(JSON.stringify({ stage: "failed", error: String(error), seen: window.__seen })); }
        })();
      )JS");
    } else {
      if (text.find("\"stage\":\"lobby\"") != std::string::npos) save_screenshot("gtk-room-lobby.png");
      if (text.find("\"stage\":\"failed\"") != std::string::npos) save_screenshot("gtk-failed.png");
      run.quit();
    }
  };
  // Raises the dialog with the event the editor's share actions send, with the text in its detail.
  // It waits for the line saying that the service is off before it measures, so the state of the
  // send button has been settled by then.
  ASSERT_TRUE(run.run({project.string()}, R"JS(
    (async function () {
      try {
        await until(function () { return document.querySelector('[data-testid="title-bar"]'); }, "the workspace");
        window.dispatchEvent(new CustomEvent("tovrane-lan-share-quick-share", {
          detail: { title: "Selection from notes.txt", message: "shared from the desktop window",
                    codeLanguage: "plaintext" } }));
        var dialog = await until(function () { return document.querySelector('[data-testid="quick-share"]'); },
                                 "the dialog");
        await until(function () { return dialog.textContent.indexOf("Corvelle is off.") >= 0; }, "the service's state");
        await painted();
        var style = getComputedStyle(dialog);
        var send = dialog.querySelector(".dialog-actions .primary");
        report(JSON.stringify({ stage: "dialog", position: style.position, background: style.backgroundColor,
                                sendDisabled: send.disabled,
                                message: dialog.querySelector(".quick-share-message").textContent }));
      } catch (error) { report(JSON.stringify({ stage: "failed", error: String(error), seen: window.__seen })); }
    })();
  )JS"));

  ASSERT_EQ(run.reports.size(), 2u) << (run.reports.empty() ? "" : run.reports.back());
  const std::string& dialog = run.reports[0];
  EXPECT_EQ(field(dialog, "position"), "\"fixed\"") << dialog;
  // This is the computed value of an element without any background, so a different one shows that
  // a style rule reached the dialog.
  EXPECT_NE(field(dialog, "background"), "\"rgba(0, 0, 0, 0)\"") << dialog;
  // With the service off there is nobody to send to, so the button must be drawn disabled.
  EXPECT_EQ(field(dialog, "sendDisabled"), "true") << dialog;
  EXPECT_EQ(field(dialog, "message"), "\"shared from the desktop window\"") << dialog;
  const std::string& lobby = run.reports[1];
  EXPECT_EQ(field(lobby, "tile"), "true") << lobby;
  EXPECT_EQ(field(lobby, "tabLine"), "\"solid\"") << lobby;
  EXPECT_EQ(field(lobby, "drawn"), "true") << lobby;
  // Compared in full, quotes included, since this sentence is what tells the user why no room was
  // created.
  EXPECT_EQ(field(lobby, "notice"), "\"Open a Git repository before creating an agent room.\"") << lobby;
  // Drawn on the error's tint, so the page's styles reached it.
  EXPECT_NE(field(lobby, "noticeBackground"), "\"rgba(0, 0, 0, 0)\"") << lobby;
  EXPECT_EQ(field(lobby, "seen"), "[]") << lobby;
  EXPECT_TRUE(run.problems.empty()) << (run.problems.empty() ? "" : run.problems.front());
}
// Opens the profile menu with the keyboard in the vibe view and compares its colours with the
// theme's own values. The page reaches the final state by itself, so one report is enough and the
// handler only takes the picture and quits.
TEST(DesktopWindowTest, TheVibeProfileMenuIsDrawn) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  TemporaryFolder project;
  write_file(project.path() / "README.md", "# demo\n");
  ApplicationRun run;
  // Starts with a comma because run() puts it directly before the closing brace of the settings
  // object. It must be set before run(), which writes that file.
  run.extra_settings = R"(, "tovrane-app-mode": "vibe")";
  run.on_report = [&](const std::string&) {
    save_screenshot("gtk-vibe-profile-menu.png");
    run.quit();
  };
  // The button is focused and given an Enter key event, and the menu is recognised by one of its
  // entries. The test then waits for the memory control as well, so the view behind the menu is
  // complete when the measurements are taken.
  ASSERT_TRUE(run.run({project.string()}, R"JS(
    (async function () {
      try {
        var trigger = await until(function () { return document.querySelector('[data-tour="ws-profile"]'); },
                                  "the profile button");
        var root = getComputedStyle(document.documentElement);
        var face = getComputedStyle(trigger.querySelector(".profile-menu-avatar"));
        trigger.focus();
        trigger.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
        var item = await until(function () {
          return Array.prototype.find.call(document.querySelectorAll('[role="menuitem"]'),
                                           function (entry) { return entry.textContent.trim() === "Change local photo"; });
        }, "the menu's photo item");
        await until(function () { return document.querySelector('[data-tour="ws-vibe-memory"]'); }, "memory");
        await painted();
        var menu = item.closest('[role="menu"]');
        var box = menu.getBoundingClientRect();
        report(JSON.stringify({
          face: face.backgroundColor,
          accent: "rgb(" + root.getPropertyValue("--accent").trim().split(/\s+/).join(", ") + ")",
          menuBackground: getComputedStyle(menu).backgroundColor,
          menuShown: box.width > 150 && box.height > 60,
          memory: Boolean(document.querySelector('[data-tour="ws-vibe-memory"]')),
          seen: window.__seen
        }));
      } catch (error) { report(JSON.stringify({ error: String(error), seen: window.__seen })); }
    })();
  )JS"));
  ASSERT_EQ(run.reports.size(), 1u);
  const std::string& report = run.reports[0];
  EXPECT_NE(field(report, "face"), "") << report;
  // The accent is stored as bare numbers, which the page joins to the rgb(...) form. Equality
  // therefore means that the avatar is painted in the theme's colour and not in a fallback. The
  // check above rules out that both are merely missing.
  EXPECT_EQ(field(report, "face"), field(report, "accent")) << report;
  EXPECT_NE(field(report, "menuBackground"), "\"rgba(0, 0, 0, 0)\"") << report;
  EXPECT_EQ(field(report, "menuShown"), "true") << report;
  EXPECT_EQ(field(report, "memory"), "true") << report;
  EXPECT_EQ(field(report, "seen"), "[]") << report;
  EXPECT_TRUE(run.problems.empty()) << (run.problems.empty() ? "" : run.problems.front());
}

// The draft hint as the window draws it: a blank line under a comment that
// names a topic shows "Ctrl+K to write: <topic>" in the quiet italic of a
// suggestion, and Ctrl+K opens the inline assistant with the draft request.
TEST(DesktopWindowTest, TheDraftHintIsDrawnAndCtrlKTakesItsRequest) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  TemporaryFolder project;
  // The first line is the comment naming the topic and the second is blank. With the caret at the
  // start of the file, a single Down puts it on the blank line where the hint belongs.
  write_file(project.path() / "sum.js", "// sums\n\n");
  ApplicationRun run;
  const auto press = [](KeySym symbol, bool control) {
    if (control)
      press_chord({XK_Control_L, symbol});
    else
      press_chord({symbol});
  };
  // Three stages: focused, hint, box. Real keys move the caret and open the assistant, and the
  // page only watches what follows.
  run.on_report = [&](const std::string& text) {
    if (text.find("\"stage\":\"focused\"") != std::string::npos) {
      press(XK_Down, false);
      // The hint's colour is compared with the theme's secondary text colour, and its box must be
      // larger than 40 by 8 pixels, so a hint that exists but takes no room does not pass.
      run.evaluate(R"JS(
        (async function () {
          try {
            var hint = await until(function () { return document.querySelector(".quillet-draft-hint"); }, "the hint");
            await painted();
            var root = getComputedStyle(document.documentElement);
            var style = getComputedStyle(hint);
            var box = hint.getBoundingClientRect();
            report(JSON.stringify({
              stage: "hint",
              text: hint.textContent.replace(/\u00a0/g, " "),
              colour: style.color,
              quiet: "rgb(" + root.getPropertyValue("--text-secondary").trim().split(/\s+/).join(", ") + ")",
              italic: style.fontStyle,
              shown: box.width > 40 && box.height > 8
            }));
          } catch (error) { report(JSON.stringify({ stage: "failed", error: String(error), seen: window.__seen })); }
        })();
      )JS");
    } else if (text.find("\"stage\":\"hint\"") != std::string::npos) {
      save_screenshot("gtk-draft-hint.png");
      // Sent while the hint is on the screen, because the request that the assistant opens with
      // depends on it.
      press(XK_k, true);
      run.evaluate(R"JS(
        until(function () {
          return document.querySelector('[aria-label="Inline Code Assistant"] [aria-label="Request"]');
        }, "the inline assistant").then(function (request) {
          return painted().then(function () {
            report(JSON.stringify({ stage: "box", request: request.value, seen: window.__seen }));
          });
        }, function (error) { report(JSON.stringify({ stage: "failed", error: String(error) })); });
      )JS");
    } else {
      if (text.find("\"stage\":\"failed\"") != std::string::npos) save_screenshot("gtk-draft-hint-failed.png");
      run.quit();
    }
  };
  // Suggestions are switched on by the event before the editor is focused, so the hint can appear
  // as soon as the caret reaches the blank line.
  ASSERT_TRUE(run.run({project.string()}, R"JS(
    (async function () {
      try {
        await openFromTree("sum.js", "sums");
        // Suggestions on, as the status bar's switch does.
        window.dispatchEvent(new Event("toggleInlineSuggestions"));
        document.querySelector(".monaco-editor textarea").focus();
        await painted();
        report(JSON.stringify({ stage: "focused" }));
      } catch (error) { report(JSON.stringify({ stage: "failed", error: String(error), seen: window.__seen })); }
    })();
  )JS"));
  ASSERT_EQ(run.reports.size(), 3u) << (run.reports.empty() ? "" : run.reports.back());
  const std::string& hint = run.reports[1];
  EXPECT_EQ(field(hint, "text"), "\"Ctrl+K to write: sums\"") << hint;
  EXPECT_EQ(field(hint, "colour"), field(hint, "quiet")) << hint;
  EXPECT_EQ(field(hint, "italic"), "\"italic\"") << hint;
  EXPECT_EQ(field(hint, "shown"), "true") << hint;
  const std::string& box = run.reports[2];
  // The topic from the comment, sums, has gone into the request, which shows that Ctrl+K took the
  // draft request and did not open an empty box.
  EXPECT_EQ(field(box, "request"), "\"Write a complete, working sums here\"") << box;
  EXPECT_EQ(field(box, "seen"), "[]") << box;
  EXPECT_TRUE(run.problems.empty()) << (run.problems.empty() ? "" : run.problems.front());
}

// The vibe view's Plans menu and Brand Studio as the window draws them.
TEST(DesktopWindowTest, TheVibePlansMenuAndBrandStudioAreDrawn) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  TemporaryFolder project;
  write_file(project.path() / "README.md", "# demo\n");
  ApplicationRun run;
  run.extra_settings = R"(, "tovrane-app-mode": "vibe")";
  // Two stages, plans and brand. The first report leads to the second view, and whatever comes
  // next ends the run.
  run.on_report = [&](const std::string& text) {
    if (text.find("\"stage\":\"plans\"") != std::string::npos) {
      save_screenshot("gtk-vibe-plans-menu.png");
      // Sends Escape to close the Plans menu before it clicks the Brand Studio button, so the form
      // is measured without the menu lying over it.
      run.evaluate(R"JS(
        (async function () {
          try {
            document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
            document.querySelector('[data-tour="ws-vibe-brand"]').click();
            var form = await until(function () { return document.querySelector(".brand-studio"); }, "Brand Studio");
            await painted();
            var root = getComputedStyle(document.documentElement);
            var box = form.getBoundingClientRect();
            report(JSON.stringify({
              stage: "brand",
              background: getComputedStyle(form).backgroundColor,
              panel: "rgb(" + root.getPropertyValue("--panel-bg").trim().split(/\s+/).join(", ") + ")",
              shown: box.width > 300 && box.height > 300,
              seen: window.__seen
            }));
          } catch (error) { report(JSON.stringify({ stage: "failed", error: String(error) })); }
        })();
      )JS");
    } else {
      // Only "brand" is the good end here; any other stage stores the picture under the failure's
      // name.
      save_screenshot(text.find("\"stage\":\"brand\"") != std::string::npos ? "gtk-vibe-brand-studio.png"
                                                                            : "gtk-vibe-failed.png");
      run.quit();
    }
  };
  // The menu opens on a pointer press, so a pointerdown event is sent instead of a click. The wait
  // returns the note itself once its text is there, because "check && shown" yields the element.
  ASSERT_TRUE(run.run({project.string()}, R"JS(
    (async function () {
      try {
        var plans = await until(function () { return document.querySelector('[data-tour="ws-plans"]'); }, "Plans");
        plans.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, pointerType: "mouse" }));
        var note = await until(function () {
          var shown = document.querySelector(".chat-plans-note");
          return shown && shown.textContent.indexOf("No saved plans yet") >= 0 && shown;
        }, "the empty list of plans");
        await painted();
        report(JSON.stringify({ stage: "plans", text: note.textContent }));
      } catch (error) { report(JSON.stringify({ stage: "failed", error: String(error), seen: window.__seen })); }
    })();
  )JS"));
  ASSERT_EQ(run.reports.size(), 2u) << (run.reports.empty() ? "" : run.reports.back());
  const std::string& brand = run.reports[1];
  // Must not be empty, or the comparison with the panel's colour on the next line could pass with
  // both values missing.
  EXPECT_NE(field(brand, "background"), "") << brand;
  EXPECT_EQ(field(brand, "background"), field(brand, "panel")) << brand;
  EXPECT_EQ(field(brand, "shown"), "true") << brand;
  EXPECT_EQ(field(brand, "seen"), "[]") << brand;
  EXPECT_TRUE(run.problems.empty()) << (run.problems.empty() ? "" : run.problems.front());
}

// The keys go where the user looks: into a file chosen from the palette, and
// back into the editor when its "Save changes?" question is dismissed.
TEST(DesktopWindowTest, TheKeysFollowAFileChosenFromThePaletteAndADismissedQuestion) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  TemporaryFolder project;
  write_file(project.path() / "first.txt", "first file\n");
  write_file(project.path() / "second.txt", "second file\n");
  ApplicationRun run;
  // Builds the JavaScript that reports a failure; the argument is the name of the variable that
  // holds the error in the calling script, not the error's text.
  const auto failed = [&](const std::string& error) {
    return "report(JSON.stringify({ stage: 'failed', error: String(" + error + "), seen: window.__seen }))";
  };
  // Wraps one wait in an async function: when it is over and the page has been painted, the given
  // stage is reported, and a timeout becomes a "failed" report. The wait is passed without a
  // closing semicolon, which is added here.
  const auto next = [&](const std::string& wait, const std::string& stage) {
    run.evaluate("(async function () { try { " + wait + "; await painted(); report(JSON.stringify({ stage: '" + stage +
                 "' })); } catch (error) { " + failed("error") + "; } })();");
  };
  // The editor draws blanks as no-break spaces, so they are turned into plain ones before
  // comparing. The backslash is doubled because this is an ordinary C++ string, and the page must
  // receive the escape itself.
  const std::string lines = "document.querySelector('.monaco-editor .view-lines').textContent.replace(/\\u00a0/g, ' ')";
  run.on_report = [&](const std::string& text) {
    const auto at = [&](const char* stage) {
      return text.find(std::string("\"stage\":\"") + stage + "\"") != std::string::npos;
    };
    // Each branch sends real keys and then names the condition that proves they arrived. The
    // conditions look at the page's active element, since the test is about who holds the keyboard
    // and not only about what is visible.
    if (at("opened")) {
      press_chord({XK_Control_L, XK_Shift_L, XK_p});
      next(
          "await until(function () { return document.activeElement && "
          "document.activeElement.classList.contains('palette-input'); }, 'the palette')",
          "palette");
    } else if (at("palette")) {
      type_text("second");
      // Enter would choose whatever row is selected, so the test waits until the selected one is
      // the wanted file.
      next(
          "await until(function () { var row = document.querySelector('.palette-row.selected'); "
          "return row && row.textContent.indexOf('second.txt') >= 0; }, 'the file listed')",
          "listed");
    } else if (at("listed")) {
      press_chord({XK_Return});
      // Needs both the file's text and the focus inside the editor: the text alone could be there
      // while the keys still went elsewhere.
      next("await until(function () { return " + lines +
               ".indexOf('second file') >= 0 && "
               "document.activeElement && document.activeElement.closest('.monaco-editor'); }, 'the file with the "
               "keys')",
           "second");
    } else if (at("second")) {
      // Typed without a click or a focus by script. Reading "typed second file" then proves that
      // the palette gave the keyboard to the file it opened, with the caret at its start.
      type_text("typed ");
      next("await until(function () { return " + lines + ".indexOf('typed second file') >= 0; }, 'the typed text')",
           "typed");
    } else if (at("typed")) {
      // The file now has unsaved text, so closing its tab raises the question that the next stage
      // dismisses.
      press_chord({XK_Control_L, XK_w});
      next("await until(function () { return document.querySelector('[role=\"dialog\"]'); }, 'the question')", "asked");
    } else if (at("asked")) {
      save_screenshot("gtk-save-question.png");
      press_chord({XK_Escape});
      next(
          "await until(function () { return !document.querySelector('[role=\"dialog\"]') && document.activeElement && "
          "document.activeElement.closest('.monaco-editor'); }, 'the keys back in the editor')",
          "back");
    } else if (at("back")) {
      // If the caret kept its place, this lands behind the first word, and the line reads "typed
      // again second file". A caret sent back to the start would give "again typed second file"
      // instead.
      type_text("again ");
      next("await until(function () { return " + lines + ".indexOf('typed again second file') >= 0; }, 'the text')",
           "done");
    } else {
      if (at("failed")) save_screenshot("gtk-keys-failed.png");
      run.quit();
    }
  };
  ASSERT_TRUE(run.run({project.string()}, R"JS(
    (async function () {
      try {
        await openFromTree("first.txt", "first file");
        await painted();
        report(JSON.stringify({ stage: "opened" }));
      } catch (error) { report(JSON.stringify({ stage: "failed", error: String(error), seen: window.__seen })); }
    })();
  )JS"));
  // One report for each of opened, palette, listed, second, typed, asked, back and done.
  ASSERT_EQ(run.reports.size(), 8u) << (run.reports.empty() ? "" : run.reports.back());
  EXPECT_NE(run.reports.back().find("done"), std::string::npos) << run.reports.back();
  EXPECT_TRUE(run.problems.empty()) << (run.problems.empty() ? "" : run.problems.front());
}

// A held drag over the zoomed explorer while its tree scrolls under the pointer: the
// highlighted row is the one drawn under the pointer, the dragged label stays by the pointer,
// and the release moves the file into the highlighted folder.
TEST(DesktopWindowTest, AHeldDragOverAZoomedTreeThatScrollsDropsOnTheHighlightedRow) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  TemporaryFolder project;
  // Folders a10 to a39, two more folders and six files make the tree longer than its view, so it
  // can scroll. The two-digit numbers keep the names in the same order by text as by number.
  for (int at = 0; at < 30; ++at) fs::create_directories(project.path() / ("a" + std::to_string(10 + at)));
  fs::create_directories(project.path() / "native");
  fs::create_directories(project.path() / "resources");
  for (int at = 0; at < 6; ++at) write_file(project.path() / ("f" + std::to_string(at) + ".txt"), "x\n");
  ApplicationRun run;
  // The page is scaled to 130 percent, which is where page coordinates, the pointer's place and
  // the dragged label could drift apart.
  run.extra_settings = R"(, "tovrane-app-zoom": "1.3")";
  Steps steps;
  int rounds = 0;
  std::string dropped_into;
  // Page pixels to the screen's.
  const auto screen = [&](const std::string& report, std::string_view x, std::string_view y) {
    // Adds the window's place on the screen to a page position and cuts off the fraction: a row at
    // 160.5 in a window whose left is 40 gives 200. The report must contain both keys, as
    // std::stod throws on an empty text.
    auto origin = run.window->inner_position();
    int left = origin.ok() ? origin->x : 0, top = origin.ok() ? origin->y : 0;
    return std::pair{left + static_cast<int>(std::stod(field(report, x))),
                     top + static_cast<int>(std::stod(field(report, y)))};
  };
  // By the page: a wheel step under Xvfb moves the tree by uneven amounts, down to a few pixels.
  const auto scroll_up = [&] {
    // Moves the tree by 60 pixels of its own scroll range while the button stays down.
    run.evaluate(R"JS(document.querySelector('[role="tree"][aria-label="Files"]').scrollTop -= 60;)JS");
  };
  const auto after_scroll = [&] {
    // Rows have new places after a scroll, so the folder nearest the middle is measured again, and
    // only once the tree has stopped moving.
    run.evaluate(R"JS(scrollSettled().then(function () {
      report(JSON.stringify(Object.assign({ stage: "scrolled" }, middleFolder())));
    });)JS");
  };
  // The eight reports are ready, dragging, then scrolled and held twice, then still and done. The
  // mouse button goes down in the first stage and comes up only after "still", so one single drag
  // spans all of them.
  run.on_report = [&](const std::string& text) {
    const auto at = [&](const char* stage) {
      return text.find(std::string("\"stage\":\"") + stage + "\"") != std::string::npos;
    };
    if (at("ready")) {
      const auto file = screen(text, "fileX", "fileY"), middle = screen(text, "x", "y");
      steps.then(0, [=] { pointer_to(file.first, file.second); });
      steps.then(100, [] { pointer_button(true); });
      // Two short moves with the button down give the page a drag to recognise before the pointer
      // jumps to the middle of the tree.
      steps.then(100, [=] { pointer_to(file.first + 10, file.second - 10); });
      steps.then(100, [=] { pointer_to(file.first + 20, file.second - 20); });
      steps.then(100, [=] { pointer_to(middle.first, middle.second); });
      // The label shows once the drag has measured where it started; a scroll before that moves the start.
      steps.then(0, [&] {
        run.evaluate(R"JS(until(function () { return document.querySelector(".explorer-drag-label"); }, "the drag")
          .then(painted).then(function () { report(JSON.stringify({ stage: "dragging" })); },
            function (error) { report(JSON.stringify({ stage: "failed", error: String(error) })); });)JS");
      });
      // The steps copy the computed points, so the handler may return here while the chain is
      // still at work.
      steps.start();
    } else if (at("dragging")) {
      steps.then(0, scroll_up);
      steps.then(0, after_scroll);
      steps.start();
    } else if (at("scrolled")) {
      const auto target = screen(text, "x", "y");
      // Goes three pixels past the target and then back to it. If the pointer already rests there,
      // moving it to the same point would make no event, and the page would not look at the row
      // again.
      steps.then(0, [=] { pointer_to(target.first, target.second + 3); });
      steps.then(100, [=] { pointer_to(target.first, target.second); });
      // The report is copied into the step, as the reference ends with this handler. Its JSON is
      // also a valid JavaScript object, so it is set behind "var target = " as it is.
      steps.then(0, [&, text] {
        run.evaluate("var target = " + text + R"JS(;
          scrollSettled().then(function () {
            return until(function () { return highlighted() === target.path; }, "the highlight on " + target.path, 100);
          }).then(painted).then(function () {
              var label = document.querySelector(".explorer-drag-label").getBoundingClientRect();
              report(JSON.stringify({ stage: "held", path: target.path, labelY: label.top, labelX: label.left,
                                      x: target.x, y: target.y }));
            }, function (error) {
              report(JSON.stringify({ stage: "failed", error: String(error), highlighted: highlighted(),
                                      seen: window.__seen }));
            });)JS");
      });
      steps.start();
    } else if (at("held")) {
      // The label's place is measured in two rounds, each after a further scroll, so an offset
      // that grew with the scrolling would show in the second one.
      if (++rounds == 1) save_screenshot("gtk-explorer-drag-scrolled.png");
      if (rounds < 2) {
        steps.then(0, scroll_up);
        steps.then(0, after_scroll);
      } else {
        // Scrolled again with the pointer held still: the highlight follows the row now under it.
        steps.then(0, scroll_up);
        // No pointer event is sent in this round. The wait demands a folder under the pointer
        // other than the one highlighted before, and that the highlight has moved to it, so the
        // page has to react to the scrolling alone.
        steps.then(0, [&, text] {
          run.evaluate("var held = " + text + R"JS(;
            until(function () {
              var under = folderUnder(held.x, held.y);
              return under && under !== held.path && highlighted() === under && under;
            }, "the highlight on the row under the pointer", 100).then(function (under) {
              report(JSON.stringify({ stage: "still", under: under }));
            }, function (error) {
              report(JSON.stringify({ stage: "failed", error: String(error), highlighted: highlighted(),
                                      under: folderUnder(held.x, held.y) }));
            });)JS");
        });
      }
      steps.start();
    } else if (at("still")) {
      // The field is a JSON string with quotes and escapes, and parsing it again gives the plain
      // path. It is kept for after the run, to check the folder that was highlighted just before
      // the release.
      dropped_into = records::parse(field(text, "under"))->as_string();
      steps.then(0, [] { pointer_button(false); });
      // The toast with Undo marks the end of the move on disk, so the run does not stop while the
      // file is still under way.
      steps.then(0, [&] {
        run.evaluate(R"JS(until(function () {
            var toast = document.querySelector(".explorer-toast");
            return toast && toast.textContent.indexOf("Undo") >= 0;
          }, "the explorer's toast").then(function () { report(JSON.stringify({ stage: "done" })); },
            function (error) { report(JSON.stringify({ stage: "failed", error: String(error) })); });)JS");
      });
      steps.start();
    } else {
      if (at("failed")) save_screenshot("gtk-explorer-drag-failed.png");
      run.quit();
    }
  };
  // The page's helpers read the screen in two independent ways: highlighted() asks which row is
  // marked as the drop target, and folderUnder() asks the browser which folder row is drawn at a
  // point. The test holds only if both name the same folder.
  ASSERT_TRUE(run.run({project.string()}, R"JS(
    window.highlighted = function () {
      var row = document.querySelector(".explorer-row.drop-target[data-path]");
      return row ? row.getAttribute("data-path") : null;
    };
    window.folderUnder = function (x, y) {
      var found = null;
      document.elementsFromPoint(x, y).some(function (element) {
        var row = element.closest && element.closest(".explorer-row[aria-expanded][data-path]");
        return (found = row ? row.getAttribute("data-path") : null);
      });
      return found;
    };
    // Once the tree has kept its place for a few polls.
    window.scrollSettled = function () {
      var tree = document.querySelector('[role="tree"][aria-label="Files"]'), last = -1, same = 0;
      return until(function () {
        same = tree.scrollTop === last ? same + 1 : 0;
        last = tree.scrollTop;
        return same >= 3;
      }, "the tree to settle").then(painted);
    };
    // The folder row drawn nearest the tree's middle, away from the edges that scroll it.
    window.middleFolder = function () {
      var tree = document.querySelector('[role="tree"][aria-label="Files"]');
      var box = tree.getBoundingClientRect(), middle = (box.top + box.bottom) / 2, best = null, gap = 1e9;
      tree.querySelectorAll(".explorer-row[aria-expanded][data-path]").forEach(function (row) {
        var at = row.getBoundingClientRect(), apart = Math.abs(at.top + at.height / 2 - middle);
        if (apart < gap) { gap = apart; best = { path: row.getAttribute("data-path"), x: at.left + 60,
                                                  y: at.top + at.height / 2 }; }
      });
      return best;
    };
    (async function () {
      try {
        var tree = await until(function () { return document.querySelector('[role="tree"][aria-label="Files"]'); },
                               "the explorer");
        await treeRow("a10", true);
        tree.scrollTop = tree.scrollHeight;
        var file = (await treeRow("f5.txt")).getBoundingClientRect();
        await painted();
        file = (await treeRow("f5.txt")).getBoundingClientRect();
        report(JSON.stringify(Object.assign({ stage: "ready", fileX: file.left + 60, fileY: file.top + file.height / 2,
          zoom: document.querySelector(".workspace-scaled").dataset.zoom }, middleFolder())));
      } catch (error) { report(JSON.stringify({ stage: "failed", error: String(error), seen: window.__seen })); }
    })();
  )JS"));
  ASSERT_EQ(run.reports.size(), 8u) << (run.reports.empty() ? "" : run.reports.back());
  EXPECT_EQ(field(run.reports[0], "zoom"), "\"1.3\"");
  // Indexes 3 and 5 are the two "held" reports. The label's top must be less than 30 pixels from
  // the pointer's height, and its left edge must lie to the left of the pointer.
  for (const std::string& held : {run.reports[3], run.reports[5]}) {
    double label_y = std::stod(field(held, "labelY")), pointer_y = std::stod(field(held, "y"));
    EXPECT_LT(std::abs(label_y - pointer_y), 30) << held;
    EXPECT_LT(std::stod(field(held, "labelX")), std::stod(field(held, "x"))) << held;
  }
  EXPECT_NE(run.reports.back().find("done"), std::string::npos) << run.reports.back();
  // Fatal, since an empty path would turn the next check into a search for f5.txt in the test's
  // own working folder.
  ASSERT_FALSE(dropped_into.empty());
  EXPECT_TRUE(fs::exists(fs::path(dropped_into) / "f5.txt"));
  // The file must be gone from the project's top folder, which tells a move from a copy.
  EXPECT_FALSE(fs::exists(project.path() / "f5.txt"));
}

// Once the tabs overflow their strip, the strip scrolls to the active tab,
// and a tab's close button is clicked where it is drawn: in the band along
// the strip's bottom edge, where a hidden scrollbar took the clicks.
TEST(DesktopWindowTest, AnOverflowingTabStripShowsTheActiveTabAndItsCloseButtonTakesClicks) {
  VirtualDisplay display("1600x1100x24");
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  TemporaryFolder project;
  // The files are numbered 10 to 23 and opened in that order, so number 23 is the last one opened
  // and its tab is the active one at the right end of the strip.
  constexpr int files = 14;
  for (int i = 0; i < files; ++i)
    write_file(project.path() / ("a-rather-long-file-name-" + std::to_string(10 + i) + ".txt"),
               "text of file " + std::to_string(10 + i) + "\n");
  ApplicationRun run;
  Steps steps;
  run.on_report = [&](const std::string& text) {
    // Only the first report leads to a click. "closed" and "failed" both end the run here and
    // differ in the name of their picture.
    if (text.find("\"stage\":\"overflowing\"") == std::string::npos) {
      save_screenshot(text.find("\"stage\":\"closed\"") != std::string::npos ? "gtk-tab-strip.png" : "gtk-failed.png");
      run.quit();
      return;
    }
    auto at = run.window->inner_position();
    if (!at.ok()) {
      ADD_FAILURE() << "the window's position: " << at.error();
      run.quit();
      return;
    }
    // The page has rounded the coordinates, so they arrive as plain integers that atoi can read.
    auto number = [&](std::string_view key) { return std::atoi(field(text, key).c_str()); };
    int x = at->x + number("x"), y = at->y + number("y");
    // The pointer arrives 200 ms before the press, so the page can treat the tab as hovered, as it
    // would be under a user's hand. The press is a real one because a click made by script would
    // reach the button even when something else is drawn over it.
    steps.then(0, [=] { pointer_to(x, y); });
    steps.then(200, [] { pointer_button(true); });
    steps.then(100, [] { pointer_button(false); });
    steps.then(0, [&] {
      run.evaluate(R"JS(
        until(function () {
          return !document.querySelector('[aria-label="Close a-rather-long-file-name-23.txt"]');
        }, "the clicked tab to close", 50).then(function () {
          return painted();
        }).then(function () {
          report(JSON.stringify({ stage: "closed", tabs: document.querySelectorAll(".editor-tab").length }));
        }, function (error) { report(JSON.stringify({ stage: "failed", error: String(error) })); });
      )JS");
    });
    steps.start();
  };
  // Chooses a point 3 pixels above the button's lower edge and reports whether it lies in the
  // strip's lowest 20 pixels. For a strip ending at 100 and a button ending at 95 that is y = 92,
  // inside the band from 80 to 100. A click elsewhere on the button would not test that band.
  ASSERT_TRUE(run.run({project.string()}, R"JS(
    (async function () {
      try {
        for (var i = 10; i < 24; ++i) await openFromTree("a-rather-long-file-name-" + i + ".txt", "text of file " + i);
        var strip = document.querySelector(".editor-tabs");
        var close = document.querySelector('[aria-label="Close a-rather-long-file-name-23.txt"]');
        await painted();
        var box = strip.getBoundingClientRect(), button = close.getBoundingClientRect();
        // Low on the button, inside the strip's bottom 20 pixels.
        var y = Math.round(button.bottom - 3);
        report(JSON.stringify({
          stage: "overflowing",
          overflowing: strip.scrollWidth > strip.clientWidth,
          activeShown: button.left >= box.left && button.right <= box.right,
          inBand: y >= box.bottom - 20 && y < box.bottom,
          x: Math.round(button.left + button.width / 2),
          y: y,
          tabs: document.querySelectorAll(".editor-tab").length
        }));
      } catch (error) { report(JSON.stringify({ stage: "failed", error: String(error), seen: window.__seen })); }
    })();
  )JS"));
  ASSERT_EQ(run.reports.size(), 2u) << (run.reports.empty() ? "" : run.reports.back());
  const std::string& overflowing = run.reports[0];
  // These three are the test's preconditions as much as its results: the strip does overflow, the
  // active tab's button lies fully inside it, and the click went into the band.
  EXPECT_EQ(field(overflowing, "overflowing"), "true") << overflowing;
  EXPECT_EQ(field(overflowing, "activeShown"), "true") << overflowing;
  EXPECT_EQ(field(overflowing, "inBand"), "true") << overflowing;
  EXPECT_EQ(field(overflowing, "tabs"), std::to_string(files)) << overflowing;
  // One tab fewer, 13 of 14, so the click closed the tab it hit and left the others open.
  EXPECT_EQ(field(run.reports[1], "tabs"), std::to_string(files - 1)) << run.reports[1];
}

// A title-bar menu opened with the pointer closes when the pointer leaves its
// list and hands the focus back to its title without the keyboard's ring,
// which WebKit draws for a focus moved by script; Escape hands it back with
// the ring.
TEST(DesktopWindowTest, AMenuThePointerLeavesClosesWithoutAFocusRingOnItsTitle) {
  VirtualDisplay display("1600x1100x24");
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  TemporaryFolder project;
  write_file(project.path() / "notes.txt", "notes\n");
  ApplicationRun run;
  Steps steps;
  // The File title, and once open, its list.
  const std::string file_title = R"JS(
    function fileTitle() {
      var bar = document.querySelector('[data-testid="title-bar"]');
      return bar && Array.prototype.find.call(bar.querySelectorAll('[role="menuitem"]'), function (item) {
        return item.textContent.trim() === "File";
      });
    }
  )JS";
  // Each stage's script answers the next stage, or "failed".
  auto answer_when = [&](const std::string& check, const std::string& what, const std::string& answer) {
    // Puts a stage's script together from a condition and the text of an answer object. The answer
    // is evaluated only after the condition holds and the page has been painted, and it may use
    // title and list, which are looked up at that moment. The wait lasts at most 50 rounds, about
    // 5 seconds.
    run.evaluate(file_title + "until(function () { return " + check + "; }, \"" + what +
                 "\", 50).then(painted).then(function () { var title = fileTitle(), list = "
                 "document.querySelector('[role=\"menu\"]'); report(JSON.stringify(" +
                 answer +
                 ")); }, function (error) { report(JSON.stringify({ stage: \"failed\", error: String(error) })); });");
  };
  // Needs both at once: no menu in the page, and the focus back on the File title. Only then does
  // it mean anything to ask whether the title shows a focus ring.
  const std::string closed = "!document.querySelector('[role=\"menu\"]') && document.activeElement === fileTitle()";
  run.on_report = [&](const std::string& text) {
    auto at = run.window->inner_position();
    std::string stage = field(text, "stage");
    auto number = [&](std::string_view key) { return std::atoi(field(text, key).c_str()); };
    // Turns the report's page coordinates into screen ones. A report without coordinates yields
    // zeros from atoi, and the stages that send none do not use these values.
    int x = at.ok() ? at->x + number("x") : 0, y = at.ok() ? at->y + number("y") : 0;
    // Both stages click the title to open the menu. After "ready" the script answers "open" with
    // the list's measurements; after "left" it answers "again", and the second opening is closed
    // by the keyboard.
    if (stage == "\"ready\"" || stage == "\"left\"") {
      if (stage == "\"left\"") save_screenshot("gtk-menu-left.png");
      steps.then(0, [=] { pointer_to(x, y); });
      steps.then(100, [] { pointer_button(true); });
      steps.then(100, [] { pointer_button(false); });
      // The stage is copied into the step, because the local variable is gone when the timer
      // fires.
      steps.then(0, [&, stage] {
        answer_when("document.querySelector('[role=\"menu\"]')", "the list",
                    stage == "\"ready\"" ? "{ stage: 'open', x: Math.round(list.getBoundingClientRect().left + 20), "
                                           "y: Math.round(list.getBoundingClientRect().top + 30), "
                                           "right: Math.round(list.getBoundingClientRect().right) }"
                                         : "{ stage: 'again' }");
      });
    } else if (stage == "\"open\"") {
      // Into the list, then out past its right edge.
      int right = at->x + number("right");
      steps.then(0, [=] { pointer_to(x, y); });
      // Four moves, 30 pixels apart, from 30 to 120 pixels beyond the list's right edge. The
      // height stays the same, so the pointer leaves by the side and does not cross the title bar.
      for (int step = 1; step <= 4; ++step) steps.then(60, [=] { pointer_to(right + 30 * step, y); });
      steps.then(0, [&] {
        answer_when(closed, "the list closed and the title focused",
                    "{ stage: 'left', ring: title.matches(':focus-visible'), "
                    "x: Math.round(title.getBoundingClientRect().left + title.getBoundingClientRect().width / 2), "
                    "y: Math.round(title.getBoundingClientRect().top + title.getBoundingClientRect().height / 2) }");
      });
    } else if (stage == "\"again\"") {
      steps.then(0, [] { press_chord({XK_Escape}); });
      steps.then(0, [&] {
        // Uses the same condition as after the pointer's leaving, so the two cases differ only in
        // how the menu was closed, and the ring is the one thing compared.
        answer_when(closed, "the list closed by Escape", "{ stage: 'escaped', ring: title.matches(':focus-visible') }");
      });
    } else {
      if (stage != "\"escaped\"") save_screenshot("gtk-failed.png");
      run.quit();
      return;
    }
    steps.start();
  };
  ASSERT_TRUE(run.run({project.string()}, file_title + R"JS(
    until(fileTitle, "the File title").then(function (title) {
      return painted().then(function () {
        var box = title.getBoundingClientRect();
        report(JSON.stringify({ stage: "ready", x: Math.round(box.left + box.width / 2),
                                y: Math.round(box.top + box.height / 2) }));
      });
    }, function (error) { report(JSON.stringify({ stage: "failed", error: String(error), seen: window.__seen })); });
  )JS"));
  // The order is ready, open, left, again, escaped. The ring is reported at indexes 2 and 4.
  ASSERT_EQ(run.reports.size(), 5u) << (run.reports.empty() ? "" : run.reports.back());
  EXPECT_EQ(field(run.reports[2], "ring"), "false") << run.reports[2];
  EXPECT_EQ(field(run.reports[4], "ring"), "true") << run.reports[4];
}

// Runs git in `folder` without the machine's settings or prompts; true when it succeeded.
bool git_in(const fs::path& folder, const std::string& arguments) {
  // The folder stands in single quotes for the shell, so its path must not contain one. The
  // arguments are handed over as they are, so the caller quotes what needs it. All output is
  // thrown away, and a command that would ask for a password fails instead of waiting.
  std::string command =
      "GIT_CONFIG_NOSYSTEM=1 GIT_TERMINAL_PROMPT=0 git -C '" + folder.string() + "' " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Keeps the room's LAN services on the loopback, on ports of this test's own, while it runs.
class LoopbackLan {
 public:
  // The variables are set while the object is built, so it has to exist before the application
  // starts and stay until it has ended. Ports that are free at this moment keep the test apart
  // from a running application and from other tests.
  LoopbackLan() {
    set("TOVRANE_LAN_INTERFACE", "127.0.0.1");
    set("TOVRANE_LAN_BROADCAST", "127.255.255.255");
    set("TOVRANE_LAN_SHARE_PORT", std::to_string(tovrane::testing::free_loopback_port(SOCK_DGRAM)));
    set("TOVRANE_LAN_COLLAB_PORT", std::to_string(tovrane::testing::free_loopback_port(SOCK_DGRAM)));
  }
  ~LoopbackLan() {
    // Removes the variables so that tests run later in the same process start without them. A
    // value that was set before the test is not brought back.
    for (const std::string& name : names_) unsetenv(name.c_str());
  }

 private:
  void set(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    // Remembers each name as it is set, so the destructor clears exactly those and needs no list
    // of its own.
    names_.push_back(name);
  }
  std::vector<std::string> names_;
};

// A nearby room created from the panel of the desktop window, as a person
// does: a checkout whose branch has an upstream, a model chosen, the lead role
// picked in the form. The open room's panel is drawn with its styles, the
// message controls work (Reply with its bar and the way to drop it, the
// answer's quote, Withdraw with its stub and Restore), and the row choosing
// how to send stays inside the panel: the window draws its selects wider than
// a browser does.
TEST(DesktopWindowTest, ARoomOpensFromThePanelAndItsControlsAreDrawn) {
  VirtualDisplay display("1600x1000x24");
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  TemporaryFolder work;
  const fs::path bare = work.path() / "team.git", project = work.path() / "alpha";
  // A bare repository in a local folder plays the server. The clone gets it as its origin, which
  // gives the project a real upstream without any network.
  ASSERT_TRUE(git_in(work.path(), "init --quiet --bare --initial-branch=main team.git"));
  ASSERT_TRUE(git_in(work.path(), "clone --quiet 'file://" + bare.string() + "' alpha"));
  write_file(project / "README.md", "# Team project\n");
  // Names the branch before the first commit, so the commit lands on main whatever branch name the
  // clone started with.
  ASSERT_TRUE(git_in(project, "symbolic-ref HEAD refs/heads/main"));
  ASSERT_TRUE(git_in(project, "add README.md"));
  // The author is given on the command line because the commit must also succeed on a machine
  // where git has no name and mail address set.
  ASSERT_TRUE(git_in(project, "-c user.name=Alpha -c user.email=alpha@example.com commit --quiet -m Start"));
  // The -u option records origin/main as the branch's upstream, which the push has just created in
  // the bare repository.
  ASSERT_TRUE(git_in(project, "push --quiet -u origin main"));
  // Declared before the run, so the addresses and ports are in place when the application reads
  // them, and cleared only after the run has ended.
  LoopbackLan lan;

  ApplicationRun run;
  // A local model chosen for the agent; the room asks for one before it opens, and nothing here sends to it.
  const std::string model =
      R"({\"model\":\"room-model\",\"baseUrl\":\"http://127.0.0.1:9/v1\",\"localStreaming\":true,)"
      R"(\"id\":\"local-room\",\"provider\":\"local\",\"label\":\"room-model\",\"category\":\"local\"})";
  // Several of these settings are strings that contain JSON themselves, so their inner quotes
  // carry a backslash in the file. The same model text is used twice, as the only entry of the
  // saved list and as the active model, so the two cannot disagree.
  run.extra_settings = std::string(R"(, "tovrane-lavender-intro": "shown",)") +
                       R"( "tovrane-feature-settings-v2": "{\"developerMode\":true,\"localModels\":true}",)" +
                       R"( "tovrane-saved-local-models": "[)" + model + R"(]",)" + R"( "tovrane-active-model": ")" +
                       model + R"(",)" +
                       R"( "tovrane-ai-config": "{\"provider\":\"local\",\"openaiModel\":\"room-model\",)" +
                       R"(\"baseUrl\":\"http://127.0.0.1:9/v1\"}")";
  // The page does the whole walk by itself and reports once, at the end or at its first error, so
  // either report quits.
  run.on_report = [&](const std::string& text) {
    if (text.find("\"stage\":\"room\"") != std::string::npos) save_screenshot("gtk-room-panel.png");
    if (text.find("\"stage\":\"failed\"") != std::string::npos) save_screenshot("gtk-failed.png");
    run.quit();
  };
  // Each action waits until the panel allows it: Leave being enabled marks the end of opening the
  // room, and Send being enabled shows that the typed text was taken in. The sent message is
  // looked up anew through mine() before each use, since the panel may have redrawn its element.
  // The row is measured with the task choice made, when it holds two selects.
  ASSERT_TRUE(run.run({project.string()}, R"JS(
    window.panelButton = function (panel, text, within) {
      return Array.prototype.find.call((within || panel).querySelectorAll("button"), function (button) {
        return button.textContent.trim() === text;
      });
    };
    (async function () {
      try {
        localStorage.setItem("tovrane:lan-share-device-name", "Alpha");
        var bar = await until(function () { return document.querySelector('[data-testid="title-bar"]'); }, "the workspace");
        bar.querySelector('button[aria-label^="Role Agents"]').click();
        var panel = await until(function () { return document.querySelector('[data-testid="room-panel"]'); }, "the panel");
        (await until(function () {
          return Array.prototype.find.call(panel.querySelectorAll("button"), function (button) {
            return button.textContent.indexOf("Nearby WLAN") === 0;
          });
        }, "the nearby tile")).click();
        var form = await until(function () { return panel.querySelector('form[aria-label="Create a room"]'); }, "the form");
        // React reads a field's value through the element's own setter.
        var set = function (field, value) {
          var proto = { SELECT: HTMLSelectElement, TEXTAREA: HTMLTextAreaElement }[field.tagName] || HTMLInputElement;
          proto = proto.prototype;
          Object.getOwnPropertyDescriptor(proto, "value").set.call(field, value);
          field.dispatchEvent(new Event(field.tagName === "SELECT" ? "change" : "input", { bubbles: true }));
        };
        set(form.querySelector("input"), "GtkLook");
        set(form.querySelector("select"), "BACKEND");
        await painted();
        form.querySelector('button[type="submit"]').click();
        await until(function () {
          return document.getElementById("room-heading").textContent.indexOf("GtkLook") >= 0;
        }, "the room to open", 300);
        var compose = await until(function () { return panel.querySelector(".room-compose"); }, "the message box");
        // The panel takes one action at a time: opening the room ends when Leave may be pressed.
        await until(function () { return !panelButton(panel, "Leave", compose).disabled; }, "the room to settle");
        var sendAs = compose.querySelector("select");
        set(sendAs, "message");
        set(compose.querySelector('textarea[aria-label="Message"]'), "Plan for today");
        await until(function () { return !panelButton(panel, "Send", compose).disabled; }, "the send button");
        panelButton(panel, "Send", compose).click();
        var mine = function () {
          return Array.prototype.find.call(panel.querySelectorAll('[data-testid="room-message"]'), function (message) {
            return message.textContent.indexOf("Plan for today") >= 0;
          });
        };
        await until(mine, "the sent line");
        panelButton(panel, "Reply", mine()).click();
        var replying = await until(function () { return panel.querySelector('[aria-label="Replying to"]'); }, "the reply");
        var replyingText = replying.textContent;
        replying.querySelector('[aria-label="Drop the reply"]').click();
        await until(function () { return !panel.querySelector('[aria-label="Replying to"]'); }, "the reply dropped");
        panelButton(panel, "Reply", mine()).click();
        replying = await until(function () { return panel.querySelector('[aria-label="Replying to"]'); }, "the reply again");
        var replyingStyle = getComputedStyle(replying);
        var replyingLine = replyingStyle.borderLeftStyle, replyingDisplay = replyingStyle.display;
        set(compose.querySelector('textarea[aria-label="Message"]'), "Agreed");
        await until(function () { return !panelButton(panel, "Send", compose).disabled; }, "the send button again");
        panelButton(panel, "Send", compose).click();
        var quote = await until(function () {
          return Array.prototype.map.call(panel.querySelectorAll('[data-testid="room-message"]'), function (message) {
            return message.textContent.indexOf("Agreed") >= 0 && message.querySelector("blockquote");
          }).filter(Boolean)[0];
        }, "the answer with its quote");
        var quoteStyle = getComputedStyle(quote);
        panelButton(panel, "Withdraw", mine()).click();
        var stub = await until(function () { return panel.querySelector('[data-testid="room-withdrawn"]'); }, "the stub");
        var restore = panelButton(panel, "Restore", stub);
        // The agent box the task choice adds is the widest state of the row.
        set(sendAs, "task");
        await until(function () { return compose.querySelectorAll("select").length > 1; }, "the agent choice");
        await painted();
        var row = compose.querySelectorAll(".room-send-as select")[1].getBoundingClientRect();
        var box = panel.getBoundingClientRect();
        report(JSON.stringify({
          stage: "room", meta: panel.textContent.indexOf("lead Backend") >= 0, replying: replyingText,
          replyingLine: replyingLine, replyingDisplay: replyingDisplay,
          quote: quote.textContent, quoteLine: quoteStyle.borderLeftStyle, quoteMargin: quoteStyle.marginLeft,
          stub: stub.textContent, stubLine: getComputedStyle(stub).borderTopStyle,
          restore: restore ? getComputedStyle(restore).cursor : "",
          rowInside: row.right <= box.right + 1, panelScrolls: panel.scrollWidth > panel.clientWidth,
          sendBackground: getComputedStyle(compose.querySelector(".primary")).backgroundColor,
          seen: window.__seen }));
      } catch (error) {
        report(JSON.stringify({ stage: "failed", error: String(error), seen: window.__seen,
                                notice: (document.querySelector(".room-notice") || {}).textContent }));
      }
    })();
  )JS",
                      120));
  ASSERT_EQ(run.reports.size(), 1u);
  const std::string& room = run.reports[0];
  EXPECT_EQ(field(room, "stage"), "\"room\"") << room;
  EXPECT_EQ(field(room, "meta"), "true") << room;
  // The bar must name the author as well as the text. It is read before the reply is dropped, so
  // the later quote is checked separately.
  EXPECT_NE(field(room, "replying").find("Replying to Alpha: Plan for today"), std::string::npos) << room;
  EXPECT_EQ(field(room, "replyingLine"), "\"solid\"") << room;
  EXPECT_EQ(field(room, "replyingDisplay"), "\"flex\"") << room;
  // The answer quotes what it answers, drawn as a quote of the panel's rather than the page's default indent.
  EXPECT_EQ(field(room, "quote"), "\"Alpha: Plan for today\"") << room;
  EXPECT_EQ(field(room, "quoteLine"), "\"solid\"") << room;
  // Browsers indent a blockquote by default, so a zero margin shows that the panel's own rule has
  // replaced that.
  EXPECT_EQ(field(room, "quoteMargin"), "\"0px\"") << room;
  EXPECT_NE(field(room, "stub").find("Withdrawn"), std::string::npos) << room;
  EXPECT_EQ(field(room, "stubLine"), "\"dashed\"") << room;
  // The page sends an empty text if the stub has no Restore button, so this check covers both that
  // the button is there and that it is styled as one.
  EXPECT_EQ(field(room, "restore"), "\"pointer\"") << room;
  // The right edge of the second select may pass the panel's by at most one pixel, which allows
  // for rounding. The check below adds that the panel has nothing to scroll sideways, so no other
  // part sticks out either.
  EXPECT_EQ(field(room, "rowInside"), "true") << room;
  EXPECT_EQ(field(room, "panelScrolls"), "false") << room;
  EXPECT_NE(field(room, "sendBackground"), "\"rgba(0, 0, 0, 0)\"") << room;
  EXPECT_EQ(field(room, "seen"), "[]") << room;
  EXPECT_TRUE(run.problems.empty()) << (run.problems.empty() ? "" : run.problems.front());
}

}  // namespace
}  // namespace tovrane::app
