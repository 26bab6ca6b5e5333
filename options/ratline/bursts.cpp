#include "options/ratline/bursts.h"

namespace ratline {

namespace {

// (8,4,4) codewords of the DUID nibbles 0 to 15.
constexpr std::uint8_t kDuidCodewords[16] = {0x00, 0x17, 0x2E, 0x39, 0x4B, 0x5C, 0x65, 0x72,
                                              0x8D, 0x9A, 0xA3, 0xB4, 0xC6, 0xD1, 0xE8, 0xFF};

}  // namespace

std::int32_t Ratline_CirclePos(std::int64_t t) {
  return static_cast<std::int32_t>((t + kFirstBlockStart) % kCircle);
}

int Ratline_DecodeDuid(std::int8_t s0, std::int8_t s1, std::int8_t s2, std::int8_t s3) {
  const std::int8_t symbols[4] = {s0, s1, s2, s3};
  unsigned bits = 0;
  for (std::int8_t s : symbols) bits = (bits << 2) | (Ratline_SignBit(s) << 1) | Ratline_MagnitudeBit(s);
  for (int nibble = 0; nibble < 16; ++nibble) {
    if (kDuidCodewords[nibble] == bits) return nibble;
  }
  return kNoDuid;
}

int Ratline_SlotNumber(const std::int8_t* info, bool first) {
  int bits[20];
  for (int k = 0; k < 10; ++k) {
    bits[2 * k] = Ratline_SignBit(info[k]);
    bits[2 * k + 1] = Ratline_MagnitudeBit(info[k]);
  }
  const int b6 = bits[6], b7 = bits[7], b9 = bits[9] ^ 1, b10 = bits[10];
  return (2 * (2 * b6 + b7) - (first ? 1 : 0) + 6 * (2 * b9 + b10) + 24) % 24;
}

const RatlineBurstRecord* Ratline_FindRecord(const RatlineBurstLog& log, std::int64_t key) {
  if (key <= 0) return nullptr;
  for (int k = 0; k < kLogRing; ++k) {
    if (log.records[k].key == key) return &log.records[k];
  }
  return nullptr;
}

void Ratline_LogBurst(RatlineBurstLog& log, RatlineBurstRecord record) {
  // The placement mode in force now belongs to the record before.
  log.records[log.current].slot_mode = record.slot_mode;
  log.current = log.next;
  log.next = (log.current + 1) % kLogRing;
  ++log.counter;
  if (log.fill < kLogRecords) ++log.fill;
  record.key = log.counter;
  log.records[log.current] = record;
}

void Ratline_BurstBlock(RatlineRxShared& /*rx*/, BurstTiming& /*bt*/, std::int64_t /*block_end*/, int /*count*/) {}

}  // namespace ratline
