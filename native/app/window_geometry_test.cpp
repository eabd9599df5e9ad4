// Fitting windows to monitors and the saved main-window size.
#include "app/window_geometry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/frame_test_support.hpp"

namespace tovrane::app {
namespace {

using tovrane::testing::read_file;
using tovrane::testing::write_file;

using testing::monitor;
using testing::MonitorWindow;
using testing::TemporaryFolder;

// The saver writes from its own thread once the quiet period ends; on a busy
// machine that can be late, so wait for the contents rather than a fixed time.
bool file_becomes(const std::filesystem::path& file, const std::string& expected) {
  // The steady clock keeps the deadline unaffected by changes to the system time.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read_file(file) != expected) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs the whole main-window path for each row: an optional saved file, the monitor choice, the
// fit and the applied values.
TEST(WindowGeometry, MainWindowOnEachMonitorAndSavedSize) {
  struct Case {
    const char* name;
    std::optional<shell::Monitor> current;
    std::optional<double> window_scale;
    const char* saved;  // file contents, or null for no file
    // Expected size and position are physical pixels, while the minimums below are logical.
    std::uint32_t width, height;
    std::int32_t x, y;
    double min_width, min_height;
  };
  // Worked row, "left of primary": 1440 * 1.25 = 1800 fits under 1804, but 960 * 1.25 = 1200 is
  // cut to 1015, which is 94% of 1080. Centring gives x = -1920 + 60 and y = 65 / 2 = 32. The rows
  // from "zero width" on hold files that must be ignored, so they expect the same numbers as "full
  // HD".
  const Case cases[] = {
      {"full HD", monitor(1.0, 0, 0, 1920, 1080), 1.0, nullptr, 1440, 960, 240, 60, 560, 420},
      {"small laptop", monitor(1.0, 0, 0, 1366, 768), 1.0, nullptr, 1284, 721, 41, 23, 560, 420},
      {"4K at 150%", monitor(1.5, 0, 0, 3840, 2160), 1.5, nullptr, 2160, 1440, 840, 360, 560, 420},
      {"tiny at 200%", monitor(2.0, 0, 0, 800, 600), 2.0, nullptr, 752, 564, 24, 18, 376, 282},
      {"left of primary", monitor(1.25, -1920, 0, 1920, 1080), 1.25, nullptr, 1800, 1015, -1860, 32, 560, 420},
      {"no monitor, no scale", std::nullopt, std::nullopt, nullptr, 1353, 902, 43, 29, 560, 420},
      {"scale below one", monitor(0.5, 0, 0, 1920, 1080), 1.0, nullptr, 1440, 960, 240, 60, 560, 420},
      {"saved fraction at 125%", monitor(1.25, 0, 0, 3840, 2160), 1.25, R"({"width":1280.5,"height":800})", 1601, 1000,
       1119, 580, 560, 420},
      {"saved integers", monitor(1.0, 0, 0, 1920, 1080), 1.0, R"({"width":1200,"height":800})", 1200, 800, 360, 140,
       560, 420},
      {"saved with extra key", monitor(1.0, 0, 0, 1920, 1080), 1.0, R"({"width":1000.0,"height":700.0,"x":1})", 1000,
       700, 460, 190, 560, 420},
      {"zero width", monitor(1.0, 0, 0, 1920, 1080), 1.0, R"({"width":0.0,"height":900.0})", 1440, 960, 240, 60, 560,
       420},
      {"null width", monitor(1.0, 0, 0, 1920, 1080), 1.0, R"({"width":null,"height":900.0})", 1440, 960, 240, 60, 560,
       420},
      {"negative", monitor(1.0, 0, 0, 1920, 1080), 1.0, R"({"width":-5,"height":900.0})", 1440, 960, 240, 60, 560, 420},
      {"missing key", monitor(1.0, 0, 0, 1920, 1080), 1.0, R"({"width":1000.0})", 1440, 960, 240, 60, 560, 420},
      {"repeated key", monitor(1.0, 0, 0, 1920, 1080), 1.0, R"({"width":1000.0,"width":1000.0,"height":700.0})", 1440,
       960, 240, 60, 560, 420},
      {"text after", monitor(1.0, 0, 0, 1920, 1080), 1.0, R"({"width":1000.0,"height":700.0} x)", 1440, 960, 240, 60,
       560, 420},
      {"not JSON", monitor(1.0, 0, 0, 1920, 1080), 1.0, "\xff\xfe", 1440, 960, 240, 60, 560, 420},
  };
  for (const auto& c : cases) {
    // Names the row in failure messages, as the expectations are shared by all rows.
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    // Has to be written before the configure call, which reads the file once.
    if (c.saved) write_file(folder.path() / preferred_size_file, c.saved);
    commands::Application app;
    MonitorWindow window(app, "main");
    // An empty current monitor together with an empty scale drives the fallback built from the
    // default size.
    window.current = c.current;
    window.scale = c.window_scale;
    auto listener = configure_main_window_geometry(window, folder.path());
    EXPECT_EQ(window.inner.width, c.width);
    EXPECT_EQ(window.inner.height, c.height);
    EXPECT_EQ(window.position.x, c.x);
    EXPECT_EQ(window.position.y, c.y);
    // Only "tiny at 200%" expects other minimums than 560 by 420: the window is 752 by 564
    // physical, and half of that is 376 by 282.
    EXPECT_DOUBLE_EQ(window.min_size.first, c.min_width);
    EXPECT_DOUBLE_EQ(window.min_size.second, c.min_height);
    // A listener is expected even when the saved file is absent or ignored, because it depends on
    // the data folder and on the geometry being applied. No resize is sent here, so its saver ends
    // without writing.
    EXPECT_NE(listener, nullptr);
  }
}

// Adds the sources from the last resort to the first choice. Each monitor has its own x, so x
// alone shows which one was picked.
TEST(WindowGeometry, MonitorFallsThroughCurrentPrimaryListed) {
  commands::Application app;
  MonitorWindow window(app, "main");
  window.monitors = {monitor(2.0, 10, 20, 1000, 800)};
  EXPECT_EQ(current_monitor_geometry(window).x, 10);
  window.primary = monitor(1.0, 5, 0, 1200, 900);
  EXPECT_EQ(current_monitor_geometry(window).x, 5);
  window.current = monitor(1.0, 7, 0, 1200, 900);
  EXPECT_EQ(current_monitor_geometry(window).x, 7);
}

// A new window is centred on the monitor of the window it came from, at that
// monitor's scale, wherever the reference window itself stands.
TEST(WindowGeometry, NewWindowIsCentredOnItsReferencesMonitor) {
  struct Case {
    const char* name;
    shell::Monitor monitor;
    shell::PhysicalPosition from;
    std::int32_t x, y;
    std::uint32_t width, height;
  };
  // The reference positions differ from the expected ones in most rows, which shows they are not
  // copied. For "second monitor", x is 1920 + (1920 - 1440) / 2 = 2160, although the reference
  // stands at 2000.
  const Case cases[] = {
      {"centred reference", monitor(1.0, 0, 0, 1920, 1080), {240, 60}, 240, 60, 1440, 960},
      {"at 150%", monitor(1.5, 0, 0, 3840, 2160), {100, 100}, 840, 360, 2160, 1440},
      {"second monitor", monitor(1.0, 1920, 0, 1920, 1080), {2000, 10}, 2160, 60, 1440, 960},
      {"left of the primary", monitor(1.25, -1920, 0, 1920, 1080), {-1900, 0}, -1860, 32, 1800, 1015},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    commands::Application app;
    MonitorWindow reference(app, "main");
    reference.current = c.monitor;
    reference.position = c.from;
    MonitorWindow window(app, "workspace-1");
    // Using this monitor would give a window 752 wide, which matches no row.
    window.current = monitor(1.0, 0, 0, 800, 600);  // its own monitor is not asked first
    configure_new_window_geometry(window, &reference);
    EXPECT_EQ(window.position.x, c.x);
    EXPECT_EQ(window.position.y, c.y);
    EXPECT_EQ(window.inner.width, c.width);
    EXPECT_EQ(window.inner.height, c.height);
  }
  // Without a reference the window's own monitor is used.
  commands::Application app;
  MonitorWindow window(app, "workspace-2");
  window.current = monitor(1.0, 0, 0, 1920, 1080);
  configure_new_window_geometry(window, nullptr);
  // On a 1920 by 1080 monitor the default 1440 by 960 leaves 480 and 120 pixels, half of which
  // goes before the window.
  EXPECT_EQ(window.position.x, 240);
  EXPECT_EQ(window.position.y, 60);
}

TEST(WindowGeometry, SavedSizeIsWrittenWithItsFraction) {
  TemporaryFolder folder;
  // The "nested" folder does not exist yet, so the first save must create it. The second save then
  // replaces an existing file.
  auto file = folder.path() / "nested" / preferred_size_file;
  ASSERT_TRUE(save_preferred_size(1440, 960, file).ok());
  // Whole numbers are written with ".0", so the text comparison depends on this exact form.
  EXPECT_EQ(read_file(file), R"({"width":1440.0,"height":960.0})");
  ASSERT_TRUE(save_preferred_size(1280.5, 800, file).ok());
  EXPECT_EQ(read_file(file), R"({"width":1280.5,"height":800.0})");
  // A folder where the file should be: the write fails with its prefix.
  std::filesystem::create_directories(folder.path() / "blocked" / preferred_size_file);
  // The parent folder already exists, so creating it succeeds and the error must come from
  // replacing the file, which has a different prefix.
  auto failed = save_preferred_size(1, 1, folder.path() / "blocked" / preferred_size_file);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with("Failed to save window size: ")) << failed.error();
}

// Follows sizes from the listener through the saver thread to the file, at scale 2.0, so the
// expected values are half the physical ones.
TEST(WindowGeometry, ResizeListenerSendsSettledLogicalSizes) {
  TemporaryFolder folder;
  auto file = folder.path() / preferred_size_file;
  commands::Application app;
  MonitorWindow window(app, "main");
  window.scale = 2.0;
  {
    // A quiet period shorter than the default keeps the test quick.
    auto saver = std::make_shared<SizeSaver>(file, std::chrono::milliseconds(100));
    // The initial size fills the listener's memory, which makes the first event below a repeat.
    MainWindowResizeListener listener(saver, shell::PhysicalSize{2000, 1000});
    listener.on_resized(window, {2000, 1000});  // the same as the last: nothing
    window.visible = false;
    listener.on_resized(window, {2200, 1200});  // hidden: nothing
    window.visible = true;
    window.fullscreen = true;
    listener.on_resized(window, {3000, 2000});  // full screen: nothing
    window.fullscreen = false;
    // Waits three quiet periods, so a size sent by mistake would normally have reached the file
    // before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(file));
    // The window is visible and not in full screen by now, so only the zero check can stop this
    // one.
    listener.on_resized(window, {0, 0});        // zero: nothing, but remembered
    listener.on_resized(window, {2400, 1600});  // a burst: only the last is written
    listener.on_resized(window, {2600, 1700});
    // 2600 / 2 = 1300 and 1700 / 2 = 850. Waiting for this text also makes sure the burst is
    // finished before the next size is sent.
    EXPECT_TRUE(file_becomes(file, R"({"width":1300.0,"height":850.0})")) << read_file(file);
    // Closing within the quiet period still writes the pending size.
    listener.on_resized(window, {2800, 1800});
  }
  // Leaving the block releases the listener and the saver, which closes the channel. The saver
  // does not wait for its thread, so the file is polled while the temporary folder still exists.
  // The expected size is 2800 / 2 by 1800 / 2.
  EXPECT_TRUE(file_becomes(file, R"({"width":1400.0,"height":900.0})")) << read_file(file);
}

// Checks both functions on the same paths, since they treat some of them differently.
TEST(WindowGeometry, PageAddressAndTitle) {
  struct Case {
    std::optional<std::string> path;
    const char* address;
    const char* title;
  };
  // Three spaces give the plain address but stay as the title, because only the address tests for
  // whitespace. "C:\" and "/" have an encoded address yet no component to name, so their title is
  // "Welcome". The accented name is escaped byte by byte in the address and left as it is in the
  // title.
  const Case cases[] = {
      {std::nullopt, "index.html", "Welcome"},
      {"", "index.html", "Welcome"},
      {"   ", "index.html", "   "},
      {"/home/u/my app", "index.html?projectPath=%2Fhome%2Fu%2Fmy%20app", "my app"},
      {"C:\\Work\\my app", "index.html?projectPath=C%3A%5CWork%5Cmy%20app", "my app"},
      {"C:\\Work\\proj\\", "index.html?projectPath=C%3A%5CWork%5Cproj%5C", "proj"},
      {"/home/u/proj/.", "index.html?projectPath=%2Fhome%2Fu%2Fproj%2F.", "proj"},
      {"/home/u/proj/..", "index.html?projectPath=%2Fhome%2Fu%2Fproj%2F..", "Welcome"},
      {"C:\\", "index.html?projectPath=C%3A%5C", "Welcome"},
      {"/", "index.html?projectPath=%2F", "Welcome"},
      {"/tmp/\xC3\xA9t\xC3\xA9", "index.html?projectPath=%2Ftmp%2F%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      {"a-b.c_d~e", "index.html?projectPath=a-b.c_d~e", "a-b.c_d~e"},
  };
  for (const auto& c : cases) {
    // The substitute text labels the row that has no path, which would otherwise have nothing to
    // print.
    SCOPED_TRACE(c.path.value_or("(none)"));
    EXPECT_EQ(window_page_address(c.path), c.address);
    EXPECT_EQ(window_title_for(c.path), c.title);
  }
}

}  // namespace
}  // namespace tovrane::app
