// LAN collaboration between devices on the loopback: hosting and joining a
// room, messages both ways with their roles, what a receiver refuses, and
// discovery's treatment of odd datagrams and silent peers.
#include "lan/collab_service.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/write.hpp>

#include "lan/lan_test_support.hpp"

namespace tovrane::lan {
namespace {

namespace asio = boost::asio;
using records::Value;
using test::Device;
using test::text_of;

// Exercises the collaboration commands between real Device objects on one loopback network, while
// raw sockets play the peers whose bytes a test has to choose itself. Hand-made peers follow the
// order the service needs: a datagram announces an id, the seen event confirms it was heard, the
// admit command fixes its address, and then TCP envelopes from that address reach the log.
// Arrivals are handled asynchronously, so tests wait on the running number of events a device has
// reported, which grows over the whole test and is never reset.
class LanCollab : public ::testing::Test {
 protected:
  // Two free UDP ports are picked for each test, because gtest builds a new fixture per test.
  // Devices made from the same network_ therefore hear each other.
  LanCollab() : network_(test::loopback_network(test::free_udp_port(), test::free_udp_port())) {}

  // Reads the TCP port the device listens on from its status. The tests call it after
  // lan_collab_start, and its result is where send_raw delivers envelopes.
  static std::uint16_t port_of(Device& device) {
    return static_cast<std::uint16_t>(device.call_ok("lan_collab_status").find("port")->as_unsigned());
  }
  // Plays a sending peer: one connection carries one document. The source address matters as much
  // as the bytes, since a receiver takes a member's messages only from the address that member was
  // admitted at.
  void send_raw(std::uint16_t port, const std::string& bytes, const char* from = "127.0.0.1") {
    asio::io_context io;
    asio::ip::tcp::socket socket(io, asio::ip::tcp::v4());
    // Binding before connecting fixes the source address the receiver sees. Port 0 leaves the port
    // to the system, so repeated sends do not collide.
    socket.bind({asio::ip::make_address(from), 0});
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    // A document the receiver refuses may be reset before it is all written.
    boost::system::error_code ignored;
    asio::write(socket, asio::buffer(bytes), ignored);
    // Closing the sending side marks the end of the document. A receiver reading to the end of the
    // stream would otherwise wait until the socket is destroyed.
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }
  // Plays an announcing peer. The loopback broadcast address brings one datagram to each device
  // listening on the collaboration port, so a single call can be heard by both host and guest.
  void send_datagram(const std::string& bytes, const char* from = "127.0.0.1") {
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::v4());
    socket.bind({asio::ip::make_address(from), 0});
    // Without the broadcast option the system refuses a send to a broadcast address, and the
    // throwing send_to would end the test.
    socket.set_option(asio::socket_base::broadcast(true));
    socket.send_to(asio::buffer(bytes), {asio::ip::make_address("127.255.255.255"), network_.collab_port});
  }
  // The peer with that name among the seen events, as JSON text.
  // With a room id: only an announcement of that room counts.
  static std::string seen_peer(Device& device, const std::string& name, const std::string& room_id = {}) {
    // Holds the matching event as JSON, which callers paste unchanged into the `peer` argument of
    // lan_collab_join_room.
    std::string found;
    device.wait_until([&] {
      // Searches the recorded events from the start, so the earliest match wins. A device heard
      // before it entered a room still has that older event here, which is why callers that need
      // the roomed one pass the room id.
      for (auto& peer : device.payloads("lan-collab-peer-seen"))
        if (text_of(peer, "deviceName") == name && (room_id.empty() || text_of(peer, "roomId") == room_id)) {
          found = records::to_json(peer);
          return true;
        }
      return false;
    });
    // ADD_FAILURE is used since gtest's ASSERT macros need a void function. The test is marked
    // failed but runs on, and `{}` keeps the caller's spliced JSON well formed.
    if (found.empty()) ADD_FAILURE() << name << " was never seen";
    return found.empty() ? "{}" : found;
  }
  // Waits for a seen event of that device id (with that host, when given).
  static bool wait_for_seen(Device& device, const std::string& device_id, const std::string& host = {}) {
    // Returns false when the wait runs out, so callers wrap it in ASSERT_TRUE. Waiting here
    // matters before an admit call, which fails for a device that is not currently heard.
    return device.wait_until([&] {
      for (auto& peer : device.payloads("lan-collab-peer-seen"))
        if (text_of(peer, "deviceId") == device_id && (host.empty() || text_of(peer, "host") == host)) return true;
      return false;
    });
  }
  // The values are pasted in without escaping, so ids must be free of quotes and backslashes. No
  // host is included: the receiver takes it from the datagram's source address.
  static std::string announcement_of(const std::string& device_id, std::uint16_t port, const std::string& room_id) {
    return R"({"protocol":"tovrane-lan-collab-v1","kind":"announce","deviceId":")" + device_id +
           R"(","deviceName":"D","port":)" + std::to_string(port) + R"(,"roomId":")" + room_id + R"("})";
  }
  // `body` and `created` are pasted as raw JSON. A text body must bring its own quotes, as in
  // `"late"` with them included, and a time may be any digits, even ones too large for 64 bits.
  // The other values are quoted here.
  static std::string envelope_of(const std::string& room_id, const std::string& sender, const std::string& id,
                                 const std::string& kind, const std::string& body, const std::string& created) {
    return R"({"protocol":"tovrane-lan-collab-v1","message":{"id":")" + id + R"(","roomId":")" + room_id +
           R"(","senderId":")" + sender + R"(","senderName":"N","senderRole":"R","kind":")" + kind + R"(","body":)" +
           body + R"(,"createdAtMs":)" + created + "}}";
  }
  // Renders each message as "name/role/kind: body" in log order. Ids and times are left out
  // because they differ on each run, so whole logs can be compared with fixed text.
  static std::vector<std::string> log_of(Device& device) {
    std::vector<std::string> lines;
    const Value log = device.call_ok("lan_collab_messages");
    for (auto& message : log.as_array())
      lines.push_back(text_of(message, "senderName") + "/" + text_of(message, "senderRole") + "/" +
                      text_of(message, "kind") + ": " + text_of(message, "body"));
    return lines;
  }

  // A time a little before the test began: older than the room's own notices,
  // and within the clock skew a peer is allowed.
  std::string recent(int offset) const { return std::to_string(recent_base_ms_ + offset); }

  // Shared by the devices of one test and by send_datagram, which takes the broadcast port from
  // it.
  LanNetwork network_;
  // Taken once, so offsets give a fixed order however long the test runs: recent(3) sorts before
  // recent(9), and both lie about 30 seconds before the room's own notices.
  const std::uint64_t recent_base_ms_ = static_cast<std::uint64_t>(now_ms()) - 30000;
};

// Three devices are needed because the guest is stopped when it joins: the watcher supplies the
// peer record it joins with. The host then has to hear the guest in the room before it can admit
// it.
TEST_F(LanCollab, ARoomIsHostedJoinedAndTalkedInBothWays) {
  Device host(network_), guest(network_);
  // The padded name shows trimming. leadRole and projectName are left out, so the checks below pin
  // what a missing value becomes: FULLSTACK for the role and null for the project.
  auto hosted = host.call_ok("lan_collab_start", R"({"deviceName":"Host","roomName":"  Sprint  ","branchName":"dev"})");
  const Value& room = *hosted.find("room");
  EXPECT_EQ(text_of(room, "name"), "Sprint");
  EXPECT_EQ(text_of(room, "leadRole"), "FULLSTACK");
  EXPECT_TRUE(room.find("projectName")->is_null());
  EXPECT_EQ(log_of(host),
            std::vector<std::string>{"Tovrane/SYSTEM/SYSTEM: Host is hosting Sprint on the local network."});

  // The guest is not running yet: joining starts it under the given name.
  guest.call_ok("lan_collab_start", R"({"deviceName":"Guest"})");
  // Leaves the guest stopped, so the join further down has to bring the service up itself.
  guest.call_ok("lan_collab_stop");
  Device watcher(network_);
  watcher.call_ok("lan_collab_start", R"({"deviceName":"Watcher"})");
  const std::string host_peer = seen_peer(watcher, "Host");
  // The comparison is on JSON text, so it also fixes the order of these fields and that an unset
  // project is written as null rather than omitted.
  EXPECT_NE(host_peer.find(R"("roomName":"Sprint","projectName":null,"branchName":"dev","leadRole":"FULLSTACK")"),
            std::string::npos);
  // The record heard by the watcher works for the guest too. It has to be fresh, since a join with
  // an old `lastSeenMs` is refused.
  auto joined = guest.call_ok("lan_collab_join_room", R"({"peer":)" + host_peer + R"(,"deviceName":"Guest"})");
  EXPECT_EQ(text_of(*joined.find("room"), "hostDeviceName"), "Host");
  EXPECT_EQ(log_of(guest), std::vector<std::string>{"Guest/SYSTEM/SYSTEM: Joined the local agent room."});
  // The join message is reported before the status (peers seen meanwhile
  // are reported from the discovery thread at any time).
  auto events = guest.window->events();
  // Peer events can land between any two others, so they are filtered out before the last two are
  // compared.
  std::vector<std::string> order;
  for (auto& event : events)
    if (text_of(event, "event") != "lan-collab-peer-seen") order.push_back(text_of(event, "event"));
  // Must stop the test here: with fewer than two entries, `order.size() - 2` would wrap around and
  // index far outside the vector.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order.back(), "lan-collab-status");
  EXPECT_EQ(order[order.size() - 2], "lan-collab-message-received");
  // The host hears the guest's announcements of its room; until it admits
  // the guest, it sends it nothing and drops what it sends.
  const std::string room_id = text_of(room, "id");
  // The room id is needed because the guest also ran before it joined, and an announcement from
  // that time would match on the name alone.
  seen_peer(host, "Guest", room_id);
  // Nobody is admitted yet, so this message enters the host's own log and goes nowhere. It is
  // missing from the guest's log at the end.
  host.call_ok("lan_collab_send_message", R"({"senderRole":"BACKEND","kind":"CHAT","body":"before"})");
  const std::string guest_id = text_of(joined, "deviceId");
  auto admitted = host.call_ok("lan_collab_admit_member", R"({"deviceId":")" + guest_id + R"(","admit":true})");
  ASSERT_EQ(admitted.as_array().size(), 1u);
  EXPECT_EQ(admitted.as_array()[0].as_string(), guest_id);
  host.call_ok("lan_collab_send_message", R"({"senderRole":"BACKEND","kind":"CHAT","body":"  hello guest "})");
  // The guest's own join notice was the first such event, and "hello guest" is the second.
  ASSERT_TRUE(guest.wait("lan-collab-message-received", 2));
  // A message goes to members heard recently, so the guest must have heard the host in this room
  // before it sends.
  seen_peer(guest, "Host", room_id);
  auto sent = guest.call_ok("lan_collab_send_message", R"({"senderRole":"FRONTEND","kind":"CHAT","body":"hi host"})");
  EXPECT_EQ(text_of(sent, "senderRole"), "FRONTEND");
  // Its own two messages, the guest's join notice and its message.
  ASSERT_TRUE(host.wait("lan-collab-message-received", 4));

  // The guest's join notice waited for its admission and then joined the
  // host's log in its place by time.
  EXPECT_EQ(log_of(host),
            (std::vector<std::string>{"Tovrane/SYSTEM/SYSTEM: Host is hosting Sprint on the local network.",
                                      "Guest/SYSTEM/SYSTEM: Joined the local agent room.", "Host/BACKEND/CHAT: before",
                                      "Host/BACKEND/CHAT: hello guest", "Guest/FRONTEND/CHAT: hi host"}));
  // "before" is absent: admission releases what the joiner sent earlier, but does not resend what
  // the host said earlier.
  EXPECT_EQ(log_of(guest),
            (std::vector<std::string>{"Guest/SYSTEM/SYSTEM: Joined the local agent room.",
                                      "Host/BACKEND/CHAT: hello guest", "Guest/FRONTEND/CHAT: hi host"}));
  // The watcher is in no room: it received nothing.
  EXPECT_TRUE(log_of(watcher).empty());
}

// Follows held messages through each outcome: admitted, refused, admitted at another address, and
// dropped with the room. Envelopes are sent before any announcement, so they arrive from devices
// not yet admitted.
TEST_F(LanCollab, AWaitingDevicesMessagesWaitForTheHostsWord) {
  Device device(network_);
  // Set before the room starts, and one below what "joiner" sends, so the fourth message runs into
  // the limit.
  device.collab->limits.held_messages = 3;
  auto status = device.call_ok("lan_collab_start", R"({"deviceName":"Host","roomName":"Den"})");
  const std::string room_id = text_of(*status.find("room"), "id");
  const std::uint16_t port = port_of(device);
  // Sums the held messages over the waiting devices under the lock, which is released when the
  // `if` ends. A failed lock counts as 0.
  const auto held_count = [&device] {
    std::size_t count = 0;
    if (auto held = device.collab->held->lock(); held.ok())
      for (const auto& [id, entry] : **held) count += entry.messages.size();
    return count;
  };
  // "joiner" sends four (one more than is held), "refused" one, and "moved"
  // one from another address than the one it is admitted at.
  for (int number = 1; number <= 4; ++number)
    send_raw(port, envelope_of(room_id, "joiner", "j" + std::to_string(number), "SYSTEM",
                               "\"joiner " + std::to_string(number) + "\"", recent(number)));
  send_raw(port, envelope_of(room_id, "refused", "r1", "SYSTEM", R"("refused 1")", recent(5)));
  send_raw(port, envelope_of(room_id, "moved", "m1", "SYSTEM", R"("moved 1")", recent(6)), "127.0.0.2");
  // Five is 3 from "joiner", whose fourth is not kept, plus 1 from "refused" and 1 from "moved".
  // The wait is needed as the connections are handled in the background.
  ASSERT_TRUE(device.wait_until([&] { return held_count() == 5; }));
  EXPECT_TRUE(device.payloads("lan-collab-message-received").empty()) << "nothing reaches the page before the word";
  for (const char* id : {"joiner", "refused", "moved"}) {
    send_datagram(announcement_of(id, 4000, room_id));
    ASSERT_TRUE(wait_for_seen(device, id));
  }

  device.call_ok("lan_collab_admit_member", R"({"deviceId":"refused","admit":false})");
  device.call_ok("lan_collab_admit_member", R"({"deviceId":"joiner","admit":true})");
  // The three held messages of "joiner" are reported one by one. "joiner 4" is lost for good, as
  // the limit keeps the earliest and turns away the newcomer.
  ASSERT_TRUE(device.wait("lan-collab-message-received", 3));
  device.call_ok("lan_collab_admit_member", R"({"deviceId":"moved","admit":true})");
  // Admitted after a refusal, a device brings nothing from before it.
  device.call_ok("lan_collab_admit_member", R"({"deviceId":"refused","admit":true})");
  EXPECT_EQ(held_count(), 0u);
  // Still three after two more admissions: the message of "moved" came from the wrong address, and
  // that of "refused" was dropped at the refusal.
  EXPECT_EQ(device.payloads("lan-collab-message-received").size(), 3u);
  // The hosting notice comes last although it was made first, because the log is ordered by
  // creation time and the held messages carry times about 30 seconds older.
  EXPECT_EQ(log_of(device),
            (std::vector<std::string>{"N/R/SYSTEM: joiner 1", "N/R/SYSTEM: joiner 2", "N/R/SYSTEM: joiner 3",
                                      "Tovrane/SYSTEM/SYSTEM: Host is hosting Den on the local network."}));

  // A new room holds nothing of the old one's waiting devices.
  send_raw(port, envelope_of(room_id, "late", "l1", "SYSTEM", R"("late")", recent(7)));
  ASSERT_TRUE(device.wait_until([&] { return held_count() == 1; }));
  // Starting again with another name replaces the room while the service runs, and this clears the
  // held messages along with it.
  device.call_ok("lan_collab_start", R"({"roomName":"Other"})");
  EXPECT_EQ(held_count(), 0u);
}

// The order of the calls matters: the first group runs with the service stopped, the last with it
// running but without a room, and the same send gets a different text in each state.
TEST_F(LanCollab, CommandRefusalsKeepTheirTexts) {
  Device device(network_);
  // A body of whitespace counts as empty, and this is checked before the service's state: the
  // service is not running here, yet the answer is about the body.
  EXPECT_EQ(device.call_error("lan_collab_send_message", R"({"senderRole":"A","kind":"B","body":" \n "})"),
            "Message cannot be empty.");
  EXPECT_EQ(device.call_error("lan_collab_send_message", R"({"senderRole":"A","kind":"B","body":"x"})"),
            "Start or join a local collaboration room first.");
  EXPECT_EQ(device.call_error("lan_collab_leave_room"), "Local collaboration discovery is not running.");
  EXPECT_EQ(device.call_error("lan_collab_admit_member", R"({"deviceId":"d","admit":true})"),
            "No local collaboration room is active.");
  EXPECT_EQ(device.call_error("lan_collab_start", R"({"roomName":7})"),
            "invalid args `roomName` for command `lan_collab_start`: invalid type: integer `7`, expected a string");
  const std::string roomless =
      R"({"deviceId":"tovrane-2","deviceName":"Far","host":"127.0.0.1","port":1,"lastSeenMs":1})";
  EXPECT_EQ(device.call_error("lan_collab_join_room", R"({"peer":)" + roomless + "}"),
            "Selected device is not hosting a room.");
  // The refused join did not start the service as a side effect.
  EXPECT_EQ(device.call_ok("lan_collab_status").find("enabled")->as_bool(), false);

  // `lastSeenMs` of 1 is far beyond the 12000 ms window, so the join is refused as departed. The
  // record has no room name, so the text falls back to "Local agent room".
  const std::string stale =
      R"({"deviceId":"tovrane-3","deviceName":"Far","host":"127.0.0.1","port":1,"roomId":"r","lastSeenMs":1})";
  EXPECT_EQ(device.call_error("lan_collab_join_room", R"({"peer":)" + stale + "}"),
            "Far has left the network, so Local agent room can't be joined. It was removed from the list.");
  // The page is told to remove the peer even though this device never heard it announced. The
  // event's payload is the bare id, not an object.
  EXPECT_EQ(device.payloads("lan-collab-peer-lost").back().as_string(), "tovrane-3");

  // Without a room name the service starts but hosts nothing, which is what the next refusal
  // reports.
  device.call_ok("lan_collab_start");
  EXPECT_EQ(device.call_error("lan_collab_send_message", R"({"senderRole":"A","kind":"B","body":"x"})"),
            "No local collaboration room is active.");
  // A fresh peer that cannot be reached: the join fails and the service
  // keeps running without a room.
  const std::string now = std::to_string(static_cast<std::uint64_t>(now_ms()));
  // The current time gets the record past the freshness check, so the join really tries to
  // connect. Nothing is expected to listen on port 1, and the refusal's text and number 111 are
  // those of Linux.
  const std::string unreachable = R"({"deviceId":"tovrane-4","deviceName":"Near","host":"127.0.0.1","port":1,)"
                                  R"("roomId":"r","roomName":"Den","lastSeenMs":)" +
                                  now + "}";
  EXPECT_EQ(device.call_error("lan_collab_join_room", R"({"peer":)" + unreachable + "}"),
            "Couldn't join Den: Near is not reachable on this network anymore (Connection refused (os error 111)).");
  auto status = device.call_ok("lan_collab_status");
  EXPECT_TRUE(status.find("enabled")->as_bool());
  EXPECT_TRUE(status.find("room")->is_null());
}

// Separates refusals that reach the page as an error from those that leave no trace. The first
// kind is counted in `errors`, and the final check shows the second kind added none.
TEST_F(LanCollab, ReceiversRefuseBrokenEnvelopesAndOtherRooms) {
  Device device(network_);
  auto status = device.call_ok("lan_collab_start", R"({"roomName":"Den"})");
  const std::string room_id = text_of(*status.find("room"), "id");
  const std::uint16_t port = port_of(device);
  // Unlike envelope_of, this one lets the protocol vary and fixes the body. The columns expected
  // below depend on its exact layout.
  auto envelope = [](const std::string& protocol, const std::string& room, const std::string& sender,
                     const std::string& id, const std::string& created) {
    return R"({"protocol":")" + protocol + R"(","message":{"id":")" + id + R"(","roomId":")" + room +
           R"(","senderId":")" + sender + R"(","senderName":"N","senderRole":"R","kind":"K","body":"B",)" +
           R"("createdAtMs":)" + created + "}}";
  };
  struct Case {
    std::string document;
    std::string error;
  };
  // One whole envelope is 187 bytes, 156 of them fixed and 31 for the room id, so trailing data
  // starts at column 188. With 20 digits for the time it is 206 bytes, and the last digit is at
  // 204, just before the two braces. The number is 2^64, one more than 64 bits hold. Changing a
  // field or the length of the room id moves these columns.
  const Case cases[] = {
      {envelope("tovrane-lan-collab-v1", room_id, "s", "m", "1") +
           envelope("tovrane-lan-collab-v1", room_id, "s", "m", "1"),
       "Invalid collaboration message: trailing characters at line 1 column 188"},
      {R"({"protocol":"tovrane-lan-collab-v1","message":{"id":"m"}})",
       "Invalid collaboration message: missing field `roomId` at line 1 column 56"},
      {envelope("tovrane-lan-collab-v1", room_id, "s", "m", "18446744073709551616"),
       "Invalid collaboration message: number out of range at line 1 column 204"},
      {std::string(max_envelope_document + 1, ' '), "Incoming collaboration message is too large."},
  };
  std::size_t errors = 0;
  for (const auto& entry : cases) {
    send_raw(port, entry.document);
    // Waiting for each error before sending the next document keeps back() tied to the current
    // case.
    ASSERT_TRUE(device.wait("lan-collab-error", ++errors)) << entry.error;
    EXPECT_EQ(device.payloads("lan-collab-error").back().as_string(), entry.error);
  }
  // Silently dropped: another protocol, another room.
  send_raw(port, envelope("tovrane-lan-share-v1", room_id, "s", "m1", recent(5)));
  send_raw(port, envelope("tovrane-lan-collab-v1", "lan-room-other", "s", "m2", recent(5)));
  // Dropped: a sender that was not admitted.
  send_raw(port, envelope("tovrane-lan-collab-v1", room_id, "stranger", "m3", recent(5)));
  // Members are heard announcing themselves; "c" from another address.
  for (const char* id : {"a", "b"})
    send_datagram(R"({"protocol":"tovrane-lan-collab-v1","kind":"announce","deviceId":")" + std::string(id) +
                  R"(","deviceName":"D","port":4000})");
  send_datagram(R"({"protocol":"tovrane-lan-collab-v1","kind":"announce","deviceId":"c","deviceName":"D","port":4000})",
                "127.0.0.2");
  ASSERT_TRUE(device.wait("lan-collab-peer-seen", 3));
  for (const char* id : {"a", "b", "c"})
    device.call_ok("lan_collab_admit_member", R"({"deviceId":")" + std::string(id) + R"(","admit":true})");
  // Dropped: an admitted member's id claimed from another address.
  send_raw(port, envelope("tovrane-lan-collab-v1", room_id, "c", "m4", recent(5)));
  // Stored: one per sender and id, in time order; a repeat is reported again.
  send_raw(port, envelope("tovrane-lan-collab-v1", room_id, "a", "same", recent(9)));
  send_raw(port, envelope("tovrane-lan-collab-v1", room_id, "b", "same", recent(3)));
  send_raw(port, envelope("tovrane-lan-collab-v1", room_id, "a", "same", recent(9)));
  send_raw(port, envelope("tovrane-lan-collab-v1", room_id, "c", "m5", recent(4)), "127.0.0.2");
  // Four events for three stored messages: "a" counts twice because its repeat is reported again.
  ASSERT_TRUE(device.wait("lan-collab-message-received", 4));
  const Value listed = device.call_ok("lan_collab_messages");
  const auto& log = listed.as_array();
  // The hosting notice was made now, so it sorts after these older times.
  ASSERT_EQ(log.size(), 4u);
  // The order follows the times, not the arrivals: recent(3) from "b", recent(4) from "c",
  // recent(9) from "a". Sender and id together make a message distinct, so "same" from "a" and
  // from "b" are both kept.
  EXPECT_EQ(text_of(log[0], "senderId"), "b");
  EXPECT_EQ(text_of(log[1], "senderId"), "c");
  EXPECT_EQ(text_of(log[2], "senderId"), "a");
  EXPECT_EQ(text_of(log[3], "senderName"), "Tovrane");
  EXPECT_EQ(device.payloads("lan-collab-error").size(), errors);
}

TEST_F(LanCollab, DiscoveryDropsOddDatagramsAndExpiresSilentPeers) {
  Device device(network_);
  device.call_ok("lan_collab_start", R"({"deviceName":"Me"})");
  // The kind here is "hello", and the good one is still accepted, so discovery does not depend on
  // the kind being "announce". `tail` closes the object and lets a case add to it.
  auto announcement = [](const std::string& id, const std::string& tail) {
    return R"({"protocol":"tovrane-lan-collab-v1","kind":"hello","deviceId":")" + id +
           R"(","deviceName":"D","port":4000)" + tail;
  };
  send_datagram(announcement("big", R"(,"pad":")" + std::string(5000, 'p') + "\"}"));
  send_datagram(announcement("trailing", "}x"));
  // 65536 is one more than a 16-bit port can hold. The text is built twice so that the position of
  // "4000" can be found in an identical copy.
  send_datagram(announcement("wide-port", "}").replace(announcement("wide-port", "}").find("4000"), 4, "65536"));
  // Differs from a valid announcement in the protocol's letter case, so the name is compared
  // exactly.
  send_datagram(
      R"({"protocol":"TOVRANE-LAN-COLLAB-V1","kind":"announce","deviceId":"case","deviceName":"D","port":1})");
  // Trailing whitespace is allowed, unlike the "x" above. This one is sent last, so once it is
  // seen the earlier ones have most likely been handled.
  send_datagram(announcement("good", "}\r\n"));
  ASSERT_TRUE(device.wait("lan-collab-peer-seen", 1));
  // Gives a datagram that was accepted by mistake time to show up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto seen = device.payloads("lan-collab-peer-seen");
  ASSERT_EQ(seen.size(), 1u);
  // The first 60 characters end just inside the "port" key, so the varying `lastSeenMs` stays out
  // of the comparison. The host is the datagram's source address.
  EXPECT_EQ(records::to_json(seen[0]).substr(0, 60), R"({"deviceId":"good","deviceName":"D","host":"127.0.0.1","port)");
  EXPECT_TRUE(seen[0].find("roomId")->is_null());

  // A peer last heard long ago goes at the next announcing pass.
  {
    // The lock lives in its own block: if it were still held during the wait below, the announcing
    // pass could not get at the peers to expire one. The time set is 12001 ms old, just past the
    // 12000 ms limit.
    auto peers = device.collab->peers->lock();
    ASSERT_TRUE(peers.ok());
    (**peers)["good"].last_seen_ms = now_ms() - 12001;
  }
  ASSERT_TRUE(device.wait("lan-collab-peer-lost", 1, std::chrono::seconds(5)));
  EXPECT_EQ(device.payloads("lan-collab-peer-lost")[0].as_string(), "good");
  EXPECT_EQ(device.call_ok("lan_collab_status").find("peers")->as_array().size(), 0u);
}

TEST_F(LanCollab, AMessageGoesToABoundedNumberOfMembers) {
  // Forty members announced from one host, each its own device: the map
  // keeps the newest, and a message goes to the three heard from last.
  Device host(network_);
  // Set before the service starts. Of forty announced devices the map keeps 20, a message goes to
  // 3 of those, and at most 2 deliveries run at a time.
  host.collab->limits.peers = 20;
  host.collab->limits.room_members = 3;
  host.collab->limits.concurrent_deliveries = 2;
  auto status = host.call_ok("lan_collab_start", R"({"deviceName":"Host","roomName":"Crowded room"})");
  const std::string room_id = text_of(*status.find("room"), "id");
  asio::io_context io;
  // One listener stands in for all forty members, since each announces this same port. The system
  // completes the connections even while nobody accepts.
  asio::ip::tcp::acceptor members(io, {asio::ip::make_address("127.0.0.1"), 0});
  for (int number = 1; number <= 40; ++number)
    send_datagram(R"({"protocol":"tovrane-lan-collab-v1","kind":"announce","deviceId":"fake-)" +
                  std::to_string(number) + R"(","deviceName":"Fake","port":)" +
                  std::to_string(members.local_endpoint().port()) + R"(,"roomId":")" + room_id + R"("})");
  // The last one announced is waited for, so the map has had the full run of datagrams before it
  // is counted.
  ASSERT_TRUE(wait_for_seen(host, "fake-40"));
  const Value listed = host.call_ok("lan_collab_status");
  EXPECT_EQ(listed.find("peers")->as_array().size(), 20u);
  // Admits just the 20 still listed. "fake-1" has been pushed out by newer ones, which the next
  // call relies on.
  for (const auto& peer : listed.find("peers")->as_array())
    host.call_ok("lan_collab_admit_member", R"({"deviceId":")" + text_of(peer, "deviceId") + R"(","admit":true})");
  // A device that is not heard has no address to be admitted at.
  EXPECT_EQ(host.call_error("lan_collab_admit_member", R"({"deviceId":"fake-1","admit":true})"),
            "That device is no longer heard on this network.");

  host.call_ok("lan_collab_send_message", R"({"senderRole":"LEAD","kind":"CHAT","body":"hello all"})");
  ASSERT_TRUE(host.wait("lan-collab-error", 1));
  EXPECT_EQ(host.payloads("lan-collab-error")[0].as_string(),
            "The room has more members than a message goes to: it was sent to the 3 heard from most recently.");
  // The deliveries are over when the command answers: what they opened
  // waits in the listener's queue.
  members.non_blocking(true);
  std::size_t delivered = 0;
  boost::system::error_code error;
  for (;;) {
    asio::ip::tcp::socket socket(io);
    members.accept(socket, error);
    if (error) break;
    ++delivered;
  }
  EXPECT_EQ(delivered, 3u);
}

// Covers both directions of posing as a member: a message claimed from another address must not
// get in, and announcements from there must not redirect what is sent to that member.
TEST_F(LanCollab, AnotherHostCannotPoseAsAnAdmittedMember) {
  Device host(network_), guest(network_);
  auto hosted = host.call_ok("lan_collab_start", R"({"deviceName":"Host","roomName":"Ops"})");
  const std::string room_id = text_of(*hosted.find("room"), "id");
  const std::string host_id = text_of(hosted, "deviceId");
  guest.call_ok("lan_collab_start", R"({"deviceName":"Guest"})");
  auto joined = guest.call_ok("lan_collab_join_room",
                              R"({"peer":)" + seen_peer(guest, "Host", room_id) + R"(,"deviceName":"G"})");
  const std::string guest_id = text_of(joined, "deviceId");
  seen_peer(host, "Guest", room_id);
  host.call_ok("lan_collab_admit_member", R"({"deviceId":")" + guest_id + R"(","admit":true})");

  // Another host announces the lead's id, and the guest's, with a listener
  // of its own, then stops the lead's running turn in its name.
  asio::io_context io;
  // Another loopback address with a listener of its own, so a misdirected delivery would succeed
  // in connecting and could be seen in the queue.
  asio::ip::tcp::acceptor impostor(io, {asio::ip::make_address("127.0.0.2"), 0});
  const std::uint16_t impostor_port = impostor.local_endpoint().port();
  // Repeats the claim for both ids, as both devices hear each datagram: the guest knows the lead's
  // id and the host knows the guest's.
  for (int round = 0; round < 3; ++round) {
    send_datagram(announcement_of(host_id, impostor_port, room_id), "127.0.0.2");
    send_datagram(announcement_of(guest_id, impostor_port, room_id), "127.0.0.2");
  }
  // Heard after the forged ones: by then those were handled.
  send_datagram(announcement_of("marker", impostor_port, room_id), "127.0.0.2");
  ASSERT_TRUE(wait_for_seen(guest, "marker"));
  ASSERT_TRUE(wait_for_seen(host, "marker"));
  // Carries the right room and the lead's id, so the source address is what tells it apart from a
  // real one. The body is a JSON string that itself contains JSON, hence the escaped quotes.
  send_raw(port_of(guest),
           envelope_of(room_id, host_id, "lan-message-forged", "AGENT_CONTROL",
                       R"("{\"action\":\"STOP\",\"messageId\":\"m\",\"taskId\":\"t\"}")", "5"),
           "127.0.0.2");
  host.call_ok("lan_collab_send_message", R"({"senderRole":"FULLSTACK","kind":"CHAT","body":"still the lead"})");
  // The guest's join notice is the first event and the lead's message the second. If the forged
  // stop had been let in, it could appear among them.
  ASSERT_TRUE(guest.wait("lan-collab-message-received", 2));
  for (auto& message : guest.payloads("lan-collab-message-received"))
    EXPECT_NE(text_of(message, "kind"), "AGENT_CONTROL") << "a forged stop reached the page";
  for (auto* device : {&guest, &host}) {
    for (auto& peer : device->payloads("lan-collab-peer-seen")) {
      if (text_of(peer, "deviceId") == host_id || text_of(peer, "deviceId") == guest_id) {
        EXPECT_EQ(text_of(peer, "host"), "127.0.0.1");
      }
    }
  }

  // The guest's reply goes to the lead where it joined it, not to the
  // impostor.
  guest.call_ok("lan_collab_send_message", R"({"senderRole":"BACKEND","kind":"CHAT","body":"the password is 1"})");
  // Three events on the host: the guest's held join notice, the host's own message and this reply.
  ASSERT_TRUE(host.wait("lan-collab-message-received", 3));
  impostor.non_blocking(true);
  asio::ip::tcp::socket taken(io);
  boost::system::error_code error;
  impostor.accept(taken, error);
  // would_block means that no connection is waiting in the queue. Any delivery sent to this
  // listener would have made accept succeed.
  EXPECT_EQ(error, asio::error::would_block) << "a message went to the impostor";
  EXPECT_EQ(log_of(guest),
            (std::vector<std::string>{"Guest/SYSTEM/SYSTEM: Joined the local agent room.",
                                      "Host/FULLSTACK/CHAT: still the lead", "Guest/BACKEND/CHAT: the password is 1"}));

  // Taken out and admitted again, a member is kept where it is heard then.
  host.call_ok("lan_collab_admit_member", R"({"deviceId":")" + guest_id + R"(","admit":false})");
  // Admission reads the address anew, so removing and admitting is how a member's kept address
  // gets updated. Here the guest is still heard at its real one, and its next message arrives.
  host.call_ok("lan_collab_admit_member", R"({"deviceId":")" + guest_id + R"(","admit":true})");
  guest.call_ok("lan_collab_send_message", R"({"senderRole":"BACKEND","kind":"CHAT","body":"again"})");
  ASSERT_TRUE(host.wait("lan-collab-message-received", 4));
}

// If sender times were stored as given, 500 messages dated at the end of time would fill the log,
// and each later one would sort first and be cut at once.
TEST_F(LanCollab, AFarFutureTimeDoesNotFreezeTheLog) {
  Device device(network_);
  // Raised before the start because the loop below opens 500 connections in quick succession,
  // which the usual limit on new connections could turn away.
  device.collab->limits.new_connections_burst = 1000;
  device.collab->limits.new_connections_per_second = 1000;
  auto status = device.call_ok("lan_collab_start", R"({"deviceName":"Host","roomName":"Den"})");
  const std::string room_id = text_of(*status.find("room"), "id");
  send_datagram(announcement_of("member", 4000, room_id));
  ASSERT_TRUE(wait_for_seen(device, "member"));
  device.call_ok("lan_collab_admit_member", R"({"deviceId":"member","admit":true})");
  const std::uint16_t port = port_of(device);
  for (int number = 0; number < 500; ++number)
    send_raw(port, envelope_of(room_id, "member", "far-" + std::to_string(number), "CHAT", R"("later")",
                               "18446744073709551615"));
  ASSERT_TRUE(device.wait("lan-collab-message-received", 500));
  // Taken after the 500 have arrived, so it is later than the times they were given on receipt.
  // One second ahead is still within the allowed skew, so this time is kept unchanged.
  const std::string now = std::to_string(static_cast<std::uint64_t>(now_ms()) + 1000);
  send_raw(port, envelope_of(room_id, "member", "now", "CHAT", R"("now")", now));
  ASSERT_TRUE(device.wait("lan-collab-message-received", 501));
  const Value log = device.call_ok("lan_collab_messages");
  // The notice, the 500 and "now" make 502, cut back to 500 from the oldest end.
  ASSERT_EQ(log.as_array().size(), 500u);
  EXPECT_EQ(text_of(log.as_array().back(), "id"), "now");
  // The page hears the time as this device keeps it.
  const auto& reported = device.payloads("lan-collab-message-received");
  // The far times were brought down to this device's clock, so the reported value can be no later
  // than the present moment.
  EXPECT_LT(reported.front().find("createdAtMs")->as_unsigned(), static_cast<std::uint64_t>(now_ms()) + 1);
  EXPECT_EQ(std::to_string(reported.back().find("createdAtMs")->as_unsigned()), now);
}

// The limit applies to the whole announcement, not to a fixed name length: with this device name,
// 3002 characters fit and 4000 do not.
TEST_F(LanCollab, ARoomNameIsRefusedOnlyWhenItsAnnouncementWouldNotFit) {
  Device host(network_), watcher(network_);
  const std::string too_long = R"({"deviceName":"Host","roomName":")" + std::string(4000, 'n') + "\"}";
  EXPECT_EQ(host.call_error("lan_collab_start", too_long),
            "The room name is too long for nearby devices to find the room. Use a shorter name.");
  // The size is checked before anything is started, so a refusal leaves a stopped service stopped.
  EXPECT_FALSE(host.call_ok("lan_collab_status").find("enabled")->as_bool()) << "nothing was started";

  // A long name that still fits, with any characters, is hosted and found.
  const std::string name = "-x" + std::string(3000, 'n');
  host.call_ok("lan_collab_start", R"({"deviceName":"Host","roomName":")" + name + "\"}");
  // The same refusal while a room is hosted must leave that room as it was, which the next check
  // confirms.
  EXPECT_EQ(host.call_error("lan_collab_start", too_long),
            "The room name is too long for nearby devices to find the room. Use a shorter name.");
  EXPECT_EQ(text_of(*host.call_ok("lan_collab_status").find("room"), "name"), name) << "the room stays";
  watcher.call_ok("lan_collab_start", R"({"deviceName":"Watcher"})");
  // The closing quote is part of the search, so a name cut short on the way would not match.
  EXPECT_NE(seen_peer(watcher, "Host").find(R"("roomName":")" + name + "\""), std::string::npos);
}

// The cap of 500 is applied when a message arrives from a member, not when the device sends its
// own, so a busy sender keeps its whole log until then.
TEST_F(LanCollab, OwnMessagesGrowTheLogPast500AndOnlyAnArrivalCutsIt) {
  Device device(network_);
  auto status = device.call_ok("lan_collab_start", R"({"deviceName":"Host","roomName":"Den"})");
  const std::string room_id = text_of(*status.find("room"), "id");
  for (int number = 0; number < 505; ++number)
    device.call_ok("lan_collab_send_message",
                   R"({"senderRole":"LEAD","kind":"CHAT","body":"own )" + std::to_string(number) + "\"}");
  Value log = device.call_ok("lan_collab_messages");
  // 505 sent messages and the hosting notice make 506.
  ASSERT_EQ(log.as_array().size(), 506u) << "the hosting message and every message sent stay";
  EXPECT_EQ(text_of(log.as_array().front(), "kind"), "SYSTEM");

  send_datagram(announcement_of("member", 4000, room_id));
  ASSERT_TRUE(wait_for_seen(device, "member"));
  device.call_ok("lan_collab_admit_member", R"({"deviceId":"member","admit":true})");
  // One second ahead makes the arrival sort last, so the cut takes older messages and not this
  // one.
  const std::string now = std::to_string(static_cast<std::uint64_t>(now_ms()) + 1000);
  send_raw(port_of(device), envelope_of(room_id, "member", "arrived", "CHAT", R"("hello")", now));
  // 505 events for its own messages and one for the arrival. The hosting notice is in the log but
  // was not reported as received.
  ASSERT_TRUE(device.wait("lan-collab-message-received", 506));
  log = device.call_ok("lan_collab_messages");
  // The arrival brings the log to 507, so the seven oldest go: the hosting notice and "own 0" to
  // "own 5".
  ASSERT_EQ(log.as_array().size(), 500u);
  EXPECT_EQ(text_of(log.as_array().back(), "id"), "arrived");
  EXPECT_NE(text_of(log.as_array().front(), "kind"), "SYSTEM") << "the oldest went first";
}

// The sender chooses its name freely, so the receiver cleans and shortens it before both reporting
// and storing it. The checks cover the two places separately.
TEST_F(LanCollab, AMemberNameIsKeptAndReportedAsPlainText) {
  Device device(network_);
  auto status = device.call_ok("lan_collab_start", R"({"deviceName":"Host","roomName":"Den"})");
  const std::string room_id = text_of(*status.find("room"), "id");
  send_datagram(announcement_of("member", 4000, room_id));
  ASSERT_TRUE(wait_for_seen(device, "member"));
  device.call_ok("lan_collab_admit_member", R"({"deviceId":"member","admit":true})");
  const std::string plain = envelope_of(room_id, "member", "named", "CHAT", R"("hi")", recent(5));
  // Replaces two fields of the template by exact length: `"id":"named"` is 12 characters and
  // `"senderName":"N"` is 16. A change to envelope_of's layout or to the id "named" has to be
  // carried over here.
  const auto named = [&](const std::string& id, const std::string& name) {
    std::string envelope = plain;
    envelope.replace(envelope.find(R"("id":"named")"), 12, R"("id":")" + id + "\"");
    return envelope.replace(envelope.find(R"("senderName":"N")"), 16, R"("senderName":")" + name + "\"");
  };
  // The raw string leaves the escapes for the receiver's JSON parser to decode. Direction marks
  // and control characters disappear, the tab and two spaces become one space, and the end is
  // trimmed, which leaves "Ana Ortiz".
  send_raw(port_of(device), named("hidden", R"(\u202eAna\u0007\t  \u2066Ortiz\u0085 )"));
  send_raw(port_of(device), named("long", std::string(100, 'x')));
  ASSERT_TRUE(device.wait("lan-collab-message-received", 2));
  const auto& reported = device.payloads("lan-collab-message-received");
  EXPECT_EQ(text_of(reported[0], "senderName"), "Ana Ortiz");
  // 100 characters become 79 plus an ellipsis, 80 in all. The ellipsis is one character but three
  // bytes in UTF-8, so the result is 82 bytes long.
  EXPECT_EQ(text_of(reported[1], "senderName"), std::string(79, 'x') + "\xE2\x80\xA6");
  // The log keeps it so too.
  const Value log = device.call_ok("lan_collab_messages");
  std::vector<std::string> hidden;
  // Picks the message by id, since the log also holds the hosting notice and the long-named
  // message.
  for (auto& message : log.as_array())
    if (text_of(message, "id") == "hidden") hidden.push_back(text_of(message, "senderName"));
  EXPECT_EQ(hidden, std::vector<std::string>{"Ana Ortiz"});
}

}  // namespace
}  // namespace tovrane::lan
