// Bounded inbox and message log, peer maps, status snapshots and the
// unavailable texts of unusable parts.
#include "lan/lan_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrane::lan {
namespace {

// The number sets both the id and the creation time, so a test can read the order of arrival off
// the ids alone. Texts and files stay empty here, for the caller to fill in when their weight
// matters.
LanShareTransfer transfer_number(int number) {
  LanShareTransfer transfer;
  transfer.id = "share-" + std::to_string(number);
  transfer.created_at_ms = peer_ms(static_cast<records::u128>(number));
  return transfer;
}

// Room, body and sender are the same for each message built here, so two with the same id count as
// a repeat from one sender. Tests that need different senders set sender_id afterwards.
LanCollabMessage message(std::string id, records::u128 created_at_ms) {
  LanCollabMessage built;
  built.id = std::move(id);
  built.room_id = "lan-room-1";
  built.body = "hello";
  built.created_at_ms = peer_ms(created_at_ms);
  return built;
}

// Keeps the order of the log, so one comparison checks both which messages are there and how they
// are sorted.
std::vector<std::string> ids_of(const std::vector<LanCollabMessage>& messages) {
  std::vector<std::string> ids;
  for (const auto& entry : messages) ids.push_back(entry.id);
  return ids;
}

// Leaves the part unusable the way a throwing holder does.
template <class Part>
void poison(Part& part) {
  // The throw unwinds through `locked`, so the guard is destroyed while an exception is under way,
  // and that is what marks the part as poisoned. Catching inside the helper lets the test go on
  // with the part in that state.
  try {
    auto locked = part.lock();
    ASSERT_TRUE(locked.ok());
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // A failed ASSERT returns from this helper only; the test that called it carries on.
  ASSERT_TRUE(part.poisoned());
}

TEST(LanState, TheFiftyFirstTransferPushesOutTheOldest) {
  LanShareState state;
  // These transfers carry no texts or files and the default limit of 64 MiB applies, so only the
  // bound of 50 entries can push one out.
  for (int number = 1; number <= 51; ++number) ASSERT_TRUE(add_transfer(*state.inbox, transfer_number(number)).ok());
  auto inbox = inbox_transfers(*state.inbox);
  ASSERT_TRUE(inbox.ok());
  ASSERT_EQ(inbox->size(), 50u);
  EXPECT_EQ(inbox->front().id, "share-51");
  EXPECT_EQ(inbox->back().id, "share-2");
  // Index 0 is share-51 and index 49 is share-2, so the whole order is checked, not just both
  // ends.
  for (std::size_t index = 0; index < inbox->size(); ++index)
    EXPECT_EQ((*inbox)[index].id, "share-" + std::to_string(51 - index));
}

// Splits `size` over two files of size / 2 bytes each: 200000 gives two of 100000, and an odd size
// comes out one byte short. The contents depend only on the arguments, so a test gets the expected
// bytes by calling this again.
LanShareTransfer transfer_with_bytes(int number, std::size_t size) {
  LanShareTransfer transfer = transfer_number(number);
  for (std::size_t file = 0; file < 2; ++file) {
    LanShareFileItem item{"f" + std::to_string(file), "f" + std::to_string(file), size / 2, {}};
    // The pattern differs between the two files and from one transfer number to the next, so
    // mixed-up contents show. For number 1 and file 0, position 9 gives 279 + 1 = 280, stored as
    // 24 after the cut to eight bits.
    for (std::size_t at = 0; at < size / 2; ++at)
      item.bytes.push_back(static_cast<std::uint8_t>(at * 31 + file + static_cast<std::size_t>(number)));
    transfer.files.push_back(std::move(item));
  }
  return transfer;
}

std::vector<std::string> transfer_ids(const std::vector<LanShareTransfer>& transfers) {
  std::vector<std::string> ids;
  for (const auto& transfer : transfers) ids.push_back(transfer.id);
  return ids;
}

// The inbox's copy of the transfer with that id.
Result<LanShareTransfer> kept_transfer(ShareInbox& inbox, const std::string& id) {
  // Goes through inbox_transfers with its defaults, which read all 50 possible entries without a
  // byte budget, so contents that went to disk are read back as a caller would get them. An
  // unusable inbox is passed on as its own error.
  auto listed = TRY(inbox_transfers(inbox));
  for (auto& transfer : listed)
    if (transfer.id == id) return std::move(transfer);
  return make_error("not in the inbox: " + id);
}

TEST(LanState, TheInboxKeepsItsBytesBoundAndLargeFilesOnDisk) {
  LanShareState state;
  // Two transfers of 200000 bytes make 400000 and fit; a third would make 600000, so one has to go
  // and 400000 remain.
  const std::uint64_t limit = 500000;
  // 200 KB each: the third makes room by removing the first. Each is read
  // alike before and after it goes to disk.
  std::uint64_t first_entry = 0;
  for (int number = 1; number <= 3; ++number) {
    auto added = add_transfer(*state.inbox, transfer_with_bytes(number, 200000), limit);
    ASSERT_TRUE(added.ok());
    EXPECT_TRUE(added->stored);
    EXPECT_EQ(added->made_room_for, number == 3 ? 1u : 0u);
    // 200000 bytes is above the 64 KiB from which contents go to disk, so an entry number has to
    // come back.
    ASSERT_NE(added->to_disk, 0u);
    const std::string id = "share-" + std::to_string(number);
    const auto in_memory = kept_transfer(*state.inbox, id);
    ASSERT_TRUE(in_memory.ok()) << in_memory.error();
    EXPECT_EQ(records::to_document(*in_memory), records::to_document(transfer_with_bytes(number, 200000)));
    if (number == 1) {
      first_entry = added->to_disk;  // pushed out before it goes to disk
      continue;
    }
    ASSERT_TRUE(keep_on_disk(*state.inbox, added->to_disk).ok());
    // Comparing the whole documents covers the names and texts as well as the file bytes.
    EXPECT_EQ(records::to_document(kept_transfer(*state.inbox, id).value()), records::to_document(*in_memory));
  }
  // The third transfer has already pushed this entry out. Writing it late is no error, so a
  // receiver that loses this race has nothing to handle.
  EXPECT_TRUE(keep_on_disk(*state.inbox, first_entry).ok());
  // 600000 bytes is over the limit even in an empty inbox. The answer is a success with `stored`
  // false, and the two entries already kept must not be removed to make room for it.
  auto too_large = add_transfer(*state.inbox, transfer_with_bytes(4, 600000), limit);
  ASSERT_TRUE(too_large.ok());
  EXPECT_FALSE(too_large->stored);
  {
    // The inner block releases the inbox lock before inbox_transfers below takes it again.
    auto locked = state.inbox->lock();
    ASSERT_TRUE(locked.ok());
    ASSERT_EQ((*locked)->size(), 2u);
    for (const auto& entry : **locked) {
      EXPECT_TRUE(entry.body) << "a large transfer's files wait on disk";
      for (const auto& file : entry.transfer.files) EXPECT_TRUE(file.bytes.empty());
    }
  }
  auto inbox = inbox_transfers(*state.inbox);
  ASSERT_TRUE(inbox.ok());
  EXPECT_EQ(transfer_ids(*inbox), (std::vector<std::string>{"share-3", "share-2"}));
  for (std::size_t index = 0; index < inbox->size(); ++index) {
    // Newest first, so index 0 is transfer 3 and index 1 is transfer 2.
    const LanShareTransfer expected = transfer_with_bytes(3 - static_cast<int>(index), 200000);
    ASSERT_EQ((*inbox)[index].files.size(), 2u);
    for (std::size_t file = 0; file < 2; ++file)
      EXPECT_EQ((*inbox)[index].files[file].bytes, expected.files[file].bytes) << index << "/" << file;
  }
}

TEST(LanState, ATransferThatCannotGoToDiskStaysInMemory) {
  LanShareState state;
  const char* before = std::getenv("TMPDIR");
  // The value is copied because the pointer from getenv may no longer hold it once setenv changes
  // the variable.
  const std::string kept = before == nullptr ? std::string() : before;
  ::setenv("TMPDIR", "/nonexistent-tovrane-folder", 1);
  // Nothing is asserted until TMPDIR is back: an ASSERT that returned early would leave the
  // missing folder set for later tests in the same process.
  auto added = add_transfer(*state.inbox, transfer_with_bytes(1, 200000));
  auto stored = keep_on_disk(*state.inbox, added.ok() ? added->to_disk : 0);
  // A variable that was not set is removed again rather than set to an empty text, which would be
  // a different environment.
  if (before == nullptr)
    ::unsetenv("TMPDIR");
  else
    ::setenv("TMPDIR", kept.c_str(), 1);
  ASSERT_TRUE(added.ok());
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "No such file or directory (os error 2)");
  // The failed write must not cost the contents: the transfer is still listed with its bytes.
  EXPECT_EQ(kept_transfer(*state.inbox, "share-1").value().files[0].bytes,
            transfer_with_bytes(1, 200000).files[0].bytes);
}

TEST(LanState, AMessageTextCountsInTheInboxBoundAndWaitsOnDisk) {
  LanShareState state;
  const std::uint64_t limit = 500000;
  // Texts alone, 200 KB each: the third makes room by removing the first.
  for (int number = 1; number <= 3; ++number) {
    LanShareTransfer transfer = transfer_number(number);
    // Numbers 1 to 3 give the letters b, c and d, so the contents read back below show which
    // transfer they belong to.
    transfer.message = std::string(200000, static_cast<char>('a' + number));
    transfer.title = "Notes " + std::to_string(number);
    auto added = add_transfer(*state.inbox, std::move(transfer), limit);
    ASSERT_TRUE(added.ok());
    EXPECT_TRUE(added->stored);
    EXPECT_EQ(added->made_room_for, number == 3 ? 1u : 0u);
    ASSERT_TRUE(keep_on_disk(*state.inbox, added->to_disk).ok());
  }
  LanShareTransfer huge = transfer_number(4);
  // The sender's name counts towards the bound like any other text, so 600000 characters there are
  // enough for a refusal.
  huge.sender_name = std::string(600000, 'n');
  auto refused = add_transfer(*state.inbox, std::move(huge), limit);
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(refused->stored);
  {
    auto locked = state.inbox->lock();
    ASSERT_TRUE(locked.ok());
    ASSERT_EQ((*locked)->size(), 2u);
    for (const auto& entry : **locked) {
      EXPECT_TRUE(entry.body) << "a long message waits on disk";
      EXPECT_TRUE(entry.transfer.message.empty());
    }
  }
  auto inbox = inbox_transfers(*state.inbox);
  ASSERT_TRUE(inbox.ok());
  ASSERT_EQ(transfer_ids(*inbox), (std::vector<std::string>{"share-3", "share-2"}));
  EXPECT_EQ((*inbox)[0].message, std::string(200000, 'd'));
  EXPECT_EQ((*inbox)[0].title, "Notes 3");
  EXPECT_EQ((*inbox)[1].message, std::string(200000, 'c'));
}

TEST(LanState, TheInboxIsReadInPages) {
  LanShareState state;
  // Even numbers carry 100000 bytes and odd ones 10. With the long text added last, offset 0 is
  // share-7, offset 1 the large share-6, offset 2 the small share-5, and so on down to share-1 at
  // offset 6.
  for (int number = 1; number <= 6; ++number)
    ASSERT_TRUE(add_transfer(*state.inbox, transfer_with_bytes(number, number % 2 == 0 ? 100000 : 10)).ok());
  // A long message weighs on a page as much as files.
  LanShareTransfer long_text = transfer_number(7);
  long_text.message = std::string(300000, 'm');
  ASSERT_TRUE(add_transfer(*state.inbox, std::move(long_text)).ok());
  struct Case {
    std::size_t offset, count;
    // Over the 256 byte values a number averages about 2.57 digits, and a comma makes 3.57, hence
    // 357000 for 100000 bytes. From offset 2 a budget of 400000 holds share-5, share-4 and
    // share-3, but not the second large one, share-2; with 200000 even share-4 is too much. From
    // offset 0, the 300000 of share-7 leave no room for share-6.
    std::uint64_t budget;
    std::vector<std::string> ids;
  };
  // Files of 100000 bytes are written as about 357000 bytes of numbers.
  const Case cases[] = {
      {1, 2, UINT64_MAX, {"share-6", "share-5"}},
      {3, 10, UINT64_MAX, {"share-4", "share-3", "share-2", "share-1"}},
      {7, 10, UINT64_MAX, {}},
      // Past the first transfer the byte budget ends the page; the first
      // always comes, however large.
      {1, 10, 50000, {"share-6"}},
      {2, 10, 400000, {"share-5", "share-4", "share-3"}},
      {0, 10, 400000, {"share-7"}},
      {2, 10, 200000, {"share-5"}},
  };
  for (const auto& entry : cases) {
    auto page = inbox_transfers(*state.inbox, entry.offset, entry.count, entry.budget);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(transfer_ids(*page), entry.ids) << entry.offset << " " << entry.count << " " << entry.budget;
  }
}

TEST(LanState, AFullPeerMapPushesOutThePeerHeardFromLongestAgo) {
  LanShareState state;
  // The last-seen time equals the number, so a map of three ends up with 998, 999 and 1000.
  for (int number = 1; number <= 1000; ++number)
    ASSERT_TRUE(remember_peer(
        *state.peers,
        LanSharePeer{"tovrane-" + std::to_string(number), "Fake", "10.0.0.9", 1, static_cast<records::u128>(number)},
        3));
  // A known device is refreshed in place, pushing out nobody.
  ASSERT_TRUE(remember_peer(*state.peers, LanSharePeer{"tovrane-998", "Fake", "10.0.0.9", 1, 2000}, 3));
  std::vector<std::string> ids;
  for (const auto& peer : peers_in_order(*state.peers)) ids.push_back(peer.device_id);
  // Listed by last-seen time, latest first: 2000 for the refreshed 998, then 1000 and 999.
  EXPECT_EQ(ids, (std::vector<std::string>{"tovrane-998", "tovrane-1000", "tovrane-999"}));

  // The collaboration map has its own remember_peer overload, so its bound is checked separately.
  LanCollabState collab;
  for (int number = 1; number <= 10; ++number) {
    LanCollabPeer peer;
    peer.device_id = "tovrane-" + std::to_string(number);
    peer.last_seen_ms = static_cast<records::u128>(number);
    ASSERT_TRUE(remember_peer(*collab.peers, peer, 4));
  }
  EXPECT_EQ(peers_in_order(*collab.peers).size(), 4u);
}

TEST(LanState, TheFiveHundredFirstMessagePushesOutTheOldest) {
  LanCollabState state;
  for (int number = 1; number <= 501; ++number) {
    // Times run from 1001 to 1501. The 501st call still answers true, because the message that
    // goes is m1 and not the one being added.
    auto added = add_message(*state.messages, message("m" + std::to_string(number), 1000 + number));
    ASSERT_TRUE(added.ok() && *added);
  }
  auto log = logged_messages(*state.messages);
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(log->size(), 500u);
  EXPECT_EQ(log->front().id, "m2");
  EXPECT_EQ(log->back().id, "m501");

  // A late arrival older than everything kept is put first and is then the
  // oldest to go.
  auto stale = add_message(*state.messages, message("stale", 5));
  ASSERT_TRUE(stale.ok());
  EXPECT_FALSE(*stale) << "a message that is not kept is not reported as added";
  log = logged_messages(*state.messages);
  ASSERT_EQ(log->size(), 500u);
  EXPECT_EQ(log->front().id, "m2");
}

TEST(LanState, MessageLogHoldsOneMessagePerIdInTimeOrder) {
  LanCollabState state;
  auto& log = *state.messages;
  // The times arrive as 10, 30, 20, 30 and 0, so the log has to insert at the front, in the middle
  // and at the end.
  EXPECT_TRUE(*add_message(log, message("lan-system-10", 10)));
  EXPECT_TRUE(*add_message(log, message("b", 30)));
  EXPECT_TRUE(*add_message(log, message("a", 20)));  // sent before "b", arrived after it
  EXPECT_TRUE(*add_message(log, message("c", 30)));  // same time as "b": after it
  EXPECT_TRUE(*add_message(log, message("first", 0)));

  // The id and sender match the logged "b", so neither the new time 999 nor the changed body may
  // take effect.
  LanCollabMessage again = message("b", 999);
  again.body = "changed";
  auto duplicate = add_message(log, again);
  ASSERT_TRUE(duplicate.ok());
  EXPECT_FALSE(*duplicate);

  auto kept = logged_messages(log);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(ids_of(*kept), (std::vector<std::string>{"first", "lan-system-10", "a", "b", "c"}));
  // Index 3 is "b", still with the body it first arrived with.
  EXPECT_EQ((*kept)[3].body, "hello");
}

TEST(LanState, AMessageDatedWellBeforeWhatOthersSaidPredatesTheLog) {
  LanCollabState state;
  auto& log = *state.messages;
  auto from = [](std::string sender, std::string id, records::u128 at) {
    LanCollabMessage built = message(std::move(id), at);
    built.sender_id = std::move(sender);
    return built;
  };
  // With no message from anyone else there is nothing to be dated before, so even time 0 passes.
  EXPECT_FALSE(predates_log(log, from("mallory", "x", 0))) << "an empty log";
  ASSERT_TRUE(*add_message(log, from("ana", "task", 100000)));
  ASSERT_TRUE(*add_message(log, from("mallory", "own-late", 300000)));
  // A sender is measured against the newest message of the others, never its own. For mallory that
  // is ana's at 100000, so with a skew of 60000 the time 40000 passes and 39999 does not. For ana
  // and ben it is mallory's at 300000, which puts the edge at 240000.
  const struct {
    const char* sender;
    records::u128 at;
    bool predates;
  } cases[] = {
      {"mallory", 100000 - 1000, false},                   // a second before the task: within the skew
      {"mallory", 100000 - peer_clock_skew_ms, false},     // at the skew
      {"mallory", 100000 - peer_clock_skew_ms - 1, true},  // beyond it
      {"ana", 300000 - peer_clock_skew_ms - 1, true},      // mallory's message is another's for ana
      {"ana", 300000 - peer_clock_skew_ms, false},
      {"ben", 0, true},
  };
  for (const auto& entry : cases)
    EXPECT_EQ(predates_log(log, from(entry.sender, "m", entry.at)), entry.predates)
        << entry.sender << " " << static_cast<std::uint64_t>(entry.at);
}

TEST(LanState, UnusablePartsAnswerTheirTexts) {
  LanShareState share;
  poison(*share.inbox);
  auto added = add_transfer(*share.inbox, transfer_number(1));
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error(), "LAN share inbox is unavailable");
  EXPECT_EQ(inbox_transfers(*share.inbox).error(), "LAN share inbox is unavailable");
  // Unlike an unusable peer map, an unusable service slot makes the whole status an error.
  poison(share.service);
  EXPECT_EQ(share_status(share).error(), "LAN share state is unavailable");

  LanCollabState collab;
  poison(*collab.messages);
  EXPECT_EQ(add_message(*collab.messages, message("m", 1)).error(), "Local collaboration messages are unavailable");
  EXPECT_EQ(logged_messages(*collab.messages).error(), "Local collaboration messages are unavailable");
  poison(*collab.room);
  // The room's text is read from its lock directly, since collab_status shows an unusable room as
  // no room instead of answering an error.
  EXPECT_EQ(collab.room->lock().error(), "Local collaboration room is unavailable");
  poison(collab.service);
  // Room and messages are unusable by now too, yet the service slot's text is the one that comes
  // back.
  EXPECT_EQ(collab_status(collab).error(), "Local collaboration state is unavailable");
}

TEST(LanState, ShareStatusListsPeersWhileRunningAndSkipsAnUnusablePeerMap) {
  LanShareState state;
  auto stopped = share_status(state);
  ASSERT_TRUE(stopped.ok());
  // The comparison is on the exact text, so it fixes the key names, their order and the empty
  // values of a stopped service.
  EXPECT_EQ(records::to_document(*stopped), R"({"enabled":false,"deviceId":"","deviceName":"","port":0,"peers":[]})");

  ASSERT_TRUE(remember_peer(*state.peers, LanSharePeer{"tovrane-2", "Bee", "10.0.0.2", 1, 50}));
  ASSERT_TRUE(remember_peer(*state.peers, LanSharePeer{"tovrane-3", "Ant", "10.0.0.3", 1, 50}));
  // The later call wins although its last-seen time, 40, is older than the 50 it replaces.
  ASSERT_TRUE(remember_peer(*state.peers, LanSharePeer{"tovrane-2", "Bee", "10.0.0.9", 2, 40}));  // replaces
  ASSERT_TRUE(remember_peer(*state.peers, LanSharePeer{"tovrane-4", "Cat", "10.0.0.4", 1, 60}));
  {
    // The slot is filled in a block of its own so that its lock is free again when share_status
    // takes it.
    auto service = state.service.lock();
    ASSERT_TRUE(service.ok());
    **service = LanShareRuntime{"tovrane-1", "Desk", 5100, nullptr};
  }
  auto running = share_status(state);
  ASSERT_TRUE(running.ok());
  EXPECT_TRUE(running->enabled);
  EXPECT_EQ(running->device_id, "tovrane-1");
  EXPECT_EQ(running->port, 5100);
  // Four calls leave three peers, ordered by last-seen time: Cat at 60, Ant at 50 and the replaced
  // Bee at 40.
  ASSERT_EQ(running->peers.size(), 3u);
  EXPECT_EQ(running->peers[0].device_name, "Cat");
  EXPECT_EQ(running->peers[1].device_name, "Ant");
  EXPECT_EQ(running->peers[2].host, "10.0.0.9");

  poison(*state.peers);
  // The peer is not stored and the caller learns it from the false, while the status below stays a
  // success with an empty list.
  EXPECT_FALSE(remember_peer(*state.peers, LanSharePeer{"tovrane-5", "Dog", "10.0.0.5", 1, 1}));
  auto without_peers = share_status(state);
  ASSERT_TRUE(without_peers.ok());
  EXPECT_TRUE(without_peers->enabled);
  EXPECT_TRUE(without_peers->peers.empty());
}

TEST(LanState, CollabStatusShowsRoomOnlyWhileRunningAndUsable) {
  LanCollabState state;
  {
    // The room is set while the service slot is still empty, to show that a stopped service hides
    // a room that does exist.
    auto room = state.room->lock();
    ASSERT_TRUE(room.ok());
    **room = LanCollabRoom{"lan-room-1", "Room", std::nullopt, std::nullopt, std::nullopt, "FULLSTACK", "tovrane-1",
                           "Desk",       1};
  }
  ASSERT_TRUE(add_message(*state.messages, message("lan-system-1", 1)).ok());
  auto stopped = collab_status(state);
  ASSERT_TRUE(stopped.ok());
  EXPECT_FALSE(stopped->enabled);
  EXPECT_FALSE(stopped->room.has_value());

  {
    auto service = state.service.lock();
    ASSERT_TRUE(service.ok());
    **service = LanCollabRuntime{"tovrane-1", "Desk", 5200, nullptr};
    // The overload taking only the state would lock the service slot a second time while this
    // block holds it.
    auto running = collab_status(**service, state);  // the caller already holds the slot
    ASSERT_TRUE(running.room.has_value());
    EXPECT_EQ(running.room->id, "lan-room-1");
    EXPECT_EQ(ids_of(running.messages), std::vector<std::string>{"lan-system-1"});
  }

  poison(*state.room);
  poison(*state.messages);
  // The service slot still holds its runtime, so the status stays enabled and only the unusable
  // parts drop out of it.
  auto degraded = collab_status(state);
  ASSERT_TRUE(degraded.ok());
  EXPECT_TRUE(degraded->enabled);
  EXPECT_FALSE(degraded->room.has_value());
  EXPECT_TRUE(degraded->messages.empty());
}

TEST(LanState, CollabPeersExpireAfterTwelveSeconds) {
  LanCollabState state;
  auto peer = [](std::string id, records::u128 last_seen) {
    LanCollabPeer built;
    built.device_id = std::move(id);
    built.device_name = built.device_id;
    built.last_seen_ms = last_seen;
    return built;
  };
  // At time 20000, "edge" is exactly 12000 ms old and stays, while "gone" at 12001 ms is over the
  // limit. "future" lies ahead of the clock: now minus last seen would be below zero, and it must
  // not count as old.
  ASSERT_TRUE(remember_peer(*state.peers, peer("edge", 8000)));
  ASSERT_TRUE(remember_peer(*state.peers, peer("gone", 7999)));
  ASSERT_TRUE(remember_peer(*state.peers, peer("future", 30000)));
  EXPECT_EQ(drop_expired_peers(*state.peers, 20000), std::vector<std::string>{"gone"});
  auto left = peers_in_order(*state.peers);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].device_id, "future");
  EXPECT_EQ(left[1].device_id, "edge");
}

}  // namespace
}  // namespace tovrane::lan
