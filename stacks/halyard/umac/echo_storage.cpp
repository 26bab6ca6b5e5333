#include "stacks/halyard/umac/echo_storage.h"

#include <cstring>
#include <ctime>

namespace halyard::umac {
namespace {

// Block sizes in bits by block type: block 1, block 2 (0: none).
struct BlockSizes {
  std::uint16_t first;
  std::uint16_t second;
};
constexpr BlockSizes kSizes[12] = {{0, 0},   {60, 124}, {268, 0}, {432, 0}, {288, 0},  {144, 0},
                                   {274, 0}, {124, 137}, {124, 124}, {92, 0}, {92, 0}, {0, 0}};

// Slot codes by block type (0: no record).
constexpr std::uint8_t kDownlinkCode[9] = {0, 1, 3, 5, 6, 7, 4, 10, 8};
constexpr std::uint8_t kUplinkCode[11] = {0, 0, 3, 5, 6, 7, 4, 10, 9, 13, 13};

void PutSlotNumber(std::uint8_t* p, std::uint32_t n) {
  p[0] = static_cast<std::uint8_t>(n >> 24);
  p[1] = static_cast<std::uint8_t>(n >> 16);
  p[2] = static_cast<std::uint8_t>(n >> 8);
  p[3] = static_cast<std::uint8_t>(n);
}

}  // namespace

std::int64_t EchoStorage::SystemSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

void EchoStorage::EchoStorage_AddRecord(const std::uint8_t* block, std::uint32_t bits, std::uint8_t& position,
                                        std::uint8_t* record) {
  const std::uint32_t n = (bits + 7) / 8;
  std::uint32_t kept = 1;
  for (std::uint32_t i = 1; i < n; ++i) {
    if (block[i] != 0) kept = i + 1;
  }
  if (kept + 2 < n) {
    record[position++] = 0x82;
    record[position++] = static_cast<std::uint8_t>((kept * 8) >> 8);
    record[position++] = static_cast<std::uint8_t>(kept * 8);
    std::memcpy(record + position, block, kept);
    position = static_cast<std::uint8_t>(position + kept);
  } else {
    record[position++] = 0x81;
    std::memcpy(record + position, block, n);
    position = static_cast<std::uint8_t>(position + n);
  }
}

void EchoStorage::EchoStorage_Search(const std::uint8_t* block, std::uint32_t bits, std::uint32_t key,
                                     std::uint8_t& position, std::uint8_t* record) {
  const std::int64_t now = clock_();
  if (now > expiry_) {
    std::memset(store_, 0, sizeof store_);
    expiry_ = now + kVectorStoreSeconds;
  }
  Vectors& v = store_[key % 4];
  for (std::uint8_t i = 0; i < v.count; ++i) {
    if (std::memcmp(v.vector[i], block, 16) == 0) {
      record[position++] = 0x88;
      record[position++] = i;
      return;
    }
  }
  if (v.count >= 4) {
    EchoStorage_AddRecord(block, bits, position, record);
    return;
  }
  record[position++] = 0x83;
  record[position++] = v.count;
  std::memcpy(record + position, block, 16);
  position = static_cast<std::uint8_t>(position + 16);
  std::memcpy(v.vector[v.count], block, 16);
  ++v.count;
}

std::size_t EchoStorage::BuildSlot(const phy::SlotBlock& block, bool control_channel, SlotRecord (&out)[2]) {
  const std::uint8_t kind = block.burst_kind;
  const std::uint8_t* block2 = block.payload + phy::kBlock2Byte;
  if (block.handled != 1) {
    if (kind == 0 || kind > 8) return 0;
    SlotRecord& r = out[0];
    std::uint8_t code = kDownlinkCode[kind];
    if (kind == 8 && !control_channel) code = 9;
    const bool two = kind == 1 || kind == 7 || kind == 8;
    r.bytes[0] = code;
    PutSlotNumber(r.bytes + 1, block.slot_counter);
    r.bytes[5] = 3;
    r.bytes[6] = two ? 0x70 : 0x50;
    r.bytes[7] = block.aach[0];
    r.bytes[8] = block.aach[1];
    std::uint8_t position = 9;
    const auto add = [&](const std::uint8_t* bits, std::uint32_t count) {
      if (count == 124 && control_channel) {
        EchoStorage_Search(bits, count, block.slot_counter % 4, position, r.bytes);
      } else {
        EchoStorage_AddRecord(bits, count, position, r.bytes);
      }
    };
    add(block.payload, kSizes[kind].first);
    if (two) add(block2, kSizes[kind].second);
    r.length = position;
    return 1;
  }
  // Uplink.
  if (kind == 11) {
    // Two control bursts: the first half as type 9, the second as type 10
    // with its bits moved into block 1.
    phy::SlotBlock first = block;
    first.burst_kind = 9;
    first.check_flags = block.check_flags & phy::kCheckBlock1;
    phy::SlotBlock second = block;
    second.burst_kind = 10;
    std::memset(second.payload, 0, sizeof second.payload);
    std::memcpy(second.payload, block2, 12);
    second.check_flags = (block.check_flags & phy::kCheckBlock2) != 0 ? phy::kCheckBlock1 : 0;
    SlotRecord one[2], two[2];
    std::size_t made = 0;
    if (BuildSlot(first, false, one) == 1) out[made++] = one[0];
    if (BuildSlot(second, false, two) == 1) out[made++] = two[0];
    return made;
  }
  if (kind > 10 || kUplinkCode[kind] == 0) return 0;
  SlotRecord& r = out[0];
  const bool half = kind == 9 || kind == 10;
  std::uint8_t flags = 0x80;
  if ((block.check_flags & phy::kCheckBlock1) != 0) flags |= 0x40;
  if ((kind == 7 || kind == 8) && (block.check_flags & phy::kCheckBlock2) != 0) flags |= 0x20;
  if (half) flags |= 0x08;
  r.bytes[0] = kUplinkCode[kind];
  PutSlotNumber(r.bytes + 1, block.slot_counter);
  r.bytes[5] = half ? 2 : 1;
  r.bytes[6] = flags;
  std::uint8_t position = 7;
  if (half) r.bytes[position++] = kind == 9 ? 0x11 : 0x21;
  if ((flags & 0x40) != 0) EchoStorage_AddRecord(block.payload, kSizes[kind].first, position, r.bytes);
  if ((flags & 0x20) != 0) EchoStorage_AddRecord(block2, kSizes[kind].second, position, r.bytes);
  r.length = position;
  return 1;
}

void EchoStorage::EchoStorage_WriteSlot(const phy::SlotBlock& block, bool control_channel,
                                        const stk::TokenBufferHandle* trace) {
  SlotRecord records[2];
  const std::size_t made = BuildSlot(block, control_channel, records);
  for (std::size_t k = 0; k < made; ++k) stk::Trace_WriteBytes(records[k].length, records[k].bytes, trace);
}

}  // namespace halyard::umac
