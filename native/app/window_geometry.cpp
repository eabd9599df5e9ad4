/*
 * Computes where a window goes on its monitor, applies it, and keeps the main window's size across
 * runs. Configuring the main window reads the saved logical size, scales it to physical pixels,
 * fits it to the monitor and applies the result. The listener it returns turns later resizes back
 * into logical sizes and queues them to a SizeSaver, whose own thread writes the last one once
 * resizing settles. New windows share the fitting and applying steps but neither read nor save a
 * size. The last two functions derive a page address and a title from a project path.
 */
#include "app/window_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/file_operations.hpp"
#include "platform/file_reading.hpp"
#include "platform/os_error.hpp"

namespace tovrane::app {

namespace {

// These four are logical pixels and are multiplied by a scale before they meet physical sizes.
constexpr double default_width = 1440;
constexpr double default_height = 960;
constexpr double minimum_width = 560;
constexpr double minimum_height = 420;

std::uint32_t floor_u32(double value) {
  // The negated test also catches NaN. This and the upper bound keep the cast in range, since
  // converting an out-of-range double is undefined.
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(std::floor(value));
}

MonitorGeometry from_monitor(const shell::Monitor& monitor) {
  // Scales below 1.0 are raised to 1.0, so later divisions by the scale cannot hit zero or enlarge
  // a size.
  return MonitorGeometry{std::max(1.0, monitor.scale), monitor.position.x, monitor.position.y, monitor.size.width,
                         monitor.size.height};
}

}  // namespace

std::uint32_t nearest_u32(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  // Rounds before the upper check, so a value that rounds up to the limit saturates too. 1600.625
  // becomes 1601.
  double rounded = std::round(value);
  if (rounded >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(rounded);
}

WindowPlacement fit_window_size_to_monitor(std::uint32_t desired_width, std::uint32_t desired_height,
                                           const MonitorGeometry& monitor) {
  // Rounded down so the window stays within the 94%: 1366 by 768 gives 1284 by 721.
  std::uint32_t usable_width0 = floor_u32(monitor.width * 0.94);
  std::uint32_t usable_height0 = floor_u32(monitor.height * 0.94);
  std::uint32_t usable_width = std::max<std::uint32_t>(usable_width0, 1);
  std::uint32_t usable_height = std::max<std::uint32_t>(usable_height0, 1);
  // On an 800 pixel wide monitor at scale 2.0 the usable width is 752. The minimum is then the
  // smaller of 1120 and 601, so 601. Being at most 80% of the usable width, or 1, it never exceeds
  // usable_width, which std::clamp requires.
  std::uint32_t min_width =
      std::max<std::uint32_t>(std::min(nearest_u32(minimum_width * monitor.scale), floor_u32(usable_width0 * 0.8)), 1);
  std::uint32_t min_height = std::max<std::uint32_t>(
      std::min(nearest_u32(minimum_height * monitor.scale), floor_u32(usable_height0 * 0.8)), 1);
  WindowPlacement placement;
  placement.width = std::clamp(desired_width, min_width, usable_width);
  placement.height = std::clamp(desired_height, min_height, usable_height);
  auto centre = [](std::int32_t origin, std::uint32_t whole, std::uint32_t part) {
    // A monitor reported with zero width still gets a window 1 wide, and the unsigned subtraction
    // would wrap without this test.
    std::uint32_t difference = whole > part ? whole - part : 0;
    // Adds in 64 bits so a negative origin stays signed: -1920 with 1920 and 1800 gives -1860.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(origin) + difference / 2);
  };
  placement.x = centre(monitor.x, monitor.width, placement.width);
  placement.y = centre(monitor.y, monitor.height, placement.height);
  return placement;
}

MonitorGeometry current_monitor_geometry(const shell::ShellWindow& window) {
  auto listed = window.available_monitors();
  std::vector<shell::Monitor> monitors = listed.ok() ? *listed : std::vector<shell::Monitor>();
  // A failed query and an empty answer are treated alike: both fall through to the next source.
  if (auto current = window.current_monitor(); current.ok() && current->has_value()) return from_monitor(**current);
  if (auto primary = window.primary_monitor(); primary.ok() && primary->has_value()) return from_monitor(**primary);
  if (!monitors.empty()) return from_monitor(monitors.front());
  auto queried = window.scale_factor();
  double scale = queried.ok() ? std::max(1.0, *queried) : 1.0;
  // The default size stands in for the monitor, so the 94% rule still shrinks the window: at scale
  // 1.0 it becomes 1353 by 902.
  return MonitorGeometry{scale, 0, 0, nearest_u32(default_width * scale), nearest_u32(default_height * scale)};
}

std::pair<double, double> minimum_logical_size(const WindowPlacement& placement, double scale) {
  // Capped at the placed size, so the minimum never forces the window larger than it was fitted. A
  // 752 wide window at scale 2.0 gets 752 / 2 = 376 instead of 560. The scale must not be zero.
  double width = std::min(placement.width, nearest_u32(minimum_width * scale));
  double height = std::min(placement.height, nearest_u32(minimum_height * scale));
  return {width / scale, height / scale};
}

// Stops at the first failing step and leaves the earlier ones applied. The minimum is logical,
// while size and position are physical.
Result<void> apply_window_geometry(shell::ShellWindow& window, const WindowPlacement& placement, double scale) {
  auto [min_width, min_height] = minimum_logical_size(placement, scale);
  if (auto set = window.set_min_size(min_width, min_height); !set.ok())
    return make_error("Failed to set minimum window size: " + set.error());
  if (auto set = window.set_inner_size({placement.width, placement.height}); !set.ok())
    return make_error("Failed to set initial window size: " + set.error());
  if (auto set = window.set_outer_position({placement.x, placement.y}); !set.ok())
    return make_error("Failed to position initial window: " + set.error());
  return {};
}

// A missing file, an unreadable document and a size that does not count all give nullopt, so the
// caller falls back to the default size without reporting an error.
std::optional<PreferredSize> read_preferred_size(const std::filesystem::path& file) {
  auto read = platform::read_file(file, 1 << 20);
  if (!read.ok()) return std::nullopt;
  auto size = records::read_document<PreferredSize>(read.bytes);
  if (!size.ok()) return std::nullopt;
  auto counts = [](double v) { return std::isfinite(v) && v > 0; };
  if (!counts(size->width) || !counts(size->height)) return std::nullopt;
  return *size;
}

Result<void> save_preferred_size(double width, double height, const std::filesystem::path& file) {
  auto text = records::to_document(PreferredSize{width, height});
  // A bare file name has no parent, so there is no folder to create.
  if (file.has_parent_path()) {
    if (std::error_code error = platform::make_private_folder(file.parent_path()))
      return make_error("Failed to create window settings directory: " + platform::os_error_text(error));
  }
  if (auto error = platform::replace_file_contents(file, text, platform::private_file_mode))
    return make_error("Failed to save window size: " + platform::os_error_text(error));
  return {};
}

// State shared by a SizeSaver and its thread. The mutex guards both sizes and closed, and changed
// is notified whenever either is altered.
struct SizeSaver::Channel {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<double, double>> sizes;
  bool closed = false;
};

SizeSaver::SizeSaver(std::filesystem::path file, std::chrono::milliseconds quiet_period)
    : channel_(std::make_shared<Channel>()) {
  // The thread is detached and holds its own reference to the channel, so the channel outlives the
  // SizeSaver while a last write runs.
  std::thread([channel = channel_, file = std::move(file), quiet_period] {
    std::unique_lock lock(channel->mutex);
    for (;;) {
      channel->changed.wait(lock, [&] { return channel->closed || !channel->sizes.empty(); });
      // Tests sizes rather than closed, so a size queued just before closing is still written.
      if (channel->sizes.empty()) return;  // closed with nothing pending
      // Only the newest size matters; older ones in the queue are discarded.
      auto pending = channel->sizes.back();
      channel->sizes.clear();
      // Each new size restarts the quiet period.
      for (;;) {
        bool more =
            channel->changed.wait_for(lock, quiet_period, [&] { return channel->closed || !channel->sizes.empty(); });
        // False means the period passed with no new size and no close, so the pending size has
        // settled.
        if (!more) break;
        // Sizes come before closed. If both are set, the newest size is taken, and the next wait
        // returns at once because closed stays true.
        if (!channel->sizes.empty()) {
          pending = channel->sizes.back();
          channel->sizes.clear();
          continue;
        }
        // Closed while a size waits: write it once more, report nothing.
        lock.unlock();
        (void)save_preferred_size(pending.first, pending.second, file);
        return;
      }
      // The file is written without the lock, so send does not wait for the disk. Sizes queued
      // meanwhile are found by the outer wait after relocking.
      lock.unlock();
      if (auto saved = save_preferred_size(pending.first, pending.second, file); !saved.ok())
        std::fprintf(stderr, "Failed to persist Tovrane window size: %s\n", saved.error().c_str());
      lock.lock();
    }
  }).detach();
}

// Only signals the thread and does not wait for it, so the final write may finish after the
// destructor returns.
SizeSaver::~SizeSaver() {
  std::lock_guard lock(channel_->mutex);
  channel_->closed = true;
  channel_->changed.notify_all();
}

// Just queues the size, so the caller's thread does no file work.
void SizeSaver::send(double width, double height) {
  std::lock_guard lock(channel_->mutex);
  channel_->sizes.emplace_back(width, height);
  channel_->changed.notify_all();
}

void MainWindowResizeListener::on_resized(const shell::ShellWindow& window, shell::PhysicalSize size) {
  std::lock_guard lock(mutex_);
  if (last_ && last_->width == size.width && last_->height == size.height) return;
  // Remembered before the checks below, so a size skipped here counts as a repeat if it comes
  // again unchanged.
  last_ = size;
  if (size.width == 0 || size.height == 0) return;
  auto visible = window.is_visible();
  // Unknown visibility counts as hidden, whereas a failed maximized or full-screen query does not
  // block saving.
  if (!visible.ok() || !*visible) return;
  if (auto maximized = window.is_maximized(); maximized.ok() && *maximized) return;
  if (auto fullscreen = window.is_fullscreen(); fullscreen.ok() && *fullscreen) return;
  auto queried = window.scale_factor();
  double scale = queried.ok() ? std::max(1.0, *queried) : 1.0;
  // At scale 2.0 a physical 2600 by 1700 is sent as 1300 by 850.
  saver_->send(size.width / scale, size.height / scale);
}

std::shared_ptr<MainWindowResizeListener> configure_main_window_geometry(
    shell::ShellWindow& window, const std::optional<std::filesystem::path>& data_folder) {
  std::optional<std::filesystem::path> file;
  std::optional<PreferredSize> saved;
  if (data_folder) {
    file = *data_folder / preferred_size_file;
    saved = read_preferred_size(*file);
  }
  auto monitor = current_monitor_geometry(window);
  double width = saved ? saved->width : default_width;
  double height = saved ? saved->height : default_height;
  // A saved width of 1280.5 at scale 1.25 is 1600.625 and becomes 1601 before fitting.
  auto placement =
      fit_window_size_to_monitor(nearest_u32(width * monitor.scale), nearest_u32(height * monitor.scale), monitor);
  // A failure is only logged. Without a listener no later resize is saved.
  if (auto applied = apply_window_geometry(window, placement, monitor.scale); !applied.ok()) {
    std::fprintf(stderr, "Failed to configure Tovrane window geometry: %s\n", applied.error().c_str());
    return nullptr;
  }
  if (!file) return nullptr;
  // Read after the geometry is applied, so a resize event that repeats this size is not saved.
  auto initial = window.inner_size();
  return std::make_shared<MainWindowResizeListener>(
      std::make_shared<SizeSaver>(*file), initial.ok() ? std::optional<shell::PhysicalSize>(*initial) : std::nullopt);
}

void configure_new_window_geometry(shell::ShellWindow& window, const shell::ShellWindow* reference) {
  // The reference only decides which monitor is used; its own size and position play no part.
  auto monitor = current_monitor_geometry(reference ? *reference : window);
  auto placement = fit_window_size_to_monitor(nearest_u32(default_width * monitor.scale),
                                              nearest_u32(default_height * monitor.scale), monitor);
  if (auto applied = apply_window_geometry(window, placement, monitor.scale); !applied.ok())
    std::fprintf(stderr, "Failed to configure new Tovrane window: %s\n", applied.error().c_str());
}

std::string window_page_address(const std::optional<std::string>& project_path) {
  if (!project_path) return "index.html";
  // A path of nothing but whitespace counts as no project here. Otherwise the path is encoded
  // untrimmed.
  auto first = project_path->find_first_not_of(" \t\n\v\f\r");
  if (first == std::string::npos) return "index.html";
  std::string address = "index.html?projectPath=";
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : *project_path) {
    // std::isalnum depends on the locale, so the 0x80 bound keeps UTF-8 bytes out of this branch.
    // They are escaped one by one: C3 A9 becomes %C3%A9.
    if (std::isalnum(c) && c < 0x80)
      address += static_cast<char>(c);
    else if (c == '-' || c == '.' || c == '_' || c == '~')
      address += static_cast<char>(c);
    else {
      address += '%';
      address += hex[c >> 4];
      address += hex[c & 15];
    }
  }
  return address;
}

std::string window_title_for(const std::optional<std::string>& project_path) {
  if (!project_path) return "Welcome";
  const std::string& path = *project_path;
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    // Both separators split on every platform. Repeated or trailing ones leave empty parts, which
    // the loop below skips.
    if (c == '/' || c == '\\') {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(current);
  // A share (\\server\share) or a drive (C:) is a prefix, not a component.
  std::size_t prefix = 0;
  // \\server\share splits into two empty parts, the server and the share, hence a prefix of 4. A
  // share root or a bare drive therefore has no component left and is titled "Welcome".
  bool unc = path.size() >= 2 && (path[0] == '/' || path[0] == '\\') && (path[1] == '/' || path[1] == '\\');
  if (unc)
    prefix = std::min<std::size_t>(parts.size(), 4);
  else if (!parts.empty() && parts[0].size() == 2 && parts[0][1] == ':' &&
           std::isalpha(static_cast<unsigned char>(parts[0][0])))
    prefix = 1;
  std::optional<std::string> last;
  for (std::size_t i = prefix; i < parts.size(); ++i) {
    if (parts[i].empty() || parts[i] == ".") continue;
    last = parts[i];
  }
  // A final ".." is not resolved against the part before it, so /home/u/proj/.. gives "Welcome".
  if (!last || *last == "..") return "Welcome";
  return *last;
}

}  // namespace tovrane::app
