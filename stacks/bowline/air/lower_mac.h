// Lower MAC of the emulated DMR site, transmit side: its records in the
// instance block, the channel and slot parameters the upper MAC sets, the
// TDMA slot counter, the short LC, full LC and reverse-channel content it
// sends on its own schedule, and the building of each outbound burst (CACH,
// payload with its slot type, sync or embedded signalling) with its
// modulation into the physical mode's samples or soft bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "stacks/bowline/air/burst_coding.h"
#include "stacks/bowline/air/burst_records.h"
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

inline constexpr std::uint32_t kSlotCounterModulo = 24576;
inline constexpr std::uint32_t kMaxSamplesPerSlot = 12240;

// The lower MAC's record in the instance block (transmit side; the receive
// channel joins it with reception).
struct LMacInstance {
  std::uint32_t block_marker;  // written by the shell, kept by every reset
  BurstRequest idle_request;
  BurstRequest self_sync_request;
  TxChannel tx;
  std::uint8_t reverse_channel_selector;  // 0 a slot carries the other slot's message, 1 its own
  std::uint32_t slot_counter;             // 0..24575
  std::uint8_t receive_type;              // 0 MS-sourced uplink, 1 self-synchronisation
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
  std::uint32_t tx_samples_per_slot = 0;
  std::uint32_t physical_mode = 0;
  std::uint64_t tx_time_ms = 0;  // since 1970
  std::uint64_t rx_time_ms = 0;
};

class CBowline_LMac {
 public:
  // Starts with the modulator of physical mode 0 (10 samples a symbol,
  // continuous, 1440 samples a slot) and no resampler.
  explicit CBowline_LMac(LMacInstance* instance, LMacTrace* trace = nullptr);

  // Physical settings: word 0 must be 1, word 1 is the physical mode 0..3.
  // Builds the mode's modulator, transmit interpolator (modes 1 and 2) and
  // receive resampler (modes 0 to 2), or none in mode 3, where bursts leave
  // as soft bytes.
  bool Raw_Create_PhyObjects(const std::uint32_t* settings);

  // Resets: full clears the whole record but its marker; partial only the
  // requests, the burst bits, the scratch areas and the sample area. Both
  // then clear the transmit channel and set up the idle and self-sync requests.
  void Raw_Init_LMac(bool partial);

  // Colour code, reverse-channel slot selector and receive type of channel 0.
  bool Set_Channel_Parameter(std::uint32_t channel, std::uint8_t colour_code, std::uint8_t selector,
                             std::uint8_t receive_type);
  bool Set_Slot_Parameter_Send(std::uint32_t slot_id, std::uint8_t mode);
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

  LMacInstance* m_pstInstance;
  LMacTrace* trace_;
  stk::CAnalyseData codec_;
  PhyChannel phy_;
};

}  // namespace bowline
