#include "stacks/capstan/phy/burst_trace.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"

namespace capstan {
namespace {

std::vector<std::uint8_t> Bytes(const std::uint8_t* p, std::size_t n) { return {p, p + n}; }

// A block is written whole unless at least three of its trailing bytes are
// zero; then it is cut behind its last non-zero byte with its kept bit count.
TEST(CapstanBurstTrace, BlocksWholeOrTrimmed) {
  std::uint8_t block[16] = {0xA5, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0};
  std::uint8_t record[32];
  std::size_t length = 0;
  EchoStorage::AddRecord(block, 124, record, length);
  ASSERT_EQ(length, 17u);
  EXPECT_EQ(record[0], kEchoWhole);
  block[15] = 0;
  length = 0;
  EchoStorage::AddRecord(block, 124, record, length);
  EXPECT_EQ(Bytes(record, length), (std::vector<std::uint8_t>{kEchoTrimmed, 0, 32, 0xA5, 0, 0, 0x11}));
  const std::uint8_t zeros[8] = {};
  length = 0;
  EchoStorage::AddRecord(zeros, 60, record, length);
  EXPECT_EQ(Bytes(record, length), (std::vector<std::uint8_t>{kEchoTrimmed, 0, 8, 0}));
  // 14 bits in two bytes: never trimmed.
  length = 0;
  EchoStorage::AddRecord(zeros, 14, record, length);
  EXPECT_EQ(Bytes(record, length), (std::vector<std::uint8_t>{kEchoWhole, 0, 0}));
}

// The echo store: a new payload is stored under the next index of its
// timeslot, a repeated one becomes a reference; with four stored the block is
// written as it is; after 3 s the store starts afresh.
TEST(CapstanBurstTrace, EchoStoreReferencesRepeatedPayloads) {
  plat::SetTestClock(1'700'000'000'000);
  EchoStorage echo;
  std::uint8_t record[64];
  std::uint8_t payload[16] = {1, 2, 3};
  std::size_t length = 0;
  echo.Search(payload, 124, 2, record, length);
  ASSERT_EQ(length, 18u);
  EXPECT_EQ(record[0], kEchoStored);
  EXPECT_EQ(record[1], 0);
  length = 0;
  echo.Search(payload, 124, 2, record, length);
  EXPECT_EQ(Bytes(record, length), (std::vector<std::uint8_t>{kEchoRepeat, 0}));
  length = 0;
  echo.Search(payload, 124, 3, record, length);  // another timeslot: its own store
  EXPECT_EQ(record[0], kEchoStored);
  for (std::uint8_t k = 1; k < 4; ++k) {
    payload[5] = k;
    length = 0;
    echo.Search(payload, 124, 2, record, length);
    EXPECT_EQ(record[1], k);
  }
  payload[5] = 9;
  length = 0;
  echo.Search(payload, 124, 2, record, length);
  EXPECT_EQ(Bytes(record, length), (std::vector<std::uint8_t>{kEchoTrimmed, 0, 48, 1, 2, 3, 0, 0, 9}));
  payload[5] = 2;
  length = 0;
  echo.Search(payload, 124, 2, record, length);
  EXPECT_EQ(Bytes(record, length), (std::vector<std::uint8_t>{kEchoRepeat, 2}));
  plat::SetTestClock(1'700'000'003'000);  // 3 s: still the same store
  length = 0;
  echo.Search(payload, 124, 2, record, length);
  EXPECT_EQ(record[0], kEchoRepeat);
  plat::SetTestClock(1'700'000'004'000);
  length = 0;
  echo.Search(payload, 124, 2, record, length);
  EXPECT_EQ(Bytes(record, 2), (std::vector<std::uint8_t>{kEchoStored, 0}));
  plat::SetTestClock(std::nullopt);
}

// The record's head: channel code, slot number, header length and flags, the
// subslot byte or the access assignment; then the present blocks.
TEST(CapstanBurstTrace, RecordHeadsByKindAndDirection) {
  plat::SetTestClock(1'700'000'100'000);
  EchoStorage echo;
  std::uint8_t record[kBurstRecordBytes];

  // A synchronisation burst: BSCH with its last bit set at bit 27, an SB2
  // block, the access assignment.
  LMacBurst sync{};
  sync.ulSlotNumber = 0x01020304;
  sync.ucKind = LMacBurst_Sync;
  sync.ucStatus = kLMacBlock1 | kLMacBlock2 | kLMacAccessAssign;
  PutBits(sync, 0, 4, 1);
  PutBits(sync, 25, 3, 1);
  PutBits(sync, kLMacBlock2Bit, 16, 0xBFFF);
  PutBits(sync, kLMacBlock2Bit + 112, 12, 0xF00);
  sync.aucAccessAssign[0] = 0xC0;
  std::size_t n = BuildBurstRecord(sync, true, echo, record);
  ASSERT_GT(n, 11u);
  EXPECT_EQ(Bytes(record, 9), (std::vector<std::uint8_t>{1, 1, 2, 3, 4, 3, 0x70, 0xC0, 0x00}));
  // The 60-bit BSCH ends in the zero MCC and MNC: cut behind its fourth byte.
  EXPECT_EQ(Bytes(record + 9, 3), (std::vector<std::uint8_t>{kEchoTrimmed, 0, 32}));
  EXPECT_EQ(record[16], kEchoStored);  // the SB2 block through the store
  EXPECT_EQ(n, 9u + 7u + 18u);
  n = BuildBurstRecord(sync, true, echo, record);
  EXPECT_EQ(n, 9u + 7u + 2u);  // the same SB2 block again: a reference

  LMacBurst up{};
  up.ucUplink = 1;
  up.ulSlotNumber = 7;
  up.ucKind = LMacBurst_ControlSub2;
  up.ucStatus = kLMacBlock1;
  up.aucBits[0] = 0xFF;
  n = BuildBurstRecord(up, false, echo, record);
  EXPECT_EQ(Bytes(record, 8), (std::vector<std::uint8_t>{13, 0, 0, 0, 7, 2, 0xC8, 0x21}));
  EXPECT_EQ(Bytes(record + 8, 4), (std::vector<std::uint8_t>{kEchoTrimmed, 0, 8, 0xFF}));

  up.ucKind = LMacBurst_StchSchHd;
  up.ucStatus = kLMacBlock1 | kLMacBlock2;
  n = BuildBurstRecord(up, false, echo, record);
  EXPECT_EQ(record[0], 9);
  EXPECT_EQ(record[6], 0xE0);

  LMacBurst down = up;
  down.ucUplink = 0;
  down.ucStatus = kLMacBlock1 | kLMacBlock2 | kLMacAccessAssign;
  down.aucAccessAssign[0] = 0xAB;
  down.aucAccessAssign[1] = 0xCC;
  n = BuildBurstRecord(down, true, echo, record);
  EXPECT_EQ(Bytes(record, 9), (std::vector<std::uint8_t>{8, 0, 0, 0, 7, 3, 0x70, 0xAB, 0xCC}));
  down.ucKind = LMacBurst_Tch72;
  n = BuildBurstRecord(down, false, echo, record);
  EXPECT_EQ(record[0], 5);
  EXPECT_EQ(record[6], 0x50);  // one full-slot block: block 2 never marked

  for (const std::uint8_t kind : {LMacBurst_None, LMacBurst_ControlSub1, LMacBurst_Raw}) {
    down.ucKind = kind;
    EXPECT_EQ(BuildBurstRecord(down, false, echo, record), 0u) << int{kind};
  }
  up.ucKind = LMacBurst_Sync;
  EXPECT_EQ(BuildBurstRecord(up, false, echo, record), 0u);
  plat::SetTestClock(std::nullopt);
}

}  // namespace
}  // namespace capstan
