// Transmission control on a traffic channel (EN 300 392-2 14.5.2): the
// floor given on U-TX DEMAND, taken back on U-TX CEASED or by force, the
// owners of a group call, and the call-control indications that steer or
// end a call (U-INFO, U-DISCONNECT, U-RELEASE).
#include <cstring>

#include "stacks/halyard/layer3/bs_simple_l3.h"
#include "stacks/halyard/layer3/call_owners.h"
#include "stacks/halyard/layer3/call_timers.h"
#include "stacks/halyard/layer3/l3_handlers.h"

namespace halyard::l3 {

namespace {

enum TransmissionGrant : std::uint32_t {
  Grant_Granted = 0,
  Grant_NotGranted = 1,
  Grant_GrantedToOther = 3,
};

enum CallKind : std::uint32_t {
  CallKind_Group = 1,
  CallKind_Simplex = 2,
  CallKind_Duplex = 3,
};

enum ConfirmWait : std::uint32_t {
  ConfirmWait_Interrupt = 1,
  ConfirmWait_Grant = 2,
};

constexpr std::uint8_t kCauseMessageEncrypted = 4;
constexpr std::uint8_t kCauseMessageClear = 20;
constexpr std::uint8_t kCauseWrongCallIdentifier = 10;
constexpr std::uint8_t kCauseUnknownCall = 23;

bool Internal(const StructCallParty& p) { return (p.Address.eAddressType & TetraAddress_Mask) == TetraAddress_Internal; }
bool InCall(const StructSimpleL3Channel& c) {
  return c.eStatus == ChannelState_TCH_SPEECH || c.eStatus == ChannelState_HangTime;
}
std::uint8_t OptionOnChannel(const StructSimpleL3Channel& c) { return c.eStatus == ChannelState_TCH_SPEECH ? 2 : 3; }

}  // namespace

// ---- Helpers ------------------------------------------------------------------------------

StructSimpleL3Channel& CL3Handlers::ChannelOfMessage() {
  return R().astChannel[l3_.ReceivedHeader().ucTimeslot & 3];
}

// The call's encryption agrees with the message's: both clear or both encrypted.
bool CL3Handlers::EncryptionConsistent(const StructSimpleL3Channel& ch) const {
  const std::uint8_t e = l3_.ReceivedHeader().ucEncryption;
  return (ch.stCall.KeyKind != 0) == (e == 1 || e == 2);
}

void CL3Handlers::ReplyRelease(std::uint16_t call_identifier, std::uint8_t cause, std::uint8_t send_option,
                               std::uint8_t allocation) {
  StructTetraDllSap& request = l3_.NewRequest(TETRA_D_RELEASE_REQUEST);
  W(request, 1) = call_identifier;
  W(request, 2) = cause;
  l3_.Raw_BuildL2Msg(l3_.ReceivedHeader(), send_option, 0, allocation, 0);
}

// A party address element (transmitting or calling party) at `flag_word`:
// flag, address type, SSI, extension, then the external number's flag,
// count and digits.
void CL3Handlers::PutPartyAddress(StructTetraDllSap& request, std::size_t flag_word,
                                       const StructCallParty& party) {
  CPartyAddressing addressing(l3_.Mobiles());
  std::uint8_t count = 0;
  std::uint32_t digits[24] = {};
  const GeneratedAddress& a = addressing.Raw_Generate_Address(party.Address, &count, digits);
  W(request, flag_word) = 1;
  W(request, flag_word + 1) = a.Type;
  W(request, flag_word + 2) = a.Ssi;
  W(request, flag_word + 3) = a.Mcc | static_cast<std::uint32_t>(a.Mnc) << 16;
  if (count != 0) {
    W(request, flag_word + 4) = 1;
    W(request, flag_word + 5) = count;
    for (std::size_t k = 0; k < count; ++k) W(request, flag_word + 6 + k) = digits[k];
  }
}

// Usage codes 14 and 15 (encrypted speech) follow the channel's encryption;
// the speech-state byte of the timeslot keeps it.
std::uint8_t CL3Handlers::SpeechUsage(StructSimpleL3Channel& ch, std::uint8_t usage) {
  const std::uint8_t code = usage & 0x3F;
  if (code != 14 && code != 15) return usage;
  const std::uint8_t speech = (ch.stCall.BasicService & 0x10) != 0 ? 2 : 1;
  R().aucSpeechState[ch.ChannelNumber & 3] = speech;
  return static_cast<std::uint8_t>((usage & 0xC0) | (speech == 2 ? 15 : 14));
}

bool CL3Handlers::IsParty(const StructSimpleL3Channel& ch, std::uint32_t ssi) const {
  return ch.stCall.stSrcSsi.Address.Ssi == ssi || ch.stCall.stDestSsi.Address.Ssi == ssi;
}

// A call-control message for no call on its timeslot, or for another call
// there, is answered with D-RELEASE; true when it was refused so.
bool CL3Handlers::RefusedOffCall(const StructSimpleL3Channel& ch, std::uint16_t cid, std::uint8_t idle_allocation) {
  if (!InCall(ch)) {
    ReplyRelease(cid, DISCONNECT_CAUSE_NOT_DEFINED, 3, idle_allocation);
    return true;
  }
  if (cid != ch.stCall.CallIdentifier) {
    ReplyRelease(cid, kCauseWrongCallIdentifier, OptionOnChannel(ch), 1);
    return true;
  }
  return false;
}

// A message whose encryption differs from the call's is answered with
// D-RELEASE naming what the message was; true when it was refused so.
bool CL3Handlers::RefusedForEncryption(const StructSimpleL3Channel& ch, std::uint16_t cid) {
  if (EncryptionConsistent(ch)) return false;
  l3_.TraceText("Rejecting message because of AIE mode!");
  ReplyRelease(cid, l3_.ReceivedHeader().ucEncryption != 0 ? kCauseMessageEncrypted : kCauseMessageClear,
               OptionOnChannel(ch), 1);
  return true;
}

// The mobile is one of the owners of a group call.
bool CL3Handlers::GroupOwner(const StructSimpleL3Channel& ch, std::uint32_t ssi) {
  StructCallParty sender{};
  sender.Address.Ssi = ssi;
  return ch.stCall.CallKind == CallKind_Group && Raw_Call_P2MP_IsOwner(ch.stCall, sender);
}

std::int64_t CL3Handlers::CallDeadlineFromNow() const {
  const StructSimpleL3Instance& r = *l3_.Instance();
  return CallDeadline(l3_.Now(), CallTimeOutOf(l3_.SimplifiedConfiguration(), r.stConfig.ulVoiceCallTimeOut));
}

std::int64_t CL3Handlers::HangDeadlineFromNow() const {
  const StructSimpleL3Instance& r = *l3_.Instance();
  return l3_.Now() + HangTimeOf(l3_.SimplifiedConfiguration(), r.stConfig.ulVoiceCallHangTime);
}

// ---- U-TX DEMAND and U-TX CEASED ----------------------------------------------------------

void CL3Handlers::Raw_Handle_TxDemandIndication() {
  StructSimpleL3Instance& r = R();
  const StructTetraDllSap& ind = r.stIndication;
  const StructL2Header h = l3_.ReceivedHeader();
  StructSimpleL3Channel& ch = ChannelOfMessage();
  const auto cid = static_cast<std::uint16_t>(Lo(ind, 1));
  if (RefusedOffCall(ch, cid)) return;
  StructMsInstance* ms = l3_.Mobiles().Raw_Instance_Get(h.ulAddress, l3_.CellMcc(), l3_.CellMnc(), false);
  const bool consistent = EncryptionConsistent(ch);
  // A floor change waiting for its confirm (1 to 3) refuses the demand; the
  // ownership wait of a new group call does not.
  const bool floor_change = ch.stCall.ConfirmWait >= 1 && ch.stCall.ConfirmWait <= 3;
  if (consistent && !floor_change && ms != nullptr) {
    StructCallParty demander{};
    demander.Address = ms->Address;
    demander.KeyKind = ch.stCall.KeyKind;
    const bool serve = ch.eStatus != ChannelState_TCH_SPEECH || ch.stCall.stSrcSsi.Address.Ssi == h.ulAddress ||
                       l3_.CheckTxDemand(r.stReceived, ch, ind);
    if (serve) {
      Raw_Call_Grant(ch, demander, W(ind, 3), W(ind, 2), false);
      return;
    }
  }
  if (!consistent) l3_.TraceText("Rejecting message because of AIE mode!");
  l3_.TraceText("Reject demand...");
  StructTetraDllSap& request = l3_.NewRequest(TETRA_D_TX_GRANTED_REQUEST);
  W(request, 1) = cid;
  W(request, 2) = Grant_NotGranted;
  if (ch.eStatus == ChannelState_TCH_SPEECH) PutPartyAddress(request, 8, ch.stCall.stSrcSsi);
  l3_.Raw_BuildL2Msg(h, 3, 0, 0, 0);
}

void CL3Handlers::Raw_Handle_TxCeasedIndication() {
  StructSimpleL3Instance& r = R();
  const StructL2Header h = l3_.ReceivedHeader();
  StructSimpleL3Channel& ch = ChannelOfMessage();
  const auto cid = static_cast<std::uint16_t>(Lo(r.stIndication, 1));
  if (RefusedOffCall(ch, cid)) return;
  if (RefusedForEncryption(ch, cid)) return;
  auto ceased = [&](std::uint8_t send_option) {
    StructTetraDllSap& request = l3_.NewRequest(TETRA_D_TX_CEASED_REQUEST);
    W(request, 1) = cid;
    l3_.Raw_BuildL2Msg(h, send_option, 0, 0, 0);
  };
  if (ch.eStatus == ChannelState_HangTime) {
    ceased(3);
    return;
  }
  if (ch.stCall.stSrcSsi.Address.Ssi != h.ulAddress) {
    // A listener that was not talking: told that it does not hold the floor.
    ceased(2);
    StructTetraDllSap& request = l3_.NewRequest(TETRA_D_TX_GRANTED_REQUEST);
    W(request, 1) = cid;
    W(request, 2) = Grant_GrantedToOther;
    PutPartyAddress(request, 8, ch.stCall.stSrcSsi);
    l3_.Raw_BuildL2Msg(h, 2, 0, 0, 0);
    return;
  }
  std::uint32_t numbers[2] = {0, 0};
  Raw_Call_Cease(ch, &numbers[0], &numbers[1]);
  l3_.Raw_SL3_Handle_AutoTxSpeechItem(
      l3_.Mobiles().Raw_Instance_Get(h.ulAddress, l3_.CellMcc(), l3_.CellMnc(), false), numbers);
}

// ---- Floor ------------------------------------------------------------------------------

void CL3Handlers::Raw_Call_Grant(StructSimpleL3Channel& ch, const StructCallParty& demander, std::uint32_t encryption,
                                 std::uint32_t priority, bool after_interrupt, std::uint32_t* out1,
                                 std::uint32_t* out2) {
  StructSimpleL3Instance& r = R();
  StructChannelCall& call = ch.stCall;
  const std::int64_t now = l3_.Now();
  bool inform = true;
  bool interrupt_sent = false;
  StructMsInstance* ms =
      l3_.Mobiles().Raw_Instance_Get(demander.Address.Ssi, l3_.CellMcc(), l3_.CellMnc(), false);
  if (ms == nullptr) {
    l3_.TraceText("No instance for demanding mobile, reject!");
    StructTetraDllSap& request = l3_.NewRequest(TETRA_D_TX_GRANTED_REQUEST);
    W(request, 1) = call.CallIdentifier;
    W(request, 2) = Grant_NotGranted;
    if (ch.eStatus == ChannelState_TCH_SPEECH) PutPartyAddress(request, 8, call.stSrcSsi);
    l3_.Raw_BuildL2Msg(demander, ch.ChannelNumber, 2, 0, 0, 0);
    return;
  }
  if (ch.eStatus == ChannelState_TCH_SPEECH) {
    if (call.stSrcSsi.Address.Ssi == demander.Address.Ssi) {
      l3_.TraceText("Raw_Call_Grant(): Already speaker");
      inform = false;
    } else if (!after_interrupt && !Internal(call.stSrcSsi)) {
      // The talker is interrupted first; the grant follows its delivery confirm.
      StructTetraDllSap& request = l3_.NewRequest(TETRA_D_TX_INTERRUPT_REQUEST);
      W(request, 1) = call.CallIdentifier;
      W(request, 2) = Grant_GrantedToOther;
      W(request, 4) = (call.BasicService >> 4) & 1;
      PutPartyAddress(request, 7, demander);
      if (l3_.Raw_BuildL2Msg(ch, true, 3, 0, 0)) {
        const std::uint32_t n = l3_.LastMessageNumber();
        ms->LastRequestType = TETRA_D_TX_INTERRUPT_REQUEST;
        ms->LastRequestHandle = n;
        call.ConfirmWait = ConfirmWait_Interrupt;
        call.AwaitedMessageNumber = n;
        call.ConfirmDeadline_s = now + kConfirmWaitTimeOut_s;
        if (out1 != nullptr) *out1 = n;
        interrupt_sent = true;
      }
    }
  }
  ch.eStatus = ChannelState_TCH_SPEECH;
  const bool encrypted = call.ChannelUsage == 4 ? r.aucSpeechState[ch.ChannelNumber & 3] == 2 : (encryption & 1) != 0;
  call.BasicService = static_cast<std::uint8_t>((call.BasicService & ~0x10) | (encrypted ? 0x10 : 0));
  call.TalkerPriority = static_cast<std::uint8_t>(priority);
  call.CallDeadline_s = CallDeadlineFromNow();
  bool non_owner = false;
  switch (call.CallKind) {
    case CallKind_Group: {
      call.stSrcSsi = demander;
      call.stSrcSsi.KeyKind = call.KeyKind;
      const StructCfgData* cfg = l3_.Cfg();
      const std::int32_t ownership = cfg != nullptr ? cfg->VoiceCfg.P2mpCallOwnership : 2;
      if (ownership == 2 && !Internal(demander)) non_owner = !Raw_Call_P2MP_IsOwner(call, call.stSrcSsi);
      break;
    }
    case CallKind_Simplex: {
      if (call.stDestSsi.Address.Ssi == demander.Address.Ssi) {
        // The floor changes sides: so does the emulated party's role.
        call.stDestSsi = call.stSrcSsi;
        if (call.CallOption == CallOptions_P2P_NoTerminatorInCell) {
          call.CallOption = CallOptions_P2P_NoOrginatorInCell;
          l3_.TraceText("Raw_Call_Grant: Switch to CallOptions_P2P_NoOrginatorInCell");
        } else if (call.CallOption == CallOptions_P2P_NoOrginatorInCell) {
          call.CallOption = CallOptions_P2P_NoTerminatorInCell;
          l3_.TraceText("Raw_Call_Grant: Switch to CallOptions_P2P_NoTerminatorInCell");
        }
      }
      call.stSrcSsi = demander;
      call.stSrcSsi.KeyKind = call.KeyKind;
      inform = inform && l3_.Mobiles().Raw_Instance_Get(call.stDestSsi.Address.Ssi, l3_.CellMcc(), l3_.CellMnc(),
                                                        false) != nullptr;
      break;
    }
    default:
      l3_.TraceText("Stop duplex call");
      Raw_Call_Release(ch, DISCONNECT_CAUSE_SWMI_REQUESTED_DISCONNECTION);
      return;
  }
  l3_.TraceText("Call-Status: Change call to speaking status: ChannelState_TCH_SPEECH");
  if (interrupt_sent) {
    l3_.TraceText("Wait until D-TX Interrupt finisched!");
    ch.eStatus = ChannelState_HangTime;
    call.CallDeadline_s = now + kFloorChangeHang_s;
    return;
  }
  std::uint8_t usage = call.ChannelUsage | 0x40;
  if (!Internal(call.stSrcSsi)) {
    const std::uint8_t code = call.ChannelUsage & 0x3F;
    if (code != 2 && code != 14 && code != 15) {
      const std::uint32_t speech_tx = r.ulLastSpeechTxStatus;
      call.ChannelUsage = l3_.SimplifiedConfiguration() && (speech_tx == 2 || speech_tx == 8) ? 14 : 2;
      l3_.TraceValue(call.ChannelUsage);
    }
    usage = SpeechUsage(ch, static_cast<std::uint8_t>(call.ChannelUsage | 0x40));
    StructTetraDllSap& request = l3_.NewRequest(TETRA_D_TX_GRANTED_REQUEST);
    W(request, 1) = call.CallIdentifier;
    W(request, 2) = Grant_Granted;
    W(request, 4) = (call.BasicService >> 4) & 1;
    if (l3_.Raw_BuildL2Msg(ch, true, 3, 0, usage)) {
      const std::uint32_t n = l3_.LastMessageNumber();
      call.ConfirmWait = ConfirmWait_Grant + (non_owner ? 1 : 0);
      call.AwaitedMessageNumber = n;
      call.ConfirmDeadline_s = now + kConfirmWaitTimeOut_s;
      if (out1 != nullptr) *out1 = n;
      usage = 0;
    }
  }
  if (inform && !Internal(call.stDestSsi)) {
    const bool interrupt = after_interrupt;
    StructTetraDllSap& request = l3_.NewRequest(interrupt ? TETRA_D_TX_INTERRUPT_REQUEST : TETRA_D_TX_GRANTED_REQUEST);
    W(request, 1) = call.CallIdentifier;
    W(request, 2) = Grant_GrantedToOther;
    W(request, 4) = (call.BasicService >> 4) & 1;
    PutPartyAddress(request, interrupt ? 7 : 8, call.stSrcSsi);
    if (l3_.Raw_BuildL2Msg(ch, false, 3, 0, SpeechUsage(ch, usage)) && out2 != nullptr) {
      *out2 = l3_.LastMessageNumber();
    }
  }
}

void CL3Handlers::Raw_Call_Cease(StructSimpleL3Channel& ch, std::uint32_t* out1, std::uint32_t* out2) {
  StructChannelCall& call = ch.stCall;
  l3_.TraceValues(ch.ChannelNumber, ch.eStatus, call.CallKind, call.CallIdentifier);
  if (Internal(call.stSrcSsi) && Internal(call.stDestSsi)) {
    Assertion(
        "(TetraAddress_Internal != (TetraAddress_Mask & pstCh->stCall.stSrcSsi.stSsi.eAddressType )) || "
        "(TetraAddress_Internal != (TetraAddress_Mask & pstCh->stCall.stDestSsi.stSsi.eAddressType))");
  }
  if (!InCall(ch)) {
    l3_.TraceText("Raw_Call_Cease(): Not in TCH mode");
    return;
  }
  if (call.CallKind == CallKind_Duplex) {
    l3_.TraceText("Stop duplex call");
    Raw_Call_Release(ch, DISCONNECT_CAUSE_SWMI_REQUESTED_DISCONNECTION, out1, out2);
    return;
  }
  l3_.OnCallEvent(ch, 4);
  for (const bool to_source : {true, false}) {
    if (Internal(to_source ? call.stSrcSsi : call.stDestSsi)) continue;
    StructTetraDllSap& request = l3_.NewRequest(TETRA_D_TX_CEASED_REQUEST);
    W(request, 1) = call.CallIdentifier;
    l3_.Raw_BuildL2Msg(ch, to_source, 3, 0, 1);
    std::uint32_t* out = to_source ? out1 : out2;
    if (out != nullptr) *out = l3_.LastMessageNumber();
  }
  ch.eStatus = ChannelState_HangTime;
  call.CallDeadline_s = HangDeadlineFromNow();
}

void CL3Handlers::Raw_Call_Interrupt(StructSimpleL3Channel& ch, std::uint32_t* out1, std::uint32_t* out2) {
  if (ch.eStatus != ChannelState_TCH_SPEECH) return;
  StructChannelCall& call = ch.stCall;
  if (call.CallKind == CallKind_Duplex) {
    l3_.TraceText("Stop duplex call");
    Raw_Call_Release(ch, DISCONNECT_CAUSE_SWMI_REQUESTED_DISCONNECTION, out1, out2);
    return;
  }
  l3_.OnCallEvent(ch, 3);
  std::uint8_t usage = 0x81;
  for (const bool to_source : {true, false}) {
    if (Internal(to_source ? call.stSrcSsi : call.stDestSsi)) continue;
    StructTetraDllSap& request = l3_.NewRequest(TETRA_D_TX_INTERRUPT_REQUEST);
    W(request, 1) = call.CallIdentifier;
    W(request, 2) = Grant_NotGranted;
    W(request, 4) = (call.BasicService >> 4) & 1;
    if (!l3_.Raw_BuildL2Msg(ch, to_source, 3, 0, usage)) {
      Raw_Call_Release(ch, DISCONNECT_CAUSE_NO_IDLE_CC_ENTITY);
      return;
    }
    const std::uint32_t n = l3_.LastMessageNumber();
    std::uint32_t* out = to_source ? out1 : out2;
    if (out != nullptr) *out = n;
    if (call.ConfirmWait != ConfirmWait_Interrupt) {
      call.ConfirmWait = ConfirmWait_Interrupt;
      call.AwaitedMessageNumber = n;
      call.ConfirmDeadline_s = l3_.Now() + kConfirmWaitTimeOut_s;
    }
    usage = 0;
  }
  ch.eStatus = ChannelState_HangTime;
  call.CallDeadline_s = HangDeadlineFromNow();
}

void CL3Handlers::Raw_Call_CleanupInstance(const StructMsInstance& ms, std::uint32_t indication_type) {
  StructSimpleL3Instance& r = R();
  const std::uint32_t ssi = ms.Address.Ssi;
  for (StructSimpleL3Channel& ch : r.astChannel) {
    if (!InCall(ch)) continue;
    StructChannelCall& call = ch.stCall;
    if (call.CallKind == CallKind_Group) {
      StructCallParty party{};
      party.Address = ms.Address;
      const bool owner = Raw_Call_P2MP_IsOwner(call, party);
      if (call.stSrcSsi.Address.Ssi != ssi && !owner) continue;
      // A set-up to the call's own group keeps the mobile in the call.
      if (indication_type == TETRA_CALL_SETUP_INITIATION_INDICATION && W(r.stIndication, 12) == call.stDestSsi.Address.Ssi) {
        l3_.TraceText("Raw_Call_CleanupInstance: Speaking party on CCCH");
        continue;
      }
      if (owner) {
        Raw_Call_Release(ch, DISCONNECT_CAUSE_USER_REQUESTED);
      } else {
        Raw_Call_Interrupt(ch);
      }
    } else if (IsParty(ch, ssi)) {
      Raw_Call_Release(ch, kCauseUnknownCall);
    }
  }
}

// ---- U-INFO, U-DISCONNECT, U-RELEASE -----------------------------------------------------

void CL3Handlers::Raw_Handle_InfoIndication() {
  StructSimpleL3Instance& r = R();
  const StructTetraDllSap& ind = r.stIndication;
  const StructL2Header h = l3_.ReceivedHeader();
  StructSimpleL3Channel& ch = ChannelOfMessage();
  StructChannelCall& call = ch.stCall;
  const auto cid = static_cast<std::uint16_t>(Lo(ind, 1));
  if (RefusedOffCall(ch, cid)) return;
  if (W(ind, 3) == 1) {
    l3_.TraceText("Reject call modification");
    StructTetraDllSap& request = l3_.NewRequest(TETRA_D_INFO_REQUEST);
    W(request, 1) = cid;
    W(request, 12) = 1;
    W(request, 13) = call.CallKind == CallKind_Duplex ? 1 : 0;
    const std::uint8_t b = call.BasicService;
    W(request, 14) = b >> 4 & 1;
    W(request, 15) = b >> 2 & 3;
    W(request, 16) = b >> 5 & 7;
    W(request, 17) = b & 3;
    W(request, 18) = b & 3;
    l3_.Raw_BuildL2Msg(h, 0, 0, 0, 0);
  }
  if (!EncryptionConsistent(ch)) {
    l3_.TraceText("Ignoring message because of AIE mode!");
    return;
  }
  if (W(ind, 10) != 1) return;
  const std::uint32_t type = W(ind, 11);
  const auto digit = static_cast<std::uint8_t>(W(ind, 12));
  if (type == 0) l3_.Raw_SL3_GenerateStatus_AddDtmf(ch, digit);
  // The digit goes on to the other side of the call.
  StructSimpleL3Channel* target = &ch;
  bool to_source = false;
  if (call.CallKind == CallKind_Simplex) {
    to_source = call.stSrcSsi.Address.Ssi != h.ulAddress;
  } else if (call.CallKind == CallKind_Duplex) {
    target = nullptr;
    for (StructSimpleL3Channel& other : r.astChannel) {
      if (&other != &ch && InCall(other) && other.stCall.CallIdentifier == cid) target = &other;
    }
    to_source = true;
  }
  if (target == nullptr) return;
  StructTetraDllSap& request = l3_.NewRequest(TETRA_D_INFO_REQUEST);
  W(request, 1) = target->stCall.CallIdentifier;
  W(request, 25) = 1;
  W(request, 26) = type;
  W(request, 27) = digit;
  l3_.Raw_BuildL2Msg(*target, to_source, 2, 0, 0);
}

void CL3Handlers::Raw_Handle_DisconnectIndication() {
  StructSimpleL3Instance& r = R();
  const StructTetraDllSap& ind = r.stIndication;
  const StructL2Header h = l3_.ReceivedHeader();
  const auto cid = static_cast<std::uint16_t>(Lo(ind, 1));
  const auto cause = static_cast<std::uint8_t>(W(ind, 2));
  for (StructPendingCall& p : r.stPendingCall) {
    if (p.eOperation == PendingCall_None || p.CallIdentifier != cid) continue;
    if (p.CalledParty.Address.Ssi != h.ulAddress && p.CallingParty.Address.Ssi != h.ulAddress) {
      l3_.TraceValues(cid, p.CallingParty.Address.Ssi, p.CalledParty.Address.Ssi, h.ulAddress);
      continue;
    }
    if ((p.CalledParty.KeyKind != 0) != (h.ucEncryption != 0)) {
      l3_.TraceText("Warning, AIE mode is not the expected one!");
    }
    Calls().Raw_Call_Pending_Release(p, cause, 0, nullptr, nullptr);
    return;
  }
  StructSimpleL3Channel& ch = ChannelOfMessage();
  if (RefusedOffCall(ch, cid, ch.eStatus == ChannelState_Control ? 0 : 1)) return;
  const bool owner = GroupOwner(ch, h.ulAddress);
  if (owner) l3_.TraceText("Call owner closes call");
  if (!owner && !IsParty(ch, h.ulAddress)) {
    ReplyRelease(cid, DISCONNECT_CAUSE_NOT_DEFINED, OptionOnChannel(ch), 1);
    return;
  }
  if (RefusedForEncryption(ch, cid)) return;
  Raw_Call_Release(ch, cause);
}

// U-RELEASE ends the call only when it comes from one of its parties (or
// an owner of the group call), as U-DISCONNECT does: one radio must not
// clear another's call.
void CL3Handlers::Raw_Handle_ReleaseIndication() {
  StructSimpleL3Instance& r = R();
  const StructTetraDllSap& ind = r.stIndication;
  const StructL2Header h = l3_.ReceivedHeader();
  StructSimpleL3Channel& ch = ChannelOfMessage();
  const auto cid = static_cast<std::uint16_t>(Lo(ind, 1));
  if (RefusedOffCall(ch, cid)) return;
  if (RefusedForEncryption(ch, cid)) return;
  if (!GroupOwner(ch, h.ulAddress) && !IsParty(ch, h.ulAddress)) {
    l3_.TraceText("U-RELEASE from a mobile that is no party of the call: refused");
    l3_.TraceValues(h.ulAddress, cid, ch.ChannelNumber, 0);
    ReplyRelease(cid, DISCONNECT_CAUSE_NOT_DEFINED, OptionOnChannel(ch), 1);
    return;
  }
  Raw_Call_Release(ch, static_cast<std::uint8_t>(W(ind, 2)));
}

}  // namespace halyard::l3
