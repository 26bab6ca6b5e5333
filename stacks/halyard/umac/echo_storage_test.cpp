// The slot trace records: headers of each direction, the four block forms
// and the vector store's life of three seconds.
#include "stacks/halyard/umac/echo_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace halyard::umac {
namespace echo_storage {

std::int64_t g_now = 1000;
std::int64_t Now() { return g_now; }

std::vector<std::uint8_t> Bytes(const SlotRecord& r) { return {r.bytes, r.bytes + r.length}; }

TEST(HalyardSlotTrace, BlocksAreWrittenWholeOrTrimmed) {
  std::uint8_t record[64];
  const struct {
    std::vector<std::uint8_t> block;
    std::uint32_t bits;
    std::vector<std::uint8_t> written;
  } cases[] = {
      {{0xAB, 0, 0, 0, 0, 0, 0, 0}, 60, {0x82, 0x00, 0x08, 0xAB}},
      {{0, 0, 0, 0, 0, 0, 0, 0}, 60, {0x82, 0x00, 0x08, 0x00}},
      {{1, 2, 3, 4, 5, 6, 0, 0}, 60, {0x81, 1, 2, 3, 4, 5, 6, 0, 0}},  // trimming saves two bytes
      {{1, 2, 3, 4, 5, 0, 0, 0}, 60, {0x82, 0x00, 0x28, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    std::uint8_t position = 0;
    EchoStorage::EchoStorage_AddRecord(c.block.data(), c.bits, position, record);
    EXPECT_EQ(std::vector<std::uint8_t>(record, record + position), c.written);
  }
}

phy::SlotBlock Downlink(std::uint32_t n, std::uint8_t kind, std::uint8_t first) {
  phy::SlotBlock b{};
  b.slot_counter = n;
  b.burst_kind = kind;
  b.aach[0] = 0x12;
  b.aach[1] = 0x34;
  b.payload[0] = first;
  b.payload[phy::kBlock2Byte] = static_cast<std::uint8_t>(first + 1);
  for (int i = 1; i < 16; ++i) b.payload[phy::kBlock2Byte + i] = static_cast<std::uint8_t>(i);
  return b;
}

TEST(HalyardSlotTrace, RepeatedBroadcastBlocksBecomeReferencesForThreeSeconds) {
  g_now = 1000;
  EchoStorage store(Now);
  SlotRecord r[2];
  ASSERT_EQ(store.BuildSlot(Downlink(0x01020304, phy::kBurstSync, 0x55), true, r), 1u);
  const std::vector<std::uint8_t> head = {1, 1, 2, 3, 4, 3, 0x70, 0x12, 0x34, 0x82, 0x00, 0x08, 0x55, 0x83, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(r[0].bytes, r[0].bytes + head.size()), head);
  EXPECT_EQ(r[0].length, head.size() + 16);
  // The same block 2 on the same timeslot a multiframe later: a reference.
  ASSERT_EQ(store.BuildSlot(Downlink(0x01020304 + 72, phy::kBurstSync, 0x55), true, r), 1u);
  EXPECT_EQ(Bytes(r[0]).back(), 0);
  EXPECT_EQ(r[0].bytes[r[0].length - 2], 0x88);
  // Four distinct vectors fill the timeslot's store; the fifth is written.
  for (std::uint8_t k = 1; k <= 3; ++k) {
    store.BuildSlot(Downlink(k * 72, phy::kBurstSync, static_cast<std::uint8_t>(0x60 + k)), true, r);
    EXPECT_EQ(r[0].bytes[13], 0x83);
    EXPECT_EQ(r[0].bytes[14], k);
  }
  store.BuildSlot(Downlink(4 * 72, phy::kBurstSync, 0x70), true, r);
  EXPECT_EQ(r[0].bytes[13], 0x81);
  // Not a control channel: never stored.
  store.BuildSlot(Downlink(1, phy::kBurstSync, 0x55), false, r);
  EXPECT_EQ(r[0].bytes[13], 0x81);
  // Three seconds on, the store starts afresh with index 0.
  g_now = 1004;
  store.BuildSlot(Downlink(4 * 72, phy::kBurstSync, 0x70), true, r);
  EXPECT_EQ(r[0].bytes[13], 0x83);
  EXPECT_EQ(r[0].bytes[14], 0);
}

TEST(HalyardSlotTrace, UplinkHeadersAndTwoControlBursts) {
  EchoStorage store(Now);
  SlotRecord r[2];
  phy::SlotBlock up{};
  up.slot_counter = 7;
  up.handled = 1;
  up.burst_kind = phy::kBurstControlBoth;
  up.check_flags = phy::kCheckBlock1 | phy::kCheckBlock2;
  up.payload[0] = 0xA1;
  up.payload[phy::kBlock2Byte] = 0xB2;
  ASSERT_EQ(store.BuildSlot(up, false, r), 2u);
  EXPECT_EQ(Bytes(r[0]), (std::vector<std::uint8_t>{13, 0, 0, 0, 7, 2, 0xC8, 0x11, 0x82, 0x00, 0x08, 0xA1}));
  EXPECT_EQ(Bytes(r[1]), (std::vector<std::uint8_t>{13, 0, 0, 0, 7, 2, 0xC8, 0x21, 0x82, 0x00, 0x08, 0xB2}));
  up.check_flags = phy::kCheckBlock2;  // only the second burst passed
  ASSERT_EQ(store.BuildSlot(up, false, r), 2u);
  EXPECT_EQ(r[0].length, 8);  // header only
  EXPECT_EQ(r[1].bytes[6], 0xC8);

  up.burst_kind = phy::kBurstStchStch;
  up.check_flags = phy::kCheckBlock2;
  ASSERT_EQ(store.BuildSlot(up, false, r), 1u);
  EXPECT_EQ(Bytes(r[0]), (std::vector<std::uint8_t>{9, 0, 0, 0, 7, 1, 0xA0, 0x82, 0x00, 0x08, 0xB2}));
  up.burst_kind = phy::kBurstSync;  // no uplink record for it
  EXPECT_EQ(store.BuildSlot(up, false, r), 0u);
}

}  // namespace echo_storage
}  // namespace halyard::umac
