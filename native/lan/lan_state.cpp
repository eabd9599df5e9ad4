/*
 * Holds the shared state of LAN sharing and collaboration: an inbox of transfers, maps of peers
 * and a message log in time order. A transfer enters through add_transfer, can be moved to disk by
 * keep_on_disk under the number returned for it, and is read back in pages by inbox_transfers.
 * Each container has its own lock, and file access, sorting and the release of large contents are
 * kept outside it. The status functions hold the service lock while they take the others, so code
 * needing both must lock the service first.
 */
#include "lan/lan_state.hpp"

#include <algorithm>
#include <atomic>
#include <type_traits>
#include <utility>

#include "lan/inbox_body.hpp"
#include "lan/service_loop.hpp"

namespace tovrane::lan {

LanShareState::LanShareState() : loops(std::make_unique<ServiceLoops>()) {}
// The loops' threads use the peer map and inbox: they end first.
LanShareState::~LanShareState() { loops->halt_all(); }
LanCollabState::LanCollabState() : loops(std::make_unique<ServiceLoops>()) {}
// The collaboration threads must likewise end before the members they use are destroyed.
LanCollabState::~LanCollabState() { loops->halt_all(); }

namespace {

// From 65536 content bytes on, add_transfer returns the entry's number, with which keep_on_disk
// can be called; below that it returns 0.
constexpr std::uint64_t kept_in_memory = 64 * 1024;

// The keys, quotes and numbers of a transfer's text around its contents, and
// of each file's.
constexpr std::uint64_t transfer_frame = 192;
constexpr std::uint64_t file_frame = 64;

// Shared by all inboxes. Numbers start at 1, which leaves 0 free to mean that there is nothing to
// store.
std::atomic<std::uint64_t> next_entry{0};

}  // namespace

// Puts the new transfer at the front and drops entries from the back, the oldest, until the byte
// and count limits hold. A transfer that exceeds the byte limit by itself is turned away before
// any entry is dropped for it.
Result<AddedTransfer> add_transfer(ShareInbox& inbox, LanShareTransfer transfer, std::uint64_t byte_limit) {
  InboxEntry entry;
  // Two sizes are kept: bytes counts raw contents against the inbox limit, while written estimates
  // the JSON text for paging. Two files start at 192 + 2 * 64 = 320.
  entry.written = transfer_frame + file_frame * transfer.files.size();
  each_content(transfer, [&entry]<class Part>(const Part& part) {
    entry.bytes += part.size();
    if constexpr (std::is_same_v<Part, std::vector<std::uint8_t>>)
      entry.written += records::detail::byte_list_length(part.data(), part.size());
    else
      entry.written += part.size();
  });
  if (entry.bytes > byte_limit) {
    TRY(inbox.lock());  // an unusable inbox says so first
    return AddedTransfer{};
  }
  entry.number = next_entry.fetch_add(1) + 1;
  entry.transfer = std::move(transfer);
  // The number is read here because entry is moved into the inbox below.
  AddedTransfer added{true, 0, entry.bytes >= kept_in_memory ? entry.number : 0};
  // Removed entries close their files after the lock is given back.
  std::deque<InboxEntry> removed;
  {
    auto locked = TRY(inbox.lock());
    auto& entries = *locked;
    // With a limit of 100, kept entries of 60 and 30 (the older) and a new one of 50, the total is
    // 140. Dropping 30 and then 60 leaves 50. The new entry fits by itself, so the loop ends
    // before reaching it.
    std::uint64_t total = entry.bytes;
    for (const auto& kept : entries) total += kept.bytes;
    entries.push_front(std::move(entry));
    while (total > byte_limit) {
      total -= entries.back().bytes;
      removed.push_back(std::move(entries.back()));
      entries.pop_back();
      ++added.made_room_for;
    }
    // Entries dropped for the count limit are not added to made_room_for.
    while (entries.size() > inbox_limit) {
      removed.push_back(std::move(entries.back()));
      entries.pop_back();
    }
  }
  return added;
}

Result<void> keep_on_disk(ShareInbox& inbox, std::uint64_t number) {
  auto numbered = [number](const InboxEntry& entry) { return entry.number == number; };
  // A copy is written, so that readers of the inbox never wait for the disk.
  LanShareTransfer contents;
  {
    auto locked = TRY(inbox.lock());
    const auto entry = std::find_if(locked->begin(), locked->end(), numbered);
    // An entry that is gone or already stored counts as success.
    if (entry == locked->end() || entry->body) return {};
    contents = entry->transfer;
  }
  auto body = TRY(InboxBody::store(contents));
  // The contents in memory are let go of after the lock is given back.
  LanShareTransfer released;
  auto locked = TRY(inbox.lock());
  // The search is repeated because the inbox may have changed while the file was written, which
  // makes the earlier iterator unusable.
  const auto entry = std::find_if(locked->begin(), locked->end(), numbered);
  if (entry == locked->end()) return {};
  entry->body = std::move(body);
  released = std::exchange(entry->transfer, std::move(contents));
  return {};
}

Result<std::vector<LanShareTransfer>> inbox_transfers(ShareInbox& inbox, std::size_t offset, std::size_t count,
                                                      std::uint64_t byte_budget) {
  std::vector<InboxEntry> page;
  {
    auto locked = TRY(inbox.lock());
    std::uint64_t bytes = 0;
    for (std::size_t index = offset; index < locked->size() && page.size() < count; ++index) {
      const InboxEntry& entry = (*locked)[index];
      // The first entry is taken whatever its size, so paging can move past a large one. The
      // minimum keeps the subtraction from wrapping: with a budget of 1000 and 1500 already taken,
      // 0 remains.
      if (!page.empty() && entry.written > byte_budget - std::min(byte_budget, bytes)) break;
      bytes += entry.written;
      page.push_back(entry);
    }
  }
  // Contents on disk are read without holding the inbox.
  std::vector<LanShareTransfer> transfers;
  transfers.reserve(page.size());
  for (auto& entry : page) {
    if (entry.body) {
      // One unreadable body fails the whole page, so the caller never gets a list with a silent
      // gap.
      auto loaded = entry.body->load_into(entry.transfer);
      if (!loaded.ok()) return make_error("Failed to read a stored LAN transfer: " + loaded.error());
    }
    transfers.push_back(std::move(entry.transfer));
  }
  return transfers;
}

namespace {

// Returns false only when the lock fails, and then leaves added untouched.
template <class PeerMap, class Peer>
bool store_peer(PeerMap& peers, Peer peer, std::size_t limit, bool* added) {
  auto locked = peers.lock();
  if (!locked.ok()) return false;
  auto& map = **locked;
  const bool known = map.contains(peer.device_id);
  if (added != nullptr) *added = !known;
  // Replacing a known peer doesn't grow the map, so only a new one pushes out those seen longest
  // ago. A limit of 0 acts as 1.
  if (!known)
    while (!map.empty() && map.size() >= std::max<std::size_t>(limit, 1)) {
      auto oldest = std::min_element(map.begin(), map.end(), [](const auto& left, const auto& right) {
        return left.second.last_seen_ms < right.second.last_seen_ms;
      });
      map.erase(oldest);
    }
  // The key is copied first, since peer is moved in the same call.
  std::string key = peer.device_id;
  map.insert_or_assign(std::move(key), std::move(peer));
  return true;
}

template <class PeerMap, class Peer>
std::vector<Peer> copy_in_order(PeerMap& peers) {
  std::vector<Peer> listed;
  {
    auto locked = peers.lock();
    if (!locked.ok()) return listed;
    listed.reserve((*locked)->size());
    for (const auto& [device_id, peer] : **locked) listed.push_back(peer);
  }
  order_peers(listed);
  return listed;
}

}  // namespace

bool remember_peer(SharePeers& peers, LanSharePeer peer, std::size_t limit, bool* added) {
  return store_peer(peers, std::move(peer), limit, added);
}

std::vector<LanSharePeer> peers_in_order(SharePeers& peers) { return copy_in_order<SharePeers, LanSharePeer>(peers); }

LanShareStatus share_status(const std::optional<LanShareRuntime>& service, SharePeers& peers) {
  LanShareStatus status;
  if (service) {
    status.enabled = true;
    status.device_id = service->device_id;
    status.device_name = service->device_name;
    status.port = service->port;
  }
  status.peers = peers_in_order(peers);
  return status;
}

Result<LanShareStatus> share_status(LanShareState& state) {
  auto service = TRY(state.service.lock());
  return share_status(*service, *state.peers);
}

Result<bool> add_message(MessageLog& log, LanCollabMessage message, LogBound bound) {
  auto locked = TRY(log.lock());
  auto& messages = *locked;
  const bool logged = std::any_of(messages.begin(), messages.end(), [&](const LanCollabMessage& entry) {
    // The id alone is not enough, as two senders may use the same one.
    return entry.id == message.id && entry.sender_id == message.sender_id;
  });
  if (logged) return false;
  // The log is always in order, so inserting after every message of the same
  // or an earlier time keeps it ordered and keeps arrival order among ties.
  auto place = std::upper_bound(
      messages.begin(), messages.end(), message.created_at_ms,
      [](PeerMs created_at_ms, const LanCollabMessage& entry) { return created_at_ms < entry.created_at_ms; });
  // Worked out before the insertion, which invalidates place. In a log exactly at its limit, a
  // message older than all others is inserted first and cut at once, so the result is false.
  const bool kept = bound == LogBound::keep_all || messages.size() < message_log_limit || place != messages.begin();
  messages.insert(place, std::move(message));
  if (bound == LogBound::cut && messages.size() > message_log_limit)
    messages.erase(messages.begin(),
                   messages.begin() + static_cast<std::ptrdiff_t>(messages.size() - message_log_limit));
  return kept;
}

// A time further ahead than the allowed skew becomes the present, so a fast clock can't pin a
// message to the end of the log. Past times stay as they are.
PeerMs received_time(PeerMs created_at_ms, records::u128 now_ms) {
  const auto stamped = static_cast<records::u128>(static_cast<std::uint64_t>(created_at_ms));
  return stamped > now_ms + peer_clock_skew_ms ? peer_ms(now_ms) : created_at_ms;
}

bool predates_log(MessageLog& log, const LanCollabMessage& message) {
  auto locked = log.lock();
  if (!locked.ok()) return false;
  const auto stamped = static_cast<records::u128>(static_cast<std::uint64_t>(message.created_at_ms));
  // The log is in time order: the newest from another sender is the last one.
  const auto& messages = **locked;
  for (auto entry = messages.rbegin(); entry != messages.rend(); ++entry) {
    // The sender's own messages say nothing about how its clock compares with others, so they are
    // skipped.
    if (entry->sender_id == message.sender_id) continue;
    return stamped + peer_clock_skew_ms < static_cast<records::u128>(static_cast<std::uint64_t>(entry->created_at_ms));
  }
  return false;
}

Result<std::vector<LanCollabMessage>> logged_messages(MessageLog& log) {
  auto locked = TRY(log.lock());
  return *locked;
}

bool remember_peer(CollabPeers& peers, LanCollabPeer peer, std::size_t limit, bool* added) {
  return store_peer(peers, std::move(peer), limit, added);
}

std::vector<LanCollabPeer> peers_in_order(CollabPeers& peers) {
  return copy_in_order<CollabPeers, LanCollabPeer>(peers);
}

std::vector<std::string> drop_expired_peers(CollabPeers& peers, records::u128 now_ms) {
  std::vector<std::string> dropped;
  auto locked = peers.lock();
  if (!locked.ok()) return dropped;
  auto& map = **locked;
  for (auto entry = map.begin(); entry != map.end();) {
    // A peer stamped after now (clock stepped back) is not expired.
    const records::u128 last_seen = entry->second.last_seen_ms;
    // The first comparison guards the unsigned subtraction: with now at 70 and a peer seen at 77,
    // the difference would wrap to a huge age.
    if (now_ms > last_seen && now_ms - last_seen > collab_peer_expiry_ms) {
      // The id is copied before erase destroys the key.
      dropped.push_back(entry->first);
      entry = map.erase(entry);
    } else {
      ++entry;
    }
  }
  return dropped;
}

LanCollabStatus collab_status(const std::optional<LanCollabRuntime>& service, LanCollabState& state) {
  LanCollabStatus status;
  if (service) {
    status.enabled = true;
    status.device_id = service->device_id;
    status.device_name = service->device_name;
    status.port = service->port;
    // The room is reported only while the service runs; peers and messages are listed either way.
    // A lock that fails leaves its part of the status at the default.
    if (auto room = state.room->lock(); room.ok()) status.room = **room;
  }
  status.peers = peers_in_order(*state.peers);
  if (auto messages = state.messages->lock(); messages.ok()) status.messages = **messages;
  return status;
}

Result<LanCollabStatus> collab_status(LanCollabState& state) {
  auto service = TRY(state.service.lock());
  return collab_status(*service, state);
}

}  // namespace tovrane::lan
