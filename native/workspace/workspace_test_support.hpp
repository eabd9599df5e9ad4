// Shared by the workspace tests: an application with the workspace commands whose calls travel the way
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
#include "testing/temporary_folder.hpp"
#include "workspace/commands.hpp"
#include "workspace/workspace_state.hpp"

namespace tovrane::testing {

namespace fs = std::filesystem;

// A JSON string literal for building argument objects.
inline std::string json_text(std::string_view text) {
  std::string out;
  records::write_string(text, out);
  return out;
}

class WorkspaceCommands {
 public:
  WorkspaceCommands() {
    app.states().manage<workspace::WatcherState>();
    app.states().manage<workspace::WorkspaceState>();
    workspace::register_workspace_commands(table);
    app.set_commands(&table);
  }
  // Batching threads reach the application until their watcher ends.
  ~WorkspaceCommands() { workspace::stop_all_watching(*app.states().find<workspace::WatcherState>()); }

  Answer call(std::string_view name, const std::string& args = "{}", const std::string& label = "main") {
    auto answer = channel.call(name, args, label);
    EXPECT_TRUE(answer.has_value()) << name << " was never answered";
    return answer.value_or(Answer{});
  }
  // The error text of a call expected to fail ("" when it succeeded).
  std::string error(std::string_view name, const std::string& args = "{}", const std::string& label = "main") {
    auto answer = call(name, args, label);
    return answer.ok ? std::string() : answer.error();
  }
  workspace::WorkspaceState& workspaces() { return *app.states().find<workspace::WorkspaceState>(); }

  commands::Application app;
  commands::CommandTable table;
  testing::FakeChannel channel{app, table};
};

}  // namespace tovrane::testing
