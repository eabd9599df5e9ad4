// The six terminal commands, step by step. Blocking work (starting,
// writing, resizing, ending shells) runs on the blocking pool; the map's
// lock is never held across it.
#include "terminal/terminal_sessions.hpp"

#include <algorithm>
#include <thread>

#include "commands/runtime.hpp"
#include "terminal/wsl_paths.hpp"

namespace tovrane::terminal {

namespace {

using commands::arg;
using commands::calling_window;
using commands::state;
using commands::Task;
using commands::WindowRef;
using Session = std::shared_ptr<TerminalProcess>;

// A missing size gives the fallback as it stands; a given one is forced into low..high. With a
// range of 10 to 200, 5 becomes 10 and 300 becomes 200.
std::uint16_t clamp_size(std::optional<std::uint16_t> value, std::uint16_t fallback, std::uint16_t low,
                         std::uint16_t high) {
  return value ? std::clamp(*value, low, high) : fallback;
}

// Ends removed sessions on a thread of their own, so a shell slow to hang
// up never holds up a command or the event loop. The sessions share one
// second of grace, so a sweep of many shells still ends soon after.
void end_in_background(TerminalMap& map, std::vector<Session> sessions) {
  if (sessions.empty()) return;
  // The thread keeps its own reference to the counters and never touches the map, so it can finish
  // after the map is gone.
  auto sweeps = map.sweeps;
  {
    // The count goes up before the thread exists. If the thread raised it itself,
    // wait_for_terminal_sweeps could see zero and return while a sweep was about to start.
    std::lock_guard lock(sweeps->mutex);
    ++sweeps->running;
  }
  std::thread([sessions = std::move(sessions), sweeps]() mutable {
    // One deadline serves the whole list. If the first shell takes 700 ms to end, the next gets
    // about 300 ms; once the second is used up, the max below passes zero instead of a negative
    // wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (auto& session : sessions) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      session->terminal().end(std::max(left, std::chrono::milliseconds(0)));
      // Gives up this thread's reference before the count goes down. Unless a command still holds
      // the session, it is destroyed here, so a waiter that sees zero knows the sweep has let go
      // of its sessions.
      session.reset();
    }
    std::lock_guard lock(sweeps->mutex);
    --sweeps->running;
    sweeps->ended.notify_all();
  }).detach();
}

// Returns a shared reference taken under the lock, so the session stays alive for the caller even
// if another thread removes it from the map right after. An unknown id gives null.
Session find_session(TerminalMap& map, const std::string& id) {
  std::lock_guard lock(map.mutex);
  auto found = map.terminals.find(id);
  return found == map.terminals.end() ? nullptr : found->second;
}

// Does the blocking part of create_terminal. The session enters the map only after the
// pseudo-terminal, the shell and the reader's handle all exist, so each failure return leaves the
// map as it was.
Result<std::string> spawn_terminal_session(const std::string& id, const std::string& cwd, platform::TerminalSize size,
                                           TerminalMap& map, const WindowRef& window) {
  if (parse_wsl_unc_path(cwd))
    return make_error("Failed to spawn shell: WSL is not available on this system, so " + cwd + " cannot be opened");
  auto opened = platform::PseudoTerminal::open(size);
  if (!opened.ok()) return make_error("Failed to open PTY: " + opened.error());
  std::unique_ptr<platform::PseudoTerminal> terminal = std::move(opened).value();

  platform::TerminalProgram program;
  program.program = platform::default_shell_program();
  program.working_folder = cwd;
  program.environment = {
      {"TERM", "xterm-256color"},
      {"TERM_PROGRAM", "Tovrane"},
      {"COLORTERM", "truecolor"},
      {"CLICOLOR", "1"},
      {"FORCE_COLOR", "1"},
      {"NPM_CONFIG_COLOR", "always"},
      {"HISTCONTROL", "ignorespace:ignoredups"},
  };
  if (auto started = terminal->spawn(program); !started.ok())
    return make_error("Failed to spawn shell: " + started.error());
  auto reader = terminal->duplicate_master();
  // The shell is already running here and no map entry refers to it yet, so it must be ended
  // before the error is returned.
  if (!reader.ok()) {
    terminal->end();
    return make_error("Failed to clone PTY reader: " + reader.error());
  }

  auto flow = std::make_shared<TerminalFlow>();
  auto session = std::make_shared<TerminalProcess>(window->label(), std::move(terminal), flow);
  Session replaced;
  {
    std::lock_guard lock(map.mutex);
    // For a new id the index operator makes an empty slot and the exchange yields null; for a
    // known id it yields the old session. The swap happens under one lock, so a lookup finds
    // either the old session or the new one, never a gap.
    auto& slot = map.terminals[id];
    replaced = std::exchange(slot, session);
  }
  // A new session under a known id ends the old shell rather than leaving
  // it running with no way to reach it.
  if (replaced) {
    replaced->flow().close_terminal_flow();
    end_in_background(map, {std::move(replaced)});
  }
  // Started after the map insert, so that when the page acknowledges the first chunk its session
  // can already be found. The callback holds its own window reference and reports whether the emit
  // succeeded.
  start_terminal_output_reader(id, *reader, flow, [window](const TerminalOutputChunk& chunk) {
    return window->application().emit_from(*window, terminal_output_event, chunk).ok();
  });
  return id;
}

// Without sizes the terminal gets 40 rows and 180 columns; given ones are kept within 10 to 200
// rows and 40 to 500 columns. The lambda may capture by reference because the parameters live in
// the coroutine until the awaited work is done.
Task<Result<std::string>> create_terminal(std::string id, std::string cwd, std::optional<std::uint16_t> rows,
                                          std::optional<std::uint16_t> cols, TerminalMap& map, WindowRef window) {
  platform::TerminalSize size{clamp_size(rows, 40, 10, 200), clamp_size(cols, 180, 40, 500)};
  auto outcome = co_await commands::run_blocking([&] { return spawn_terminal_session(id, cwd, size, map, window); });
  // This covers a failure to run the blocking work at all. An error from spawn_terminal_session
  // itself is the value inside outcome and is returned below without this prefix.
  if (!outcome.ok()) co_return make_error("Terminal creation failed: " + outcome.error());
  co_return std::move(outcome).value();
}

// The session when the calling window owns it; none when the id is unknown.
Result<Session> owned_session(TerminalMap& map, const std::string& id, const WindowRef& window) {
  // An unknown id is not an error here, only a null session, so each caller decides: writing
  // reports it, while resizing and acknowledging quietly succeed.
  Session session = find_session(map, id);
  if (session && session->owner() != window->label()) return make_error(std::string(foreign_terminal_error));
  return session;
}

Task<Result<void>> write_to_terminal(std::string id, std::string data, TerminalMap& map, WindowRef window) {
  Session session = CO_TRY(owned_session(map, id, window));
  if (!session) co_return make_error("Terminal session not found: " + id);
  // Taken before the blocking call and held until the write is over, so the bytes of two writes to
  // one session cannot mix. Waiting for it suspends the coroutine and takes no pool thread.
  auto writer = co_await session->writer().lock();
  auto outcome = co_await commands::run_blocking([&]() -> Result<void> {
    auto written = session->terminal().write(data);
    if (!written.ok()) return make_error("Failed to write to terminal: " + written.error());
    return {};
  });
  // Released before the outcome is looked at, so a failed write lets the next one go ahead too.
  writer.release();
  if (!outcome.ok()) co_return make_error("Terminal input failed: " + outcome.error());
  co_return std::move(outcome).value();
}

Task<Result<void>> resize_terminal(std::string id, std::uint16_t rows, std::uint16_t cols, TerminalMap& map,
                                   WindowRef window) {
  Session session = CO_TRY(owned_session(map, id, window));
  if (!session) co_return Result<void>();
  auto outcome = co_await commands::run_blocking([&]() -> Result<void> {
    // Rows and columns go through as given, without the limits create_terminal applies: 5 by 20
    // stays 5 by 20.
    auto resized = session->terminal().resize({rows, cols});
    if (!resized.ok()) return make_error("Failed to resize PTY: " + resized.error());
    return {};
  });
  if (!outcome.ok()) co_return make_error("Terminal resize failed: " + outcome.error());
  co_return std::move(outcome).value();
}

// The owner check and the removal share one locked section. Going through owned_session would drop
// the lock in between, and another session could take the id before the erase.
Task<Result<void>> close_terminal(std::string id, TerminalMap& map, WindowRef window) {
  Session session;
  {
    std::lock_guard lock(map.mutex);
    auto found = map.terminals.find(id);
    if (found != map.terminals.end()) {
      if (found->second->owner() != window->label()) co_return make_error(std::string(foreign_terminal_error));
      session = std::move(found->second);
      map.terminals.erase(found);
    }
  }
  if (!session) co_return Result<void>();
  // The flow is closed before the shell is ended. The local reference keeps the session alive
  // through the blocking call, although the map no longer holds it.
  session->flow().close_terminal_flow();
  auto outcome = co_await commands::run_blocking([&] { session->terminal().end(); });
  if (!outcome.ok()) co_return make_error("Terminal close failed: " + outcome.error());
  co_return Result<void>();
}

// The ids come in the order of an unordered map, so callers can't rely on it.
Result<std::vector<TerminalSessionInfo>> list_terminals(TerminalMap& map, WindowRef window) {
  std::vector<TerminalSessionInfo> sessions;
  std::lock_guard lock(map.mutex);
  for (const auto& [id, session] : map.terminals)
    if (session->owner() == window->label()) sessions.push_back({id});
  return sessions;
}

Result<void> acknowledge_terminal_output(std::string id, records::u64 sequence, TerminalMap& map, WindowRef window) {
  Session session = TRY(owned_session(map, id, window));
  // An acknowledgement that arrives after its session was closed finds null and is ignored.
  if (session) session->flow().acknowledge_terminal_flow(sequence);
  return {};
}

}  // namespace

// Without a label every session is removed; with one, only those of that window. Sessions are
// moved out under the lock and ended after it is released.
void close_window_terminals(TerminalMap& map, const std::optional<std::string>& label) {
  std::vector<Session> removed;
  {
    std::lock_guard lock(map.mutex);
    for (auto entry = map.terminals.begin(); entry != map.terminals.end();) {
      if (!label || entry->second->owner() == *label) {
        removed.push_back(std::move(entry->second));
        // Erasing gives the next entry, so the loop steps forward only in the other branch.
        entry = map.terminals.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  // All flows are closed first, so none has to wait for the shells ahead of it in the sweep.
  for (auto& session : removed) session->flow().close_terminal_flow();
  end_in_background(map, std::move(removed));
}

// Returns true once no sweep is running, at once if that is already so, and false when the bound
// passes first. Shells ended by close_terminal are not counted, since that command waits for them
// itself.
bool wait_for_terminal_sweeps(TerminalMap& map, std::chrono::milliseconds bound) {
  auto sweeps = map.sweeps;
  std::unique_lock lock(sweeps->mutex);
  return sweeps->ended.wait_for(lock, bound, [&] { return sweeps->running == 0; });
}

// The descriptors after each handler stand in the order of its parameters, with the map and the
// calling window last. A changed signature needs the same change here.
void register_terminal_session_commands(commands::CommandTable& table) {
  table.add_async("create_terminal", create_terminal, arg<std::string>("id"), arg<records::PathText>("cwd"),
                  arg<std::optional<std::uint16_t>>("rows"), arg<std::optional<std::uint16_t>>("cols"),
                  state<TerminalMap>, calling_window);
  table.add_async("write_to_terminal", write_to_terminal, arg<std::string>("id"), arg<std::string>("data"),
                  state<TerminalMap>, calling_window);
  table.add_async("resize_terminal", resize_terminal, arg<std::string>("id"), arg<std::uint16_t>("rows"),
                  arg<std::uint16_t>("cols"), state<TerminalMap>, calling_window);
  table.add_async("close_terminal", close_terminal, arg<std::string>("id"), state<TerminalMap>, calling_window);
  table.add_sync("list_terminals", list_terminals, state<TerminalMap>, calling_window);
  table.declare_event(terminal_output_event);
  table.add_sync("acknowledge_terminal_output", acknowledge_terminal_output, arg<std::string>("id"),
                 arg<records::u64>("sequence"), state<TerminalMap>, calling_window);
}

}  // namespace tovrane::terminal
