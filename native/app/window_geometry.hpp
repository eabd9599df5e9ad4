// Window geometry: fitting a window to its monitor, restoring the main
// window's saved size and saving it while the user resizes.
//
// Rules:
// - Geometry is computed in physical pixels; minimum sizes and creation
//   sizes are logical (physical divided by the scale, never below 1.0).
// - The usable part of a monitor is 94% of each side; a window never exceeds
//   it and is centred on the whole monitor.
// - The minimum is 560 by 420 logical, but never more than 80% of the
//   usable size.
// - The main window's size is kept in "main-window-size-v2.json" in logical
//   pixels; a saved size counts only when both values are finite and > 0.
// - Sizes are saved after 300 ms without a new size; resizes while the
//   window is hidden, maximized or in full screen are not saved.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "records/record.hpp"
#include "records/result.hpp"
#include "shell/shell_window.hpp"

namespace tovrane::app {

struct MonitorGeometry {
  double scale = 1.0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowPlacement {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct PreferredSize {
  double width = 0;
  double height = 0;
  static constexpr std::string_view record_name = "PreferredSize";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(PreferredSize, (), (width, height))

inline constexpr const char* preferred_size_file = "main-window-size-v2.json";

// Halves away from zero, saturated to unsigned 32-bit.
std::uint32_t nearest_u32(double value);

WindowPlacement fit_window_size_to_monitor(std::uint32_t desired_width, std::uint32_t desired_height,
                                           const MonitorGeometry& monitor);
// The window's monitor, else the primary, else the first listed, else a
// fallback made from the window's scale.
MonitorGeometry current_monitor_geometry(const shell::ShellWindow& window);
// The logical minimum size apply_window_geometry sets.
std::pair<double, double> minimum_logical_size(const WindowPlacement& placement, double scale);
Result<void> apply_window_geometry(shell::ShellWindow& window, const WindowPlacement& placement, double scale);

// The saved size when the file holds one that counts.
std::optional<PreferredSize> read_preferred_size(const std::filesystem::path& file);
Result<void> save_preferred_size(double width, double height, const std::filesystem::path& file);

// The size saver: receives logical sizes and writes the last of each burst.
class SizeSaver {
 public:
  explicit SizeSaver(std::filesystem::path file,
                     std::chrono::milliseconds quiet_period = std::chrono::milliseconds(300));
  ~SizeSaver();  // closes the channel: a pending size is written once more
  SizeSaver(const SizeSaver&) = delete;
  SizeSaver& operator=(const SizeSaver&) = delete;
  void send(double width, double height);

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

// The main window's resize listener: drops repeats, zero sizes and sizes of
// a hidden, maximized or full-screen window; sends logical sizes.
class MainWindowResizeListener {
 public:
  MainWindowResizeListener(std::shared_ptr<SizeSaver> saver, std::optional<shell::PhysicalSize> initial)
      : saver_(std::move(saver)), last_(initial) {}
  void on_resized(const shell::ShellWindow& window, shell::PhysicalSize size);

 private:
  std::shared_ptr<SizeSaver> saver_;
  std::mutex mutex_;
  std::optional<shell::PhysicalSize> last_;
};

// Fits and places the main window (saved size when one counts) and, with a
// data folder, returns the resize listener that keeps the size saved.
std::shared_ptr<MainWindowResizeListener> configure_main_window_geometry(
    shell::ShellWindow& window, const std::optional<std::filesystem::path>& data_folder);
void configure_new_window_geometry(shell::ShellWindow& window, const shell::ShellWindow* reference);

// Window naming: page address and title for a project path.
std::string window_page_address(const std::optional<std::string>& project_path);
std::string window_title_for(const std::optional<std::string>& project_path);

}  // namespace tovrane::app
