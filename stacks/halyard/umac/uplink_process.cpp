// What an uplink MAC PDU does: the sending mobile found or created, random
// access acknowledged, capacity requests booked, fragments reassembled, and
// every complete TM-SDU read by the basic link, acknowledged and handed to
// layer 3 as a data indication.
#include <cstring>

#include "stacks/halyard/umac/bs_umac_llc.h"
#include "stacks/halyard/umac/energy_economy.h"

namespace halyard::umac {
namespace {

constexpr std::uint32_t kMaxIndicationBits = 2595;
constexpr std::uint8_t kBsServiceAirEncryption = 2;

void PutU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

std::uint32_t ReadBits(const std::uint8_t* bits, std::uint32_t pos, std::uint32_t width) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < width; ++i) v = v << 1 | ((bits[(pos + i) / 8] >> (7 - (pos + i) % 8)) & 1u);
  return v;
}

}  // namespace

// One uplink MAC PDU: its sender found by the PDU's type (a MAC-ACCESS or
// MAC-DATA by its address, decrypted where it is encrypted, with the random
// access answered; a fragment's continuation or end by the fragmentation
// running on its slot), the capacity it asks for booked and the mobile kept
// awake, then its SDU taken by the fragmentation step the PDU stands for.
class CBsUmacLlc::UplinkMessage {
  enum class Step { kStart, kContinue, kEnd, kComplete };

 public:
  UplinkMessage(CBsUmacLlc& llc, StructMobileInstance* previous, StructUmacChannel& ch, const phy::SlotBlock& block,
                const StructUplinkPdu& pdu, bool second_half)
      : llc_(llc),
        d_(*llc.data_),
        previous_(previous),
        ch_(ch),
        pdu_(pdu),
        second_half_(second_half),
        n_(block.slot_counter % kSlotModulo),
        subslot_(block.burst_kind == phy::kBurstControlSecond ? 2 : 1) {}

  // The sending mobile, or none when the PDU was dropped.
  StructMobileInstance* Run() {
    if (!FindSender()) return nullptr;
    if (pdu_.ucPduType != UplinkPdu_MacFrag && pdu_.ulReservation != 0) {
      llc_.Raw_Grant_AddQueued(ch_, *mobile_, pdu_.ulReservation, encrypted_);
    }
    // A mobile in energy economy stays awake a while after sending.
    Raw_EgMode_Awake(EgTable(d_), mobile_->eAddressType, mobile_->ulAddress, n_);
    StructUplinkFragment* frag = LinkTarget(d_.astUplinkFragment, mobile_->pstUplinkFragment);
    switch (step_) {
      case Step::kStart: StartFragments(frag); break;
      case Step::kContinue: ContinueFragments(frag); break;
      case Step::kEnd: EndFragments(frag); break;
      case Step::kComplete: TakeWholeSdu(); break;
    }
    return mobile_;
  }

 private:
  bool FindSender() {
    switch (pdu_.ucPduType) {
      case UplinkPdu_MacAccess:
      case UplinkPdu_MacData: return AddressedSender(pdu_.ucPduType == UplinkPdu_MacAccess);
      case UplinkPdu_MacEndHu:
        return FragmentSender(llc_.Raw_Uplink_GetUlFragInstance(ch_, n_, subslot_), Step::kEnd, 0x01080109,
                              "MAC-END HU: No instance");
      case UplinkPdu_MacFrag:
        return FragmentSender(llc_.Raw_Uplink_GetUlFragInstance(ch_, n_, 3), Step::kContinue, 0x0108010C,
                              "MAC-FRAG: No instance");
      case UplinkPdu_MacEnd:
        return FragmentSender(second_half_ ? previous_ : llc_.Raw_Uplink_GetUlFragInstance(ch_, n_, 3), Step::kEnd,
                              0x0108010F, "MAC-END: No instance");
      default: return false;
    }
  }

  bool FragmentSender(StructMobileInstance* mobile, Step step, std::uint32_t trace_id, const char* text) {
    mobile_ = mobile;
    if (mobile_ == nullptr) {
      llc_.TraceText(trace_id, text);
      return false;
    }
    step_ = step;
    return true;
  }

  // A MAC-ACCESS or MAC-DATA: its address (an encrypted short identity
  // resolved), the mobile's record, its air-interface encryption data, and
  // for a random access outside a granted slot its acknowledgement.
  bool AddressedSender(bool access) {
    const aie::AieCell cell = aie::AieCellOf(d_.ulUmacMode, d_.stModeParams);
    std::uint32_t address = pdu_.ulAddress;
    if (pdu_.ulEncrypted != 0) {
      const CellParams c{d_.stModeParams};
      if ((c.u16(32) & kBsServiceAirEncryption) == 0) {
        llc_.TraceText(access ? 0x010800FC : 0x01080103,
                       access ? "MAC-ACCESS: Encryption not enabled in usBsServiceDetails"
                              : "MAC-DATA: Encryption not enabled in usBsServiceDetails");
        return false;
      }
      // Address type 0 carries an encrypted short identity.
      if (pdu_.ulAddressType == 0) address = aie::Raw_Aie_GetAddressOfEsi(llc_.aie_, cell, pdu_.ulAddress, llc_.trace_);
      if (address == kAieNone) {
        llc_.TraceValue(access ? 0x020800FD : 0x02080104, pdu_.ulAddress);
        return false;
      }
      encrypted_ = 1;
    }
    mobile_ = llc_.Raw_Instance_Get(static_cast<std::uint8_t>(pdu_.ulAddressType), address);
    if (mobile_ == nullptr) {
      llc_.TraceText(access ? 0x01080100 : 0x01080107, access ? "MAC-ACCESS: No instance" : "MAC-DATA: No instance");
      return false;
    }
    mobile_->ulValidity = d_.ulSlotCounter;
    if (encrypted_ != 0 && !aie::Raw_Aie_GetData(llc_.aie_, cell, mobile_->ulAddress, aie_params_, llc_.trace_)) {
      llc_.TraceText(access ? 0x01080101 : 0x01080108,
                     access ? "MAC-ACCESS: No AIE settings!" : "MAC-DATA: No AIE settings!");
      return false;
    }
    if (access) AnswerRandomAccess();
    step_ = pdu_.ulFragmentation != 0 ? Step::kStart : Step::kComplete;
    return true;
  }

  // An access sent in a slot granted to the mobile needs no acknowledgement.
  void AnswerRandomAccess() {
    bool granted = false;
    for (unsigned k = 0; k < 8 && !granted; ++k) {
      const unsigned i = (mobile_->ucGrantIndex + 8u - k) % 8u;
      granted = mobile_->aulGrantSlot[i] == n_ && (mobile_->aucGrantBits[i] & subslot_) != 0;
    }
    if (granted) {
      llc_.TraceText(0x01080102, "MAC-ACCESS: Send in granted slot");
    } else {
      llc_.Raw_Uplink_AddRACK(ch_, *mobile_, n_, encrypted_);
    }
  }

  void StartFragments(StructUplinkFragment* frag) {
    if (frag == nullptr) frag = llc_.Raw_Uplink_GetFrag(ch_, *mobile_, n_);
    if (frag == nullptr) {
      llc_.TraceText(0x01080112, "SDU_START_DATA: No running fragmentation!");
      return;
    }
    if (encrypted_ != 0 &&
        !llc_.Raw_Uplink_Decrypt(aie_params_, pdu_.pBits, pdu_.ulSduStartPos, pdu_.ulSduLength, n_, second_half_)) {
      llc_.TraceText(0x0108011A, "Raw_Handle_Uplink_ProcessMsg_AddFrag: Can not generate KSS!");
      llc_.Raw_Uplink_RemoveFrag(*frag);
      return;
    }
    if (Raw_Handle_Uplink_ProcessMsg_AddFrag(frag->stReassembly, encrypted_ != 0 ? d_.stKssCache.aucPdu : pdu_.pBits,
                                             pdu_.ulSduStartPos, pdu_.ulSduLength, true, n_, second_half_,
                                             encrypted_ != 0 ? &aie_params_ : nullptr) == AddFragResult::kAdded) {
      frag->ulActivitySlot = n_;
    } else {
      llc_.Raw_Uplink_RemoveFrag(*frag);
    }
  }

  void ContinueFragments(StructUplinkFragment* frag) {
    if (frag == nullptr) {
      llc_.TraceText(0x01080113, "SDU_FRAG_DATA: No running fragmentation!");
      return;
    }
    const std::uint8_t* bits = llc_.Raw_Uplink_FragmentBits(*frag, pdu_, n_, second_half_);
    if (bits == nullptr) return;
    const AddFragResult r = Raw_Handle_Uplink_ProcessMsg_AddFrag(frag->stReassembly, bits, pdu_.ulSduStartPos,
                                                                 pdu_.ulSduLength, false, n_, second_half_,
                                                                 nullptr);
    if (r == AddFragResult::kAdded) {
      frag->ulActivitySlot = n_;
      return;
    }
    if (r == AddFragResult::kNotGranted) llc_.TraceText(0x01080117, "Current frame not granted!");
    if (r == AddFragResult::kTooLong) llc_.TraceText(0x01080118, "Can not add next fragment, size error");
    llc_.Raw_Uplink_RemoveFrag(*frag);
  }

  void EndFragments(StructUplinkFragment* frag) {
    if (frag == nullptr) {
      llc_.TraceText(0x01080114, "SDU_END_FRAG: No running fragmentation!");
      return;
    }
    const std::uint8_t* bits = llc_.Raw_Uplink_FragmentBits(*frag, pdu_, n_, second_half_);
    if (bits == nullptr) return;
    if (Raw_Handle_Uplink_ProcessMsg_AddFrag(frag->stReassembly, bits, pdu_.ulSduStartPos, pdu_.ulSduLength,
                                             false, n_, second_half_, nullptr) != AddFragResult::kAdded) {
      llc_.Raw_Uplink_RemoveFrag(*frag);
      return;
    }
    // The whole TM-SDU leaves the fragment before it is released.
    static_assert(sizeof frag->stReassembly.aucData == kMaxReassembledBits / 8);
    std::uint8_t whole[kMaxReassembledBits / 8 + 4] = {};
    std::memcpy(whole, frag->stReassembly.aucData, sizeof frag->stReassembly.aucData);
    const std::uint32_t total = frag->stReassembly.ulTotalBits;
    const std::uint8_t enc = frag->stReassembly.ucEncrypted;
    llc_.Raw_Uplink_RemoveFrag(*frag);
    llc_.Raw_Uplink_Llc(ch_, *mobile_, whole, 0, total, n_, enc);
  }

  // An unfragmented TM-SDU goes to the basic link as it is.
  void TakeWholeSdu() {
    if (encrypted_ != 0 &&
        !llc_.Raw_Uplink_Decrypt(aie_params_, pdu_.pBits, pdu_.ulSduStartPos, pdu_.ulSduLength, n_, second_half_)) {
      llc_.TraceText(0x01080115, "SDU_LLC_DATA: Can not generate KSS!");
      return;
    }
    llc_.Raw_Uplink_Llc(ch_, *mobile_, encrypted_ != 0 ? d_.stKssCache.aucPdu : pdu_.pBits, pdu_.ulSduStartPos,
                        pdu_.ulSduLength, n_, encrypted_);
  }

  CBsUmacLlc& llc_;
  UmacInstanceData& d_;
  StructMobileInstance* const previous_;
  StructUmacChannel& ch_;
  const StructUplinkPdu& pdu_;
  const bool second_half_;
  const std::uint32_t n_;
  const std::uint8_t subslot_;
  StructMobileInstance* mobile_ = nullptr;
  Step step_ = Step::kComplete;
  std::uint8_t encrypted_ = 0;
  aie::AieParams aie_params_;
};

StructMobileInstance* CBsUmacLlc::Raw_Handle_Uplink_ProcessMsg(StructMobileInstance* previous,
                                                               StructUmacChannel& ch, const phy::SlotBlock& block,
                                                               const StructUplinkPdu& pdu, bool second_half) {
  return UplinkMessage(*this, previous, ch, block, pdu, second_half).Run();
}

const std::uint8_t* CBsUmacLlc::Raw_Uplink_FragmentBits(StructUplinkFragment& frag, const StructUplinkPdu& pdu,
                                                        std::uint32_t slot, bool second_half) {
  if (frag.stReassembly.ucEncrypted == 0) return pdu.pBits;
  // A later fragment of an encrypted TM-SDU: the key parameters of its start,
  // the key-stream segment of this slot.
  if (!Raw_Uplink_Decrypt(frag.stReassembly.stAieParams, pdu.pBits, pdu.ulSduStartPos, pdu.ulSduLength, slot,
                          second_half)) {
    TraceText(0x0108011A, "Raw_Handle_Uplink_ProcessMsg_AddFrag: Can not generate KSS!");
    Raw_Uplink_RemoveFrag(frag);
    return nullptr;
  }
  return data_->stKssCache.aucPdu;
}

void CBsUmacLlc::Raw_Uplink_AddRACK(StructUmacChannel& ch, StructMobileInstance& mobile, std::uint32_t slot,
                                    std::uint8_t encrypted) {
  UmacInstanceData& d = *data_;
  if (mobile.ucRackMark != 0) {
    TraceValue(0x02080110, mobile.ucRackMark - 1u);
    return;
  }
  mobile.eRackNeeded = static_cast<std::uint8_t>(encrypted + 1);
  mobile.ulRackSlot = slot;
  const std::uint32_t self = LinkOf(d.astMobileInstance, &mobile);
  std::uint32_t* link = &ch.pstRackList;
  std::uint32_t prev = 0;
  std::uint32_t walk = 0;
  for (; *link != 0 && walk < kMobileWalkLimit; ++walk) {
    if (*link == self) {
      TraceText(0x01080111, "### Raw_Uplink_AddRACK(): Already in list");
      return;
    }
    StructMobileInstance* m = LinkTarget(d.astMobileInstance, *link);
    if (m == nullptr) break;
    prev = *link;
    link = &m->pstNextRack;
  }
  if (*link != 0) {
    Raw_TraceCheckpoint("CBsUmacLlc::Raw_Uplink_AddRACK", __LINE__);
    Assertion("!\"No end of while!\"");
    TraceText(0x01080119, "### Raw_Uplink_AddRACK(): Can not add");
    return;
  }
  *link = self;
  mobile.pstNextRack = 0;
  mobile.pstPrevRack = prev;
  mobile.ucRackMark = static_cast<std::uint8_t>(ch.ucTimeslot + 1);
}

bool CBsUmacLlc::Raw_Grant_AddQueued(StructUmacChannel& ch, StructMobileInstance& mobile, std::uint32_t code,
                                     std::uint8_t encrypted) {
  UmacInstanceData& d = *data_;
  TraceValues(0x0008022A, mobile.ulAddress, code, encrypted, ch.ucTimeslot);
  if (code == 0) return false;
  // Queued on one timeslot only.
  if (mobile.ucQueuedGrantMark != 0 && mobile.ucQueuedGrantMark != ch.ucTimeslot + 1)
    Raw_Instance_RemoveFromLists(mobile, 2);
  const std::uint32_t self = LinkOf(d.astMobileInstance, &mobile);
  std::uint32_t* link = &ch.pstQueuedGrantList;
  std::uint32_t prev = 0;
  std::uint32_t walk = 0;
  bool listed = false;
  for (; *link != 0 && walk < kMobileWalkLimit; ++walk) {
    if (*link == self) {
      listed = true;
      break;
    }
    StructMobileInstance* m = LinkTarget(d.astMobileInstance, *link);
    if (m == nullptr) break;
    prev = *link;
    link = &m->pstNextGrant;
  }
  if (!listed) {
    if (*link != 0) {
      Raw_TraceCheckpoint("CBsUmacLlc::Raw_Grant_AddQueued", __LINE__);
      Assertion("!\"No end of while!\"");
      return false;
    }
    *link = self;
    mobile.pstNextGrant = 0;
    mobile.pstPrevGrant = prev;
  }
  mobile.ucQueuedGrantMark = static_cast<std::uint8_t>(ch.ucTimeslot + 1);
  mobile.ucQueuedGrantState = static_cast<std::uint8_t>(encrypted + 1);
  mobile.ulReservationCode = code;
  mobile.ulQueuedGrantSlot = d.ulSlotCounter;
  mobile.ucQueuedTimeslot = ch.ucTimeslot;
  return true;
}

// ---- The basic link ---------------------------------------------------------------

void CBsUmacLlc::Raw_Uplink_Llc(StructUmacChannel& ch, StructMobileInstance& mobile, const std::uint8_t* bits,
                                std::uint32_t pos, std::uint32_t length, std::uint32_t slot, std::uint8_t encrypted) {
  UmacInstanceData& d = *data_;
  mobile.stLlc.bBlDataOutstanding = mobile.pstBlDataSendRequest != 0 ? 1 : 0;
  const LlcReading r = Raw_Handle_Uplink_Llc(mobile.stLlc, bits, pos, length, slot);
  switch (r.eOutcome) {
    case LlcOutcome::kShort:
      TraceValue(0x02080120, length);
      return;
    case LlcOutcome::kUnhandledType:
      TraceValue(0x02080121, r.ucType);
      return;
    case LlcOutcome::kNoSpaceForFcs: {
      static constexpr std::uint32_t kIds[4] = {0x01080125, 0x01080127, 0x01080123, 0x01080129};
      static constexpr const char* kTexts[4] = {
          "LLC: BL-ADATA(FCS) No space for FCS", "LLC: BL-DATA(FCS) No space for FCS",
          "LLC: BL-UDATA(FCS) No space for FCS", "LLC: BL-ACK(FCS) No space for FCS"};
      TraceText(kIds[r.ucType & 3], kTexts[r.ucType & 3]);
      return;
    }
    case LlcOutcome::kFcsError:
      TraceValue(0x0208012B, r.ucType);
      return;
    default:
      break;
  }
  if (r.bBlDataAcknowledged) {
    if (StructSendRequest* request = LinkTarget(d.astSendRequest, mobile.pstBlDataSendRequest)) {
      const std::uint8_t sw = request->stHeader.ucSwitchRequest;
      if ((sw & 0x80) != 0 && (sw & 0x3F) != 0 && d.ucPendingSwitchCount < 4) {
        d.stPendingSwitches[d.ucPendingSwitchCount++] = request->stHeader;
        request->stHeader.ucSwitchRequest = 0;
      }
    }
    Raw_Instance_EndBlDataWait(mobile, 1);
  } else if (r.cNr >= 0) {
    TraceValue(0x0208012C, static_cast<std::uint32_t>(r.cNr));
  }
  if (r.bBlAckNeeded) {
    TraceValue(0x0208012D, static_cast<std::uint32_t>(r.cNs));
    if (ch.ucChannelKind == UmacChannel_Ccch) mobile.ucControlTimeslot = ch.ucTimeslot;
    Raw_SendRequest_AddBlAck(ch, mobile, encrypted);
  }
  if (r.eOutcome == LlcOutcome::kDuplicate) {
    TraceValue(0x0208012E, r.ulSduLength);
    return;
  }
  if (r.eOutcome != LlcOutcome::kDelivered) return;
  Raw_Send_DataIndication(ch, mobile, bits, r.ulSduPos, r.ulSduLength, r.ucLlcService, r.ulFrameBit, encrypted);
}

void CBsUmacLlc::Raw_SendRequest_AddBlAck(StructUmacChannel& ch, StructMobileInstance& mobile,
                                          std::uint8_t encrypted) {
  UmacInstanceData& d = *data_;
  const std::uint32_t self = LinkOf(d.astMobileInstance, &mobile);
  bool carried = false;
  std::uint32_t link = ch.pstSendQueue;
  std::uint32_t walk = 0;
  for (; link != 0 && walk < kSendWalkLimit; ++walk) {
    StructSendRequest* r = LinkTarget(d.astSendRequest, link);
    if (r == nullptr) break;
    if (r->pstMobileInstance == self) {
      const bool acknowledged_data = r->stHeader.eSendOption == 0 || r->stHeader.eSendOption == 1;
      carried = !(acknowledged_data && mobile.pstBlDataSendRequest != 0);
      break;
    }
    link = r->pstNext;
  }
  if (link != 0 && walk == kSendWalkLimit) {
    Raw_TraceCheckpoint("CBsUmacLlc::Raw_SendRequest_AddBlAck", __LINE__);
    Assertion("!\"No end of while!\"");
  }
  if (!carried && Raw_SendRequest_GetFree(false, true, ch, mobile) == nullptr) {
    TraceText(0x01080254, "Raw_SendRequest_AddBlAck(): No free send request!");
    return;
  }
  mobile.ucBlAckPending = static_cast<std::uint8_t>(encrypted + 1);
}

void CBsUmacLlc::Raw_Send_DataIndication(const StructUmacChannel& ch, const StructMobileInstance& mobile,
                                         const std::uint8_t* bits, std::uint32_t pos, std::uint32_t length,
                                         std::uint8_t llc_service, std::uint32_t frame_bit, std::uint8_t encrypted) {
  UmacInstanceData& d = *data_;
  TraceValues(0x00080281, mobile.ulAddress, length, llc_service, frame_bit);
  if (status_callback_ == nullptr) return;
  // The buffer is shared by every message to layer 3; only this type's
  // fields are written.
  auto* b = reinterpret_cast<std::uint8_t*>(&d.stMsgOut);
  b[0] = BsTetraMsgType_DataIndication;
  PutU32(b + 4, 0);
  b[8] = ch.ucTimeslot;
  b[9] = llc_service;
  PutU32(b + 12, frame_bit);
  b[16] = b[17] = 0;
  b[18] = encrypted == 0 ? 0 : (d.stModeParams[44] != 0 ? 2 : 1);
  b[19] = mobile.eAddressType;
  PutU32(b + 20, mobile.ulAddress);
  PutU32(b + 24, 0);
  std::uint8_t* sdu = b + 28;
  std::memset(sdu, 0, 325);
  if (length > kMaxIndicationBits) return;
  std::uint32_t copied = 0;
  for (; copied + 32 <= length; copied += 32) {
    std::uint32_t at = copied;
    Raw_WriteBits_Or(ReadBits(bits, pos + copied, 32), 32, sdu, &at);
  }
  if (copied < length) {
    std::uint32_t at = copied;
    Raw_WriteBits_Or(ReadBits(bits, pos + copied, length - copied), length - copied, sdu, &at);
    copied = length;
  }
  PutU32(b + 24, copied);
  auto word = [&](unsigned at) {
    return static_cast<std::uint32_t>(sdu[at]) << 24 | sdu[at + 1] << 16 | sdu[at + 2] << 8 | sdu[at + 3];
  };
  TraceValues(0x00080283, word(0), word(4), word(8), word(12));
  if (copied > 128) TraceValues(0x00080284, word(16), word(20), word(24), word(28));
  if (copied > 256) TraceValues(0x00080285, word(32), word(36), word(40), word(44));
  SendToL3();
}

}  // namespace halyard::umac
