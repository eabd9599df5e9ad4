// The shell's entry point. Start-up (main) builds the application and the
// command table, then hands both to run_shell, which picks a front door,
// creates window "main" hidden from the generated configuration, runs the
// setup hook, and runs the window event loop until the application ends.
//
// Front doors: gtk (a GTK window with a WebKitWebView per window) or web (a
// loopback HTTP server; each browser page is a window). automatic takes gtk
// when $DISPLAY or $WAYLAND_DISPLAY is set and GTK initialises, else web.
// The web front door prints exactly one line to standard output,
//   Tovrane web front door: http://tNAME.localhost:PORT/?token=TOKEN
// flushes it, and then serves.
//
// Hooks run on the event-loop thread:
// - setup: once, after window "main" exists and before the loop runs; an
//   error is fatal (its text on standard error, exit status 101);
// - page_loaded: each time a window's page has loaded; the application
//   stops what the old page was following (its searches) there and shows
//   the window (without a hook the shell shows it);
// - window_event: after the shell's own handling, e.g. "destroyed" once the
//   window is forgotten (the application stops its searches there);
// - run_event: exit requested, exit.
// The shell also sets itself as the application's WindowHost (open a window,
// set a title), from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/application.hpp"
#include "commands/command_contract.hpp"
#include "commands/command_table.hpp"
#include "shell/configuration.hpp"
#include "shell/shell_core.hpp"

namespace tovrane::shell {

enum class FrontDoorChoice { automatic, gtk, web };

struct ShellOptions {
  FrontDoorChoice front_door = FrontDoorChoice::automatic;
  std::uint16_t web_port = 0;  // 0: the system picks
  // Empty by default: the updater then says no update service is configured.
  UpdaterSettings updater;
  // Another cloud service address than the build's, when the start gives one.
  std::optional<std::string> cloud_base_url;
  ShellHooks hooks;
};

// Reads TOVRANE_UPDATE_ENDPOINT and TOVRANE_UPDATE_PUBLIC_KEY, the settings
// of the update service (both empty when unset).
UpdaterSettings updater_settings_from_environment();

// TOVRANE_CLOUD_BASE_URL when it is set and not empty: the cloud service's
// address instead of the build's.
std::optional<std::string> cloud_base_url_from_environment();

// Each of TOVRANE_GITHUB_WEB_HOST, TOVRANE_GITHUB_API_HOST and TOVRANE_GITHUB_OAUTH_CLIENT_ID that is
// set and not empty, in place of the build's.
void take_git_hosting_from_environment(GitHostingPlaces& places);

// The page contract's entries of every script service operation the shell
// declares.
std::vector<commands::ServiceContractEntry> service_contract();

// Runs the application; returns the process exit status.
int run_shell(commands::Application& app, const commands::CommandTable& table, const ShellOptions& options);

}  // namespace tovrane::shell
