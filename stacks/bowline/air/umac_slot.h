// The upper MAC's record of one TDMA slot and the physical sample area that
// the shell shares with it, both kept in the Instance block.
#pragma once

#include <cstdint>

#include "stacks/bowline/air/umac_msg.h"
#include "stacks/bowline/air/umac_queue.h"

namespace bowline {

inline constexpr std::size_t kBroadcasts = 10;

// The uplink grant awaited after a PDU that asks for an answer.
struct UMacGrant {
  std::uint32_t handle;          // 0: no grant
  std::uint8_t slots_left;       // granted slots still to come
  std::uint8_t one_slot_delay;
  std::uint8_t reserved[2];
  std::uint32_t address;         // expected answering address
  std::uint32_t history;         // one bit per granted slot received, 1 = nothing valid in it
  std::uint32_t first_slot;      // slot counter of the first granted slot; all ones: not started
  std::uint32_t deadline;        // all ones while the grant has not started
};
static_assert(sizeof(UMacGrant) == 24);

struct UMacSlot {
  std::uint32_t channel_state;           // SlotChannel
  Req_Channel channel_request;           // last accepted Req_Channel; byte 8 is the slot number
  std::uint16_t voice_letter;            // 1 (A) to 6 (F)
  std::uint16_t header_received;         // 1 + receive counter of the header that began the count in hang time; 0 none
  std::uint32_t voice_sequence;          // of the voice header being sent
  std::uint32_t state_counter;           // bursts sent in the current voice payload state
  std::uint32_t start_delay;             // slots to wait before the voice header
  std::uint8_t voice_payload_state;      // VoicePayloadState
  std::uint8_t received_from_header;     // 1 while the received count began at a header (counted as 1)
  std::uint32_t voice_bursts_sent;
  std::uint32_t voice_bursts_received;   // running, 1 after wrap
  UMacQueue signalling_queue;
  UMacQueue voice_queue;                 // the "UPLane" queue
  std::uint8_t voice_auto_state;         // VoiceAutoState
  std::uint32_t auto_counter;            // frame read index or hang-time counter
  std::uint32_t loaded_flags;            // bit 1 full LC loaded, bit 2 reverse channel loaded
  Req_Pdu main_send;                     // word 0 = 5 while it is to be sent
  std::uint16_t bits_sent;               // of the main send record (multi-block PDUs)
  Req_Pdu full_lc_send;
  Req_Pdu reverse_ch_send;
  std::uint8_t broadcast_due[kBroadcasts];
  std::uint32_t broadcast_last_sent[kBroadcasts];  // lower-MAC slot counter; all ones: never
  Req_Pdu indication;                    // Ind_Pdu being collected from received bursts
  Req_Pdu embedded_indication;           // of a received full LC or reverse-channel PDU
  std::uint8_t indication_pending;
  std::uint8_t indication_failed;
  UMacGrant grant;
};
static_assert(std::is_trivially_copyable_v<UMacSlot>);

// ---- Physical sample area -----------------------------------------------

enum SyncChannelSubState : std::uint8_t {
  SyncChannelSubState_UnSync = 1,
  SyncChannelSubState_Align = 2,
  SyncChannelSubState_Synced = 3,
};

inline constexpr std::uint32_t kPhySamplesMax = 24480;

struct PhySampleArea {
  std::uint8_t sample_format;        // 0 int16 I/Q, 1 float I/Q, 2 one byte a sample
  std::uint8_t tx_drives_clock;      // 1 in physical modes 0 and 1
  std::uint8_t reserved2[2];
  std::uint32_t tx_queue_target;     // samples kept queued for transmission
  std::uint32_t bytes_per_sample;
  std::uint8_t sync_sub_state;       // SyncChannelSubState
  std::uint8_t align_count;
  std::uint8_t reserved14[2];
  std::uint32_t tx_block;            // samples of one generated slot
  std::uint32_t tx_held;             // samples of the last generated slot
  std::uint32_t tx_read;             // of them already handed out
  float tx_buffer[kPhySamplesMax][2];
  std::uint32_t rx_chunk;            // samples of one received slot
  std::uint32_t rx_fill;             // samples held
  float rx_buffer[kPhySamplesMax][2];  // format 2: 578 bytes used
};
static_assert(std::is_trivially_copyable_v<PhySampleArea>);
static_assert(offsetof(PhySampleArea, tx_queue_target) == 4);
static_assert(offsetof(PhySampleArea, bytes_per_sample) == 8);
static_assert(offsetof(PhySampleArea, sync_sub_state) == 12);
static_assert(offsetof(PhySampleArea, tx_block) == 16);

// Clears the area and sets it for a physical mode (0 to 3); any other mode
// gets mode 0's values and the result false.
bool FillPhySampleArea(PhySampleArea& area, std::uint32_t physical_mode);

// Admission of a voice item to the voice queue of a traffic slot: recorded
// too when the uplink source records; false when refused.
bool Raw_Receive_Slot_UPLane_AddMsg(UMacSlot& slot, VoiceRecord& record, const Req_Pdu& item,
                                    UMacQueueHost& host);

}  // namespace bowline
