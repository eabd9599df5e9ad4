#include "lan/lan_records.hpp"

#include <algorithm>
#include <utility>

namespace tovrane::lan {

LanShareAnnouncement make_share_announcement(std::string device_id, std::string device_name, std::uint16_t port) {
  return LanShareAnnouncement{std::string(share_protocol), std::string(announce_kind), std::move(device_id),
                              std::move(device_name), port};
}

LanCollabAnnouncement make_collab_announcement(std::string device_id, std::string device_name, std::uint16_t port,
                                               const std::optional<LanCollabRoom>& room) {
  LanCollabAnnouncement announcement;
  announcement.protocol = collab_protocol;
  announcement.kind = announce_kind;
  announcement.device_id = std::move(device_id);
  announcement.device_name = std::move(device_name);
  announcement.port = port;
  if (room) {
    announcement.room_id = room->id;
    announcement.room_name = room->name;
    announcement.project_name = room->project_name;
    announcement.branch_name = room->branch_name;
    announcement.lead_role = room->lead_role;
  }
  return announcement;
}

bool accepts_announcement(const LanShareAnnouncement& announcement, std::string_view own_device_id) {
  return announcement.protocol == share_protocol && announcement.device_id != own_device_id;
}

bool accepts_announcement(const LanCollabAnnouncement& announcement, std::string_view own_device_id) {
  return announcement.protocol == collab_protocol && announcement.device_id != own_device_id;
}

LanSharePeer share_peer_from(const LanShareAnnouncement& announcement, std::string host, records::u128 received_ms) {
  return LanSharePeer{announcement.device_id, announcement.device_name, std::move(host), announcement.port,
                      received_ms};
}

LanCollabPeer collab_peer_from(const LanCollabAnnouncement& announcement, std::string host, records::u128 received_ms) {
  return LanCollabPeer{announcement.device_id,    announcement.device_name,
                       std::move(host),           announcement.port,
                       announcement.room_id,      announcement.room_name,
                       announcement.project_name, announcement.branch_name,
                       announcement.lead_role,    received_ms};
}

namespace {

// std::string compares through char_traits<char>, which orders bytes as
// unsigned values, so a shorter prefix comes first and non-ASCII sorts last.
template <class Peer>
void order_by_last_seen(std::vector<Peer>& peers) {
  std::stable_sort(peers.begin(), peers.end(), [](const Peer& left, const Peer& right) {
    if (left.last_seen_ms != right.last_seen_ms) return left.last_seen_ms > right.last_seen_ms;
    return left.device_name < right.device_name;
  });
}

}  // namespace

void order_peers(std::vector<LanSharePeer>& peers) { order_by_last_seen(peers); }
void order_peers(std::vector<LanCollabPeer>& peers) { order_by_last_seen(peers); }

}  // namespace tovrane::lan
