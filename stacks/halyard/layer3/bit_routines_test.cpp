#include "stacks/halyard/layer3/bit_routines.h"

#include <gtest/gtest.h>

#include <array>

namespace halyard::l3 {
namespace {

TEST(BitRoutines, ReadsFieldsMostSignificantBitFirst) {
  const std::array<std::uint8_t, 8> bytes{0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A};
  struct Case {
    std::uint32_t pos;
    std::uint8_t count;
    std::uint32_t value;
  };
  const Case cases[] = {
      {4, 12, 0xBCD},
      {0, 1, 1},
      {7, 32, 0xE6F7891A},  // last bit of byte 0, bytes 1..3, first seven bits of byte 4
      {8, 32, 0xCDEF1234},
      {32, 32, 0x3456789A},  // ends on the buffer's last bit
      {63, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    std::uint32_t value = 0;
    std::uint32_t pos = c.pos;
    ASSERT_TRUE(Raw_ReadBits(bytes.data(), bytes.size(), c.count, value, pos));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(pos, c.pos + c.count);
    std::uint32_t again = 0;
    pos = c.pos;
    ASSERT_TRUE(Raw_ReadBitsAt(bytes.data(), bytes.size(), c.count, again, pos));
    EXPECT_EQ(again, c.value);
  }
}

TEST(BitRoutines, FieldsBeyondTheBufferOrOfBadWidthAreRefused) {
  const std::array<std::uint8_t, 3> bytes{0xAB, 0xCD, 0xEF};
  std::uint32_t value = 0x55;
  std::uint32_t pos = 20;
  EXPECT_FALSE(Raw_ReadBits(bytes.data(), bytes.size(), 5, value, pos));
  EXPECT_EQ(pos, 20u);
  EXPECT_EQ(value, 0x55u);
  EXPECT_FALSE(Raw_ReadBits(bytes.data(), bytes.size(), 0, value, pos));
  EXPECT_FALSE(Raw_ReadBits(bytes.data(), bytes.size(), 33, value, pos));
  EXPECT_TRUE(Raw_ReadBits(bytes.data(), bytes.size(), 4, value, pos));  // the window is clipped
  EXPECT_EQ(value, 0xFu);
  std::array<std::uint8_t, 3> out{};
  EXPECT_FALSE(Raw_WriteBitsAt(1, 5, 20, out.data(), out.size()));
  EXPECT_FALSE(Raw_WriteBitsAt(1, 1, 0, nullptr, 0));
}

TEST(BitRoutines, WritesFieldsInIncreasingOrder) {
  // Bytes past the buffer's end are never written: the buffer is the first
  // four bytes of a larger one.
  std::array<std::uint8_t, 8> memory{};
  memory.fill(0);
  memory[4] = 0xEE;
  ASSERT_TRUE(Raw_WriteBitsAt(5, 3, 6, memory.data(), 4));
  EXPECT_EQ(memory[0], 0x02);
  EXPECT_EQ(memory[1], 0x80);
  EXPECT_EQ(memory[2], 0x00);
  EXPECT_EQ(memory[3], 0x00);
  EXPECT_EQ(memory[4], 0xEE);
  // A field clears what lies in the window after it: fields in order.
  std::array<std::uint8_t, 8> buffer{};
  buffer.fill(0xFF);
  buffer[0] = 0;
  ASSERT_TRUE(Raw_WriteBitsAt(0x3, 2, 0, buffer.data(), buffer.size()));
  EXPECT_EQ(buffer[0], 0xC0);
  EXPECT_EQ(buffer[1], 0x00);
  EXPECT_EQ(buffer[4], 0x00);
  EXPECT_EQ(buffer[5], 0xFF);
  // Round trip of a run of fields.
  std::array<std::uint8_t, 16> record{};
  const std::uint8_t widths[] = {3, 17, 32, 1, 24, 6};
  const std::uint32_t values[] = {5, 0x1ABCD, 0xDEADBEEF, 1, 0xFFFFFF, 0x2A};
  std::uint32_t pos = 0;
  for (std::size_t k = 0; k < 6; ++k) {
    ASSERT_TRUE(Raw_WriteBitsAt(values[k], widths[k], pos, record.data(), record.size()));
    pos += widths[k];
  }
  pos = 0;
  for (std::size_t k = 0; k < 6; ++k) {
    std::uint32_t v = 0;
    ASSERT_TRUE(Raw_ReadBits(record.data(), record.size(), widths[k], v, pos));
    EXPECT_EQ(v, values[k]) << k;
  }
}

}  // namespace
}  // namespace halyard::l3
