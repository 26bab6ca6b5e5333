// The records of the Bowline shell whose bytes cross a process or a file:
// the messages of the queues between the layers, the measurement results,
// the status array, the physical-layer record, the Instance block saved in
// token files and the mapping both copies of the library share. Handles and
// pointers of the original 32-bit layout stay 32-bit words here (indexes or
// offsets); the native objects are held outside the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "stacks/bowline/air/burst_records.h"
#include "stacks/bowline/air/meas_results.h"
#include "stacks/bowline/air/umac_msg.h"
#include "stacks/bowline/air/umac_slot.h"
#include "stacks/bowline/trunking/application/status_record.h"
#include "stacks/bowline/trunking/layer3/l3_msg.h"
#include "stacks/framework/bowline_settings.h"
#include "stacks/framework/shell/copy_role.h"

namespace bowline {

inline constexpr std::uint32_t kTokenID = 0x776E469Du;

// ---- Messages --------------------------------------------------------------

inline constexpr std::size_t kQueueSlots = 16;
inline constexpr std::size_t kSlotWords = 504;  // 2016 bytes

// UMacMsg, between layer 3 and the upper MAC, is the air interface's record.

// BowlineL3Msg, between the application layer and layer 3, is the trunking
// control's record.

// A front-end request in the DLL request queue: word 0 the request type,
// word 1 its handle, from word 2 on the caller's array.
struct DllRequestMsg {
  std::uint32_t w[kSlotWords];
};
static_assert(sizeof(DllRequestMsg) == 2016);

// One ring of 16 message slots; a slot whose word 0 is 0 is free.
struct MsgQueue {
  std::uint32_t slot[kQueueSlots][kSlotWords];
  std::uint8_t write_index;  // 0..15
};
static_assert(offsetof(MsgQueue, write_index) == 32256);

// ---- Measurement results ---------------------------------------------------

inline constexpr std::uint32_t kQuietNaN32 = 0xFFC00000u;
inline constexpr std::uint64_t kQuietNaN64 = 0xFFF8000000000000u;

inline constexpr std::size_t kPowerProfileValues = 144;
inline constexpr std::size_t kEyeDataValues = 936;
inline constexpr std::size_t kDistributionValues = 596;
inline constexpr std::size_t kQualityProfileValues = 132;
inline constexpr std::size_t kSymbolRecords = 5;

// Validity bits of the results.
inline constexpr std::uint32_t kValidRf1 = 0x1;
inline constexpr std::uint32_t kValidRf2 = 0x2;
inline constexpr std::uint32_t kValidQuality5 = 0x8;
inline constexpr std::uint32_t kValidPowerProfile = 0x10;
inline constexpr std::uint32_t kValidEyeData = 0x20;
inline constexpr std::uint32_t kValidDistribution = 0x40;
inline constexpr std::uint32_t kValidQualityProfile = 0x80;
inline constexpr std::uint32_t kValidSymbols0 = 0x100;  // record k: this bit << k
inline constexpr std::uint32_t kValidQuality1 = 0x2000;  // value k (1..3): this bit << (k - 1)

struct SymbolStatistics {
  float v[4];
};

// Written by the measurement engine of the stack side, read by the queries
// of either copy (little-endian, fixed offsets: it lies in the shared
// mapping). The record is the air interface's measurement record; the
// queries read its values in these groups:
//   RF values 1 and 2: level and frequency error; quality value 5: frame
//   alignment (us); power profile: power per symbol; eye data: eye diagram;
//   distribution: deviation histogram; quality profile: symbol deviations;
//   symbol statistics 1 to 5: the five per-level arrays from the mean
//   deviation on; quality values 1 to 3: deviation, FSK error, magnitude error.
using DmrMeasurementResults = DmrMeasResults;

// The per-level arrays of the symbol statistics, in record order.
inline constexpr float (DmrMeasResults::*kSymbolRecordFields[kSymbolRecords])[kMeasLevels] = {
    &DmrMeasResults::mean_deviation_hz,           &DmrMeasResults::magnitude_error_level_pct,
    &DmrMeasResults::magnitude_error_level_peak_pct, &DmrMeasResults::deviation_error_level_pct,
    &DmrMeasResults::deviation_error_level_peak_pct,
};
// Quality values 1, 2 and 3.
inline constexpr float DmrMeasResults::*kQualityFields[3] = {
    &DmrMeasResults::deviation_hz, &DmrMeasResults::fsk_error_pct, &DmrMeasResults::magnitude_error_pct};

static_assert(kPowerProfileValues == kMeasPowerValues);
static_assert(kEyeDataValues == kMeasEyeSymbols * kMeasEyePoints);
static_assert(kDistributionValues == kMeasHistogramBins);
static_assert(kQualityProfileValues == kMeasBurstSymbols);
static_assert(sizeof(SymbolStatistics) == sizeof(float) * kMeasLevels);
static_assert(sizeof(DmrMeasurementResults) == 29064);
static_assert(offsetof(DmrMeasurementResults, ready) == 4);             // new-data flag
static_assert(offsetof(DmrMeasurementResults, result_flags) == 8);      // validity bits
static_assert(offsetof(DmrMeasurementResults, frame_alignment_us) == 20);  // quality value 5
static_assert(offsetof(DmrMeasurementResults, power_per_symbol) == 28);
static_assert(offsetof(DmrMeasurementResults, eye_diagram_hz) == 608);
static_assert(offsetof(DmrMeasurementResults, deviation_histogram) == 8096);
static_assert(offsetof(DmrMeasurementResults, symbol_deviations_hz) == 10480);
static_assert(offsetof(DmrMeasurementResults, mean_deviation_hz) == 11536);  // symbol statistics
static_assert(offsetof(DmrMeasurementResults, deviation_hz) == 11616);       // quality values
static_assert(offsetof(DmrMeasurementResults, captured_samples) == 11628);   // the engine's working data

// ---- Status array ----------------------------------------------------------

// DmrStatusRecord and its word names are the application layer's.

// ---- Physical layer --------------------------------------------------------

// How samples cross the streaming entries: the sample format of the upper
// MAC's physical sample area.
enum class SampleExchange : std::uint8_t {
  kQueued = 0,       // through the I/Q FIFOs, IqPair samples
  kDirectFloat = 1,  // on the streaming threads, two 32-bit floats a sample
  kDirectSoft = 2,   // on the streaming threads, one byte a sample
};

inline constexpr std::size_t kPhysicalSettingsBytes = 391720;

// The upper MAC's physical sample area (air/umac_slot.h) is the one record
// of the physical layer: the shell reads its first fields (the sample
// format, the transmit queue target, the transmit block and the receive
// chunk) and keeps the area's place in the Instance block.
static_assert(sizeof(PhySampleArea) <= kPhysicalSettingsBytes);
static_assert(alignof(PhySampleArea) <= 8);

// Bytes of one sample at the streaming boundary by exchange mode.
constexpr std::uint32_t SampleBytes(SampleExchange mode) {
  switch (mode) {
    case SampleExchange::kQueued:
      return 4;
    case SampleExchange::kDirectFloat:
      return 8;
    case SampleExchange::kDirectSoft:
      return 1;
  }
  return 4;
}

// ---- Burst record ------------------------------------------------------------

// One received or sent DMR burst is the air interface's SlotBurstRecord
// (air/burst_records.h): the upper MAC gives it out, the burst stream reads it.

// ---- Instance block ----------------------------------------------------------

inline constexpr std::uint32_t kInstanceBlockId = 0xE54128CCu;
inline constexpr std::uint32_t kInstanceBlockBytes = 1060560;
inline constexpr std::uint32_t kInstanceBlockMinimum = 1060528;
inline constexpr std::size_t kSharedMemoryBytes = 94608;
inline constexpr std::size_t kSharedMappingBytes = 131072;

inline constexpr std::size_t kLMacAreaBytes = 113008;
inline constexpr std::size_t kUMacAreaBytes = 41576;
inline constexpr std::size_t kL3AreaBytes = 117784;
inline constexpr std::size_t kApiAreaBytes = 110192;
inline constexpr std::size_t kPollEventNameChars = 92;
inline constexpr std::size_t kTokenPathChars = 260;

enum class PoolMode : std::uint8_t { kStandalone = 0, kServer = 1, kClient = 2 };
enum class Side : std::uint8_t { kUndecided = 0, kStack = 1, kApi = 2 };

// The five local queues, in the block's order.
enum class LocalQueue { kL3Ind, kUMac, kApi, kL3Req, kDllReq };
inline constexpr std::size_t kLocalQueues = 5;

// A copy's private state, the "Instance" block of its pool (so a token file
// holds it). Each handle word holds 1 while its object exists, 0 otherwise.
struct BowlineInstance {
  std::uint32_t system_thread, system_stop, system_ended, local_msg_event, rx_fifo_event, tx_fifo_event,
      start_event, waitable_timer;
  std::uint8_t system_thread_running;
  std::uint32_t meas_thread, meas_stop, meas_ended, meas_trigger;
  std::uint32_t instance_lock;
  std::uint32_t ext_api_queue, ext_l3_queue, ext_api_msg, ext_l3_msg;
  Side side;
  std::uint32_t shared_memory, save_token, change_cfg_1, change_cfg_2, save_token_ext_trigger_1,
      save_token_ext_trigger_2;
  char poll_event_name[kPollEventNameChars];  // a kernel object name, NUL-terminated
  std::uint32_t poll_event;
  PoolMode pool_mode;
  std::uint32_t mode_word;
  std::uint32_t handle_counter;
  std::int64_t clock_offset_s;
  std::int64_t last_tick_s;
  std::uint32_t sntp_countdown_s;
  std::uint8_t sntp_answers;
  alignas(8) std::uint8_t lmac_area[kLMacAreaBytes];
  alignas(8) std::uint8_t umac_area[kUMacAreaBytes];
  alignas(8) PhySampleArea physical;
  std::uint8_t physical_reserve[kPhysicalSettingsBytes - sizeof(PhySampleArea)];
  alignas(8) std::uint8_t l3_area[kL3AreaBytes];
  alignas(8) std::uint8_t api_area[kApiAreaBytes];
  DmrMeasurementResults results;
  stk::stBowlineSettings settings;
  MsgQueue queues[kLocalQueues];
  char token_path[kTokenPathChars];  // a file path, NUL-terminated
  std::uint32_t shared_view;         // 1 while the copy maps the shared memory
  std::uint8_t shared_image[kSharedMemoryBytes];
  std::uint8_t reserve[kInstanceBlockMinimum - 1060500];
};
static_assert(sizeof(BowlineInstance) == kInstanceBlockMinimum);
static_assert(sizeof(BowlineInstance) <= kInstanceBlockBytes);
static_assert(std::is_trivially_copyable_v<BowlineInstance>);
static_assert(offsetof(BowlineInstance, lmac_area) == 232);
static_assert(offsetof(BowlineInstance, physical) % 8 == 0 && offsetof(BowlineInstance, l3_area) % 8 == 0);

// ---- Shared memory -------------------------------------------------------------

// Both copies map it and are the same library, so the layout is fixed by offsets.
struct BowlineSharedMemory {
  std::uint32_t api_queue[kQueueSlots][kSlotWords];  // layer 3 -> application layer
  std::uint8_t api_write_index;
  std::uint8_t pad32257[7];
  std::uint32_t l3_queue[kQueueSlots][kSlotWords];  // application layer -> layer 3
  std::uint8_t l3_write_index;
  std::uint8_t pad64521[7];
  DmrMeasurementResults results;
  std::uint8_t save_token_at_exit;
  std::uint8_t api_side_running;
  std::uint8_t stack_side_running;
  char token_name[kTokenPathChars];  // for the other copy; emptied by the copy that saves
  std::uint8_t pad93855;
  stk::stBowlineSettings settings;
};
static_assert(sizeof(BowlineSharedMemory) == kSharedMemoryBytes);
static_assert(offsetof(BowlineSharedMemory, api_write_index) == 32256);
static_assert(offsetof(BowlineSharedMemory, l3_queue) == 32264);
static_assert(offsetof(BowlineSharedMemory, l3_write_index) == 64520);
static_assert(offsetof(BowlineSharedMemory, results) == 64528);
static_assert(offsetof(BowlineSharedMemory, save_token_at_exit) == 93592);
static_assert(offsetof(BowlineSharedMemory, api_side_running) == 93593);
static_assert(offsetof(BowlineSharedMemory, stack_side_running) == 93594);
static_assert(offsetof(BowlineSharedMemory, token_name) == 93595);
static_assert(offsetof(BowlineSharedMemory, settings) == 93856);
static_assert(std::is_trivially_copyable_v<BowlineSharedMemory>);

// Which process runs the stack side, kept in the shared mapping after the
// record above (the mapping is larger than the record): a copy that starts
// as the stack side writes its process and then raises the generation; a
// clean stop empties the process. The API side sees from it that the stack
// side it configured has ended (its process no longer runs) or that a new
// one has started (another generation).
using StackSideMark = stk::shell::StackSideMark;
inline constexpr std::size_t kStackSideMarkOffset = kSharedMemoryBytes;
static_assert(kStackSideMarkOffset % alignof(StackSideMark) == 0);
static_assert(kStackSideMarkOffset + sizeof(StackSideMark) <= kSharedMappingBytes);

}  // namespace bowline
