/*
 * Builds the announcements this device sends, decides which received ones count, and turns those
 * into the peers that are listed. A received announcement is meant to pass accepts_announcement
 * before share_peer_from or collab_peer_from, since these copy its fields unchecked. order_peers
 * sorts a list in place, and clean_peer_name makes a name from another device fit to show. The
 * functions keep no state between calls.
 */
#include "lan/lan_records.hpp"

#include <algorithm>
#include <utility>

#include "text/utf8.hpp"
#include "text/white_space.hpp"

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
  // The room's remote_url, host device and creation time are not copied, so they do not go out
  // with the broadcast.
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
  // A broadcast can also reach the device that sent it, and the id comparison keeps a device from
  // listing itself.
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
  // Peers seen at 5 as "b", at 9 as "z" and at 5 as "a" come out as z, a, b. Those equal in both
  // time and name keep their order, because the sort is stable.
  std::stable_sort(peers.begin(), peers.end(), [](const Peer& left, const Peer& right) {
    if (left.last_seen_ms != right.last_seen_ms) return left.last_seen_ms > right.last_seen_ms;
    return left.device_name < right.device_name;
  });
}

}  // namespace

void order_peers(std::vector<LanSharePeer>& peers) { order_by_last_seen(peers); }
void order_peers(std::vector<LanCollabPeer>& peers) { order_by_last_seen(peers); }

namespace {

// The scalar value of a valid UTF-8 sequence.
char32_t decode(std::string_view sequence) {
  // The step through unsigned char matters where char is signed: byte 0xC3 would otherwise become
  // a huge value with its high bits set.
  const auto byte = [&](std::size_t at) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[at])); };
  switch (sequence.size()) {
    case 1:
      return byte(0);
    case 2:
      // The masks drop the marker bits and the shifts join the rest: for C3 A9, 3 << 6 is 192, and
      // 192 | 41 gives 233, which is U+00E9.
      return ((byte(0) & 0x1FU) << 6U) | (byte(1) & 0x3FU);
    case 3:
      return ((byte(0) & 0x0FU) << 12U) | ((byte(1) & 0x3FU) << 6U) | (byte(2) & 0x3FU);
    default:
      return ((byte(0) & 0x07U) << 18U) | ((byte(1) & 0x3FU) << 12U) | ((byte(2) & 0x3FU) << 6U) | (byte(3) & 0x3FU);
  }
}

// Characters that change how the text around them is shown, or are no text at all.
bool is_hidden_control(char32_t character) {
  return character <= 0x1F || (character >= 0x7F && character <= 0x9F) || character == 0x200E || character == 0x200F ||
         (character >= 0x202A && character <= 0x202E) || (character >= 0x2066 && character <= 0x2069);
}

}  // namespace

std::string clean_peer_name(std::string_view name, std::size_t limit) {
  // Each kept character as its bytes, one space between words.
  std::vector<std::string_view> kept;
  bool space = false;
  for (std::size_t at = 0; at < name.size();) {
    // The loop ends only because every sequence, valid or not, moves the position on by its
    // length.
    const text::Utf8Sequence sequence = text::utf8_sequence_at(name, at);
    std::string_view bytes = name.substr(at, sequence.length);
    at += sequence.length;
    if (!sequence.valid) {
      bytes = text::replacement_character;
    } else {
      const char32_t character = decode(bytes);
      if (is_hidden_control(character) || text::is_white_space(character)) {
        // A space is only noted here and written before the next kept character. Leading ones are
        // never noted, trailing ones never written, and a run gives a single space.
        space = !kept.empty();
        continue;
      }
    }
    if (space) kept.emplace_back(" ");
    space = false;
    // Only views are kept, so the name must stay alive until they are joined below.
    kept.push_back(bytes);
  }
  const bool cut = kept.size() > limit;
  // One place is left for the ellipsis: with a limit of 5, "abcdefg" becomes "abcd…". The test for
  // 0 keeps limit - 1 from wrapping around.
  if (cut) kept.resize(limit == 0 ? 0 : limit - 1);
  std::string clean;
  for (const std::string_view bytes : kept) clean += bytes;
  if (cut) clean += "\xE2\x80\xA6";  // …
  return clean;
}

}  // namespace tovrane::lan
