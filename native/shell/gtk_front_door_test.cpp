// Smoke test of the gtk front door under Xvfb: window "main" opens hidden,
// its page loads from the embedded files, the page-load hook runs, and the
// page's call of a command is answered.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <glib.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "records/json.hpp"
#include "shell/gtk/gtk_front_door.hpp"
#include "shell/services/services.hpp"
#include "testing/temporary_folder.hpp"
#include "testing/virtual_display.hpp"

extern char** environ;

namespace tovrane::shell {
namespace {

// A page that never reports ends the loop with 1 instead of hanging the test.
void quit_after_a_minute(gtk::GtkFrontDoor& door) {
  g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        static_cast<gtk::GtkFrontDoor*>(data)->quit(1);
        return G_SOURCE_REMOVE;
      },
      &door);
}

using testing::VirtualDisplay;

// Everything after run() starts is driven by the main loop: the load hook shows the window and
// injects a script, the script calls "greet", the reply starts an image load, and its outcome goes
// to "report", which quits with 0. The expectations then read what those steps recorded.
TEST(GtkFrontDoorTest, TheWindowOpensItsPageLoadsAndACommandIsAnswered) {
  // Declared first so that it is destroyed last, after the door and the window that use the
  // display. It must also come before initialise(), which needs a display to open.
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";

  commands::Application app;
  commands::CommandTable table;
  table.add_sync(
      "greet", [](std::string name) -> Result<std::string> { return "Hello, " + name + "!"; },
      commands::arg<std::string>("name"));
  std::string reported;
  // The door needs the core and the core needs the command table, so the handler can only hold a
  // pointer that is filled in once the door exists. It must be set before run(), because "report"
  // follows it without a null test.
  gtk::GtkFrontDoor* running = nullptr;
  table.add_sync(
      "report",
      [&](std::string text) -> Result<void> {
        reported = text;
        running->quit(0);
        return {};
      },
      commands::arg<std::string>("text"));

  // A local file shown through the asset protocol.
  auto picture = std::filesystem::temp_directory_path() / ("tovrane smoke " + std::to_string(getpid()) + ".svg");
  // The file name contains a space, so the picture loads only if the path survives being turned
  // into an address and back. The temporary stream is closed at the end of this statement, before
  // the page asks for the file.
  std::ofstream(picture) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"></svg>)";
  std::string picture_literal;
  // The path goes into script source, so it is written as a quoted literal; pasted in raw, a quote
  // or backslash in it would break the script.
  records::write_string(picture.string(), picture_literal);

  std::vector<std::string> loaded;
  bool visible_at_load = true;
  ShellHooks hooks;
  hooks.page_loaded = [&](ShellWindow& window, const std::string& url) {
    loaded.push_back(url);
    // Read before show() below, otherwise it would always record a visible window.
    visible_at_load = window.is_visible().value();
    // A failed ASSERT inside a hook leaves only the lambda: the script is then not sent, and the
    // loop runs on until the minute timer ends it with 1.
    ASSERT_TRUE(window.show().ok());
    // The callback numbers name functions on window: the reply to "greet" arrives in window._501
    // and an error in window._502. On success the reported text reads "Hello, smoke! string
    // picture 3x2 key hidden". The script joins the key from two pieces, so its own source does
    // not contain the whole key it searches for.
    gtk::GtkFrontDoor::evaluate_script(window, "window.__picture = " + picture_literal + ";" + R"JS(
      window._501 = function (value) {
        var image = new Image();
        var finish = function (outcome) {
          // The key must not be readable from the page.
          var key = "smoke-test-" + "key-0123456789abcdef";
          var leaked = String(window.__TOVRANE_IPC__).indexOf(key) >= 0 ||
                       JSON.stringify(window.__TOVRANE__).indexOf(key) >= 0 ||
                       document.documentElement.outerHTML.indexOf(key) >= 0;
          window.__TOVRANE_IPC__({cmd: "report", callback: 503, error: 504,
                                  text: value + " " + typeof window.__TOVRANE__.windowLabel + " " + outcome +
                                        (leaked ? " key leaked" : " key hidden")});
        };
        image.onload = function () { finish("picture " + image.naturalWidth + "x" + image.naturalHeight); };
        image.onerror = function () { finish("picture failed"); };
        image.src = window.__TOVRANE__.convertFileSrc(window.__picture);
      };
      window._502 = function (error) { window.__TOVRANE_IPC__({cmd: "report", callback: 503, error: 504, text: "error " + error}); };
      window.__TOVRANE_IPC__({cmd: "greet", callback: 501, error: 502, name: "smoke"});
    )JS");
  };
  // The last argument must stay equal to the key the script puts together. If only one of them
  // changed, "key hidden" would be reported without proving anything.
  ShellCore core(app, table, generated_configuration(), hooks, "smoke-test-key-0123456789abcdef");
  services::add_all_services(core);
  gtk::GtkFrontDoor door(core);
  running = &door;
  core.attach(&door, &door);

  // The load begins here but its hook needs the main loop, so the window can still be seen hidden
  // before run().
  auto window = door.create_window(core.configuration().main_window);
  ASSERT_TRUE(window.ok()) << window.error();
  EXPECT_FALSE((*window)->is_visible().value());
  quit_after_a_minute(door);
  int code = door.run({});

  EXPECT_EQ(code, 0) << "the page never reported";
  // An ASSERT, because the next line indexes the first element.
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0], "tovrane-app://localhost/index.html");
  EXPECT_FALSE(visible_at_load);
  EXPECT_TRUE((*window)->is_visible().value());
  // "Hello, smoke!" is 13 characters long, so this compares just the greeting at the front of the
  // report.
  EXPECT_EQ(reported.substr(0, 13), "Hello, smoke!");
  // The word comes from typeof window.__TOVRANE__.windowLabel; it would be "undefined" if the page
  // had not been given its label.
  EXPECT_NE(reported.find("string"), std::string::npos);
  // 3x2 is the width and height written into the SVG, so it shows that the file was both served
  // and decoded.
  EXPECT_NE(reported.find("picture 3x2"), std::string::npos) << reported;
  EXPECT_NE(reported.find("key hidden"), std::string::npos) << reported;
  std::filesystem::remove(picture);
  // The door is declared after the core and so is destroyed before it. Clearing both pointers
  // keeps the core from holding the address of a door that is gone.
  core.attach(nullptr, nullptr);
}

// The built interface draws its own window chrome in the frameless window: a
// first start without a project opens on the first-run screen (no settings
// say it was done), with the window buttons.
TEST(GtkFrontDoorTest, TheWindowShowsTheInterfaceWithItsWindowButtons) {
  // WebKit keeps the page's storage in the user's data folder: a folder of
  // this test's own, so no earlier run's answers (or the application's own)
  // are read back.
  testing::TemporaryFolder data;
  // Has to come before anything asks for the user's data folder, because GLib works that folder
  // out once per process and keeps the answer. The final 1 replaces a value that is already set.
  setenv("XDG_DATA_HOME", data.string().c_str(), 1);
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";

  commands::Application app;
  commands::CommandTable table;
  std::string reported;
  gtk::GtkFrontDoor* running = nullptr;
  table.add_sync(
      "report",
      [&](std::string text) -> Result<void> {
        reported = text;
        running->quit(0);
        return {};
      },
      commands::arg<std::string>("text"));
  ShellHooks hooks;
  hooks.page_loaded = [&](ShellWindow& window, const std::string&) {
    ASSERT_TRUE(window.show().ok());
    // Polls every 100 ms for up to 300 rounds, about 30 seconds, so a page that draws nothing
    // reports "nothing drawn" well before the minute timer ends the loop. A page without a "root"
    // element counts as the placeholder and reports at once. Otherwise the title bar wins over the
    // home view, and that over the first-run screen; the button suffix is looked up inside the one
    // that was found.
    gtk::GtkFrontDoor::evaluate_script(window, R"JS(
      (function poll(round) {
        var bar = document.querySelector('[data-testid="title-bar"]');
        var home = document.querySelector('[data-testid="home-view"]');
        var first = document.querySelector('[data-testid="first-run"]');
        var placeholder = !document.getElementById("root");
        if (!bar && !home && !first && !placeholder && round < 300)
          return setTimeout(function () { poll(round + 1); }, 100);
        var shown = bar || home || first;
        var text = placeholder ? "placeholder" : !shown ? "nothing drawn" : (bar ? Array.prototype.map.call(
            bar.querySelectorAll('[role="menuitem"]'), function (item) { return item.textContent; }).join(",") :
            home ? "home view" : "first run") +
            (shown.querySelector('[aria-label="Close window"]') ? " with window buttons" : "");
        window.__TOVRANE_IPC__({cmd: "report", callback: 601, error: 602, text: text});
      })(0);
    )JS");
  };
  ShellCore core(app, table, generated_configuration(), hooks, "smoke-test-key-0123456789abcdef");
  services::add_all_services(core);
  gtk::GtkFrontDoor door(core);
  running = &door;
  core.attach(&door, &door);
  auto window = door.create_window(core.configuration().main_window);
  ASSERT_TRUE(window.ok()) << window.error();
  quit_after_a_minute(door);
  EXPECT_EQ(door.run({}), 0) << "the page never reported";
  // Done before the skip below, since GTEST_SKIP returns from the test and would pass over a later
  // detach.
  core.attach(nullptr, nullptr);
  // A build without the interface embeds only a placeholder page.
  if (reported == "placeholder") GTEST_SKIP() << "the embedded page has no interface (ui/dist was not built)";
  EXPECT_EQ(reported, "first run with window buttons");
  // The page's storage stays where earlier versions kept it, apart from the
  // application's own data folder.
  EXPECT_TRUE(std::filesystem::is_directory(data.path() / "tovrane"));
  // The data folder started out empty, so whatever is found in it was made during this run.
  EXPECT_FALSE(std::filesystem::exists(data.path() / "com.tovrane.agent.app"));
}

// The window manager's close goes through the page's unload handler: with
// nothing to ask about, the window closes and the last one ends the loop.
TEST(GtkFrontDoorTest, TheWindowManagersCloseEndsAWindowWithNothingUnsaved) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";

  commands::Application app;
  commands::CommandTable table;
  ShellHooks hooks;
  hooks.page_loaded = [&](ShellWindow& window, const std::string&) {
    ASSERT_TRUE(window.show().ok());
    // The handler neither cancels the event nor sets a return value, so the page has an unload
    // handler to run but no question to raise. The close is sent 200 ms later, which gives this
    // script time to be evaluated first.
    gtk::GtkFrontDoor::evaluate_script(window, "window.addEventListener('beforeunload', function () {});");
    // What the title bar's button of a window manager sends.
    g_timeout_add(
        200,
        [](gpointer) -> gboolean {
          // The callback captures nothing, as GLib takes a plain function, so it finds the window
          // by listing the toplevels and passing over those that are not visible. gtk_window_close
          // asks for a close as a title bar button does, where destroying the widget would bypass
          // the unload handler.
          GList* windows = gtk_window_list_toplevels();
          for (GList* item = windows; item; item = item->next)
            if (gtk_widget_get_visible(GTK_WIDGET(item->data))) gtk_window_close(GTK_WINDOW(item->data));
          // Frees the list's nodes only; the windows in it are not owned by the caller.
          g_list_free(windows);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  };
  ShellCore core(app, table, generated_configuration(), hooks, "smoke-test-key-0123456789abcdef");
  services::add_all_services(core);
  gtk::GtkFrontDoor door(core);
  core.attach(&door, &door);
  auto window = door.create_window(core.configuration().main_window);
  ASSERT_TRUE(window.ok()) << window.error();
  quit_after_a_minute(door);
  // No code in this test quits with 0, so a 0 here has to come from the last window closing; the
  // minute timer would give 1.
  EXPECT_EQ(door.run({}), 0) << "the window never closed";
  // Once the window has closed, is_visible() answers with an error rather than false, hence ok()
  // and not value().
  EXPECT_FALSE((*window)->is_visible().ok());
  core.attach(nullptr, nullptr);
}

// A loopback server answering every connection with one small page.
class LoopbackPage {
 public:
  // Binds to port 0 so that the kernel picks a free port, then reads the chosen one back with
  // getsockname. If any step fails the port stays 0 and no thread is started, which the destructor
  // allows for.
  LoopbackPage() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    // The thread works through this, so the object has to stay in place until the destructor has
    // joined it.
    thread_ = std::thread([this] {
      for (;;) {
        int connection = ::accept(listener_, nullptr, nullptr);
        // This is how the thread ends: shutting the listener down makes the blocked accept fail.
        if (connection < 0) return;
        // The request is read once and its content ignored, since every address gets the same
        // page.
        char request[4096];
        (void)!::read(connection, request, sizeof request);
        // No Content-Length is sent; in HTTP/1.0 closing the connection marks the end of the body.
        std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>elsewhere</p>";
        (void)!::write(connection, answer.data(), answer.size());
        ::close(connection);
      }
    });
  }
  // The order matters. On Linux shutdown wakes a thread blocked in accept, while close alone may
  // leave it waiting and the join would hang. The descriptor is closed only after the join, so its
  // number cannot be reused while the thread still passes it to accept.
  ~LoopbackPage() {
    ::shutdown(listener_, SHUT_RDWR);
    // Not joinable when the constructor gave up before starting the thread.
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/elsewhere"; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Runs in two phases. The page first tries to paste by script, then through the window's "edit"
// command, and reports both results. The "report" handler then makes the page try to leave twice,
// and a timer watches the replacement opener's list and quits once both addresses are in it.
TEST(GtkFrontDoorTest, ScriptCannotReachTheClipboardAndTheTopFrameStaysOnTheApplication) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";

  // The system's opener, replaced by one that notes what it was given.
  auto folder = std::filesystem::temp_directory_path() / ("tovrane gtk opener " + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  auto opened_list = folder / "opened";
  {
    // The inner block closes the stream before the script is used: its text must have reached the
    // disk, and Linux refuses to execute a file that is still open for writing.
    std::ofstream opener(folder / "xdg-open");
    // Appends one line for each call, so the list keeps both the order and the number of
    // addresses.
    opener << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_list.string() << "'\n";
  }
  std::filesystem::permissions(folder / "xdg-open", std::filesystem::perms::owner_all);
  // Copied into a string, because the pointer from getenv may stop being valid once setenv changes
  // the variable.
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  // The folder goes in front, so a search for "xdg-open" finds the replacement before an installed
  // one.
  setenv("PATH", (folder.string() + ":" + saved_path).c_str(), 1);
  LoopbackPage elsewhere;

  commands::Application app;
  commands::CommandTable table;
  std::string reported;
  ShellWindow* shown = nullptr;
  // State for the timer below, which is a plain function and gets it through its data pointer. It
  // lives in the test's own frame and so outlasts the loop. The door is filled in before run(),
  // the window and the second script by "report".
  struct OpenerWait {
    std::filesystem::path list;
    gtk::GtkFrontDoor* door = nullptr;
    ShellWindow* window = nullptr;
    std::string second_leave{};
  } opener_wait{opened_list};
  table.add_sync(
      "report",
      [&](std::string text) -> Result<void> {
        reported = text;
        // Then the page tries to leave for another site and, once the opener
        // has that one, for a loopback server.
        std::string away;
        records::write_string(elsewhere.address(), away);
        opener_wait.window = shown;
        opener_wait.second_leave = "location.href = " + away + ";";
        // Names under .invalid are reserved and never resolve, so this address cannot reach a real
        // site.
        gtk::GtkFrontDoor::evaluate_script(*shown, "location.href = 'https://example.invalid/away';");
        // The loop ends once the opener has noted both addresses, however
        // long a loaded machine takes to get there.
        g_timeout_add(
            100,
            +[](gpointer data) -> gboolean {
              auto* waiting = static_cast<OpenerWait*>(data);
              std::ifstream list(waiting->list);
              std::string seen(std::istreambuf_iterator<char>(list), {});
              // Counts line ends, so a line still being written does not count. Zero means keep
              // waiting, one means send the second address, two means quit. Before the opener
              // first runs there is no file, and the failed stream reads as empty, which gives
              // zero.
              auto lines = std::count(seen.begin(), seen.end(), '\n');
              if (lines == 1 && !waiting->second_leave.empty()) {
                gtk::GtkFrontDoor::evaluate_script(*waiting->window, waiting->second_leave);
                // Emptied to mark it as sent; otherwise each further tick that still saw one line
                // would navigate again.
                waiting->second_leave.clear();
              }
              if (lines < 2) return G_SOURCE_CONTINUE;
              waiting->door->quit(0);
              return G_SOURCE_REMOVE;
            },
            &opener_wait);
        return {};
      },
      commands::arg<std::string>("text"));
  int loads = 0;
  ShellHooks hooks;
  hooks.page_loaded = [&](ShellWindow& window, const std::string&) {
    // A second document loaded in this window would raise this to 2, which is how a departure that
    // was let through would show.
    ++loads;
    shown = &window;
    ASSERT_TRUE(window.show().ok());
    // Set before the script runs, so both paste attempts find text to take. The -1 means the text
    // ends at its null.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "clipboard text", -1);
    // The report has the script's own paste result before the bar and the final content after it.
    // The reply to "edit" and the pasted text may come in either order, so the callback sends at
    // once if the area is filled and otherwise waits for one input event.
    gtk::GtkFrontDoor::evaluate_script(window, R"JS(
      var area = document.createElement("textarea");
      document.body.appendChild(area);
      area.focus();
      document.execCommand("paste");
      var byScript = area.value;
      // The window's paste lands after its command is answered: report on its input.
      window._701 = function () {
        var send = function () {
          window.__TOVRANE_IPC__({cmd: "report", callback: 703, error: 704, text: byScript + "|" + area.value});
        };
        if (area.value) send(); else area.addEventListener("input", send, {once: true});
      };
      window._702 = function (error) {
        window.__TOVRANE_IPC__({cmd: "report", callback: 703, error: 704, text: "error " + error});
      };
      window.__TOVRANE_IPC__({cmd: "edit", __module: "window", callback: 701, error: 702, command: "paste"});
    )JS");
  };
  ShellCore core(app, table, generated_configuration(), hooks, "smoke-test-key-0123456789abcdef");
  services::add_all_services(core);
  gtk::GtkFrontDoor door(core);
  opener_wait.door = &door;
  core.attach(&door, &door);
  auto window = door.create_window(core.configuration().main_window);
  ASSERT_TRUE(window.ok()) << window.error();
  quit_after_a_minute(door);
  EXPECT_EQ(door.run({}), 0) << "the page never reported or the opener never saw both addresses";

  // Script reads nothing; the window's own paste does.
  EXPECT_EQ(reported, "|clipboard text");
  EXPECT_EQ(loads, 1);
  EXPECT_EQ((*window)->page_url(), "tovrane-app://localhost/index.html");
  std::ifstream list(opened_list);
  std::string opened(std::istreambuf_iterator<char>(list), {});
  // An exact comparison, so an address opened twice, or in the wrong order, also fails.
  EXPECT_EQ(opened, "https://example.invalid/away\n" + elsewhere.address() + "\n");
  core.attach(nullptr, nullptr);
  setenv("PATH", saved_path.c_str(), 1);
  std::filesystem::remove_all(folder);
}

// Terminals and xclip offer text only as UTF8_STRING; a paste still hands it
// to the page's paste event (which the editor reads) as "text/plain".
TEST(GtkFrontDoorTest, APasteReachesThePageWhenTheClipboardOffersOnlyUtf8String) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";

  commands::Application app;
  commands::CommandTable table;
  std::string reported;
  gtk::GtkFrontDoor* running = nullptr;
  table.add_sync(
      "report",
      [&](std::string text) -> Result<void> {
        reported = text;
        running->quit(0);
        return {};
      },
      commands::arg<std::string>("text"));
  ShellHooks hooks;
  hooks.page_loaded = [&](ShellWindow& window, const std::string&) {
    ASSERT_TRUE(window.show().ok());
    // UTF8_STRING is the only target on offer, so the clipboard lists no "text/plain" of its own.
    // The cast is there because the entry's target field is not const.
    static const GtkTargetEntry only_utf8[] = {{const_cast<gchar*>("UTF8_STRING"), 0, 0}};
    // This only announces the target; the text is produced by the callback when someone asks for
    // it, which happens while the loop is running.
    gtk_clipboard_set_with_data(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), only_utf8, 1,
        +[](GtkClipboard*, GtkSelectionData* selection, guint, gpointer) {
          gtk_selection_data_set_text(selection, "from a terminal", -1);
        },
        nullptr, nullptr);
    // The variable starts as "no paste event", so a paste that fills the area without raising the
    // event can be told apart in the report.
    gtk::GtkFrontDoor::evaluate_script(window, R"JS(
      var area = document.createElement("textarea");
      document.body.appendChild(area);
      area.focus();
      var seen = "no paste event";
      area.addEventListener("paste", function (event) {
        seen = event.clipboardData.types.join(",") + "|" + event.clipboardData.getData("text/plain");
      });
      window._801 = function () {
        var send = function () {
          window.__TOVRANE_IPC__({cmd: "report", callback: 803, error: 804, text: seen + "|" + area.value});
        };
        if (area.value) send(); else area.addEventListener("input", send, {once: true});
      };
      window._802 = function (error) {
        window.__TOVRANE_IPC__({cmd: "report", callback: 803, error: 804, text: "error " + error});
      };
      window.__TOVRANE_IPC__({cmd: "edit", __module: "window", callback: 801, error: 802, command: "paste"});
    )JS");
  };
  ShellCore core(app, table, generated_configuration(), hooks, "smoke-test-key-0123456789abcdef");
  services::add_all_services(core);
  gtk::GtkFrontDoor door(core);
  running = &door;
  core.attach(&door, &door);
  auto window = door.create_window(core.configuration().main_window);
  ASSERT_TRUE(window.ok()) << window.error();
  quit_after_a_minute(door);
  EXPECT_EQ(door.run({}), 0) << "the page never reported";
  // The report is the event's types, its "text/plain" data and the area's content, as in
  // "text/plain|from a terminal|from a terminal". It is searched rather than compared whole,
  // because further types may be listed before the first bar.
  EXPECT_NE(reported.find("|from a terminal|from a terminal"), std::string::npos) << reported;
  EXPECT_NE(reported.find("text/plain"), std::string::npos) << reported;
  core.attach(nullptr, nullptr);
}

// Searches the widget tree depth first and returns the first file chooser widget, or null if there
// is none. The chooser dialog wraps this widget, which is the one that has the "location-popup"
// signal.
GtkWidget* file_chooser_widget_in(GtkWidget* widget) {
  if (GTK_IS_FILE_CHOOSER_WIDGET(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  // Stops through the loop condition instead of returning, so the list of children is freed on
  // every path.
  for (GList* item = children; item && !found; item = item->next)
    found = file_chooser_widget_in(GTK_WIDGET(item->data));
  g_list_free(children);
  return found;
}

// GTK's folder chooser enters a folder typed after Ctrl+L on Enter; the
// dialog answers it as the choice instead.
TEST(GtkFrontDoorTest, AFolderPathTypedInTheFolderChooserAndEnterIsTheChoice) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";

  testing::TemporaryFolder folder;
  std::filesystem::create_directories(folder.path() / "pick me");
  commands::Application app;
  commands::CommandTable table;
  ShellCore core(app, table, generated_configuration(), ShellHooks{}, "smoke-test-key-0123456789abcdef");
  gtk::GtkFrontDoor door(core);
  core.attach(&door, &door);
  auto window = door.create_window(core.configuration().main_window);
  ASSERT_TRUE(window.ok()) << window.error();
  // This core has no load hook to show the window, so the test shows it before opening a dialog on
  // it.
  ASSERT_TRUE((*window)->show().ok());

  // A dialog closed without a choice also leaves this empty, so the separate flag records that the
  // callback ran without an error.
  std::optional<std::vector<std::string>> answer;
  bool answered = false;
  FileDialogOptions options;
  options.title = "Open Project";
  options.directory = true;
  door.open_file_dialog(**window, options, [&](Result<std::optional<std::vector<std::string>>> chosen) {
    answered = chosen.ok();
    if (chosen.ok()) answer = *chosen;
    door.quit(0);
  });
  GtkWidget* dialog = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data)) dialog = GTK_WIDGET(item->data);
  g_list_free(windows);
  // The dialog has to exist as soon as open_file_dialog returns; its handler must be connected
  // before run() puts it on screen.
  ASSERT_NE(dialog, nullptr);

  // The trailing slash is deliberate input: the answer expected below is the same folder without
  // it.
  struct Typing {
    std::string path;
  } typing{(folder.path() / "pick me").string() + "/"};
  // Once the dialog is on screen: Ctrl+L with the path, then Enter.
  g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget* shown, GdkEvent*, gpointer data) -> gboolean {
                     // The signal that Ctrl+L is bound to; its argument is the text the location
                     // entry starts with.
                     g_signal_emit_by_name(file_chooser_widget_in(shown), "location-popup",
                                           static_cast<Typing*>(data)->path.c_str());
                     GdkEvent* enter = gdk_event_new(GDK_KEY_PRESS);
                     // gdk_event_free releases the event's window, so the event needs a reference
                     // of its own; without it the dialog would lose one it still relies on.
                     enter->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(shown)));
                     enter->key.keyval = GDK_KEY_Return;
                     enter->key.time = GDK_CURRENT_TIME;
                     // An event built by hand names no device, so it is given the seat's keyboard,
                     // as a real key press would have.
                     gdk_event_set_device(
                         enter, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(shown))));
                     // Handles the event before returning instead of queueing it, so it can be
                     // freed on the next line.
                     gtk_main_do_event(enter);
                     gdk_event_free(enter);
                     return FALSE;
                   }),
                   &typing);
  quit_after_a_minute(door);
  EXPECT_EQ(door.run({}), 0) << "the dialog never answered";
  EXPECT_TRUE(answered);
  EXPECT_EQ(answer, std::optional<std::vector<std::string>>({(folder.path() / "pick me").string()}));
  core.attach(nullptr, nullptr);
}

// The folder chooser opens on the start folder, or the home folder without
// one (not "Recent"), and Open after a path typed into the location entry
// answers that folder, as Enter does.
TEST(GtkFrontDoorTest, TheFolderChooserStartsAtHomeAndOpenTakesATypedPath) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed and there is no display";
  if (!gtk::GtkFrontDoor::initialise()) GTEST_SKIP() << "GTK cannot open the display";

  testing::TemporaryFolder folder;
  const std::string picked = (folder.path() / "pick me").string();
  std::filesystem::create_directories(picked);
  commands::Application app;
  commands::CommandTable table;
  ShellCore core(app, table, generated_configuration(), ShellHooks{}, "smoke-test-key-0123456789abcdef");
  gtk::GtkFrontDoor door(core);
  core.attach(&door, &door);
  auto window = door.create_window(core.configuration().main_window);
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_TRUE((*window)->show().ok());

  // One dialog run: where it starts, what is typed, and which folder it must show before the
  // typing.
  struct Case {
    std::string start;  // the dialog's start folder ("" for none: home)
    std::string typed;
    std::string start_seen;  // the folder shown when the dialog opens
  };
  // The rows cover an absolute path, the same with a trailing slash, and a bare name that can only
  // be resolved from the start folder. All three must answer the same folder.
  const std::vector<Case> cases = {
      {"", picked, g_get_home_dir()},
      {"", picked + "/", g_get_home_dir()},
      {folder.string(), "pick me", folder.string()},
  };
  // The cases share one window and one door; each opens a new dialog and enters run() again, which
  // its answer or timer ends.
  for (const auto& each : cases) {
    SCOPED_TRACE("typed \"" + each.typed + "\" from \"" + each.start + "\"");
    std::optional<std::vector<std::string>> answer;
    FileDialogOptions options;
    options.title = "Open Project";
    options.directory = true;
    options.default_path = each.start;
    door.open_file_dialog(**window, options, [&](Result<std::optional<std::vector<std::string>>> chosen) {
      if (chosen.ok()) answer = *chosen;
      door.quit(0);
    });
    GtkWidget* dialog = nullptr;
    GList* windows = gtk_window_list_toplevels();
    // The visibility test passes over a hidden dialog left from an earlier case. If several match,
    // the last in the list is taken.
    for (GList* item = windows; item; item = item->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
        dialog = GTK_WIDGET(item->data);
    g_list_free(windows);
    ASSERT_NE(dialog, nullptr);
    struct Typing {
      std::string path;
      std::string shown;
    } typing{each.typed, {}};
    // Once the dialog is on screen: the folder it shows, the typed path, then a click on Open.
    g_signal_connect(
        dialog, "map-event", G_CALLBACK(+[](GtkWidget* dialog_shown, GdkEvent*, gpointer data) -> gboolean {
          auto* typing = static_cast<Typing*>(data);
          // The returned string belongs to the caller and may be null. It is read before the
          // location entry opens, while the dialog still shows the folder it started on.
          gchar* shown = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog_shown));
          typing->shown = shown ? shown : "";
          g_free(shown);
          // Ctrl+L, then the path key by key as the user types it.
          g_signal_emit_by_name(file_chooser_widget_in(dialog_shown), "location-popup", "");
          // The popup moves the focus to the location entry, so the focused widget is the entry to
          // type into.
          GtkWidget* entry = gtk_window_get_focus(GTK_WINDOW(dialog_shown));
          for (char c : typing->path) {
            // Measured again for each key, since completion may change the text in between. The
            // insert call also moves this value past what it added.
            gint end = gtk_entry_get_text_length(GTK_ENTRY(entry));
            gtk_editable_set_position(GTK_EDITABLE(entry), end);
            gtk_editable_insert_text(GTK_EDITABLE(entry), std::string(1, c).c_str(), 1, &end);
          }
          GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog_shown), GTK_RESPONSE_ACCEPT);
          // A real click moves the focus off the entry, but gtk_button_clicked only emits the
          // signal, so the focus is moved by hand first.
          gtk_widget_grab_focus(open);
          gtk_button_clicked(GTK_BUTTON(open));
          return FALSE;
        }),
        &typing);
    guint timer = g_timeout_add_seconds(
        20,
        [](gpointer data) -> gboolean {
          static_cast<gtk::GtkFrontDoor*>(data)->quit(1);
          return G_SOURCE_REMOVE;
        },
        &door);
    int code = door.run({});
    // A case that was answered leaves its timer pending, and it would end a later run with 1. With
    // any other code the timer has normally fired and removed itself, so its id is no longer valid
    // to remove.
    if (code == 0) g_source_remove(timer);
    EXPECT_EQ(code, 0) << "the dialog never answered";
    EXPECT_EQ(typing.shown, each.start_seen);
    EXPECT_EQ(answer, std::optional<std::vector<std::string>>({picked}));
    // A dialog that never answered is not left for the next case.
    if (code != 0) gtk_widget_destroy(dialog);
  }
  core.attach(nullptr, nullptr);
}

}  // namespace
}  // namespace tovrane::shell
