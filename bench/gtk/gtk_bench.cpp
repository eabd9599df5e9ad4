// Desktop window benchmark: key-to-pixels latency in the editor and the page
// process's memory, the GTK window against Chromium showing the same
// interface through the web front door, on one private Xvfb in one run.
// A key is sent with XTest; the time runs until the editor's line on the
// screen differs. Memory is the proportional set size (PSS) of the process
// that runs the page (WebKitWebProcess; Chromium's renderer).
// The floors are the same two engines showing one full-window text area, and
// Monaco alone over the whole window: what the window's figures are read
// against, since part of any gap is WebKit's, on plain text and on the editor.
// GTK_BENCH_ROUNDS sets the number of rounds (3).
// GTK_BENCH_DUMP=PREFIX writes the raw window (BGRA, 1440x960) where typing
// showed nothing, to see what was on the screen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.hpp"
#include "testing/virtual_display.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int keys_measured = 40;
// The window's place on the 1600x1100 screen: where the GTK window is put.
constexpr int window_x = 80, window_y = 70, window_width = 1440, window_height = 960;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extra_environment,
            int stdout_fd = -1) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  for (const auto& entry : extra_environment) {
    std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& existing) { return existing.starts_with(name); });
    environment.push_back(entry);
  }
  std::vector<char*> argv, envp;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int quiet = ::open("/dev/null", O_WRONLY);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd >= 0 ? stdout_fd : quiet, 1);
  posix_spawn_file_actions_adddup2(&actions, quiet, 2);
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) child = 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(quiet);
  return child;
}

void stop(pid_t child) {
  if (child <= 0) return;
  ::kill(child, SIGTERM);
  for (int wait = 0; wait < 50; ++wait) {
    if (::waitpid(child, nullptr, WNOHANG) == child) return;
    sleep_ms(100);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

std::string read_text(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::stringstream buffer;
  buffer << stream.rdbuf();
  return buffer.str();
}

// Every process below root, with its command line.
std::vector<std::pair<pid_t, std::string>> descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::string stat = read_text(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    pid_t parent = 0;
    std::sscanf(stat.c_str() + close + 2, "%*c %d", &parent);
    parents.emplace_back(pid, parent);
  }
  std::vector<pid_t> found = {root};
  for (std::size_t at = 0; at < found.size(); ++at)
    for (auto [pid, parent] : parents)
      if (parent == found[at]) found.push_back(pid);
  std::vector<std::pair<pid_t, std::string>> result;
  for (pid_t pid : found) {
    std::string line = read_text("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    result.emplace_back(pid, line);
  }
  return result;
}

double pss_mb(pid_t pid) {
  std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  while (std::getline(rollup, line))
    if (line.starts_with("Pss:")) return std::atof(line.c_str() + 4) / 1024.0;
  return 0;
}

// The largest page process under root: the one that holds the interface.
double page_process_pss(pid_t root, const std::string& marker) {
  double largest = 0;
  for (const auto& [pid, command] : descendants(root))
    if (command.find(marker) != std::string::npos) largest = std::max(largest, pss_mb(pid));
  return largest;
}

struct Band {
  int y = 0, height = 0;
};

class Screen {
 public:
  explicit Screen(Display* display) : display_(display), root_(DefaultRootWindow(display)) {}
  std::vector<char> grab(int x, int y, int width, int height) {
    XImage* image = XGetImage(display_, root_, x, y, width, height, AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<char> bytes(image->data, image->data + image->bytes_per_line * image->height);
    XDestroyImage(image);
    return bytes;
  }
  // The rows where two grabs of the window differ, each run of changed rows (gaps of a few
  // unchanged rows inside a line's glyphs kept together) as one band, top to bottom.
  std::vector<Band> changed_bands(const std::vector<char>& before, const std::vector<char>& after) {
    std::vector<Band> bands;
    if (before.size() != after.size() || before.empty()) return bands;
    std::size_t row = before.size() / window_height;
    constexpr int gap = 4;
    int first = -1, last = -1;
    for (int y = 0; y < window_height; ++y) {
      if (std::memcmp(before.data() + y * row, after.data() + y * row, row) == 0) continue;
      if (first >= 0 && y - last > gap) {
        bands.push_back(Band{first, last - first + 1});
        first = -1;
      }
      if (first < 0) first = y;
      last = y;
    }
    if (first >= 0) bands.push_back(Band{first, last - first + 1});
    return bands;
  }
  void click(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }
  void key(KeySym symbol) {
    KeyCode code = XKeysymToKeycode(display_, symbol);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
  Window root_;
};

struct Figures {
  double median_ms = 0, p90_ms = 0, pss = 0;
  int missed = 0;
  bool ok = false;
};

// A line's height in the editor or the text area is under 40 rows; more is not one line.
constexpr int line_rows_max = 40;

// The band that a typed key changes every time: the editor's line. Other parts of the window
// change on the first keys only (the tab's unsaved mark, a status line), or now and then
// (a caret's blink), so a band counts once two keys in a row changed the same rows.
std::optional<Band> typing_band(Screen& screen) {
  std::optional<Band> previous;
  for (int attempt = 0; attempt < 12; ++attempt) {
    auto before = screen.grab(window_x, window_y, window_width, window_height);
    screen.key(attempt % 2 ? XK_m : XK_w);
    sleep_ms(300);
    auto after = screen.grab(window_x, window_y, window_width, window_height);
    std::optional<Band> line;
    for (const Band& band : screen.changed_bands(before, after))
      if (band.height <= line_rows_max) {
        line = band;
        break;
      }
    if (line && previous && line->y == previous->y && line->height == previous->height) return line;
    previous = line;
  }
  return std::nullopt;
}

// Waits for the interface to settle, focuses the editor and types.
Figures measure(Display* display, pid_t root, const std::string& page_marker) {
  Figures figures;
  Screen screen(display);
  // Drawn once the screen stops changing.
  auto settle = [&] {
    auto last = screen.grab(window_x, window_y, window_width, window_height);
    int still = 0;
    for (int round = 0; round < 120 && still < 8; ++round) {
      sleep_ms(250);
      auto now = screen.grab(window_x, window_y, window_width, window_height);
      still = now == last ? still + 1 : 0;
      last = std::move(now);
    }
  };
  settle();
  std::optional<Band> band;
  for (int attempt = 0; attempt < 3 && !band; ++attempt) {
    // The file's row, first under the project in the explorer.
    screen.click(window_x + 90, window_y + 145);
    settle();
    // Below the file's last line: the caret goes to its end.
    screen.click(window_x + 900, window_y + 400);
    sleep_ms(500);
    // The editor is ready once typing changes its line alone, twice over.
    band = typing_band(screen);
  }
  if (!band) {
    std::fprintf(stderr, "no editor line changed on typing\n");
    if (const char* dump = std::getenv("GTK_BENCH_DUMP")) {
      auto shot = screen.grab(window_x, window_y, window_width, window_height);
      std::ofstream(dump + page_marker.substr(0, 4), std::ios::binary).write(shot.data(), shot.size());
    }
    return figures;
  }
  std::vector<double> latencies;
  for (int index = 0; index < keys_measured; ++index) {
    auto before = screen.grab(window_x, window_y + band->y, window_width, band->height);
    auto start = Clock::now();
    screen.key(index % 2 ? XK_m : XK_w);
    bool seen = false;
    while (Clock::now() - start < std::chrono::seconds(1)) {
      if (screen.grab(window_x, window_y + band->y, window_width, band->height) != before) {
        seen = true;
        break;
      }
    }
    if (seen)
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    else
      ++figures.missed;
    sleep_ms(150);
  }
  if (latencies.empty()) return figures;
  std::sort(latencies.begin(), latencies.end());
  figures.median_ms = latencies[latencies.size() / 2];
  figures.p90_ms = latencies[latencies.size() * 9 / 10];
  figures.pss = page_process_pss(root, page_marker);
  figures.ok = true;
  return figures;
}

// One text area over the whole window, its caret at the end of a line like
// the editor's: the page both engines show for the floor.
constexpr const char* floor_page =
    "<!doctype html><html><body style='margin:0;background:#1e1e24'>"
    "<textarea autofocus style='box-sizing:border-box;width:100vw;height:100vh;border:0;outline:0;resize:none;"
    "padding:60px 0 0 40px;background:#1e1e24;color:#ddd;font:14px monospace'>"
    "The editor line the benchmark types at</textarea></body></html>";

std::string url_encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Reads what a child prints until its first line holding prefix, for up to
// timeout; answers the rest of that line.
std::string printed_after(int fd, const std::string& prefix, std::chrono::seconds timeout) {
  std::string output;
  char buffer[512];
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto at = output.find(prefix);
    if (at != std::string::npos && output.find('\n', at) != std::string::npos)
      return output.substr(at + prefix.size(), output.find('\n', at) - at - prefix.size());
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd readable{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) return {};
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return {};
    output.append(buffer, static_cast<std::size_t>(got));
  }
}

void print_figures(const char* label, const Figures& figures) {
  if (figures.ok)
    std::printf("  %-22s median %6.1f ms  p90 %6.1f ms  page PSS %6.0f MB  missed %d\n", label, figures.median_ms,
                figures.p90_ms, figures.pss, figures.missed);
  else
    std::printf("  %-22s failed\n", label);
}

// The median of a ratio over the rounds with its spread, printed and handed
// to the one table.
void print_ratio(const char* label, std::vector<double> values, const char* note, const char* against,
                 const char* aim = "") {
  if (values.empty()) {
    std::printf("  %-26s no round measured\n", label);
    return;
  }
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  double median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  std::printf("  %-26s %.2fx [%.2f-%.2f]%s\n", label, median, values.front(), values.back(), note);
  tovrane::bench::record_figure(std::string("desktop window: ") + label, median, values.front(), values.back(), against,
                                aim, std::to_string(values.size()) + " rounds");
}

std::string find_chromium() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(candidate, X_OK) == 0) return candidate;
  return {};
}

}  // namespace

int main() {
  // Each round's figures show as they come, also into a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  tovrane::testing::VirtualDisplay virtual_display("1600x1100x24");
  if (!virtual_display.ready()) {
    std::printf("skipped: Xvfb is not installed\n");
    return 0;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::printf("skipped: cannot open the virtual display\n");
    return 0;
  }
  std::string chromium = find_chromium();

  std::string pattern = (fs::temp_directory_path() / "tovrane-gtk-bench-XXXXXX").string();
  fs::path folder = ::mkdtemp(pattern.data());
  fs::path project = folder / "project";
  fs::create_directories(project);
  std::ofstream(project / "notes.txt") << "The editor line the benchmark types at\nsecond line\n";
  auto environment = [&](const std::string& name) {
    fs::create_directories(folder / name / "runtime");
    ::chmod((folder / name / "runtime").c_str(), 0700);
    // A returning user, so no onboarding opens over the editor and takes the
    // keys: the workspace tour was seen, and the theme is a first start's.
    fs::path settings = folder / name / "data" / "com.tovrane.agent.app" / "settings";
    fs::create_directories(settings);
    std::ofstream(settings / "settings.json") << R"({"tovrane-app-theme": "lavender", )"
                                              << R"("tovrane-workspace-tour-seen-v1:dev": "true", )"
                                              << R"("tovrane-workspace-tour-seen-v1:vibe": "true", )"
                                              << R"("tovrane-onboarding-completed": "true", )"
                                              << R"("tovrane-launch-auth-completed": "true"})";
    return std::vector<std::string>{"HOME=" + (folder / name).string(),
                                    "XDG_DATA_HOME=" + (folder / name / "data").string(),
                                    "XDG_CONFIG_HOME=" + (folder / name / "config").string(),
                                    "XDG_RUNTIME_DIR=" + (folder / name / "runtime").string()};
  };

  // GTK_BENCH_BINARY measures another build of the program (an earlier one, say) in the same way.
  const char* binary_text = std::getenv("GTK_BENCH_BINARY");
  const std::string binary = binary_text && *binary_text ? binary_text : TOVRANE_BINARY;
  const char* rounds_text = std::getenv("GTK_BENCH_ROUNDS");
  const int rounds = std::max(1, rounds_text ? std::atoi(rounds_text) : 3);
  std::printf("key-to-pixels in the editor (%d keys, XTest to the screen) and the page process's PSS, %d rounds\n",
              keys_measured, rounds);

  // The web door serves Chromium's page in every round.
  int lines[2] = {-1, -1};
  pid_t door = 0;
  std::string address;
  if (!chromium.empty() && ::pipe(lines) == 0) {
    door = spawn({binary, "--web", project.string()}, environment("web"), lines[1]);
    ::close(lines[1]);
    address = printed_after(lines[0], "front door: ", std::chrono::seconds(30));
  }
  // Monaco alone, served by a page of its own for both engines.
  int monaco_lines[2] = {-1, -1};
  pid_t monaco_server = 0;
  std::string monaco_address;
  if (!chromium.empty() && ::pipe(monaco_lines) == 0) {
    monaco_server = spawn({"/usr/bin/env", "node", MONACO_FLOOR_SCRIPT}, {}, monaco_lines[1]);
    ::close(monaco_lines[1]);
    monaco_address = printed_after(monaco_lines[0], "monaco floor: ", std::chrono::seconds(120));
    if (monaco_address.empty()) std::printf("  monaco floor failed: its page gave no address\n");
  }
  if (chromium.empty())
    std::printf("  chromium skipped: not installed\n");
  else if (address.empty())
    std::printf("  chromium failed: the web front door gave no address\n");

  // Chromium in its own profile, placed where the GTK window is, showing one page.
  auto chromium_showing = [&](const std::string& name, const std::string& page) {
    return spawn(
        {chromium, "--no-sandbox", "--test-type", "--no-first-run", "--no-default-browser-check",
         "--user-data-dir=" + (folder / name / "profile").string(),
         "--window-position=" + std::to_string(window_x) + "," + std::to_string(window_y),
         "--window-size=" + std::to_string(window_width) + "," + std::to_string(window_height), "--app=" + page},
        environment(name));
  };
  // Measures what a process shows, then ends it.
  auto measured = [&](pid_t shown, const char* page_marker) {
    Figures figures = measure(display, shown, page_marker);
    stop(shown);
    return figures;
  };
  auto in_webkit = [&](const std::string& name, const std::string& page) {
    return measured(spawn({WEBKIT_FLOOR_BINARY, page}, environment(name)), "WebKitWebProcess");
  };
  auto in_chromium = [&](const std::string& name, const std::string& page) {
    return measured(chromium_showing(name, page), "--type=renderer");
  };

  // Product and floor take turns, and each round starts with the other, so a load that
  // comes and goes falls on both.
  std::vector<double> latency, memory, floor_latency, floor_memory, over_floor, monaco_latency, over_monaco;
  for (int round = 0; round < rounds; ++round) {
    Figures window, peer, webkit_floor, chromium_floor, webkit_monaco, chromium_monaco;
    bool with_chromium = !address.empty();
    bool with_monaco = with_chromium && !monaco_address.empty();
    auto product = [&] {
      window = measured(spawn({binary, "--gtk", project.string()}, environment("gtk")), "WebKitWebProcess");
      if (with_chromium) peer = in_chromium("chromium-" + std::to_string(round), address);
    };
    auto floors = [&] {
      if (!with_chromium) return;
      webkit_floor = in_webkit("webkit-floor", floor_page);
      chromium_floor =
          in_chromium("chromium-floor-" + std::to_string(round), "data:text/html," + url_encoded(floor_page));
      if (!with_monaco) return;
      webkit_monaco = in_webkit("webkit-monaco", monaco_address);
      chromium_monaco = in_chromium("chromium-monaco-" + std::to_string(round), monaco_address);
    };
    if (round % 2 == 0) {
      product();
      floors();
    } else {
      floors();
      product();
    }
    std::printf(" round %d\n", round + 1);
    print_figures("gtk window", window);
    if (!with_chromium) continue;
    print_figures("chromium", peer);
    print_figures("floor: webkit alone", webkit_floor);
    print_figures("floor: chromium alone", chromium_floor);
    if (with_monaco) {
      print_figures("floor: webkit monaco", webkit_monaco);
      print_figures("floor: chromium monaco", chromium_monaco);
    }
    if (window.ok && peer.ok) {
      latency.push_back(window.median_ms / peer.median_ms);
      memory.push_back(window.pss / peer.pss);
    }
    if (webkit_floor.ok && chromium_floor.ok) {
      floor_latency.push_back(webkit_floor.median_ms / chromium_floor.median_ms);
      floor_memory.push_back(webkit_floor.pss / chromium_floor.pss);
      if (window.ok && peer.ok) over_floor.push_back(latency.back() / floor_latency.back());
    }
    if (webkit_monaco.ok && chromium_monaco.ok) {
      monaco_latency.push_back(webkit_monaco.median_ms / chromium_monaco.median_ms);
      if (window.ok && peer.ok) over_monaco.push_back(latency.back() / monaco_latency.back());
    }
  }
  if (!latency.empty()) {
    std::printf("medians over %d rounds [lowest-highest]:\n", rounds);
    print_ratio("window/chromium latency", latency, " (aim at most 1.5x)", "chromium, key to pixels", "≤ 1.5");
    print_ratio("floor/chromium latency", floor_latency, " (webkit alone against chromium alone)",
                "chromium alone, key to pixels");
    print_ratio("window over the floor", over_floor, "", "the engines' own ratio");
    if (!monaco_latency.empty()) {
      print_ratio("monaco/chromium latency", monaco_latency, " (monaco alone in webkit against chromium)",
                  "monaco alone in chromium, key to pixels");
      print_ratio("window over monaco floor", over_monaco, "", "the engines' ratio on monaco alone");
    }
    print_ratio("window/chromium memory", memory, "", "chromium's page process");
    print_ratio("floor/chromium memory", floor_memory, "", "chromium alone's page process");
  }
  stop(door);
  stop(monaco_server);
  if (lines[0] >= 0) ::close(lines[0]);
  if (monaco_lines[0] >= 0) ::close(monaco_lines[0]);
  XCloseDisplay(display);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
