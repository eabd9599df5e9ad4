// LAN collaboration: rooms announced by discovery, joined by picking the
// hosting peer, and short role-tagged messages sent to every member heard
// within the last 12000 ms, one LanCollabEnvelope per connection and
// recipient. Each device keeps its own log of the current room.
//
// Members are announced by anyone, so a device takes part only once it is
// admitted: the host admits each joiner, a joiner admits its host. Each is
// kept at the address it was admitted (or joined) at: its messages are
// taken from that address only and sent there, and an announcement of its id
// from elsewhere moves nothing (a member that really moved is admitted
// again). A message goes to admitted members only, and to at most the
// settings' `room_members` heard from most recently (the page is told when
// some are left out), delivered on the runtime's blocking pool with at most
// `concurrent_deliveries` under way at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/application.hpp"
#include "commands/runtime.hpp"
#include "lan/lan_records.hpp"
#include "lan/lan_state.hpp"
#include "records/result.hpp"

namespace tovrane::lan {

inline constexpr std::size_t max_envelope_document = 524288;
inline constexpr std::size_t max_concurrent_collab_connections = 32;

struct RoomRequest {
  std::optional<std::string> device_name;
  std::optional<std::string> room_name;
  std::optional<std::string> project_name;
  std::optional<std::string> remote_url;
  std::optional<std::string> branch_name;
  std::optional<std::string> lead_role;
};

Result<LanCollabStatus> lan_collab_start(commands::Application& app, LanCollabState& state, RoomRequest request);
Result<LanCollabStatus> lan_collab_stop(commands::Application& app, LanCollabState& state);
Result<LanCollabStatus> lan_collab_status(LanCollabState& state);
Result<std::vector<LanCollabMessage>> lan_collab_messages(LanCollabState& state);
Result<LanCollabStatus> lan_collab_leave_room(commands::Application& app, LanCollabState& state);
commands::Task<Result<LanCollabStatus>> lan_collab_join_room(commands::Application& app, LanCollabState& state,
                                                             LanCollabPeer peer,
                                                             std::optional<std::string> device_name);
commands::Task<Result<LanCollabMessage>> lan_collab_send_message(commands::Application& app, LanCollabState& state,
                                                                 std::string sender_role, std::string kind,
                                                                 std::string body);

// Admits a device to the current room at the address it is heard from now,
// or takes it out; answers the admitted device ids. Messages are sent to,
// and taken from, these only. What a device sent before the word on it is
// held: admitted, what came from its admitted address joins the log (each
// reported as received); refused, it is dropped.
Result<std::vector<std::string>> lan_collab_admit_member(commands::Application& app, LanCollabState& state,
                                                         std::string device_id, bool admit);
Result<std::vector<std::string>> lan_collab_members(LanCollabState& state);

// One envelope to one peer: connect, write, close. The error text on
// failure.
Result<void> send_collab_message(const LanCollabPeer& peer, const LanCollabMessage& message);

}  // namespace tovrane::lan
