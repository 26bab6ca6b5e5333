// Upper MAC of the emulated DMR Tier III site, transmit side: its instance
// record in the copy's Instance block, the requests of layer 3 (site
// configuration, channel state of a slot, PDUs to send), and the generation
// of every 30 ms slot: the slot clock and the slot tick to layer 3, the
// control channel's choice of PDU (queued PDUs, the broadcast schedule, the
// Aloha), the access-type bit and the uplink grant timing, the traffic
// slot's voice state machine with its generated voice, and the final burst
// handed to the lower MAC for building and modulation.
#pragma once

#include <cstdint>
#include <ctime>

#include "stacks/bowline/air/burst_records.h"
#include "stacks/bowline/air/burst_token.h"
#include "stacks/bowline/air/lower_mac.h"
#include "stacks/bowline/air/meas_results.h"
#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/air/umac_msg.h"
#include "stacks/bowline/air/umac_queue.h"
#include "stacks/bowline/air/umac_slot.h"
#include "stacks/framework/bowline_settings.h"
#include "stacks/framework/trace_token.h"

namespace bowline {

// The upper MAC's record in the Instance block (saved with the token file).
struct UMacInstance {
  std::uint32_t marker;            // written by the shell, kept by every re-initialisation
  Req_Cfg configuration;           // bytes 0 to 47 of the last Req_Cfg
  std::uint32_t short_lc_flags;    // bit 0: a Short LC is loaded into the lower MAC
  UMacSlot slot[2];
  VoiceRecord voice_record[2];     // recorded uplink voice per slot
  std::uint8_t slot_mask_size;     // 1
  std::uint32_t slot_mask;         // 1
  std::uint32_t tx_done;           // bit 0: a slot has been generated
  std::uint32_t rx_done;           // bit 0: a slot has been received
  std::uint32_t slot_counter;      // the upper MAC's own, modulo 24576
  BurstRequest burst_request;
  SlotBurstRecord burst_record;
  UMacMsg outgoing;                // confirms and indications are assembled here
  std::uint8_t scratch[65];        // LC and reverse-channel bits for the lower MAC
  BurstTokenRepeatCache token_cache[2];
  std::uint8_t token[kBurstTokenMax];
};
static_assert(std::is_trivially_copyable_v<UMacInstance>);

// What the upper MAC uses of the shell: the layer-3 indication queue, its
// trace (module 10), the token buffer of the burst tokens, the host clock
// and the SNTP state.
class UMacHost {
 public:
  virtual bool AddToMsgQueue_L3Ind(const UMacMsg& msg) = 0;
  virtual void Text(const char* text) = 0;
  virtual const stk::TokenBufferHandle* TokenTrace() = 0;
  // Host clock, seconds since 1970.
  virtual std::time_t Now() = 0;
  // The SNTP clock offset in seconds, and whether it has synchronised.
  virtual bool SntpState(std::int64_t& offset_s) = 0;
  // Reception: the measurement record offered to a received burst, present
  // only while the shell's measurement thread and its event exist; and the
  // event that wakes that thread (false without one).
  virtual DmrMeasResults* MeasurementRecord() { return nullptr; }
  virtual bool SignalMeasurement() { return false; }

 protected:
  ~UMacHost() = default;
};

// Lower-MAC burst kinds of the main burst (logical-channel codes).
inline constexpr std::uint32_t kBurstKindVoice = 9;
inline constexpr std::uint32_t kBurstKindVoiceLcHeader = 11;
inline constexpr std::uint32_t kBurstKindTerminator = 12;
inline constexpr std::uint32_t kBurstKindCsbk = 13;
inline constexpr std::uint32_t kBurstKindMbcHeader = 14;
inline constexpr std::uint32_t kBurstKindMbcContinuation = 15;
inline constexpr std::uint32_t kBurstKindDataHeader = 16;
inline constexpr std::uint32_t kBurstKindDataContinuation = 17;
inline constexpr std::uint32_t kBurstKindIdle = 19;
inline constexpr std::uint32_t kBurstKindUsbd = 21;

// CSBK opcodes the upper MAC builds itself.
inline constexpr std::uint8_t kCsbkoAloha = 25;
inline constexpr std::uint8_t kCsbkoBcast = 40;
inline constexpr std::uint8_t kCsbkoPClear = 46;
inline constexpr std::uint8_t kCsbkoPProtect = 47;

// The test voice frames of generated voice: one 72-bit vocoder frame.
inline constexpr std::uint8_t kVoiceFrame400Hz[9] = {0x8B, 0xDE, 0xBC, 0xA6, 0xC9, 0x32, 0xF8, 0x6C, 0x08};

class CBowline_UMac final : public UMacQueueHost {
 public:
  // Any pointer may be null: the upper MAC then does what it can without.
  CBowline_UMac(UMacInstance* instance, PhySampleArea* area, CBowline_LMac* lmac,
                const stk::stBowlineSettings* settings, UMacHost* host);

  // Physical option record of 24 words: word 0 version, word 1 mode, word 2
  // for the lower MAC. False when the instance or the record is missing, for
  // a mode above 3 (stored as mode 0) or when the lower MAC fails.
  bool Set_Physical_Option(const std::uint32_t* record);
  void Raw_Init_Instance(bool keep);

  void UMac_HandleMsg(const UMacMsg& msg);
  void Raw_Handle_Req_Cfg(const UMacMsg& msg);
  void Raw_Handle_Req_Channel(const UMacMsg& msg);
  void Raw_Handle_Req_Pdu(const UMacMsg& msg);
  void Raw_ClearAllSendRequest(std::uint32_t slot);

  // Hands out up to `count` samples (format of the sample area) and writes
  // back how many; generates at most one slot a call, then points `burst` at
  // its record.
  bool Raw_Generate_Slots(void* out, std::uint32_t& count, const SlotBurstRecord** burst);

  // The uplink and downlink carrier frequencies of the stored configuration
  // in Hz (0 when not set or without an instance).
  void Current_Frequencies(std::uint32_t& uplink_hz, std::uint32_t& downlink_hz) const;
  // Takes received samples (format of the sample area) into the receive
  // buffer and receives at most one slot a call; `burst` then points at the
  // slot's record, else is null. False without an instance or for an
  // unknown sample format.
  bool Raw_Receive_Samples(const void* samples, std::uint32_t count, const SlotBurstRecord** burst);
  // What lies queued on either side of the air when received samples are
  // handed over in the queued exchange: transmit pairs generated and not
  // yet read by the signal service, and received pairs queued behind those
  // handed over. Given before each hand-over while the service transmits;
  // while the transmission drives the slot clock, each received slot is then
  // counted as the transmit slot on the air when it was received.
  void Set_Air_Queues(std::uint32_t tx_queued, std::uint32_t rx_queued);

  // UMacQueueHost
  void Raw_Send_Confirm(std::uint32_t handle, std::int32_t result, std::uint32_t extra) override;
  void Trace_Text(const char* text) override;

  // The system identity code of the Aloha and every C_BCAST.
  std::uint16_t Raw_System_Identity_Code(std::uint8_t partition) const;

 private:
  void Raw_Send_Indication(const Req_Pdu& record);
  void Raw_Enter_SelfSync(UMacSlot& slot);
  void ApplyChannel(const Req_Channel& req, bool& error);
  void ChangeChannelState(UMacSlot& slot, std::uint32_t old_state, std::uint32_t state);
  void ChangeDownlinkSource(UMacSlot& slot, std::uint8_t old_dl, std::uint8_t old_ul);

  // Slot generation.
  void Raw_Generate_Slot_Burst(UMacSlot& slot, float* samples, std::uint32_t& count);
  void Raw_Generate_Slot_Burst_TierIII_Idle(UMacSlot& slot, float* samples, std::uint32_t& count);
  void Raw_Generate_Slot_Burst_TierIII_Tscc(UMacSlot& slot, float* samples, std::uint32_t& count);
  void Raw_Generate_Slot_Burst_TierIII_SelfSync(UMacSlot& slot, float* samples, std::uint32_t& count);
  void Raw_Generate_Slot_Burst_Disabled(UMacSlot& slot, float* samples, std::uint32_t& count);
  void Raw_Generate_Slot_Indication();
  void StartSlot(UMacSlot& slot);
  bool Raw_Generate_Slot_Burst_TierIII_CheckForNextPdu(UMacSlot& slot);
  bool Raw_Take_Queued_Pdu(UMacSlot& slot);
  void MarkDueBroadcasts(UMacSlot& slot, std::uint32_t counter);
  int ChooseBroadcast(const UMacSlot& slot) const;
  void BuildBroadcast(UMacSlot& slot, int n);
  std::uint8_t Raw_Generate_Slot_Burst_TierIII_AT(UMacSlot& slot);

  // Broadcast builders into the slot's main send record.
  void BeginControl(UMacSlot& slot, std::uint32_t kind, std::uint8_t opcode, std::uint8_t fid, std::uint16_t bits);
  void Raw_Generate_Slot_Burst_TierIII_Aloha(UMacSlot& slot);
  void BuildBcast(UMacSlot& slot, const BroadcastRecord& record, const char* name);
  void Raw_Generate_Slot_Burst_TierIII_CallTimer(UMacSlot& slot);
  void Raw_Generate_Slot_Burst_TierIII_MassReg(UMacSlot& slot);
  void Raw_Generate_Slot_Burst_TierIII_LogChFreq(UMacSlot& slot);
  void Raw_Generate_Slot_Burst_TierIII_GeneralSite(UMacSlot& slot);
  void Raw_Generate_Slot_Burst_TierIII_LocalTime(UMacSlot& slot);
  void Raw_Generate_Slot_Burst_TierIII_BcUser(UMacSlot& slot, unsigned k);
  BroadcastRecord BcastBase(const UMacSlot& slot, std::uint8_t type) const;

  // Burst content.
  void Raw_Generate_Slot_Burst_TierIII_Burst(UMacSlot& slot);
  void LoadFullLc(UMacSlot& slot);
  void LoadReverseChannel(UMacSlot& slot);
  bool CodeMainPdu(UMacSlot& slot);
  void PutBitsFrom(const std::uint8_t* data, std::uint32_t from, std::uint32_t n);
  std::uint16_t PayloadCrc16(std::uint16_t bits) const;
  void CodeCsbk(UMacSlot& slot);
  void CodeUsbd(UMacSlot& slot);
  void CodeMbcBlock(UMacSlot& slot);
  void CodeUdtBlock(UMacSlot& slot);
  void CodeVoiceLc(UMacSlot& slot);
  void Raw_Generate_Slot_Burst_TierIII_P_PROTECT(UMacSlot& slot);
  void Raw_Generate_Slot_Burst_TierIII_P_CLEAR(UMacSlot& slot);
  void Raw_Generate_Slot_Burst_TierIII_FullLinkControl(UMacSlot& slot, std::uint32_t kind);
  void Raw_Generate_Slot_Burst_TierIII_Voice_Silence(UMacSlot& slot);
  void ProtectBurst(UMacSlot& slot);
  void Raw_Release_Loaded(UMacSlot& slot, bool starting);
  void Raw_Confirm_FullLc(UMacSlot& slot, bool delivered);
  void Raw_Confirm_ReverseCh(UMacSlot& slot, bool delivered);
  void Raw_Generate_Slot_Burst_TierIII_ShortLC(std::uint32_t channel);
  void Raw_Generate_Slot_Burst_TierIII_IqData(UMacSlot& slot, float* samples, std::uint32_t& count);
  void FinishSlot(UMacSlot& slot, float* samples, std::uint32_t& count);

  // Traffic slot.
  void Raw_Generate_Slot_Burst_TierIII_Voice(UMacSlot& slot, float* samples, std::uint32_t& count);
  bool Raw_Generate_Slot_Burst_TierIII_Voice_Clear(UMacSlot& slot);
  bool Raw_Generate_Slot_Burst_TierIII_Voice_Protect(UMacSlot& slot);
  bool Raw_Take_Voice_Item(UMacSlot& slot, CUMacQueueOps& ops, QueueClass cls, bool count_state,
                           const char* old_text, const char* priority_text);
  bool Raw_Generate_Slot_Burst_TierIII_Voice_Header(UMacSlot& slot);
  bool Raw_Generate_Slot_Burst_TierIII_Voice_Payload(UMacSlot& slot);
  bool Raw_Generate_Slot_Burst_TierIII_Voice_Terminator(UMacSlot& slot);
  void Raw_Generate_Slot_Burst_TierIII_Voice_AddLc(UMacSlot& slot, std::uint32_t kind);
  void Raw_Generate_Slot_Burst_TierIII_Voice_AddInternal(UMacSlot& slot);
  void Raw_Voice_ChangeAutoVoiceState(UMacSlot& slot, std::uint8_t payload_state);
  void Raw_Voice_SetReplayAddresses(UMacSlot& slot);
  void SetAutoState(UMacSlot& slot, std::uint8_t state, const char* text);
  void ClearVoiceBookkeeping(UMacSlot& slot);
  void FillGeneratedVoice(UMacSlot& slot, Req_Pdu& pdu, bool& terminator);
  void WriteLcPayload(UMacSlot& slot, std::uint8_t* data);
  void SlotToIdle(UMacSlot& slot);

  // Reception (upper_mac_rx.cpp).
  bool Raw_Receive_Slot_Burst(SlotBurstRecord& info, const void* samples, std::uint32_t chunk);
  void StampReceived(SlotBurstRecord& info, std::uint32_t counter) const;
  DmrMeasResults* OfferedMeasurement(bool self_sync) const;
  void CheckMeasurement(const SlotBurstRecord& info, DmrMeasResults& measurement);
  void Raw_Receive_Slot_Burst_TierIII_SelfSync(UMacSlot& slot, SlotBurstRecord& info);
  void SelfSyncLost(PhySampleArea& a, const char* text);
  void Raw_Receive_Slot_Burst_TierIII_Voice(UMacSlot& slot, SlotBurstRecord& info);
  bool ReceiveVoiceBurst(UMacSlot& slot, const SlotBurstRecord& info, bool accepted);
  bool ReceiveCsbkInCall(UMacSlot& slot, const SlotBurstRecord& info);
  bool Raw_Receive_Slot_Burst_AddPayload(UMacSlot& slot, const SlotBurstRecord& info);
  bool Raw_Receive_Slot_Burst_AddEmbRev(UMacSlot& slot, const SlotBurstRecord& info);
  bool Raw_Receive_Slot_Burst_Grant(UMacSlot& slot, bool valid, std::uint32_t counter);
  void Raw_Receive_Slot_Burst_End(UMacSlot& slot, bool valid, std::uint32_t counter);
  void Raw_Update_SlotGranting(UMacSlot& slot, std::uint8_t uab, std::uint32_t counter);
  bool DelayedMsSending() const;
  void StartIndication(UMacSlot& slot, std::uint32_t kind, std::uint8_t opcode, std::uint8_t fid,
                       std::uint16_t bits, std::uint32_t address);
  void StartVoiceIndication(Req_Pdu& record, const UMacSlot& slot, std::uint32_t kind, std::uint32_t address);
  bool AddLcHeader(UMacSlot& slot, const SlotBurstRecord& info, std::uint32_t kind, std::uint32_t mask);
  bool AddMbcContinuation(UMacSlot& slot, const SlotBurstRecord& info);
  bool AddDataHeader(UMacSlot& slot, const SlotBurstRecord& info);
  bool AddDataBlock(UMacSlot& slot, const SlotBurstRecord& info);

  // The receive counter moved towards the transmit slot on the air when it
  // has drifted from it by a frame or more.
  void AlignReceiveCounter(std::uint32_t chunk);

  void Trace(const char* format, ...) const;
  CUMacQueueOps Ops(const UMacSlot& slot) { return CUMacQueueOps(*this, slot.channel_request.slot); }
  std::uint32_t LmacCounter() const;
  UMacSlot& Other(const UMacSlot& slot) { return m_pstInstance->slot[(slot.channel_request.slot & 1u) ^ 1u]; }

  UMacInstance* m_pstInstance;
  PhySampleArea* area_;
  CBowline_LMac* lmac_;
  const stk::stBowlineSettings* settings_;
  UMacHost* host_;
  CDmrPduCodec codec_;
  std::uint32_t mbc_crc_[2] = {};  // chained CRC register of a multi-block PDU, per slot
  // The queues around the air as the shell last gave them (Set_Air_Queues),
  // the received slots' average difference from the transmit slot on the
  // air (in 1/256 slot), and the transmit counter at the receive
  // counter's last move.
  struct AirQueues {
    bool known;
    std::uint32_t tx_queued, rx_queued;
    bool averaging;
    std::int32_t average;
    bool aligned;
    std::uint32_t aligned_at;
  };
  AirQueues air_{};
};

}  // namespace bowline
