#include "lan/collab_service.hpp"
#include "text/white_space.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "lan/lan_discovery.hpp"
#include "lan/lan_events.hpp"
#include "lan/lan_network.hpp"
#include "lan/service_loop.hpp"

namespace tovrane::lan {

namespace {

using Service = std::optional<LanCollabRuntime>;

bool is_fresh(records::u128 last_seen_ms, records::u128 now) {
  return now <= last_seen_ms || now - last_seen_ms <= collab_peer_expiry_ms;
}

void clear_log(LanCollabState& state) {
  if (auto log = state.messages->lock(); log.ok()) (*log)->clear();
}

void set_room(LanCollabState& state, std::optional<LanCollabRoom> room) {
  if (auto slot = state.room->lock(); slot.ok()) **slot = std::move(room);
}

// A new set of members (a new room, or none) holds nothing for anyone yet.
void set_members(LanCollabState& state, std::map<std::string, MemberAddress> members) {
  if (auto slot = state.members->lock(); slot.ok()) **slot = std::move(members);
  if (auto held = state.held->lock(); held.ok()) (*held)->clear();
}

// Where an admitted member was admitted at; nothing for a device that is
// not a member.
std::optional<MemberAddress> member_address(LanCollabState& state, const std::string& device_id) {
  auto slot = state.members->lock();
  if (!slot.ok()) return std::nullopt;
  auto found = (*slot)->find(device_id);
  if (found == (*slot)->end()) return std::nullopt;
  return found->second;
}

void forget_peer(LanCollabState& state, const std::string& device_id) {
  if (auto peers = state.peers->lock(); peers.ok()) (*peers)->erase(device_id);
}

// Keeps a message of a device that is not a member (yet) until the host's
// word on it. Bounded per device and in devices: a full device keeps its
// first messages (the join message comes first), and a new device pushes
// out the one that sent last longest ago.
void hold_message(LanCollabState& state, std::string source, LanCollabMessage message) {
  static std::atomic<std::uint64_t> arrivals{0};
  const LanLimits& limits = state.limits;
  auto held = state.held->lock();
  if (!held.ok()) return;
  auto& devices = **held;
  if (!devices.contains(message.sender_id) && devices.size() >= limits.held_devices && !devices.empty()) {
    auto stalest = std::min_element(devices.begin(), devices.end(), [](const auto& left, const auto& right) {
      return left.second.last_held < right.second.last_held;
    });
    devices.erase(stalest);
  }
  if (limits.held_devices == 0) return;
  const auto [found, added] = devices.try_emplace(message.sender_id);
  HeldMessages& entry = found->second;
  const std::size_t bytes = message.body.size();
  if (entry.messages.size() >= limits.held_messages || bytes > limits.held_bytes - entry.bytes) {
    if (added) devices.erase(found);
    return;
  }
  entry.bytes += bytes;
  entry.last_held = ++arrivals;
  entry.messages.push_back({std::move(source), std::move(message)});
}

// Takes out everything held for a device; answers what came from `host`.
std::vector<LanCollabMessage> take_held(LanCollabState& state, const std::string& device_id,
                                        const std::optional<std::string>& host) {
  std::vector<LanCollabMessage> taken;
  auto held = state.held->lock();
  if (!held.ok()) return taken;
  auto found = (*held)->find(device_id);
  if (found == (*held)->end()) return taken;
  for (auto& entry : found->second.messages)
    if (host && entry.source == *host) taken.push_back(std::move(entry.message));
  (*held)->erase(found);
  return taken;
}

// A device is a member now: what it sent from the address it was admitted
// at joins the log, as if it had arrived now.
void release_held(commands::Application& app, LanCollabState& state, const std::string& device_id) {
  const auto member = member_address(state, device_id);
  if (!member) return;
  std::optional<std::string> room_id;
  if (auto slot = state.room->lock(); slot.ok() && **slot) room_id = (**slot)->id;
  for (auto& message : take_held(state, device_id, member->host)) {
    if (message.room_id != room_id) continue;
    (void)add_message(*state.messages, message);
    emit(app, collab_message_received_event, message);
  }
}

// Whether the message was taken; one that does not read is refused. A
// message of another protocol or room is taken and dropped, as peers expect.
bool receive_message(commands::Application& app, LanCollabState& state, ReceivedDocument document) {
  switch (document.end) {
    case ReceivedDocument::End::failed:
      emit(app, collab_error_event, "Failed to read collaboration message: " + document.error);
      return false;
    case ReceivedDocument::End::too_large:
      emit(app, collab_error_event, std::string("Incoming collaboration message is too large."));
      return false;
    case ReceivedDocument::End::complete:
      break;
  }
  auto envelope = records::read_document<LanCollabEnvelope>(document.text);
  if (!envelope.ok()) {
    emit(app, collab_error_event, "Invalid collaboration message: " + envelope.error());
    return false;
  }
  if (envelope->protocol != collab_protocol) return true;
  // A message of another room (or with no room here) has no log to go to.
  bool for_this_room = false;
  if (auto slot = state.room->lock(); slot.ok()) for_this_room = **slot && (**slot)->id == envelope->message.room_id;
  if (!for_this_room) return true;
  envelope->message.created_at_ms = received_time(envelope->message.created_at_ms, now_ms());
  envelope->message.sender_name = clean_peer_name(envelope->message.sender_name);
  const std::string sender = envelope->message.sender_id;
  // Dated before what others said by more than a clock can be off: it would
  // stand in the log before messages it never saw.
  if (predates_log(*state.messages, envelope->message)) {
    std::fprintf(stderr,
                 "[LAN] Dropped a room message from %s: it is dated more than a minute before the room's log.\n",
                 sender.c_str());
    return true;
  }
  const auto member = member_address(state, sender);
  if (!member) {
    // Held until the host's word on the device; an admission that came in
    // meanwhile takes it at once.
    hold_message(state, document.source, std::move(envelope->message));
    release_held(app, state, sender);
    return true;
  }
  // The sender id is only what the sender claims: it must come from the
  // address that member was admitted at, whatever has been announced since.
  if (member->host != document.source) {
    std::fprintf(stderr, "[LAN] Dropped a room message claiming to be from %s: it came from %s, not %s.\n",
                 sender.c_str(), document.source.c_str(), member->host.c_str());
    return true;
  }
  (void)add_message(*state.messages, envelope->message);
  emit(app, collab_message_received_event, envelope->message);
  return true;
}

// Binds the listener and makes the identity of a new run; nothing runs yet.
Result<LanCollabRuntime> open_run(LanCollabState& state, const std::optional<std::string>& device_name) {
  auto loop = state.loops->make();
  if (auto failure = loop->listen(state.network.interface_address))
    return make_error((failure->at_bind ? "Failed to start collaboration listener: "
                                        : "Failed to read collaboration listener address: ") +
                      failure->text);
  return LanCollabRuntime{make_device_id(), local_device_identity(device_name), loop->port(), loop};
}

// Starts accepting and announcing; the room slot is already set, so the
// first announcement carries it.
Result<void> launch_run(commands::Application& app, LanCollabState& state, const LanCollabRuntime& runtime) {
  DocumentLimits limits = document_limits(max_envelope_document, max_concurrent_collab_connections, state.limits);
  limits.total_limit = std::chrono::seconds(60);
  LanCollabState* shared = &state;
  runtime.loop->accept_documents(
      limits, [&app, shared](ReceivedDocument document) { return receive_message(app, *shared, std::move(document)); },
      [&app](std::string text) { emit(app, collab_error_event, "Collaboration listener failed: " + text); });
  start_collab_discovery(*runtime.loop, app, state.network, {runtime.device_id, runtime.device_name, runtime.port},
                         state.room, state.peers, state.members, state.limits.peers);
  if (auto started = runtime.loop->start(); !started.ok()) {
    runtime.loop->halt();
    return make_error("Failed to start collaboration listener: " + started.error());
  }
  return {};
}

LanCollabRoom hosted_room(const LanCollabRuntime& runtime, std::string name, const RoomRequest& request) {
  LanCollabRoom room;
  room.id = "lan-room-" + unique_stamp();
  room.name = std::move(name);
  room.project_name = request.project_name;
  room.remote_url = request.remote_url;
  room.branch_name = request.branch_name;
  room.lead_role = request.lead_role.value_or("FULLSTACK");
  room.host_device_id = runtime.device_id;
  room.host_device_name = runtime.device_name;
  room.created_at_ms = now_ms();
  return room;
}

// A room whose announcement outgrows a receiver's datagram buffer is dropped
// by every device that hears it: nobody nearby could ever find it.
Result<LanCollabRoom> findable_room(const LanCollabRuntime& runtime, const std::string& name,
                                    const RoomRequest& request) {
  LanCollabRoom room = hosted_room(runtime, name, request);
  const std::string announcement =
      records::to_document(make_collab_announcement(runtime.device_id, runtime.device_name, runtime.port, room));
  if (announcement.size() > collab_datagram_limit)
    return make_error("The room name is too long for nearby devices to find the room. Use a shorter name.");
  return room;
}

// Clears the log and starts it with the hosting notice.
void open_log(LanCollabState& state, const LanCollabRuntime& runtime, const LanCollabRoom& room) {
  auto log = state.messages->lock();
  if (!log.ok()) return;
  (*log)->clear();
  LanCollabMessage notice;
  notice.id = "lan-system-" + unique_stamp();
  notice.room_id = room.id;
  notice.sender_id = runtime.device_id;
  notice.sender_name = "Tovrane";
  notice.sender_role = "SYSTEM";
  notice.kind = "SYSTEM";
  notice.body = runtime.device_name + " is hosting " + room.name + " on the local network.";
  notice.created_at_ms = peer_ms(now_ms());
  (*log)->push_back(std::move(notice));
}

// The envelope's text, or the refusal of one that is too large.
Result<std::string> envelope_document(const LanCollabMessage& message) {
  std::string document = records::to_document(LanCollabEnvelope{std::string(collab_protocol), message});
  if (document.size() > max_envelope_document)
    return make_error("Collaboration messages are currently limited to 512 KB.");
  return document;
}

Result<void> deliver_envelope(const LanCollabPeer& peer, std::string_view document) {
  auto connection = TRY(connect_to_peer(peer.host, peer.port, peer.device_name));
  auto written = write_document_to(*connection, document, std::chrono::seconds(10));
  if (!written.ok()) return make_error("Failed to send collaboration message: " + written.error());
  return {};
}

// The members heard from within the expiry, most recently heard first, each
// at the address it was admitted at.
std::vector<LanCollabPeer> fresh_room_peers(LanCollabState& state, const std::string& room_id) {
  std::vector<LanCollabPeer> members;
  const records::u128 now = now_ms();
  {
    auto peers = state.peers->lock();
    if (!peers.ok()) return members;
    for (const auto& [device_id, peer] : **peers)
      if (peer.room_id == room_id && is_fresh(peer.last_seen_ms, now)) members.push_back(peer);
  }
  std::erase_if(members, [&state](LanCollabPeer& peer) {
    const auto admitted = member_address(state, peer.device_id);
    if (!admitted) return true;
    peer.host = admitted->host;
    peer.port = admitted->port;
    return false;
  });
  std::stable_sort(members.begin(), members.end(), [](const LanCollabPeer& left, const LanCollabPeer& right) {
    return left.last_seen_ms > right.last_seen_ms;
  });
  return members;
}

// The deliveries of one message, shared by the lanes that make them.
struct Deliveries {
  std::vector<LanCollabPeer> recipients;
  std::string document;
  std::vector<std::optional<std::string>> failures;
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t next = 0;
  std::size_t active = 0;
};

// Takes recipients one by one until none is left.
void run_lane(Deliveries& deliveries) {
  for (;;) {
    std::size_t index = 0;
    {
      std::lock_guard lock(deliveries.mutex);
      if (deliveries.next >= deliveries.recipients.size()) return;
      index = deliveries.next++;
      ++deliveries.active;
    }
    std::optional<std::string> failure;
    try {
      auto delivered = deliver_envelope(deliveries.recipients[index], deliveries.document);
      if (!delivered.ok()) failure = delivered.error();
    } catch (const std::exception& error) {
      failure = std::string("Failed to send collaboration message: ") + error.what();
    } catch (...) {
      failure = "Failed to send collaboration message: the delivery stopped unexpectedly";
    }
    std::lock_guard lock(deliveries.mutex);
    deliveries.failures[index] = std::move(failure);
    --deliveries.active;
    deliveries.idle.notify_all();
  }
}

// Delivers to every recipient, at most `lanes` at once: this thread is one
// lane and the others are jobs of the blocking pool. A lane the pool cannot
// start leaves its work to the lanes that run. Answers the last failure in
// recipient order.
std::optional<std::string> deliver_to_all(commands::BlockingPool& pool, std::vector<LanCollabPeer> recipients,
                                          std::string document, std::size_t lanes) {
  auto deliveries = std::make_shared<Deliveries>();
  deliveries->failures.resize(recipients.size());
  deliveries->recipients = std::move(recipients);
  deliveries->document = std::move(document);
  const std::size_t helpers = std::min(std::max<std::size_t>(lanes, 1), deliveries->recipients.size()) - 1;
  for (std::size_t helper = 0; helper < helpers; ++helper) {
    try {
      pool.submit([deliveries] { run_lane(*deliveries); });
    } catch (const std::system_error&) {
      break;
    }
  }
  run_lane(*deliveries);
  std::unique_lock lock(deliveries->mutex);
  deliveries->idle.wait(lock, [&] { return deliveries->active == 0; });
  std::optional<std::string> last;
  for (auto& failure : deliveries->failures)
    if (failure) last = std::move(failure);
  return last;
}

}  // namespace

Result<void> send_collab_message(const LanCollabPeer& peer, const LanCollabMessage& message) {
  auto document = TRY(envelope_document(message));
  return deliver_envelope(peer, document);
}

Result<LanCollabStatus> lan_collab_start(commands::Application& app, LanCollabState& state, RoomRequest request) {
  auto service = TRY(state.service.lock());
  const std::string room_name(request.room_name ? text::trim_white_space(*request.room_name) : std::string_view());
  if (!*service) {
    LanCollabRuntime runtime = TRY(open_run(state, request.device_name));
    std::optional<LanCollabRoom> room;
    if (!room_name.empty()) room = TRY(findable_room(runtime, room_name, request));
    set_room(state, room);
    set_members(state, {});
    clear_log(state);
    if (room) open_log(state, runtime, *room);
    if (auto launched = launch_run(app, state, runtime); !launched.ok()) {
      set_room(state, std::nullopt);
      clear_log(state);
      return std::move(launched).take_error();
    }
    *service = std::move(runtime);
  } else if (!room_name.empty()) {
    LanCollabRoom room = TRY(findable_room(**service, room_name, request));
    set_room(state, room);
    set_members(state, {});
    open_log(state, **service, room);
  } else {
    return collab_status(*service, state);
  }
  LanCollabStatus status = collab_status(*service, state);
  emit(app, collab_status_event, status);
  return status;
}

Result<LanCollabStatus> lan_collab_stop(commands::Application& app, LanCollabState& state) {
  auto service = TRY(state.service.lock());
  if (*service) {
    (*service)->loop->stop();
    service->reset();
  }
  set_room(state, std::nullopt);
  set_members(state, {});
  if (auto peers = state.peers->lock(); peers.ok()) (*peers)->clear();
  clear_log(state);
  LanCollabStatus status = collab_status(*service, state);
  emit(app, collab_status_event, status);
  return status;
}

Result<LanCollabStatus> lan_collab_status(LanCollabState& state) { return collab_status(state); }

Result<std::vector<LanCollabMessage>> lan_collab_messages(LanCollabState& state) {
  return logged_messages(*state.messages);
}

Result<LanCollabStatus> lan_collab_leave_room(commands::Application& app, LanCollabState& state) {
  auto service = TRY(state.service.lock());
  if (!*service) return make_error("Local collaboration discovery is not running.");
  set_room(state, std::nullopt);
  set_members(state, {});
  clear_log(state);
  LanCollabStatus status = collab_status(*service, state);
  emit(app, collab_status_event, status);
  return status;
}

commands::Task<Result<LanCollabStatus>> lan_collab_join_room(commands::Application& app, LanCollabState& state,
                                                             LanCollabPeer peer,
                                                             std::optional<std::string> device_name) {
  if (!peer.room_id) co_return make_error("Selected device is not hosting a room.");
  const std::string room_id = *peer.room_id;
  const std::string room_name = peer.room_name.value_or("Local agent room");

  // The host is joined at the address it was picked at: a record of the
  // same device announced from elsewhere since does not redirect the join.
  LanCollabPeer target = std::move(peer);
  if (auto peers = state.peers->lock(); peers.ok()) {
    auto known = (*peers)->find(target.device_id);
    if (known != (*peers)->end() && known->second.host == target.host) target = known->second;
  }
  if (!is_fresh(target.last_seen_ms, now_ms())) {
    forget_peer(state, target.device_id);
    emit(app, collab_peer_lost_event, target.device_id);
    co_return make_error(target.device_name + " has left the network, so " + room_name +
                         " can't be joined. It was removed from the list.");
  }

  LanCollabMessage join;
  {
    auto service = state.service.lock();
    if (!service.ok()) co_return std::move(service).take_error();
    Service& running = **service;
    const bool starting = !running;
    if (starting) {
      auto runtime = open_run(state, device_name);
      if (!runtime.ok()) co_return std::move(runtime).take_error();
      running = std::move(*runtime);
    }
    LanCollabRoom room;
    room.id = room_id;
    room.name = room_name;
    room.project_name = target.project_name;
    room.branch_name = target.branch_name;
    room.lead_role = target.lead_role.value_or("FULLSTACK");
    room.host_device_id = target.device_id;
    room.host_device_name = target.device_name;
    room.created_at_ms = now_ms();
    clear_log(state);
    set_room(state, std::move(room));
    // The joiner chose this host, at this address; others wait to be
    // admitted.
    set_members(state, {{target.device_id, MemberAddress{target.host, target.port}}});
    // Its messages are checked against the address it was joined at until
    // its own announcements are heard.
    (void)remember_peer(*state.peers, target, state.limits.peers);
    // Started after the room is in place, so the first announcement has it.
    if (starting) {
      if (auto launched = launch_run(app, state, *running); !launched.ok()) {
        running.reset();
        set_room(state, std::nullopt);
        clear_log(state);
        co_return std::move(launched).take_error();
      }
    }

    join.id = "lan-join-" + unique_stamp();
    join.room_id = room_id;
    join.sender_id = running->device_id;
    join.sender_name = running->device_name;
    join.sender_role = "SYSTEM";
    join.kind = "SYSTEM";
    join.body = "Joined the local agent room.";
    join.created_at_ms = peer_ms(now_ms());
  }

  auto delivered = co_await commands::run_blocking([&target, &join] { return send_collab_message(target, join); });
  Result<void> outcome = delivered.ok() ? std::move(delivered).value() : Result<void>(make_error(delivered.error()));
  if (outcome.ok()) {
    (void)add_message(*state.messages, join, LogBound::keep_all);
    emit(app, collab_message_received_event, join);
    auto status = collab_status(state);
    if (!status.ok()) co_return std::move(status).take_error();
    emit(app, collab_status_event, *status);
    co_return std::move(status).value();
  }
  set_room(state, std::nullopt);
  forget_peer(state, target.device_id);
  emit(app, collab_peer_lost_event, target.device_id);
  if (auto status = collab_status(state); status.ok()) emit(app, collab_status_event, *status);
  co_return make_error("Couldn't join " + room_name + ": " + outcome.error());
}

commands::Task<Result<LanCollabMessage>> lan_collab_send_message(commands::Application& app, LanCollabState& state,
                                                                 std::string sender_role, std::string kind,
                                                                 std::string body) {
  const std::string_view trimmed = text::trim_white_space(body);
  if (trimmed.empty()) co_return make_error("Message cannot be empty.");
  LanCollabMessage message;
  {
    auto service = state.service.lock();
    if (!service.ok()) co_return std::move(service).take_error();
    if (!**service) co_return make_error("Start or join a local collaboration room first.");
    std::optional<LanCollabRoom> room;
    {
      auto slot = state.room->lock();
      if (!slot.ok()) co_return std::move(slot).take_error();
      room = **slot;
    }
    if (!room) co_return make_error("No local collaboration room is active.");
    message.id = "lan-message-" + unique_stamp();
    message.room_id = room->id;
    message.sender_id = (**service)->device_id;
    message.sender_name = (**service)->device_name;
    message.sender_role = std::move(sender_role);
    message.kind = std::move(kind);
    message.body = std::string(trimmed);
    message.created_at_ms = peer_ms(now_ms());
  }
  (void)add_message(*state.messages, message, LogBound::keep_all);

  std::vector<LanCollabPeer> recipients = fresh_room_peers(state, message.room_id);
  std::optional<std::string> failure;
  std::optional<std::string> left_out;
  if (recipients.size() > state.limits.room_members) {
    left_out = "The room has more members than a message goes to: it was sent to the " +
               std::to_string(state.limits.room_members) + " heard from most recently.";
    recipients.resize(state.limits.room_members);
  }
  if (!recipients.empty()) {
    auto document = envelope_document(message);
    if (!document.ok()) {
      failure = document.error();
    } else {
      auto executor = co_await boost::asio::this_coro::executor;
      auto& runtime = static_cast<commands::Runtime&>(boost::asio::query(executor, boost::asio::execution::context));
      const std::size_t lanes = state.limits.concurrent_deliveries;
      // By reference: the frame outlives the job, and GCC 12 mishandles
      // by-value captures of coroutine locals.
      try {
        auto delivered = co_await commands::run_blocking([&runtime, &recipients, &document, lanes] {
          return deliver_to_all(runtime.blocking_pool(), std::move(recipients), std::move(*document), lanes);
        });
        failure = delivered.ok() ? std::move(delivered).value() : std::optional<std::string>(delivered.error());
      } catch (const std::system_error& error) {
        // No thread for the deliveries: the message stays in the own log.
        failure = std::string("Failed to send collaboration message: ") + error.what();
      }
    }
  }
  emit(app, collab_message_received_event, message);
  if (left_out) emit(app, collab_error_event, *left_out);
  if (failure) emit(app, collab_error_event, *failure);
  co_return message;
}

namespace {

std::vector<std::string> member_ids(const std::map<std::string, MemberAddress>& members) {
  std::vector<std::string> ids;
  ids.reserve(members.size());
  for (const auto& [device_id, address] : members) ids.push_back(device_id);
  return ids;
}

}  // namespace

Result<std::vector<std::string>> lan_collab_admit_member(commands::Application& app, LanCollabState& state,
                                                         std::string device_id, bool admit) {
  {
    auto slot = TRY(state.room->lock());
    if (!*slot) return make_error("No local collaboration room is active.");
  }
  std::optional<MemberAddress> heard_at;
  if (admit) {
    // The member is kept at the address it is heard from now.
    auto peers = TRY(state.peers->lock());
    auto found = peers->find(device_id);
    if (found == peers->end()) return make_error("That device is no longer heard on this network.");
    heard_at = MemberAddress{found->second.host, found->second.port};
  }
  std::vector<std::string> admitted;
  {
    auto members = TRY(state.members->lock());
    if (heard_at)
      members->insert_or_assign(device_id, std::move(*heard_at));
    else
      members->erase(device_id);
    admitted = member_ids(*members);
  }
  // What it sent while it waited joins the log, or goes with the refusal.
  if (heard_at)
    release_held(app, state, device_id);
  else
    (void)take_held(state, device_id, std::nullopt);
  return admitted;
}

Result<std::vector<std::string>> lan_collab_members(LanCollabState& state) {
  auto members = TRY(state.members->lock());
  return member_ids(*members);
}

}  // namespace tovrane::lan
