// The LAN events, each sent to every window.
#pragma once

#include <string>
#include <type_traits>

#include "commands/application.hpp"
#include "commands/command_contract.hpp"
#include "lan/lan_records.hpp"

namespace tovrane::lan {

// The type argument fixes the payload that goes with each event name, so a call to emit with
// another type of record does not compile.
inline constexpr commands::Event<LanShareStatus> share_status_event{"lan-share-status"};
inline constexpr commands::Event<LanSharePeer> share_peer_seen_event{"lan-share-peer-seen"};
inline constexpr commands::Event<LanShareTransfer> share_transfer_received_event{"lan-share-transfer-received"};
inline constexpr commands::Event<std::string> share_error_event{"lan-share-error"};

inline constexpr commands::Event<LanCollabStatus> collab_status_event{"lan-collab-status"};
inline constexpr commands::Event<LanCollabPeer> collab_peer_seen_event{"lan-collab-peer-seen"};
inline constexpr commands::Event<std::string> collab_peer_lost_event{"lan-collab-peer-lost"};
inline constexpr commands::Event<LanCollabMessage> collab_message_received_event{"lan-collab-message-received"};
inline constexpr commands::Event<std::string> collab_error_event{"lan-collab-error"};

// P is deduced from the event alone, because std::type_identity_t keeps the payload out of
// deduction. A string literal passed with share_error_event is therefore converted to std::string;
// deducing P from both arguments would find two different types and fail to compile.
template <class P>
void emit(commands::Application& app, const commands::Event<P>& event, const std::type_identity_t<P>& payload) {
  // A window that cannot take the event has nothing to show it in.
  (void)app.emit_all(event, payload);
}

}  // namespace tovrane::lan
