#include "stacks/bowline/air/burst_token.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace bowline {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <std::size_t N>
void SetPart(BurstPart<N>& part, LogicalChannel code, std::uint16_t bits, std::initializer_list<std::uint8_t> data) {
  part.eLogicalChannel = code;
  part.bits = bits;
  part.ucLogicalChannelCrc = 1;
  std::size_t i = 0;
  for (std::uint8_t b : data) part.data[i++] = b;
}

// A received MS-sourced voice burst B without sync word: the EMB decoded, no
// embedded PDU.
SlotBurstRecord ReceivedVoiceBurstB() {
  SlotBurstRecord r{};
  r.source0 = 1;
  r.source1 = 2;
  r.time_s = 0x1'6789ABCDull;  // only the low 32 bits go into the token
  r.time_ms = 999;
  r.slot_counter = 24576 + 301;
  r.voice_burst_index = 2;
  SetPart(r.stPayLoad, LogicalChannel::kVoice, 216, {});
  for (int i = 0; i < 27; ++i) r.stPayLoad.data[i] = static_cast<std::uint8_t>(0xA0 + i);
  SetPart(r.stEmbPdu, LogicalChannel::kEmb, 16, {0x93, 0x5C});
  return r;
}

TEST(BurstToken, WrittenToTheTraceAndReadBackFieldByField) {
  constexpr std::uint32_t kBlockBytes = 0x100000;
  std::vector<std::uint64_t> memory(kBlockBytes / 8, 0);
  stk::TokenBufferHandle trace{};
  ASSERT_TRUE(stk::TokenBuffer_Init(memory.data(), kBlockBytes, "test", &trace));
  auto& header = *static_cast<stk::TokenBufferHeader*>(trace.header);

  static BurstTokenRepeatCache caches[2];
  std::uint8_t token[kBurstTokenMax];
  Raw_Write_BurstToken(ReceivedVoiceBurstB(), false, caches, token, &trace);

  const Bytes staged(header.staging, header.staging + header.staging_fill);
  ASSERT_GE(staged.size(), 6u);
  const auto be16 = [&](std::size_t at) { return static_cast<unsigned>(staged[at] << 8 | staged[at + 1]); };
  const auto be32 = [&](std::size_t at) { return be16(at) << 16 | be16(at + 2); };
  EXPECT_EQ(be32(0), stk::kBytesRecordId);
  ASSERT_EQ(be16(4), 46u);
  ASSERT_GE(staged.size(), 6u + 46u);
  const std::size_t t = 6;  // the token
  EXPECT_EQ(be32(t + 0), 0x6789ABCDu) << "seconds";
  EXPECT_EQ(be16(t + 4), 999u) << "milliseconds";
  EXPECT_EQ(be16(t + 6), 301u) << "slot counter modulo 24576";
  EXPECT_EQ(staged[t + 8], 0);
  EXPECT_EQ(staged[t + 9], 0x21) << "kind 1 (MS-sourced), voice burst index 2";
  EXPECT_EQ(staged[t + 10], kTokenPartPayload | kTokenPartEmb);
  EXPECT_EQ(staged[t + 11], 0);
  // Payload section: code 9, no reference, 216 bits in 27 bytes.
  EXPECT_EQ(staged[t + 12], 9);
  EXPECT_EQ(staged[t + 13], 216);
  EXPECT_EQ(staged[t + 14], 0);
  EXPECT_EQ(staged[t + 15], 0xA0);
  EXPECT_EQ(staged[t + 15 + 26], 0xA0 + 26);
  // EMB section: code 1, its first 7 bits (colour code, PI, LCSS).
  EXPECT_EQ(staged[t + 42], 1);
  EXPECT_EQ(staged[t + 43], 7);
  EXPECT_EQ(staged[t + 44], 0);
  EXPECT_EQ(staged[t + 45], 0x92) << "bits past the seventh cleared";
}

// Transmitted bursts on one slot with repeat detection, in burst time.
TEST(BurstToken, RepeatCacheOnTransmit) {
  struct Step {
    const char* what;
    std::uint64_t time_s;
    std::uint16_t time_ms;
    LogicalChannel code;
    std::vector<std::uint8_t> payload;  // first byte: LB, PF and CSBKO
    std::uint8_t section0;              // code and reference
    std::uint8_t bits;
  };
  const std::vector<std::uint8_t> aloha = {0x80 | 25, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD};
  const std::vector<std::uint8_t> aloha2 = {0x80 | 25, 0, 0x12, 0x35, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD};
  const std::vector<std::uint8_t> protect = {0x80 | 47, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<std::uint8_t> clear = {0x80 | 46, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<std::uint8_t> other = {0x80 | 40, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<Step> steps = {
      {"first Aloha: in full, Aloha entry", 100, 0, LogicalChannel::kCsbk, aloha, 0x2D, 96},
      {"same Aloha 60 ms later: empty", 100, 60, LogicalChannel::kCsbk, aloha, 0x2D, 0},
      {"a different Aloha within 3 s: in full, no reference", 101, 0, LogicalChannel::kCsbk, aloha2, 0x0D, 96},
      {"the first Aloha again: still empty", 102, 900, LogicalChannel::kCsbk, aloha, 0x2D, 0},
      {"3 s after the first: in full again", 103, 0, LogicalChannel::kCsbk, aloha, 0x2D, 96},
      {"P_PROTECT: in full, channel-control entry", 103, 30, LogicalChannel::kCsbk, protect, 0x4D, 96},
      {"P_PROTECT repeated: empty", 103, 90, LogicalChannel::kCsbk, protect, 0x4D, 0},
      {"P_CLEAR replaces it at once", 103, 150, LogicalChannel::kCsbk, clear, 0x4D, 96},
      {"another CSBK has no entry", 103, 210, LogicalChannel::kCsbk, other, 0x0D, 96},
      {"idle burst: no bits", 103, 270, LogicalChannel::kIdle, other, 19, 0},
  };
  static BurstTokenRepeatCache caches[2];
  std::memset(caches, 0, sizeof caches);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    SlotBurstRecord r{};
    r.source1 = 1;
    r.time_s = s.time_s;
    r.time_ms = s.time_ms;
    r.slot_counter = 8;
    SetPart(r.stPayLoad, s.code, 96, {});
    std::memcpy(r.stPayLoad.data, s.payload.data(), s.payload.size());
    std::uint8_t token[kBurstTokenMax];
    const std::size_t length = Raw_Build_BurstToken(r, true, caches, token);
    ASSERT_EQ(length, 12u + 3u + s.bits / 8u);
    EXPECT_EQ(token[9], 0) << "BS-sourced without sync word";
    EXPECT_EQ(token[12], s.section0);
    EXPECT_EQ(token[13], s.bits);
    if (s.bits > 0) {
      EXPECT_EQ(0, std::memcmp(token + 15, s.payload.data(), 12));
    }
  }
  // The other slot has caches of its own; a received burst never references.
  SlotBurstRecord r{};
  r.source1 = 1;
  r.time_s = 103;
  r.slot_counter = 9;
  SetPart(r.stPayLoad, LogicalChannel::kCsbk, 96, {0x80 | 25, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD});
  std::uint8_t token[kBurstTokenMax];
  Raw_Build_BurstToken(r, true, caches, token);
  EXPECT_EQ(token[13], 96);
  Raw_Build_BurstToken(r, false, caches, token);
  EXPECT_EQ(token[12], 13);
  EXPECT_EQ(token[13], 96);
}

TEST(BurstToken, SyncKindAndBurstsWithoutToken) {
  static BurstTokenRepeatCache caches[2];
  std::uint8_t token[kBurstTokenMax];
  SlotBurstRecord r{};
  r.source1 = 2;
  r.stEmbPdu.eLogicalChannel = LogicalChannel::kSyncMsData;
  EXPECT_EQ(Raw_Build_BurstToken(r, false, caches, token), 0u) << "nothing decoded, not BS-sourced";
  SetPart(r.stSlotType, LogicalChannel::kSlotType, 8, {0x53});
  r.stPayLoad.eLogicalChannel = LogicalChannel::kCsbk;  // failed its check: no section
  ASSERT_EQ(Raw_Build_BurstToken(r, false, caches, token), 12u + 4u);
  EXPECT_EQ(token[9], 9) << "MS data sync";
  EXPECT_EQ(token[10], kTokenPartSlotType);
  EXPECT_EQ(token[12], 2);
  EXPECT_EQ(token[15], 0x53);
  r = {};
  r.source1 = 1;
  EXPECT_EQ(Raw_Build_BurstToken(r, true, caches, token), 12u) << "a BS-sourced burst always gives a token";
}

}  // namespace
}  // namespace bowline
