// One "device" per test instance: its own application, command table, LAN
// states and a page window that records events. Devices talk over the
// loopback: listeners bind 127.0.0.1 and discovery announces to
// 127.255.255.255 on ports picked free for the test, never elsewhere.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "commands/application.hpp"
#include "commands/command_table.hpp"
#include "lan/lan_commands.hpp"
#include "lan/lan_state.hpp"
#include "lan/service_loop.hpp"
#include "records/json.hpp"
#include "testing/fake_page.hpp"
#include "testing/free_port.hpp"

namespace tovrane::lan::test {

// A UDP port nobody uses right now.
inline std::uint16_t free_udp_port() { return testing::free_loopback_port(SOCK_DGRAM); }

inline LanNetwork loopback_network(std::uint16_t share_port, std::uint16_t collab_port) {
  LanNetwork network;
  network.broadcast_address = "127.255.255.255";
  network.interface_address = "127.0.0.1";
  network.share_port = share_port;
  network.collab_port = collab_port;
  return network;
}

struct Device {
  explicit Device(const LanNetwork& network) : channel(app, table) {
    share = app.states().manage<LanShareState>();
    collab = app.states().manage<LanCollabState>();
    share->network = network;
    collab->network = network;
    register_lan_commands(table);
    app.set_commands(&table);
    window = channel.window("main");
  }
  ~Device() {
    share->loops->halt_all();
    collab->loops->halt_all();
  }

  // The answer's value; fails the test on an error answer.
  records::Value call_ok(std::string_view command, std::string_view args = "{}") {
    auto answer = channel.call(command, args);
    if (!answer) {
      ADD_FAILURE() << command << ": no answer";
      return records::Value();
    }
    if (!answer->ok) ADD_FAILURE() << command << ": " << answer->json;
    return answer->value();
  }
  // The error text; fails the test on a success.
  std::string call_error(std::string_view command, std::string_view args = "{}") {
    auto answer = channel.call(command, args);
    if (!answer) return "(no answer)";
    if (answer->ok) ADD_FAILURE() << command << " succeeded: " << answer->json;
    return answer->error();
  }

  // Payloads of the events of that name, oldest first.
  std::vector<records::Value> payloads(std::string_view name) const {
    std::vector<records::Value> found;
    for (auto& event : window->events(name))
      if (const auto* payload = event.find("payload")) found.push_back(*payload);
    return found;
  }
  bool wait(std::string_view name, std::size_t count,
            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return window->wait_events(name, count, timeout);
  }
  bool wait_until(const std::function<bool()>& check,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return window->wait_until(check, timeout);
  }

  commands::Application app;
  commands::CommandTable table;
  testing::FakeChannel channel;
  std::shared_ptr<LanShareState> share;
  std::shared_ptr<LanCollabState> collab;
  std::shared_ptr<testing::FakeWindow> window;
};

inline std::string text_of(const records::Value& value, std::string_view key) {
  const auto* found = value.find(key);
  return found && found->is_string() ? found->as_string() : std::string();
}

}  // namespace tovrane::lan::test
