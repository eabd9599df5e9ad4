/*
 * Connects command names to the LAN share and collaboration functions. Each table entry names a
 * command, the function that answers it and the sources of that function's parameters: the
 * application, a shared state or a named argument. Small adapters stand in where a function wants
 * its arguments as one request or as plain strings. The same table is told of the LAN events, and
 * halt_lan_services() ends the loops held by both states.
 */
#include "lan/lan_commands.hpp"

#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lan/collab_service.hpp"
#include "lan/lan_events.hpp"
#include "lan/service_loop.hpp"
#include "lan/share_service.hpp"

namespace tovrane::lan {

namespace {

using commands::app_handle;
using commands::Application;
using commands::arg;
using commands::state;
using commands::Task;
using Text = std::optional<std::string>;

// Takes the list by value so that its elements can be given up to the strings; order and count
// stay the same.
std::vector<std::string> plain_paths(std::vector<records::PathText> paths) {
  return std::vector<std::string>(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
}

// Gathers the separate arguments into one ShareRequest. It does not wait for anything itself: it
// returns the task of lan_share_send, with the request moved straight into that call.
Task<Result<void>> share_send(LanShareState& share, LanSharePeer peer, Text title, Text message, Text code_language,
                              std::optional<std::vector<records::PathText>> file_paths) {
  // A missing filePaths stays missing and does not become an empty list, so lan_share_send can
  // still tell the two apart.
  std::optional<std::vector<std::string>> paths;
  if (file_paths) paths = plain_paths(std::move(*file_paths));
  return lan_share_send(share, ShareRequest{std::move(peer), std::move(title), std::move(message),
                                            std::move(code_language), std::move(paths)});
}

}  // namespace

void register_lan_commands(commands::CommandTable& table) {
  // The sources stand in the order of the function's parameters, so changing a signature in the
  // services means changing its entry here too.
  table.add_sync("lan_share_start", lan_share_start, app_handle, state<LanShareState>, arg<Text>("deviceName"));
  table.add_sync("lan_share_stop", lan_share_stop, app_handle, state<LanShareState>);
  table.add_sync("lan_share_status", lan_share_status, state<LanShareState>);
  table.add_sync("lan_share_inbox", lan_share_inbox, state<LanShareState>, arg<std::optional<std::uint32_t>>("offset"),
                 arg<std::optional<std::uint32_t>>("limit"));
  table.add_sync(
      "lan_share_validate_files",
      [](std::vector<records::PathText> paths) { return lan_share_validate_files(plain_paths(std::move(paths))); },
      arg<std::vector<records::PathText>>("filePaths"));
  table.add_async("lan_share_send", share_send, state<LanShareState>, arg<LanSharePeer>("peer"), arg<Text>("title"),
                  arg<Text>("message"), arg<Text>("codeLanguage"),
                  arg<std::optional<std::vector<records::PathText>>>("filePaths"));

  // The six texts share one type, so a swapped pair would still compile: the order of the arg
  // entries, of the lambda's parameters and of the RoomRequest fields has to agree.
  table.add_sync(
      "lan_collab_start",
      [](Application& app, LanCollabState& collab, Text device_name, Text room_name, Text project_name, Text remote_url,
         Text branch_name, Text lead_role) {
        return lan_collab_start(app, collab,
                                RoomRequest{std::move(device_name), std::move(room_name), std::move(project_name),
                                            std::move(remote_url), std::move(branch_name), std::move(lead_role)});
      },
      app_handle, state<LanCollabState>, arg<Text>("deviceName"), arg<Text>("roomName"), arg<Text>("projectName"),
      arg<Text>("remoteUrl"), arg<Text>("branchName"), arg<Text>("leadRole"));
  table.add_sync("lan_collab_stop", lan_collab_stop, app_handle, state<LanCollabState>);
  table.add_sync("lan_collab_status", lan_collab_status, state<LanCollabState>);
  table.add_sync("lan_collab_messages", lan_collab_messages, state<LanCollabState>);
  table.add_sync("lan_collab_admit_member", lan_collab_admit_member, app_handle, state<LanCollabState>,
                 arg<std::string>("deviceId"), arg<bool>("admit"));
  table.add_sync("lan_collab_members", lan_collab_members, state<LanCollabState>);
  table.add_sync("lan_collab_leave_room", lan_collab_leave_room, app_handle, state<LanCollabState>);
  table.add_async("lan_collab_join_room", lan_collab_join_room, app_handle, state<LanCollabState>,
                  arg<LanCollabPeer>("peer"), arg<Text>("deviceName"));
  table.add_async("lan_collab_send_message", lan_collab_send_message, app_handle, state<LanCollabState>,
                  arg<std::string>("senderRole"), arg<std::string>("kind"), arg<std::string>("body"));

  table.declare_event(share_status_event);
  table.declare_event(share_peer_seen_event);
  table.declare_event(share_transfer_received_event);
  table.declare_event(share_error_event);
  table.declare_event(collab_status_event);
  table.declare_event(collab_peer_seen_event);
  table.declare_event(collab_peer_lost_event);
  table.declare_event(collab_message_received_event);
  table.declare_event(collab_error_event);
}

void halt_lan_services(commands::Application& app) {
  // A state that cannot be found is passed over. The state objects stay in place; only their loops
  // are halted.
  if (auto* share = app.states().find<LanShareState>()) share->loops->halt_all();
  if (auto* collab = app.states().find<LanCollabState>()) collab->loops->halt_all();
}

}  // namespace tovrane::lan
