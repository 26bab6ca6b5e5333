// The upper MAC's fixed pools: 64 mobile instances, 32 send requests with 8
// SDU buffers, 16 uplink fragment instances. A full pool makes room by
// dropping its oldest member; every end of a send request is confirmed to
// layer 3 when the request has a handle. Walks over lists have fixed limits
// and end with a checkpoint, never running past the pool.
#include <cstring>

#include "stacks/halyard/umac/bs_umac_llc.h"

namespace halyard::umac {
namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

enum ConfirmResult : std::uint8_t {
  kSentUnacknowledged = 0,
  kBlAckReceived = 1,
  kBlAckMissing = 2,
  kDroppedByChannel = 3,
  kDroppedForRoom = 4,
  kKeepRequest = 8,  // ends a BL-ACK wait and keeps its request
};

void Clear(void* p, std::size_t n) { std::memset(p, 0, n); }

}  // namespace

void CBsUmacLlc::LlcServerTimeOut() {
  std::lock_guard<std::mutex> hold(lock_);
  if (data_ != nullptr) Raw_SendRequest_LLC_ServerTimeOut();
}

std::uint32_t CBsUmacLlc::Raw_Llc_GetParameter(std::uint32_t index) const {
  static constexpr std::uint32_t kDefaults[5] = {1, 1, 4, 3, 2};
  if (index >= 5) return 0;
  if (!cfg_present_) return kDefaults[index];
  const auto& llc = cfg_taken_.Llc;
  switch (index) {
    case 0:
      return llc.AllowAdata;
    case 1:
      return static_cast<std::uint32_t>(llc.GrantBlAck);
    case 2:
      return static_cast<std::uint32_t>(llc.T251);
    case 3:
      return static_cast<std::uint32_t>(llc.N252) + 1;
    default:
      return static_cast<std::uint32_t>(llc.N253) + 1;
  }
}

// ---- Mobile instances --------------------------------------------------------

StructMobileInstance* CBsUmacLlc::Raw_Instance_Get(std::uint8_t address_type, std::uint32_t address) {
  UmacInstanceData& d = *data_;
  StructMobileInstance* mobile = nullptr;
  for (StructMobileInstance& mi : d.astMobileInstance) {
    if (mi.bUsed == 0) {
      mobile = &mi;
      break;
    }
    if (mi.eAddressType == address_type && mi.ulAddress == address) return &mi;
  }
  std::uint32_t stamp = 0;
  if (mobile == nullptr) {
    // All in use: the least recently active one goes, with everything of it.
    mobile = &d.astMobileInstance[0];
    for (StructMobileInstance& mi : d.astMobileInstance)
      if (SlotDifference(mi.ulValidity, mobile->ulValidity) < 0) mobile = &mi;
    stamp = mobile->ulValidity;
    TraceValues(0x0008024C, mobile->ulAddress, stamp, 0, 0);
    const std::uint32_t link = LinkOf(d.astMobileInstance, mobile);
    for (StructSendRequest& r : d.astSendRequest)
      if (r.bUsed != 0 && r.pstMobileInstance == link) Raw_SendRequest_CleanData(r, kDroppedByChannel);
    Raw_Instance_RemoveFromLists(*mobile, 0xFF);
    for (StructUmacChannel& ch : d.astChannel) {
      for (StructGrantedSlot& g : ch.stGrantedSlots) {
        if (g.eSlotType != 0 && g.pstMobileInstance == link) {
          TraceValues(0x0008024D, mobile->ulAddress, ch.ucTimeslot, 0, 0);
          Clear(&g, sizeof g);
        }
      }
    }
  } else {
    stamp = mobile->ulValidity;  // 0 for one never used
  }
  Clear(static_cast<void*>(mobile), sizeof *mobile);
  mobile->bUsed = 1;
  mobile->eAddressType = address_type;
  mobile->ulAddress = address;
  mobile->ulValidity = stamp;
  mobile->ucControlTimeslot = 0xFF;
  mobile->ulBlAckDeadline = kNone;
  mobile->ulRackSlot = kNone;
  mobile->ulQueuedGrantSlot = kNone;
  mobile->ucGrantIndex = 7;
  for (std::uint32_t& s : mobile->aulGrantSlot) s = kNone;
  return mobile;
}

void CBsUmacLlc::Raw_Instance_RemoveFromLists(StructMobileInstance& mobile, std::uint8_t mask) {
  UmacInstanceData& d = *data_;
  const std::uint32_t self = LinkOf(d.astMobileInstance, &mobile);
  // Unlinks `mobile` from a doubly linked list of mobiles whose head is `head`.
  auto unlink = [&](std::uint32_t& head, std::uint32_t StructMobileInstance::*next,
                    std::uint32_t StructMobileInstance::*prev) {
    if (StructMobileInstance* p = LinkTarget(d.astMobileInstance, mobile.*prev)) {
      p->*next = mobile.*next;
    } else if (head == self) {
      head = mobile.*next;
    }
    if (StructMobileInstance* n = LinkTarget(d.astMobileInstance, mobile.*next)) n->*prev = mobile.*prev;
    mobile.*next = 0;
    mobile.*prev = 0;
  };
  if ((mask & 1) != 0 && mobile.ucRackMark != 0) {
    const std::uint32_t ts = (mobile.ucRackMark - 1u) & 3u;
    unlink(d.astChannel[ts].pstRackList, &StructMobileInstance::pstNextRack, &StructMobileInstance::pstPrevRack);
    mobile.ucRackMark = 0;
    mobile.eRackNeeded = 0;
    mobile.ulRackSlot = kNone;
  }
  if ((mask & 2) != 0 && mobile.ucQueuedGrantMark != 0) {
    const std::uint32_t ts = (mobile.ucQueuedGrantMark - 1u) & 3u;
    unlink(d.astChannel[ts].pstQueuedGrantList, &StructMobileInstance::pstNextGrant,
           &StructMobileInstance::pstPrevGrant);
    mobile.ucQueuedGrantMark = 0;
    mobile.ucQueuedGrantState = 0;
    mobile.ulReservationCode = 0;
    mobile.ucQueuedTimeslot = 0;
    mobile.ulQueuedGrantSlot = kNone;
  }
  if ((mask & 4) != 0 && mobile.pstBlDataSendRequest != 0) Raw_Instance_EndBlDataWait(mobile, kBlAckMissing);
  if ((mask & 8) != 0) {
    if (StructUplinkFragment* f = LinkTarget(d.astUplinkFragment, mobile.pstUplinkFragment)) Raw_Uplink_RemoveFrag(*f);
    mobile.pstUplinkFragment = 0;
  }
}

// ---- Send requests ---------------------------------------------------------------

StructSendRequest* CBsUmacLlc::Raw_SendRequest_GetOldest(bool with_sdu) {
  StructSendRequest* oldest = nullptr;
  for (StructSendRequest& r : data_->astSendRequest) {
    if (r.bUsed == 0 || (with_sdu && r.pstSduBuffer == 0)) continue;
    if (oldest == nullptr || SlotDifference(r.ulCreated, oldest->ulCreated) < 0) oldest = &r;
  }
  return oldest;
}

void CBsUmacLlc::Raw_SendRequest_Confirm(const StructSendHeader& header, std::uint8_t result) {
  TraceValues(0x00080280, header.ulAddress, header.ulHandle, result, 0);
  SendDlPduConfirm(header, result);
}

void CBsUmacLlc::Raw_SendRequest_Dequeue(StructSendRequest& request) {
  UmacInstanceData& d = *data_;
  const std::uint32_t self = LinkOf(d.astSendRequest, &request);
  for (StructUmacChannel& ch : d.astChannel) {
    std::uint32_t* link = &ch.pstSendQueue;
    std::uint32_t walk = 0;
    for (; *link != 0 && walk < kSendWalkLimit; ++walk) {
      if (*link == self) {
        *link = request.pstNext;
        if (StructSendRequest* n = LinkTarget(d.astSendRequest, request.pstNext)) n->pstPrev = request.pstPrev;
        request.pstNext = request.pstPrev = 0;
        break;
      }
      StructSendRequest* r = LinkTarget(d.astSendRequest, *link);
      if (r == nullptr) break;
      link = &r->pstNext;
    }
    if (walk == kSendWalkLimit) {
      Raw_TraceCheckpoint("CBsUmacLlc::Raw_SendRequest_Dequeue", __LINE__);
      Assertion("!\"No end of while!\"");
    }
  }
  // The awaited BL-DATA leaves the wait with it.
  if (StructMobileInstance* m = LinkTarget(d.astMobileInstance, request.pstMobileInstance)) {
    if (m->pstBlDataSendRequest == self) Raw_Instance_EndBlDataWait(*m, kKeepRequest);
  }
}

void CBsUmacLlc::Raw_SendRequest_CleanData(StructSendRequest& request, std::uint8_t result) {
  if (request.bUsed == 0) return;
  if (request.stHeader.ulHandle != 0) Raw_SendRequest_Confirm(request.stHeader, result);
  TraceText(0x01080271, "Raw_SendRequest_Dequeue()");
  Raw_SendRequest_Dequeue(request);
  TraceValue(0x02080272, request.pstSduBuffer != 0 ? 1u : 0u);
  if (StructSduBuffer* sdu = LinkTarget(data_->astSduBuffer, request.pstSduBuffer)) Clear(sdu, sizeof *sdu);
  TraceText(0x01080273, "Clean data a)");
  Clear(&request, sizeof request);
  TraceText(0x01080274, "Clean data b)");
}

StructSendRequest* CBsUmacLlc::Raw_SendRequest_GetFree(bool with_sdu, bool at_front, StructUmacChannel& channel,
                                                       StructMobileInstance& mobile) {
  UmacInstanceData& d = *data_;
  const std::uint32_t mobile_link = LinkOf(d.astMobileInstance, &mobile);
  StructSduBuffer* sdu = nullptr;
  StructSendRequest* dropped = nullptr;
  auto free_sdu = [&]() -> StructSduBuffer* {
    for (std::uint32_t i = 0; i < kSduBuffers; ++i) {
      if (d.astSduBuffer[i].bUsed == 0) {
        TraceValue(0x0208026A, i);
        return &d.astSduBuffer[i];
      }
    }
    return nullptr;
  };
  if (with_sdu) {
    sdu = free_sdu();
    if (sdu == nullptr) {
      TraceText(0x8108026B, "## Raw_SendRequest_GetFree(): No free send requests entries anymore!!!!");
      if (StructSendRequest* oldest = Raw_SendRequest_GetOldest(true)) {
        Raw_SendRequest_CleanData(*oldest, kDroppedForRoom);
        dropped = oldest;
      }
      sdu = free_sdu();
    }
    if (sdu == nullptr) {
      TraceText(0x8108026C,
                "###### CBsUmacLlc::Raw_SendRequest_GetFree(): No free send requests entries anymore after "
                "deletion!!!!");
      for (StructSendRequest& r : d.astSendRequest) Raw_SendRequest_CleanData(r, kDroppedForRoom);
      Clear(d.astSendRequest, sizeof d.astSendRequest);
      Clear(d.astSduBuffer, sizeof d.astSduBuffer);
      for (StructUmacChannel& ch : d.astChannel) ch.pstSendQueue = 0;
      return nullptr;
    }
    sdu->bUsed = 1;
    // An answer of the upper MAC already queued for the mobile takes the PDU
    // along, where it stands in the queue; not when a PDU of the mobile is
    // queued behind the answer (one held while its last BL-DATA waits for
    // the BL-ACK): the new one would overtake it.
    if (Raw_Llc_GetParameter(0) != 0) {
      StructSendRequest* answer = nullptr;
      std::uint32_t link = channel.pstSendQueue;
      for (std::uint32_t walk = 0; link != 0 && walk < kSendWalkLimit; ++walk) {
        StructSendRequest* r = LinkTarget(d.astSendRequest, link);
        if (r == nullptr) break;
        link = r->pstNext;
        if (r->pstMobileInstance != mobile_link) continue;
        if (r->pstSduBuffer != 0) {
          answer = nullptr;
          break;
        }
        if (answer == nullptr) answer = r;
      }
      if (answer != nullptr) {
        TraceText(0x0108026D, "Raw_SendRequest_GetFree(): Reuse UMac originated request");
        answer->pstSduBuffer = LinkOf(d.astSduBuffer, sdu);
        return answer;
      }
    }
  }
  StructSendRequest* request = nullptr;
  if (dropped != nullptr && Raw_Llc_GetParameter(0) == 0) request = dropped;
  for (std::uint32_t i = 0; request == nullptr && i < kSendRequests; ++i) {
    if (d.astSendRequest[i].bUsed == 0) {
      TraceValue(0x0208026E, i);
      request = &d.astSendRequest[i];
    }
  }
  if (request == nullptr) {
    TraceText(0x8108026F, "CBsUmacLlc::Raw_SendRequest_GetFree(): No free send requests entries anymore!!!!");
    request = Raw_SendRequest_GetOldest(false);
    Raw_SendRequest_CleanData(*request, kDroppedForRoom);
  }
  Clear(request, sizeof *request);
  request->bUsed = 1;
  request->ucTimeslot = channel.ucTimeslot;
  request->ulCreated = d.ulSlotCounter;
  request->pstMobileInstance = mobile_link;
  request->pstSduBuffer = LinkOf(d.astSduBuffer, sdu);
  request->stHeader.ucTimeslot = channel.ucTimeslot;
  request->stHeader.eSendOption = 6;
  request->stHeader.eAddressType = mobile.eAddressType;
  request->stHeader.ulAddress = mobile.ulAddress;
  request->eEncryptionMode = -1;
  request->ulEncryptedAddress = kNone;
  const std::uint32_t self = LinkOf(d.astSendRequest, request);
  if (at_front) {
    request->pstNext = channel.pstSendQueue;
    if (StructSendRequest* n = LinkTarget(d.astSendRequest, channel.pstSendQueue)) n->pstPrev = self;
    channel.pstSendQueue = self;
    return request;
  }
  std::uint32_t* link = &channel.pstSendQueue;
  std::uint32_t prev = 0;
  std::uint32_t walk = 0;
  for (; *link != 0 && walk < kSendWalkLimit; ++walk) {
    StructSendRequest* r = LinkTarget(d.astSendRequest, *link);
    if (r == nullptr) break;
    prev = *link;
    link = &r->pstNext;
  }
  if (*link != 0) {
    Raw_TraceCheckpoint("CBsUmacLlc::Raw_SendRequest_GetFree", __LINE__);
    Assertion("!\"No end of while!\"");
    Clear(request, sizeof *request);
    if (sdu != nullptr) Clear(sdu, sizeof *sdu);
    return nullptr;
  }
  *link = self;
  request->pstPrev = prev;
  return request;
}

// ---- The BL-ACK wait and the LLC server time-out ---------------------------------------

void CBsUmacLlc::Raw_Instance_EndBlDataWait(StructMobileInstance& mobile, std::uint8_t result) {
  UmacInstanceData& d = *data_;
  StructSendRequest* request = LinkTarget(d.astSendRequest, mobile.pstBlDataSendRequest);
  if (request == nullptr) return;
  TraceValues(0x0008024B, request->stHeader.ulHandle, mobile.ulBlAckDeadline, result, 0);
  const std::uint32_t self = LinkOf(d.astMobileInstance, &mobile);
  if (mobile.ucBlDataQueued != 0) {
    if (StructMobileInstance* p = LinkTarget(d.astMobileInstance, mobile.pstPrevBlData)) {
      p->pstNextBlData = mobile.pstNextBlData;
    } else if (d.pstBlDataWaitList == self) {
      d.pstBlDataWaitList = mobile.pstNextBlData;
    }
    if (StructMobileInstance* n = LinkTarget(d.astMobileInstance, mobile.pstNextBlData))
      n->pstPrevBlData = mobile.pstPrevBlData;
  }
  mobile.pstNextBlData = mobile.pstPrevBlData = 0;
  mobile.ucBlDataQueued = 0;
  mobile.pstBlDataSendRequest = 0;
  mobile.ulBlAckDeadline = kNone;
  mobile.stLlc.bBlDataOutstanding = 0;
  if (result != kKeepRequest) Raw_SendRequest_CleanData(*request, result);
}

void CBsUmacLlc::Raw_SendRequest_LLC_ServerTimeOut() {
  UmacInstanceData& d = *data_;
  const std::uint32_t n = d.ulSlotCounter;
  std::uint32_t link = d.pstBlDataWaitList;
  std::uint32_t walk = 0;
  for (; link != 0 && walk < kMobileWalkLimit; ++walk) {
    StructMobileInstance* m = LinkTarget(d.astMobileInstance, link);
    if (m == nullptr) break;
    link = m->pstNextBlData;  // taken first: handling unlinks the mobile
    if (SlotDifference(n, m->ulBlAckDeadline) <= 2) continue;
    StructSendRequest* request = LinkTarget(d.astSendRequest, m->pstBlDataSendRequest);
    if (request == nullptr) continue;
    const std::uint32_t limit = request->stHeader.eSendOption == 1 ? 1 : Raw_Llc_GetParameter(3);
    if (request->ulTxCount < limit) {
      TraceValues(0x00080278, m->ulAddress, request->stHeader.ulHandle, request->ulTxCount + 1,
                  request->stHeader.ucTimeslot);
      Raw_SendRequest_Dequeue(*request);  // the wait ends
      StructUmacChannel* target = &d.astChannel[request->stHeader.ucTimeslot & 3];
      if (target->ucChannelKind == UmacChannel_Idle) {
        TraceValue(0x02080279, m->ucControlTimeslot);
        target = m->ucControlTimeslot <= 3 && d.astChannel[m->ucControlTimeslot].ucChannelKind == UmacChannel_Ccch
                     ? &d.astChannel[m->ucControlTimeslot]
                     : &d.astChannel[0];
      }
      // Queued again right before the mobile's first request, else at the tail.
      const std::uint32_t self = LinkOf(d.astSendRequest, request);
      std::uint32_t* at = &target->pstSendQueue;
      std::uint32_t prev = 0;
      std::uint32_t w = 0;
      for (; *at != 0 && w < kMobileWalkLimit; ++w) {
        StructSendRequest* r = LinkTarget(d.astSendRequest, *at);
        if (r == nullptr || r->pstMobileInstance == request->pstMobileInstance) break;
        prev = *at;
        at = &r->pstNext;
      }
      if (w == kMobileWalkLimit) {
        Raw_TraceCheckpoint("CBsUmacLlc::Raw_SendRequest_LLC_ServerTimeOut", __LINE__);
        Assertion("!\"No end of while!\"");
        at = &target->pstSendQueue;
        prev = 0;
      }
      request->pstNext = *at;
      request->pstPrev = prev;
      if (StructSendRequest* nx = LinkTarget(d.astSendRequest, *at)) nx->pstPrev = self;
      *at = self;
      request->ucTimeslot = target->ucTimeslot;
      request->stHeader.ucTimeslot = target->ucTimeslot;
      if (StructSduBuffer* sdu = LinkTarget(d.astSduBuffer, request->pstSduBuffer)) sdu->ulSent = 0;
      request->bFragmenting = 0;
      if (target->ucChannelKind != UmacChannel_TchSpeech) request->bFrame18Only = 0;
    } else {
      TraceValues(0x00080276, m->ulAddress, request->stHeader.ulHandle, request->ulTxCount + 1,
                  request->stHeader.ucTimeslot);
      const std::uint8_t sw = request->stHeader.ucSwitchRequest;
      if ((sw & 0x80) != 0 && (sw & 0x3F) != 0 && d.ucPendingSwitchCount < 4) {
        TraceValue(0x02080277, sw);
        d.stPendingSwitches[d.ucPendingSwitchCount++] = request->stHeader;
        request->stHeader.ucSwitchRequest = 0;
      }
      Raw_SendRequest_CleanData(*request, kBlAckMissing);
    }
  }
  if (link != 0 && walk == kMobileWalkLimit) {
    Raw_TraceCheckpoint("CBsUmacLlc::Raw_SendRequest_LLC_ServerTimeOut", __LINE__);
    Assertion("!\"No end of while!\"");
  }
}

// ---- Uplink fragment instances ------------------------------------------------------

void CBsUmacLlc::Raw_Uplink_RemoveFrag(StructUplinkFragment& fragment) {
  UmacInstanceData& d = *data_;
  if (StructMobileInstance* m = LinkTarget(d.astMobileInstance, fragment.pstMobileInstance)) {
    TraceValue(0x0208027F, m->ulAddress);
    m->pstUplinkFragment = 0;
  }
  const std::uint32_t self = LinkOf(d.astUplinkFragment, &fragment);
  for (StructUmacChannel& ch : d.astChannel) {
    std::uint32_t* link = &ch.pstUplinkFragmentList;
    std::uint32_t walk = 0;
    bool found = false;
    for (; *link != 0 && walk < kFragmentWalkLimit; ++walk) {
      if (*link == self) {
        *link = fragment.pstNext;
        if (StructUplinkFragment* n = LinkTarget(d.astUplinkFragment, fragment.pstNext)) n->pstPrev = fragment.pstPrev;
        found = true;
        break;
      }
      StructUplinkFragment* f = LinkTarget(d.astUplinkFragment, *link);
      if (f == nullptr) break;
      link = &f->pstNext;
    }
    if (!found && walk == kFragmentWalkLimit) {
      Raw_TraceCheckpoint("CBsUmacLlc::Raw_Uplink_RemoveFrag", __LINE__);
      Assertion("!\"No end of while!\"");
    }
    if (found) break;
  }
  Clear(static_cast<void*>(&fragment), sizeof fragment);
}

StructUplinkFragment* CBsUmacLlc::Raw_Uplink_GetFrag(StructUmacChannel& channel, StructMobileInstance& mobile,
                                                     std::uint32_t slot) {
  UmacInstanceData& d = *data_;
  const std::uint32_t mobile_link = LinkOf(d.astMobileInstance, &mobile);
  StructUplinkFragment* f = LinkTarget(d.astUplinkFragment, mobile.pstUplinkFragment);
  if (f != nullptr) {
    TraceText(0x0108027A, "Overwrite old OWN fragmentation");
    if (f->pstMobileInstance != mobile_link) {
      Assertion("pstMobileInstance->pstUplinkFragment->pstMobileInstance->ulAddress == pstMobileInstance->ulAddress");
    }
    Raw_Uplink_RemoveFrag(*f);
  } else {
    for (StructUplinkFragment& x : d.astUplinkFragment) {
      if (x.bUsed == 0) {
        f = &x;
        break;
      }
      if (x.pstMobileInstance == mobile_link) {
        TraceText(0x8108027B, "### Raw_Uplink_GetFrag(): Lost uplink fragmentation");
        Raw_Uplink_RemoveFrag(x);
        f = &x;
        break;
      }
    }
    if (f == nullptr) {
      Raw_TraceCheckpoint("CBsUmacLlc::Raw_Uplink_GetFrag", __LINE__);
      f = &d.astUplinkFragment[0];
      for (StructUplinkFragment& x : d.astUplinkFragment)
        if (SlotDifference(x.ulActivitySlot, f->ulActivitySlot) < 0) f = &x;
      TraceText(0x0108027C, "Overwrite old foreign fragmentation");
      Raw_Uplink_RemoveFrag(*f);
    }
  }
  Clear(static_cast<void*>(f), sizeof *f);
  f->bUsed = 1;
  f->ucTimeslot = channel.ucTimeslot;
  f->ulActivitySlot = slot;
  f->pstMobileInstance = mobile_link;
  f->stReassembly.ucGrantIndex = 7;
  for (std::uint32_t& s : f->stReassembly.aulGrantSlot) s = kNone;
  // At the tail of the timeslot's list.
  const std::uint32_t self = LinkOf(d.astUplinkFragment, f);
  std::uint32_t* link = &channel.pstUplinkFragmentList;
  std::uint32_t prev = 0;
  std::uint32_t walk = 0;
  for (; *link != 0 && walk < kFragmentWalkLimit; ++walk) {
    if (*link == self) {
      TraceText(0x8108027D, "Raw_Uplink_GetFrag(): Frag buffer already in list!");
      return f;
    }
    StructUplinkFragment* x = LinkTarget(d.astUplinkFragment, *link);
    if (x == nullptr) break;
    prev = *link;
    link = &x->pstNext;
  }
  if (*link != 0) {
    Raw_TraceCheckpoint("CBsUmacLlc::Raw_Uplink_GetFrag", __LINE__);
    Assertion("!\"No end of while!\"");
    TraceText(0x8108027E, "### Raw_Uplink_GetFrag(): Can not add");
    Clear(static_cast<void*>(f), sizeof *f);
    return nullptr;
  }
  *link = self;
  f->pstPrev = prev;
  mobile.pstUplinkFragment = self;
  return f;
}

StructMobileInstance* CBsUmacLlc::Raw_Uplink_GetUlFragInstance(StructUmacChannel& channel, std::uint32_t slot,
                                                               std::uint8_t bits) {
  UmacInstanceData& d = *data_;
  std::uint32_t link = channel.pstUplinkFragmentList;
  std::uint32_t walk = 0;
  for (; link != 0 && walk < kFragmentWalkLimit; ++walk) {
    StructUplinkFragment* f = LinkTarget(d.astUplinkFragment, link);
    if (f == nullptr) break;
    const StructUplinkReassembly& r = f->stReassembly;
    for (unsigned k = 0; k < 8; ++k) {
      const unsigned i = (r.ucGrantIndex + 8u - k) % 8u;
      if (r.aulGrantSlot[i] == slot && (r.aucGrantOpen[i] & bits) == bits)
        return LinkTarget(d.astMobileInstance, f->pstMobileInstance);
    }
    link = f->pstNext;
  }
  if (link != 0) {
    Raw_TraceCheckpoint("CBsUmacLlc::Raw_Uplink_GetUlFragInstance", __LINE__);
    Assertion("!\"No end of while!\"");
  }
  return nullptr;
}

}  // namespace halyard::umac
