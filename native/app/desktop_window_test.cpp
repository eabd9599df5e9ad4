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

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "records/json.hpp"
#include "shell/gtk/gtk_front_door.hpp"
#include "shell/shell.hpp"
#include "testing/temporary_folder.hpp"
#include "testing/virtual_display.hpp"

namespace tovrane::app {
namespace {

namespace fs = std::filesystem;
using tovrane::testing::TemporaryFolder;
using tovrane::testing::VirtualDisplay;
using tovrane::testing::write_file;

fs::path source_folder() {
  const char* source = std::getenv("TOVRANE_SOURCE_DIR");
  return source ? fs::path(source) : fs::path();
}

// The address of one of the interface's own workers, as the page loads it.
std::string worker_address() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(source_folder() / "ui" / "dist" / "assets", ignored)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("reviewDiff.worker-") && name.ends_with(".js"))
      return "tovrane-app://localhost/assets/" + name;
  }
  return {};
}

void save_screenshot(const std::string& name) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!picture) return;
  fs::path folder = source_folder() / "e2e" / "screenshots";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  gdk_pixbuf_save(picture, (folder / name).c_str(), "png", nullptr, nullptr);
  g_object_unref(picture);
}

Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

void pointer_to(int x, int y) {
  XTestFakeMotionEvent(x_display(), -1, x, y, CurrentTime);
  XFlush(x_display());
}
void pointer_button(bool down) {
  XTestFakeButtonEvent(x_display(), 1, down, CurrentTime);
  XFlush(x_display());
}
void type_text(const std::string& text) {
  for (char c : text) {
    KeySym symbol = c == ' ' ? XK_space : c == '\n' ? XK_Return : XStringToKeysym(std::string(1, c).c_str());
    KeyCode code = XKeysymToKeycode(x_display(), symbol);
    XTestFakeKeyEvent(x_display(), code, True, CurrentTime);
    XTestFakeKeyEvent(x_display(), code, False, CurrentTime);
  }
  XFlush(x_display());
}

// Runs the steps one after another on the GTK loop, each after a pause.
class Steps {
 public:
  void then(int delay_ms, std::function<void()> step) { steps_.push_back({delay_ms, std::move(step)}); }
  void start() { next(); }

 private:
  void next() {
    if (steps_.empty()) return;
    auto [delay, step] = std::move(steps_.front());
    steps_.erase(steps_.begin());
    current_ = std::move(step);
    g_timeout_add(
        static_cast<guint>(delay),
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Steps*>(data);
          self->current_();
          self->next();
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
  window.painted = function () {
    return new Promise(function (resolve) {
      requestAnimationFrame(function () { requestAnimationFrame(function () { setTimeout(resolve, 300); }); });
    });
  };
)JS";

struct ApplicationRun {
  TemporaryFolder home;
  std::vector<std::string> reports;
  std::vector<std::string> problems;
  shell::ShellCore* core = nullptr;
  shell::ShellWindow* window = nullptr;
  std::function<void(const std::string&)> on_report;

  // Runs the application with these launch arguments until a step quits it
  // or a minute passes; false on the timeout.
  bool run(std::vector<std::string> arguments, const std::string& first_script) {
    setenv("HOME", home.string().c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    // A returning user, so no onboarding opens over the page and takes its
    // keys: first run and sign-in done, the workspace tour seen in both
    // modes, and the theme the one a first start gets.
    write_file(home.path() / "data" / "com.tovrane.agent.app" / "settings" / "settings.json",
               R"({"tovrane-app-theme": "lavender", "tovrane-workspace-tour-seen-v1:dev": "true",)"
               R"( "tovrane-workspace-tour-seen-v1:vibe": "true", "tovrane-onboarding-completed": "true",)"
               R"( "tovrane-launch-auth-completed": "true"})");
    commands::AppFolders folders = default_folders(home.path() / "bin" / "tovrane");
    FrameOptions options;
    options.launch_arguments = std::move(arguments);
    options.working_folder = home.path();
    options.executable = home.path() / "bin" / "tovrane";
    auto backend = build_backend(std::move(folders), std::move(options));
    backend->table.add_sync(
        "desktop_test_report",
        [this](std::string text) -> Result<void> {
          reports.push_back(text);
          if (on_report) on_report(text);
          return {};
        },
        commands::arg<std::string>("text"));

    shell::ShellOptions shell_options;
    shell_options.front_door = shell::FrontDoorChoice::gtk;
    install_shell_hooks(*backend, shell_options.hooks);
    auto setup = shell_options.hooks.setup;
    shell_options.hooks.setup = [this, setup](shell::ShellCore& shell) {
      core = &shell;
      return setup(shell);
    };
    auto loaded = shell_options.hooks.page_loaded;
    shell_options.hooks.page_loaded = [this, loaded, first_script](shell::ShellWindow& shown, const std::string& url) {
      loaded(shown, url);
      window = &shown;
      shell::gtk::GtkFrontDoor::evaluate_script(shown, std::string(page_prelude) + first_script);
    };
    auto problem = shell_options.hooks.page_problem;
    shell_options.hooks.page_problem = [this, problem](shell::ShellWindow& shown, const std::string& text) {
      problems.push_back(text);
      problem(shown, text);
    };
    bool timed_out = false;
    auto* timeout_flag = &timed_out;
    guint timer = g_timeout_add_seconds(
        90,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        timeout_flag);
    shell::run_shell(backend->app, backend->table, shell_options);
    if (!timed_out) g_source_remove(timer);
    return !timed_out;
  }

  void evaluate(const std::string& script) {
    if (window) shell::gtk::GtkFrontDoor::evaluate_script(*window, script);
  }
  void quit() {
    if (core && core->loop()) core->loop()->quit(0);
  }
};

// A field of a reported JSON object, as JSON text ("" when absent).
std::string field(const std::string& report, std::string_view key) {
  auto parsed = records::parse(report);
  if (!parsed.ok() || !parsed->is_object()) return {};
  const records::Value* value = parsed->find(key);
  return value ? records::to_json(*value) : std::string();
}

bool interface_built() { return fs::exists(source_folder() / "ui" / "dist" / "index.html"); }

TEST(DesktopWindowTest, TheHomeViewIsStyledAndAWorkerAnswers) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built() || worker_address().empty()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  std::string worker;
  records::write_string(worker_address(), worker);
  ApplicationRun run;
  run.on_report = [&](const std::string&) {
    save_screenshot("gtk-home.png");
    run.quit();
  };
  ASSERT_TRUE(run.run({}, "var WORKER = " + worker + ";" + R"JS(
    (async function () {
      try {
        var home = await until(function () { return document.querySelector('[data-testid="home-view"]'); }, "home");
        var answer = await new Promise(function (resolve) {
          var worker = new Worker(WORKER, { type: "module" });
          worker.onmessage = function (event) { resolve("answered " + typeof event.data); };
          worker.onerror = function () { resolve("worker failed"); };
          worker.postMessage({ original: "a\nb\n", modified: "a\nc\n" });
          setTimeout(function () { resolve("no answer"); }, 10000);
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
  ASSERT_EQ(run.reports.size(), 1u);
  const std::string& report = run.reports[0];
  EXPECT_EQ(field(report, "worker"), "\"answered object\"") << report;
  EXPECT_EQ(field(report, "styled"), "true") << report;
  // Unstyled text is the browser's default black.
  EXPECT_NE(field(report, "color"), "\"rgb(0, 0, 0)\"") << report;
  EXPECT_EQ(field(report, "seen"), "[]") << report;
  EXPECT_TRUE(run.problems.empty()) << (run.problems.empty() ? "" : run.problems.front());
}

TEST(DesktopWindowTest, AFileOpensTheTerminalPrintsAndTheWindowResizesFromItsEdge) {
  VirtualDisplay display("1600x1100x24");
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!shell::gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";
  if (!interface_built()) GTEST_SKIP() << "the interface (ui/dist) was not built";

  TemporaryFolder project;
  write_file(project.path() / "notes.txt", "Drawn by the desktop window\nsecond line\n");
  ApplicationRun run;
  Steps steps;
  shell::PhysicalSize before{}, after{};
  run.on_report = [&](const std::string& text) {
    if (text.find("\"stage\":\"file\"") != std::string::npos) {
      save_screenshot("gtk-workspace-file.png");
      // Ctrl+V in the editor from an owner that offers only UTF8_STRING, as
      // terminals and xclip do.
      static const GtkTargetEntry only_utf8[] = {{const_cast<gchar*>("UTF8_STRING"), 0, 0}};
      gtk_clipboard_set_with_data(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), only_utf8, 1,
          +[](GtkClipboard*, GtkSelectionData* selection, guint, gpointer) {
            gtk_selection_data_set_text(selection, "pastedfromaterminal ", -1);
          },
          nullptr, nullptr);
      run.evaluate(R"JS(
        document.querySelector(".monaco-editor textarea").focus();
        painted().then(function () { report(JSON.stringify({ stage: "focused" })); });
      )JS");
    } else if (text.find("\"stage\":\"focused\"") != std::string::npos) {
      KeyCode control = XKeysymToKeycode(x_display(), XK_Control_L), v = XKeysymToKeycode(x_display(), XK_v);
      XTestFakeKeyEvent(x_display(), control, True, CurrentTime);
      XTestFakeKeyEvent(x_display(), v, True, CurrentTime);
      XTestFakeKeyEvent(x_display(), v, False, CurrentTime);
      XTestFakeKeyEvent(x_display(), control, False, CurrentTime);
      XFlush(x_display());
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
      type_text("echo printedbythetest\n");
      steps.then(100, [&] {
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
      if (!size.ok() || !at.ok()) {
        ADD_FAILURE() << "the window's geometry: " << (size.ok() ? at.error() : size.error());
        run.quit();
        return;
      }
      before = *size;
      int right = at->x + static_cast<int>(before.width) - 2, middle = at->y + static_cast<int>(before.height) / 2;
      steps.then(0, [=] { pointer_to(right, middle); });
      steps.then(200, [] { pointer_button(true); });
      steps.then(100, [=] { pointer_to(right - 70, middle); });
      steps.then(100, [=] { pointer_to(right - 150, middle); });
      steps.then(100, [] { pointer_button(false); });
      steps.then(500, [&] {
        if (auto resized = run.window->inner_size(); resized.ok()) after = *resized;
        run.evaluate(
            "painted().then(function () { report(JSON.stringify({ stage: 'done', seen: window.__seen })); });");
      });
      steps.start();
    } else {
      if (text.find("\"stage\":\"failed\"") != std::string::npos) save_screenshot("gtk-failed.png");
      run.quit();
    }
  };
  ASSERT_TRUE(run.run({project.string()}, R"JS(
    (async function () {
      try {
        var tree = await until(function () { return document.querySelector('[role="tree"][aria-label="Files"]'); },
                               "the explorer");
        var bar = document.querySelector('[data-testid="title-bar"]');
        var root = getComputedStyle(document.documentElement);
        var style = getComputedStyle(bar);
        var row = await until(function () {
          return Array.prototype.find.call(tree.querySelectorAll('[role="treeitem"]'),
                                           function (item) { return item.textContent.trim() === "notes.txt"; });
        }, "the file's row");
        row.click();
        var lines = await until(function () {
          var shown = document.querySelector(".monaco-editor .view-lines");
          return shown && shown.textContent.replace(/\u00a0/g, " ").indexOf("Drawn by the desktop window") >= 0 && shown;
        }, "the file's text in the editor");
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

  ASSERT_EQ(run.reports.size(), 5u) << (run.reports.empty() ? "" : run.reports.back());
  const std::string& file = run.reports[0];
  EXPECT_NE(field(file, "background"), "") << file;
  EXPECT_EQ(field(file, "background"), field(file, "themeBackground")) << file;
  EXPECT_EQ(field(file, "height"), field(file, "themeHeight")) << file;
  EXPECT_EQ(field(file, "editorShown"), "true") << file;
  EXPECT_NE(run.reports[2].find("terminal"), std::string::npos) << run.reports[2];
  EXPECT_NE(run.reports[3].find("printed"), std::string::npos) << run.reports[3];
  EXPECT_NE(run.reports[4].find("\"seen\":[]"), std::string::npos) << run.reports[4];
  EXPECT_NEAR(static_cast<double>(after.width), static_cast<double>(before.width) - 150, 4);
  EXPECT_EQ(after.height, before.height);
  EXPECT_TRUE(run.problems.empty()) << (run.problems.empty() ? "" : run.problems.front());
}

}  // namespace
}  // namespace tovrane::app
