// The downlink data sender of a full-slot signalling channel: the requests
// queued on the timeslot go out in MAC-RESOURCE PDUs with their LLC header
// (BL-DATA, BL-ADATA, BL-UDATA, BL-ACK), random-access acknowledgements and
// BL-ACKs riding along; a TM-SDU too long for the slot is fragmented
// (MAC-RESOURCE starting it, MAC-FRAG, MAC-END); sent requests are repeated,
// moved into the BL-ACK wait or confirmed.
#include <algorithm>
#include <cstring>

#include "stacks/halyard/umac/bs_umac_llc.h"
#include "stacks/halyard/umac/energy_economy.h"

namespace halyard::umac {
namespace {

constexpr std::uint32_t kSchFEnd = 268;
constexpr std::uint32_t kHalfEnd = 124;
constexpr std::uint32_t kBlock2 = 216;
constexpr std::uint32_t kMinPdu = 16;
constexpr std::uint32_t kMacEndHeader = 13;
constexpr std::uint8_t kRawBurst = 4;
constexpr std::uint8_t kSwitchOnly = 5;
constexpr std::uint8_t kUmacOwn = 6;

enum LlcType : std::uint8_t { kBlAdata = 0, kBlData = 1, kBlUdata = 2, kBlAck = 3 };

struct Writer {
  std::uint8_t* bits;
  std::uint32_t pos;
  void Put(std::uint32_t value, std::uint32_t width) { CBsUmacLlc::Raw_WriteBits(value, width, bits, &pos); }
  void PutAt(std::uint32_t at, std::uint32_t value, std::uint32_t width) {
    CBsUmacLlc::Raw_WriteBits(value, width, bits, &at);
  }
};

// The length indication of a PDU of `bits` and the bits it then occupies.
std::uint32_t LengthIndication(std::uint32_t bits, std::uint32_t room, std::uint32_t& occupied) {
  const MacPduLength l = MacPduLengthOf(bits, room);
  occupied = l.occupied;
  return l.indication;
}

std::uint32_t SduBit(const StructSduBuffer& sdu, std::uint32_t i) { return (sdu.aucBits[i / 8] >> (7 - i % 8)) & 1u; }

}  // namespace

// The bits a queued request takes in a slot (the estimate of the serve pass).
std::uint32_t CBsUmacLlc::Raw_SendRequest_Size(const StructSendRequest& r) {
  const StructMobileInstance* m = LinkTarget(data_->astMobileInstance, r.pstMobileInstance);
  const StructSduBuffer* sdu = LinkTarget(data_->astSduBuffer, r.pstSduBuffer);
  const bool reservation = m != nullptr && m->ulReservationCode != 0;
  const std::uint8_t alloc = r.stHeader.eChannelAlloc;
  if (sdu == nullptr) return alloc != 0 ? 80 : reservation ? 56 : 48;
  std::uint32_t size = alloc >= 3 && alloc <= 8 ? 74 : alloc != 0 ? 68 : reservation ? 51 : 43;
  const bool adata = m != nullptr && m->ucBlAckPending != 0 && Raw_Llc_GetParameter(0) != 0;
  const std::uint8_t option = r.stHeader.eSendOption;
  if (option == 2 || option == 3) {
    size += adata ? 5 : 4;
  } else if (option == kUmacOwn) {
    Assertion("NULL == pstSend->pstSdu");
  } else {
    size += adata ? 6 : 5;
  }
  return size + (sdu->ulLength - sdu->ulSent);
}

bool CBsUmacLlc::Raw_SendRequest_AddUMac(StructUmacChannel& ch, StructMobileInstance& mobile) {
  UmacInstanceData& d = *data_;
  const std::uint32_t self = LinkOf(d.astMobileInstance, &mobile);
  const std::uint32_t need = mobile.ulReservationCode != 0 ? 56 : 48;
  TraceValue(0x02080255, mobile.ulAddress);
  if (ch.ucChannelKind == UmacChannel_Ccch) mobile.ucControlTimeslot = ch.ucTimeslot;
  std::uint32_t used = 0, foreign = 0;
  StructSendRequest* own = nullptr;
  StructSendRequest* after = nullptr;
  std::uint32_t link = ch.pstSendQueue;
  std::uint32_t walk = 0;
  for (; link != 0 && walk < kSendWalkLimit; ++walk) {
    StructSendRequest* r = LinkTarget(d.astSendRequest, link);
    if (r == nullptr) break;
    link = r->pstNext;
    const StructSduBuffer* sdu = LinkTarget(d.astSduBuffer, r->pstSduBuffer);
    if (r->pstMobileInstance != self) {
      const StructMobileInstance* m = LinkTarget(d.astMobileInstance, r->pstMobileInstance);
      if (m != nullptr && m->ulAddress == mobile.ulAddress && m->eAddressType == mobile.eAddressType)
        Assertion("(pstMobileInstance->ulAddress != pstSend->pstMobileInstance->ulAddress) || "
                  "(pstMobileInstance->eAddressType != pstSend->pstMobileInstance->eAddressType)");
      // Does it go into this slot?
      if (!Raw_SendData_PduAllowed(used, ch, nullptr, *r, nullptr)) continue;
      used += Raw_SendRequest_Size(*r);
      if (sdu != nullptr) {
        used = (used + 7) & ~7u;
        ++foreign;
      }
      continue;
    }
    if (sdu == nullptr) {
      TraceText(0x0108025C, "Found own NO SDU request");
      own = r;
      break;
    }
    if (mobile.pstBlDataSendRequest != 0) {
      // Stop and wait: the mobile's next PDUs stay queued until the BL-ACK
      // of its last BL-DATA comes or its retries are used up. The answer
      // cannot ride with them and goes in a request of its own.
      TraceText(0x0108025D, "Waiting for BL-ACK, can only add as stand alone");
      continue;
    }
    if (sdu->ulSent != 0) {
      if (mobile.eRackNeeded != 0) {
        TraceText(0x0108025E, "Found own (!)fragmenting(!) SDU request, can not serve RACK");
        Raw_TraceCheckpoint("CBsUmacLlc::Raw_SendRequest_AddUMac", __LINE__);
        after = r;
      } else if (r->stHeader.eChannelAlloc != 0) {
        TraceText(0x0108025F, "Found own (!)fragmenting(!) SDU request(CH+), can not serve slots");
        Raw_TraceCheckpoint("CBsUmacLlc::Raw_SendRequest_AddUMac", __LINE__);
        after = r;
      } else {
        TraceText(0x01080260, "Use own (!)fragmenting(!) SDU request, for slots (in MAC-END)");
        if (foreign != 0) Assertion("0 == ulForeignRequests");
        own = r;
      }
    } else if (foreign != 0) {
      TraceText(0x01080261, "Add new request because foreign SDU request");
      after = r;
    } else {
      TraceValue(0x02080262, r->stHeader.ulHandle);
      own = r;
    }
    break;
  }
  if (link != 0 && walk == kSendWalkLimit && own == nullptr && after == nullptr) {
    Raw_TraceCheckpoint("CBsUmacLlc::Raw_SendRequest_AddUMac", __LINE__);
    Assertion("!\"No end of while!\"");
  }
  if (used + need > kSchFEnd) {
    TraceText(0x01080263, "No space for PDU");
    return false;
  }
  if (own != nullptr) {
    const std::uint32_t own_link = LinkOf(d.astSendRequest, own);
    if (ch.pstSendQueue == own_link) {
      TraceText(0x01080268, "Use first request");
    } else {
      TraceText(0x01080267, "Move request to start");
      Raw_SendRequest_Dequeue(*own);
      own->pstNext = ch.pstSendQueue;
      own->pstPrev = 0;
      if (StructSendRequest* h = LinkTarget(d.astSendRequest, ch.pstSendQueue)) h->pstPrev = own_link;
      ch.pstSendQueue = own_link;
    }
    return true;
  }
  StructSendRequest* fresh = Raw_SendRequest_GetFree(false, true, ch, mobile);
  if (fresh == nullptr) {
    TraceText(0x01080264, "### No free send request space!!!");
    return false;
  }
  if (after != nullptr) {
    // Right behind `after`: the answer goes with or after the running PDU.
    TraceValue(0x02080265, after->stHeader.ulHandle);
    const std::uint32_t fresh_link = LinkOf(d.astSendRequest, fresh);
    Raw_SendRequest_Dequeue(*fresh);
    fresh->pstNext = after->pstNext;
    fresh->pstPrev = LinkOf(d.astSendRequest, after);
    if (StructSendRequest* nx = LinkTarget(d.astSendRequest, after->pstNext)) nx->pstPrev = fresh_link;
    after->pstNext = fresh_link;
  } else {
    TraceText(0x01080266, "Insert new request");
  }
  return true;
}

void CBsUmacLlc::Raw_SendData_ServeQueued(StructUmacChannel& ch) {
  UmacInstanceData& d = *data_;
  std::uint32_t link = ch.pstRackList;
  std::uint32_t walk = 0;
  for (; link != 0 && walk < kMobileWalkLimit; ++walk) {
    StructMobileInstance* m = LinkTarget(d.astMobileInstance, link);
    if (m == nullptr) break;
    link = m->pstNextRack;
    m->ulValidity = d.ulSlotCounter;
    if (m->eRackNeeded != 0) {
      TraceText(0x010801C0, "Need to send RACK:");
      Raw_SendRequest_AddUMac(ch, *m);
    } else {
      TraceText(0x010801C1, "RACK in queue but not needed anymore!");
      Raw_Instance_RemoveFromLists(*m, 1);
      break;
    }
  }
  if (link != 0 && walk == kMobileWalkLimit) {
    Raw_TraceCheckpoint("CBsUmacLlc::Raw_SendData_ServeQueued", __LINE__);
    Assertion("!\"No end of while!\"");
  }
  if (ch.pstQueuedGrantList == 0) return;
  // Queued grants: all of them once the granted capacity runs out, else
  // those that waited 48 slots.
  const std::uint32_t n = d.ulSlotCounter;
  bool serve_all = ch.ulLastGrantedSlot == 0xFFFFFFFFu;
  if (!serve_all) {
    if (ch.ucChannelKind == UmacChannel_TchSpeech && ch.ucTchDirection != 2 && !IsFrame18(n)) return;
    serve_all = SlotDifference(ch.ulLastGrantedSlot, n) <= 24;
  }
  link = ch.pstQueuedGrantList;
  walk = 0;
  for (; link != 0 && walk < kMobileWalkLimit; ++walk) {
    StructMobileInstance* m = LinkTarget(d.astMobileInstance, link);
    if (m == nullptr) break;
    link = m->pstNextGrant;
    m->ulValidity = n;
    if (!serve_all && SlotDifference(n, m->ulQueuedGrantSlot) < 48) continue;
    if (m->ucQueuedGrantMark != 0) {
      TraceText(0x010801C2, "Need to send slot grant:");
      Raw_SendRequest_AddUMac(ch, *m);
    } else {
      TraceText(0x010801C3, "### Queued grant in queue but not needed anymore!");
      Raw_Instance_RemoveFromLists(*m, 2);
      break;
    }
  }
  if (link != 0 && walk == kMobileWalkLimit) {
    Raw_TraceCheckpoint("CBsUmacLlc::Raw_SendData_ServeQueued", __LINE__);
    Assertion("!\"No end of while!\"");
  }
  TraceText(0x010801C5, "~#-Raw_SendData_ServeQueued(): End");
}

void CBsUmacLlc::Raw_SendRequest_MoveToBlDataQueue(StructUmacChannel& ch, StructSendRequest& request) {
  UmacInstanceData& d = *data_;
  StructSduBuffer* sdu = LinkTarget(d.astSduBuffer, request.pstSduBuffer);
  const std::uint8_t option = request.stHeader.eSendOption;
  const std::uint32_t repeats = option == 3 ? Raw_Llc_GetParameter(4) : 1;
  StructMobileInstance* m = LinkTarget(d.astMobileInstance, request.pstMobileInstance);
  // Sent on the traffic channel's SACCH (its frame 18): a PDU held for frame
  // 18, or one for another mobile than the channel's while its uplink
  // carries traffic.
  const bool sacch = ch.ucChannelKind == UmacChannel_TchSpeech &&
                     (request.bFrame18Only != 0 ||
                      (ch.ucTchDirection != 2 && m != nullptr && m->ulAddress != ch.ulAssignedAddress &&
                       (request.stHeader.ucSwitchRequest & 0x3F) != 1));
  if (sacch) TraceText(0x01080180, "BL-DATA: SACCH send");
  request.ulRepeatCount += 1;
  if (sacch && (request.stHeader.ulFrameMask & (1u << 17)) != 0) {
    TraceText(0x01080181, "SACCH repeation requested");
  } else {
    request.stHeader.ulFrameMask = 0;
  }
  if (request.ulRepeatCount < repeats) {
    TraceText(0x01080182, "Resend the request (by UMac repeation)");
    if (sdu != nullptr) sdu->ulSent = 0;
    return;
  }
  if ((option == 0 || option == 1) && m != nullptr) {
    // A newer BL-DATA replaces an older one still waiting.
    if (m->pstBlDataSendRequest != 0 && m->pstBlDataSendRequest != LinkOf(d.astSendRequest, &request)) {
      Assertion("!pstSend->pstMobileInstance->pstBlDataSendRequest");
      Raw_Instance_EndBlDataWait(*m, 2);
    }
    Raw_SendRequest_Dequeue(request);
    m->pstBlDataSendRequest = LinkOf(d.astSendRequest, &request);
    m->ucBlDataQueued = 1;
    // T251 counts frames, or on the SACCH multiframes from the next frame 18.
    std::uint32_t from = d.ulSlotCounter;
    if (sacch) {
      do from = (from + 4) % kSlotModulo;
      while (!IsFrame18(from));
    }
    m->ulBlAckDeadline = (from + (sacch ? 72 : 4) * Raw_Llc_GetParameter(2) + 12) % kSlotModulo;
    // The BL-ACK may come in the mobile's granted slots: wait until the last.
    bool granted = false;
    for (const StructGrantedSlot& g : ch.stGrantedSlots) {
      if (g.eSlotType != 0 && g.pstMobileInstance == LinkOf(d.astMobileInstance, m) &&
          SlotDifference(g.ulEndSlot, m->ulBlAckDeadline) > 0) {
        m->ulBlAckDeadline = g.ulEndSlot;
        request.usGrantElement = 0;
        granted = true;
      }
    }
    if (!granted && request.usGrantElement != 0 && ((request.usGrantElement - 1u) & 0xF) == 15 &&
        ch.ulLastGrantedSlot != 0xFFFFFFFFu && SlotDifference(ch.ulLastGrantedSlot, m->ulBlAckDeadline) > 0)
      m->ulBlAckDeadline = (ch.ulLastGrantedSlot + (sacch ? 36 : 4) * Raw_Llc_GetParameter(2) + 12) % kSlotModulo;
    m->stLlc.bBlDataOutstanding = 1;
    const std::uint32_t self = LinkOf(d.astMobileInstance, m);
    m->pstNextBlData = d.pstBlDataWaitList;
    m->pstPrevBlData = 0;
    if (StructMobileInstance* n = LinkTarget(d.astMobileInstance, d.pstBlDataWaitList)) n->pstPrevBlData = self;
    d.pstBlDataWaitList = self;
    TraceValue(0x02080183, m->ulBlAckDeadline);
    return;
  }
  if (request.stHeader.eChannelAlloc == 2) {
    TraceText(0x01080184, "Deassign channel!");
    ch.bSwitchToIdlePending = 1;
  }
  const std::uint8_t sw = request.stHeader.ucSwitchRequest;
  if ((sw & 0x80) != 0 && (sw & 0x3F) != 0 && d.ucPendingSwitchCount < 4) {
    TraceValue(0x02080185, sw);
    d.stPendingSwitches[d.ucPendingSwitchCount++] = request.stHeader;
    request.stHeader.ucSwitchRequest = 0;
  }
  Raw_SendRequest_CleanData(request, 0);
}

// One pass over a timeslot's send queue into a slot: each request in turn,
// where it may go now (in block 1 of a stolen slot, perhaps in block 2), as
// what its kind asks (a channel switch only, a raw burst, the rest of a
// running fragmentation, a MAC-RESOURCE PDU), then its completion and the
// room left, until the slot is full. A switch asked for before the PDU
// that starts the slot is carried out and the slot built anew.
class CBsUmacLlc::SendQueue {
  enum class Served : std::uint8_t { kPlaced, kSkipped, kNoRoom, kRestarted };

 public:
  SendQueue(CBsUmacLlc& llc, std::uint32_t ts, phy::SlotBlock& block, std::uint32_t& end,
            const std::uint8_t* traffic)
      : llc_(llc),
        d_(*llc.data_),
        ch_(d_.astChannel[ts]),
        ts_(ts),
        block_(block),
        end_(end),
        traffic_(traffic),
        w_{block.payload, 0},
        halves_(traffic != nullptr),
        block_end_(halves_ ? kHalfEnd : kSchFEnd) {}

  bool Run() {
    llc_.TraceText(0x01080189, "Raw_GenerateSlotBurst_SendData()");
    llc_.send_burst_kind_ = block_.burst_kind;
    llc_.Raw_SendData_ServeQueued(ch_);
    link_ = ch_.pstSendQueue;
    bool sent = false;
    bool full = false;
    for (; link_ != 0 && walk_ < kSendWalkLimit && !full; ++walk_) {
      StructSendRequest* r = LinkTarget(d_.astSendRequest, link_);
      if (r == nullptr || r->bUsed == 0) {
        llc_.TraceText(0x0108018C, "Raw_GenerateSlotBurst_SendData(): Unused queue entry!");
        break;
      }
      link_ = r->pstNext;
      if (WaitsForEarlierRequests(*r) || !MayGoNow(*r)) continue;
      bool complete = false;
      const Served served = Serve(*r, complete, full);
      if (served == Served::kRestarted) return restarted_;
      if (served == Served::kSkipped) continue;
      if (served == Served::kNoRoom) break;
      sent = true;
      if (complete) Completed(*r);
      if (block_end_ - w_.pos < kMinPdu && NextBlock(*r)) full = true;
    }
    if (link_ != 0 && walk_ == kSendWalkLimit) {
      llc_.Raw_TraceCheckpoint("CBsUmacLlc::Raw_GenerateSlotBurst_SendData", __LINE__);
      llc_.Assertion("!\"No end of while!\"");
    }
    end_ = w_.pos;
    return sent;
  }

 private:
  // A deassignment of the channel waits for every request queued before
  // it on the timeslot, the repetitions of an unacknowledged PDU and the
  // rest of a fragmentation among them: the slot switched to idle would
  // drop what is still queued.
  bool WaitsForEarlierRequests(const StructSendRequest& r) const {
    return r.stHeader.eChannelAlloc == 2 && ch_.pstSendQueue != LinkOf(d_.astSendRequest, &r);
  }

  // May it go now? In block 1 of a stolen slot, perhaps in block 2. A
  // request for frame 18 only that cannot go in a stolen slot of frames 1
  // to 17 is dropped.
  bool MayGoNow(StructSendRequest& r) {
    if (llc_.Raw_SendData_PduAllowed(w_.pos, ch_, &block_, r, traffic_)) return true;
    if (halves_ && w_.pos < kBlock2) {
      llc_.TraceText(0x0108018A, "Check second block STCH+STCH");
      if (llc_.Raw_SendData_PduAllowed(kBlock2, ch_, &block_, r, traffic_)) {
        llc_.TraceText(0x0108018D, "Switch to second block...");
        ToBlock2();
        return true;
      }
    }
    const std::uint32_t mask = r.stHeader.ulFrameMask;
    if (r.bFrame18Only != 0 && mask != 0 && (mask & (1u << 17)) == 0) {
      llc_.TraceText(0x0108018B, "Can not send in STCH at frame 1...17");
      llc_.Raw_SendRequest_CleanData(r, 6);
    }
    return false;
  }

  // Block 1 closed (a Null PDU filling it), sending goes on at bit 216.
  void ToBlock2() {
    if (w_.pos < block_end_) llc_.Raw_Build_NullPdu(block_, w_.pos, block_end_, false);
    w_.pos = kBlock2;
    block_end_ = kBlock2 + kHalfEnd;
  }

  // The request placed as its kind asks; `full` set where it fills the slot.
  Served Serve(StructSendRequest& r, bool& complete, bool& full) {
    StructMobileInstance* m = LinkTarget(d_.astMobileInstance, r.pstMobileInstance);
    StructSduBuffer* sdu = LinkTarget(d_.astSduBuffer, r.pstSduBuffer);
    const std::uint8_t option = r.stHeader.eSendOption;
    if (option == kSwitchOnly && sdu == nullptr && r.stHeader.eChannelAlloc == 0) {
      llc_.TraceValues(0x00080192, r.stHeader.ulHandle, r.stHeader.ucSwitchRequest, r.stHeader.eChannelAlloc, 0);
      complete = true;
      return Served::kPlaced;
    }
    if (option == kRawBurst) return PlaceRawBurst(sdu, complete, full);
    if (sdu != nullptr && r.bFragmenting != 0) return ContinueFragmentation(r, m, *sdu, complete);
    if (SwitchBeforeStartsSlot(r)) {
      restarted_ = RestartWithSwitch(r);
      return Served::kRestarted;
    }
    const PlaceResult placed = llc_.Raw_SendData_MacResource(r, m, sdu, w_.bits, w_.pos, block_end_, complete, halves_);
    if (placed == PlaceResult::kSkipped) return Served::kSkipped;
    if (placed == PlaceResult::kNoRoom) return Served::kNoRoom;
    return Served::kPlaced;
  }

  // A raw burst takes a whole full slot as it stands.
  Served PlaceRawBurst(StructSduBuffer* sdu, bool& complete, bool& full) {
    if (w_.pos != 0 || sdu == nullptr || halves_) return Served::kSkipped;
    std::memcpy(block_.payload, sdu->aucBits, 34);
    w_.pos = block_end_;
    sdu->ulSent = sdu->ulLength;
    complete = true;
    full = true;
    return Served::kPlaced;
  }

  // A running fragmentation: MAC-END when the rest fits, else MAC-FRAG. An
  // encrypted TM-SDU: every piece with the key stream of its slot, or
  // withdrawn (none of it placed) until a slot has one.
  Served ContinueFragmentation(StructSendRequest& r, StructMobileInstance* m, StructSduBuffer& sdu, bool& complete) {
    const std::uint32_t p = w_.pos;
    const std::uint32_t rest = sdu.ulLength - sdu.ulSent;
    const bool grant = r.stHeader.eChannelAlloc == 0 && m != nullptr && m->ulReservationCode != 0 &&
                       m->ucQueuedGrantMark == ch_.ucTimeslot + 1 &&
                       AnswerMatches(m->ucQueuedGrantState, r.eEncryptionMode);
    const std::uint32_t header = kMacEndHeader + (r.stHeader.eChannelAlloc != 0 ? 25 : 0) + (grant ? 8 : 0);
    const bool as_end = header + rest <= block_end_ - p;
    const bool encrypt = r.eEncryptionMode > 0;
    if (encrypt && !llc_.Raw_Downlink_KeyStream(r.stHeader.ulAddress)) {
      llc_.TraceText(as_end ? 0x01080200 : 0x010801FE, "Can not encrypt PDU!");
      return Served::kSkipped;
    }
    if (as_end) {
      WriteMacEnd(r, grant ? m : nullptr, sdu, rest, encrypt);
      complete = true;
    } else {
      WriteMacFrag(sdu, rest, encrypt);
    }
    return Served::kPlaced;
  }

  // MAC-END: the rest of the TM-SDU, a queued grant request (`grant_to`)
  // and the channel allocation, its length indication and fill bits.
  void WriteMacEnd(StructSendRequest& r, StructMobileInstance* grant_to, StructSduBuffer& sdu, std::uint32_t rest,
                   bool encrypt) {
    const std::uint32_t p = w_.pos;
    w_.Put(1, 2), w_.Put(1, 1), w_.Put(0, 1), w_.Put(0, 1), w_.Put(0, 6);
    r.usGrantElement =
        grant_to != nullptr ? static_cast<std::uint16_t>(llc_.Raw_Build_GenerateSlotGranting(ch_, *grant_to) + 1) : 0;
    if (grant_to != nullptr && grant_to->ulReservationCode == 0) llc_.Raw_Instance_RemoveFromLists(*grant_to, 2);
    w_.Put(r.usGrantElement != 0 ? 1 : 0, 1);
    if (r.usGrantElement != 0) w_.Put(r.usGrantElement - 1u, 8);
    llc_.WriteChannelAllocation(w_.bits, w_.pos, r.stHeader, true);
    const std::uint32_t header_end = w_.pos;
    for (std::uint32_t i = 0; i < rest; ++i) w_.Put(SduBit(sdu, sdu.ulSent + i), 1);
    sdu.ulSent = sdu.ulLength;
    if (encrypt) Encrypt(header_end);
    std::uint32_t occupied = 0;
    const std::uint32_t li = LengthIndication(w_.pos - p, block_end_ - p, occupied);
    if (occupied > w_.pos - p) {
      w_.Put(1, 1);
      w_.PutAt(p + 3, 1, 1);
    }
    w_.PutAt(p + 5, li, 6);
    w_.pos = p + occupied;
    r.bFragmenting = 0;
  }

  // MAC-FRAG: as much of the TM-SDU as the block holds, filling it.
  void WriteMacFrag(StructSduBuffer& sdu, std::uint32_t rest, bool encrypt) {
    const std::uint32_t p = w_.pos;
    w_.Put(1, 2), w_.Put(0, 1), w_.Put(0, 1);
    const std::uint32_t header_end = w_.pos;
    const std::uint32_t take = std::min(rest, block_end_ - w_.pos);
    for (std::uint32_t i = 0; i < take; ++i) w_.Put(SduBit(sdu, sdu.ulSent + i), 1);
    sdu.ulSent += take;
    if (encrypt) Encrypt(header_end);
    if (w_.pos < block_end_) {
      llc_.Raw_TraceCheckpoint("CBsUmacLlc::Raw_Build_Part_MacFrag_PduEnd", __LINE__);
      w_.Put(1, 1);
      w_.PutAt(p + 3, 1, 1);
    }
    w_.pos = block_end_;
  }

  // The key stream over the bits after the header.
  void Encrypt(std::uint32_t header_end) {
    aie::Raw_Aie_ApplyKss(d_.stKssCache, header_end, w_.pos, llc_.Raw_Downlink_KssOffset(header_end), w_.bits);
  }

  bool SwitchBeforeStartsSlot(const StructSendRequest& r) const {
    const std::uint8_t before = r.stHeader.ucSwitchRequest;
    return w_.pos == 0 && (before & 0x3F) != 0 && (before & 0x40) != 0 && llc_.restarts_ < 4;
  }

  // The switch carried out now, and the slot built anew on the switched
  // channel (nothing sent where it went idle).
  bool RestartWithSwitch(StructSendRequest& r) {
    llc_.TraceValue(0x02080191, r.stHeader.ucSwitchRequest);
    const StructSendHeader h = r.stHeader;
    r.stHeader.ucSwitchRequest = 0;
    llc_.Raw_Switch_ChannelByRequest(ts_, h);
    ++llc_.restarts_;
    std::memset(block_.payload, 0, sizeof block_.payload);
    const bool again = ch_.ucChannelKind != UmacChannel_Idle && llc_.Raw_SendData_Queue(ts_, block_, end_, traffic_);
    --llc_.restarts_;
    return again;
  }

  // A switch asked for after the request is kept to run once it is sent;
  // the request goes on to its BL-ACK wait or confirmation.
  void Completed(StructSendRequest& r) {
    const std::uint8_t sw = r.stHeader.ucSwitchRequest;
    if ((sw & 0x3F) != 0 && (sw & 0x80) == 0 && d_.ucPendingSwitchCount < 4) {
      llc_.TraceValue(0x02080193, sw);
      d_.stPendingSwitches[d_.ucPendingSwitchCount++] = r.stHeader;
      r.stHeader.ucSwitchRequest = 0;
    }
    llc_.Raw_SendRequest_MoveToBlDataQueue(ch_, r);
  }

  // Too little room left for another PDU: the slot is full, or block 2 of
  // a stolen slot opens, a running fragmentation's request served again
  // there first. Whether the slot is full.
  bool NextBlock(const StructSendRequest& r) {
    if (block_end_ >= kBlock2 || !halves_) return true;
    llc_.TraceText(0x01080194, "Check second block...");
    ToBlock2();
    if (r.bFragmenting != 0) {
      llc_.TraceText(0x01080195, "Build STCH MAC-END");
      link_ = LinkOf(d_.astSendRequest, &r);  // the same request again, in block 2
    } else {
      llc_.TraceText(0x01080196, "Check for building second block");
    }
    return false;
  }

  CBsUmacLlc& llc_;
  UmacInstanceData& d_;
  StructUmacChannel& ch_;
  const std::uint32_t ts_;
  phy::SlotBlock& block_;
  std::uint32_t& end_;
  const std::uint8_t* const traffic_;
  Writer w_;
  // Two half slots stolen from speech, or one full slot.
  const bool halves_;
  std::uint32_t block_end_;
  std::uint32_t link_ = 0;  // the next request of the queue
  std::uint32_t walk_ = 0;
  bool restarted_ = false;
};

bool CBsUmacLlc::Raw_SendData_Queue(std::uint32_t ts, phy::SlotBlock& block, std::uint32_t& end,
                                    const std::uint8_t* traffic) {
  return SendQueue(*this, ts, block, end, traffic).Run();
}

void CBsUmacLlc::WriteChannelAllocation(std::uint8_t* bits, std::uint32_t& pos, const StructSendHeader& header,
                                        bool mac_end) {
  Writer w{bits, pos};
  const std::uint8_t alloc = header.eChannelAlloc;
  if (alloc == 0) {
    w.Put(0, 1);
    pos = w.pos;
    return;
  }
  w.Put(1, 1);
  std::uint32_t type = 2, timeslot = 0;
  if (alloc >= 3 && alloc <= 8) {
    type = 0;
    timeslot = 0b1000u >> ((alloc - 3) % 3 + 1);
  } else if (alloc > 2) {
    TraceText(mac_end ? 0x810801EF : 0x810801F3, mac_end ? "Raw_Build_Part_MacEnd_Header: Unsupported eChannelAlloc"
                                                         : "Raw_Build_Part_MacResource_Header: Unsupported eChannelAlloc");
  }
  const CellParams c{data_->stModeParams};
  w.Put(type, 2);
  w.Put(timeslot, 4);
  w.Put(3, 2);                                 // up and downlink assigned
  w.Put(mac_end || alloc >= 6 ? 1 : 0, 1);     // CLCH permission
  w.Put(0, 1);                                 // cell change
  w.Put(c.u16(16) & 0xFFF, 12);                // carrier number: the main carrier
  w.Put(0, 1);                                 // extended carrier numbering
  w.Put(3, 2);                                 // monitoring pattern
  pos = w.pos;
}

// One MAC-RESOURCE PDU of a queued request: the answers riding in it and
// their encryption, the key stream, whether it fits (whole or as the start
// of a fragmentation), then the MAC header, the LLC header, the TM-SDU's
// bits, the encryption and the PDU's end, each in its own step.
class CBsUmacLlc::MacResource {
  // The items that ride along, in the order of the encryption traces' rows.
  enum class Item : std::uint8_t { kRack, kGrant, kBlAck };

 public:
  MacResource(CBsUmacLlc& llc, StructSendRequest& r, StructMobileInstance* m, StructSduBuffer* sdu,
              std::uint8_t* bits, std::uint32_t pos, std::uint32_t block_end, bool halves)
      : llc_(llc),
        d_(*llc.data_),
        r_(r),
        m_(m),
        sdu_(sdu),
        ch_(d_.astChannel[r.ucTimeslot & 3]),
        w_{bits, pos},
        p_(pos),
        block_end_(block_end),
        halves_(halves),
        option_(r.stHeader.eSendOption),
        alloc_(r.stHeader.eChannelAlloc) {}

  PlaceResult Run() {
    r_.bFragmenting = r_.ucRackIncluded = r_.ucBlAckIncluded = 0;
    TakeRidingAnswers();
    const bool encrypt = mode_ != 0;
    aie::AieParams aie_params;
    if (encrypt && !aie::Raw_Aie_GetData(llc_.aie_, aie::AieCellOf(d_.ulUmacMode, d_.stModeParams),
                                         r_.stHeader.ulAddress, aie_params, llc_.trace_)) {
      llc_.TraceText(0x010801E3, "Can not get AIE data!");
      if (m_ != nullptr) llc_.Raw_Instance_RemoveFromLists(*m_, 3);
      return PlaceResult::kSkipped;  // nothing of it counted as sent; the queue goes on
    }
    // A key stream is needed where bits follow the MAC header (an LLC PDU).
    const bool llc_bits = sdu_ != nullptr || ack_rides_;
    if (encrypt && llc_bits &&
        !aie::Raw_Aie_GenerateKss(llc_.aie_, aie_params, false, d_.ulSlotCounter, d_.stKssCache, llc_.trace_)) {
      // No key stream for this slot: the PDU is withdrawn before any bit of it is placed.
      llc_.TraceText(0x01080203, "Can not encrypt PDU!");
      return PlaceResult::kSkipped;
    }
    r_.eEncryptionMode = mode_;
    if (NothingToCarry()) {
      llc_.TraceValue(0x020801C8, r_.stHeader.ulHandle);
      if (m_ != nullptr) llc_.Raw_Instance_RemoveFromLists(*m_, 3);
      llc_.Raw_SendRequest_CleanData(r_, 0);
      return PlaceResult::kSkipped;
    }
    if (!Fits()) return PlaceResult::kNoRoom;
    WriteMacHeader();
    WriteLlcHeader();
    WriteSduBits();
    // Encrypted from the header's end to the TM-SDU's end.
    if (encrypt && llc_bits && w_.pos > r_.ulPosHeaderEnd) {
      aie::Raw_Aie_ApplyKss(d_.stKssCache, r_.ulPosHeaderEnd, w_.pos, llc_.Raw_Downlink_KssOffset(r_.ulPosHeaderEnd),
                            w_.bits);
    }
    if (fragmenting_) {
      EndFragmentStart();
    } else {
      EndWholePdu();
    }
    if (rack_rides_) {
      r_.ucRackIncluded = m_->eRackNeeded;
      llc_.Raw_Instance_RemoveFromLists(*m_, 1);
    }
    r_.ulPosCurrent = w_.pos;
    return PlaceResult::kPlaced;
  }

  std::uint32_t End() const { return w_.pos; }
  bool Complete() const { return !fragmenting_; }

 private:
  // The BL-ACK, the queued grant request and the random-access answer that
  // ride along, and the PDU's encryption: its TM-SDU's wish; an answer alone
  // takes the mode of the first pending item that rides in it, and an item
  // rides only in a PDU of its own kind, clear or encrypted.
  void TakeRidingAnswers() {
    mode_ = sdu_ != nullptr ? static_cast<std::int8_t>(r_.stHeader.ucEncryptionWish) : -1;
    class3_ = aie::AieCellOf(d_.ulUmacMode, d_.stModeParams).security_class != 0;
    const bool allow_adata = llc_.Raw_Llc_GetParameter(0) != 0;
    ack_rides_ = m_ != nullptr && (option_ == kUmacOwn || (option_ <= 3 && allow_adata)) &&
                 Rides(m_->ucBlAckPending, 0x010801D0, Item::kBlAck);
    // The BL-ACK of a BL-DATA gets uplink capacity of its own.
    if (const std::uint32_t code = llc_.Raw_SendData_PlanBlAckGrant(ch_, r_); code != 0 && m_ != nullptr)
      llc_.Raw_Grant_AddQueued(ch_, *m_, code, mode_ > 0 ? 1 : 0);
    // A grant request queued on this timeslot rides along (8 bits).
    grant_queued_ = alloc_ == 0 && m_ != nullptr && m_->ulReservationCode != 0 &&
                    m_->ucQueuedGrantMark == ch_.ucTimeslot + 1 &&
                    Rides(m_->ucQueuedGrantState, 0x010801CB, Item::kGrant);
    rack_rides_ = m_ != nullptr && Rides(m_->eRackNeeded, 0x010801C4, Item::kRack);
    if (mode_ < 0) mode_ = 0;
  }

  bool Rides(std::uint8_t state, std::uint32_t id, Item item) {
    if (state == 0) return false;
    if (mode_ >= 0) return AnswerMatches(state, mode_);
    mode_ = state == 2 ? (class3_ ? 2 : 1) : 0;
    static constexpr const char* kHow[3][3] = {
        {"RACK: Unencrypted", "RACK: Encrypt with SCK", "RACK: Encrypt with DCK"},
        {"ReservationRequirement: Unencrypred", "ReservationRequirement: Encrypt with SCK",
         "ReservationRequirement: Encrypt with DCK"},
        {"ReservationRequirement: Unencrypred", "ReservationRequirement: Encrypt with SCK",
         "ReservationRequirement: Encrypt with DCK"}};
    llc_.TraceText(id, kHow[static_cast<std::size_t>(item)][mode_]);
    return true;
  }

  // A request of the upper MAC's own with no TM-SDU, no channel allocation
  // and nothing riding: it goes, and the mobile leaves its lists.
  bool NothingToCarry() const {
    return option_ == kUmacOwn && sdu_ == nullptr && alloc_ == 0 && !ack_rides_ && !rack_rides_ && !grant_queued_;
  }

  // The MAC header's bits: address, channel allocation, grant.
  std::uint32_t HeaderBits() const {
    std::uint32_t header = r_.stHeader.eAddressType == 1 ? 29 : 43;
    if (alloc_ >= 3 && alloc_ <= 8) header += 6;
    if (alloc_ != 0) header += 25;
    if (grant_queued_) header += 8;
    return header;
  }

  // The LLC header's bits by send option, a BL-ACK riding or not.
  std::uint32_t LlcHeaderBits() const {
    if (option_ <= 1) return ack_rides_ ? 6 : 5;
    if (option_ <= 3) return ack_rides_ ? 5 : 4;
    if (option_ == kUmacOwn) return ack_rides_ ? 5 : (sdu_ != nullptr ? 4 : 0);
    return 0;
  }

  // Whether the PDU fits the block whole, or its TM-SDU starts a
  // fragmentation there; block 2 of a stolen slot takes no fragmentation's
  // start.
  bool Fits() {
    rest_ = sdu_ != nullptr ? sdu_->ulLength - sdu_->ulSent : 0;
    llc_header_bits_ = LlcHeaderBits();
    space_ = block_end_ - p_;
    const std::uint32_t header = HeaderBits();
    total_ = header + llc_header_bits_ + rest_;
    second_half_ = halves_ && p_ >= kBlock2;
    if (total_ <= space_) return true;
    if (sdu_ == nullptr || header + llc_header_bits_ >= space_ || second_half_) {
      llc_.TraceValue(0x020801C9, r_.stHeader.ulHandle);
      return false;
    }
    fragmenting_ = true;
    llc_.TraceValues(0x000801CA, r_.stHeader.ulHandle, sdu_->ulLength, 0, 0);
    return true;
  }

  void WriteMacHeader() {
    w_.Put(0, 2);
    w_.Put(0, 1);  // fill bit indication, set at the end
    w_.Put(0, 1);  // position of grant
    w_.Put(llc_.Raw_Build_EncryptionModeField(r_.eEncryptionMode), 2);
    w_.Put(rack_rides_ ? 1 : 0, 1);
    w_.Put(0, 6);  // length indication, set at the end
    if (alloc_ >= 3 && alloc_ <= 8) {
      WriteUsageMarkerAddress();
    } else {
      static constexpr std::uint32_t kType[4] = {1, 2, 3, 4};
      const std::uint8_t at = r_.stHeader.eAddressType & 3;
      w_.Put(kType[at], 3);
      w_.Put(r_.stHeader.ulAddress & (at == 1 ? 0x3FF : 0xFFFFFF), at == 1 ? 10 : 24);
    }
    w_.Put(0, 1);  // power control
    WriteGrant();
    if (fragmenting_) {
      w_.Put(0, 1);  // the channel allocation goes with the MAC-END
    } else {
      llc_.WriteChannelAllocation(w_.bits, w_.pos, r_.stHeader, false);
    }
    r_.ulPosPduStart = p_;
    r_.ulPosHeaderEnd = w_.pos;
  }

  // A channel allocation to a traffic timeslot addresses the SSI with the
  // usage marker of that timeslot, a new one where it has none yet.
  void WriteUsageMarkerAddress() {
    StructUmacChannel& target = d_.astChannel[(alloc_ - 3) % 3 + 1];
    if ((target.ucTchUsageMarker & 0x3F) < 4) {
      std::uint8_t counter = static_cast<std::uint8_t>((d_.aucGrantWork[0] + 1) % 64);
      if (counter < 4) counter = 4;
      d_.aucGrantWork[0] = counter;
      target.ucTchUsageMarker = static_cast<std::uint8_t>(counter | 0x80);
      llc_.TraceValue(0x020801F0, counter);
    }
    w_.Put(6, 3);
    w_.Put(r_.stHeader.ulAddress & 0xFFFFFF, 24);
    w_.Put(target.ucTchUsageMarker & 0x3F, 6);
  }

  // Slot granting: a queued request, or the grant the mobile holds told
  // again where it fits; in the start of a fragmentation the MAC-END
  // carries a queued request.
  void WriteGrant() {
    bool grant_entry = false;
    for (const StructGrantedSlot& g : ch_.stGrantedSlots)
      grant_entry |= m_ != nullptr && g.eSlotType != 0 && g.pstMobileInstance == r_.pstMobileInstance;
    r_.usGrantElement = 0;
    if (!fragmenting_ && (grant_queued_ || (grant_entry && total_ + 8 <= space_))) {
      r_.usGrantElement = static_cast<std::uint16_t>(llc_.Raw_Build_GenerateSlotGranting(ch_, *m_) + 1);
      if (m_->ulReservationCode == 0) llc_.Raw_Instance_RemoveFromLists(*m_, 2);
    }
    w_.Put(r_.usGrantElement != 0 ? 1 : 0, 1);
    if (r_.usGrantElement != 0) w_.Put(r_.usGrantElement - 1u, 8);
  }

  // BL-DATA or BL-ADATA (N(S) toggled on the first transmission), BL-ACK
  // or BL-UDATA; a riding BL-ACK is no longer pending.
  void WriteLlcHeader() {
    if (m_ != nullptr) {
      const std::uint32_t nr = m_->stLlc.ucNsToAck & 1u;
      if (option_ <= 1) {
        if (r_.ulTxCount == 0) m_->stLlc.ucExpectedNr ^= 1;
        r_.ulTxCount += 1;
        const std::uint32_t ns = m_->stLlc.ucExpectedNr & 1u;
        if (ack_rides_) {
          w_.Put(kBlAdata, 4), w_.Put(nr, 1), w_.Put(ns, 1);
        } else {
          w_.Put(kBlData, 4), w_.Put(ns, 1);
        }
      } else if (option_ <= 3 || option_ == kUmacOwn) {
        if (ack_rides_) {
          w_.Put(kBlAck, 4), w_.Put(nr, 1);
        } else if (llc_header_bits_ != 0) {
          llc_.TraceText(0x010801F8, "LLC: BL-UDATA");
          w_.Put(kBlUdata, 4);
        }
      }
      if (ack_rides_) {
        llc_.TraceValue(0x020801F5, m_->ulAddress);
        m_->ucBlAckPending = 0;
        r_.ucBlAckIncluded = 1;
      }
    }
    r_.ulPosLlcEnd = w_.pos;
  }

  // The TM-SDU's bits, as many as the block holds.
  void WriteSduBits() {
    if (sdu_ == nullptr) return;
    const std::uint32_t take = std::min(rest_, block_end_ - w_.pos);
    for (std::uint32_t i = 0; i < take; ++i) w_.Put(SduBit(*sdu_, sdu_->ulSent + i), 1);
    sdu_->ulSent += take;
  }

  // The start of a fragmentation fills the block: a fill bit where bits are
  // left, the length indication 63.
  void EndFragmentStart() {
    if (w_.pos < block_end_) {
      if (block_end_ - w_.pos >= 8) llc_.Assertion("8 > (ulOutLength - ulPduLength)");
      w_.Put(1, 1);
      w_.PutAt(p_ + 2, 1, 1);
    }
    w_.PutAt(p_ + 7, 63, 6);
    w_.pos = block_end_;
    r_.bFragmenting = 1;
  }

  // A whole PDU: its length indication and fill bits.
  void EndWholePdu() {
    std::uint32_t occupied = 0;
    std::uint32_t li = LengthIndication(w_.pos - p_, block_end_ - p_, occupied);
    if (halves_ && !second_half_ && block_end_ - (p_ + occupied) < kMinPdu) {
      // Too little left in block 1 for another PDU: this one takes the rest
      // and steals the second half slot too.
      llc_.TraceText(0x01080202,
                     "Raw_Build_Part_MacResource_PduEnd(): First block Length indication: Second half slot stolen in STCH");
      li = 62;
      occupied = block_end_ - p_;
    }
    if (occupied > w_.pos - p_) {
      w_.Put(1, 1);
      w_.PutAt(p_ + 2, 1, 1);
    }
    w_.PutAt(p_ + 7, li, 6);
    w_.pos = p_ + occupied;
  }

  CBsUmacLlc& llc_;
  UmacInstanceData& d_;
  StructSendRequest& r_;
  StructMobileInstance* m_;
  StructSduBuffer* sdu_;
  StructUmacChannel& ch_;
  Writer w_;
  const std::uint32_t p_;
  const std::uint32_t block_end_;
  const bool halves_;
  const std::uint8_t option_;
  const std::uint8_t alloc_;
  std::int8_t mode_ = -1;
  bool class3_ = false;
  bool ack_rides_ = false, grant_queued_ = false, rack_rides_ = false;
  bool fragmenting_ = false, second_half_ = false;
  std::uint32_t rest_ = 0, llc_header_bits_ = 0, space_ = 0, total_ = 0;
};

CBsUmacLlc::PlaceResult CBsUmacLlc::Raw_SendData_MacResource(StructSendRequest& r, StructMobileInstance* m,
                                                             StructSduBuffer* sdu, std::uint8_t* bits,
                                                             std::uint32_t& pos, std::uint32_t block_end,
                                                             bool& complete, bool halves) {
  MacResource pdu(*this, r, m, sdu, bits, pos, block_end, halves);
  const PlaceResult placed = pdu.Run();
  if (placed == PlaceResult::kPlaced) {
    pos = pdu.End();
    complete = pdu.Complete();
  }
  return placed;
}

}  // namespace halyard::umac
