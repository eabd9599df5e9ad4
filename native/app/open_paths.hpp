// Opened paths: which window receives a path from the command line, a
// second start or "Open with", and each window's project (the project map).
//
// Routing, per request:
// - the window whose project contains the path (component by component;
//   the deepest project wins; a folder only matches its own project);
// - else a window without a project, focused ones first;
// - else a new workspace window on the path's folder.
// The request is queued for the target label, the window is told with
// "tovrane-open-paths" (payload null) and, when visible, brought forward.
// A window takes its queue with take_pending_open_paths. A window that
// closes before taking its queue has the requests routed again.
//
// Paths are POSIX paths; the display form only drops verbatim prefixes a
// path of the other platform's form may carry.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/frame_records.hpp"
#include "app/frame_states.hpp"
#include "app/frame_windows.hpp"
#include "commands/application.hpp"
#include "commands/command_contract.hpp"
#include "records/json.hpp"

namespace tovrane::app {

// Emitted from the target window; the page then takes its queue.
inline constexpr commands::Event<records::Value> open_paths_event{"tovrane-open-paths"};

std::string display_path_text(std::string_view path);
// The canonical absolute form of an existing item, in display form.
std::optional<std::string> normalize_project_path(std::string_view path);

// Records (or, for none or white space, removes) the label's project.
void record_window_project(OpenWithState& state, const std::string& label, const std::optional<std::string>& path);

std::optional<OpenPathRequest> parse_open_path_request(std::string_view text);
// The first argument not starting with "-" that names an existing folder,
// in canonical form; relative ones are taken against cwd.
std::optional<std::string> get_launch_project_path(const std::vector<std::string>& arguments,
                                                   const std::filesystem::path& cwd);
// The file requests among the arguments, in order.
std::vector<OpenPathRequest> collect_launch_arguments(const std::vector<std::string>& arguments);

// Opens a workspace window for a project; the new label or the error text.
using OpenWindowFunction = std::function<Result<std::string>(const std::optional<std::string>& project)>;

// The window that takes a path is brought forward, with the desktop's
// activation token of the start that handed it over when there is one.
void route_open_paths(commands::Application& app, OpenWithState& state, FrameWindows& windows,
                      const std::vector<OpenPathRequest>& requests, const OpenWindowFunction& open_window,
                      const std::string& activation_token = {});

bool has_pending_open_paths(OpenWithState& state, const std::string& label);
std::vector<OpenPathRequest> take_pending_open_paths(OpenWithState& state, const std::string& label);

// A window went: forget its project and route its untaken requests again
// (only while another window is open, so closing the last one ends the run).
void reroute_closed_window(commands::Application& app, OpenWithState& state, FrameWindows& windows,
                           const std::string& label, const OpenWindowFunction& open_window);

}  // namespace tovrane::app
