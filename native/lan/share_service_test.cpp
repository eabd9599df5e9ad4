// LAN share between two devices on the loopback: discovery, a transfer with
// its files' bytes, the limits of sending, and what a receiver does with
// documents that are broken, too large or never finished.
#include "lan/share_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <list>
#include <thread>

#include "platform/file_descriptor.hpp"
#include "text/white_space.hpp"

#include "lan/lan_network.hpp"
#include "lan/lan_test_support.hpp"
#include "testing/open_sockets.hpp"
#include "testing/temporary_folder.hpp"

namespace tovrane::lan {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using records::Value;
using test::Device;
using test::text_of;

class LanShare : public ::testing::Test {
 protected:
  LanShare() : network_(test::loopback_network(test::free_udp_port(), test::free_udp_port())) {}

  std::string write_file(const std::string& name, std::size_t size, char fill = 'x') {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    return path.string();
  }

  // Starts both devices and answers the receiver as the sender saw it.
  std::string start_pair(Device& sender, Device& receiver) {
    sender.call_ok("lan_share_start", R"({"deviceName":"  Sender  "})");
    receiver.call_ok("lan_share_start", R"({"deviceName":"Receiver"})");
    EXPECT_TRUE(sender.wait("lan-share-peer-seen", 1)) << "the receiver was never seen";
    for (auto& peer : sender.payloads("lan-share-peer-seen"))
      if (text_of(peer, "deviceName") == "Receiver") return records::to_json(peer);
    return "{}";
  }

  // Writes raw bytes to the receiver's listener and closes.
  void send_raw(std::uint16_t port, const std::string& bytes) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    // A document the receiver refuses may be reset before it is all written.
    boost::system::error_code ignored;
    asio::write(socket, asio::buffer(bytes), ignored);
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }

  static ShareRequest request_to(std::uint16_t port) {
    ShareRequest request;
    request.peer.host = "127.0.0.1";
    request.peer.port = port;
    request.peer.device_name = "Listener";
    return request;
  }

  // Sends to a listener of our own and keeps what arrives.
  static Result<void> send_capturing(ShareRequest request, std::string& wire) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    request.peer.port = acceptor.local_endpoint().port();
    std::thread reader([&] {
      auto socket = acceptor.accept();
      boost::system::error_code error;
      asio::read(socket, asio::dynamic_buffer(wire), error);
    });
    auto sent = send_transfer("device", "Sender", request);
    if (!sent.ok()) {
      // The reader may still wait for a connection.
      asio::ip::tcp::socket poke(io);
      boost::system::error_code ignored;
      poke.connect(acceptor.local_endpoint(), ignored);
      poke.close(ignored);
    }
    reader.join();
    return sent;
  }

  static std::uint16_t port_of(Device& device) {
    return static_cast<std::uint16_t>(device.call_ok("lan_share_status").find("port")->as_unsigned());
  }

  LanNetwork network_;
  testing::TemporaryFolder temporary_;
  const fs::path& folder_ = temporary_.path();
};

TEST_F(LanShare, DevicesFindEachOtherAndATransferArrivesWithItsBytes) {
  Device sender(network_), receiver(network_);
  const std::string peer = start_pair(sender, receiver);
  const Value peer_value = records::parse(peer).value();
  EXPECT_EQ(text_of(peer_value, "host"), "127.0.0.1");
  EXPECT_EQ(peer_value.find("port")->as_unsigned(), port_of(receiver));
  // A device never lists itself.
  for (auto& seen : receiver.payloads("lan-share-peer-seen")) EXPECT_EQ(text_of(seen, "deviceName"), "Sender");

  const std::string text = write_file("notes.txt", 0);
  std::ofstream(text, std::ios::binary) << std::string("h\0i\xff", 4);
  fs::create_directory(folder_ / "folder");
  auto sent = sender.call_ok("lan_share_send", R"({"peer":)" + peer + R"(,"title":"   ","filePaths":[" )" + text +
                                                   R"( ","", ")" + (folder_ / "folder").string() + R"("]})");
  EXPECT_TRUE(sent.is_null());
  ASSERT_TRUE(receiver.wait("lan-share-transfer-received", 1));

  auto inbox = receiver.call_ok("lan_share_inbox");
  ASSERT_EQ(inbox.as_array().size(), 1u);
  const Value& transfer = inbox.as_array()[0];
  EXPECT_EQ(text_of(transfer, "title"), "Tovrane Share");
  EXPECT_EQ(text_of(transfer, "message"), "");
  EXPECT_TRUE(transfer.find("codeLanguage")->is_null());
  EXPECT_EQ(text_of(transfer, "senderName"), "Sender");
  EXPECT_TRUE(text_of(transfer, "id").starts_with("share-"));
  EXPECT_EQ(records::to_json(*transfer.find("files")),
            R"([{"name":"notes.txt","relativePath":"notes.txt","size":4,"bytes":[104,0,105,255]}])");
  // The event carries the same transfer; the sender's own inbox stays empty.
  EXPECT_EQ(records::to_json(receiver.payloads("lan-share-transfer-received")[0]), records::to_json(transfer));
  EXPECT_EQ(sender.call_ok("lan_share_inbox").as_array().size(), 0u);
}

// Every byte value, in order.
std::string every_byte_value() {
  std::string bytes(256, '\0');
  for (int value = 0; value < 256; ++value) bytes[static_cast<std::size_t>(value)] = static_cast<char>(value);
  return bytes;
}

std::vector<std::uint8_t> unsigned_bytes(const std::string& bytes) { return {bytes.begin(), bytes.end()}; }

TEST_F(LanShare, TheWireDocumentIsTheRecordWritersText) {
  // The document is written in pieces around the byte lists; a listener of
  // our own keeps what arrives. Files: empty, past one piece, every value.
  std::string long_file(300000, '\0');
  for (std::size_t at = 0; at < long_file.size(); ++at) long_file[at] = static_cast<char>(at * 7 + at / 256);
  const std::vector<std::string> contents = {"", long_file, every_byte_value()};
  ShareRequest request = request_to(0);
  request.message = R"(a "quoted" ,"bytes":[] and ,\"bytes\":[1])"
                    "\nline";
  request.file_paths.emplace();
  for (std::size_t file = 0; file < contents.size(); ++file) {
    request.file_paths->push_back(write_file("file" + std::to_string(file), 0));
    std::ofstream(request.file_paths->back(), std::ios::binary) << contents[file];
  }
  std::string wire;
  auto sent = send_capturing(request, wire);
  ASSERT_TRUE(sent.ok()) << sent.error();

  auto transfer = records::read_document<LanShareTransfer>(wire);
  ASSERT_TRUE(transfer.ok()) << transfer.error();
  EXPECT_EQ(records::to_document(*transfer), wire);
  EXPECT_EQ(transfer->message, *request.message);
  ASSERT_EQ(transfer->files.size(), contents.size());
  for (std::size_t file = 0; file < contents.size(); ++file) {
    EXPECT_EQ(transfer->files[file].name, "file" + std::to_string(file));
    EXPECT_EQ(transfer->files[file].size, contents[file].size());
    EXPECT_EQ(transfer->files[file].bytes, unsigned_bytes(contents[file])) << "file " << file;
  }
}

// A peer that speaks only the plain forms: a 5-element array announcement,
// a listener that reads a document to its end and closes, and documents of
// its own written by hand.
TEST_F(LanShare, APeerOfThePlainFormsSendsAndReceivesEveryByte) {
  Device device(network_);
  device.call_ok("lan_share_start", R"({"deviceName":"Here"})");
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t listening = listener.local_endpoint().port();
  asio::ip::udp::socket announcer(io, asio::ip::udp::v4());
  announcer.set_option(asio::socket_base::broadcast(true));
  announcer.send_to(
      asio::buffer(R"(["tovrane-lan-share-v1","announce","tovrane-plain","Plain",)" + std::to_string(listening) + "]"),
      {asio::ip::make_address(network_.broadcast_address), network_.share_port});
  ASSERT_TRUE(device.wait("lan-share-peer-seen", 1));
  const Value seen = device.payloads("lan-share-peer-seen")[0];
  EXPECT_EQ(records::to_json(seen), R"({"deviceId":"tovrane-plain","deviceName":"Plain","host":"127.0.0.1","port":)" +
                                        std::to_string(listening) + R"(,"lastSeenMs":)" +
                                        records::to_json(*seen.find("lastSeenMs")) + "}");

  // To it: the peer argument in its 5-element array form; a sixth element is refused.
  const std::string file = write_file("every.bin", 0);
  std::ofstream(file, std::ios::binary) << every_byte_value();
  const std::string peer = R"(["tovrane-plain","Plain","127.0.0.1",)" + std::to_string(listening) + ",1]";
  std::string wire;
  std::thread reader([&] {
    auto socket = listener.accept();
    boost::system::error_code error;
    asio::read(socket, asio::dynamic_buffer(wire), error);
  });
  auto sent = device.channel.call("lan_share_send",
                                  R"({"peer":)" + peer + R"(,"message":"m","filePaths":[")" + file + R"("]})");
  reader.join();
  ASSERT_TRUE(sent && sent->ok) << (sent ? sent->json : "no answer");
  auto transfer = records::read_document<LanShareTransfer>(wire);
  ASSERT_TRUE(transfer.ok()) << transfer.error() << ": " << wire.substr(0, 80);
  EXPECT_EQ(records::to_document(*transfer), wire);
  EXPECT_EQ(transfer->sender_name, "Here");
  ASSERT_EQ(transfer->files.size(), 1u);
  EXPECT_EQ(transfer->files[0].size, 256u);
  EXPECT_EQ(transfer->files[0].bytes, unsigned_bytes(every_byte_value()));
  EXPECT_EQ(device.call_error("lan_share_send", R"({"peer":["tovrane-plain","Plain","127.0.0.1",1,1,null]})"),
            "invalid args `peer` for command `lan_share_send`: invalid length 6, expected fewer elements in array");

  // From it: every byte value, a size that is not the count of its bytes,
  // and no codeLanguage. The event and the inbox carry the record as sent.
  std::string values;
  for (int value = 0; value < 256; ++value) values += (value == 0 ? "" : ",") + std::to_string(value);
  send_raw(port_of(device), R"({"id":"share-7","senderId":"tovrane-plain","senderName":"Plain","title":"T",)"
                            R"("message":"","files":[{"name":"every.bin","relativePath":"every.bin","size":256,)"
                            R"("bytes":[)" +
                                values +
                                R"(]},{"name":"said","relativePath":"said","size":9,"bytes":[]}],"createdAtMs":5})");
  ASSERT_TRUE(device.wait("lan-share-transfer-received", 1));
  const std::string expected =
      R"({"id":"share-7","senderId":"tovrane-plain","senderName":"Plain","title":"T","message":"",)"
      R"("codeLanguage":null,"files":[{"name":"every.bin","relativePath":"every.bin","size":256,"bytes":[)" +
      values + R"(]},{"name":"said","relativePath":"said","size":9,"bytes":[]}],"createdAtMs":5})";
  EXPECT_EQ(records::to_json(device.payloads("lan-share-transfer-received")[0]), expected);
  EXPECT_EQ(records::to_json(device.call_ok("lan_share_inbox")), "[" + expected + "]");
}

TEST_F(LanShare, LongTitlesAndRoomNamesTravelIntact) {
  // Past the small-string size the trimmed text must outlive its source.
  const std::string titles[] = {"Shared from Tovrane", "  Selection from src/lan/share_service.cpp:10-42  ",
                                std::string(300, 't') + " end"};
  for (const auto& title : titles) {
    ShareRequest request = request_to(0);
    request.title = title;
    std::string wire;
    ASSERT_TRUE(send_capturing(request, wire).ok());
    auto transfer = records::read_document<LanShareTransfer>(wire);
    ASSERT_TRUE(transfer.ok()) << transfer.error();
    EXPECT_EQ(transfer->title, std::string(text::trim_white_space(title)));
  }
  Device device(network_);
  const std::string room = "Selection from the release planning room";
  auto status = device.call_ok("lan_collab_start", R"({"roomName":"  )" + room + R"(  "})");
  EXPECT_EQ(text_of(*status.find("room"), "name"), room);
}

TEST_F(LanShare, NoSocketIsHandedToAStartedProgram) {
  const std::size_t before = testing::open_sockets().count;
  Device device(network_);
  device.call_ok("lan_share_start");
  device.call_ok("lan_collab_start", R"({"roomName":"Room"})");
  std::list<platform::FileDescriptor> clients;
  for (const std::uint16_t port :
       {port_of(device), static_cast<std::uint16_t>(device.call_ok("lan_collab_status").find("port")->as_unsigned())}) {
    clients.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ASSERT_EQ(::connect(clients.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  auto outgoing = connect_to_peer("127.0.0.1", port_of(device), "Self");
  ASSERT_TRUE(outgoing.ok()) << outgoing.error();
  // Two listeners, two discovery sockets, three connections with both ends.
  const auto found = testing::wait_for_sockets(before + 10);
  EXPECT_GE(found.count, before + 10);
  EXPECT_TRUE(found.inherited.empty()) << found.inherited.size() << " sockets lack close-on-exec";
}

TEST_F(LanShare, TheDocumentLimitHoldsToTheByte) {
  // The sender counts the document before connecting. Ids and times keep
  // their length within a run, so one short send gives the rest; at the
  // limit the send goes on to a port where nothing listens.
  ShareRequest request = request_to(0);
  request.file_paths = std::vector<std::string>{write_file("ones", 1000, static_cast<char>(0xff))};
  request.message = "x";
  std::string wire;
  ASSERT_TRUE(send_capturing(request, wire).ok());
  request.peer.port = 1;
  request.message = std::string(max_transfer_document - (wire.size() - 1), 'x');
  auto at_limit = send_transfer("device", "Sender", request);
  ASSERT_FALSE(at_limit.ok());
  EXPECT_TRUE(at_limit.error().starts_with("Listener is not reachable")) << at_limit.error();

  *request.message += 'x';
  auto over = send_transfer("device", "Sender", request);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "LAN share transfers are currently limited to 24 MB.");
}

TEST_F(LanShare, TheEventCarriesTheTransferAsItsPeerSentIt) {
  // Whatever white space, key order or unknown keys its document held, and
  // whatever size it claimed for a file's bytes.
  Device device(network_);
  device.call_ok("lan_share_start");
  const std::uint16_t port = port_of(device);
  std::string values = "0";
  for (int count = 1; count < 300000; ++count) values += count % 7 == 0 ? ",7" : ",255";
  const std::string head = R"({"id":"share-1","senderId":"b","senderName":"c","title":"d","message":"\u00e9\n",)";
  const std::string tail = R"("createdAtMs":3})";
  const std::string documents[] = {
      head + R"("codeLanguage":null,"files":[{"name":"n","relativePath":"n","size":2,"bytes":[)" + values +
          R"(]},{"name":"e","relativePath":"e","size":0,"bytes":[]}],)" + tail,
      head + R"("codeLanguage":null,"files":[{"name":"n","relativePath":"n","bytes":[)" + values +
          R"( ],"size":2},{"name":"e","relativePath":"e","size":9,"bytes":[ ]}],)" + tail,
      head + R"("files":[{"name":"n","relativePath":"n","size":2,"bytes":[)" + values +
          R"(]},{"name":"e","relativePath":"e","size":0,"bytes":[]}],"more":[1,2],)" + tail,
  };
  const std::string expected_head =
      R"({"id":"share-1","senderId":"b","senderName":"c","title":"d","message":"é\n","codeLanguage":null,)"
      R"("files":[{"name":"n","relativePath":"n","size":2,"bytes":[)" +
      values + R"(]},{"name":"e","relativePath":"e","size":)";
  const std::string expected_tail = R"(,"bytes":[]}],"createdAtMs":3})";
  const std::string declared[] = {"0", "9", "0"};
  for (std::size_t index = 0; index < std::size(documents); ++index) {
    send_raw(port, documents[index]);
    ASSERT_TRUE(device.wait("lan-share-transfer-received", index + 1)) << "document " << index;
    EXPECT_TRUE(records::to_json(device.payloads("lan-share-transfer-received")[index]) ==
                expected_head + declared[index] + expected_tail)
        << "document " << index;
  }
  const auto inbox = device.call_ok("lan_share_inbox").as_array();
  ASSERT_EQ(inbox.size(), 3u);
  EXPECT_TRUE(records::to_json(inbox[0]) == expected_head + declared[2] + expected_tail);
}

TEST_F(LanShare, StartingTwiceKeepsTheRunAndStopKeepsTheInbox) {
  Device device(network_);
  auto first = device.call_ok("lan_share_start");
  auto second = device.call_ok("lan_share_start", R"({"deviceName":"Other"})");
  EXPECT_EQ(records::to_json(first), records::to_json(second));
  EXPECT_EQ(text_of(first, "deviceName"), "Tovrane Device");
  EXPECT_EQ(device.payloads("lan-share-status").size(), 1u);

  send_raw(port_of(device), R"({"id":"share-1","senderId":"x","senderName":"X","title":"T","message":"",)"
                            R"("codeLanguage":null,"files":[],"createdAtMs":1})");
  ASSERT_TRUE(device.wait("lan-share-transfer-received", 1));
  auto stopped = device.call_ok("lan_share_stop");
  EXPECT_EQ(records::to_json(stopped), R"({"enabled":false,"deviceId":"","deviceName":"","port":0,"peers":[]})");
  auto again = device.call_ok("lan_share_start");
  EXPECT_NE(text_of(again, "deviceId"), text_of(first, "deviceId"));
  EXPECT_EQ(device.call_ok("lan_share_inbox").as_array().size(), 1u);
}

TEST_F(LanShare, ValidationReportsSizesAndRefusesFolders) {
  Device device(network_);
  const std::string three = write_file("three", 3 << 20);
  const std::string four = write_file("four", 4 << 20);
  auto validation =
      device.call_ok("lan_share_validate_files", R"({"filePaths":[")" + three + R"(","  ",")" + four + R"("]})");
  EXPECT_EQ(validation.find("totalSize")->as_unsigned(), 7340032u);
  EXPECT_EQ(validation.find("maxTransferSize")->as_unsigned(), 5242880u);
  EXPECT_EQ(text_of(validation.find("files")->as_array()[1], "name"), "four");

  EXPECT_EQ(device.call_error("lan_share_validate_files", R"({"filePaths":[" ",")" + folder_.string() + R"("]})"),
            "Only files can be shared: " + folder_.string());
  const std::string missing = (folder_ / "missing").string();
  EXPECT_EQ(device.call_error("lan_share_validate_files", R"({"filePaths":[")" + missing + R"("]})"),
            "Failed to inspect " + missing + ": No such file or directory (os error 2)");
}

TEST_F(LanShare, SendingRefusesBeforeReadingAndNamesUnreachablePeers) {
  Device sender(network_), receiver(network_);
  const std::string peer = start_pair(sender, receiver);
  const std::string limit_text = "Corvelle file attachments are currently limited to 5 MB per transfer.";

  // One byte over the limit is refused on its size: the unreadable file is
  // never opened.
  const std::string over = write_file("over", 5242881);
  ::chmod(over.c_str(), 0);
  EXPECT_EQ(sender.call_error("lan_share_send", R"({"peer":)" + peer + R"(,"filePaths":[")" + over + R"("]})"),
            limit_text);
  const std::string three = write_file("three", 3 << 20);
  const std::string four = write_file("four", 4 << 20);
  EXPECT_EQ(sender.call_error("lan_share_send",
                              R"({"peer":)" + peer + R"(,"filePaths":[")" + three + R"(",")" + four + R"("]})"),
            limit_text);

  // Exactly the limit goes through, bytes and all.
  const std::string exact = write_file("exact", 5242880, 'z');
  sender.call_ok("lan_share_send", R"({"peer":)" + peer +
                                       R"(,"title":" Big ","message":" m ","codeLanguage":"ts","filePaths":[")" +
                                       exact + R"("]})");
  ASSERT_TRUE(receiver.wait("lan-share-transfer-received", 1));
  auto inbox = inbox_transfers(*receiver.share->inbox);
  ASSERT_TRUE(inbox.ok());
  ASSERT_FALSE(inbox->empty());
  const LanShareTransfer& transfer = inbox->front();
  EXPECT_EQ(transfer.title, "Big");
  EXPECT_EQ(transfer.message, " m ");
  EXPECT_EQ(transfer.code_language, std::optional<std::string>("ts"));
  ASSERT_EQ(transfer.files.size(), 1u);
  EXPECT_EQ(transfer.files[0].size, 5242880u);
  EXPECT_TRUE(transfer.files[0].bytes == std::vector<std::uint8_t>(5242880, 'z'));
}

TEST_F(LanShare, SendingNeedsARunningServiceAndAReachablePeer) {
  Device sender(network_);
  const std::string gone = R"({"deviceId":"tovrane-9","deviceName":"Gone","host":"127.0.0.1","port":1,"lastSeenMs":5})";
  EXPECT_EQ(sender.call_error("lan_share_send", R"({"peer":)" + gone + "}"), "Start Corvelle before sending.");
  sender.call_ok("lan_share_start");
  EXPECT_EQ(sender.call_error("lan_share_send", R"({"peer":)" + gone + "}"),
            "Gone is not reachable on this network anymore (Connection refused (os error 111)).");
  EXPECT_EQ(sender.call_error("lan_share_send", R"({"peer":{"deviceId":"a","deviceName":"A","port":1,)"
                                                R"("lastSeenMs":1}})"),
            "invalid args `peer` for command `lan_share_send`: missing field `host`");
}

TEST_F(LanShare, BrokenDocumentsRaiseErrorsAndStoreNothing) {
  Device device(network_);
  device.call_ok("lan_share_start");
  const std::uint16_t port = port_of(device);
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string document;
    std::string error;
  };
  const Case cases[] = {
      {R"({"id":"share-1","senderId")", "Invalid LAN transfer: EOF while parsing an object at line 1 column 26"},
      {R"({"skip":)" + deep + "}", "Invalid LAN transfer: missing field `id` at line 1 column 200009"},
      {R"({"id":7})", "Invalid LAN transfer: invalid type: integer `7`, expected a string at line 1 column 7"},
      {R"({"id":"a","senderId":"b","senderName":"c","title":"d","message":"e","codeLanguage":null,"files":[],)"
       R"("createdAtMs":18446744073709551616})",
       "Invalid LAN transfer: number out of range at line 1 column 133"},
      {std::string(max_transfer_document + 1, ' '), "Incoming LAN transfer was larger than the allowed 24 MB limit."},
  };
  std::size_t expected = 0;
  for (const auto& entry : cases) {
    send_raw(port, entry.document);
    ASSERT_TRUE(device.wait("lan-share-error", ++expected)) << entry.error;
    EXPECT_EQ(device.payloads("lan-share-error").back().as_string(), entry.error);
  }
  EXPECT_EQ(device.call_ok("lan_share_inbox").as_array().size(), 0u);
}

TEST_F(LanShare, ASendersNameIsKeptAndReportedAsPlainText) {
  Device device(network_);
  device.call_ok("lan_share_start");
  send_raw(port_of(device), R"({"id":"share-1","senderId":"x","senderName":"\u202eEve\u0000 \u200f\n Ray\u2069",)"
                            R"("title":"T","message":"","codeLanguage":null,"files":[],"createdAtMs":1})");
  ASSERT_TRUE(device.wait("lan-share-transfer-received", 1));
  EXPECT_EQ(text_of(device.payloads("lan-share-transfer-received").front(), "senderName"), "Eve Ray");
  EXPECT_EQ(text_of(device.call_ok("lan_share_inbox").as_array().front(), "senderName"), "Eve Ray");
}

TEST_F(LanShare, ADocumentAfterALongerOneIsReadAlone) {
  // The receiving buffer is kept from one connection to the next.
  Device device(network_);
  device.call_ok("lan_share_start");
  const std::uint16_t port = port_of(device);
  const std::string transfer =
      R"({"id":"share-2","senderId":"b","senderName":"c","title":"d","message":"e","codeLanguage":null,)"
      R"("files":[{"name":"n","relativePath":"n","size":2,"bytes":[1,2]}],"createdAtMs":3})";
  send_raw(port, R"({"id":"share-1","message":")" + std::string(100000, 'x') + "\"");
  ASSERT_TRUE(device.wait("lan-share-error", 1));
  send_raw(port, transfer);
  ASSERT_TRUE(device.wait("lan-share-transfer-received", 1));
  EXPECT_EQ(text_of(device.payloads("lan-share-transfer-received")[0], "id"), "share-2");
  EXPECT_EQ(records::to_json(*device.payloads("lan-share-transfer-received")[0].find("files")),
            R"([{"name":"n","relativePath":"n","size":2,"bytes":[1,2]}])");
}

// A connection from another loopback address, as a second host would open.
asio::ip::tcp::socket connect_from(asio::io_context& io, const char* source, std::uint16_t port) {
  asio::ip::tcp::socket socket(io, asio::ip::tcp::v4());
  socket.bind({asio::ip::make_address(source), 0});
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  return socket;
}

// Whether the receiver has reset the connection (a refusal); one it keeps
// has nothing to read yet.
bool was_reset(asio::ip::tcp::socket& socket) {
  char byte = 0;
  boost::system::error_code error;
  socket.non_blocking(true);
  socket.read_some(asio::buffer(&byte, 1), error);
  return error == asio::error::connection_reset;
}

// Waits for the receiver to end the connection: true for a reset, false for
// a close.
bool ends_in_reset(asio::ip::tcp::socket& socket) {
  char byte = 0;
  boost::system::error_code error;
  while (!error) socket.read_some(asio::buffer(&byte, 1), error);
  return error == asio::error::connection_reset;
}

TEST_F(LanShare, AFloodOfConnectionsFromOneHostDoesNotKeepOutAGoodTransfer) {
  Device sender(network_), receiver(network_);
  receiver.share->limits.new_connections_burst = 20;
  receiver.share->limits.new_connections_per_second = 0.01;
  const std::string peer = start_pair(sender, receiver);
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> flood;
  // A refusal can come so fast that it ends the connecting itself.
  std::size_t reset = 0;
  for (int count = 0; count < 40; ++count) {
    asio::ip::tcp::socket socket(io, asio::ip::tcp::v4());
    socket.bind({asio::ip::make_address("127.0.0.2"), 0});
    boost::system::error_code error;
    socket.connect({asio::ip::make_address("127.0.0.1"), port_of(receiver)}, error);
    if (error == asio::error::connection_reset)
      ++reset;
    else
      flood.push_back(std::move(socket));
  }
  // The receiver takes connections in order: once the transfer is in, the
  // flood has been dealt with.
  sender.call_ok("lan_share_send", R"({"peer":)" + peer + R"(,"message":"through"})");
  ASSERT_TRUE(receiver.wait("lan-share-transfer-received", 1));
  EXPECT_EQ(text_of(receiver.payloads("lan-share-transfer-received")[0], "message"), "through");
  // Past its allowance of twenty every new one was refused as it came. Of
  // those taken, sixteen fill the listener: four gave way to the flood's
  // own later ones and one to the transfer, and were reset too.
  for (auto& socket : flood) reset += was_reset(socket) ? 1 : 0;
  EXPECT_EQ(reset, 25u);
}

TEST_F(LanShare, ARefusedTransferFailsAtTheSender) {
  // The receiver resets what it does not take; the sender says so.
  Device sender(network_), receiver(network_);
  receiver.share->limits.inbox_bytes = 1000;
  const std::string peer = start_pair(sender, receiver);
  const std::string small = write_file("small", 400);
  const std::string large = write_file("large", 2000);
  sender.call_ok("lan_share_send", R"({"peer":)" + peer + R"(,"filePaths":[")" + small + R"("]})");
  sender.call_ok("lan_share_send", R"({"peer":)" + peer + R"(,"filePaths":[")" + small + R"("]})");
  EXPECT_EQ(sender.call_error("lan_share_send", R"({"peer":)" + peer + R"(,"filePaths":[")" + large + R"("]})"),
            "Failed to send LAN transfer: Connection reset by peer (os error 104)");
  ASSERT_TRUE(receiver.wait("lan-share-error", 1));
  EXPECT_EQ(receiver.payloads("lan-share-error")[0].as_string(),
            "Incoming LAN transfer was larger than the LAN share inbox keeps.");
  // A third small one makes room by removing the oldest, and says so.
  sender.call_ok("lan_share_send", R"({"peer":)" + peer + R"(,"message":"third","filePaths":[")" + small + R"("]})");
  ASSERT_TRUE(receiver.wait("lan-share-error", 2));
  EXPECT_EQ(receiver.payloads("lan-share-error")[1].as_string(),
            "The LAN share inbox was full: removed the 1 oldest transfer.");
  // The note first, so the transfer's notice is the newest: the one a small
  // window still shows.
  const auto events = receiver.window->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(text_of(events[events.size() - 2], "event"), "lan-share-error");
  EXPECT_EQ(text_of(events.back(), "event"), "lan-share-transfer-received");
  EXPECT_EQ(receiver.call_ok("lan_share_inbox").as_array().size(), 2u);
  // The answer comes in pages.
  auto first = receiver.call_ok("lan_share_inbox", R"({"limit":1})");
  ASSERT_EQ(first.as_array().size(), 1u);
  EXPECT_EQ(text_of(first.as_array()[0], "message"), "third");
  EXPECT_EQ(receiver.call_ok("lan_share_inbox", R"({"offset":1,"limit":5})").as_array().size(), 1u);
  EXPECT_EQ(receiver.call_ok("lan_share_inbox", R"({"offset":2})").as_array().size(), 0u);

  // A document that does not read is refused too.
  asio::io_context io;
  auto broken = connect_from(io, "127.0.0.1", port_of(receiver));
  asio::write(broken, asio::buffer(std::string("{broken")));
  broken.shutdown(asio::ip::tcp::socket::shutdown_send);
  EXPECT_TRUE(ends_in_reset(broken));
  ASSERT_TRUE(receiver.wait("lan-share-error", 3));
}

TEST_F(LanShare, AReceiverThatStopsMidTransferFailsTheSendInTheSystemsWords) {
  // The receiver reads a little and goes away, as a stopped program's
  // connection is reset: nothing says it refused the transfer.
  const std::string large = write_file("large", 5242880, 'q');
  struct Case {
    std::optional<std::vector<std::string>> files;
    std::vector<std::string> errors;  // either one, as the reset meets the writing or the wait after it
  } cases[] = {
      {std::nullopt, {"Connection reset by peer (os error 104)"}},
      {std::vector<std::string>{large}, {"Connection reset by peer (os error 104)", "Broken pipe (os error 32)"}},
  };
  for (const auto& entry : cases) {
    asio::io_context io;
    asio::ip::tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
    ShareRequest request = request_to(listener.local_endpoint().port());
    request.file_paths = entry.files;
    std::thread receiver([&] {
      auto socket = listener.accept();
      std::string start(100, '\0');
      asio::read(socket, asio::buffer(start));
      socket.set_option(asio::socket_base::linger(true, 0));
      socket.close();
    });
    auto sent = send_transfer("device", "Sender", request);
    receiver.join();
    ASSERT_FALSE(sent.ok());
    const std::string prefix = "Failed to send LAN transfer: ";
    ASSERT_TRUE(sent.error().starts_with(prefix)) << sent.error();
    EXPECT_NE(std::find(entry.errors.begin(), entry.errors.end(), sent.error().substr(prefix.size())),
              entry.errors.end())
        << sent.error();
  }
}

TEST_F(LanShare, APeerIsReportedWhenNewOrChangedAndAFloodKeepsTheNewest) {
  Device device(network_);
  device.share->limits.peers = 5;
  device.call_ok("lan_share_start");
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::v4());
  socket.set_option(asio::socket_base::broadcast(true));
  auto announce = [&](const std::string& id, const std::string& name) {
    socket.send_to(asio::buffer(R"({"protocol":"tovrane-lan-share-v1","kind":"announce","deviceId":")" + id +
                                R"(","deviceName":")" + name + R"(","port":1})"),
                   {asio::ip::make_address("127.255.255.255"), network_.share_port});
  };
  auto names_of = [&device](const std::string& id) {
    std::vector<std::string> names;
    for (auto& peer : device.payloads("lan-share-peer-seen"))
      if (text_of(peer, "deviceId") == id) names.push_back(text_of(peer, "deviceName"));
    return names;
  };
  auto wait_for = [&](const std::string& id) { return device.wait_until([&] { return !names_of(id).empty(); }); };

  // Repeats tell the page nothing new; a change does.
  for (int round = 0; round < 50; ++round) announce("steady", "Steady");
  announce("steady", "Renamed");
  announce("marker", "Marker");
  // The rename and the marker may be told in one pass, in either order.
  ASSERT_TRUE(wait_for("marker"));
  ASSERT_TRUE(device.wait_until([&] { return names_of("steady").size() >= 2; })) << names_of("steady").size();
  EXPECT_EQ(names_of("steady"), (std::vector<std::string>{"Steady", "Renamed"}));

  // Three hundred devices at once: the map keeps the newest five, the page
  // hears of a few at a time and, in the end, of the last one.
  const std::size_t before = device.payloads("lan-share-peer-seen").size();
  for (int number = 1; number <= 300; ++number) announce("fake-" + std::to_string(number), "Fake");
  // The system may drop datagrams of a flood: the last one is sent until it
  // is heard.
  bool heard = false;
  for (int tries = 0; tries < 50 && !heard; ++tries) {
    announce("fake-301", "Fake");
    heard = device.wait_until([&] { return !names_of("fake-301").empty(); }, std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(heard);
  EXPECT_LE(device.payloads("lan-share-peer-seen").size() - before, 30u)
      << device.payloads("lan-share-peer-seen").size() - before;
  auto peers = device.call_ok("lan_share_status").find("peers")->as_array();
  EXPECT_EQ(peers.size(), 5u);
  bool newest = false;
  for (auto& peer : peers) newest = newest || text_of(peer, "deviceId") == "fake-301";
  EXPECT_TRUE(newest);
}

}  // namespace
}  // namespace tovrane::lan
