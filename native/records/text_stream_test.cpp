// A text handed on in pieces: every byte arrives once and in order across
// threads, a reader waiting for more is woken, and storage given back is
// filled again rather than asked for afresh.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "records/text_stream.hpp"

namespace tovrane::records {
namespace {

// Writes `count` numbered records the way a listing does.
std::string write_records(TextStream& stream, int count) {
  std::string expected;
  for (int index = 0; index < count; ++index) {
    std::string record = "{\"n\":" + std::to_string(index) + "},";
    stream.piece() += record;
    expected += record;
    stream.hand_on_if_full();
  }
  stream.finish();
  return expected;
}

TEST(TextStream, AReaderOnAnotherThreadGetsEveryByteInOrder) {
  // Nothing, less than a piece, and many pieces.
  for (int count : {0, 3, 100000}) {
    TextStream stream;
    std::string expected;
    std::thread writer([&] { expected = write_records(stream, count); });
    auto read = stream.wait_whole();
    ASSERT_TRUE(read.ok());
    writer.join();
    EXPECT_EQ(*read, expected) << count;
  }
}

TEST(TextStream, AWaitingReaderIsWokenOnceByTheNextPieceOrTheEnd) {
  TextStream stream;
  int woken = 0;
  stream.when_ready([&] { ++woken; });
  stream.piece() = "small";
  stream.hand_on_if_full();
  EXPECT_EQ(woken, 0);  // not full: nothing handed on
  stream.piece().append(TextStream::piece_bytes, 'x');
  stream.hand_on_if_full();
  EXPECT_EQ(woken, 1);
  stream.piece() = "end";
  stream.finish();
  EXPECT_EQ(woken, 1);  // asked once, woken once

  // With pieces already waiting, at once; after them, the end.
  stream.when_ready([&] { ++woken; });
  EXPECT_EQ(woken, 2);
  TextStream::Ready ready = stream.take();
  ASSERT_EQ(ready.pieces.size(), 2u);
  EXPECT_EQ(ready.pieces[0].size(), TextStream::piece_bytes + 5);
  EXPECT_EQ(ready.pieces[1], "end");
  EXPECT_TRUE(ready.finished);
  stream.finish();  // a second end adds nothing
  EXPECT_TRUE(stream.take().pieces.empty());
}

TEST(TextStream, StorageGivenBackIsFilledAgain) {
  TextStream stream;
  stream.piece().append(TextStream::piece_bytes, 'a');
  stream.hand_on_if_full();
  TextStream::Ready sent = stream.take();
  ASSERT_EQ(sent.pieces.size(), 1u);
  const char* storage = sent.pieces[0].data();
  stream.give_back(std::move(sent.pieces));
  stream.piece().append(TextStream::piece_bytes, 'b');
  stream.hand_on_if_full();
  // The piece after the one handed on now is in the storage given back.
  EXPECT_EQ(stream.piece().data(), storage);
  EXPECT_TRUE(stream.piece().empty());
  stream.finish();
  EXPECT_EQ(stream.wait_whole().value(), std::string(TextStream::piece_bytes, 'b'));
}

TEST(TextStream, AFailureEndsTheTextWithItsMessage) {
  TextStream stream;
  stream.piece().append(TextStream::piece_bytes, 'a');
  stream.hand_on_if_full();
  stream.piece() = "never handed on";
  stream.fail("disk gone");
  stream.finish();  // the end came already: nothing changes
  TextStream::Ready ready = stream.take();
  EXPECT_TRUE(ready.finished);
  ASSERT_TRUE(ready.failure.has_value());
  EXPECT_EQ(*ready.failure, "disk gone");
  ASSERT_EQ(ready.pieces.size(), 1u);  // only what was handed on before
  auto whole = stream.wait_whole();
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error(), "disk gone");
}

}  // namespace
}  // namespace tovrane::records
