// The window service ("window"): the calling page's own window. State
// queries and the allowed controls (minimize, maximize, unmaximize, toggle
// maximize, close, start dragging, the drag region's double-click toggle,
// the Edit menu's cut, copy and paste, the page's problem reports, bringing
// the window to the front), the labels of the open windows (Exit asks each of
// them first), the title of another open window (Exit names one that does not
// answer) and the shell's question in place of a window that does not answer
// Exit's; every other control is not declared, so the bridge refuses it.
// Positions and sizes are physical pixels.
#include <cstdio>

#include "shell/services/services.hpp"

namespace tovrane::shell::services {

namespace {

struct MonitorRecord {
  std::string name;
  double scale_factor = 1.0;
  PhysicalPosition position;
  PhysicalSize size;
  static constexpr std::string_view record_name = "Monitor";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(MonitorRecord, (), (name, scale_factor, position, size))

// What the page receives for each state the window reports: monitors as
// records, everything else as it is.
MonitorRecord record_of(const Monitor& monitor) {
  return {monitor.name, monitor.scale, monitor.position, monitor.size};
}
std::optional<MonitorRecord> record_of(const std::optional<Monitor>& monitor) {
  if (!monitor) return std::nullopt;
  return record_of(*monitor);
}
std::vector<MonitorRecord> record_of(const std::vector<Monitor>& monitors) {
  std::vector<MonitorRecord> records;
  for (const auto& monitor : monitors) records.push_back(record_of(monitor));
  return records;
}
template <class T>
T record_of(T value) {
  return value;
}

// A query of the calling window, answered with its record.
template <class Query>
void add_query(ServiceTable& table, std::string_view name, Query query) {
  table.add_now(
      "window", name,
      [query](ShellWindowRef window) -> Result<decltype(record_of(*query(*window)))> {
        return record_of(TRY(query(*window)));
      },
      calling_window);
}

// A control of the calling window.
template <class Control>
void add_control(ServiceTable& table, std::string_view name, Control control) {
  table.add_now(
      "window", name, [control](ShellWindowRef window) -> Result<void> { return control(*window); }, calling_window);
}

Result<void> edit(ShellWindowRef window, std::string command) {
  if (command == "cut") return window->run_editing_command(EditingCommand::cut);
  if (command == "copy") return window->run_editing_command(EditingCommand::copy);
  if (command == "paste") return window->run_editing_command(EditingCommand::paste);
  return make_error("Unknown editing command `" + command + "`.");
}

// Problems the page met that no script of its own can see: written to
// standard error and handed to the application's diagnostics.
Result<void> report_problem(ShellWindowRef window, ShellCore& shell, std::string text) {
  std::string line;
  for (char c : text.substr(0, 2000)) line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  std::fprintf(stderr, "[Shell] page problem in window %s: %s\n", window->label().c_str(), line.c_str());
  if (shell.hooks().page_problem) shell.hooks().page_problem(*window, line);
  return {};
}

// Exit in another window waits for this one; a window already gone asks nothing.
Result<bool> ask_if_unresponsive(ShellCore& shell, std::string label) {
  auto window = shell.find_window(label);
  if (!window || !window->is_open()) return false;
  return window->ask_if_unresponsive();
}

// Null for a window already gone.
Result<std::optional<std::string>> title_of(ShellCore& shell, std::string label) {
  auto window = shell.find_window(label);
  if (!window || !window->is_open()) return std::optional<std::string>();
  return std::optional<std::string>(TRY(window->title()));
}

Result<void> toggle_maximize(ShellWindow& window) {
  auto maximized = TRY(window.is_maximized());
  return maximized ? window.unmaximize() : window.maximize();
}

}  // namespace

void add_window_service(ServiceTable& table) {
  using W = ShellWindow;
  add_query(table, "scale_factor", [](W& window) { return window.scale_factor(); });
  add_query(table, "inner_position", [](W& window) { return window.inner_position(); });
  add_query(table, "outer_position", [](W& window) { return window.outer_position(); });
  add_query(table, "inner_size", [](W& window) { return window.inner_size(); });
  add_query(table, "outer_size", [](W& window) { return window.outer_size(); });
  add_query(table, "is_fullscreen", [](W& window) { return window.is_fullscreen(); });
  add_query(table, "is_minimized", [](W& window) { return window.is_minimized(); });
  add_query(table, "is_maximized", [](W& window) { return window.is_maximized(); });
  add_query(table, "is_focused", [](W& window) { return window.is_focused(); });
  add_query(table, "is_decorated", [](W& window) { return window.is_decorated(); });
  // Maximizing and minimizing follow resizing.
  for (std::string_view name : {"is_resizable", "is_maximizable", "is_minimizable"})
    add_query(table, name, [](W& window) { return window.is_resizable(); });
  add_query(table, "is_closable", [](W&) { return Result<bool>(true); });
  add_query(table, "is_visible", [](W& window) { return window.is_visible(); });
  add_query(table, "title", [](W& window) { return window.title(); });
  add_query(table, "current_monitor", [](W& window) { return window.current_monitor(); });
  add_query(table, "primary_monitor", [](W& window) { return window.primary_monitor(); });
  add_query(table, "available_monitors", [](W& window) { return window.available_monitors(); });
  add_query(table, "theme", [](W& window) { return window.theme(); });
  add_control(table, "maximize", [](W& window) { return window.maximize(); });
  add_control(table, "unmaximize", [](W& window) { return window.unmaximize(); });
  add_control(table, "minimize", [](W& window) { return window.minimize(); });
  add_control(table, "close", [](W& window) { return window.close(); });
  add_control(table, "start_dragging", [](W& window) { return window.start_dragging(); });
  // Exit brings a window that asks about its unsaved work in front of the one it was chosen in.
  add_control(table, "set_focus", [](W& window) { return window.set_focus(); });
  add_control(table, "toggle_maximize", toggle_maximize);
  // The drag region's double-click.
  add_control(table, "internal_toggle_maximize", toggle_maximize);
  table.add_now("window", "edit", edit, calling_window, commands::arg<std::string>("command"));
  table.add_now("window", "report_problem", report_problem, calling_window, shell_handle,
                commands::arg<std::string>("text"));
  table.add_now("window", "ask_if_unresponsive", ask_if_unresponsive, shell_handle,
                commands::arg<std::string>("label"));
  table.add_now("window", "title_of", title_of, shell_handle, commands::arg<std::string>("label"));
  table.add_now(
      "window", "labels",
      [](ShellCore& shell) -> Result<std::vector<std::string>> { return shell.open_window_labels(); }, shell_handle);
}

}  // namespace tovrane::shell::services
