// The two records that cross between the upper and the lower MAC once per
// slot: the request for one transmitted burst, and the description of a burst
// built or received, sub-channel by sub-channel. Both are fixed-layout,
// trivially copyable records (they are kept in the instance block and go to
// the trace as they are).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace bowline {

// Logical-channel codes: the label of each part of a SlotBurstRecord and the
// kind of a BurstRequest. Data bursts are 10 + the slot type's data type of
// ETSI TS 102 361-1 9.3.6.
enum class LogicalChannel : std::uint32_t {
  kNothing = 0,
  kEmb = 1,               // EMB of a voice burst, QR (16,7) code word
  kSlotType = 2,          // colour code and data type, Golay (20,8) code word
  kCachTact = 3,          // TACT of a transmitted CACH
  kCachReceived = 4,      // whole received CACH: TACT and fragment
  kReverseChannel = 5,    // single-burst embedded message
  kShortLc = 6,           // 28 bits and an 8-bit CRC
  kEmbeddedFullLc = 7,    // 72 bits and the 5-bit checksum
  kVoice = 9,             // three vocoder frames
  kPiHeader = 10,
  kVoiceLcHeader = 11,
  kTerminatorWithLc = 12,
  kCsbk = 13,
  kMbcHeader = 14,
  kMbcContinuation = 15,
  kDataHeader = 16,
  kRateHalfData = 17,
  kRateThreeQuarterData = 18,
  kIdle = 19,
  kRateOneData = 20,
  kUnifiedSingleBlockData = 21,
  kReservedDataType12 = 22,
  kReservedDataType13 = 23,
  kReservedDataType14 = 24,
  kSelfSyncReceived = 25,  // data type 15
  kSyncBsVoice = 27,       // sync words: sync type + 26
  kSyncBsData = 28,
  kSyncMsVoice = 29,
  kSyncMsData = 30,
  kSyncDirectSlot1Voice = 31,
  kSyncDirectSlot1Data = 32,
  kSyncDirectSlot2Voice = 33,
  kSyncDirectSlot2Data = 34,
  kSyncMsReverseChannel = 35,
  kErrorMap = 39,     // 36 mask bytes then 36 value bytes
  kSelfSync = 256,    // request kind of a self-synchronisation burst
};

// Data type of the slot type for a data-burst code (10 to 21).
constexpr std::uint8_t DataTypeOf(LogicalChannel c) { return static_cast<std::uint8_t>(static_cast<std::uint32_t>(c) - 10); }

// What one transmitted slot must carry.
struct BurstRequest {
  std::uint32_t slot_counter;  // TDMA slot counter 0..24575; bit 0 clear: slot 1, set: slot 2
  std::uint8_t at;             // bit 0: the access-type bit of the CACH
  std::uint8_t embedded_mode;  // 0 automatic, 1 sync (restart the superframe), 2 embedded LC, 3 reverse channel, 4 own middle bits
  std::uint32_t kind;          // LogicalChannel of the payload: 9, 10..21 or 256; any other sends an idle burst
  std::uint8_t payload[32];    // MSB first: 216 voice, 96 BPTC, 144 rate 3/4, 192 rate 1 bits
  std::uint8_t middle[11];     // 48 bits: the middle of the burst in embedded mode 4
};
static_assert(std::is_trivially_copyable_v<BurstRequest>);
static_assert(offsetof(BurstRequest, at) == 4);
static_assert(offsetof(BurstRequest, embedded_mode) == 5);
static_assert(offsetof(BurstRequest, kind) == 8);
static_assert(offsetof(BurstRequest, payload) == 12);
static_assert(offsetof(BurstRequest, middle) == 44);
static_assert(sizeof(BurstRequest) == 56);

// One sub-channel of a burst: its head, then its bits packed MSB first.
template <std::size_t Bytes>
struct BurstPart {
  LogicalChannel eLogicalChannel;
  std::uint16_t bits;                // valid bits in data
  std::uint8_t ucLogicalChannelCrc;  // 1: decoded or checked without an uncorrectable error
  std::uint8_t reserved;
  std::uint8_t data[Bytes];
};
static_assert(offsetof(BurstPart<4>, bits) == 4);
static_assert(offsetof(BurstPart<4>, ucLogicalChannelCrc) == 6);
static_assert(offsetof(BurstPart<4>, data) == 8);

// Flags of a SlotBurstRecord.
inline constexpr std::uint8_t kBurstFlagCarrierValid = 0x01;
inline constexpr std::uint8_t kBurstFlagFrequencyErrorValid = 0x08;
inline constexpr std::uint8_t kBurstFlagDecoded = 0x10;
inline constexpr std::uint8_t kBurstFlagTimingValid = 0x20;

// What went on the air or was received in one slot.
struct SlotBurstRecord {
  std::uint8_t source0;               // 0 transmitted or from a BS, 1 otherwise
  std::uint8_t source1;               // 1 BS, 2 MS, 3 direct slot 1, 4 direct slot 2, 0 unknown
  std::uint64_t time_s;               // whole seconds since 1970
  std::uint16_t time_ms;              // 0..999
  std::uint32_t slot_counter;         // TDMA slot counter
  std::uint16_t common_slot_counter;  // 9-bit CACH counter; 512 not known; 0xFFFF from the lower MAC on transmit
  std::uint8_t voice_burst_index;     // 1..6 bursts A..F, 0 otherwise
  std::uint8_t time_slot;             // 1 or 2
  std::uint8_t flags;                 // kBurstFlag...
  std::int16_t frequency_error;       // receiver's frequency figure, rounded half away from zero
  std::uint16_t bit_errors;           // bits corrected or found wrong in the received burst
  std::uint64_t carrier_hz;           // set by the upper MAC with kBurstFlagCarrierValid
  std::int32_t timing_offset_us;      // sync position error
  BurstPart<28> stPayLoad;
  BurstPart<4> stSlotType;
  BurstPart<4> cach;
  BurstPart<12> short_lc;
  BurstPart<4> stEmbPdu;
  BurstPart<20> stEmbRevData;
  BurstPart<72> error_map;  // 36 mask bytes, then 36 value bytes
};
static_assert(std::is_trivially_copyable_v<SlotBurstRecord>);
static_assert(offsetof(SlotBurstRecord, time_s) == 8);
static_assert(offsetof(SlotBurstRecord, time_ms) == 16);
static_assert(offsetof(SlotBurstRecord, slot_counter) == 20);
static_assert(offsetof(SlotBurstRecord, common_slot_counter) == 24);
static_assert(offsetof(SlotBurstRecord, flags) == 28);
static_assert(offsetof(SlotBurstRecord, frequency_error) == 30);
static_assert(offsetof(SlotBurstRecord, bit_errors) == 32);
static_assert(offsetof(SlotBurstRecord, carrier_hz) == 40);
static_assert(offsetof(SlotBurstRecord, timing_offset_us) == 48);
static_assert(offsetof(SlotBurstRecord, stPayLoad) == 52);
static_assert(offsetof(SlotBurstRecord, stSlotType) == 88);
static_assert(offsetof(SlotBurstRecord, cach) == 100);
static_assert(offsetof(SlotBurstRecord, short_lc) == 112);
static_assert(offsetof(SlotBurstRecord, stEmbPdu) == 132);
static_assert(offsetof(SlotBurstRecord, stEmbRevData) == 144);
static_assert(offsetof(SlotBurstRecord, error_map) == 172);
static_assert(sizeof(SlotBurstRecord) == 256);

// Number of bits a part of the given code carries (0 for codes without bits).
constexpr std::uint16_t LogicalChannelBits(LogicalChannel c) {
  switch (c) {
    case LogicalChannel::kEmb: return 16;
    case LogicalChannel::kSlotType: return 20;
    case LogicalChannel::kCachTact: return 7;
    case LogicalChannel::kCachReceived: return 24;
    case LogicalChannel::kReverseChannel: return 32;
    case LogicalChannel::kShortLc: return 36;
    case LogicalChannel::kEmbeddedFullLc: return 77;
    case LogicalChannel::kVoice: return 216;
    case LogicalChannel::kRateThreeQuarterData: return 144;
    case LogicalChannel::kRateOneData: return 192;
    case LogicalChannel::kPiHeader:
    case LogicalChannel::kVoiceLcHeader:
    case LogicalChannel::kTerminatorWithLc:
    case LogicalChannel::kCsbk:
    case LogicalChannel::kMbcHeader:
    case LogicalChannel::kMbcContinuation:
    case LogicalChannel::kDataHeader:
    case LogicalChannel::kRateHalfData:
    case LogicalChannel::kIdle:
    case LogicalChannel::kUnifiedSingleBlockData:
    case LogicalChannel::kSelfSyncReceived:
    case LogicalChannel::kSelfSync: return 96;
    case LogicalChannel::kErrorMap: return 576;
    case LogicalChannel::kNothing:
    case LogicalChannel::kReservedDataType12:
    case LogicalChannel::kReservedDataType13:
    case LogicalChannel::kReservedDataType14:
    case LogicalChannel::kSyncBsVoice:
    case LogicalChannel::kSyncBsData:
    case LogicalChannel::kSyncMsVoice:
    case LogicalChannel::kSyncMsData:
    case LogicalChannel::kSyncDirectSlot1Voice:
    case LogicalChannel::kSyncDirectSlot1Data:
    case LogicalChannel::kSyncDirectSlot2Voice:
    case LogicalChannel::kSyncDirectSlot2Data:
    case LogicalChannel::kSyncMsReverseChannel: return 0;
  }
  return 0;
}

}  // namespace bowline
