// The records of LAN share and LAN collaboration: what travels between
// instances (announcement datagrams, transfer and envelope documents) and
// what the interface receives (peers, statuses, messages).
//
// Rules beyond the generic record rules:
// - Fields are declared in wire order; every field is always written, an
//   absent optional as null. Readers take an absent optional key like null.
// - The optional fields are exactly: a transfer's codeLanguage, the five room
//   fields of a collaboration announcement and peer, a room's projectName,
//   remoteUrl and branchName, and a status's room. Everything else is
//   required when read.
// - An announcement is accepted only when its protocol matches byte for byte
//   and it comes from another device; its kind is never examined.
// - A peer's host is the datagram's source address and its port the announced
//   one, never the datagram's source port.
// - Peers are listed most recently seen first; equal times by device name in
//   ascending byte order.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "records/record.hpp"
#include "records/record_schema.hpp"

namespace tovrane::lan {

// A millisecond time that travels between devices: written and read in the
// u128 document form, but refused from 2^64 on ("number out of range"), so
// that every transfer and message kept from a peer can be listed again in a
// command result.
enum class PeerMs : std::uint64_t {};

inline PeerMs peer_ms(records::u128 milliseconds) {
  return static_cast<PeerMs>(static_cast<std::uint64_t>(milliseconds));
}

}  // namespace tovrane::lan

namespace tovrane::records::detail {

template <>
struct Codec<lan::PeerMs> {
  static constexpr bool optional = false;
  static std::string expected() { return "u128"; }
  static void write(lan::PeerMs value, std::string& out) { write_u128(static_cast<std::uint64_t>(value), out); }
  static Result<Value> to_value(lan::PeerMs value) { return Value(static_cast<std::uint64_t>(value)); }
  static bool read(TextReader& reader, lan::PeerMs& out) {
    u128 wide = 0;
    if (!reader.read_u128(wide)) return false;
    if (wide > std::numeric_limits<std::uint64_t>::max()) return reader.fail("number out of range");
    out = static_cast<lan::PeerMs>(static_cast<std::uint64_t>(wide));
    return true;
  }
  static Result<void> from_value(const Value& value, lan::PeerMs& out) {
    u128 wide = 0;
    auto read = Codec<u128>::from_value(value, wide);
    if (!read.ok()) return read;
    out = static_cast<lan::PeerMs>(static_cast<std::uint64_t>(wide));
    return {};
  }
};

// The page sees it as the integer it is.
template <>
struct Schema<lan::PeerMs> {
  static void write(SchemaCatalog& catalog, std::string& out) { Schema<u128>::write(catalog, out); }
};

}  // namespace tovrane::records::detail

namespace tovrane::lan {

inline constexpr std::string_view share_protocol = "tovrane-lan-share-v1";
inline constexpr std::string_view collab_protocol = "tovrane-lan-collab-v1";
inline constexpr std::string_view announce_kind = "announce";

// ---- LAN share --------------------------------------------------------------

struct LanShareAnnouncement {
  std::string protocol;
  std::string kind;
  std::string device_id;
  std::string device_name;
  std::uint16_t port = 0;
  static constexpr std::string_view record_name = "LanShareAnnouncement";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(LanShareAnnouncement, (), (protocol, kind, device_id, device_name, port))

struct LanSharePeer {
  std::string device_id;
  std::string device_name;
  std::string host;
  std::uint16_t port = 0;
  records::u128 last_seen_ms = 0;
  static constexpr std::string_view record_name = "LanSharePeer";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(LanSharePeer, (), (device_id, device_name, host, port, last_seen_ms))

struct LanShareFileItem {
  std::string name;
  std::string relative_path;
  records::u64 size = 0;  // as the sender wrote it; never compared with bytes
  std::vector<std::uint8_t> bytes;
  static constexpr std::string_view record_name = "LanShareFileItem";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(LanShareFileItem, (), (name, relative_path, size, bytes))

struct LanShareTransfer {
  std::string id;
  std::string sender_id;
  std::string sender_name;
  std::string title;
  std::string message;
  std::optional<std::string> code_language;
  std::vector<LanShareFileItem> files;
  PeerMs created_at_ms{};
  static constexpr std::string_view record_name = "LanShareTransfer";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(LanShareTransfer, (),
                      (id, sender_id, sender_name, title, message, code_language, files, created_at_ms))

struct LanShareStatus {
  bool enabled = false;
  std::string device_id;
  std::string device_name;
  std::uint16_t port = 0;
  std::vector<LanSharePeer> peers;
  static constexpr std::string_view record_name = "LanShareStatus";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(LanShareStatus, (), (enabled, device_id, device_name, port, peers))

struct LanShareSelectedFile {
  std::string path;
  std::string name;
  records::u64 size = 0;
  static constexpr std::string_view record_name = "LanShareSelectedFile";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(LanShareSelectedFile, (), (path, name, size))

struct LanShareFileValidation {
  std::vector<LanShareSelectedFile> files;
  records::u64 total_size = 0;  // held at the u64 maximum
  records::u64 max_transfer_size = 0;
  static constexpr std::string_view record_name = "LanShareFileValidation";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(LanShareFileValidation, (), (files, total_size, max_transfer_size))

// ---- LAN collaboration -------------------------------------------------------

struct LanCollabAnnouncement {
  std::string protocol;
  std::string kind;
  std::string device_id;
  std::string device_name;
  std::uint16_t port = 0;
  std::optional<std::string> room_id;
  std::optional<std::string> room_name;
  std::optional<std::string> project_name;
  std::optional<std::string> branch_name;
  std::optional<std::string> lead_role;
  static constexpr std::string_view record_name = "LanCollabAnnouncement";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(LanCollabAnnouncement, (),
                      (protocol, kind, device_id, device_name, port, room_id, room_name, project_name, branch_name,
                       lead_role))

struct LanCollabPeer {
  std::string device_id;
  std::string device_name;
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> room_id;
  std::optional<std::string> room_name;
  std::optional<std::string> project_name;
  std::optional<std::string> branch_name;
  std::optional<std::string> lead_role;
  records::u128 last_seen_ms = 0;
  static constexpr std::string_view record_name = "LanCollabPeer";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(LanCollabPeer, (),
                      (device_id, device_name, host, port, room_id, room_name, project_name, branch_name, lead_role,
                       last_seen_ms))

struct LanCollabRoom {
  std::string id;
  std::string name;
  std::optional<std::string> project_name;
  std::optional<std::string> remote_url;
  std::optional<std::string> branch_name;
  std::string lead_role;
  std::string host_device_id;
  std::string host_device_name;
  records::u128 created_at_ms = 0;
  static constexpr std::string_view record_name = "LanCollabRoom";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(LanCollabRoom, (),
                      (id, name, project_name, remote_url, branch_name, lead_role, host_device_id, host_device_name,
                       created_at_ms))

struct LanCollabMessage {
  std::string id;
  std::string room_id;
  std::string sender_id;
  std::string sender_name;
  std::string sender_role;
  std::string kind;
  std::string body;
  PeerMs created_at_ms{};
  static constexpr std::string_view record_name = "LanCollabMessage";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(LanCollabMessage, (),
                      (id, room_id, sender_id, sender_name, sender_role, kind, body, created_at_ms))

struct LanCollabEnvelope {
  std::string protocol;
  LanCollabMessage message;
  static constexpr std::string_view record_name = "LanCollabEnvelope";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(LanCollabEnvelope, (), (protocol, message))

struct LanCollabStatus {
  bool enabled = false;
  std::string device_id;
  std::string device_name;
  std::uint16_t port = 0;
  std::optional<LanCollabRoom> room;
  std::vector<LanCollabPeer> peers;
  std::vector<LanCollabMessage> messages;
  static constexpr std::string_view record_name = "LanCollabStatus";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(LanCollabStatus, (), (enabled, device_id, device_name, port, room, peers, messages))

// ---- Announcements and peers -------------------------------------------------

LanShareAnnouncement make_share_announcement(std::string device_id, std::string device_name, std::uint16_t port);

// Without a room the five room fields stay absent; with one they copy the
// room's id, name, projectName, branchName and leadRole.
LanCollabAnnouncement make_collab_announcement(std::string device_id, std::string device_name, std::uint16_t port,
                                               const std::optional<LanCollabRoom>& room);

// The protocol must match byte for byte and the sender must not be this
// device; the kind is not looked at.
bool accepts_announcement(const LanShareAnnouncement& announcement, std::string_view own_device_id);
bool accepts_announcement(const LanCollabAnnouncement& announcement, std::string_view own_device_id);

// host: the datagram's IPv4 source address as dotted-decimal text.
LanSharePeer share_peer_from(const LanShareAnnouncement& announcement, std::string host, records::u128 received_ms);
LanCollabPeer collab_peer_from(const LanCollabAnnouncement& announcement, std::string host, records::u128 received_ms);

// Most recently seen first; equal times by device name, byte by byte.
void order_peers(std::vector<LanSharePeer>& peers);
void order_peers(std::vector<LanCollabPeer>& peers);

// ---- Names a peer chose ------------------------------------------------------

// The longest sender name kept from a peer, in code points (the page cuts
// names at the same length).
inline constexpr std::size_t peer_name_limit = 80;

// A name another device chose, as plain text: control characters (C0, DEL,
// C1) and direction marks, embeddings, overrides and isolates become spaces,
// runs of white space one space, the ends trimmed, and a longer name is cut
// to limit - 1 code points and "…". Invalid UTF-8 becomes U+FFFD.
std::string clean_peer_name(std::string_view name, std::size_t limit = peer_name_limit);

}  // namespace tovrane::lan
