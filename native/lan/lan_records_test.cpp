// Wire forms and readers of the LAN share and collaboration records.
#include "lan/lan_records.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace tovrane::lan {
namespace {

// The reading error without its " at line L column C" tail, which every
// document error must carry; "read" when the text reads.
template <class T>
std::string document_outcome(std::string_view text) {
  // The reader takes the whole text as one document, so anything but whitespace after the record
  // is an error too, as the "trailing characters" cases of the tables expect.
  auto read = records::read_document<T>(text);
  if (read.ok()) return "read";
  std::smatch parts;
  // The pattern is static, so each record type's instantiation compiles it once however many table
  // rows it runs. The greedy group gives up only the last position tail.
  static const std::regex positioned("(.*) at line [0-9]+ column [0-9]+");
  // The match results hold iterators into this string, so it must be a named string that outlives
  // them. Returning parts[1] copies the text out before read is destroyed.
  const std::string& error = read.error();
  // An error without a position gets a prefix that no expected outcome has, so the comparison at
  // the caller fails and prints the whole error.
  if (!std::regex_match(error, parts, positioned)) return "unpositioned: " + error;
  return parts[1];
}

// Takes the two-step route, text to generic value and then value to record, where document_outcome
// reads the record straight from the text. Errors of the second step are compared whole, since
// they carry no line and column. JSON that doesn't parse is a mistake in the table itself and
// fails the test at once.
template <class T>
std::string argument_outcome(std::string_view json) {
  auto value = records::parse(json);
  EXPECT_TRUE(value.ok()) << json;
  if (!value.ok()) return "unparsed";
  auto read = records::from_value<T>(*value);
  return read.ok() ? "read" : read.error();
}

// The body holds a line break and double quotes, so each test that writes this message also checks
// string escaping. The fields are filled by position, in the order in which they appear on the
// wire.
LanCollabMessage sample_message() {
  return LanCollabMessage{
      "lan-message-1765530000100", "lan-room-1765530000000", "tovrane-1765530000000", "Desk", "BACKEND", "NOTE",
      "line\n\"quoted\"",          PeerMs{1765530000100}};
}

// Compares whole strings, so key order, the absence of spaces, null for empty optionals and string
// escaping are all fixed. Changing any of them changes what other devices receive.
TEST(LanRecords, WritesTheExactWireBytes) {
  const std::string share_example =
      R"({"protocol":"tovrane-lan-share-v1","kind":"announce","deviceId":"tovrane-1765530000000","deviceName":"Tovrane Device","port":51234})";
  const std::string share_written =
      records::to_document(make_share_announcement("tovrane-1765530000000", "Tovrane Device", 51234));
  EXPECT_EQ(share_written, share_example);
  EXPECT_EQ(share_written.size(), 131u);
  // Only the name differs from the announcement above: "Laptop" has 6 characters and "Tovrane
  // Device" 14, so the text shrinks by 8, from 131 to 123.
  EXPECT_EQ(records::to_document(make_share_announcement("tovrane-1765530000000", "Laptop", 51234)).size(), 123u);

  const std::string collab_example =
      R"({"protocol":"tovrane-lan-collab-v1","kind":"announce","deviceId":"tovrane-1765530000000","deviceName":"Tovrane Device","port":51234,"roomId":null,"roomName":null,"projectName":null,"branchName":null,"leadRole":null})";
  // The empty last argument means that no room is hosted. The five room keys are then written as
  // null rather than left out.
  const std::string collab_written =
      records::to_document(make_collab_announcement("tovrane-1765530000000", "Tovrane Device", 51234, {}));
  EXPECT_EQ(collab_written, collab_example);
  // The protocol name is one character longer than in the share announcement, and the five null
  // room keys add 14, 16, 19, 18 and 16 characters: 131 + 1 + 83 = 215.
  EXPECT_EQ(collab_written.size(), 215u);

  // The envelope nests the message as an object, not as a string holding JSON, so the quotes in
  // the body are escaped only once.
  const std::string envelope = records::to_document(LanCollabEnvelope{std::string(collab_protocol), sample_message()});
  EXPECT_EQ(
      envelope,
      R"({"protocol":"tovrane-lan-collab-v1","message":{"id":"lan-message-1765530000100","roomId":"lan-room-1765530000000","senderId":"tovrane-1765530000000","senderName":"Desk","senderRole":"BACKEND","kind":"NOTE","body":"line\n\"quoted\"","createdAtMs":1765530000100}})");

  // File contents go out as a list of decimal numbers, here 104 and 105 for the two bytes, and not
  // as a string. The empty message stays an empty string, while the missing code language becomes
  // null.
  LanShareTransfer transfer{"share-1",
                            "tovrane-1",
                            "Desk",
                            "Tovrane Share",
                            "",
                            std::nullopt,
                            {LanShareFileItem{"a.txt", "a.txt", 2, {104, 105}}},
                            PeerMs{7}};
  EXPECT_EQ(
      records::to_document(transfer),
      R"({"id":"share-1","senderId":"tovrane-1","senderName":"Desk","title":"Tovrane Share","message":"","codeLanguage":null,"files":[{"name":"a.txt","relativePath":"a.txt","size":2,"bytes":[104,105]}],"createdAtMs":7})");
}

// Each record can be written straight to text or turned into a generic value that is written
// later. Both routes must give the same bytes, which works only if the value keeps its keys in the
// order they were added rather than sorting them.
TEST(LanRecords, StatusesRoomsAndPeersKeepTableOrderAsTextAndValue) {
  LanCollabRoom room{"lan-room-5", "Room", std::nullopt, "git@example:r.git", "main", "FULLSTACK", "tovrane-5",
                     "Desk",       5};
  LanCollabPeer peer{"tovrane-9", "Other",      "192.168.1.9", 4000,        "lan-room-5",
                     "Room",      std::nullopt, "main",        "FULLSTACK", 12};
  // The status nests a room, a peer and a message, so the key order of all four records is checked
  // in one string. Null is covered both in the room and in the peer, through their project names.
  LanCollabStatus status{true, "tovrane-5", "Desk", 4100, room, {peer}, {sample_message()}};
  const std::string expected =
      R"({"enabled":true,"deviceId":"tovrane-5","deviceName":"Desk","port":4100,)"
      R"("room":{"id":"lan-room-5","name":"Room","projectName":null,"remoteUrl":"git@example:r.git","branchName":"main","leadRole":"FULLSTACK","hostDeviceId":"tovrane-5","hostDeviceName":"Desk","createdAtMs":5},)"
      R"("peers":[{"deviceId":"tovrane-9","deviceName":"Other","host":"192.168.1.9","port":4000,"roomId":"lan-room-5","roomName":"Room","projectName":null,"branchName":"main","leadRole":"FULLSTACK","lastSeenMs":12}],)"
      R"("messages":[{"id":"lan-message-1765530000100","roomId":"lan-room-1765530000000","senderId":"tovrane-1765530000000","senderName":"Desk","senderRole":"BACKEND","kind":"NOTE","body":"line\n\"quoted\"","createdAtMs":1765530000100}]})";
  EXPECT_EQ(records::to_document(status), expected);
  // Building a value can fail where writing text can't, so the result is checked before it is
  // dereferenced.
  auto value = records::to_value(status);
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(records::to_json(*value), expected);

  // A default status is what a stopped service reports: the room is null, but the lists are
  // written as empty arrays, so a reader can loop over them without a null check.
  EXPECT_EQ(records::to_document(LanCollabStatus{}),
            R"({"enabled":false,"deviceId":"","deviceName":"","port":0,"room":null,"peers":[],"messages":[]})");
  EXPECT_EQ(records::to_document(LanShareStatus{}),
            R"({"enabled":false,"deviceId":"","deviceName":"","port":0,"peers":[]})");
  LanShareFileValidation validation{{LanShareSelectedFile{"/w/a.txt", "a.txt", 3}}, 3, 5242880};
  auto validation_value = records::to_value(validation);
  ASSERT_TRUE(validation_value.ok());
  EXPECT_EQ(records::to_json(*validation_value),
            R"({"files":[{"path":"/w/a.txt","name":"a.txt","size":3}],"totalSize":3,"maxTransferSize":5242880})");
}

// Checks both sides of the 64-bit limit by cutting the number out of a written message and putting
// another in its place. This relies on createdAtMs being the last key of the message.
TEST(LanRecords, ReceivedTimesBeyond64BitsAreRefusedAtReading) {
  // Stored, such a time could never be listed again in a command result.
  std::string document = records::to_document(sample_message());
  // The 14 is the length of the key with its two quotes and the colon, so at points to the first
  // digit.
  const auto at = document.find("\"createdAtMs\":") + 14;
  // Everything from the first digit up to the closing brace is replaced, the brace itself being
  // the one character left. The new number is 2 to the power of 64, one more than 64 bits can
  // hold.
  document.replace(at, document.size() - 1 - at, "18446744073709551616");
  auto read = records::read_document<LanCollabMessage>(document);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "number out of range at line 1 column " + std::to_string(document.size() - 1));
  // This is the largest 64-bit number. It has as many digits as the one before, and the
  // replacement would work for other lengths too, since it again runs up to the closing brace.
  document.replace(at, document.size() - 1 - at, "18446744073709551615");
  read = records::read_document<LanCollabMessage>(document);
  ASSERT_TRUE(read.ok()) << read.error();
  // Reading alone is not enough: the accepted time must also fit into a generic value, the form in
  // which this test lists messages.
  EXPECT_TRUE(records::to_value(std::vector<LanCollabMessage>{*read}).ok());
}

// Runs tables of texts through the readers of announcements and transfers. The rows fix which
// texts are accepted, down to key order, unknown keys and the array form, and the exact wording of
// each refusal.
TEST(LanRecords, ShareDocumentReaders) {
  // Holds neither deviceId nor port, so each row can leave out, repeat or misspell those two and
  // place them before the shared keys.
  const std::string announcement_keys = R"("protocol":"tovrane-lan-share-v1","kind":"announce","deviceName":"D")";
  // A kind of "shout" still reads, because the reader checks only shape and types. Key names must
  // match exactly in case, and a repeated key is refused rather than the last one winning. An
  // array must hold all five fields in order: four give a length error, while a sixth is reported
  // as trailing characters.
  struct Case {
    std::string text;
    std::string outcome;
  } announcements[] = {
      {R"({"port":1,"deviceId":"x",)" + announcement_keys + "}", "read"},
      {R"({"extra":[{"a":[[[]]]},null],"deviceId":"x","port":1,)" + announcement_keys + "}", "read"},
      {R"({"deviceId":"x","port":1,)" + announcement_keys + "}\r\n \t", "read"},
      {R"({"deviceId":"x","port":1,)" + announcement_keys + "}x", "trailing characters"},
      {R"(["tovrane-lan-share-v1","announce","x","D",7])", "read"},
      {R"(["tovrane-lan-share-v1","announce","x","D"])",
       "invalid length 4, expected struct LanShareAnnouncement with 5 elements"},
      {R"(["tovrane-lan-share-v1","announce","x","D",7,8])", "trailing characters"},
      {R"({"deviceId":"x","port":65535,)" + announcement_keys + "}", "read"},
      {R"({"deviceId":"x","port":65536,)" + announcement_keys + "}", "invalid value: integer `65536`, expected u16"},
      {R"({"deviceId":"x","port":-1,)" + announcement_keys + "}", "invalid value: integer `-1`, expected u16"},
      {R"({"deviceId":"x","port":5.0,)" + announcement_keys + "}", "invalid type: floating point `5.0`, expected u16"},
      {R"({"deviceId":"x","port":1,"protocol":"p","deviceName":"D"})", "missing field `kind`"},
      {R"({"deviceId":"x","port":1,"protocol":"p","kind":"shout","deviceName":"D"})", "read"},
      {R"({"DeviceId":"x","port":1,)" + announcement_keys + "}", "missing field `deviceId`"},
      {R"({"deviceId":"x","deviceId":"y","port":1,)" + announcement_keys + "}", "duplicate field `deviceId`"},
      {"\"announce\"", "invalid type: string \"announce\", expected struct LanShareAnnouncement"},
      {"", "EOF while parsing a value"},
  };
  // The text is added to the failure message, because the loop would otherwise not show which row
  // failed.
  for (const auto& c : announcements) EXPECT_EQ(document_outcome<LanShareAnnouncement>(c.text), c.outcome) << c.text;

  // Splices raw text into a transfer, so rows can pass numbers that aren't valid JSON, such as 00.
  // A non-empty code_language must bring its own trailing comma, as the files key follows
  // directly. The size stays at 9 whatever bytes are given, so these rows also show that the two
  // aren't compared.
  auto transfer_with = [](std::string_view code_language, std::string_view bytes, std::string_view created) {
    std::string text = R"({"id":"s","senderId":"a","senderName":"b","title":"t","message":"",)";
    text += code_language;
    text += R"("files":[{"name":"n","relativePath":"n","size":9,"bytes":)";
    text += bytes;
    text += "}],\"createdAtMs\":";
    text += created;
    text += "}";
    return text;
  };
  // Bytes run from 0 to 255, so 256 is refused. The time follows other rules than a port: -1 and 2
  // to the power of 128 are "number out of range" and a quoted number is "invalid number". For 1.5
  // the reader takes the 1 and then finds a dot where a comma or brace must follow, so the error
  // names the punctuation and not a floating point type.
  Case transfers[] = {
      {transfer_with("", "[0,255]", "0"), "read"},
      {transfer_with(R"("codeLanguage":null,)", "[]", "1"), "read"},
      {transfer_with(R"("codeLanguage":7,)", "[]", "1"), "invalid type: integer `7`, expected a string"},
      {transfer_with("", "[1,256]", "1"), "invalid value: integer `256`, expected u8"},
      {transfer_with("", "[1]", "00"), "invalid number"},
      {transfer_with("", "[1]", "-1"), "number out of range"},
      {transfer_with("", "[1]", "340282366920938463463374607431768211456"), "number out of range"},
      {transfer_with("", "[1]", "1.5"), "expected `,` or `}`"},
      {transfer_with("", "[1]", "\"1\""), "invalid number"},
      {transfer_with("", "[1]", "1") + " x", "trailing characters"},
      {R"(["s","a","b","t","",null,[["n","n",1,[104,105]]],3])", "read"},
      {R"(["s","a","b","t","",null,[]])", "invalid length 7, expected struct LanShareTransfer with 8 elements"},
      {R"({"id":"s","senderId":"a","senderName":"b","title":"t","message":"","files":[["n","n",1]],"createdAtMs":1})",
       "invalid length 3, expected struct LanShareFileItem with 4 elements"},
      {R"({"id":"s","senderId":"a","senderName":"b","title":"t","message":"","files":[]})",
       "missing field `createdAtMs`"},
  };
  // The outcome is compared without its position, so rows can change length without their expected
  // text having to be counted again.
  for (const auto& c : transfers) EXPECT_EQ(document_outcome<LanShareTransfer>(c.text), c.outcome) << c.text;
}

// A missing codeLanguage key and an explicit null read the same. The second writing is therefore
// not always identical to the input: the key that was left out comes back as null, and everything
// else is unchanged.
TEST(LanRecords, TransferReadsUnchangedAndWritesAbsentCodeLanguageAsNull) {
  // The first variant leaves the key out and the second gives null, with the comma that the
  // following files key needs.
  for (std::string_view code_language : {"", R"("codeLanguage":null,)"}) {
    std::string text = R"({"id":"s","senderId":"a","senderName":"b","title":"t","message":"m",)";
    text += code_language;
    text += R"("files":[{"name":"n","relativePath":"r","size":9,"bytes":[104,105]}],"createdAtMs":3})";
    auto transfer = records::read_document<LanShareTransfer>(text);
    ASSERT_TRUE(transfer.ok()) << transfer.error();
    EXPECT_FALSE(transfer->code_language.has_value());
    // This check stops the test on failure, because the next line indexes the first file.
    ASSERT_EQ(transfer->files.size(), 1u);
    EXPECT_EQ(transfer->files[0].size, 9u);  // not compared with the two bytes
    EXPECT_EQ(
        records::to_document(*transfer),
        R"({"id":"s","senderId":"a","senderName":"b","title":"t","message":"m","codeLanguage":null,"files":[{"name":"n","relativePath":"r","size":9,"bytes":[104,105]}],"createdAtMs":3})");
  }
}

// A value under an unknown key must be skipped without a nesting limit that 300 arrays would
// reach. It is tried at the top of a record and inside a nested message, and the known keys after
// it must still be found.
TEST(LanRecords, UnknownValuesAreSkippedAtAnyDepth) {
  // Opening and closing brackets are equal in number, so the skipped value is well-formed JSON and
  // only its depth is unusual.
  const std::string deep(300, '[');
  const std::string closing(300, ']');
  EXPECT_EQ(
      document_outcome<LanShareAnnouncement>(R"({"x":)" + deep + closing +
                                             R"(,"protocol":"p","kind":"k","deviceId":"i","deviceName":"n","port":1})"),
      "read");
  EXPECT_EQ(
      document_outcome<LanCollabEnvelope>(
          R"({"protocol":"p","message":{"x":)" + deep + closing +
          R"(,"id":"i","roomId":"r","senderId":"s","senderName":"n","senderRole":"o","kind":"k","body":"b","createdAtMs":1}})"),
      "read");
}

// Covers the same ground for the collaboration records, whose announcement has optional room
// fields and whose envelope contains another record.
TEST(LanRecords, CollabDocumentReaders) {
  // Has no braces and no port, so each row wraps it and chooses how the port and the room keys are
  // written.
  const std::string identity =
      R"("protocol":"tovrane-lan-collab-v1","kind":"announce","deviceId":"x","deviceName":"D")";
  const std::string message =
      R"({"id":"i","roomId":"r","senderId":"s","senderName":"n","senderRole":"o","kind":"k","body":"b","createdAtMs":1})";
  // The room keys may be missing when the record is an object, as in the first row. In the array
  // form their places must be filled, with null if need be: ten elements read, nine don't. A room
  // key that is present must still have the right type, so a roomId of 5 is refused.
  struct Case {
    std::string text;
    std::string outcome;
  } announcements[] = {
      {"{" + identity + R"(,"port":65535})", "read"},
      {"{" + identity + R"(,"port":65536})", "invalid value: integer `65536`, expected u16"},
      {"{" + identity + R"(,"port":-1})", "invalid value: integer `-1`, expected u16"},
      {"{" + identity + R"(,"port":80.0})", "invalid type: floating point `80.0`, expected u16"},
      {"{" + identity + R"(,"port":"80"})", "invalid type: string \"80\", expected u16"},
      {"{" + identity + R"(,"port":1,"roomId":5})", "invalid type: integer `5`, expected a string"},
      {R"({"protocol":"p","deviceId":"x","deviceName":"D","port":1})", "missing field `kind`"},
      {R"({"protocol":"p","kind":"other","extra":{"a":{"b":[1]}},"deviceId":"x","deviceName":"D","port":1})", "read"},
      {"{" + identity + R"(,"port":1})" + "\r\n", "read"},
      {"{" + identity + R"(,"port":1})" + ";", "trailing characters"},
      {R"(["p","k","x","D",1,null,null,null,null,null])", "read"},
      {R"(["p","k","x","D",1,null,null,null,null])",
       "invalid length 9, expected struct LanCollabAnnouncement with 10 elements"},
  };
  for (const auto& c : announcements) EXPECT_EQ(document_outcome<LanCollabAnnouncement>(c.text), c.outcome) << c.text;

  // The outer object may hold its message in array form and the other way round, as each record
  // chooses its form by itself. Errors inside the message name the inner record or field, so a
  // short inner array mentions LanCollabMessage. A second complete envelope after the first counts
  // as trailing characters, so one text carries one envelope. A time of 0 is valid.
  Case envelopes[] = {
      {R"({"protocol":"tovrane-lan-collab-v1","message":)" + message + "}", "read"},
      {R"(["tovrane-lan-collab-v1",["i","r","s","n","o","k","b",0]])", "read"},
      {R"({"protocol":"p","message":)" + message + "}" + R"({"protocol":"p","message":)" + message + "}",
       "trailing characters"},
      {R"({"protocol":"p","message":{"id":"i","roomId":"r","senderId":"s","senderName":"n","senderRole":"o","kind":"k","createdAtMs":1}})",
       "missing field `body`"},
      {R"({"protocol":"p","message":["i","r","s","n","o","k","b"]})",
       "invalid length 7, expected struct LanCollabMessage with 8 elements"},
      {R"({"message":)" + message + "}", "missing field `protocol`"},
      {R"(["p"])", "invalid length 1, expected struct LanCollabEnvelope with 2 elements"},
      {R"({"protocol":"p","message":{"id":"i","roomId":"r","senderId":"s","senderName":"n","senderRole":"o","kind":"k","body":"b","createdAtMs":00}})",
       "invalid number"},
      {R"({"protocol":"p","message":{"id":"i","roomId":"r","senderId":"s","senderName":"n","senderRole":"o","kind":"k","body":"b","createdAtMs":-1}})",
       "number out of range"},
  };
  for (const auto& c : envelopes) EXPECT_EQ(document_outcome<LanCollabEnvelope>(c.text), c.outcome) << c.text;
}

// Follows an announcement from its text through acceptance to the peer record made of it, for both
// services.
TEST(LanRecords, AnnouncementsBecomePeersOnlyWhenAccepted) {
  // One announcement leaves the room keys out and the other writes them as null. Both must lead to
  // the same peer, so a sender may use either form.
  auto without_room = records::read_document<LanCollabAnnouncement>(
      R"({"protocol":"tovrane-lan-collab-v1","kind":"announce","deviceId":"tovrane-2","deviceName":"Other","port":4000})");
  auto with_nulls = records::read_document<LanCollabAnnouncement>(
      records::to_document(make_collab_announcement("tovrane-2", "Other", 4000, {})));
  ASSERT_TRUE(without_room.ok() && with_nulls.ok());
  // The host and the last-seen time are arguments, because the announcement has no field for them.
  const LanCollabPeer peer = collab_peer_from(*without_room, "10.0.0.2", 77);
  EXPECT_EQ(records::to_document(peer), records::to_document(collab_peer_from(*with_nulls, "10.0.0.2", 77)));
  EXPECT_EQ(
      records::to_document(peer),
      R"({"deviceId":"tovrane-2","deviceName":"Other","host":"10.0.0.2","port":4000,"roomId":null,"roomName":null,"projectName":null,"branchName":null,"leadRole":null,"lastSeenMs":77})");

  LanCollabRoom room{"lan-room-1", "Room", std::nullopt, "https://example/r.git", "dev", "FULLSTACK", "tovrane-2",
                     "Other",      1};
  // An announcement carries only part of the room: its id, name, project, branch and lead role.
  // The remote URL, the host fields and the creation time stay behind, as the expected text shows.
  auto hosting = make_collab_announcement("tovrane-2", "Other", 4000, room);
  EXPECT_EQ(
      records::to_document(hosting),
      R"({"protocol":"tovrane-lan-collab-v1","kind":"announce","deviceId":"tovrane-2","deviceName":"Other","port":4000,"roomId":"lan-room-1","roomName":"Room","projectName":null,"branchName":"dev","leadRole":"FULLSTACK"})");

  EXPECT_TRUE(accepts_announcement(hosting, "tovrane-1"));
  // The second argument is compared with the announcing device's id, and equal ids are refused. A
  // device passing its own id therefore doesn't list itself as a peer.
  EXPECT_FALSE(accepts_announcement(hosting, "tovrane-2"));
  // The protocol must match byte for byte: the share protocol, a different first letter and an
  // empty string are all refused. The loop overwrites hosting, so the checks on the valid
  // announcement have to come before it.
  for (std::string_view other_protocol : {"tovrane-lan-share-v1", "Tovrane-lan-collab-v1", ""}) {
    hosting.protocol = other_protocol;
    EXPECT_FALSE(accepts_announcement(hosting, "tovrane-1")) << other_protocol;
  }

  auto share = make_share_announcement("tovrane-3", "Third", 5000);
  // The kind plays no part in acceptance; only the protocol and the device id are compared.
  share.kind = "anything";
  EXPECT_TRUE(accepts_announcement(share, "tovrane-1"));
  EXPECT_FALSE(accepts_announcement(share, "tovrane-3"));
  share.protocol = "tovrane-lan-collab-v1";
  EXPECT_FALSE(accepts_announcement(share, "tovrane-1"));
  // Built from a new announcement, since the kind and protocol of the one above have been changed
  // by now.
  const LanSharePeer share_peer = share_peer_from(make_share_announcement("tovrane-3", "Third", 5000), "10.0.0.3", 9);
  EXPECT_EQ(records::to_document(share_peer),
            R"({"deviceId":"tovrane-3","deviceName":"Third","host":"10.0.0.3","port":5000,"lastSeenMs":9})");
}

// Peers are read here from already parsed values, so refusals have no position and some differ
// from those of the text readers.
TEST(LanRecords, PeerArgumentsReadFromParsedValues) {
  // Leaves out lastSeenMs, so each row can omit it or give it a different kind of number.
  const std::string share_peer = R"("deviceId":"tovrane-3","deviceName":"Third","host":"10.0.0.3","port":5000)";
  const std::string collab_peer =
      R"({"deviceId":"tovrane-2","deviceName":"Other","host":"10.0.0.2","port":4000,"roomId":"r","roomName":null,"projectName":null,"branchName":null,"leadRole":null,"lastSeenMs":77})";
  // The last-seen time is 128 bits wide in the record, hence u128 in the errors, and the largest
  // 64-bit number reads. A surplus array element is a length error here, because the value has
  // been parsed completely before the record is read; the text reader calls the same mistake
  // trailing characters.
  struct Case {
    std::string json;
    std::string outcome;
  } share_cases[] = {
      {"{" + share_peer + R"(,"lastSeenMs":18446744073709551615,"extra":{"a":1}})", "read"},
      {"{" + share_peer + "}", "missing field `lastSeenMs`"},
      {"{" + share_peer + R"(,"lastSeenMs":-1})", "invalid value: integer `-1`, expected u128"},
      {"{" + share_peer + R"(,"lastSeenMs":1.0})", "invalid type: floating point `1.0`, expected u128"},
      {R"(["tovrane-3","Third","10.0.0.3",5000,1])", "read"},
      {R"(["tovrane-3","Third","10.0.0.3",5000,1,null])", "invalid length 6, expected fewer elements in array"},
      {R"(["tovrane-3","Third","10.0.0.3",5000])", "invalid length 4, expected struct LanSharePeer with 5 elements"},
      {R"("tovrane-3")", "invalid type: string \"tovrane-3\", expected struct LanSharePeer"},
  };
  for (const auto& c : share_cases) EXPECT_EQ(argument_outcome<LanSharePeer>(c.json), c.outcome) << c.json;

  std::string without_host = collab_peer;
  // The comma after the host is erased with it, which leaves valid JSON. Otherwise the row would
  // fail in parsing and not at the missing field.
  without_host.erase(without_host.find(R"("host":"10.0.0.2",)"), std::string_view(R"("host":"10.0.0.2",)").size());
  Case collab_cases[] = {
      {collab_peer, "read"},
      {without_host, "missing field `host`"},
      {R"(["tovrane-2","Other","10.0.0.2",4000,"r",null,null,null,null,77])", "read"},
      {R"(["tovrane-2","Other","10.0.0.2",4000,"r",null,null,null,null,77,1])",
       "invalid length 11, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct LanCollabPeer"},
  };
  for (const auto& c : collab_cases) EXPECT_EQ(argument_outcome<LanCollabPeer>(c.json), c.outcome) << c.json;

  // Goes from text to value to record and back to text. Equal strings show that no field is lost
  // or reordered and that nulls stay nulls.
  auto value = records::parse(collab_peer);
  ASSERT_TRUE(value.ok());
  auto peer = records::from_value<LanCollabPeer>(*value);
  ASSERT_TRUE(peer.ok());
  EXPECT_EQ(records::to_document(*peer), collab_peer);
}

// The time decides first, newest at the front, and names are compared only among equal times.
TEST(LanRecords, PeersListMostRecentFirstThenByNameBytes) {
  auto peer = [](std::string name, records::u128 last_seen) {
    // The host and port are the same for all peers, so only the time and the name can explain the
    // order.
    return LanSharePeer{"id-" + name, name, "10.0.0.1", 1, last_seen};
  };
  std::vector<LanSharePeer> peers{
      peer("beta", 5), peer("\xc3\xa9t\xc3\xa9", 5), peer("alp", 5), peer("alpha", 5), peer("Zed", 5), peer("late", 9),
      peer("early", 1)};
  order_peers(peers);
  std::vector<std::string> names;
  for (const auto& listed : peers) names.push_back(listed.device_name);
  // Five peers share the time 5. Comparing bytes puts "Zed" first, as capital letters have lower
  // values than small ones, then "alp" before the longer "alpha", and the name starting with byte
  // C3 after "beta". A locale-aware or case-blind comparison would give another order.
  EXPECT_EQ(names, (std::vector<std::string>{"late", "Zed", "alp", "alpha", "beta", "\xc3\xa9t\xc3\xa9", "early"}));
}

// Names come from other devices, so control and direction characters must not reach a list of
// peers. Each becomes a space, runs of spaces shrink to one, and both ends are trimmed.
TEST(LanRecords, PeerNamesBecomePlainText) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string name;
    std::string clean;
  };
  // The literals are split after a hex escape because the escape would otherwise take in following
  // letters that are hex digits, such as the e of "evil". An invalid byte becomes the replacement
  // character. Names up to 80 characters stay whole; with 81, the first 79 are kept and an
  // ellipsis makes 80. The last row shows that characters count and not bytes, since its first
  // letter takes two bytes.
  const Case cases[] = {
      {"Ana", "Ana"},
      {"  Ana \t\n  María  ", "Ana María"},
      {"\xE2\x80\xAE"
       "evil\xE2\x81\xA6"
       "txt",
       "evil txt"},  // override, isolate
      {"a\x01"
       "b\x7F"
       "c\xC2\x85"
       "d\xE2\x80\x8F",
       "a b c d"},  // C0, DEL, C1, mark
      {"x\xFFy", "x\xEF\xBF\xBDy"},
      {"\xE3\x80\x80\xE3\x80\x80", ""},  // ideographic spaces only
      {std::string(80, 'n'), std::string(80, 'n')},
      {std::string(81, 'n'), std::string(79, 'n') + ellipsis},
      {"\xC3\xA9" + std::string(90, 'e'), "\xC3\xA9" + std::string(78, 'e') + ellipsis},
  };
  for (const auto& entry : cases) EXPECT_EQ(clean_peer_name(entry.name), entry.clean) << entry.name;
}

}  // namespace
}  // namespace tovrane::lan
