// Lower MAC of the emulated DMR site: its records in the instance block, the
// channel and slot parameters the upper MAC sets, the TDMA slot counter, the
// short LC, full LC and reverse-channel content it sends on its own schedule,
// the building of each outbound burst (CACH, payload with its slot type, sync
// or embedded signalling) with its modulation into the physical mode's
// samples or soft bytes; and back, the reception of each inbound slot: the
// receiver's soft bits, the transmitter class it trusts, the decoding of
// CACH, sync, EMB and embedded signalling, slot type and payload with their
// bit errors, and whether the burst is accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "stacks/bowline/air/burst_coding.h"
#include "stacks/bowline/air/burst_records.h"
#include "stacks/bowline/air/dmr_rx.h"
#include "stacks/bowline/air/four_fsk_modulator.h"
#include "stacks/framework/analyse_data.h"
#include "stacks/framework/dsp_types.h"
#include "stacks/framework/resampler.h"

namespace bowline {

// Reverse-channel content of one slot.
struct ReverseChannelRecord {
  std::uint8_t length;      // 11 or 32 bits waiting, 0 empty
  std::uint8_t flags;       // bits 0-2 repeat count (0 counts as 1), bit 7 inverted second row
  std::uint8_t data[8];     // message, MSB first; coded rows once built
  std::uint8_t coded_flag;  // 1 when a real message was coded, 0 for the null message
  std::uint8_t reserved;
  std::uint32_t coded;  // the 32 interleaved bits sent
};
static_assert(sizeof(ReverseChannelRecord) == 16);

struct TxSlot {
  std::uint8_t send_mode;          // 1 voice superframe on, 0 off
  std::uint8_t voice_burst_index;  // 0 none, 1..6 bursts A..F
  std::uint8_t full_lc_length;     // 77 when a full LC waits, 0 empty
  std::uint8_t full_lc[10];        // 72 LC bits, then the 5-bit checksum
  std::uint8_t emb_state;          // bits 0-1 fragment counter; bit 4 a real LC is being sent
  std::uint32_t emb_fragments[4];
  ReverseChannelRecord reverse_channel;
};
static_assert(offsetof(TxSlot, emb_fragments) == 16);
static_assert(sizeof(TxSlot) == 48);

struct TxChannel {
  std::uint8_t colour_code;      // 0..15
  std::uint8_t short_lc_length;  // 36 when a short LC waits, 0 empty
  std::uint8_t short_lc[5];
  std::uint8_t cach_state;  // bits 0-1 fragment counter; bit 4 a real short LC is being sent
  std::uint32_t cach_fragments[4];  // 17 bits each
  TxSlot slot[2];
  std::int32_t last_tx_slot_counter;  // -1 before the first burst
};
static_assert(offsetof(TxChannel, cach_fragments) == 8);
static_assert(offsetof(TxChannel, slot) == 24);
static_assert(sizeof(TxChannel) == 124);

// Per-slot receive state.
struct RxSlot {
  std::uint32_t mode;     // 1 idle, TSCC or payload data; 0 voice with automatic detection
  std::uint32_t content;  // RxContent
  std::uint8_t missed_sync;
  std::uint8_t voice_burst_index;  // 1..6 bursts A..F, 0 none
  std::uint8_t emb_assembly;       // bits 0-3: embedded-LC fragments 0..3 received
  std::uint8_t reserved;
  std::uint32_t emb_fragments[4];
  std::uint8_t last_colour_code;  // 255 none
  std::uint8_t reserved2[3];
  std::uint32_t colour_trust[16];
};
static_assert(offsetof(RxSlot, emb_fragments) == 12);
static_assert(offsetof(RxSlot, colour_trust) == 32);
static_assert(sizeof(RxSlot) == 96);

// What a slot is known to carry.
enum RxContent : std::uint32_t {
  kContentUnknown = 0,
  kContentControl = 1,  // control or idle
  kContentVoice = 2,
  kContentPacketData = 3,
  kContentDualSlotData = 4,
};

// Transmitter classes of the received sync words.
enum Originator : std::uint32_t {
  kOriginatorNone = 0,
  kOriginatorBs = 1,
  kOriginatorMs = 2,
  kOriginatorDirect = 3,
};

inline constexpr std::uint16_t kCommonSlotCounterUnknown = 512;

// Error map of a received burst, per bit.
inline constexpr std::uint8_t kBitRight = 0;
inline constexpr std::uint8_t kBitWrong = 1;
inline constexpr std::uint8_t kBitUnchecked = 0xFF;

// The receive channel: which transmitter class it is locked to, the slots'
// states, the error map of the burst being decoded and the receiver's
// positions and offsets.
struct RxChannel {
  std::uint32_t forced_originator;  // 0 automatic, else the Originator
  std::uint32_t originator_in_use;
  std::uint32_t originator_in_use_copy;
  std::uint8_t trust[4];  // per Originator 1..3
  std::uint8_t slot_parity;
  std::uint8_t reserved;
  std::uint16_t common_slot_counter;  // 0..511 from the short LC, 512 not known
  std::uint8_t common_sub_count;      // 0..3
  std::uint8_t short_lc_assembly;     // bits 0-3: CACH fragments 0..3 received
  std::uint8_t reserved2[2];
  std::uint32_t short_lc_fragments[4];
  RxSlot stSlot[2];
  std::uint8_t error_map[kBurstBits];  // kBitRight, kBitWrong or kBitUnchecked per burst bit
  float frequency_offset[2];           // per slot, demodulator units
  std::uint32_t sync_position[2];      // per slot, in the receiver's window
  std::uint32_t last_sync_position;
  std::int32_t position_sum;      // while averaging
  std::uint32_t position_count;   // 0: not averaging
};
static_assert(offsetof(RxChannel, short_lc_fragments) == 24);
static_assert(offsetof(RxChannel, stSlot) == 40);
static_assert(offsetof(RxChannel, error_map) == 232);
static_assert(sizeof(RxChannel) == 548);

inline constexpr std::uint32_t kSlotCounterModulo = 24576;
inline constexpr std::uint32_t kMaxSamplesPerSlot = 12240;

// The lower MAC's record in the instance block.
struct LMacInstance {
  std::uint32_t block_marker;  // written by the shell, kept by every reset
  BurstRequest idle_request;
  BurstRequest self_sync_request;
  TxChannel tx;
  RxChannel rx;
  std::uint8_t reverse_channel_selector;  // 0 a slot carries the other slot's message, 1 its own
  std::uint32_t slot_counter;             // 0..24575
  std::uint8_t receive_type;              // 0 MS-sourced uplink, 1 self-synchronisation (own BS bursts)
  BurstBits ucBurstData;                  // 288 burst bits, one a byte, transmission order
  std::uint8_t coding_scratch[216];
  std::uint8_t interleave_scratch[216];
  std::uint32_t code_rows[13];
  stk::ComplexSample sample_area[kMaxSamplesPerSlot];
};
static_assert(std::is_trivially_copyable_v<LMacInstance>);

// Result flags of a built burst.
inline constexpr std::uint32_t kBuiltShortLc = 1u << 0;
inline constexpr std::uint32_t kBuiltFullLc = 1u << 1;
inline constexpr std::uint32_t kBuiltReverseChannelOwnSlot = 1u << 2;
inline constexpr std::uint32_t kBuiltReverseChannelOtherSlot = 1u << 3;
inline constexpr std::uint32_t kBuiltPayload = 1u << 4;
inline constexpr std::uint32_t kBuiltNullShortLc = 1u << 24;
inline constexpr std::uint32_t kBuiltNullFullLc = 1u << 25;
inline constexpr std::uint32_t kBuiltNullReverseChannel = 1u << 26;
inline constexpr unsigned kBuiltVoiceIndexShift = 28;

// Checks the lower MAC traces through the check writer, with the value concerned.
enum LMacCheck : std::uint32_t {
  kCheckRefusedChannel = 2,
  kCheckRefusedColourCode,
  kCheckRefusedSlot,
  kCheckRefusedMode,
  kCheckRefusedBits,
  kCheckSlotCounterMismatch,
  kCheckSuperframeRestart,
  kCheckRefusedSyncType,
  kCheckRefusedOriginator,
};

// The trace writers the lower MAC uses (module 4); absent: nothing is written.
class LMacTrace {
 public:
  virtual void Text(const char* text) = 0;
  virtual void Value(std::uint32_t check, std::uint32_t value) = 0;

 protected:
  ~LMacTrace() = default;
};

// The physical objects of channel 0.
struct PhyChannel {
  std::unique_ptr<stk::Resampler> tx_resampler;
  std::unique_ptr<stk::Resampler> rx_resampler;  // receive rate to 48000 samples/s
  std::unique_ptr<FourFskModulator> modulator;
  std::unique_ptr<dmrRx> receiver;
  std::uint32_t tx_samples_per_slot = 0;
  std::uint32_t physical_mode = 0;
  std::uint8_t two_slot_receive = 0;  // the receiver's window holds two slots (mode 2)
  std::uint8_t continuous_modulation = 0;
  std::uint64_t tx_time_ms = 0;  // since 1970
  std::uint64_t rx_time_ms = 0;
};

class CBowline_LMac {
 public:
  // Starts with the modulator of physical mode 0 (10 samples a symbol,
  // continuous, 1440 samples a slot), a receiver of MS-sourced bursts with a
  // three-slot window, and no resampler.
  explicit CBowline_LMac(LMacInstance* instance, LMacTrace* trace = nullptr);

  // Physical settings: word 0 must be 1, word 1 is the physical mode 0..3.
  // Builds the mode's modulator, transmit interpolator (modes 1 and 2),
  // receive resampler and receiver (modes 0 to 2; a two-slot window in mode
  // 2), or none in mode 3, where bursts leave and arrive as soft bytes.
  bool Raw_Create_PhyObjects(const std::uint32_t* settings);

  // Resets: full clears the whole record but its marker; partial only the
  // requests, the burst bits, the scratch areas and the sample area. Both
  // then clear the transmit channel and set up the idle and self-sync requests.
  void Raw_Init_LMac(bool partial);

  // Colour code, reverse-channel slot selector and receive type of channel 0;
  // a new receive type switches the receiver's sync search (made when missing).
  bool Set_Channel_Parameter(std::uint32_t channel, std::uint8_t colour_code, std::uint8_t selector,
                             std::uint8_t receive_type);
  bool Set_Slot_Parameter_Send(std::uint32_t slot_id, std::uint8_t mode);
  // 1: voice with automatic detection; 0: idle, TSCC or payload data.
  bool Set_Slot_Parameter_Receive(std::uint32_t slot_id, std::uint8_t mode);
  // The receiver's search: 1 locks on the last sync position and starts
  // averaging; 2 takes the average (or the last position) and stops
  // averaging; anything else searches freely.
  void Set_Channel_Synced(std::uint32_t channel, std::uint32_t mode);
  std::uint32_t Raw_Next_SlotCounter();

  bool Build_ShortLC(std::uint32_t channel, const std::uint8_t* data, std::uint32_t bits);
  bool Build_FullLc(std::uint32_t slot_id, const std::uint8_t* data, std::uint32_t bits);
  bool Build_ReverseCh(std::uint32_t slot_id, const std::uint8_t* data, std::uint32_t bits, std::uint8_t flags);

  // Builds the burst of the request into ucBurstData and fills `info`; the result flags.
  std::uint32_t Raw_Build_Burst(std::uint32_t channel, const BurstRequest& request, SlotBurstRecord* info);
  std::uint32_t Raw_Build_SelfSync_Burst(std::uint32_t channel, SlotBurstRecord* info);

  // Builds and modulates: complex samples (I then Q) or, without a
  // modulator, 288 soft bytes (0x40 for 1, 0xC0 for 0). `count` in: room,
  // out: samples or bytes written.
  std::uint32_t Raw_Build_Burst_Bits(std::uint32_t channel, const BurstRequest& request, void* out,
                                     std::uint32_t& count, SlotBurstRecord* info);
  std::uint32_t Raw_Modulate_Burst(std::uint32_t channel, void* out, std::uint32_t& count, SlotBurstRecord* info);

  // One received slot of complex samples (physical modes 0 to 2): resampled
  // to 48000 samples/s, searched, decided and decoded into `info`, whose slot
  // counter the caller has set. `count` in: samples offered, out: taken.
  // False only while the receiver's window is still filling.
  bool Receive_Burst(const stk::ComplexSample* samples, std::uint32_t* count, SlotBurstRecord* info,
                     DmrMeasResults* measurement);
  // Decodes 288 soft bits (> 0 a 1) with a known sync type 0..9 into `info`
  // (physical mode 3). A sync type outside 0..9 is refused: false, nothing
  // changed.
  bool Raw_Receive_Burst(const std::int8_t* soft, std::uint32_t sync_type, SlotBurstRecord* info);
  // 0 automatic; 1 BS-sourced, 2 MS-sourced, 3 direct mode, locked at once.
  // Refuses another channel or originator.
  bool Receive_Force_Originator(std::uint32_t channel, std::uint32_t originator);

  PhyChannel& Phy() { return phy_; }
  // The TDMA slot counter; 0 without an instance.
  std::uint32_t SlotCounter() const { return m_pstInstance == nullptr ? 0 : m_pstInstance->slot_counter; }
  bool HasInstance() const { return m_pstInstance != nullptr; }

  // Self-synchronisation burst: its markers and CRC mask identify the site's own bursts.
  static constexpr std::uint16_t kSelfSyncMarkers[3] = {0x5154, 0x4D41, 0x4353};
  static constexpr std::uint16_t kSelfSyncCrcMask = 0x5A0F;

 private:
  std::uint32_t Raw_Build_Cach(const BurstRequest& request, SlotBurstRecord* info);
  void Raw_Build_ShortLC();
  std::uint32_t Raw_Build_PayLoad(const BurstRequest& request, SlotBurstRecord* info);
  std::uint32_t Raw_Build_Embedded(const BurstRequest& request, SlotBurstRecord* info);
  void Raw_Build_EmbeddedLc(TxSlot& slot);
  void Raw_Build_ReverseChannel(ReverseChannelRecord& record);
  void Raw_Build_SlotType(std::uint8_t data_type, SlotBurstRecord* info);
  std::uint32_t BuildEmbeddedLcBurst(TxSlot& slot, SlotBurstRecord* info);
  std::uint32_t BuildSingleBurstEmbedded(ReverseChannelRecord& record, SlotBurstRecord* info);
  void BuildSync(bool voice, SlotBurstRecord* info);
  void Raw_Get_SlotTime(SlotBurstRecord* info);
  void Raw_Advance_SlotTime();
  std::uint32_t Modulate(void* out, std::uint32_t& count);
  void SetupRequests();
  bool StoreOrClear(std::uint8_t& length, std::uint8_t* buffer, std::size_t size, const std::uint8_t* data,
                    std::uint32_t bits, std::uint32_t wanted, const char* clear_text);
  void Trace(const char* text) const;
  void TraceValue(std::uint32_t check, std::uint32_t value) const;
  // A slot 0 or 1 and a slot mode 0 or 1; a refused value is traced.
  bool SlotAndModeAccepted(std::uint32_t slot_id, std::uint8_t mode) const;
  void TraceAndPrint(const char* text) const;

  // Reception.
  bool Raw_Receive_Burst_Decode(const SoftBurst& burst, SlotBurstRecord* info, DmrMeasResults* measurement);
  void Raw_Update_TrustLevel(std::uint32_t sync_type);
  RxSlot& Raw_Receive_GetSlot(std::uint32_t sync_type);
  void Raw_CleanSlotState(RxSlot& slot);
  bool Raw_Receive_DecodeCach(SlotBurstRecord* info);
  bool Raw_Receive_Embedded(RxSlot& slot, SlotBurstRecord* info);
  bool Raw_Receive_ReverseChannel(std::uint32_t middle32, SlotBurstRecord* info);
  bool Raw_Receive_EmbeddedLc(RxSlot& slot, unsigned lcss, std::uint32_t middle32, SlotBurstRecord* info);
  bool Raw_Receive_SlotType(RxSlot& slot, SlotBurstRecord* info);
  bool Raw_Receive_PayLoad(std::uint8_t data_type, const std::int8_t* soft, SlotBurstRecord* info);
  bool Raw_Receive_Bptc(SlotBurstRecord* info);
  bool Raw_Receive_Rate34(const std::int8_t* soft, SlotBurstRecord* info);
  void Raw_Receive_CheckSync(std::uint32_t sync_type);
  void Raw_Receive_ErrorMap(SlotBurstRecord* info);
  void CreditColourCode(RxSlot& slot, bool clean, unsigned colour_code);
  void ResetRxChannel(bool keep);
  void SetSourceCodes(SlotBurstRecord* info) const;
  void Raw_Get_RxTime(SlotBurstRecord* info);
  void Raw_Advance_RxTime();
  RxPhyConfig ReceiverConfig(std::uint32_t search_type) const;

  LMacInstance* m_pstInstance;
  LMacTrace* trace_;
  stk::CAnalyseData codec_;
  PhyChannel phy_;
  BurstBits rx_bits_{};         // hard decisions of the burst being decoded
  std::uint16_t bit_errors_ = 0;  // of the burst being decoded
};

}  // namespace bowline
