// The window service ("window"): the calling page's own window. State
// queries and the allowed controls (minimize, maximize, unmaximize, toggle
// maximize, close, start dragging, and the drag region's double-click
// toggle); every other control is refused by the configuration before it
// gets here. Positions and sizes are physical pixels.
#include "shell/services/service_support.hpp"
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

MonitorRecord monitor_record(const Monitor& monitor) {
  return {monitor.name, monitor.scale, monitor.position, monitor.size};
}

template <class T>
Result<records::Value> value_of(Result<T> outcome) {
  if (!outcome.ok()) return make_error(outcome.error());
  if constexpr (std::is_same_v<T, std::optional<Monitor>>) {
    if (!outcome->has_value()) return records::Value();
    return records::to_value(monitor_record(**outcome));
  } else if constexpr (std::is_same_v<T, std::vector<Monitor>>) {
    std::vector<MonitorRecord> monitors;
    for (const auto& monitor : *outcome) monitors.push_back(monitor_record(monitor));
    return records::to_value(monitors);
  } else {
    return records::to_value(*outcome);
  }
}

Result<records::Value> done(Result<void> outcome) {
  if (!outcome.ok()) return make_error(outcome.error());
  return records::Value();
}

Result<records::Value> run(ServiceCall& call) {
  ShellWindow& window = *call.window;
  const std::string& command = call.command;
  if (command == "scale_factor") return value_of(window.scale_factor());
  if (command == "inner_position") return value_of(window.inner_position());
  if (command == "outer_position") return value_of(window.outer_position());
  if (command == "inner_size") return value_of(window.inner_size());
  if (command == "outer_size") return value_of(window.outer_size());
  if (command == "is_fullscreen") return value_of(window.is_fullscreen());
  if (command == "is_minimized") return value_of(window.is_minimized());
  if (command == "is_maximized") return value_of(window.is_maximized());
  if (command == "is_focused") return value_of(window.is_focused());
  if (command == "is_decorated") return value_of(window.is_decorated());
  if (command == "is_resizable" || command == "is_maximizable" || command == "is_minimizable")
    return value_of(window.is_resizable());
  if (command == "is_closable") return records::Value(true);
  if (command == "is_visible") return value_of(window.is_visible());
  if (command == "title") return value_of(window.title());
  if (command == "current_monitor") return value_of(window.current_monitor());
  if (command == "primary_monitor") return value_of(window.primary_monitor());
  if (command == "available_monitors") return value_of(window.available_monitors());
  if (command == "theme") return value_of(window.theme());
  if (command == "maximize") return done(window.maximize());
  if (command == "unmaximize") return done(window.unmaximize());
  if (command == "minimize") return done(window.minimize());
  if (command == "close") return done(window.close());
  if (command == "start_dragging") return done(window.start_dragging());
  if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
    auto maximized = TRY(window.is_maximized());
    return done(maximized ? window.unmaximize() : window.maximize());
  }
  return make_error(not_allowed(call.module, call.command));
}

}  // namespace

void add_window_service(ShellCore& shell) {
  shell.add_service("window", [](ServiceCall&& call) { answer_now(call, run); });
}

}  // namespace tovrane::shell::services
