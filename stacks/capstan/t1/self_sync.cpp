#include "stacks/capstan/t1/self_sync.h"

#include <cstring>

#include "stacks/capstan/records.h"

namespace capstan {

namespace {

// Writes fields one after another and keeps the running bit position.
class Writer {
 public:
  Writer(LMacBurst& block, std::uint32_t at) : block_(block), at_(at) {}
  Writer& Put(unsigned width, std::uint32_t value) {
    PutBits(block_, at_, width, value);
    at_ += width;
    return *this;
  }
  std::uint32_t position() const { return at_; }

 private:
  LMacBurst& block_;
  std::uint32_t at_;
};

}  // namespace

void Raw_GenerateSlot_Sync(LMacBurst& block, std::uint32_t slot, const T1Checks& checks) {
  std::memset(&block, 0, sizeof block);
  block.ulSlotNumber = slot;
  block.ucKind = LMacBurst_Sync;
  block.ucStatus = kLMacBlock1 | kLMacBlock2 | kLMacAccessAssign;
  // SYNC PDU (EN 300 392-2 21.4.4.2) of an unnamed cell: colour code, MCC
  // and MNC 0, so that the BSCH's fixed scrambling is all it needs.
  Writer bsch(block, 0);
  bsch.Put(4, 1)                              // system code
      .Put(6, 0)                              // colour code
      .Put(2, slot % 4)                       // timeslot number - 1
      .Put(5, (slot % 72) / 4 + 1)            // frame number
      .Put(6, (slot % 4320) / 72 + 1)         // multiframe number
      .Put(2, 0)                              // sharing mode
      .Put(3, 1)                              // TS reserved frames
      .Put(1, 0)                              // U-plane DTX
      .Put(1, 0)                              // frame 18 extension
      .Put(1, 0)                              // reserved
      .Put(10, 0)                             // MCC
      .Put(14, 0)                             // MNC
      .Put(2, 0)                              // neighbour cell broadcast
      .Put(2, 0)                              // cell service level
      .Put(1, 0);                             // late entry
  if (bsch.position() != 60) checks.Fail(kCheckBschLength);
  // SYSINFO (21.4.4.1) with the main carrier that marks the test set's own.
  Writer sb2(block, kLMacBlock2Bit);
  sb2.Put(2, 2)                               // MAC PDU type: broadcast
      .Put(2, 0)                              // SYSINFO
      .Put(12, kSelfSyncMainCarrier)
      .Put(4, 0)                              // frequency band
      .Put(2, 0)                              // offset
      .Put(3, 0)                              // duplex spacing
      .Put(1, 0)                              // reverse operation
      .Put(2, 0)                              // secondary control channels
      .Put(3, 1)                              // MS_TXPWR_MAX_CELL
      .Put(4, 15)                             // RXLEV_ACCESS_MIN
      .Put(4, 15)                             // ACCESS_PARAMETER
      .Put(4, 1)                              // RADIO_DOWNLINK_TIMEOUT
      .Put(1, 0)                              // hyperframe number follows
      .Put(16, slot / 4320)                   // hyperframe number
      .Put(2, 2)                              // optional field: default access definition
      .Put(20, 0xF1007)                       // IMM 15, WT 1, Nu 0, frame-length factor 0, pointer 0, priority 7
      .Put(14, 0)                             // location area
      .Put(16, 0)                             // subscriber class
      .Put(12, 0xF00);                        // BS service details
  if (sb2.position() != kLMacBlock2Bit + 124) checks.Fail(kCheckSb2Length);
  const std::uint32_t aa = kSelfSyncAccessAssign << 2;
  block.aucAccessAssign[0] = static_cast<std::uint8_t>(aa >> 8);
  block.aucAccessAssign[1] = static_cast<std::uint8_t>(aa);
}

std::uint32_t SlotDistance(std::uint32_t local, std::uint32_t decoded) {
  const std::uint32_t d = local > decoded ? local - decoded : decoded - local;
  return d > kSlotNumberModulus / 2 ? kSlotNumberModulus - d : d;
}

}  // namespace capstan
