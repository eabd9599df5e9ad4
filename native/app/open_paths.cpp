/*
 * Turns arguments and file addresses into checked requests, chooses a window for each and queues
 * it until that window takes it. Two locked maps in OpenWithState are shared, both keyed by window
 * label: the projects, which steer the choice, and the pending requests. route_open_paths fills
 * the queue and then signals the window; take_pending_open_paths empties it. When a window closes,
 * reroute_closed_window sends what is left through routing again. The two locks are never held
 * together, and no window is called while one is held.
 */
#include "app/open_paths.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "text/utf8.hpp"

namespace tovrane::app {

namespace {

namespace fs = std::filesystem;

// Returns a view into the given text, so it lives no longer than that text. For "  a b\n" first is
// 2 and last is 4, which gives the three characters "a b".
std::string_view trim_white(std::string_view text) {
  constexpr std::string_view white = " \t\n\v\f\r";
  auto first = text.find_first_not_of(white);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(white);
  return text.substr(first, last - first + 1);
}

// The value 0 to 15 of a hex digit in either case, so 'b' gives 11; -1 marks anything else and
// lets the decoder test a digit before using it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The components of a path, skipping empty and "." ones.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  for (const auto& part : fs::path(path)) {
    auto text = part.string();
    // Iterating a path yields "/" for the root and an empty part for a trailing slash. Without
    // both, "/a/b/" and "/a/b" compare equal as {a, b}. A ".." is kept as it is.
    if (text.empty() || text == "." || text == "/") continue;
    parts.push_back(text);
  }
  return parts;
}

}  // namespace

std::string display_path_text(std::string_view path) {
  // The longer prefix must be tested first, since the shorter one matches it too.
  // "\\?\UNC\server\share" becomes "\\server\share", and "\\?\C:\x" becomes "C:\x".
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
  if (path.starts_with("\\\\?\\")) return std::string(path.substr(4));
  return std::string(path);
}

std::optional<std::string> normalize_project_path(std::string_view path) {
  std::error_code error;
  // Resolves symbolic links and needs the item to exist, so two spellings of one folder come out
  // the same and a missing item gives none.
  auto canonical = fs::canonical(fs::path(path), error);
  if (error) return std::nullopt;
  return display_path_text(canonical.string());
}

void record_window_project(OpenWithState& state, const std::string& label, const std::optional<std::string>& path) {
  auto projects = state.projects.lock();
  if (!projects.ok()) return;
  if (path && !trim_white(*path).empty()) {
    // Both forms are kept: the normalized one is for matching, the given one for handing paths
    // back. A path that cannot be resolved serves as both.
    auto normalized = normalize_project_path(*path);
    (**projects)[label] = WindowProject{*path, normalized ? *normalized : *path};
  } else {
    (*projects)->erase(label);
  }
}

// Accepts an absolute path or a file address to an existing item and gives none for the rest,
// including options and the application's own scheme. The checks on the path run after decoding,
// so an encoded control character is refused too.
std::optional<OpenPathRequest> parse_open_path_request(std::string_view raw) {
  std::string_view text = trim_white(raw);
  if (text.empty() || text.front() == '-') return std::nullopt;
  if (text.size() >= 10 && text.starts_with("tovrane://")) return std::nullopt;
  std::string path(text);
  if (text.starts_with("file://")) {
    std::string decoded;
    std::string_view rest = text.substr(7);
    for (std::size_t i = 0; i < rest.size(); ++i) {
      // Decodes only a '%' with two hex digits after it; any other is copied as it stands. In
      // "/tmp/a%20b.ts" the digits give 2 * 16 + 0 = 32, a space, and i skips both digits.
      if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
        decoded += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
        i += 2;
      } else {
        decoded += rest[i];
      }
    }
    // Repaired only once all bytes are decoded, because one character may span several escapes, as
    // in "%C3%A9".
    path = text::lossy_utf8(decoded);
  }
  // A NUL cuts a path short in every system call, and control characters
  // have no place in a file address: refuse before touching the disk.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  // Also refuses a file address with a host, whose remainder starts with the host name instead of
  // a slash.
  if (path.empty() || path.front() != '/') return std::nullopt;
  auto normalized = normalize_project_path(path);
  if (!normalized) return std::nullopt;
  std::error_code error;
  OpenPathRequest request;
  request.path = *normalized;
  request.is_directory = fs::is_directory(*normalized, error);
  if (!request.is_directory) {
    fs::path parent = fs::path(*normalized).parent_path();
    // Only a file request gets a parent; it becomes the project if a new window has to be opened
    // for the file.
    if (!parent.empty() && parent != fs::path(*normalized)) request.parent = display_path_text(parent.string());
  }
  return request;
}

std::optional<std::string> get_launch_project_path(const std::vector<std::string>& arguments, const fs::path& cwd) {
  for (const auto& argument : arguments) {
    if (!text::is_valid_utf8(argument) || argument.starts_with("-") || argument.empty()) continue;
    fs::path candidate = fs::path(argument).is_absolute() ? fs::path(argument) : cwd / argument;
    std::error_code error;
    if (!fs::is_directory(candidate, error)) continue;
    // The first existing folder decides: if it cannot be resolved or its canonical form is not
    // valid UTF-8, the answer is none and later arguments are not tried.
    auto canonical = fs::canonical(candidate, error);
    if (error || !text::is_valid_utf8(canonical.string())) return std::nullopt;
    return canonical.string();
  }
  return std::nullopt;
}

std::vector<OpenPathRequest> collect_launch_arguments(const std::vector<std::string>& arguments) {
  std::vector<OpenPathRequest> requests;
  for (const auto& argument : arguments) {
    if (!text::is_valid_utf8(argument)) continue;
    auto request = parse_open_path_request(argument);
    // Folders are left out here; get_launch_project_path is what looks for one among the
    // arguments. Relative arguments give no request, as the parser wants a leading slash.
    if (request && !request->is_directory) requests.push_back(std::move(*request));
  }
  return requests;
}

void route_open_paths(commands::Application& app, OpenWithState& state, FrameWindows& windows,
                      const std::vector<OpenPathRequest>& requests, const OpenWindowFunction& open_window,
                      const std::string& activation_token) {
  // A copy, because the path may be rewritten below. The labels are read anew for each request, so
  // a window opened for one request can take the next.
  for (OpenPathRequest request : requests) {
    auto open_labels = windows.labels();
    std::optional<std::string> target;
    std::vector<std::string> free_labels;
    {
      auto projects = state.projects.lock();
      if (!projects.ok()) continue;
      // Drops the projects of windows that are no longer open, so a path is not matched to a
      // window that has gone.
      std::erase_if(**projects, [&](const auto& entry) {
        return std::find(open_labels.begin(), open_labels.end(), entry.first) == open_labels.end();
      });
      auto request_parts = components(request.path);
      // Points into the map, so it is valid only while the lock is held and nothing is erased.
      const std::pair<const std::string, WindowProject>* chosen = nullptr;
      std::size_t chosen_depth = 0;
      for (const auto& entry : **projects) {
        auto root_parts = components(entry.second.normalized);
        // Whole components are compared: project "/w/app" contains "/w/app/src/x.ts" but not
        // "/w/app2/x.ts". The size test comes first because std::equal would otherwise read past
        // the end of a shorter request.
        bool matches = request.is_directory
                           ? root_parts == request_parts
                           : root_parts.size() <= request_parts.size() &&
                                 std::equal(root_parts.begin(), root_parts.end(), request_parts.begin());
        if (!matches) continue;
        if (chosen == nullptr || root_parts.size() >= chosen_depth) {
          chosen = &entry;
          chosen_depth = root_parts.size();
        }
      }
      if (chosen != nullptr) {
        // Handed back in the form the window knows its project by.
        fs::path rebuilt(chosen->second.path);
        // Adds the parts below the project to its given form. With a project given as
        // "/home/me/link" and normalized to "/data/app", depth 2, "/data/app/src/x.ts" becomes
        // "/home/me/link/src/x.ts".
        for (std::size_t i = chosen_depth; i < request_parts.size(); ++i) rebuilt /= request_parts[i];
        request.path = display_path_text(rebuilt.string());
        target = chosen->first;
      } else {
        for (const auto& label : open_labels)
          if (!(*projects)->contains(label)) free_labels.push_back(label);
      }
    }
    if (!target && !free_labels.empty()) {
      // Windows without a project, focused ones first; asked outside the lock.
      std::vector<std::pair<bool, std::string>> ranked;
      for (const auto& label : free_labels) {
        bool focused = false;
        // Waiting for the loop thread with the projects locked could hang if that thread needed
        // the map. A window that has gone meanwhile counts as not focused.
        windows.with_window(label, [&focused](shell::ShellWindow& window) {
          auto answer = window.is_focused();
          focused = answer.ok() && *answer;
        });
        ranked.emplace_back(focused, label);
      }
      // Stable, so windows of equal focus keep the order of labels().
      std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first && !b.first; });
      target = ranked.front().second;
    }
    if (!target && !windows.has_monitors()) {
      // Nothing can put a new window on the screen (a browser behind the web
      // door): the window that is there takes the path, its page shows it
      // now; with none, the next page to connect (as "main") takes it.
      bool has_main = std::find(open_labels.begin(), open_labels.end(), "main") != open_labels.end();
      target = has_main || open_labels.empty() ? std::string("main") : open_labels.front();
    }
    if (!target) {
      std::optional<std::string> project =
          request.is_directory ? std::optional<std::string>(request.path) : request.parent;
      auto opened = open_window(project);
      // A failed opening drops this request only; the loop goes on with the next.
      if (!opened.ok()) {
        std::fprintf(stderr, "Failed to open a window for %s: %s\n", request.path.c_str(), opened.error().c_str());
        continue;
      }
      // Recorded at once, so a later request under the same folder finds this window instead of
      // opening another.
      record_window_project(state, *opened, project);
      target = *opened;
    }
    // Queued before the event goes out, so a page that answers at once finds the request. If the
    // event cannot be sent, the request still waits in the queue.
    if (auto pending = state.pending.lock(); pending.ok()) (**pending)[*target].push_back(request);
    if (auto window = app.find_window(*target)) (void)app.emit_from(*window, open_paths_event, records::Value());
    windows.with_window(*target, [&activation_token](shell::ShellWindow& window) {
      // A hidden window is left hidden; its request stays queued for it.
      auto visible = window.is_visible();
      if (!visible.ok() || !*visible) return;
      (void)window.unminimize();
      (void)window.activate(activation_token);
    });
  }
}

// Looks without taking anything; a lock that cannot be had counts as nothing pending.
bool has_pending_open_paths(OpenWithState& state, const std::string& label) {
  auto pending = state.pending.lock();
  if (!pending.ok()) return false;
  auto found = (*pending)->find(label);
  return found != (*pending)->end() && !found->second.empty();
}

std::vector<OpenPathRequest> take_pending_open_paths(OpenWithState& state, const std::string& label) {
  auto pending = state.pending.lock();
  if (!pending.ok()) return {};
  auto found = (*pending)->find(label);
  if (found == (*pending)->end()) return {};
  // The list is moved out before its entry is erased, so each request is handed over once and a
  // second call returns an empty list.
  auto requests = std::move(found->second);
  (*pending)->erase(found);
  return requests;
}

void reroute_closed_window(commands::Application& app, OpenWithState& state, FrameWindows& windows,
                           const std::string& label, const OpenWindowFunction& open_window) {
  // The project goes first, otherwise the routing below could match the closing window by its own
  // project.
  record_window_project(state, label, std::nullopt);
  auto requests = take_pending_open_paths(state, label);
  if (requests.empty()) return;
  auto open_labels = windows.labels();
  // The snapshot may still list the closing window, which must not count as another open one.
  std::erase(open_labels, label);
  if (open_labels.empty()) return;
  route_open_paths(app, state, windows, requests, open_window);
}

}  // namespace tovrane::app
