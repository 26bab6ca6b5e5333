// Channel switching: the one operation that changes what a timeslot
// carries. From the old and the new kind it decides what no longer holds
// (queued grants, answers and BL-ACK waits bound to the timeslot, queued
// requests, uplink fragments, the whole record), clears exactly that and
// sets the new kind's direction, flags, assigned mobile and usage marker.
// Layer 3's switch instructions ride on its downlink PDUs.
#include <cstring>

#include "stacks/halyard/umac/bs_umac_llc.h"

namespace halyard::umac {
namespace {

constexpr std::uint32_t kKeepAddress = 0xFFFFFFFFu;
constexpr std::uint32_t kNoMobile = 0xFFFFFFFEu;

// The end-to-end echo ring's header inside the channel's echo area: write
// index, entry count, the wait-for-U-plane flag, read index.
constexpr std::uint32_t kEchoEntries = 170;
void ClearEcho(StructUmacChannel& ch) { std::memset(ch.aucEchoRing, 0, sizeof ch.aucEchoRing); }

struct SwitchArgs {
  std::uint8_t kind;
  std::uint32_t flags;
  bool address;  // the header's address, else none
};
SwitchArgs ArgsOf(std::uint32_t code) {
  if (code == 1) return {UmacChannel_TchFacch, 0, false};
  if (code == 2) return {UmacChannel_TchSpeech, 0, true};
  if (code == 3) return {UmacChannel_TchSpeech, 0x08, true};
  if (code == 4) return {UmacChannel_TchSpeech, 0x42, false};
  if (code <= 13) return {UmacChannel_TchSpeech, 0x02, false};
  if (code == 14) return {UmacChannel_TchSpeech, 0x11, true};
  if (code == 15) return {UmacChannel_TchSpeech, 0x111, true};
  if (code == 16) return {UmacChannel_TchSpeech, 0x20, true};
  return {UmacChannel_TchSpeech, 0, true};
}

}  // namespace

void CBsUmacLlc::Raw_Switch_Channel(std::uint32_t timeslot, std::uint8_t kind) {
  Raw_Switch_Channel(timeslot, kind, 0, kKeepAddress, 0);
}

void CBsUmacLlc::Raw_Switch_ChannelByRequest(std::uint32_t timeslot, const StructSendHeader& h) {
  const std::uint32_t code = h.ucSwitchRequest & 0x3Fu;
  if (code == 0) return;
  std::uint32_t t = timeslot & 3u;
  if (h.eChannelAlloc >= 3 && h.eChannelAlloc <= 8) t = (h.eChannelAlloc - 3u) % 3u + 1u;
  const std::uint8_t target = data_->astChannel[t].ucChannelKind;
  if (target == UmacChannel_Ccch || target == UmacChannel_T1 || target == UmacChannel_Sync || target > 5) {
    TraceValues(0x8008021A, t, h.eChannelAlloc, h.ulHandle, h.ulAddress);
    return;
  }
  const SwitchArgs a = ArgsOf(code);
  Raw_Switch_Channel(t, a.kind, a.flags, a.address ? h.ulAddress : kNoMobile, static_cast<std::uint8_t>(code));
}

void CBsUmacLlc::Raw_Switch_RunPending(std::uint32_t timeslot, bool own_timeslot) {
  UmacInstanceData& d = *data_;
  const std::uint8_t count = d.ucPendingSwitchCount < 4 ? d.ucPendingSwitchCount : 4;
  d.ucPendingSwitchCount = 0;
  StructSendHeader entries[4];
  std::memcpy(entries, d.stPendingSwitches, sizeof entries);
  for (std::uint8_t i = 0; i < count; ++i)
    Raw_Switch_ChannelByRequest(own_timeslot ? entries[i].ucTimeslot : timeslot, entries[i]);
}

void CBsUmacLlc::Raw_Switch_Channel(std::uint32_t timeslot, std::uint8_t kind, std::uint32_t flags,
                                    std::uint32_t address, std::uint8_t code) {
  if (timeslot >= 4) {
    Assertion("4 > ucSlot");
    return;
  }
  UmacInstanceData& d = *data_;
  StructUmacChannel& ch = d.astChannel[timeslot];
  const std::uint8_t old = ch.ucChannelKind;
  const std::uint8_t old_marker = ch.ucTchUsageMarker;
  const std::uint8_t direction = static_cast<std::uint8_t>(flags & 7);
  // The same channel again: only the code and the recording options change.
  if (old == kind && (kind != UmacChannel_TchSpeech || direction == ch.ucTchDirection)) {
    TraceValue(0x02080209, kind);
    if (ch.ucSwitchCode == (code & 0x3F)) return;
    ch.ucSwitchCode = code & 0x3F;
    if ((ch.ucTchOptions & 0x10) == 0 && (flags & 0x10) != 0) {
      ClearEcho(ch);
      if ((flags & 0x100) != 0) ch.aucEchoRing[4] = 1;
    }
    ch.ucTchOptions = static_cast<std::uint8_t>(flags & 0x50);
    TraceValues(0x0008020A, kind, ch.ucSwitchCode, ch.ucTchOptions, 0);
    return;
  }
  std::uint8_t mask = 0xFF;
  if (kind == UmacChannel_TchSpeech && old == UmacChannel_TchSpeech) {
    mask = (old_marker & 0x80) != 0 ? 0xFF : 0x0B;
  } else if ((kind == UmacChannel_TchSpeech && old == UmacChannel_TchFacch) ||
             (kind == UmacChannel_TchFacch && old == UmacChannel_TchSpeech)) {
    mask = direction == 2 ? 0 : 0x0B;
  } else if (kind > UmacChannel_Sync) {
    Assertion("!\"CBsUmacLlc::Raw_Switch_Channel()\"");
  }
  TraceValues(0x0008020C, old, kind, mask, 0);
  auto end_of_walk = [&] {
    Raw_TraceCheckpoint("CBsUmacLlc::Raw_Switch_Channel", __LINE__);
    Assertion("!\"No end of while!\"");
  };
  if ((mask & 0x01) != 0) {
    std::uint32_t link = ch.pstQueuedGrantList;
    std::uint32_t walk = 0;
    for (; link != 0 && walk < kMobileWalkLimit; ++walk) {
      StructMobileInstance* m = LinkTarget(d.astMobileInstance, link);
      if (m == nullptr) break;
      link = m->pstNextGrant;
      Raw_Instance_RemoveFromLists(*m, 2);
    }
    if (link != 0 && walk == kMobileWalkLimit) end_of_walk();
    ch.pstQueuedGrantList = 0;
  }
  if ((mask & 0x02) != 0) {
    std::uint32_t link = d.pstBlDataWaitList;
    std::uint32_t walk = 0;
    for (; link != 0 && walk < kMobileWalkLimit; ++walk) {
      StructMobileInstance* m = LinkTarget(d.astMobileInstance, link);
      if (m == nullptr) break;
      link = m->pstNextBlData;
      StructSendRequest* r = LinkTarget(d.astSendRequest, m->pstBlDataSendRequest);
      if (r == nullptr) {
        Assertion("pstInstance->pstBlDataSendRequest");
        continue;
      }
      if (r->stHeader.ucTimeslot == timeslot) Raw_Instance_EndBlDataWait(*m, 2);
    }
    if (link != 0 && walk == kMobileWalkLimit) end_of_walk();
    link = ch.pstRackList;
    walk = 0;
    for (; link != 0 && walk < kMobileWalkLimit; ++walk) {
      StructMobileInstance* m = LinkTarget(d.astMobileInstance, link);
      if (m == nullptr) break;
      link = m->pstNextRack;
      if (m->eRackNeeded == 0) Assertion("pstInstance->eRackNeeded");
      Raw_Instance_RemoveFromLists(*m, 1);
    }
    if (link != 0 && walk == kMobileWalkLimit) end_of_walk();
    ch.pstRackList = 0;
    link = ch.pstSendQueue;
    walk = 0;
    for (; link != 0 && walk < kSendWalkLimit; ++walk) {
      StructSendRequest* r = LinkTarget(d.astSendRequest, link);
      if (r == nullptr) break;
      link = r->pstNext;
      const StructMobileInstance* m = LinkTarget(d.astMobileInstance, r->pstMobileInstance);
      if (r->stHeader.eSendOption == 6 && (m == nullptr || m->ucBlAckPending == 0)) {
        TraceValue(0x0208020D, m != nullptr ? m->ulAddress : 0);
        Raw_SendRequest_CleanData(*r, 3);
      }
    }
    if (link != 0 && walk == kSendWalkLimit) end_of_walk();
  }
  if ((mask & 0x04) != 0) {
    std::uint32_t rounds = 0;
    for (; ch.pstSendQueue != 0 && rounds < kSendWalkLimit; ++rounds) {
      StructSendRequest* r = LinkTarget(d.astSendRequest, ch.pstSendQueue);
      if (r == nullptr) break;
      if (StructMobileInstance* m = LinkTarget(d.astMobileInstance, r->pstMobileInstance); m && m->ucBlAckPending) {
        TraceValue(0x0208020E, m->ulAddress);
        m->ucBlAckPending = 0;
      }
      const std::uint32_t before = ch.pstSendQueue;
      Raw_SendRequest_CleanData(*r, 3);
      if (ch.pstSendQueue == before) ch.pstSendQueue = r->pstNext;  // not found in the queue: unlink by hand
    }
    if (ch.pstSendQueue != 0 && rounds == kSendWalkLimit) end_of_walk();
  }
  if ((mask & 0x08) != 0) {
    std::uint32_t rounds = 0;
    for (; ch.pstUplinkFragmentList != 0 && rounds < kSendWalkLimit; ++rounds) {
      StructUplinkFragment* f = LinkTarget(d.astUplinkFragment, ch.pstUplinkFragmentList);
      if (f == nullptr) break;
      Raw_Uplink_RemoveFrag(*f);
    }
    if (ch.pstUplinkFragmentList != 0 && rounds == kSendWalkLimit) end_of_walk();
  }
  if ((mask & 0x80) != 0) {
    std::memset(static_cast<void*>(&ch), 0, sizeof ch);
    ch.ucSysinfoVariant[0] = ch.ucSysinfoVariant[1] = 1;
    ch.ulLastGrantedSlot = 0xFFFFFFFFu;
  }
  std::memset(ch.astTraffic, 0, sizeof ch.astTraffic);
  ch.ucTrafficIndex = 4;
  auto next_marker = [&]() -> std::uint8_t {
    std::uint8_t counter = static_cast<std::uint8_t>((d.aucGrantWork[0] + 1) % 64);
    if (counter < 4) counter = 4;
    d.aucGrantWork[0] = counter;
    return counter;
  };
  auto announced = [&]() -> std::uint8_t {
    const std::uint8_t m = old_marker & 0x3F;
    return m < 4 ? 4 : m;
  };
  const std::uint32_t n = d.ulSlotCounter;
  switch (kind) {
    case UmacChannel_TchSpeech:
      ch.ucSwitchCode = code & 0x3F;
      ch.ulLastTchActivity = n;
      ch.ucTchDirection = direction;
      ch.ucTchFlags = static_cast<std::uint8_t>(flags & 0x28);
      ch.ucTchOptions = static_cast<std::uint8_t>(flags & 0x50);
      TraceValue(0x0208020F, ch.ucSwitchCode);
      TraceValue(0x02080210, ch.ucTchDirection);
      TraceValue(0x02080211, ch.ucTchFlags);
      TraceValue(0x02080212, ch.ucTchOptions);
      if ((flags & 0x10) != 0) {
        ClearEcho(ch);
        if ((flags & 0x100) != 0) ch.aucEchoRing[4] = 1;
      }
      if ((flags & 0x40) != 0) {
        std::uint16_t write, fill;
        std::memcpy(&write, ch.aucEchoRing, 2);
        std::memcpy(&fill, ch.aucEchoRing + 2, 2);
        const std::uint16_t read = fill == kEchoEntries ? write : 0;
        std::memcpy(ch.aucEchoRing + 6, &read, 2);
      }
      if (address != kKeepAddress) {
        ch.ulAssignedAddress = address;
        TraceValue(0x02080213, address);
      }
      if ((old_marker & 0x80) != 0) {
        ch.ucTchUsageMarker = announced();
        TraceValue(0x02080214, ch.ucTchUsageMarker);
      } else if (ch.ucChannelKind != UmacChannel_TchSpeech && ch.ucChannelKind != UmacChannel_TchFacch) {
        ch.ucTchUsageMarker = next_marker();
        TraceValue(0x02080215, ch.ucTchUsageMarker);
      }
      break;
    case UmacChannel_TchFacch:
      ch.ulAssignedAddress = 0xFFFFFFFFu;
      ch.ucSwitchCode = code & 0x3F;
      if (ch.ucChannelKind != UmacChannel_TchSpeech) {
        ch.ucTchUsageMarker = (old_marker & 0x80) != 0 ? announced() : next_marker();
        TraceValue((old_marker & 0x80) != 0 ? 0x02080216 : 0x02080217, ch.ucTchUsageMarker);
      }
      break;
    case UmacChannel_T1: {
      // The test's reports count from the first slot of this multiframe.
      T1_Start();
      const TdmaTime t = TdmaOf(n - n % 72);
      TraceValues(0x00080218, t.hn, t.mn, t.fn, t.tn);
      ch.ulAssignedAddress = 0xFFFFFFFFu;
      ch.ucTchUsageMarker = 0;
      ch.ucSwitchCode = 0;
      break;
    }
    case UmacChannel_Sync:
      TraceText(0x01080219, "SYNC mode");
      [[fallthrough]];
    default:
      ch.ulAssignedAddress = 0xFFFFFFFFu;
      ch.ucTchUsageMarker = 0;
      ch.ucSwitchCode = 0;
      break;
  }
  ch.ucTimeslot = static_cast<std::uint8_t>(timeslot);
  ch.ucChannelKind = kind;
}

}  // namespace halyard::umac
