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

// One switch of a timeslot's channel: the same channel only retuned, else
// what the old kind held and the new one does not (a mask by the pair of
// kinds), cleared step by step, and the new kind's fields set.
class CBsUmacLlc::ChannelSwitch {
  // What a switch clears, one bit a step.
  static constexpr std::uint8_t kQueuedGrants = 0x01, kTimeslotWaits = 0x02, kSendQueue = 0x04,
                                kUplinkFragments = 0x08, kWholeRecord = 0x80;
  using Step = void (ChannelSwitch::*)();

 public:
  ChannelSwitch(CBsUmacLlc& llc, std::uint32_t timeslot, std::uint8_t kind, std::uint32_t flags,
                std::uint32_t address, std::uint8_t code)
      : llc_(llc),
        d_(*llc.data_),
        ch_(d_.astChannel[timeslot]),
        timeslot_(timeslot),
        kind_(kind),
        flags_(flags),
        address_(address),
        code_(code),
        old_(ch_.ucChannelKind),
        old_marker_(ch_.ucTchUsageMarker),
        direction_(static_cast<std::uint8_t>(flags & 7)) {}

  void Run() {
    if (old_ == kind_ && (kind_ != UmacChannel_TchSpeech || direction_ == ch_.ucTchDirection)) {
      Retune();
      return;
    }
    const std::uint8_t mask = ClearMask();
    llc_.TraceValues(0x0008020C, old_, kind_, mask, 0);
    static constexpr struct {
      std::uint8_t bit;
      Step step;
    } kClears[] = {
        {kQueuedGrants, &ChannelSwitch::DropQueuedGrants},
        {kTimeslotWaits, &ChannelSwitch::EndTimeslotWaits},
        {kSendQueue, &ChannelSwitch::FlushSendQueue},
        {kUplinkFragments, &ChannelSwitch::DropUplinkFragments},
        {kWholeRecord, &ChannelSwitch::ClearRecord},
    };
    for (const auto& clear : kClears) {
      if ((mask & clear.bit) != 0) (this->*clear.step)();
    }
    std::memset(ch_.astTraffic, 0, sizeof ch_.astTraffic);
    ch_.ucTrafficIndex = 4;
    switch (kind_) {
      case UmacChannel_TchSpeech: SetSpeech(); break;
      case UmacChannel_TchFacch: SetFacch(); break;
      case UmacChannel_T1: SetT1(); break;
      case UmacChannel_Sync:
        llc_.TraceText(0x01080219, "SYNC mode");
        [[fallthrough]];
      default: SetUnassigned(); break;
    }
    ch_.ucTimeslot = static_cast<std::uint8_t>(timeslot_);
    ch_.ucChannelKind = kind_;
  }

 private:
  // The same channel again: only the code and the recording options change.
  void Retune() {
    llc_.TraceValue(0x02080209, kind_);
    if (ch_.ucSwitchCode == (code_ & 0x3F)) return;
    ch_.ucSwitchCode = code_ & 0x3F;
    if ((ch_.ucTchOptions & 0x10) == 0 && (flags_ & 0x10) != 0) StartEchoRecording();
    ch_.ucTchOptions = static_cast<std::uint8_t>(flags_ & 0x50);
    llc_.TraceValues(0x0008020A, kind_, ch_.ucSwitchCode, ch_.ucTchOptions, 0);
  }

  // Speech to speech keeps what an announced channel holds; speech and
  // FACCH swap keeping the record; any other switch clears everything.
  std::uint8_t ClearMask() {
    if (kind_ == UmacChannel_TchSpeech && old_ == UmacChannel_TchSpeech) return (old_marker_ & 0x80) != 0 ? 0xFF : 0x0B;
    if ((kind_ == UmacChannel_TchSpeech && old_ == UmacChannel_TchFacch) ||
        (kind_ == UmacChannel_TchFacch && old_ == UmacChannel_TchSpeech)) {
      return direction_ == 2 ? 0 : 0x0B;
    }
    if (kind_ > UmacChannel_Sync) llc_.Assertion("!\"CBsUmacLlc::Raw_Switch_Channel()\"");
    return 0xFF;
  }

  void EndOfWalk() {
    llc_.Raw_TraceCheckpoint("CBsUmacLlc::Raw_Switch_Channel", __LINE__);
    llc_.Assertion("!\"No end of while!\"");
  }

  void DropQueuedGrants() {
    std::uint32_t link = ch_.pstQueuedGrantList;
    std::uint32_t walk = 0;
    for (; link != 0 && walk < kMobileWalkLimit; ++walk) {
      StructMobileInstance* m = LinkTarget(d_.astMobileInstance, link);
      if (m == nullptr) break;
      link = m->pstNextGrant;
      llc_.Raw_Instance_RemoveFromLists(*m, 2);
    }
    if (link != 0 && walk == kMobileWalkLimit) EndOfWalk();
    ch_.pstQueuedGrantList = 0;
  }

  // What waits on this timeslot: BL-DATA waits sent on it, the random-access
  // answers, and the requests whose BL-ACK nobody waits for any more.
  void EndTimeslotWaits() {
    EndBlDataWaits();
    DropRackList();
    CleanUnawaitedAcks();
  }

  void EndBlDataWaits() {
    std::uint32_t link = d_.pstBlDataWaitList;
    std::uint32_t walk = 0;
    for (; link != 0 && walk < kMobileWalkLimit; ++walk) {
      StructMobileInstance* m = LinkTarget(d_.astMobileInstance, link);
      if (m == nullptr) break;
      link = m->pstNextBlData;
      StructSendRequest* r = LinkTarget(d_.astSendRequest, m->pstBlDataSendRequest);
      if (r == nullptr) {
        llc_.Assertion("pstInstance->pstBlDataSendRequest");
        continue;
      }
      if (r->stHeader.ucTimeslot == timeslot_) llc_.Raw_Instance_EndBlDataWait(*m, 2);
    }
    if (link != 0 && walk == kMobileWalkLimit) EndOfWalk();
  }

  void DropRackList() {
    std::uint32_t link = ch_.pstRackList;
    std::uint32_t walk = 0;
    for (; link != 0 && walk < kMobileWalkLimit; ++walk) {
      StructMobileInstance* m = LinkTarget(d_.astMobileInstance, link);
      if (m == nullptr) break;
      link = m->pstNextRack;
      if (m->eRackNeeded == 0) llc_.Assertion("pstInstance->eRackNeeded");
      llc_.Raw_Instance_RemoveFromLists(*m, 1);
    }
    if (link != 0 && walk == kMobileWalkLimit) EndOfWalk();
    ch_.pstRackList = 0;
  }

  void CleanUnawaitedAcks() {
    std::uint32_t link = ch_.pstSendQueue;
    std::uint32_t walk = 0;
    for (; link != 0 && walk < kSendWalkLimit; ++walk) {
      StructSendRequest* r = LinkTarget(d_.astSendRequest, link);
      if (r == nullptr) break;
      link = r->pstNext;
      const StructMobileInstance* m = LinkTarget(d_.astMobileInstance, r->pstMobileInstance);
      if (r->stHeader.eSendOption == 6 && (m == nullptr || m->ucBlAckPending == 0)) {
        llc_.TraceValue(0x0208020D, m != nullptr ? m->ulAddress : 0);
        llc_.Raw_SendRequest_CleanData(*r, 3);
      }
    }
    if (link != 0 && walk == kSendWalkLimit) EndOfWalk();
  }

  void FlushSendQueue() {
    std::uint32_t rounds = 0;
    for (; ch_.pstSendQueue != 0 && rounds < kSendWalkLimit; ++rounds) {
      StructSendRequest* r = LinkTarget(d_.astSendRequest, ch_.pstSendQueue);
      if (r == nullptr) break;
      if (StructMobileInstance* m = LinkTarget(d_.astMobileInstance, r->pstMobileInstance); m && m->ucBlAckPending) {
        llc_.TraceValue(0x0208020E, m->ulAddress);
        m->ucBlAckPending = 0;
      }
      const std::uint32_t before = ch_.pstSendQueue;
      llc_.Raw_SendRequest_CleanData(*r, 3);
      if (ch_.pstSendQueue == before) ch_.pstSendQueue = r->pstNext;  // not found in the queue: unlink by hand
    }
    if (ch_.pstSendQueue != 0 && rounds == kSendWalkLimit) EndOfWalk();
  }

  void DropUplinkFragments() {
    std::uint32_t rounds = 0;
    for (; ch_.pstUplinkFragmentList != 0 && rounds < kSendWalkLimit; ++rounds) {
      StructUplinkFragment* f = LinkTarget(d_.astUplinkFragment, ch_.pstUplinkFragmentList);
      if (f == nullptr) break;
      llc_.Raw_Uplink_RemoveFrag(*f);
    }
    if (ch_.pstUplinkFragmentList != 0 && rounds == kSendWalkLimit) EndOfWalk();
  }

  void ClearRecord() {
    std::memset(static_cast<void*>(&ch_), 0, sizeof ch_);
    ch_.ucSysinfoVariant[0] = ch_.ucSysinfoVariant[1] = 1;
    ch_.ulLastGrantedSlot = 0xFFFFFFFFu;
  }

  void StartEchoRecording() {
    ClearEcho(ch_);
    if ((flags_ & 0x100) != 0) ch_.aucEchoRing[4] = 1;
  }

  // A new usage marker, 4 to 63, from the instance's counter.
  std::uint8_t NextMarker() {
    std::uint8_t counter = static_cast<std::uint8_t>((d_.aucGrantWork[0] + 1) % 64);
    if (counter < 4) counter = 4;
    d_.aucGrantWork[0] = counter;
    return counter;
  }
  // The marker of a channel announced before the switch.
  std::uint8_t AnnouncedMarker() const {
    const std::uint8_t m = old_marker_ & 0x3F;
    return m < 4 ? 4 : m;
  }

  void SetSpeech() {
    ch_.ucSwitchCode = code_ & 0x3F;
    ch_.ulLastTchActivity = d_.ulSlotCounter;
    ch_.ucTchDirection = direction_;
    ch_.ucTchFlags = static_cast<std::uint8_t>(flags_ & 0x28);
    ch_.ucTchOptions = static_cast<std::uint8_t>(flags_ & 0x50);
    llc_.TraceValue(0x0208020F, ch_.ucSwitchCode);
    llc_.TraceValue(0x02080210, ch_.ucTchDirection);
    llc_.TraceValue(0x02080211, ch_.ucTchFlags);
    llc_.TraceValue(0x02080212, ch_.ucTchOptions);
    if ((flags_ & 0x10) != 0) StartEchoRecording();
    if ((flags_ & 0x40) != 0) {
      std::uint16_t write, fill;
      std::memcpy(&write, ch_.aucEchoRing, 2);
      std::memcpy(&fill, ch_.aucEchoRing + 2, 2);
      const std::uint16_t read = fill == kEchoEntries ? write : 0;
      std::memcpy(ch_.aucEchoRing + 6, &read, 2);
    }
    if (address_ != kKeepAddress) {
      ch_.ulAssignedAddress = address_;
      llc_.TraceValue(0x02080213, address_);
    }
    if ((old_marker_ & 0x80) != 0) {
      ch_.ucTchUsageMarker = AnnouncedMarker();
      llc_.TraceValue(0x02080214, ch_.ucTchUsageMarker);
    } else if (ch_.ucChannelKind != UmacChannel_TchSpeech && ch_.ucChannelKind != UmacChannel_TchFacch) {
      ch_.ucTchUsageMarker = NextMarker();
      llc_.TraceValue(0x02080215, ch_.ucTchUsageMarker);
    }
  }

  void SetFacch() {
    ch_.ulAssignedAddress = 0xFFFFFFFFu;
    ch_.ucSwitchCode = code_ & 0x3F;
    if (ch_.ucChannelKind != UmacChannel_TchSpeech) {
      ch_.ucTchUsageMarker = (old_marker_ & 0x80) != 0 ? AnnouncedMarker() : NextMarker();
      llc_.TraceValue((old_marker_ & 0x80) != 0 ? 0x02080216 : 0x02080217, ch_.ucTchUsageMarker);
    }
  }

  // The test's reports count from the first slot of this multiframe.
  void SetT1() {
    const std::uint32_t n = d_.ulSlotCounter;
    llc_.T1_Start();
    const TdmaTime t = TdmaOf(n - n % 72);
    llc_.TraceValues(0x00080218, t.hn, t.mn, t.fn, t.tn);
    SetUnassigned();
  }

  void SetUnassigned() {
    ch_.ulAssignedAddress = 0xFFFFFFFFu;
    ch_.ucTchUsageMarker = 0;
    ch_.ucSwitchCode = 0;
  }

  CBsUmacLlc& llc_;
  UmacInstanceData& d_;
  StructUmacChannel& ch_;
  const std::uint32_t timeslot_;
  const std::uint8_t kind_;
  const std::uint32_t flags_, address_;
  const std::uint8_t code_, old_, old_marker_, direction_;
};

void CBsUmacLlc::Raw_Switch_Channel(std::uint32_t timeslot, std::uint8_t kind, std::uint32_t flags,
                                    std::uint32_t address, std::uint8_t code) {
  if (timeslot >= 4) {
    Assertion("4 > ucSlot");
    return;
  }
  ChannelSwitch(*this, timeslot, kind, flags, address, code).Run();
}

}  // namespace halyard::umac
