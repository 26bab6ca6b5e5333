// The slot trace record: each generated downlink slot and each received
// uplink slot with a block that passed its check, written into the trace as
// one compact raw record (slot code, slot number, block flags, AACH, the
// blocks whole, trimmed of trailing zero bytes, or, for the 124-bit blocks
// of idle and common-control timeslots that repeat from multiframe to
// multiframe, as a two-byte reference into a vector store that lives three
// seconds).
#pragma once

#include <cstddef>
#include <cstdint>

#include "stacks/framework/trace_token.h"
#include "stacks/halyard/phy/slot_block.h"

namespace halyard::umac {

inline constexpr std::size_t kSlotRecordBytes = 128;
inline constexpr std::int64_t kVectorStoreSeconds = 3;

// One record as built (for the trace's raw byte writer).
struct SlotRecord {
  std::uint8_t bytes[kSlotRecordBytes];
  std::uint8_t length;
};

class EchoStorage {
 public:
  using Clock = std::int64_t (*)();  // seconds since 1970
  explicit EchoStorage(Clock clock = SystemSeconds) : clock_(clock) {}

  // The slot's records (none, one, or two for an uplink slot of two control
  // bursts) into `out`; the number built. `control_channel`: the downlink
  // slot is an idle or common-control timeslot's.
  std::size_t BuildSlot(const phy::SlotBlock& block, bool control_channel, SlotRecord (&out)[2]);
  // Builds the slot's records and writes each as one raw byte record.
  void EchoStorage_WriteSlot(const phy::SlotBlock& block, bool control_channel, const stk::TokenBufferHandle* trace);

  // One block appended at `position`: whole (0x81) or trimmed (0x82).
  static void EchoStorage_AddRecord(const std::uint8_t* block, std::uint32_t bits, std::uint8_t& position,
                                    std::uint8_t* record);
  // A 124-bit block appended through the store of timeslot `key`: a repeat
  // (0x88, index), a new vector (0x83, index, 16 bytes), or, with the
  // timeslot's four vectors taken, as EchoStorage_AddRecord writes it.
  void EchoStorage_Search(const std::uint8_t* block, std::uint32_t bits, std::uint32_t key, std::uint8_t& position,
                          std::uint8_t* record);

  static std::int64_t SystemSeconds();

 private:
  struct Vectors {
    std::uint8_t count;
    std::uint8_t vector[4][16];
  };
  Clock clock_;
  Vectors store_[4] = {};
  std::int64_t expiry_ = 0;
};

}  // namespace halyard::umac
