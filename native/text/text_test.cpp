#include <gtest/gtest.h>

#include <string>

#include "text/case.hpp"
#include "text/lines.hpp"

namespace tovrane::text {
namespace {

TEST(LowerCase, FoldsAsciiAndUnicode) {
  EXPECT_EQ(lower_case("ReadMe.MD"), "readme.md");
  EXPECT_EQ(lower_case("ÄÖÜ Straße"), "äöü straße");
  EXPECT_EQ(lower_case("ΣΊΣΥΦΟΣ"), "σίσυφος");
  EXPECT_EQ(lower_case(""), "");
}

TEST(LineSplitter, KeepsOneCarriageReturnWithTheLineEnd) {
  auto lines = split_lines("a\r\nb\n\r\r\nc\r");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].content, "a");
  EXPECT_EQ(lines[0].terminator, "\r\n");
  EXPECT_EQ(lines[1].content, "b");
  EXPECT_EQ(lines[2].content, "\r");
  EXPECT_EQ(lines[2].terminator, "\r\n");
  EXPECT_EQ(lines[3].content, "c\r");
  EXPECT_EQ(lines[3].terminator, "");
  EXPECT_EQ(split_lines("x\n").size(), 1u);
  EXPECT_TRUE(split_lines("").empty());
  EXPECT_EQ(split_lines("\n\n").size(), 2u);
}

}  // namespace
}  // namespace tovrane::text
