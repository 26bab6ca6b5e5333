// Upper MAC of the emulated DMR site, its own record: the instance record's
// initialisation, the physical option, the trace, and the confirms and
// indications it sends to layer 3. The rest of the layer lives beside it by
// unit: the requests of layer 3 (upper_mac_requests.cpp), the slot clock and
// the control channel's schedule (upper_mac_scheduler.cpp), the broadcast
// builders (upper_mac_broadcasts.cpp), the burst content
// (upper_mac_burst.cpp), the short LC, embedded full LC and reverse channel
// (upper_mac_lc.cpp), the traffic slot (upper_mac_traffic.cpp) and the
// receive side (upper_mac_rx.cpp).
#include "stacks/bowline/air/upper_mac.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "stacks/bowline/air/dmr_checks.h"
#include "stacks/bowline/air/upper_mac_internal.h"

namespace bowline {

using namespace umac_internal;

CBowline_UMac::CBowline_UMac(UMacInstance* instance, PhySampleArea* area, CBowline_LMac* lmac,
                             const stk::stBowlineSettings* settings, UMacHost* host)
    : m_pstInstance(instance), area_(area), lmac_(lmac), settings_(settings), host_(host) {}

void CBowline_UMac::Trace(const char* format, ...) const {
  if (host_ == nullptr) return;
  char text[192];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  host_->Text(text);
}

void CBowline_UMac::Trace_Text(const char* text) {
  if (host_ != nullptr) host_->Text(text);
}

std::uint32_t CBowline_UMac::LmacCounter() const { return lmac_ == nullptr ? 0 : lmac_->SlotCounter(); }

// ---- Confirms and indications --------------------------------------------------

void CBowline_UMac::Raw_Send_Confirm(std::uint32_t handle, std::int32_t result, std::uint32_t extra) {
  if (m_pstInstance == nullptr) return;
  UMacMsg& out = m_pstInstance->outgoing;
  out.w[0] = UMacMsgType_Confirm;
  out.w[1] = handle;
  out.w[2] = static_cast<std::uint32_t>(result);
  out.w[3] = extra;
  Trace("Raw_Send_Confirm(): handle 0x%08X, result %d, extra %u", handle, result, extra);
  if (host_ != nullptr) host_->AddToMsgQueue_L3Ind(out);
}

void CBowline_UMac::Raw_Send_Indication(const Req_Pdu& record) {
  if (m_pstInstance == nullptr) return;
  std::memcpy(m_pstInstance->outgoing.w, &record, sizeof record);
  if (host_ != nullptr) host_->AddToMsgQueue_L3Ind(m_pstInstance->outgoing);
}

// ---- Physical option and initialisation ------------------------------------------

bool CBowline_UMac::Set_Physical_Option(const std::uint32_t* record) {
  if (m_pstInstance == nullptr || area_ == nullptr || record == nullptr) {
    Trace_Text("Set_Physical_Option(): No instance or settings");
    return false;
  }
  Trace("Set_Physical_Option(): %u, %u, %u", record[0], record[1], record[2]);
  const bool known = FillPhySampleArea(*area_, record[1]);
  const bool built = lmac_ != nullptr && lmac_->Raw_Create_PhyObjects(record);
  return known && built;
}

void CBowline_UMac::Raw_Init_Instance(bool keep) {
  if (m_pstInstance == nullptr) return;
  Trace("Raw_Init_Instance(): keep %u", keep ? 1u : 0u);
  UMacInstance& inst = *m_pstInstance;
  air_.averaging = false;
  air_.aligned = false;
  const std::uint8_t mask_size = inst.slot_mask_size;
  const std::uint32_t mask = inst.slot_mask, tx_done = inst.tx_done, rx_done = inst.rx_done;
  const std::uint32_t counter = inst.slot_counter;
  const std::uint32_t marker = inst.marker;
  std::memset(&inst, 0, sizeof inst);
  inst.marker = marker;
  for (std::uint32_t s = 0; s < 2; ++s) {
    UMacSlot& slot = inst.slot[s];
    slot.channel_request.slot = static_cast<std::uint8_t>(s);
    CUMacQueueOps::Raw_Queue_Init(slot.signalling_queue);
    CUMacQueueOps::Raw_Queue_Init(slot.voice_queue);
    std::fill(std::begin(slot.broadcast_last_sent), std::end(slot.broadcast_last_sent), kNever);
    slot.grant.first_slot = slot.grant.deadline = kNever;
  }
  if (lmac_ != nullptr) {
    lmac_->Raw_Init_LMac(keep);
    lmac_->Set_Channel_Parameter(0, 0, 0, 0);
    // The site hears mobiles: reception locks on MS-sourced bursts.
    lmac_->Receive_Force_Originator(0, 2);
    lmac_->Set_Slot_Parameter_Send(0, 0);
    lmac_->Set_Slot_Parameter_Send(1, 0);
    lmac_->Set_Slot_Parameter_Receive(0, 0);
    lmac_->Set_Slot_Parameter_Receive(1, 0);
  }
  inst.slot_mask_size = 1;
  inst.slot_mask = 1;
  inst.slot_counter = LmacCounter();
  if (keep) {
    inst.slot_mask_size = mask_size;
    inst.slot_mask = mask;
    inst.tx_done = tx_done;
    inst.rx_done = rx_done;
    inst.slot_counter = counter;
  } else {
    std::uint32_t record[24] = {1, 0, 1};
    Set_Physical_Option(record);
  }
  Trace_Text("~#-Raw_Init_Instance(): End");
}

}  // namespace bowline
