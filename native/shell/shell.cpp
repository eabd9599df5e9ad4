/*
 * Starts the shell on one of two front doors and sees it through to the process exit status.
 * run_shell fills a ShellCore with configuration, hooks and services and chooses the door;
 * run_door then attaches the door, installs a WindowHost, builds the main window, runs the loop
 * and undoes the attachments. Window requests from other threads go through that host to
 * ShellCore::run_on_loop, so they work only while a door is attached.
 */
#include "shell/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shell/gtk/gtk_front_door.hpp"
#include "shell/secrets.hpp"
#include "shell/services/services.hpp"
#include "shell/web/web_front_door.hpp"

namespace tovrane::shell {

namespace {

// The application's window services, usable from any thread: the work is
// done on the event-loop thread while the caller waits.
class ShellWindowHost : public commands::WindowHost {
 public:
  explicit ShellWindowHost(ShellCore& core) : core_(core) {}

  Result<void> open_window(const std::string& label, const std::string& url) override {
    // Replaced only if the job runs. The job can write to this local by reference because
    // run_on_loop returns after the job has finished or been discarded.
    Result<void> outcome = make_error("the window event loop is not running");
    auto ran = core_.run_on_loop([&] {
      // A copy of the main window's settings, so the new window inherits whatever is not
      // overridden below and the stored configuration stays as it was.
      WindowDescription description = core_.configuration().main_window;
      description.label = label;
      description.url = url;
      description.decorations = false;
      description.visible = false;
      auto created = core_.front_door()->create_window(description);
      outcome = created.ok() ? Result<void>() : Result<void>(make_error(created.error()));
    });
    if (!ran.ok()) return ran;
    return outcome;
  }

  Result<void> set_window_title(const std::string& label, const std::string& title) override {
    Result<void> outcome = make_error("no window is labelled `" + label + "`");
    auto ran = core_.run_on_loop([&] {
      if (auto window = core_.find_window(label)) outcome = window->set_title(title);
    });
    if (!ran.ok()) return ran;
    return outcome;
  }

 private:
  ShellCore& core_;
};

// An empty variable counts as unset: an empty DISPLAY with WAYLAND_DISPLAY set to "wayland-0"
// gives true, both empty gives false.
bool display_present() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

int fatal(const std::string& text) {
  std::fprintf(stderr, "[Shell] error while running the application: %s\n", text.c_str());
  return 101;
}

// Creates window "main" and runs the setup hook: the application build.
Result<void> build(ShellCore& core) {
  auto main_window = core.front_door()->create_window(core.configuration().main_window);
  if (!main_window.ok()) return make_error(main_window.error());
  // Comes after create_window so that the hook can find the main window. If the hook fails, the
  // ready event is not sent.
  if (core.hooks().setup) TRY_VOID(core.hooks().setup(core));
  core.run_event(RunEvent::ready);
  return {};
}

template <class Door>
int run_door(ShellCore& core, Door& door, commands::Application& app) {
  core.attach(&door, &door);
  ShellWindowHost host(core);
  app.set_window_host(&host);
  int code = 0;
  auto built = build(core);
  if (!built.ok()) {
    code = fatal(built.error());
  } else {
    // if constexpr drops this branch for other doors, which therefore need no address(). The flush
    // matters when standard output is a pipe, where the line would otherwise sit in the buffer.
    if constexpr (std::is_same_v<Door, web::WebFrontDoor>) {
      std::printf("Tovrane web front door: %s\n", door.address().c_str());
      std::fflush(stdout);
    }
    // exit_requested is reported before quit, and exit only once run has returned. After a failed
    // build neither is sent from here.
    code = door.run([&core, &door] {
      core.run_event(RunEvent::exit_requested);
      door.quit(0);
    });
    core.run_event(RunEvent::exit);
  }
  // host is a local of this function, so the application must drop its pointer before the return.
  app.set_window_host(nullptr);
  core.attach(nullptr, nullptr);
  return code;
}

}  // namespace

UpdaterSettings updater_settings_from_environment() {
  UpdaterSettings settings;
  if (const char* endpoint = std::getenv("TOVRANE_UPDATE_ENDPOINT")) settings.endpoint = endpoint;
  if (const char* key = std::getenv("TOVRANE_UPDATE_PUBLIC_KEY")) settings.public_key = key;
  return settings;
}

std::optional<std::string> cloud_base_url_from_environment() {
  const char* address = std::getenv("TOVRANE_CLOUD_BASE_URL");
  if (!address || !*address) return std::nullopt;
  return std::string(address);
}

std::vector<commands::ServiceContractEntry> service_contract() {
  ServiceTable table;
  services::add_all_services(table);
  std::vector<commands::ServiceContractEntry> entries;
  for (const ServiceOperation& operation : table.operations())
    entries.push_back({operation.module, operation.name, operation.describe});
  return entries;
}

void take_git_hosting_from_environment(GitHostingPlaces& places) {
  for (auto [name, place] :
       {std::pair{"TOVRANE_GITHUB_WEB_HOST", &places.web_host}, std::pair{"TOVRANE_GITHUB_API_HOST", &places.api_host},
        std::pair{"TOVRANE_GITHUB_OAUTH_CLIENT_ID", &places.oauth_client_id}})
    if (const char* value = std::getenv(name); value && *value) *place = value;
}

int run_shell(commands::Application& app, const commands::CommandTable& table, const ShellOptions& options) {
  ShellConfiguration configuration = generated_configuration(options.updater, options.cloud_base_url);
  // Runs after the generated values are in place, so the environment wins, and before
  // configuration is moved into the core.
  take_git_hosting_from_environment(configuration.git_hosting);
  auto shared_core =
      std::make_shared<ShellCore>(app, table, std::move(configuration), options.hooks, make_invoke_key());
  ShellCore& core = *shared_core;
  services::add_all_services(core);

  bool use_gtk = false;
  // An explicit gtk choice ends with status 1 if GTK cannot start, whereas automatic falls back to
  // web.
  switch (options.front_door) {
    case FrontDoorChoice::gtk:
      if (!gtk::GtkFrontDoor::initialise()) {
        std::fprintf(stderr, "[Shell] cannot open a window: GTK found no display\n");
        return 1;
      }
      use_gtk = true;
      break;
    case FrontDoorChoice::web:
      break;
    case FrontDoorChoice::automatic:
      use_gtk = display_present() && gtk::GtkFrontDoor::initialise();
      break;
  }

  if (use_gtk) {
    gtk::GtkFrontDoor door(core);
    return run_door(core, door, app);
  }
  web::WebFrontDoor door(core);
  auto port = door.listen(options.web_port);
  if (!port.ok()) {
    std::fprintf(stderr, "[Shell] %s\n", port.error().c_str());
    return 1;
  }
  return run_door(core, door, app);
}

}  // namespace tovrane::shell
