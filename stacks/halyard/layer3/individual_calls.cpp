// The steps of an individual call between two mobiles of the cell: the
// start (D-CALL PROCEEDING to the caller, D-SETUP to the called party on
// every candidate timeslot), the alert (D-ALERT) and the connect (traffic
// channels, D-CONNECT, D-CONNECT ACK), and the called party's U-ALERT and
// U-CONNECT (EN 300 392-2 14.5.1.1). The instrument's own subscriber as a
// party is emulated: nothing is sent to it and its side counts as answered.
#include <algorithm>
#include <cstring>

#include "stacks/halyard/layer3/bs_simple_l3.h"
#include "stacks/halyard/layer3/call_timers.h"
#include "stacks/halyard/layer3/l3_handlers.h"

namespace halyard::l3 {

namespace {

constexpr std::uint32_t kAmbienceListening = 3;

StructL2Header CallerHeader(const StructPendingCall& p) {
  StructL2Header h{};
  std::memcpy(&h, p.CallerHeader, sizeof h);
  return h;
}

std::uint8_t ActivationAllocation(std::uint8_t channel) { return static_cast<std::uint8_t>(std::max<int>(channel, 1) + 5); }

}  // namespace

bool CL3Handlers::Raw_Call_Pending_StartP2P(StructPendingCall& p) {
  StructSimpleL3Instance& r = R();
  p.CallIdentifier = NextCallIdentifier(r.usCallIdentifier);
  l3_.TraceValues(p.CallIdentifier, p.CallingParty.Address.Ssi, p.CalledParty.Address.Ssi, p.DestinationTimeslots);
  if (p.CallOption == CallOptions_P2P_NoOrginatorInCell) {
    l3_.TraceText("CallOptions_P2P_NoOrginatorInCell: Emulate P2P D-CALL PROCEED succesfully send");
    p.ProgressFlags |= kCallerReached;
  } else {
    StructTetraDllSap& request = l3_.NewRequest(TETRA_D_CALL_PROCEEDING_REQUEST);
    W(request, 1) = p.CallIdentifier;
    W(request, 2) = p.HookMethod == 0 ? 3 : SetupPhaseCode();
    W(request, 3) = p.HookMethod;
    W(request, 4) = p.SimplexDuplex;
    if ((p.ProgressFlags & kSendBasicService) != 0) {
      l3_.TraceText("Send call modification");
      W(request, 5) = 1;
      PutPendingBasicService(request, 6, p);
    }
    W(request, 11) = 1;
    W(request, 12) = 0;
    if (!l3_.Raw_BuildL2Msg(CallerHeader(p), 0, 0, 0, 0)) {
      l3_.TraceText("Can not send to orginator");
      p.DestinationTimeslots = 0;
      return false;
    }
    p.CallerMessageNumber = l3_.LastMessageNumber();
  }
  if (p.CallOption == CallOptions_P2P_NoTerminatorInCell) {
    l3_.TraceText("CallOptions_P2P_NoTerminatorInCell: Emulate P2P setup succesfully send");
    p.ProgressFlags |= kCalledReached;
  } else {
    if ((p.DestinationTimeslots & 0x0F) == 0) {
      l3_.TraceText("Can not send to terminator");
      p.DestinationTimeslots = 0;
      return false;
    }
    if (p.CalledParty.KeyKind != 0 && p.CalledParty.Address.eAddressType != 1) {
      l3_.TraceText("Air-interface key for the called party: not provided (no key service)");
    }
    std::size_t sent = 0;
    for (std::uint8_t ts = 0; ts < 4; ++ts) {
      if ((p.DestinationTimeslots >> ts & 1) == 0) continue;
      StructTetraDllSap& request = l3_.NewRequest(TETRA_D_SETUP_REQUEST);
      W(request, 1) = p.CallIdentifier;
      W(request, 2) = CallTimeOutCode();
      W(request, 3) = p.HookMethod;
      W(request, 4) = p.SimplexDuplex;
      PutPendingBasicService(request, 5, p);
      W(request, 10) = 1;
      W(request, 12) = p.CallPriority;
      if (p.SupplementaryService == kAmbienceListening) {
        l3_.TraceText("Ambiant listing call....");
        W(request, 18) = 1;
        W(request, 19) = 3;
      }
      PutPartyAddress(request, 22, p.CallingParty);
      const std::uint8_t option = (p.DestinationTimeslots & 0x80) != 0 ? 3 : 0;
      if (l3_.Raw_BuildL2Msg(p.CalledParty, ts, option, 0, 0, 0) && sent < 4) {
        p.CalledMessageNumbers[sent++] = l3_.LastMessageNumber();
      }
    }
    if (sent == 0) {
      l3_.TraceText("Can not send to terminator");
      p.DestinationTimeslots = 0;
      return false;
    }
  }
  p.eOperation = PendingCall_Setup;
  p.Deadline_s = l3_.Now() + kStepTimeOut_s;
  return true;
}

bool CL3Handlers::Raw_Call_Pending_Alert(StructPendingCall& p) {
  l3_.TraceValues(p.CallIdentifier, p.ProgressFlags, p.eOperation, 0);
  if (p.CallOption == CallOptions_P2P_NoOrginatorInCell) {
    l3_.TraceText("CallOptions_P2P_NoOrginatorInCell: No D-ALERT waiting for U-CONNECT");
  } else {
    StructTetraDllSap& request = l3_.NewRequest(TETRA_D_ALERT_REQUEST);
    W(request, 1) = p.CallIdentifier;
    W(request, 2) = SetupPhaseCode();
    W(request, 3) = p.SimplexDuplex;
    if ((p.ProgressFlags & kSendBasicService) != 0) {
      W(request, 5) = 1;
      PutPendingBasicService(request, 6, p);
    }
    if (!l3_.Raw_BuildL2Msg(CallerHeader(p), 0, 0, 0, 0)) {
      l3_.TraceText("Can not send to orginator");
      return false;
    }
    p.CallerMessageNumber = l3_.LastMessageNumber();
    l3_.TraceValue(p.CallerMessageNumber);
  }
  p.Deadline_s = l3_.Now() + Calls().SetupTimeOut_s();
  p.eOperation = PendingCall_Alerting;
  if (p.FrontEndRequest != 0) {
    if (StructPendingUserRequest* u = Requests().Raw_SL3_GetPendingUserRequest(p.FrontEndRequest)) {
      u->Deadline_s = std::max(u->Deadline_s, p.Deadline_s) + kStepTimeOut_s;
      l3_.TraceValue(static_cast<std::uint32_t>(u->Deadline_s));
    }
  }
  return true;
}

// One traffic channel of the connect step: `position` 0 carries the
// caller's side, 1 the called party's of a duplex call.
bool CL3Handlers::ConnectChannel(StructPendingCall& p, std::uint8_t position) {
  StructSimpleL3Instance& r = R();
  const std::uint8_t number = p.ucCall[position];
  if (number >= 4) return false;
  StructSimpleL3Channel& ch = r.astChannel[number];
  StructChannelCall& call = ch.stCall;
  if (ch.eStatus != ChannelState_Idle) Assertion("ChannelState_Idle == pstCh->eStatus");
  const bool duplex = p.SimplexDuplex == 1;
  ch.eStatus = ChannelState_TCH_SPEECH;
  ch.MismatchDeadline_s = 0;
  call.CallKind = duplex ? 3 : 2;
  call.ChannelUsage = duplex ? 3 : 2;
  call.CallIdentifier = p.CallIdentifier;
  if (l3_.SimplifiedConfiguration()) {
    const std::uint32_t speech_tx = r.stConfig.ulSpeechTxStatus;
    if (p.FrontEndRequest != 0) {
      call.ChannelUsage = p.ChannelUsage;
    } else if (!duplex) {
      call.ChannelUsage = speech_tx == 8 ? 0x0E : 2;
    } else {
      call.ChannelUsage = speech_tx >= 9 && speech_tx <= 13 ? static_cast<std::uint8_t>(0x11 + (speech_tx - 9)) : 0x10;
    }
  }
  call.HookFlags = (p.HookMethod == 1 ? 1u : 0u) | (p.SupplementaryService == kAmbienceListening ? 2u : 0u);
  call.TalkerPriority = 0;
  call.CallReference = p.CallReference != 0 ? p.CallReference : p.CallIdentifier;
  call.CallPriority = static_cast<std::uint8_t>(p.CallPriority);
  const bool caller_talks = position == 0 && (p.FrontEndRequest == 0 || !duplex) &&
                            p.SupplementaryService != kAmbienceListening && (p.HookMethod == 0 || duplex);
  call.stDestSsi = caller_talks ? p.CalledParty : p.CallingParty;
  call.stSrcSsi = caller_talks ? p.CallingParty : p.CalledParty;
  call.stDestSsi.KeyKind = call.stSrcSsi.KeyKind = call.KeyKind = p.KeyKind;
  call.CallDeadline_s = CallDeadlineFromNow();
  call.LateEntry_s = 0;
  call.CallOption = static_cast<std::int8_t>(p.CallOption);
  call.EmulatedParty = EmulatedPartyOf(p);
  l3_.TraceValues(ch.ChannelNumber, call.CallKind, call.CallIdentifier, call.ChannelUsage);
  l3_.OnCallEvent(ch, 1);
  return true;
}

bool CL3Handlers::Raw_Call_Pending_Connect(StructPendingCall& p) {
  StructSimpleL3Instance& r = R();
  l3_.TraceValues(p.CallIdentifier, p.ProgressFlags, p.ucCall[0], p.ucCall[1]);
  // The encryption of the call's channels decides the basic service byte.
  bool encrypted = p.EncryptionFlag == 1;
  for (const std::uint8_t n : p.ucCall) {
    if (n < 4 && r.astChannel[n].stCall.ChannelUsage == 4) encrypted = r.aucSpeechState[n] == 2;
  }
  const std::uint32_t low = p.CircuitModeType == 0 ? p.SpeechService : p.SlotsPerFrame;
  const auto b = static_cast<std::uint8_t>((p.CircuitModeType & 7) << 5 | (encrypted ? 0x10 : 0) |
                                           (p.CommunicationType & 3) << 2 | (low & 3));
  for (std::uint8_t position = 0; position < 2; ++position) {
    if (ConnectChannel(p, position)) r.astChannel[p.ucCall[position]].stCall.BasicService = b;
  }
  auto fail = [&] {
    for (const std::uint8_t n : p.ucCall) {
      if (n < 4) Raw_Channel_Clear(r.astChannel[n]);
    }
    return false;
  };
  if (p.ucCall[0] >= 4) return fail();
  StructSimpleL3Channel& c0 = r.astChannel[p.ucCall[0]];
  bool connect_sent = false;
  if (p.CallOption == CallOptions_P2P_NoOrginatorInCell) {
    l3_.TraceText("CallOptions_P2P_NoOrginatorInCell: Do not build D-CONNECT");
  } else {
    StructTetraDllSap& request = l3_.NewRequest(TETRA_D_CONNECT_REQUEST);
    W(request, 1) = c0.stCall.CallIdentifier;
    W(request, 2) = CallTimeOutCode();
    W(request, 3) = p.HookMethod;
    W(request, 4) = p.SimplexDuplex;
    const bool caller_granted =
        c0.stCall.CallKind == 3 || c0.stCall.stSrcSsi.Address.Ssi == p.CallingParty.Address.Ssi;
    W(request, 5) = caller_granted ? 0 : 3;
    if ((p.ProgressFlags & kSendBasicService) != 0) {
      W(request, 10) = 1;
      W(request, 11) = c0.stCall.CallPriority;
      W(request, 12) = 1;
      PutBasicService(request, 13, c0.stCall.BasicService);
    }
    StructL2Header h = CallerHeader(p);
    h.ucEncryption = c0.stCall.KeyKind;
    if (!l3_.Raw_BuildL2Msg(h, 3, 0, ActivationAllocation(c0.ChannelNumber), SpeechUsage(c0, c0.stCall.ChannelUsage))) {
      return fail();
    }
    connect_sent = true;
  }
  const bool terminator_emulated = p.CallOption == CallOptions_P2P_NoTerminatorInCell;
  if ((p.DestinationTimeslots & 0x0F) == 0 && !terminator_emulated) return fail();
  if (terminator_emulated) {
    l3_.TraceText("CallOptions_P2P_NoTerminatorInCell: Do not build D-CONNECT ACK");
  } else {
    const bool two = p.ucCall[1] < 4;
    StructSimpleL3Channel& c = two ? r.astChannel[p.ucCall[1]] : c0;
    std::uint8_t a = connect_sent ? 0 : c0.stCall.ChannelUsage;
    StructTetraDllSap& request = l3_.NewRequest(TETRA_D_CONNECT_ACK_REQUEST);
    W(request, 1) = c.stCall.CallIdentifier;
    W(request, 2) = CallTimeOutCode();
    W(request, 3) = 3;
    const bool duplex = c.stCall.CallKind == 3;
    if (duplex || c.stCall.stSrcSsi.Address.Ssi == p.CalledParty.Address.Ssi) {
      W(request, 3) = 0;
      const std::uint8_t code = a & 0x3F;
      const bool keep = duplex ? (code == 3 || (code >= 16 && code <= 25))
                               : (code == 0 || code == 2 || code == 14 || code == 15);
      if (!keep) {
        const std::uint32_t speech_tx = r.stConfig.ulSpeechTxStatus;
        const bool special = l3_.SimplifiedConfiguration() && (speech_tx == 2 || speech_tx == 8);
        a = duplex ? (special ? 0x10 : 3) : (special ? 0x0E : 2);
        c.stCall.ChannelUsage = a;
      }
    }
    a = SpeechUsage(c, a);
    const std::uint8_t lowest = static_cast<std::uint8_t>(__builtin_ctz(p.DestinationTimeslots & 0x0F));
    if (!l3_.Raw_BuildL2Msg(p.CalledParty, lowest, 3, 0, ActivationAllocation(c.ChannelNumber),
                            two ? c.stCall.ChannelUsage : a)) {
      return fail();
    }
  }
  l3_.TraceValue(p.CallIdentifier);
  Raw_Call_FreePending(p, 0);
  return true;
}

// ---- The called party's answers ------------------------------------------------------------

// A change of the basic service by the called party: simplex for duplex and
// clear for encrypted (or the reverse), and speech service or slots per
// frame 0, are taken over; anything else refuses the call (cause 7).
bool CL3Handlers::CompareBasicService(StructPendingCall& p, const StructTetraDllSap& ind, std::size_t simplex_word,
                                      std::size_t flag_word, std::size_t at) {
  auto take = [&](std::uint32_t& field, std::uint32_t value) {
    field = value;
    p.ucCall[1] = 255;
    p.ProgressFlags |= kSendBasicService;
  };
  auto refuse = [&](const char* text) {
    if (text != nullptr) l3_.TraceText(text);
    Calls().Raw_Call_Pending_Release(p, DISCONNECT_CAUSE_INCOMPATIBLE_TRAFFIC_CASE,
                                     DISCONNECT_CAUSE_INCOMPATIBLE_TRAFFIC_CASE, nullptr, nullptr);
    return false;
  };
  if (W(ind, simplex_word) != p.SimplexDuplex) {
    if (W(ind, simplex_word) != 0) return refuse("Do not accept duplex call");
    take(p.SimplexDuplex, 0);
  }
  if (W(ind, flag_word) != 1) return true;
  if (W(ind, at) != p.EncryptionFlag) take(p.EncryptionFlag, W(ind, at));
  if (W(ind, at + 1) != p.CommunicationType) return refuse(nullptr);
  if (W(ind, at + 2) != p.CircuitModeType) return refuse(nullptr);
  if (p.CircuitModeType == 0) {
    if (W(ind, at + 3) != p.SpeechService) {
      if (W(ind, at + 3) != 0) return refuse("Do not accept SpeechService");
      take(p.SpeechService, 0);
    }
  } else if (W(ind, at + 4) != p.SlotsPerFrame) {
    if (W(ind, at + 4) != 0) return refuse("Do not accept SlotsPerFrame");
    take(p.SlotsPerFrame, 0);
  }
  return true;
}

void CL3Handlers::Raw_Handle_ConnectIndication() {
  StructSimpleL3Instance& r = R();
  const StructTetraDllSap& ind = r.stIndication;
  const StructL2Header h = l3_.ReceivedHeader();
  const auto cid = static_cast<std::uint16_t>(Lo(ind, 1));
  StructMsInstance* ms = l3_.Mobiles().Raw_Instance_Get(h.ulAddress, l3_.CellMcc(), l3_.CellMnc(), false);
  StructPendingCall* p = nullptr;
  for (StructPendingCall& c : r.stPendingCall) {
    if (c.eOperation >= PendingCall_Setup && c.eOperation <= PendingCall_Connecting && c.CallIdentifier == cid) p = &c;
  }
  if (ms == nullptr || p == nullptr || p->CalledParty.Address.Ssi != h.ulAddress) {
    l3_.TraceValues(cid, h.ulAddress, p != nullptr ? p->CalledParty.Address.Ssi : 0, 0);
    ReplyRelease(cid, DISCONNECT_CAUSE_NOT_DEFINED, 0, 0);
    return;
  }
  if (!CompareBasicService(*p, ind, 3, 4, 5)) return;
  p->ProgressFlags |= kConnected;
  p->DestinationTimeslots = static_cast<std::uint8_t>(1u << (h.ucTimeslot & 3));
  if ((p->ProgressFlags & kCalledReached) == 0) {
    l3_.TraceText("Ignore finisching sending D-SETUP");
    p->ProgressFlags |= kCalledReached;
    std::memset(p->CalledMessageNumbers, 0, sizeof p->CalledMessageNumbers);
  }
  if (p->SupplementaryService == kAmbienceListening && !(W(ind, 10) == 1 && W(ind, 11) == 0)) {
    l3_.TraceText(W(ind, 10) == 1 ? "Peer rejected AL operation" : "No AL ACK PDU in U-Connect, stop call here...");
    Calls().Raw_Call_Pending_Release(*p, DISCONNECT_CAUSE_CALL_REJECTED_BY_CALLED_PARTY,
                                     DISCONNECT_CAUSE_CALL_REJECTED_BY_CALLED_PARTY, nullptr, nullptr);
    return;
  }
  if ((p->ProgressFlags & (kCallerReached | kCalledReached)) != (kCallerReached | kCalledReached)) {
    l3_.TraceValue(p->ProgressFlags);  // the caller's side finishes it
    return;
  }
  if (!Raw_Call_Pending_Connect(*p)) {
    Calls().Raw_Call_Pending_Release(*p, DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE,
                                     DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE, nullptr, nullptr);
    return;
  }
  Requests().Raw_SL3_InstanceUserRequestResult(ms, UserRequest_VoiceCall, ucResult_L3ResultPduOk);
  if (p->eOperation != PendingCall_None) Raw_Call_FreePending(*p, 0);
}

void CL3Handlers::Raw_Handle_AlertIndication() {
  StructSimpleL3Instance& r = R();
  const StructTetraDllSap& ind = r.stIndication;
  const StructL2Header h = l3_.ReceivedHeader();
  const auto cid = static_cast<std::uint16_t>(Lo(ind, 1));
  StructPendingCall* p = nullptr;
  for (StructPendingCall& c : r.stPendingCall) {
    if (c.eOperation >= PendingCall_Setup && c.eOperation <= PendingCall_Connecting && c.CallIdentifier == cid) p = &c;
  }
  if (p == nullptr || p->CalledParty.Address.Ssi != h.ulAddress) {
    ReplyRelease(cid, DISCONNECT_CAUSE_NOT_DEFINED, 0, 0);
    return;
  }
  if (p->HookMethod == 0) {
    l3_.TraceText("Modify call to hook");
    p->HookMethod = 1;
  }
  if (!CompareBasicService(*p, ind, 2, 3, 4)) return;
  p->ProgressFlags |= kAlerted;
  p->DestinationTimeslots = static_cast<std::uint8_t>(1u << (h.ucTimeslot & 3));
  if ((p->ProgressFlags & kCalledReached) == 0) {
    l3_.TraceText("Ignore finisching sending D-SETUP");
    p->ProgressFlags |= kCalledReached;
    std::memset(p->CalledMessageNumbers, 0, sizeof p->CalledMessageNumbers);
  }
  if ((p->ProgressFlags & (kCallerReached | kCalledReached)) == (kCallerReached | kCalledReached) &&
      !Raw_Call_Pending_Alert(*p)) {
    Calls().Raw_Call_Pending_Release(*p, DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE,
                                     DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE, nullptr, nullptr);
  }
}

}  // namespace halyard::l3
