// The managed states of LAN share and LAN collaboration.
//
// LanShareState: the service slot (the running service's identity and stop
// flag), the peer map keyed by deviceId, and the inbox of received
// transfers, newest first, at most 50 and at most `inbox_bytes` of texts
// and files together (the oldest give way); the contents of a large
// transfer wait on disk.
//
// Both peer maps keep at most `peers` devices: a new one pushes out the one
// heard from longest ago, so a flood of announcements costs no more.
//
// LanCollabState: the service slot, the current room, the peer map keyed by
// deviceId, the members admitted to the current room with the address each
// was admitted at, the messages of devices waiting to be admitted (a few
// per device, for a few devices), and the message log of the current room,
// at most 500 messages, one per id, in order of createdAtMs (arrival order
// among equal times).
//
// Every part sits behind its own lock that a throwing holder leaves
// unusable. The parts other than the service slot are shared handles so the
// discovery and connection threads can keep them past the call that started
// them. Lock order: the service slot may be held while one other part is
// taken; no two of the other parts are ever held together.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/guarded.hpp"
#include "lan/lan_network.hpp"
#include "lan/lan_records.hpp"
#include "records/result.hpp"

namespace tovrane::lan {

inline constexpr std::size_t inbox_limit = 50;
inline constexpr std::size_t message_log_limit = 500;
// A collaboration peer not heard from for longer than this is dropped.
inline constexpr records::u128 collab_peer_expiry_ms = 12000;

class ServiceLoop;
class ServiceLoops;
class InboxBody;

// What a LAN service lets peers cost it. Tests set small values.
struct LanLimits {
  std::size_t peers = 256;
  // Bytes of texts and files the share inbox keeps together.
  std::uint64_t inbox_bytes = std::uint64_t{64} << 20;
  // One inbox answer: at most this many transfers and, past the first, about
  // this many bytes of their written text.
  std::size_t inbox_page_transfers = 10;
  std::uint64_t inbox_page_bytes = std::uint64_t{16} << 20;
  // Room members a message goes to, and deliveries under way at once.
  std::size_t room_members = 64;
  std::size_t concurrent_deliveries = 8;
  // Messages held for devices waiting to be admitted: per device at most
  // this many and bytes of body, for at most this many devices.
  std::size_t held_messages = 8;
  std::size_t held_bytes = std::size_t{256} << 10;
  std::size_t held_devices = 32;
  // Connections one address opens at once, and each second after that.
  double new_connections_burst = 32;
  double new_connections_per_second = 8;
};

// A received transfer as the inbox keeps it.
struct InboxEntry {
  std::uint64_t number = 0;               // this entry's alone, to find it again
  LanShareTransfer transfer;              // its texts and files empty when `body` holds them
  std::shared_ptr<const InboxBody> body;  // none for a small transfer
  std::uint64_t bytes = 0;                // of its texts and files
  std::uint64_t written = 0;              // about the length of its text in an answer
};

// The identity of a running service and the loop that runs its network
// side (stopping it stops the service's listener and discovery); both
// services hold the same four fields.
struct LanServiceRuntime {
  std::string device_id;
  std::string device_name;
  std::uint16_t port = 0;
  std::shared_ptr<ServiceLoop> loop;
};
using LanShareRuntime = LanServiceRuntime;
using LanCollabRuntime = LanServiceRuntime;

using SharePeers = commands::Guarded<std::unordered_map<std::string, LanSharePeer>>;
using ShareInbox = commands::Guarded<std::deque<InboxEntry>>;
using CollabRoom = commands::Guarded<std::optional<LanCollabRoom>>;
using CollabPeers = commands::Guarded<std::unordered_map<std::string, LanCollabPeer>>;
using MessageLog = commands::Guarded<std::vector<LanCollabMessage>>;
// Where an admitted member is reached and heard from: the address it was
// admitted (or joined) at. Announcing a room's id is not enough to take part
// in it, and announcing a member's id from elsewhere does not move it.
struct MemberAddress {
  std::string host;
  std::uint16_t port = 0;
};
using CollabMembers = commands::Guarded<std::map<std::string, MemberAddress>>;
// What a device sent to this room before the host's word on it (its join
// message above all), with the address each came from: admitted at that
// address, they join the log; refused, they go.
struct HeldMessage {
  std::string source;
  LanCollabMessage message;
};
struct HeldMessages {
  std::vector<HeldMessage> messages;
  std::size_t bytes = 0;
  std::uint64_t last_held = 0;  // order of arrival, to push out the stalest device
};
using CollabHeld = commands::Guarded<std::map<std::string, HeldMessages>>;

struct LanShareState {
  LanShareState();
  ~LanShareState();
  LanNetwork network = LanNetwork::from_environment();
  LanLimits limits;
  commands::Guarded<std::optional<LanShareRuntime>> service{"LAN share state is unavailable"};
  std::shared_ptr<SharePeers> peers = std::make_shared<SharePeers>("LAN share peers are unavailable");
  std::shared_ptr<ShareInbox> inbox = std::make_shared<ShareInbox>("LAN share inbox is unavailable");
  // Every run's loop, so teardown can wait for the threads.
  std::unique_ptr<ServiceLoops> loops;
};

struct LanCollabState {
  LanCollabState();
  ~LanCollabState();
  LanNetwork network = LanNetwork::from_environment();
  LanLimits limits;
  commands::Guarded<std::optional<LanCollabRuntime>> service{"Local collaboration state is unavailable"};
  std::shared_ptr<CollabRoom> room = std::make_shared<CollabRoom>("Local collaboration room is unavailable");
  std::shared_ptr<CollabPeers> peers = std::make_shared<CollabPeers>("Local collaboration peers are unavailable");
  std::shared_ptr<MessageLog> messages = std::make_shared<MessageLog>("Local collaboration messages are unavailable");
  std::shared_ptr<CollabMembers> members =
      std::make_shared<CollabMembers>("Local collaboration members are unavailable");
  std::shared_ptr<CollabHeld> held = std::make_shared<CollabHeld>("Local collaboration messages are unavailable");
  std::unique_ptr<ServiceLoops> loops;
};

// ---- LAN share ----------------------------------------------------------------

struct AddedTransfer {
  bool stored = false;            // false: larger than the whole inbox keeps
  std::size_t made_room_for = 0;  // older transfers removed for the byte bound
  std::uint64_t to_disk = 0;      // nonzero: the entry for keep_on_disk
};

// Puts the transfer at the front and keeps the newest 50, and of those as
// many as fit in `byte_limit` together (texts and files); a transfer larger
// than that alone is not stored. It is held in memory: contents of 64 KiB
// and more together are then to go to disk with keep_on_disk, which the
// receiver runs away from the connection, so the sender need not wait for
// the disk.
Result<AddedTransfer> add_transfer(ShareInbox& inbox, LanShareTransfer transfer,
                                   std::uint64_t byte_limit = LanLimits{}.inbox_bytes);

// Writes the contents of entry `number` (AddedTransfer::to_disk) to disk and
// lets go of them in memory. An entry no longer in the inbox is left alone;
// on a failure to write, the entry stays in memory and the error is answered.
Result<void> keep_on_disk(ShareInbox& inbox, std::uint64_t number);

// Part of the inbox, newest first: from `offset`, at most `count`
// transfers and, past the first, about `byte_budget` bytes of their text
// (files' bytes written as number lists included).
Result<std::vector<LanShareTransfer>> inbox_transfers(ShareInbox& inbox, std::size_t offset = 0,
                                                      std::size_t count = inbox_limit,
                                                      std::uint64_t byte_budget = UINT64_MAX);

// Replaces any earlier entry of the same device; a new device in a full map
// pushes out the one heard from longest ago. False when the map is unusable
// (the peer is then not stored). `added`, when given, tells whether the
// map held no entry of that device before.
bool remember_peer(SharePeers& peers, LanSharePeer peer, std::size_t limit = LanLimits{}.peers, bool* added = nullptr);

// A copy of the map in listing order; empty when the map is unusable.
std::vector<LanSharePeer> peers_in_order(SharePeers& peers);

// The status for a service slot the caller already holds.
LanShareStatus share_status(const std::optional<LanShareRuntime>& service, SharePeers& peers);
// The same, taking the service lock itself.
Result<LanShareStatus> share_status(LanShareState& state);

// ---- LAN collaboration ----------------------------------------------------------

// Whether adding a message cuts the log back to 500: an arrival does; this
// device's own messages (a send, the join message) never push one out.
enum class LogBound { cut, keep_all };

// Stores the message unless the same sender's message of that id is logged
// already and keeps the log in createdAtMs order; with LogBound::cut it
// drops the oldest beyond 500. Answers whether the message is in the log
// afterwards: false for a repeat and for one older than the 500 kept.
Result<bool> add_message(MessageLog& log, LanCollabMessage message, LogBound bound = LogBound::cut);

// How far ahead of this device's clock a peer's message time may be. A
// later time is taken as the time of arrival: one stamped far ahead would
// otherwise stay newest and push every later message out of the log.
inline constexpr records::u128 peer_clock_skew_ms = 60000;
// The message's time as this device keeps it.
PeerMs received_time(PeerMs created_at_ms, records::u128 now_ms);
// Whether a received message is dated before the newest message the log
// holds from any other sender by more than the allowed clock skew: a time
// its sender chose so as to stand before what others said. False when the
// log is unusable.
bool predates_log(MessageLog& log, const LanCollabMessage& message);

// A copy of the log in log order.
Result<std::vector<LanCollabMessage>> logged_messages(MessageLog& log);

bool remember_peer(CollabPeers& peers, LanCollabPeer peer, std::size_t limit = LanLimits{}.peers,
                   bool* added = nullptr);
std::vector<LanCollabPeer> peers_in_order(CollabPeers& peers);

// Removes the peers last seen more than 12000 ms before now_ms and answers
// their device ids; nothing when the map is unusable.
std::vector<std::string> drop_expired_peers(CollabPeers& peers, records::u128 now_ms);

// The status for a service slot the caller already holds: a stopped service
// shows no identity and no room; an unusable room shows none, an unusable
// peer map or log shows empty lists.
LanCollabStatus collab_status(const std::optional<LanCollabRuntime>& service, LanCollabState& state);
Result<LanCollabStatus> collab_status(LanCollabState& state);

}  // namespace tovrane::lan
