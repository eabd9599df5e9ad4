// Shared by the workspace tests: temporary folders with small file helpers,
// and an application with the workspace commands whose calls travel the way
// a page makes them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commands/application.hpp"
#include "commands/command_table.hpp"
#include "records/json.hpp"
#include "testing/fake_page.hpp"
#include "workspace/commands.hpp"
#include "workspace/workspace_state.hpp"

namespace tovrane::workspace::test_support {

namespace fs = std::filesystem;

struct TemporaryFolder {
  fs::path path;
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "tovrane-workspace-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    // Give back permissions a test took away, so the folder can go.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
  }
  std::string operator/(const std::string& relative) const { return (path / relative).string(); }
  std::string text() const { return path.string(); }
};

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A JSON string literal for building argument objects.
inline std::string json_text(std::string_view text) {
  std::string out;
  records::write_string(text, out);
  return out;
}

inline bool running_as_root() { return ::geteuid() == 0; }

class WorkspaceCommands {
 public:
  WorkspaceCommands() {
    app.states().manage<WatcherState>();
    app.states().manage<WorkspaceState>();
    register_workspace_commands(table);
    app.set_commands(&table);
  }
  ~WorkspaceCommands() {
    // Batching threads outlive their watcher by up to one cycle and reach
    // the application until then.
    bool had_watchers = false;
    if (auto locked = app.states().find<WatcherState>()->watchers.lock(); locked.ok()) {
      had_watchers = !(*locked)->empty();
      (*locked)->clear();
    }
    if (had_watchers) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  testing::Answer call(std::string_view name, const std::string& args = "{}", const std::string& label = "main") {
    auto answer = channel.call(name, args, label);
    EXPECT_TRUE(answer.has_value()) << name << " was never answered";
    return answer.value_or(testing::Answer{});
  }
  // The error text of a call expected to fail ("" when it succeeded).
  std::string error(std::string_view name, const std::string& args = "{}", const std::string& label = "main") {
    auto answer = call(name, args, label);
    return answer.ok ? std::string() : answer.error();
  }
  WorkspaceState& workspaces() { return *app.states().find<WorkspaceState>(); }

  commands::Application app;
  commands::CommandTable table;
  testing::FakeChannel channel{app, table};
};

}  // namespace tovrane::workspace::test_support
