#include "app/core_commands.hpp"

#include "app/frame_records.hpp"

namespace tovrane::app {

using commands::arg;
using commands::calling_window;
using commands::WindowRef;

void register_core_commands(commands::CommandTable& table, CrashRecovery& crash_recovery) {
  table.add_sync(
      "greet", [](std::string name) -> Result<std::string> { return "Hello, " + name + "! Greetings from Tovrane."; },
      arg<std::string>("name"));

  // The platform really running: an update for another one is never taken.
  table.add_sync("app_release_target", []() -> Result<ReleaseTarget> { return ReleaseTarget{"linux", "x86_64"}; });

  // The interface draws its own title bar: no native side to switch.
  table.add_sync(
      "set_vibe_titlebar_mode", [](bool, WindowRef) -> Result<void> { return {}; }, arg<bool>("enabled"),
      calling_window);

  table.add_sync(
      "get_vibe_titlebar_geometry",
      [](WindowRef) -> Result<std::optional<VibeTitlebarGeometry>> { return std::optional<VibeTitlebarGeometry>(); },
      calling_window);

  table.add_sync(
      "set_native_clean_exit",
      [&crash_recovery](bool clean) -> Result<void> {
        if (clean)
          crash_recovery.clean_exit();
        else
          crash_recovery.write_session_marker();
        return {};
      },
      arg<bool>("clean"));
}

}  // namespace tovrane::app
