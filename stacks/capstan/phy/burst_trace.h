// The burst trace: one raw-byte trace record per slot block, so that the
// trace's reader sees every burst the test set received or sent with its
// decoded blocks. Repeated 124-bit broadcast blocks go through the echo
// store, which turns a payload already written for the same timeslot into a
// two-byte reference to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "stacks/capstan/phy/lmac_burst.h"
#include "stacks/framework/trace_token.h"

namespace capstan {

// Block markers of a burst record.
inline constexpr std::uint8_t kEchoWhole = 0x81;    // the block's bytes as they are
inline constexpr std::uint8_t kEchoTrimmed = 0x82;  // bit count (16 bits) and the bytes up to the last non-zero one
inline constexpr std::uint8_t kEchoStored = 0x83;   // index and the bytes, now stored under that index
inline constexpr std::uint8_t kEchoRepeat = 0x88;   // index of a payload stored before

// Up to four payloads of up to 16 bytes for each of four channels
// (timeslots), cleared whole at the first use after they are 3 s old
// (wall-clock seconds of the platform's settable clock).
class EchoStorage {
 public:
  static constexpr std::size_t kChannels = 4;
  static constexpr std::size_t kPayloads = 4;
  static constexpr std::size_t kPayloadBytes = 16;
  static constexpr std::int64_t kLifetimeSeconds = 3;

  // Appends `bit_count` bits of `bits` to `record` at `length`, whole or
  // trimmed of trailing zero bytes; `length` advances past what was written.
  static void AddRecord(const std::uint8_t* bits, std::uint32_t bit_count, std::uint8_t* record,
                        std::size_t& length);
  // As AddRecord, but a payload stored for `channel` before becomes a
  // reference to it, and a new one is stored while there is room.
  void Search(const std::uint8_t* bits, std::uint32_t bit_count, std::uint32_t channel, std::uint8_t* record,
              std::size_t& length);

  // The one store of the process.
  static EchoStorage& Process();

 private:
  std::mutex lock_;
  std::int64_t expiry_s_ = 0;
  std::uint8_t count_[kChannels] = {};
  std::uint8_t payload_[kChannels][kPayloads][kPayloadBytes] = {};
};

inline constexpr std::size_t kBurstRecordBytes = 160;

// The burst record of `block` into `out` (kBurstRecordBytes); its length, 0
// when the block writes nothing (uplink kinds 0, 1 and 12, downlink kind 0 or
// above 8). `flag`: a received synchronisation burst or the set's own
// self-sync burst, whose 124-bit blocks go through the echo store. A control
// uplink slot with both subslots (kind 11) is written by TraceBurst as two
// records of kinds 9 and 10.
std::size_t BuildBurstRecord(const LMacBurst& block, bool flag, EchoStorage& echo, std::uint8_t* out);

// TraceBurst: writes the block's record(s) to the trace.
void TraceBurst(const LMacBurst& block, bool flag, const stk::TokenBufferHandle* trace);

}  // namespace capstan
