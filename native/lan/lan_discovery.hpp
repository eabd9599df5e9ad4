// Discovery of both services on a run's loop: one announcement at once and
// then every 2 seconds to the broadcast address, and every datagram that
// arrives read as the other devices' announcements. A datagram that is too
// large for the receive buffer, does not read, carries another protocol or
// comes from this device is dropped and discovery goes on. Share peers stay
// until stop; collaboration peers go when unheard for more than 12000 ms,
// checked before each announcement. A full peer map drops the peer heard
// from longest ago for a new one.
//
// The page hears of a peer when it is new or has changed, and again every
// `peer_refresh_ms` while it keeps announcing itself, so that its time last
// seen stays current; these reports go out at most every
// `peer_report_interval`, at most `peer_reports_per_pass` at a time, and the
// latest state of a peer still listed is always reported in the end.
//
// A collaboration announcement that names an admitted member from another
// address than the one it was admitted at is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "commands/application.hpp"
#include "lan/lan_network.hpp"
#include "lan/lan_state.hpp"
#include "lan/service_loop.hpp"

namespace tovrane::lan {

inline constexpr std::size_t share_datagram_limit = 2048;
inline constexpr std::size_t collab_datagram_limit = 4096;
inline constexpr std::chrono::milliseconds peer_report_interval{250};
inline constexpr std::size_t peer_reports_per_pass = 64;
inline constexpr records::u128 peer_refresh_ms = 5000;

struct DiscoveryIdentity {
  std::string device_id;
  std::string device_name;
  std::uint16_t port = 0;  // the TCP listener's
};

void start_share_discovery(ServiceLoop& loop, commands::Application& app, const LanNetwork& network,
                           DiscoveryIdentity identity, std::shared_ptr<SharePeers> peers, std::size_t peer_limit);

void start_collab_discovery(ServiceLoop& loop, commands::Application& app, const LanNetwork& network,
                            DiscoveryIdentity identity, std::shared_ptr<CollabRoom> room,
                            std::shared_ptr<CollabPeers> peers, std::shared_ptr<CollabMembers> members,
                            std::size_t peer_limit);

}  // namespace tovrane::lan
