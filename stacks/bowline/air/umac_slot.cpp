/*
 * Sets up the physical sample area for a physical mode and admits voice items to a traffic slot's
 * voice queue. FillPhySampleArea takes one row of a four-row table. Raw_Receive_Slot_UPLane_AddMsg
 * first checks that the slot is in voice state. It then acts on the uplink source, recording the
 * item when that source records. Finally it queues the item only for the downlink sources listed
 * in its second switch.
 */
#include "stacks/bowline/air/umac_slot.h"

#include <array>
#include <cstring>

namespace bowline {

namespace {

// Each field is copied into the PhySampleArea field of the same name.
struct PhyModeRow {
  std::uint8_t sample_format;
  std::uint8_t tx_drives_clock;
  std::uint32_t tx_queue_target;
  std::uint32_t bytes_per_sample;
  std::uint32_t tx_block;
  std::uint32_t rx_chunk;
};

// One 30 ms slot at each mode's streaming rate: mode 0 48000/s out and
// 208000/s in, modes 1 and 2 244800/s and 408000/s, mode 3 a sync-type byte
// and 288 soft bits.
inline constexpr std::array<PhyModeRow, 4> kPhyModes = {{
    {0, 1, 3200, 8, 1440, 6240},
    {1, 1, 7344, 8, 7344, 7344},
    {1, 0, 12240, 8, 12240, 12240},
    {2, 0, 289, 1, 289, 289},
}};

}  // namespace

bool FillPhySampleArea(PhySampleArea& area, std::uint32_t physical_mode) {
  // Everything the table does not set starts at zero, including the sync sub-state, fill counts
  // and both sample buffers.
  std::memset(&area, 0, sizeof area);
  const bool known = physical_mode < kPhyModes.size();
  // A mode of 4 or more takes row 0's values, and the function then returns false.
  const PhyModeRow& row = kPhyModes[known ? physical_mode : 0];
  area.sample_format = row.sample_format;
  area.tx_drives_clock = row.tx_drives_clock;
  area.tx_queue_target = row.tx_queue_target;
  area.bytes_per_sample = row.bytes_per_sample;
  area.tx_block = row.tx_block;
  area.rx_chunk = row.rx_chunk;
  return known;
}

bool Raw_Receive_Slot_UPLane_AddMsg(UMacSlot& slot, VoiceRecord& record, const Req_Pdu& item,
                                    UMacQueueHost& host) {
  if (slot.channel_state != SlotChannel_Voice) {
    host.Trace_Text("Raw_Receive_Slot_UPLane_AddMsg(): slot not in voice state");
    return false;
  }
  const ChannelVoice& voice = slot.channel_request.voice;
  switch (voice.ul_source) {
    case Voice_Source_None:
      // A trace alone, with nothing refused: control still reaches the downlink switch.
      if (voice.dl_source < Voice_Dl_Source_TestPattern || voice.dl_source > Voice_Dl_Source_Auto) {
        host.Trace_Text("Raw_Receive_Slot_UPLane_AddMsg(): no voice source");
      }
      break;
    case Voice_Ul_Source_Accept: break;
    case Voice_Ul_Source_Record: Raw_Voice_Record_Store(record, item, host); break;
    // The item is reported as accepted without being queued or recorded, and the downlink switch
    // is skipped.
    case Voice_Ul_Source_Other: return true;
    default: host.Trace_Text("Raw_Receive_Slot_UPLane_AddMsg(): unknown uplink source"); break;
  }
  switch (voice.dl_source) {
    case 1:
    case 2:
    case Voice_Dl_Source_TestPattern:
    case Voice_Dl_Source_Recorded:
    case Voice_Dl_Source_Auto: {
      // The queue operations are bound to this slot's number, and the queue's answer becomes the
      // result.
      CUMacQueueOps ops(host, slot.channel_request.slot);
      return ops.Raw_Queue_Add(slot.voice_queue, item);
    }
    default:
      host.Trace_Text("Raw_Receive_Slot_UPLane_AddMsg(): downlink source sends no voice");
      return false;
  }
}

}  // namespace bowline
