/*
 * Carries launch arguments, hand-offs from later launches and window events to the windows that
 * should handle them, and registers the commands the renderer calls. setup() stores the window
 * backend first, then works through the command line, the background services and the main window;
 * hand-offs that arrive meanwhile block until setup_done_ is set. Open paths go through route(),
 * which may call back into open_workspace_window, while other lines go to dispatch_deep_link.
 * Routing, window events and several commands share OpenWithState. Routing holds routing_mutex_
 * and may then take open_window_mutex_, so keep that order.
 */
#include "app/frame.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/cli_launcher.hpp"
#include "app/deep_link.hpp"
#include "app/frame_records.hpp"
#include "app/frame_states.hpp"
#include "app/open_paths.hpp"
#include "app/open_with_registration.hpp"
#include "platform/file_operations.hpp"
#include "platform/os_error.hpp"
#include "text/utf8.hpp"

namespace tovrane::app {

namespace fs = std::filesystem;
using commands::app_handle;
using commands::arg;
using commands::calling_window;
using commands::state;
using commands::WindowRef;

namespace {

bool is_deep_link_argument(const std::string& argument) {
  return argument.size() >= 10 && argument.starts_with("tovrane://");
}

}  // namespace

// A value that is_activation_token rejects does not end the search: the second variable is still
// tried. The result is empty when neither one passes.
std::string activation_token_from_environment() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
    if (const char* token = std::getenv(name); token && platform::is_activation_token(token)) return token;
  return {};
}

// Builds the two-part text for the running instance: the first launch argument, a newline, then
// the token line. Started in /home/u with ".", the join gives "/home/u/.", normalising gives
// "/home/u/" and the last step leaves "/home/u". Arguments after the first are not sent.
std::string handoff_message(const std::vector<std::string>& launch_arguments, const fs::path& working_folder,
                            const std::string& activation_token) {
  std::string token_line = platform::handoff_token_line(activation_token);
  // Only spaces or tabs name no path: joined to the working folder they would name that folder.
  if (launch_arguments.empty() || launch_arguments.front().find_first_not_of(" \t") == std::string::npos)
    return "\n" + token_line;
  std::string first = launch_arguments.front();
  // Addresses, options starting with "-" and absolute paths must not be joined to the working
  // folder, so they skip the step below.
  bool address = first.find("://") != std::string::npos;
  // The running instance has another working folder: "." must mean ours.
  if (!first.empty() && first.front() != '-' && !address && first.front() != '/')
    first = (working_folder / first).lexically_normal().string();
  if (first.size() > 1 && first.back() == '/' && !first.ends_with("//")) first.pop_back();
  return first + "\n" + token_line;
}

Frame::Frame(commands::Application& app, FrameOptions options) : app_(app), options_(std::move(options)) {}

// Setting the flag first releases a hand-off still waiting in handle_handoff_line. When setup()
// returned early with an error, nothing else would ever end that wait.
Frame::~Frame() {
  {
    std::lock_guard lock(setup_mutex_);
    setup_done_ = true;
  }
  setup_done_changed_.notify_all();
  listener_.reset();
  watchdog_.reset();
  // A reroute that still waits on the event loop is answered once the loop has ended.
  std::lock_guard lock(reroute_threads_mutex_);
  // The threads use this object's members, so they must end before the members are destroyed.
  for (auto& thread : reroute_threads_)
    if (thread.joinable()) thread.join();
}

// No data folder means no registry file, and setup() then skips both the URL scheme and the Open
// With registration.
std::optional<fs::path> Frame::registry_file() const {
  if (app_.folders().data.empty()) return std::nullopt;
  return app_.folders().data / "registry.store";
}

// Creates a hidden window and returns its label, which callers use to address it. The reference
// label names a window handed to the geometry step; routing passes none.
Result<std::string> Frame::open_workspace_window(const std::optional<std::string>& project,
                                                 const std::optional<std::string>& reference_label) {
  if (!windows_) return make_error("Failed to open window: the window event loop is not running");
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A negative count would put a second minus sign into the label, as in "workspace--5".
  if (millis < 0) return make_error("Failed to create window id: the system clock is set before 1970");
  // Held from choosing the label until the window exists, so two callers cannot settle on the same
  // label.
  std::lock_guard lock(open_window_mutex_);
  // Two windows in one millisecond: the second takes the next free label.
  auto labels = windows_->labels();
  std::string label;
  // If "workspace-1000" is taken, the stamp moves on to 1001 and the check is repeated. Both the
  // backend's list and the application's own lookup must be free of the label.
  for (auto stamp = millis;; ++stamp) {
    label = "workspace-" + std::to_string(stamp);
    if (std::find(labels.begin(), labels.end(), label) == labels.end() && !app_.find_window(label)) break;
  }
  shell::WindowDescription description;
  description.label = label;
  description.url = window_page_address(project);
  description.title = window_title_for(project);
  description.width = 1440;
  description.height = 960;
  description.min_width = 560;
  description.min_height = 420;
  description.resizable = true;
  description.decorations = false;
  // The window stays hidden until page_loaded() shows it.
  description.visible = false;
  if (auto created = windows_->create_window(description); !created.ok())
    return make_error("Failed to open window: " + created.error());
  // Without a monitor the geometry step is skipped and the sizes set above stand.
  if (windows_->has_monitors()) {
    windows_->with_window(label, [&](shell::ShellWindow& window) {
      shell::ShellWindow* reference_window = nullptr;
      // Shares ownership of the reference window so that the raw pointer stays valid during the
      // geometry call. An unknown label, or a window of another type, leaves the pointer null.
      shell::ShellWindowRef kept;
      if (reference_label) {
        if (auto found = app_.find_window(*reference_label))
          kept = std::dynamic_pointer_cast<shell::ShellWindow>(found);
        reference_window = kept.get();
      }
      configure_new_window_geometry(window, reference_window);
    });
  }
  return label;
}

void Frame::route(const std::vector<OpenPathRequest>& requests, const std::string& activation_token) {
  if (requests.empty() || !windows_) return;
  auto* state = app_.states().find<OpenWithState>();
  // Hand-offs, setup() and the reroute threads can all route, so one batch finishes before the
  // next reads or changes the shared state.
  std::lock_guard lock(routing_mutex_);
  route_open_paths(
      app_, *state, *windows_, requests,
      [this](const std::optional<std::string>& project) { return open_workspace_window(project, {}); },
      activation_token);
}

void Frame::handle_handoff_line(const std::string& received, const std::string& activation_token) {
  {
    // A hand-off that comes while setup still runs waits for it.
    std::unique_lock lock(setup_mutex_);
    setup_done_changed_.wait(lock, [this] { return setup_done_; });
  }
  // Bytes that are not valid UTF-8 become an empty line instead of ending the call, so the
  // activation token is still passed on.
  std::string line = text::is_valid_utf8(received) ? received : std::string();
  if (auto request = parse_open_path_request(line)) {
    route({*request}, activation_token);
    return;
  }
  dispatch_deep_link(app_, *app_.states().find<PendingDesktopAuthUrl>(), windows_.get(), line, activation_token);
}

// The backend is stored before the listener starts because hand-offs and routing use it. A failed
// URL scheme registration ends setup with an error, while a failed listener or data folder step is
// only logged.
Result<void> Frame::setup(std::shared_ptr<FrameWindows> windows) {
  windows_ = std::move(windows);
  auto& states = app_.states();
  auto pending_url = states.shared<PendingDesktopAuthUrl>();

  // 1. The URL scheme and the hand-off listener.
  if (options_.handoff_socket) {
    auto started = platform::HandoffListener::start(
        *options_.handoff_socket,
        [this](std::string line, std::string activation_token) { handle_handoff_line(line, activation_token); });
    if (started.ok())
      listener_ = std::move(started).value();
    else
      std::fprintf(stderr, "[Frame] %s\n", started.error().c_str());
  }
  if (auto file = registry_file()) {
    platform::RegistryStore store(*file);
    TRY_VOID(register_url_scheme(store, options_.executable, options_.identifier));
  }

  // 2. Deep links on the command line.
  for (const auto& argument : options_.launch_arguments)
    if (text::is_valid_utf8(argument) && is_deep_link_argument(argument))
      dispatch_deep_link(app_, *pending_url, windows_.get(), argument);

  // 3. The launch project, then the opened files.
  auto* open_with = states.find<OpenWithState>();
  // Recorded before routing, so that route_open_paths already finds the project of the main window
  // in the shared state.
  if (auto project = get_launch_project_path(options_.launch_arguments, options_.working_folder))
    record_window_project(*open_with, "main", project);
  route(collect_launch_arguments(options_.launch_arguments));

  // 4. Open With registration, on a thread of its own.
  if (auto file = registry_file(); file && !app_.folders().local_data.empty()) {
    // The detached thread may outlive this Frame, so it captures copies of the paths and not this,
    // and opens a registry store of its own.
    std::thread([file = *file, executable = options_.executable,
                 applications = app_.folders().local_data / "applications"] {
      platform::RegistryStore store(file);
      if (auto registered = register_open_with_file_types(store, executable, applications); !registered.ok())
        std::fprintf(stderr, "Failed to register Open With file types: %s\n", registered.error().c_str());
    }).detach();
  }

  // 5. Renderer health, the launcher, crash recovery.
  watchdog_ = start_renderer_health_monitor(app_);
  refresh_cli_launcher(options_.executable);
  if (!app_.folders().data.empty()) {
    if (auto error = platform::make_private_folder(app_.folders().data))
      std::fprintf(stderr, "[Frame] the data folder: %s\n", platform::os_error_text(error).c_str());
    std::optional<fs::path> logs;
    if (!app_.folders().logs.empty()) logs = app_.folders().logs;
    crash_recovery_.start(app_.folders().data, logs, options_.version, static_cast<std::uint32_t>(::getpid()));
    // What a killed run left half written in the application's own folders.
    platform::remove_leftover_temporaries(app_.folders().data);
    std::error_code listing;
    // Goes one level below the data folder. With the error code overloads, a folder that cannot be
    // listed ends the loop instead of throwing.
    for (fs::directory_iterator entry(app_.folders().data, listing), end; !listing && entry != end;
         entry.increment(listing)) {
      std::error_code ignored;
      // is_directory follows links, so without the second test a link could lead the cleanup into
      // a folder outside the data folder.
      if (entry->is_directory(ignored) && !entry->is_symlink(ignored))
        platform::remove_leftover_temporaries(entry->path());
    }
  }

  // 6. The main window: geometry, then no native decorations.
  std::optional<fs::path> data;
  if (!app_.folders().data.empty()) data = app_.folders().data;
  bool monitors = windows_->has_monitors();
  windows_->with_window("main", [&](shell::ShellWindow& window) {
    // Without a monitor there is no resize listener, which is why window_event() tests the pointer
    // before using it.
    if (monitors) resize_listener_ = configure_main_window_geometry(window, data);
    (void)window.set_decorations(false);
  });
  windows_->setup_finished();
  {
    // The flag changes under the mutex so that a waiter cannot miss the notification between
    // testing the flag and going to sleep.
    std::lock_guard lock(setup_mutex_);
    setup_done_ = true;
  }
  setup_done_changed_.notify_all();
  return {};
}

// Reveals a window only once its page has loaded; a failure is logged and the window is left as it
// is.
void Frame::page_loaded(shell::ShellWindow& window) {
  if (auto shown = window.show(); !shown.ok())
    std::fprintf(stderr, "Failed to reveal Tovrane window: %s\n", shown.error().c_str());
}

void Frame::window_event(shell::ShellWindow& window, const shell::WindowEvent& event) {
  if (event.kind == shell::WindowEvent::Kind::resized && window.label() == "main" && resize_listener_) {
    resize_listener_->on_resized(window, event.size);
  } else if (event.kind == shell::WindowEvent::Kind::destroyed) {
    // Closing the main window closes the saver's channel: a pending size is written.
    if (window.label() == "main") resize_listener_.reset();
    if (!windows_) return;
    auto* state = app_.states().find<OpenWithState>();
    std::string label = window.label();
    // The closed window gives up its project before its pending paths are routed again.
    record_window_project(*state, label, std::nullopt);
    if (!has_pending_open_paths(*state, label)) return;
    // Routing may open a window and waits on the event loop: not from inside its own event.
    std::lock_guard threads_lock(reroute_threads_mutex_);
    // Captures the label by value because the window is being destroyed. The thread is kept in the
    // list so that the destructor can join it.
    reroute_threads_.emplace_back([this, state, label] {
      std::lock_guard lock(routing_mutex_);
      reroute_closed_window(app_, *state, *windows_, label, [this](const std::optional<std::string>& project) {
        return open_workspace_window(project, {});
      });
    });
  }
}

// The descriptors after each handler stand in the order of that handler's parameters, so change
// both together. Many handlers capture this, so the Frame must outlive any call made through the
// table.
void Frame::register_commands(commands::CommandTable& table) {
  table.declare_event(open_paths_event);
  table.declare_event(deep_link_event);

  table.add_async(
      "open_app_window",
      [this](commands::Application&, WindowRef window,
             std::optional<std::string> project_path) -> commands::Task<Result<std::string>> {
        std::string reference = window ? window->label() : std::string();
        // Opening a window waits on the event loop, so it runs through run_blocking. The lambda
        // may borrow the locals by reference because the coroutine stays suspended until the call
        // has finished.
        auto outcome = co_await commands::run_blocking([&] { return open_workspace_window(project_path, reference); });
        if (!outcome.ok()) co_return make_error(outcome.error());
        co_return std::move(outcome).value();
      },
      app_handle, calling_window, arg<std::optional<records::PathText>>("projectPath"));

  table.add_sync(
      "set_window_project_title",
      [this](std::optional<std::string> project_path, WindowRef window) -> Result<void> {
        record_window_project(*app_.states().find<OpenWithState>(), window->label(), project_path);
        std::optional<std::string> titled = project_path;
        // A path of blanks alone gets the title of a window without a project.
        if (titled && titled->find_first_not_of(" \t\n\v\f\r") == std::string::npos) titled.reset();
        std::string title = window_title_for(titled);
        if (!windows_) return make_error("Failed to update window title: the window event loop is not running");
        // Stands as the result unless the callback below runs and replaces it.
        Result<void> outcome = make_error("Failed to update window title: the window is gone");
        windows_->with_window(window->label(), [&](shell::ShellWindow& shell_window) {
          auto set = shell_window.set_title(title);
          outcome =
              set.ok() ? Result<void>() : Result<void>(make_error("Failed to update window title: " + set.error()));
        });
        return outcome;
      },
      arg<std::optional<records::PathText>>("projectPath"), calling_window);

  table.add_sync("get_launch_project_path", [this]() -> Result<std::optional<std::string>> {
    return get_launch_project_path(options_.launch_arguments, options_.working_folder);
  });

  table.add_sync(
      "take_pending_open_paths",
      [](WindowRef window, OpenWithState& open_with) -> Result<std::vector<OpenPathRequest>> {
        return take_pending_open_paths(open_with, window->label());
      },
      calling_window, state<OpenWithState>);

  table.add_sync(
      "should_show_launch_auth",
      [this](WindowRef window, LaunchAuthState& launch_auth, OpenWithState& open_with) -> Result<bool> {
        if (window->label() != "main") return false;
        if (get_launch_project_path(options_.launch_arguments, options_.working_folder)) return false;
        if (has_pending_open_paths(open_with, "main")) return false;
        // Tested last, so calls turned away above do not use up the flag. The exchange clears it,
        // and a second call gets false.
        return launch_auth.show.exchange(false);
      },
      calling_window, state<LaunchAuthState>, state<OpenWithState>);

  table.add_sync(
      "take_pending_desktop_auth_url",
      [](PendingDesktopAuthUrl& pending) -> Result<std::optional<std::string>> {
        // If the slot cannot be locked, the caller is told that no address is pending.
        auto slot = pending.url.lock();
        if (!slot.ok()) return std::optional<std::string>();
        // Empties the slot while reading it, so one address is handed out once.
        return std::exchange(**slot, std::nullopt);
      },
      state<PendingDesktopAuthUrl>);

  table.add_sync(
      "record_native_session_error",
      [this](std::string kind, std::string message, std::optional<std::string> stack) -> Result<void> {
        crash_recovery_.record_session_error(kind, message, stack);
        return {};
      },
      arg<std::string>("kind"), arg<std::string>("message"), arg<std::optional<std::string>>("stack"));

  table.add_sync(
      "trigger_native_test_panic",
      [](commands::Application&) -> Result<void> {
        return make_error("Test panics are only available in development builds.");
      },
      app_handle);

  table.add_sync(
      "claim_installed_version_notice",
      [this](commands::Application& app) -> Result<std::optional<std::string>> {
        if (app.folders().data.empty()) return make_error("App data directory unavailable");
        return claim_installed_version_notice(app.folders().data, options_.version);
      },
      app_handle);

  table.add_sync("take_native_crash_recovery_state",
                 [this]() -> Result<std::optional<PreviousCrash>> { return crash_recovery_.take_previous_crash(); });

  table.add_sync(
      "renderer_heartbeat",
      [](WindowRef window, RendererHealth& health, std::string phase, bool visible) -> Result<void> {
        // The label comes from the calling window and not from an argument, so a page reports only
        // for its own window.
        record_heartbeat(health, window->label(), phase, visible);
        return {};
      },
      calling_window, state<RendererHealth>, arg<std::string>("phase"), arg<bool>("visible"));

  table.add_sync(
      "tovrane_renderer_diagnostic",
      [](commands::Application& app, std::string event, std::string detail) -> Result<void> {
        write_renderer_diagnostic(app.folders().logs, event, detail);
        return {};
      },
      app_handle, arg<std::string>("event"), arg<std::string>("detail"));

  table.add_sync(
      "tovrane_frontend_log",
      [](std::string level, std::string message) -> Result<void> {
        std::fprintf(stderr, "%s\n", frontend_log_line(level, message).c_str());
        return {};
      },
      arg<std::string>("level"), arg<std::string>("message"));

  table.add_sync("install_tovrane_cli",
                 [this]() -> Result<CliInstallResult> { return install_tovrane_cli(options_.executable); });
}

}  // namespace tovrane::app
