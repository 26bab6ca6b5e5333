#include "stacks/capstan/phy/burst_trace.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace capstan {

namespace {

constexpr std::uint8_t kFlagUplink = 0x80;
constexpr std::uint8_t kFlagBlock1 = 0x40;
constexpr std::uint8_t kFlagBlock2 = 0x20;
constexpr std::uint8_t kFlagAccessAssign = 0x10;
constexpr std::uint8_t kFlagSubslot = 0x08;

// Per kind: the channel code of an uplink and of a downlink block (0: no
// record), the bits of block 1 and block 2, whether block 2 is written in
// either direction.
struct KindRow {
  std::uint8_t uplink_code;
  std::uint8_t downlink_code;
  std::uint16_t bits1;
  std::uint16_t bits2;
  bool uplink_block2;
  bool downlink_block2;
};
constexpr KindRow kKinds[] = {
    {0, 0, 0, 0, false, false},       // none
    {0, 1, 60, 124, false, true},     // synchronisation burst
    {3, 3, 268, 0, false, false},     // SCH/F
    {5, 5, 432, 0, false, false},     // TCH/7.2
    {6, 6, 288, 0, false, false},     // TCH/4.8
    {7, 7, 144, 0, false, false},     // TCH/2.4
    {4, 4, 274, 0, false, false},     // TCH/S
    {10, 10, 124, 137, true, true},   // STCH + TCH/S
    {9, 9, 124, 124, true, true},     // STCH / SCH/HD pairs (downlink: 8 with the flag)
    {13, 0, 92, 0, false, false},     // control uplink, first subslot
    {13, 0, 92, 0, false, false},     // control uplink, second subslot
};

void Put(std::uint8_t* record, std::size_t& length, std::uint8_t byte) { record[length++] = byte; }

// The block of `bit_count` bits from bit `at` of the bit area, byte-aligned.
void BlockBytes(const LMacBurst& block, std::size_t at, std::uint32_t bit_count, std::uint8_t* out) {
  const std::size_t n = (bit_count + 7) / 8;
  std::memset(out, 0, n);
  // Without a branch on each bit's value (half of them mispredicted).
  for (std::uint32_t i = 0; i < bit_count; ++i) out[i / 8] |= static_cast<std::uint8_t>(GetBits(block, at + i, 1) << (7 - i % 8));
}

}  // namespace

void EchoStorage::AddRecord(const std::uint8_t* bits, std::uint32_t bit_count, std::uint8_t* record,
                            std::size_t& length) {
  const std::size_t n = (bit_count + 7) / 8;
  std::size_t used = 1;
  for (std::size_t i = n; i > 1; --i) {
    if (bits[i - 1] != 0) {
      used = i;
      break;
    }
  }
  if (used + 2 >= n) {
    Put(record, length, kEchoWhole);
    std::memcpy(record + length, bits, n);
    length += n;
    return;
  }
  Put(record, length, kEchoTrimmed);
  Put(record, length, static_cast<std::uint8_t>((used * 8) >> 8));
  Put(record, length, static_cast<std::uint8_t>(used * 8));
  std::memcpy(record + length, bits, used);
  length += used;
}

void EchoStorage::Search(const std::uint8_t* bits, std::uint32_t bit_count, std::uint32_t channel,
                         std::uint8_t* record, std::size_t& length) {
  const std::size_t n = std::min<std::size_t>((bit_count + 7) / 8, kPayloadBytes);
  std::lock_guard<std::mutex> hold(lock_);
  const std::int64_t now_s = plat::UnixTimeMs() / 1000;
  if (now_s > expiry_s_) {
    std::memset(count_, 0, sizeof count_);
    std::memset(payload_, 0, sizeof payload_);
    expiry_s_ = now_s + kLifetimeSeconds;
  }
  channel %= kChannels;
  for (std::uint8_t i = 0; i < count_[channel]; ++i) {
    if (std::memcmp(payload_[channel][i], bits, n) == 0) {
      Put(record, length, kEchoRepeat);
      Put(record, length, i);
      return;
    }
  }
  if (count_[channel] == kPayloads) {
    AddRecord(bits, bit_count, record, length);
    return;
  }
  const std::uint8_t index = count_[channel]++;
  std::memset(payload_[channel][index], 0, kPayloadBytes);
  std::memcpy(payload_[channel][index], bits, n);
  Put(record, length, kEchoStored);
  Put(record, length, index);
  std::memcpy(record + length, bits, n);
  length += n;
}

EchoStorage& EchoStorage::Process() {
  static EchoStorage store;
  return store;
}

std::size_t BuildBurstRecord(const LMacBurst& block, bool flag, EchoStorage& echo, std::uint8_t* out) {
  if (block.ucKind >= std::size(kKinds)) return 0;
  const KindRow& row = kKinds[block.ucKind];
  const bool uplink = block.ucUplink != 0;
  std::uint8_t code = uplink ? row.uplink_code : row.downlink_code;
  if (code == 0) return 0;
  if (!uplink && block.ucKind == LMacBurst_StchSchHd && flag) code = 8;
  const bool block1 = (block.ucStatus & kLMacBlock1) != 0;
  const bool block2 = (block.ucStatus & kLMacBlock2) != 0 && (uplink ? row.uplink_block2 : row.downlink_block2);
  const bool access_assign = !uplink && (block.ucStatus & kLMacAccessAssign) != 0;
  const bool subslot = uplink && (block.ucKind == LMacBurst_ControlSub1 || block.ucKind == LMacBurst_ControlSub2);
  std::size_t length = 0;
  Put(out, length, code);
  for (int shift = 24; shift >= 0; shift -= 8) Put(out, length, static_cast<std::uint8_t>(block.ulSlotNumber >> shift));
  Put(out, length, static_cast<std::uint8_t>(1 + (subslot ? 1 : 0) + (access_assign ? 2 : 0)));
  Put(out, length,
      static_cast<std::uint8_t>((uplink ? kFlagUplink : 0) | (block1 ? kFlagBlock1 : 0) | (block2 ? kFlagBlock2 : 0) |
                                (access_assign ? kFlagAccessAssign : 0) | (subslot ? kFlagSubslot : 0)));
  if (subslot) Put(out, length, block.ucKind == LMacBurst_ControlSub1 ? 0x11 : 0x21);
  if (access_assign) {
    Put(out, length, block.aucAccessAssign[0]);
    Put(out, length, block.aucAccessAssign[1]);
  }
  std::uint8_t bytes[kLMacBits / 8];
  const auto append = [&](std::size_t at, std::uint32_t bit_count) {
    BlockBytes(block, at, bit_count, bytes);
    if (flag && bit_count == 124) {
      echo.Search(bytes, bit_count, block.ulSlotNumber % 4, out, length);
    } else {
      EchoStorage::AddRecord(bytes, bit_count, out, length);
    }
  };
  if (block1) append(0, row.bits1);
  if (block2) append(kLMacBlock2Bit, row.bits2);
  return length;
}

void TraceBurst(const LMacBurst& block, bool flag, const stk::TokenBufferHandle* trace) {
  if (trace == nullptr) return;
  std::uint8_t record[kBurstRecordBytes];
  if (block.ucUplink != 0 && block.ucKind == LMacBurst_ControlBoth) {
    LMacBurst half = block;
    half.ucKind = LMacBurst_ControlSub1;
    half.ucStatus = block.ucStatus & kLMacBlock1;
    std::size_t length = BuildBurstRecord(half, flag, EchoStorage::Process(), record);
    if (length != 0) stk::Trace_WriteBytes(static_cast<std::uint16_t>(length), record, trace);
    half.ucKind = LMacBurst_ControlSub2;
    half.ucStatus = (block.ucStatus & kLMacBlock2) != 0 ? kLMacBlock1 : 0;
    std::memset(half.aucBits, 0, sizeof half.aucBits);
    for (std::size_t i = 0; i < 92; ++i) PutBits(half, i, 1, GetBits(block, kLMacBlock2Bit + i, 1));
    length = BuildBurstRecord(half, flag, EchoStorage::Process(), record);
    if (length != 0) stk::Trace_WriteBytes(static_cast<std::uint16_t>(length), record, trace);
    return;
  }
  const std::size_t length = BuildBurstRecord(block, flag, EchoStorage::Process(), record);
  if (length != 0) stk::Trace_WriteBytes(static_cast<std::uint16_t>(length), record, trace);
}

}  // namespace capstan
