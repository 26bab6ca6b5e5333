// The stream frame: its layout, the optional fields in bit order, the item
// checks by kind, the CRC-8 and the room check for the largest frame.
#include "stacks/framework/field_trace_pro_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/crc.h"

namespace stk {
namespace {

StreamFrameSource Plain() {
  StreamFrameSource s{};
  s.time_stamp = 0x0000'7E9C'D2A5'1234ull;
  s.channel_code = 3;
  s.W0 = 0xABCD;
  s.C = 0x11;
  s.D = 0x22;
  return s;
}

std::vector<std::uint8_t> Build(const StreamFrameSource& s, std::uint32_t position = 0) {
  std::uint8_t buffer[kStreamBufferBytes];
  std::memset(buffer, 0xEE, sizeof buffer);
  const std::uint32_t start = position;
  const std::uint16_t n = BuildStreamFrame(s, buffer, &position);
  if (n == 0) {
    EXPECT_EQ(position, start);
    return {};
  }
  EXPECT_EQ(position, start + n);
  return {buffer + start, buffer + start + n};
}

// The frame's CRC as the analysis software checks it.
std::uint8_t FrameCrc(const std::vector<std::uint8_t>& f) {
  const auto crc = static_cast<std::uint8_t>(plat::kCrc8Smbus(f.data() + 4, f.size() - 5));
  return crc == 0 ? 0xFF : crc;
}

TEST(StreamFrame, PlainSourceGivesTheTwentyOneByteFrame) {
  const auto f = Build(Plain());
  const std::vector<std::uint8_t> expected = {0x7F, 0x00, 0x15, f.at(3), 0x02, 0x00, 0x00, 0x7E, 0x9C, 0xD2,
                                              0xA5, 0x12, 0x34, 0x03, 0xAB, 0xCD, 0x11, 0x22, 0x00, 0x00, 0xFE};
  EXPECT_EQ(f, expected);
  EXPECT_EQ(f[3], FrameCrc(f));
}

TEST(StreamFrame, OptionalFieldsFollowInBitOrder) {
  StreamFrameSource s = Plain();
  s.option_bits = 0x3F;
  s.frequency_hz = 0x12'3456'7890ull | (0xFFull << 40);  // only the low 40 bits travel
  s.O2 = 0x02;
  s.O4 = 0x0404;
  s.O8 = 0x0808;
  s.O16 = 0x1616;
  s.O32 = 0x32323232;
  const auto f = Build(s);
  ASSERT_EQ(f.size(), 21u + 16u);
  EXPECT_EQ(f[18], 0x3F);
  const std::vector<std::uint8_t> optional(f.begin() + 19, f.begin() + 35);
  const std::vector<std::uint8_t> expected = {0x12, 0x34, 0x56, 0x78, 0x90, 0x02, 0x04, 0x04,
                                              0x08, 0x08, 0x16, 0x16, 0x32, 0x32, 0x32, 0x32};
  EXPECT_EQ(optional, expected);
  EXPECT_EQ(f[3], FrameCrc(f));
}

TEST(StreamFrame, ItemsCarryBitCountKindDataAndFlag) {
  StreamFrameSource s = Plain();
  s.item_count = 2;
  s.items[0] = {9, 1, 0x05, {0xA1, 0x80}};
  s.items[1] = {0, 39, 0x01, {}};
  const auto f = Build(s);
  const std::vector<std::uint8_t> items(f.begin() + 19, f.end());
  const std::vector<std::uint8_t> expected = {0x02, 0x00, 0x09, 0x01, 0xA1, 0x80, 0x05, 0x00, 0x00, 0x27, 0x01, 0xFE};
  EXPECT_EQ(items, expected);
  EXPECT_EQ(f[2], f.size());
}

TEST(StreamFrame, RefusedSourcesBuildNothing) {
  struct Case {
    const char* name;
    std::int32_t kind;
    std::uint16_t bits;
    std::uint8_t count;
  };
  const Case cases[] = {
      {"kind 40", 40, 0, 1},
      {"negative kind", -1, 0, 1},
      {"kind 3 with 9 bits", 3, 9, 1},
      {"kind 22 carries no data", 22, 1, 1},
      // Kind 8 allows 33 bytes, the source holds 27.
      {"kind 8 beyond the source's 27 bytes", 8, 28 * 8, 1},
      {"seven items", 1, 8, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFrameSource s = Plain();
    s.item_count = c.count;
    for (auto& item : s.items) item = {c.bits, c.kind, 0, {}};
    EXPECT_TRUE(Build(s).empty());
  }
}

TEST(StreamFrame, ZeroCrcIsSentAsFF) {
  StreamFrameSource s = Plain();
  bool seen = false;
  for (std::uint32_t w = 0; w < 0x10000 && !seen; ++w) {
    s.W0 = static_cast<std::uint16_t>(w);
    const auto f = Build(s);
    if (plat::kCrc8Smbus(f.data() + 4, f.size() - 5) == 0) {
      EXPECT_EQ(f[3], 0xFF);
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

// The largest frame (all options, six items of 27 bytes) is 223 bytes; a
// start position must leave room for it, whatever the frame holds.
TEST(StreamFrame, RoomIsCheckedForTheLargestFrame) {
  StreamFrameSource s = Plain();
  s.option_bits = 0x3F;
  s.item_count = 6;
  for (auto& item : s.items) {
    item = {27 * 8, 9, 0x7F, {}};
    for (int i = 0; i < 27; ++i) item.data[i] = static_cast<std::uint8_t>(i);
  }
  const auto largest = Build(s, kStreamBufferBytes - kStreamFrameMaxBytes);
  ASSERT_EQ(largest.size(), kStreamFrameMaxBytes);
  EXPECT_EQ(largest.back(), 0xFE);
  EXPECT_EQ(largest[3], FrameCrc(largest));
  EXPECT_TRUE(Build(s, kStreamBufferBytes - kStreamFrameMaxBytes + 1).empty());
  EXPECT_TRUE(Build(Plain(), kStreamBufferBytes - kStreamFrameMaxBytes + 1).empty());
  EXPECT_TRUE(Build(Plain(), 148).empty());
  EXPECT_TRUE(Build(Plain(), 1000).empty());
}

}  // namespace
}  // namespace stk
