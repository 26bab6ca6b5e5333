// The call set-up operations on the control channel (ETSI TS 102 361-4 call
// procedures): a private call the mobile asks for, a private call the front
// end places to a mobile, and a talkgroup call the mobile asks for. Their
// acceptance steps collect dialled digits and supplementary data with AHOYs,
// ask the front end with a call indication, keep the mobile waiting with
// WACKs for as long as the call set-up phase lasts, and end with a C_ACKD,
// a grant (through the voice-call code) or a NACK.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"
#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"
#include "stacks/bowline/trunking/layer3/slot_call.h"

namespace bowline {

namespace {

// Service words of the private call from the mobile beyond the common ones.
constexpr std::size_t kP2PSCallHandle = 5;  // ulCallHandle
// Values of the call-step word kP2PSCallStep that this file names: the first step, and the wait
// for the front end's answer and the grant.
constexpr std::uint32_t CallP2pS_Step_Start = 0, CallP2pS_Step_WaitForGrant = 3;
// Service words of the private call to the mobile.
constexpr std::size_t kP2PRCalling = 3, kP2PRMsAnswer = 4, kP2PRServiceBits = 6,
                      kP2PRSuppliBits = 8;
// Values of the call-step word kP2PRCallStep that this file names: the first step, the first AHOY
// and the wait for the grant.
constexpr std::uint32_t CallP2pR_Step_Start = 0, CallP2pR_Step_Ahoy = 1, CallP2pR_Step_WaitForGrant = 4;
// Steps of the talkgroup call.
constexpr std::uint32_t CALL_DATA_STEP_MS_RESPONSE = 1, CALL_DATA_STEP_DIGITS = 2, CALL_DATA_STEP_SUPPLI = 3,
                        CALL_DATA_STEP_CALL_RESPONSE = 4;

// Step indices of the programs.
constexpr std::uint8_t kP2PSAcceptStep = 4, kP2PSEndIndex = 6;
// The step index that Restart and the receive path select so that the private call to the mobile
// runs OnStart again.
constexpr std::uint8_t kP2PRAcceptStep = 1;
// Talkgroup call step indices: 0 is the NACK step used when the voice set-up fails, 3 the
// acceptance step that runs OnStart again, and 4 an AHOY step that the digits path reuses for
// supplementary data.
constexpr std::uint8_t kGroupNackStep = 0, kGroupAcceptStep = 3, kGroupAhoyStep = 4;

// Reason codes this file puts into C_ACKD, NACK and ACK PDUs or hands to the front end as causes.
// Only the names matter here.
constexpr std::uint8_t kReasonNotSupported = 0x21, kReasonRefused = 0x22, kReasonUndecodable = 0x20,
                       kReasonBadParty = 0x1F, kReasonMsAccepted = 0x44, kReasonMsAlerting = 0x46,
                       kReasonBusy = 0x25, kReasonCancel = 0x60, kReasonSupplFailed = 0x30;
// The C_RAND service kinds the receive paths act on, and the svc::kKind value that AlreadyRunning
// treats as a talkgroup call.
constexpr std::uint8_t kServiceKindAcceptance = 9, kServiceKindCancel = 15, kServiceKindTalkgroup = 1;
// Bit of the options word announcing that the mobile has supplementary data to send.
constexpr std::uint8_t kSvcOptionSupplementary = 0x10;
// All-ones party passed with a cancel indication when no party is known.
constexpr std::uint32_t kNoParty = 0xFFFFFFFFu;
// Longest dialled number kept; a longer digit count in a UDT is cut to this.
constexpr std::size_t kMaxDialDigits = 92;

// Defaults of the call settings without a settings record.
constexpr std::int32_t kDefaultSetupPhase = 30, kDefaultAnswerCall = 2, kDefaultPending = 2, kDefaultAlsLife = 1,
                       kDefaultAhoyRetry = 3, kDefaultUdtRetry = 3, kDefaultBcdRequest = 2;

// Maps a digit's low nibble to text: 0 to 9 as digits, 10 as '*', 11 as '#', 12 as '+', and 13 to
// 15 as '?'.
constexpr char kDigitText[] = "0123456789*#+???";

std::string DigitsText(const std::uint8_t* digits, std::size_t n) {
  std::string s;
  // Only the low nibble of each byte is used, so any byte value indexes inside the table.
  for (std::size_t k = 0; k < n; ++k) s.push_back(kDigitText[digits[k] & 0x0F]);
  return s;
}

// True for exactly one of four single service bits, 0x800 to 0x4000; a combination of them gives
// false.
bool IsTalkgroupService(std::uint32_t bits) {
  return bits == 0x800 || bits == 0x1000 || bits == 0x2000 || bits == 0x4000;
}

}  // namespace

// ---- Shared arithmetic and checks ----

std::uint32_t CBowline_L3::CallSetupRepeats(std::uint32_t phase, std::uint32_t period) const {
  // A period of 0 (settings out of their range) repeats nothing rather than divide by it.
  if (period == 0 || phase < period) return 0;
  // The first round counts as a repeat too: phase 100 and period 30 give 100/30 + 1 = 4. The
  // result is taken modulo 256.
  return (phase / period + 1) % 256;
}

// T_CALL_SETUP_PHASE in seconds, or 30 without settings. A negative setting counts as 0, and the
// result is converted to frames.
std::uint32_t CBowline_L3::CallSetupPhaseTicks() const {
  const std::int32_t s = settings_ != nullptr ? settings_->Timer.T_CALL_SETUP_PHASE : kDefaultSetupPhase;
  return SecondsToFrames(static_cast<std::uint32_t>(std::max(s, 0)));
}

// Moves the operation on by the decision and replaces the send reason unless kKeepSendReason is
// given; CallStepTail does the rest.
void CBowline_L3::CallStepDecided(L3MobileRecord& mobile, std::uint8_t decision, eSequenceReason reason,
                                  int send_reason, bool map_source, bool all_handles) {
  stMobileOperation& op = mobile.operation;
  op.ucSequenceIndex = Raw_MobileOperation_Next(mobile, decision, reason);
  if (send_reason != kKeepSendReason) op.ucSendReason = static_cast<std::uint8_t>(send_reason);
  CallStepTail(mobile, reason, map_source, all_handles);
}

// The common end of every call-step decision. It sets the ACK source for an ACK or NACK step and
// drops the finished step's upper-MAC handle and send timer. With all_handles it also drops the
// front-end handle and its two timers. It then runs the operation from the new index.
void CBowline_L3::CallStepTail(L3MobileRecord& mobile, eSequenceReason reason, bool map_source, bool all_handles) {
  stMobileOperation& op = mobile.operation;
  const stMobileSequence* next = CurrentStep(op);
  // The source is set only while the index still points into the program at an ACK or NACK send
  // step. Send-reason bit 0x20 maps it through the gateway table; otherwise the called party is
  // used.
  if (map_source && op.ucSequenceIndex < op.ucSequenceCount && next != nullptr &&
      (next->eSequence == Sequence_Ack_Send || next->eSequence == Sequence_NAck_Send)) {
    op.ulAckSource = (op.ucSendReason & 0x20) != 0
                         ? Raw_Map_GatewayAddress(op.ulAckSource, op.aulService[svc::kKind])
                         : op.aulService[svc::kCalled];
  }
  // The pending entry and the timer go before RunOperation, so a late confirm or expiry of the
  // finished step no longer maps to this operation.
  Raw_Pending_Remove(inst_->umac_pending, op.ulUMacHandle);
  op.ulUMacHandle = 0;
  StopOperationTimer(mobile, Timer_L3_MsOp_SendRec);
  if (all_handles) {
    Raw_Pending_Remove(inst_->api_pending, op.ulApiHandle);
    op.ulApiHandle = 0;
    StopOperationTimer(mobile, Timer_L3_MsOp_Wait_Resp_Api);
    StopOperationTimer(mobile, Timer_L3_MsOp_Next_Operation);
  }
  RunOperation(mobile, reason);
}

// The AHOY step that decision Ahoy leads to: its appended-blocks field and source.
bool CBowline_L3::CallPrepareAhoy(L3MobileRecord& mobile, std::uint8_t param, std::uint32_t source) {
  stMobileOperation& op = mobile.operation;
  const stMobileSequence* step = CurrentStep(op);
  if (step == nullptr) return false;
  // The AHOY step is the one the current step leads to on decision Ahoy. It must lie inside the
  // program and be an AHOY send; otherwise the result is false, and the callers turn that into a
  // Fail decision.
  const std::uint8_t next = step->aucNext[RequestDecision_Ahoy];
  if (next >= kMaxSequences || op.astSequence[next].eSequence != Sequence_Ahoy_Send) return false;
  // ucParam carries the appended-blocks field and ulValue the AHOY's source.
  op.astSequence[next].ucParam = param;
  op.astSequence[next].ulValue = source;
  return true;
}

// Every requested service bit must be in the mobile's supported set, and bit 31 of the high word
// selects the alternate set. Example: requested low bits 0x6 against supported 0x2 leave 0x4, so
// the result is false.
bool CBowline_L3::CallServiceReceivable(const L3MobileRecord& mobile, std::uint32_t low, std::uint32_t high) {
  const ServiceSet& s = (high & 0x80000000u) != 0 ? mobile.data.supported_alt : mobile.data.supported;
  return (low & ~s.low) == 0 && (high & ~s.high) == 0;
}

// ---- Private call from the mobile ----

// One event of a private call the mobile asks for: the service check, then
// one function per reason, and at the start one per call step.
class CBowline_L3::P2PCallS {
  using Handler = void (P2PCallS::*)();

 public:
  // The object lives for one event only. Every lasting value sits in the mobile's operation, and
  // svc_ aliases its service words, so writes through it persist.
  P2PCallS(CBowline_L3& l3, L3MobileRecord& mobile, eSequenceReason reason)
      : l3_(l3), mobile_(mobile), op_(mobile.operation), svc_(mobile.operation.aulService), reason_(reason) {}

  void Run() {
    // The service check runs for every reason, not just the start, so a refused service ends the
    // call whatever event arrives.
    if (!l3_.Raw_Mobile_IsServiceAllowed(mobile_, svc_[svc::kP2PSServiceBits], svc_[svc::kP2PSServiceBits + 1])) {
      l3_.Trace(
          "Raw_MobileOperation_OprAccept_P2P_Call_S(): Call service not for mobile allowed (RequestDecision_Fail)");
      op_.ucNackReason = kReasonNotSupported;
      Fail(kReasonNotSupported);
      return;
    }
    // Handlers by eSequenceReason.
    static constexpr std::array<Handler, 9> kByReason = {
        &P2PCallS::OnStart,         &P2PCallS::OnFrontEndAnswered, &P2PCallS::OnFrontEndRefused,
        &P2PCallS::OnUMacConfirm,   &P2PCallS::OnReceived,         &P2PCallS::OnSendTimer,
        &P2PCallS::OnFrontEndTimer, &P2PCallS::OnWAckTimer,        &P2PCallS::OnReceived,
    };
    // Ties the table to the reason enum: entry n handles reason n, from Start through
    // N_ACK_Receive. A received PDU and the N_ACK reason share OnReceived.
    static_assert(SequenceReason_N_ACK_Receive == kByReason.size() - 1);
    // A reason past the table goes to OnUnexpected instead of reading outside the array.
    const Handler handler = reason_ < kByReason.size() ? kByReason[reason_] : &P2PCallS::OnUnexpected;
    (this->*handler)();
  }

 private:
  // A Fail decision: the front end learns that its call ended.
  void Fail(int send) {
    if (op_.ulApiHandle != 0) {
      l3_.Trace("API operation interrupted...");
      l3_.Raw_Build_Api_Indication_P2P_Cancel_Call(mobile_, kNoParty);
    }
    // Both flags are true: the NACK's source is mapped, and the front-end handle and its timers
    // are dropped too.
    l3_.CallStepDecided(mobile_, RequestDecision_Fail, reason_, send, true, true);
  }
  void Ahoy(std::uint8_t param, std::uint32_t source) {
    // A program without a matching AHOY step is an internal error, and the call fails with its
    // fail reason.
    if (!l3_.CallPrepareAhoy(mobile_, param, source)) {
      l3_.CheckFailed();
      Fail(op_.ucFailReason);
      return;
    }
    l3_.CallStepDecided(mobile_, RequestDecision_Ahoy, reason_, kKeepSendReason, true, true);
  }
  // Selecting the acceptance step and running it with Start brings the event back into OnStart,
  // which then acts on the call step just written.
  void JumpToAccept() {
    op_.ucSequenceIndex = l3_.Raw_MobileOperation_Select(mobile_, kP2PSAcceptStep);
    l3_.RunOperation(mobile_, SequenceReason_Start);
  }

  void OnStart() {
    // Dispatches on the call step that ChooseFirstStep or the receive path has set.
    switch (svc_[svc::kP2PSCallStep]) {
      case CallP2pS_Step_Start: ChooseFirstStep(); return;
      case CallP2pS_Step_BCD_Data: AskForDigits(); return;
      case CallP2pS_Step_Supplementary_Data: AskForSupplementaryData(); return;
      case CallP2pS_Step_WaitForGrant: IndicateCall(); return;
      default:
        l3_.Trace("### Raw_MobileOperation_OprAccept_P2P_Call_S(): call step %u", svc_[svc::kP2PSCallStep]);
        Fail(op_.ucFailReason);
        return;
    }
  }

  // Dialled digits to collect for a gateway, supplementary data when the
  // options announce it, else the call goes to the front end.
  void ChooseFirstStep() {
    if (IsDialGateway(svc_[svc::kCalled])) {
      l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(CallP2pS_Step_Start): BCD data is needed to be send");
      svc_[svc::kP2PSCallStep] = CallP2pS_Step_BCD_Data;
    } else if ((svc_[svc::kOptions] & kSvcOptionSupplementary) != 0) {
      svc_[svc::kP2PSCallStep] = CallP2pS_Step_Supplementary_Data;
    } else {
      l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(CallP2pS_Step_Start): New call API build indication");
      svc_[svc::kP2PSCallStep] = CallP2pS_Step_WaitForGrant;
    }
    // Each choice only sets the call step. The AHOY or the indication is sent when OnStart runs
    // again through JumpToAccept.
    JumpToAccept();
  }

  void AskForDigits() {
    l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(CallP2pS_Step_BCD_Data): Send AHOY for requesting more "
              "data (RequestDecision_Ahoy)");
    // The appended-blocks field is 1 when the proxy word is set and 0 otherwise; the AHOY gives
    // the called party as its source.
    Ahoy(svc_[svc::kProxy] != 0 ? 1 : 0, svc_[svc::kCalled]);
  }

  void AskForSupplementaryData() {
    l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(CallP2pS_Step_Supplementary_Data): Send AHOY for "
              "requesting more data (RequestDecision_Ahoy)");
    // Bits 2 and 3 of the call-blocks word give the appended-blocks field: 0x0C gives 3 and 0x04
    // gives 1.
    Ahoy(static_cast<std::uint8_t>((svc_[svc::kCallBlocks] >> 2) & 3), kGatewaySupplementary);
  }

  // The call indication to the front end, and WACKs to the mobile while it decides.
  void IndicateCall() {
    l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(CallP2pS_Step_WaitForGrant): New call API build indication");
    // The handle is also kept in service word 5, because OnFrontEndAnswered later restores
    // ulApiHandle from there.
    const std::uint32_t handle = l3_.Raw_Build_Api_Indication_P2P_Call(mobile_);
    svc_[kP2PSCallHandle] = handle;
    op_.ulApiHandle = handle;
    // Handle 0 means the indication could not be built.
    if (handle == 0) {
      l3_.Trace("### Raw_MobileOperation_OprAccept_P2P_Call_S(CallP2pS_Step_Start): Send Call-Indication failed API "
                "indication failed (RequestDecision_Fail)");
      Fail(op_.ucFailReason);
      return;
    }
    // The pending entry lets the front end's answer on this handle find the mobile.
    Raw_Pending_Add(l3_.inst_->api_pending, handle, PendingKind_ApiP2PCall, mobile_.handle);
    l3_.StartOperationTimer(mobile_, Timer_L3_MsOp_Wait_Resp_Api, kMsOpWaitApiFrames);
    // An expiry outside 0..kTickModulo is treated as no WACK round begun: a full WACK period is
    // timed, and the retry count starts again. Otherwise the round in progress keeps its expiry,
    // and the next timer takes half of the ticks left.
    if (op_.lWAckExpiry > static_cast<std::int32_t>(kTickModulo) || op_.lWAckExpiry < 0) {
      l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(): Start WACK timer");
      l3_.StartOperationTimer(mobile_, Timer_L3_MsOp_Next_Operation, l3_.Raw_MobileOperation_WAckTicks(mobile_, true));
      op_.lWAckExpiry = l3_.WAckExpiry(mobile_);
      op_.ulRetryCount = 0;
    } else {
      const std::int32_t d = TickDiff(static_cast<std::uint32_t>(op_.lWAckExpiry), l3_.inst_->slot_tick);
      // With fewer than 2 ticks left, the timer event runs at once by re-entering this operation
      // as though the WACK timer had expired. Example: 10 ticks left give a 5-tick timer.
      if (d < 2) {
        l3_.Raw_MobileOperation_OprAccept_P2P_Call_S(mobile_, SequenceReason_Timer_Operation);
        return;
      }
      l3_.StartOperationTimer(mobile_, Timer_L3_MsOp_Next_Operation, static_cast<std::uint32_t>(d / 2));
    }
    // Waits for the front end.
  }

  // The front end took the call: a C_ACKD for FOACSU, nothing more for OACSU;
  // the grant or the front end's cancel ends the operation.
  void OnFrontEndAnswered() {
    // An answer below 256 is the reason of a C_ACKD that the mobile gets now (FOACSU). An answer
    // of 256 or more sends no C_ACKD (OACSU).
    const std::uint32_t answer = svc_[svc::kP2PSApiAnswer];
    if (answer < 256) {
      // Answer bit 0x20 maps the ACK source through the gateway table, as CallStepTail does with
      // send-reason bit 0x20.
      op_.ulAckSource = (answer & 0x20) != 0 ? Raw_Map_GatewayAddress(op_.ulAckSource, svc_[svc::kKind])
                                             : svc_[svc::kCalled];
      if (!l3_.Raw_MobileOperation_Build_Ack(mobile_, static_cast<std::uint8_t>(answer))) {
        l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(): C_ACKD: Failed to build (RequestDecision_Fail)");
        Fail(op_.ucFailReason);
        return;
      }
      l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(): Build C_ACKD: Wait for UMac-Confirm");
    } else {
      l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(SequenceReason_Api_Ok): OACSU");
    }
    // The handle saved at the indication is restored and registered again as a grant entry, so the
    // grant or the front end's cancel finds this mobile.
    op_.ulApiHandle = svc_[kP2PSCallHandle];
    Raw_Pending_Add(l3_.inst_->api_pending, op_.ulApiHandle, PendingKind_ApiP2PGrant, mobile_.handle);
  }

  void OnFrontEndRefused() {
    l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(SequenceReason_Api_Fail): answer 0x%X",
              svc_[svc::kP2PSApiAnswer]);
    // The front end's answer, cut to a byte, becomes the send reason of the NACK.
    Fail(static_cast<std::uint8_t>(svc_[svc::kP2PSApiAnswer]));
  }

  void OnUMacConfirm() {
    // Word 2 of the upper MAC's last message holds the confirm result.
    const auto result = static_cast<std::int32_t>(l3_.inst_->last_umac.w[2]);
    switch (svc_[svc::kP2PSCallStep]) {
      // At the first step nothing has been sent yet, so a confirm is an internal error and is
      // ignored.
      case CallP2pS_Step_Start:
        l3_.Trace("### Raw_MobileOperation_OprAccept_P2P_Call_S(): Ignore SequenceReason_UMacConfirm");
        l3_.CheckFailed();
        return;
      case CallP2pS_Step_BCD_Data:
      // Any confirm of the AHOY asking for data ends the call, whatever its result; the data
      // itself is expected as a received UDT.
      case CallP2pS_Step_Supplementary_Data:
        l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(): AHOY confirm %d (RequestDecision_Fail)", result);
        Fail(op_.ucFailReason);
        return;
      default:
        // A sent C_ACKD or WACK only clears the handle, and the operation keeps waiting for the
        // front end. Any other result fails the call.
        if (result == UMacConfirm_Sent) {
          l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(): UMac send FOACSU C_ACKD or Timer enhancement");
          op_.ulUMacHandle = 0;
          return;
        }
        Fail(op_.ucFailReason);
        return;
    }
  }

  // A PDU of the mobile, or its C_ACKU.
  void OnReceived() {
    eSequenceReason next = reason_;
    // The receive function chooses the next step itself and sets the reason to Start. False means
    // the PDU fails the call.
    if (!l3_.Raw_MobileOperation_OprAccept_P2P_Call_S_Receive(mobile_, &next)) {
      l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(): Received data failed, eSequenceReason: "
                "SequenceReason_UMacReceive/N_ACK_Receive");
      Fail(op_.ucFailReason);
      return;
    }
    // With all_handles false, the front-end handle and its timers are kept while its answer is
    // still awaited.
    l3_.CallStepTail(mobile_, next, true, false);
  }

  void OnSendTimer() {
    l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(): UMac failed to send, by timer (RequestDecision_Fail)");
    Fail(op_.ucFailReason);
  }

  void OnFrontEndTimer() {
    l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(SequenceReason_Timer_Api): Temporary something wrong "
              "(RequestDecision_Fail)");
    Fail(op_.ucFailReason);
  }

  // WACKs for as long as the call set-up phase lasts.
  void OnWAckTimer() {
    const std::uint32_t phase = l3_.CallSetupPhaseTicks();
    // The period is the WACK time less 6 ticks, or 0 when that time is 6 or less. With 0,
    // CallSetupRepeats gives 0 and the first expiry fails the call.
    const std::uint32_t period = std::max(l3_.Raw_MobileOperation_WAckTicks(mobile_, false), 6u) - 6u;
    const std::uint32_t repeats = l3_.CallSetupRepeats(phase, period);
    // With phase 100 and period 30, four WACKs are allowed, and the fifth expiry fails the call.
    if (op_.ulRetryCount >= repeats) {
      l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(): Max retries exceeded! (RequestDecision_Fail)");
      Fail(op_.ucFailReason);
      return;
    }
    ++op_.ulRetryCount;
    if (!l3_.Raw_MobileOperation_Build_Ack(mobile_, kReasonWAck)) {
      l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_S(): Failed to build! (RequestDecision_Fail)");
      Fail(op_.ucFailReason);
      return;
    }
    // Ticks used so far are the retries times the period, capped at the phase; the 64-bit product
    // cannot overflow. Example with phase 100 and period 30: after WACK 3, 90 ticks are used and
    // the next timer is min(30, 10) = 10. After WACK 4 the used ticks cap at 100 and the timer
    // takes the floor of 6.
    const std::uint32_t used = std::min<std::uint64_t>(phase, std::uint64_t{op_.ulRetryCount} * period);
    l3_.StartOperationTimer(mobile_, Timer_L3_MsOp_Next_Operation, std::max(std::min(period, phase - used), 6u));
    // The new expiry lets a later IndicateCall continue this round instead of starting another
    // one.
    op_.lWAckExpiry = l3_.WAckExpiry(mobile_);
  }

  void OnUnexpected() {
    l3_.Trace("### Raw_MobileOperation_OprAccept_P2P_Call_S(): reason %u", reason_);
    Fail(op_.ucFailReason);
  }

  // References into the mobile's record; reason_ is this event's reason.
  CBowline_L3& l3_;
  L3MobileRecord& mobile_;
  stMobileOperation& op_;
  std::uint32_t* svc_;
  const eSequenceReason reason_;
};

void CBowline_L3::Raw_MobileOperation_OprAccept_P2P_Call_S(L3MobileRecord& mobile, eSequenceReason reason) {
  // A new handler object per event; nothing of it outlives the call.
  P2PCallS(*this, mobile, reason).Run();
}

// Returns true when it has chosen the next step index itself; the caller then runs that step with
// the reason set to Start. Returns false when the PDU fails the call.
bool CBowline_L3::Raw_MobileOperation_OprAccept_P2P_Call_S_Receive(L3MobileRecord& mobile, eSequenceReason* reason) {
  stMobileOperation& op = mobile.operation;
  std::uint32_t* svc = op.aulService;
  *reason = SequenceReason_Start;
  const UMacMsg& msg = inst_->last_umac;
  // Only PDU indications from the upper MAC are handled here.
  if (msg.w[0] != UMacMsgType_Ind_Pdu) {
    Trace("Raw_MobileOperation_OprAccept_P2P_Call_S_Receive(): Message type is not indication");
    return false;
  }
  const Req_Pdu pdu = FromUMacMsg<Req_Pdu>(msg);
  if (pdu.kind == PayLoadRequest_Udt) {
    const std::uint32_t step = svc[svc::kP2PSCallStep];
    DecodedPdu& d = inst_->decoded;
    CDmrPduCodec codec;
    // The bit count is capped at the size of the data buffer, and in the supplementary-data step
    // the UDT is analysed as supplementary data.
    if (!codec.AnalyseUdt(d, pdu.data, std::min<std::uint16_t>(pdu.bits, sizeof pdu.data * 8),
                          step == CallP2pS_Step_Supplementary_Data)) {
      Trace("Raw_MobileOperation_OprAccept_P2P_Call_S_Receive(): Failed to analyse UDT, end here without any "
            "response...");
      return false;
    }
    // The sender must be this mobile, compared on the low 24 bits of its id. Another sender gets a
    // NACK and the call fails; the result is true because the failing step is already chosen.
    if (d.udt.header.source != (mobile.data.address.id & 0xFFFFFF)) {
      Raw_Handle_UDT_Send_NACK(msg, kReasonBadParty, true, true);
      op.ucSequenceIndex = Raw_MobileOperation_Next(mobile, RequestDecision_Fail, *reason);
      return true;
    }
    if (step == CallP2pS_Step_BCD_Data) {
      // A UDT without BCD digits in the digits step is NACKed, and the call moves to the end step.
      if (d.ContentKind != PduContent_UdtBcd) {
        Raw_Handle_UDT_Send_NACK(msg, kReasonBadParty, true, true);
        op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, kP2PSEndIndex);
        return true;
      }
      // Digits beyond 92 are dropped, and the stored count gives how many were kept.
      const std::size_t n = std::min<std::size_t>(d.udt.text.count, kMaxDialDigits);
      svc[svc::kP2PSDigitCount] = static_cast<std::uint32_t>(n);
      std::memcpy(ServiceBytes(op) + svc::kP2PSDigitsByte, d.udt.text.narrow, n);
      Trace("Raw_MobileOperation_OprAccept_P2P_Call_S_Receive(): number %s",
            DigitsText(d.udt.text.narrow, n).c_str());
      // After the digits comes the supplementary data if the options announced it; otherwise the
      // wait for the front end.
      svc[svc::kP2PSCallStep] = (svc[svc::kOptions] & kSvcOptionSupplementary) != 0 ? CallP2pS_Step_Supplementary_Data
                                                                                    : CallP2pS_Step_WaitForGrant;
    } else if (step == CallP2pS_Step_Supplementary_Data) {
      // No message of the front end carries supplementary data of a call: it is traced.
      Trace("Raw_MobileOperation_OprAccept_P2P_Call_S_Receive(): supplementary data of %u bits", pdu.bits);
      svc[svc::kP2PSCallStep] = CallP2pS_Step_WaitForGrant;
    } else {
      Trace("Raw_MobileOperation_OprAccept_P2P_Call_S_Receive(): UDT not in receive step...");
      return false;
    }
    Trace("Raw_MobileOperation_OprAccept_P2P_Call_S_Receive(): call step %u", svc[svc::kP2PSCallStep]);
    // Selecting the acceptance step makes the caller run OnStart again with the new call step.
    op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, kP2PSAcceptStep);
    return true;
  }
  const DecodedPdu& d = inst_->decoded;
  if (pdu.kind == PayLoadRequest_Csbk && d.ContentKind == PduContent_CRand) {
    // Only a cancel C_RAND is handled; any other service kind fails the call.
    if (d.crand.service_kind != kServiceKindCancel) {
      Trace("### Raw_MobileOperation_OprAccept_P2P_Call_S_Receive(): C_RAND service kind %u", d.crand.service_kind);
      return false;
    }
    Trace("Raw_MobileOperation_OprAccept_P2P_Call_S_Receive(): Receive C_RAND: Cancel Call Service...");
    // The ACK with the cancel reason goes from and to the parties that the C_RAND names. The site
    // info is the low 6 bits of the own network.
    Raw_Request_UMac_Pdu(AckRequest{pdu.slot, static_cast<std::uint8_t>(OwnNetwork() & 0x3F), kReasonCancel,
                                    d.crand.source, d.crand.target},
                         true);
    Raw_Build_Api_Indication_P2P_Cancel_Call(mobile, d.crand.source);
    // The front end has just been told, so its handle is cleared and no second cancel indication
    // follows.
    op.ulApiHandle = 0;
    op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, kP2PSEndIndex);
    return true;
  }
  // Any other PDU ends the call at the end step and tells the front end with no party.
  Trace("Raw_MobileOperation_OprAccept_P2P_Call_S_Receive(): PDU kind %u content %u", pdu.kind, d.ContentKind);
  Trace("API operation interrupted...");
  Raw_Build_Api_Indication_P2P_Cancel_Call(mobile, kNoParty);
  op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, kP2PSEndIndex);
  return true;
}

// ---- Private call to the mobile ----

// One event of a private call the front end places to a mobile: the service
// check, then one function per reason, and within a reason one per call step.
class CBowline_L3::P2PCallR {
  using Handler = void (P2PCallR::*)();

 public:
  // Reads the settings and the call flags once per event. Flag bit 0x80 selects FOACSU and 0x02
  // ambient listening; digits and supplementary data are pending when their counts are nonzero.
  P2PCallR(CBowline_L3& l3, L3MobileRecord& mobile, eSequenceReason reason)
      : l3_(l3),
        mobile_(mobile),
        op_(mobile.operation),
        svc_(mobile.operation.aulService),
        reason_(reason),
        bcd_request_(l3.settings_ != nullptr ? l3.settings_->BehaviouralPatterns.Call_Bcd_Request
                                             : kDefaultBcdRequest),
        foacsu_((svc_[svc::kP2PRCallFlags] & 0x80) != 0),
        ambient_((svc_[svc::kP2PRCallFlags] & 0x02) != 0),
        has_digits_((svc_[svc::kP2PRDigitCount] & kDigitCountMask) != 0),
        has_suppli_(svc_[kP2PRSuppliBits] != 0) {}

  void Run() {
    // The check uses the services the mobile can receive, not the ones it may request as caller.
    if (!CallServiceReceivable(mobile_, svc_[kP2PRServiceBits], svc_[kP2PRServiceBits + 1])) {
      l3_.Trace(
          "Raw_MobileOperation_OprAccept_P2P_Call_R(): Call service not for mobile supported (RequestDecision_Fail)");
      op_.ucNackReason = kReasonNotSupported;
      Fail();
      return;
    }
    // Handlers by eSequenceReason.
    static constexpr std::array<Handler, 9> kByReason = {
        &P2PCallR::OnStart,         &P2PCallR::OnUnexpectedFrontEndAnswer, &P2PCallR::OnFrontEndFailed,
        &P2PCallR::OnUMacConfirm,   &P2PCallR::OnReceived,                 &P2PCallR::OnSendTimer,
        &P2PCallR::OnUnexpected,    &P2PCallR::OnCallTimer,                &P2PCallR::OnMobileAnswer,
    };
    // Same table rule: entry n handles reason n. A front-end acceptance or the front-end timer is
    // unexpected here, the operation timer drives OnCallTimer, and the N_ACK reason brings the
    // mobile's C_ACKU.
    static_assert(SequenceReason_N_ACK_Receive == kByReason.size() - 1);
    // A reason past the table goes to OnUnexpected instead of reading outside the array.
    const Handler handler = reason_ < kByReason.size() ? kByReason[reason_] : &P2PCallR::OnUnexpected;
    (this->*handler)();
  }

 private:
  // A Fail or End decision: the front end learns that its call ended.
  void DecideEnd(std::uint8_t decision, int send) {
    if (op_.ulApiHandle != 0) {
      l3_.Trace("API operation interrupted...");
      l3_.Raw_Build_Api_Indication_P2P_Cancel_Call(mobile_, kNoParty);
    }
    // Both flags are false: the ACK source stays as it is, and the front-end handle and its timers
    // are kept.
    l3_.CallStepDecided(mobile_, decision, reason_, send, false, false);
  }
  void Fail() { DecideEnd(RequestDecision_Fail, op_.ucFailReason); }
  void Ahoy(std::uint8_t param) {
    // The AHOY gives the calling party from service word 3 as its source.
    if (!l3_.CallPrepareAhoy(mobile_, param, svc_[kP2PRCalling])) {
      l3_.CheckFailed();
      Fail();
      return;
    }
    l3_.CallStepDecided(mobile_, RequestDecision_Ahoy, reason_, kKeepSendReason, false, false);
  }
  void Cancel() {
    l3_.Trace("Cancel call AHOY...");
    // In the cancel step, the AHOY's confirm ends the operation, and a C_RAND received meanwhile
    // is answered with a refusal.
    svc_[svc::kP2PRCallStep] = CallP2pR_Step_CancelCall;
    Ahoy(0);
  }
  void AnswerFrontEnd(std::int32_t result, std::uint8_t cause) {
    l3_.Raw_SendApi_Confirm(op_.ulApiHandle, result, cause, nullptr, nullptr);
  }
  // The front end's call ends with this answer, and the mobile's with a cancel AHOY.
  void RefuseAndCancel(std::uint8_t cause) {
    // Sends result -2 with the cause. Clearing the handle afterwards keeps DecideEnd from sending
    // a cancel indication on it later.
    AnswerFrontEnd(-2, cause);
    op_.ulApiHandle = 0;
    Cancel();
  }
  void Restart(std::uint32_t step) {
    svc_[svc::kP2PRCallStep] = step;
    op_.ulRetryCount = 0;
    // Every restart begins with a fresh retry count and runs OnStart again through the acceptance
    // step.
    op_.ucSequenceIndex = l3_.Raw_MobileOperation_Select(mobile_, kP2PRAcceptStep);
    l3_.RunOperation(mobile_, SequenceReason_Start);
  }
  // After the data: supplementary data, or the grant once the mobile has answered as its set-up mode needs.
  void ContinueAfterData() {
    // Supplementary data still pending goes first. After that, the mobile's kept answer must match
    // the mode, alerting for FOACSU and accepted for OACSU, or the call is cancelled.
    if (svc_[svc::kP2PRCallStep] != CallP2pR_Step_WaitForGrant && has_suppli_) {
      l3_.Trace("Send SUPPLI data to MS");
      l3_.CheckFailed();
      Restart(CallP2pR_Step_Suppli);
    } else if (svc_[kP2PRMsAnswer] == (foacsu_ ? kReasonMsAlerting : kReasonMsAccepted)) {
      l3_.Trace("Wait for grant");
      Restart(CallP2pR_Step_WaitForGrant);
    } else {
      l3_.Trace("All data send, but not no response from MS! (0x%02X)", svc_[kP2PRMsAnswer]);
      Cancel();
    }
  }

  void OnStart() {
    switch (svc_[svc::kP2PRCallStep]) {
      case CallP2pR_Step_Start: CallMobile(); return;
      case CallP2pR_Step_BCD:
      case CallP2pR_Step_Suppli: SendData(); return;
      case CallP2pR_Step_WaitForGrant: WaitForGrant(); return;
      default:
        l3_.Trace("### Raw_MobileOperation_OprAccept_P2P_Call_R(): call step %u", svc_[svc::kP2PRCallStep]);
        Fail();
        return;
    }
  }

  // The first AHOY, or the dialled digits first when the settings send them before it.
  void CallMobile() {
    // The grant entry is registered before anything goes to the mobile, so answers on the front
    // end's handle reach this operation from the start.
    Raw_Pending_Add(l3_.inst_->api_pending, op_.ulApiHandle, PendingKind_ApiP2PGrant, mobile_.handle);
    l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_R(SequenceReason_Start: CallP2pR_Step_Start): Build AHOY "
              "(RequestDecision_Ahoy)");
    // A Call_Bcd_Request of 2, the default, sends the digits before the first AHOY; any other
    // value sends the AHOY first.
    if (bcd_request_ == 2 && has_digits_) {
      l3_.Trace("Send BCD data to MS");
      Restart(CallP2pR_Step_BCD);
      return;
    }
    svc_[svc::kP2PRCallStep] = CallP2pR_Step_Ahoy;
    op_.ulRetryCount = 0;
    Ahoy(0);
  }

  // The dialled digits or the supplementary data as a UDT.
  void SendData() {
    l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_R(SequenceReason_Start: CallP2pR_Step_BCD/Suppli): Build UDT");
    // If AwaitPduConfirm returns false, the front end gets -1 and the mobile a cancel AHOY.
    const std::uint32_t handle = l3_.Raw_Build_UMac_UDT(mobile_, mobile_.slot);
    if (!l3_.AwaitPduConfirm(mobile_, handle)) {
      AnswerFrontEnd(-1, 0);
      op_.ulApiHandle = 0;
      Cancel();
    }
  }

  // The front end learns the mobile's answer; the grant is awaited for as
  // long as the set-up mode allows (ambient listening, FOACSU, OACSU).
  void WaitForGrant() {
    std::int32_t seconds;
    std::int32_t result = 0;
    const char* text;
    if (ambient_) {
      text = "Raw_MobileOperation_OprAccept_P2P_Call_R(SequenceReason_Start: CallP2pR_Step_WaitForGrant): ALS: "
             "Wait for grant";
      seconds = l3_.settings_ != nullptr ? l3_.settings_->Timer.T_ALS_REQUEST_LIFE_SPAN : kDefaultAlsLife;
    } else if (foacsu_) {
      text = "Raw_MobileOperation_OprAccept_P2P_Call_R(SequenceReason_Start: CallP2pR_Step_WaitForGrant): "
             "FOACSU: Wait for Alert result";
      result = 1;
      seconds = l3_.settings_ != nullptr ? l3_.settings_->Timer.T_AnswerCall : kDefaultAnswerCall;
    } else {
      text = "Raw_MobileOperation_OprAccept_P2P_Call_R(SequenceReason_Start: CallP2pR_Step_WaitForGrant): "
             "OACSU: Wait for grant";
      seconds = l3_.settings_ != nullptr ? l3_.settings_->Timer.T_Pending : kDefaultPending;
    }
    l3_.Trace("%s", text);
    // The front end learns the mobile's answer as the cause, with result 1 under FOACSU and 0
    // otherwise.
    AnswerFrontEnd(result, static_cast<std::uint8_t>(svc_[kP2PRMsAnswer]));
    const std::uint32_t a = SecondsToFrames(static_cast<std::uint32_t>(std::max(seconds, 0)));
    // For ambient listening the timer runs 6 ticks longer than the setting; otherwise 6 shorter,
    // but not below 0. For example, 100 ticks give 106 or 94.
    l3_.StartOperationTimer(mobile_, Timer_L3_MsOp_Next_Operation, ambient_ ? a + 6 : std::max(a, 6u) - 6u);
  }

  void OnFrontEndFailed() {
    l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_R(SequenceReason_Api_Fail): Cancel...");
    // A cancel that is already running is not started a second time.
    if (svc_[svc::kP2PRCallStep] != CallP2pR_Step_CancelCall) Cancel();
  }

  void OnUMacConfirm() {
    const auto result = static_cast<std::int32_t>(l3_.inst_->last_umac.w[2]);
    // The handle is cleared for every step before the result is looked at.
    op_.ulUMacHandle = 0;
    switch (svc_[svc::kP2PRCallStep]) {
      case CallP2pR_Step_Ahoy: AhoyConfirmed(result); return;
      case CallP2pR_Step_BCD:
      case CallP2pR_Step_Suppli: DataConfirmed(result); return;
      case CallP2pR_Step_CancelCall:
        l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_R(): cancel AHOY confirmed %d", result);
        DecideEnd(RequestDecision_End, kKeepSendReason);
        return;
      default:
        l3_.Trace("### Raw_MobileOperation_OprAccept_P2P_Call_R(): Ignore SequenceReason_UMacConfirm");
        l3_.CheckFailed();
        return;
    }
  }

  // An AHOY the mobile did not answer is sent again up to the retry count.
  void AhoyConfirmed(std::int32_t result) {
    const std::int32_t retries =
        l3_.settings_ != nullptr ? l3_.settings_->Constants.Call_Ahoy_Retry : kDefaultAhoyRetry;
    // Example with 3 retries: after the first and second unanswered AHOY it is sent again, and
    // after the third the front end hears busy. Any other result refuses the call.
    if (result == UMacConfirm_NoAnswer) {
      ++op_.ulRetryCount;
      if (static_cast<std::int32_t>(op_.ulRetryCount) < retries) {
        Ahoy(0);
        return;
      }
      RefuseAndCancel(kReasonBusy);
      return;
    }
    RefuseAndCancel(kReasonRefused);
  }

  // A UDT of data the mobile did not answer is sent again up to the retry
  // count; after that, or when no answer is needed, the call goes on.
  void DataConfirmed(std::int32_t result) {
    const std::int32_t retries =
        l3_.settings_ != nullptr ? l3_.settings_->Constants.Call_Udt_Retry : kDefaultUdtRetry;
    // Unanswered data is resent up to the retry count, and after that the call goes on anyway. A
    // plain send is enough when Call_Bcd_Request is 1. Any other result cancels the call.
    if (result == UMacConfirm_NoAnswer || result == UMacConfirm_AnswerFailed) {
      ++op_.ulRetryCount;
      if (static_cast<std::int32_t>(op_.ulRetryCount) < retries) {
        // Resending runs OnStart again in the same data step, which builds the UDT again.
        op_.ucSequenceIndex = l3_.Raw_MobileOperation_Select(mobile_, kP2PRAcceptStep);
        l3_.RunOperation(mobile_, SequenceReason_Start);
        return;
      }
      l3_.Trace("MS do not respond to data, ignore that and continue...");
    } else if (result == UMacConfirm_Sent && bcd_request_ == 1) {
      l3_.Trace("UDT data send without need of MS response, so continue now");
    } else {
      l3_.Trace("UDT data send with error, cancel call");
      l3_.CheckFailed();
      Cancel();
      return;
    }
    ContinueAfterData();
  }

  void OnReceived() {
    eSequenceReason next = reason_;
    bool interrupted = true;
    // True means the PDU was dealt with or ignored, and nothing more happens.
    if (l3_.Raw_MobileOperation_OprAccept_P2P_Call_R_Receive(mobile_, &next, &interrupted)) return;
    // A cancel indication goes out only when the operation has run past its program, the receive
    // path has not already answered the front end, and a handle is still held.
    if (op_.ucSequenceIndex >= op_.ucSequenceCount && interrupted && op_.ulApiHandle != 0) {
      l3_.Trace("API operation interrupted...");
      l3_.Raw_Build_Api_Indication_P2P_Cancel_Call(mobile_, kNoParty);
    }
    l3_.CallStepTail(mobile_, next, false, false);
  }

  // The mobile's C_ACKU to an AHOY or to the data: its answer is kept, and
  // the call goes on to the digits, the supplementary data or the grant.
  void OnMobileAnswer() {
    const DecodedPdu& d = l3_.inst_->decoded;
    // A C_ACKU must come from this mobile. Anything else gives the front end -2 with the bad-party
    // reason and ends the call.
    if (d.ContentKind != PduContent_CAckU || d.cacku.source != (mobile_.data.address.id & 0xFFFFFF)) {
      AnswerFrontEnd(-2, kReasonBadParty);
      op_.ulApiHandle = 0;
      DecideEnd(RequestDecision_End, kKeepSendReason);
      return;
    }
    const std::uint8_t code = d.cacku.reason_code;
    const std::uint32_t step = svc_[svc::kP2PRCallStep];
    if (step == CallP2pR_Step_CancelCall) {
      l3_.Trace("End CallP2pR_Step_CancelCall");
      DecideEnd(RequestDecision_End, kKeepSendReason);
      return;
    }
    // A C_ACKU outside the range from the AHOY step to the supplementary-data step is only traced.
    if (step < CallP2pR_Step_Ahoy || step > CallP2pR_Step_Suppli) {
      l3_.Trace("### Raw_MobileOperation_OprAccept_P2P_Call_R(): C_ACKU in call step %u", step);
      return;
    }
    if (!AnswerAccepted(code, step)) return;
    // Once an alerting answer is kept, a later accepted answer does not overwrite it, so under
    // FOACSU it can still match in ContinueAfterData.
    if (code == kReasonMsAccepted && svc_[kP2PRMsAnswer] == kReasonMsAlerting) {
      l3_.Trace("Not replacing [MS_ALERTING] by [MS_Accepted]");
    } else {
      svc_[kP2PRMsAnswer] = code;
    }
    // After the first AHOY the digits follow if there are any, then the supplementary data, then
    // the wait for the grant.
    if (step == CallP2pR_Step_Ahoy && has_digits_) {
      l3_.Trace("Send BCD data to MS");
      Restart(CallP2pR_Step_BCD);
    } else if (step != CallP2pR_Step_WaitForGrant && has_suppli_) {
      l3_.Trace("Send SUPPLI data to MS");
      l3_.CheckFailed();
      Restart(CallP2pR_Step_Suppli);
    } else {
      l3_.Trace("Wait for grant");
      Restart(CallP2pR_Step_WaitForGrant);
    }
  }

  // Whether the mobile's answer lets the call go on in its set-up mode; a
  // refusal ends the call here.
  bool AnswerAccepted(std::uint8_t code, std::uint32_t step) {
    // with_digits only changes which text is traced.
    const bool with_digits = (step == CallP2pR_Step_Ahoy || step == CallP2pR_Step_Suppli) && has_digits_;
    // An accepted answer always lets the call go on.
    if (code == kReasonMsAccepted) {
      if (!foacsu_) {
        l3_.Trace("OACSU: [MS_Accepted]");
      } else if (with_digits) {
        l3_.Trace("FOACSU: [MS_Accepted] to AHOY, [MS_ALERTING] will come after BCD/SUPPLI data");
      } else {
        l3_.Trace("FOACSU: [MS_Accepted] Why not alerting?");
      }
      return true;
    }
    // Alerting is valid only under FOACSU. Under OACSU the front end hears busy and the mobile
    // gets a cancel AHOY.
    if (code == kReasonMsAlerting) {
      if (!foacsu_) {
        l3_.Trace("Not accepted C_ACKU [MS_ALERTING] reason terminate call");
        RefuseAndCancel(kReasonBusy);
        return false;
      }
      if (with_digits) l3_.Trace("FOACSU: [MS_ALERTING] to AHOY, [MS_Accepted] will come after BCD/SUPPLI data");
      return true;
    }
    // Any other code ends the call and is passed to the front end as the cause.
    l3_.Trace("Not accepted C_ACKU reason terminate call");
    AnswerFrontEnd(-2, code);
    op_.ulApiHandle = 0;
    DecideEnd(RequestDecision_End, kKeepSendReason);
    return false;
  }

  void OnSendTimer() {
    l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_R(SequenceReason_Timer_SendRec): UMac failed to send, by timer "
              "(RequestDecision_Fail)");
    l3_.CheckFailed();
    Fail();
  }

  // While the grant is awaited, AHOYs extend the mobile's wait for as long as
  // the call set-up phase lasts; then the call is cancelled.
  void OnCallTimer() {
    l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_R(SequenceReason_Timer_Operation): Resend AHOY?");
    const stk::stBowlineSettings* settings = l3_.settings_;
    // The period follows the same setting as WaitForGrant's timer: T_AnswerCall for FOACSU,
    // T_Pending otherwise, and T_ALS_REQUEST_LIFE_SPAN for ambient listening.
    std::int32_t seconds = foacsu_ ? (settings != nullptr ? settings->Timer.T_AnswerCall : kDefaultAnswerCall)
                                   : (settings != nullptr ? settings->Timer.T_Pending : kDefaultPending);
    if (ambient_) seconds = settings != nullptr ? settings->Timer.T_ALS_REQUEST_LIFE_SPAN : kDefaultAlsLife;
    // Ambient listening gets phase 0, so repeats is 0 and the first expiry cancels the call.
    const std::uint32_t phase = ambient_ ? 0 : l3_.CallSetupPhaseTicks();
    const std::uint32_t period = std::max(SecondsToFrames(static_cast<std::uint32_t>(std::max(seconds, 0))), 6u) - 6u;
    const std::uint32_t repeats = l3_.CallSetupRepeats(phase, period);
    // The call is also cancelled when the timer fires in any step other than the wait for the
    // grant.
    if (op_.ulRetryCount >= repeats || svc_[svc::kP2PRCallStep] != CallP2pR_Step_WaitForGrant) {
      l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_R(): Max retries exceeded!");
      Cancel();
      return;
    }
    l3_.Trace("Raw_MobileOperation_OprAccept_P2P_Call_R(): Extend call timer with AHOY");
    ++op_.ulRetryCount;
    // If the extending AHOY cannot be sent, the call is cancelled.
    if (!l3_.AwaitPduConfirm(mobile_, l3_.Raw_Request_UMac_Pdu_Ahoy(ExtendingAhoy(), mobile_.slot, false))) {
      Cancel();
      return;
    }
    // Same timing as the WACKs of the call from the mobile: the retries times the period, capped
    // at the phase, decide the next timer, which is never below 6 ticks.
    const std::uint32_t used = std::min<std::uint64_t>(phase, std::uint64_t{op_.ulRetryCount} * period);
    l3_.StartOperationTimer(mobile_, Timer_L3_MsOp_Next_Operation, std::max(std::min(period, phase - used), 6u));
  }

  // The extending AHOY mirrors the call's options, targets the called mobile and uses the kept ACK
  // source.
  AhoyRequest ExtendingAhoy() const {
    AhoyRequest r{};
    r.service_options_mirror = static_cast<std::uint8_t>(svc_[svc::kOptions]);
    r.service_kind_flag = ambient_ ? 0 : (foacsu_ ? 1 : 0);
    r.ambient_listening = ambient_ ? 1 : 0;
    // ig is 0 for an individual address and 1 otherwise; service_kind is 10 when call-flag bit 0
    // is set.
    r.ig = IsIndividualKind(mobile_.data.address.kind) ? 0 : 1;
    r.service_kind = (svc_[svc::kP2PRCallFlags] & 0x01) != 0 ? 10 : 0;
    r.target = mobile_.data.address.id;
    r.source = op_.ulAckSource;
    return r;
  }

  // An accepting answer of the front end is not expected here.
  void OnUnexpectedFrontEndAnswer() {
    // Counted as an internal error before the ordinary failure.
    l3_.CheckFailed();
    OnUnexpected();
  }

  void OnUnexpected() {
    l3_.Trace("### Raw_MobileOperation_OprAccept_P2P_Call_R(): reason %u", reason_);
    Fail();
  }

  CBowline_L3& l3_;
  L3MobileRecord& mobile_;
  stMobileOperation& op_;
  std::uint32_t* svc_;
  const eSequenceReason reason_;
  const std::int32_t bcd_request_;
  // Derived in the constructor from the settings and the service words; fixed for the whole event.
  const bool foacsu_, ambient_, has_digits_, has_suppli_;
};

void CBowline_L3::Raw_MobileOperation_OprAccept_P2P_Call_R(L3MobileRecord& mobile, eSequenceReason reason) {
  P2PCallR(*this, mobile, reason).Run();
}

// Returns true when the caller has nothing more to do. Returns false when the caller must run
// CallStepTail with the reason set here. Setting interrupted to false tells the caller that the
// front end has already heard the end.
bool CBowline_L3::Raw_MobileOperation_OprAccept_P2P_Call_R_Receive(L3MobileRecord& mobile, eSequenceReason* reason,
                                                                  bool* interrupted) {
  stMobileOperation& op = mobile.operation;
  std::uint32_t* svc = op.aulService;
  const Req_Pdu pdu = FromUMacMsg<Req_Pdu>(inst_->last_umac);
  const DecodedPdu& d = inst_->decoded;
  const bool crand = pdu.kind == PayLoadRequest_Csbk && d.ContentKind == PduContent_CRand;
  const std::uint8_t site_info = static_cast<std::uint8_t>(OwnNetwork() & 0x3F);
  // While the call is being cancelled, a C_RAND gets a refusal and everything else is ignored.
  if (svc[svc::kP2PRCallStep] == CallP2pR_Step_CancelCall) {
    Trace("Raw_MobileOperation_OprAccept_P2P_Call_R_Receive(): call is being cancelled");
    if (crand) Raw_Request_UMac_Pdu(AckRequest{pdu.slot, site_info, kReasonRefused, d.crand.source, kGatewayDefault}, true);
    return true;
  }
  if (!crand) {
    Trace("Raw_MobileOperation_OprAccept_P2P_Call_R_Receive(): PDU kind %u ignored", pdu.kind);
    return true;
  }
  // A C_RAND that is not a call acceptance is refused, but the call keeps running.
  if (d.crand.service_kind != kServiceKindAcceptance) {
    Trace("### Raw_MobileOperation_OprAccept_P2P_Call_R_Receive(): C_RAND service kind %u", d.crand.service_kind);
    Raw_Request_UMac_Pdu(AckRequest{pdu.slot, site_info, kReasonRefused, d.crand.source, kGatewayDefault}, true);
    return true;
  }
  // Bit 1 of reserved4 marks the mobile's rejection.
  bool rejected = (d.crand.reserved4 & 0x02) != 0;
  if (!rejected) {
    Trace("Raw_MobileOperation_OprAccept_P2P_Call_R_Receive(SequenceReason_UMacReceive): Call acceptance: Accepted "
          "call");
    const std::uint32_t step = svc[svc::kP2PRCallStep];
    // An acceptance during the AHOY or data steps confirms the front end with 0 and moves to the
    // wait for the grant with a fresh retry count.
    if (step >= CallP2pR_Step_Ahoy && step <= CallP2pR_Step_Suppli) {
      svc[svc::kP2PRCallStep] = CallP2pR_Step_WaitForGrant;
      op.ulRetryCount = 0;
      op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, kP2PRAcceptStep);
      *reason = SequenceReason_Start;
      Raw_SendApi_Confirm(op.ulApiHandle, 0, 0, nullptr, nullptr);
      return false;
    }
    // An acceptance that arrives during the wait only repeats the confirm.
    if (step == CallP2pR_Step_WaitForGrant) {
      Raw_SendApi_Confirm(op.ulApiHandle, 0, 0, nullptr, nullptr);
      return true;
    }
    Trace("### Raw_MobileOperation_OprAccept_P2P_Call_R_Receive(): acceptance in call step %u", step);
    // An acceptance in any other step is handled as a rejection.
    rejected = true;
  } else {
    Trace("Raw_MobileOperation_OprAccept_P2P_Call_R_Receive(SequenceReason_UMacReceive): Call acceptance: Rejected "
          "call");
  }
  // On rejection the front end gets -1 and its handle is dropped. The operation takes the End
  // decision, and the mobile gets an ACK with the cancel reason.
  Raw_SendApi_Confirm(op.ulApiHandle, -1, 0, nullptr, nullptr);
  op.ulApiHandle = 0;
  op.ucSequenceIndex = Raw_MobileOperation_Next(mobile, RequestDecision_End, *reason);
  Trace("Ms rejected, so build C_ACKD [Message_Accepted]");
  Raw_Request_UMac_Pdu(AckRequest{pdu.slot, site_info, kReasonCancel, d.crand.source, d.crand.target}, true);
  *interrupted = false;
  return false;
}

// ---- Talkgroup call from the mobile ----

// One event of a talkgroup call the mobile asks for: the service check, then
// one function per reason, and at the start one per call step (the mobile's
// instance answered, digits or supplementary data collected, the front
// end's answer to the call indication).
class CBowline_L3::GroupCall {
  using Handler = void (GroupCall::*)();

 public:
  // The same one-event design as the private calls: everything lasting is kept in the mobile's
  // operation.
  GroupCall(CBowline_L3& l3, L3MobileRecord& mobile, eSequenceReason reason)
      : l3_(l3), mobile_(mobile), op_(mobile.operation), svc_(mobile.operation.aulService), reason_(reason) {}

  void Run() {
    // A refused service is NACKed with the not-supported reason, whatever the event's reason.
    if (!l3_.Raw_Mobile_IsServiceAllowed(mobile_, svc_[svc::kGroupServiceBits], svc_[svc::kGroupServiceBits + 1])) {
      l3_.Trace(
          "Raw_MobileOperation_OprAccept_Group_Call(): Call service not for mobile allowed (RequestDecision_Fail)");
      Nack(kReasonNotSupported);
      return;
    }
    // Handlers by eSequenceReason.
    static constexpr std::array<Handler, 9> kByReason = {
        &GroupCall::OnStart,      &GroupCall::OnUnexpected,  &GroupCall::OnUnexpected,
        &GroupCall::OnUMacConfirm, &GroupCall::OnReceived,   &GroupCall::OnSendTimer,
        &GroupCall::OnUnexpected, &GroupCall::OnUnexpected,  &GroupCall::OnReceived,
    };
    // Only Start, the upper MAC's confirm, the send timer and the two receive reasons have their
    // own handlers; every other reason is unexpected.
    static_assert(SequenceReason_N_ACK_Receive == kByReason.size() - 1);
    // A reason past the table goes to OnUnexpected.
    const Handler handler = reason_ < kByReason.size() ? kByReason[reason_] : &GroupCall::OnUnexpected;
    (this->*handler)();
  }

 private:
  // Both flags are false: there is no ACK-source mapping, and the front-end handle stays.
  void Decide(std::uint8_t decision, int send) { l3_.CallStepDecided(mobile_, decision, reason_, send, false, false); }
  // The NACK reason and the send reason get the same code.
  void Nack(std::uint8_t code) {
    op_.ucNackReason = code;
    Decide(RequestDecision_Fail, code);
  }
  void Ahoy(std::uint32_t step, std::uint8_t param, std::uint32_t source) {
    // The step is written before the AHOY is prepared, so the receive path knows which data the
    // mobile is sending.
    svc_[svc::kGroupCallStep] = step;
    if (!l3_.CallPrepareAhoy(mobile_, param, source)) {
      l3_.Trace("### Raw_MobileOperation_OprAccept_Group_Call(CALL_DATA_STEP_MS_RESPONSE): Send AHOY failed "
                "(RequestDecision_Fail)");
      Decide(RequestDecision_Fail, op_.ucFailReason);
      return;
    }
    Decide(RequestDecision_Ahoy, kKeepSendReason);
  }

  void OnStart() {
    switch (svc_[svc::kGroupCallStep]) {
      // Step 1 waits for the mobile's instance answer, steps 2 and 3 have collected digits or
      // data, and step 4 holds the front end's answer to the indication.
      case CALL_DATA_STEP_MS_RESPONSE: ChooseFirstStep(); return;
      case CALL_DATA_STEP_DIGITS:
      case CALL_DATA_STEP_SUPPLI: IndicateCall(); return;
      case CALL_DATA_STEP_CALL_RESPONSE: FrontEndAnswered(); return;
      default:
        l3_.Trace("### Raw_MobileOperation_OprAccept_Group_Call(): call step %u", svc_[svc::kGroupCallStep]);
        Nack(kReasonNotSupported);
        return;
    }
  }

  // With the mobile's instance known: a talkgroup call goes to the front end
  // (after its supplementary data when announced), a gateway call first
  // collects the dialled digits; any other service is refused.
  void ChooseFirstStep() {
    // The application's last answer must be the instance answer; anything else is NACKed.
    if (l3_.inst_->last_api_answer.w[0] != BowlineL3MsgType_Res_Instance) {
      l3_.Trace("### Raw_MobileOperation_OprAccept_Group_Call(): no instance answer");
      Nack(kReasonNotSupported);
      return;
    }
    // A call already running on a traffic slot may take the request over and end this operation.
    if (l3_.Raw_MobileOperation_OprAccept_Group_Call_AlreadyRunning(mobile_, 0)) return;
    const std::uint32_t bits = svc_[svc::kGroupServiceBits];
    // Any bit in the high service word puts the service among those refused below.
    const bool high = svc_[svc::kGroupServiceBits + 1] != 0;
    // Talkgroup services are the single bits 0x800 to 0x4000; the bits 0x8000 to 0x40000 collect
    // dialled digits first.
    if (!high && IsTalkgroupService(bits)) {
      if ((svc_[svc::kOptions] & kSvcOptionSupplementary) != 0) {
        l3_.Trace("Raw_MobileOperation_OprAccept_Group_Call(CALL_DATA_STEP_MS_RESPONSE): Send AHOY(SUPL) "
                  "(RequestDecision_Ahoy)");
        Ahoy(CALL_DATA_STEP_SUPPLI, static_cast<std::uint8_t>((svc_[svc::kCallBlocks] >> 2) & 3),
             kGatewaySupplementary);
      } else {
        IndicateCall();
      }
    } else if (!high && (bits == 0x8000 || bits == 0x10000 || bits == 0x20000 || bits == 0x40000)) {
      l3_.Trace("Raw_MobileOperation_OprAccept_Group_Call(CALL_DATA_STEP_MS_RESPONSE): Send AHOY(BCD) "
                "(RequestDecision_Ahoy)");
      Ahoy(CALL_DATA_STEP_DIGITS, 0, svc_[svc::kCalled]);
    } else {
      l3_.Trace("### Raw_MobileOperation_OprAccept_Group_Call(CALL_DATA_STEP_MS_RESPONSE): Individuell not "
                "supported yet (RequestDecision_Fail)");
      Nack(kReasonNotSupported);
    }
  }

  void IndicateCall() {
    // The step is set first, so the front end's answer finds the call at step 4.
    svc_[svc::kGroupCallStep] = CALL_DATA_STEP_CALL_RESPONSE;
    const std::uint32_t handle = l3_.Raw_Build_Api_Indication_Group_Call(mobile_);
    op_.ulApiHandle = handle;
    if (handle == 0) {
      l3_.Trace("### Raw_MobileOperation_OprAccept_Group_Call(CALL_DATA_STEP_MS_RESPONSE): Send Call-Indication "
                "failed API indication failed (RequestDecision_Fail)");
      Decide(RequestDecision_Fail, op_.ucFailReason);
      return;
    }
    l3_.Trace("Raw_MobileOperation_OprAccept_Group_Call(CALL_DATA_STEP_MS_RESPONSE): Send Call-Indication "
              "(RequestDecision_Wait)");
    Raw_Pending_Add(l3_.inst_->api_pending, handle, PendingKind_ApiGroupCall, mobile_.handle);
    l3_.StartOperationTimer(mobile_, Timer_L3_MsOp_Wait_Resp_Api, kMsOpWaitApiFrames);
    // The Wait decision leaves the operation waiting for the front end, bounded by the timer just
    // started.
    Decide(RequestDecision_Wait, kKeepSendReason);
  }

  // The front end's answer to the call indication: a refusal NACKs the
  // mobile; an accepted call starts on a traffic slot, or NACKs when none is free.
  void FrontEndAnswered() {
    const BowlineL3Msg& a = l3_.inst_->last_api_answer;
    if (a.w[0] != BowlineL3MsgType_Res_Group_Call) {
      l3_.Trace("### Raw_MobileOperation_OprAccept_Group_Call(): no talkgroup call answer");
      Nack(kReasonNotSupported);
      return;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(a.w);
    // A refusal with reason 0 keeps the NACK reason already set.
    if (bytes[l3msg::kGroupCallRefused] != 0) {
      const std::uint8_t code = bytes[l3msg::kGroupCallReason];
      l3_.Trace("Raw_MobileOperation_OprAccept_Group_Call(CALL_DATA_STEP_CALL_RESPONSE): refused, reason 0x%02X",
                code);
      if (code != 0) op_.ucNackReason = code;
      Decide(RequestDecision_Fail, op_.ucNackReason);
      return;
    }
    l3_.Trace("Raw_MobileOperation_OprAccept_Group_Call(CALL_DATA_STEP_CALL_RESPONSE): Accepted call response "
              "(RequestDecision_OK)");
    // The OK step is chosen first. If the voice set-up then fails, the NACK step and the
    // call-failed reason replace it.
    op_.ucSequenceIndex = l3_.Raw_MobileOperation_Next(mobile_, RequestDecision_OK, reason_);
    // The front end's answer message itself sets up the voice call, and a nonzero result means it
    // failed.
    if (l3_.Raw_Slot_State_Voice_Init(a)) {
      op_.ucSequenceIndex = l3_.Raw_MobileOperation_Select(mobile_, kGroupNackStep);
      op_.ucFailReason = kReasonCallFailed;
      op_.ucSendReason = kReasonCallFailed;
    }
    l3_.CallStepTail(mobile_, reason_, false, false);
  }

  // An AHOY for digits or supplementary data was not answered.
  void OnUMacConfirm() {
    const std::uint32_t step = svc_[svc::kGroupCallStep];
    // Any confirm of the AHOY asking for digits or data fails the call with the
    // supplementary-failed reason.
    if (step == CALL_DATA_STEP_DIGITS || step == CALL_DATA_STEP_SUPPLI) {
      l3_.Trace("Raw_MobileOperation_OprAccept_Group_Call(): AHOY confirm %d",
                static_cast<std::int32_t>(l3_.inst_->last_umac.w[2]));
      op_.ucNackReason = kReasonSupplFailed;
      Decide(RequestDecision_Fail, kReasonSupplFailed);
      return;
    }
    l3_.Trace("### Raw_MobileOperation_OprAccept_Group_Call(): confirm in call step %u", step);
    Nack(kReasonNotSupported);
  }

  void OnReceived() {
    eSequenceReason next = reason_;
    // True means the PDU was ignored and the operation waits on.
    if (l3_.Raw_MobileOperation_OprAccept_Group_Call_Receive(mobile_, &next)) return;  // ignored: wait on
    l3_.CallStepTail(mobile_, next, false, false);
  }

  void OnSendTimer() {
    l3_.Trace("Raw_MobileOperation_OprAccept_Group_Call(SequenceReason_Timer_SendRec): UMac failed to send, by timer "
              "(RequestDecision_Fail)");
    // Counted as an internal error before the call fails.
    l3_.CheckFailed();
    Decide(RequestDecision_Fail, op_.ucFailReason);
  }

  void OnUnexpected() {
    l3_.Trace("### Raw_MobileOperation_OprAccept_Group_Call(): reason %u", reason_);
    Decide(RequestDecision_Fail, op_.ucFailReason);
  }

  CBowline_L3& l3_;
  L3MobileRecord& mobile_;
  stMobileOperation& op_;
  std::uint32_t* svc_;
  eSequenceReason reason_;  // the next-step rule of an accepted call may change it
};

void CBowline_L3::Raw_MobileOperation_OprAccept_Group_Call(L3MobileRecord& mobile, eSequenceReason reason) {
  GroupCall(*this, mobile, reason).Run();
}

// Returns true when the PDU is ignored and the call waits on. Returns false when the next step
// index is set and the caller must run it.
bool CBowline_L3::Raw_MobileOperation_OprAccept_Group_Call_Receive(L3MobileRecord& mobile, eSequenceReason* reason) {
  stMobileOperation& op = mobile.operation;
  std::uint32_t* svc = op.aulService;
  const UMacMsg& msg = inst_->last_umac;
  const Req_Pdu pdu = FromUMacMsg<Req_Pdu>(msg);
  const std::uint32_t step = svc[svc::kGroupCallStep];
  const bool collecting = step == CALL_DATA_STEP_DIGITS || step == CALL_DATA_STEP_SUPPLI;
  // Every failure takes the Fail path with the given send reason and returns false, so the caller
  // runs that path.
  const auto failed = [&](std::uint8_t send) {
    op.ucSequenceIndex = Raw_MobileOperation_Next(mobile, RequestDecision_Fail, *reason);
    op.ucSendReason = send;
    return false;
  };
  if (msg.w[0] == UMacMsgType_Ind_Pdu && pdu.kind == PayLoadRequest_Udt) {
    DecodedPdu& d = inst_->decoded;
    CDmrPduCodec codec;
    if (!codec.AnalyseUdt(d, pdu.data, std::min<std::uint16_t>(pdu.bits, sizeof pdu.data * 8),
                          step == CALL_DATA_STEP_SUPPLI)) {
      Trace("Raw_MobileOperation_OprAccept_Group_Call_Receive(): Failed to analyse UDT...");
      // An undecodable UDT fails the call only while digits or data are awaited.
      if (collecting) return failed(kReasonUndecodable);
      return true;
    }
    // A sender other than this mobile gets a NACK, and the call fails.
    if (d.udt.header.source != (mobile.data.address.id & 0xFFFFFF)) {
      Raw_Handle_UDT_Send_NACK(msg, kReasonBadParty, true, true);
      return failed(op.ucFailReason);
    }
    if (step == CALL_DATA_STEP_DIGITS) {
      if (d.ContentKind != PduContent_UdtBcd) {
        Trace("Raw_MobileOperation_OprAccept_Group_Call_Receive(): no BCD data");
        return failed(kReasonUndecodable);
      }
      const std::size_t n = std::min<std::size_t>(d.udt.text.count, kMaxDialDigits);
      // The digit count takes one byte with the digits right after it, at most 92 of them.
      std::uint8_t* count = ServiceBytes(op) + svc::kGroupDigitCountByte;
      *count = static_cast<std::uint8_t>(n);
      std::memcpy(count + 1, d.udt.text.narrow, n);
      Trace("Raw_MobileOperation_OprAccept_Group_Call_Receive(): number %s", DigitsText(d.udt.text.narrow, n).c_str());
      *reason = SequenceReason_Start;
      if ((svc[svc::kOptions] & kSvcOptionSupplementary) == 0) {
        // Without supplementary data, the acceptance step runs OnStart again. The digits step is
        // still set there, so OnStart sends the indication.
        op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, kGroupAcceptStep);
        return false;
      }
      op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, kGroupAhoyStep);
      // With supplementary data, the program's AHOY step 4 is reused for it, which needs that step
      // to be an AHOY send.
      if (op.astSequence[kGroupAhoyStep].eSequence != Sequence_Ahoy_Send) return failed(op.ucFailReason);
      svc[svc::kGroupCallStep] = CALL_DATA_STEP_SUPPLI;
      op.astSequence[kGroupAhoyStep].ucParam = static_cast<std::uint8_t>((svc[svc::kCallBlocks] >> 2) & 3);
      op.astSequence[kGroupAhoyStep].ulValue = kGatewaySupplementary;
      return false;
    }
    if (step == CALL_DATA_STEP_SUPPLI) {
      // No message of the front end carries supplementary data of a call: it is traced.
      Trace("Raw_MobileOperation_OprAccept_Group_Call_Receive(): supplementary data of %u bits", pdu.bits);
      *reason = SequenceReason_Start;
      // After the data, the acceptance step runs OnStart again, which indicates the call.
      op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, kGroupAcceptStep);
      return false;
    }
    Trace("Raw_MobileOperation_OprAccept_P2P_Call_S_Receive(): UDT not in receive step...");
    // A UDT in any other step is ignored.
    return true;
  }
  const DecodedPdu& d = inst_->decoded;
  if (d.ContentKind == PduContent_CAckU) {
    // A C_ACKU of another mobile is an internal error and is ignored.
    if (d.cacku.source != (mobile.data.address.id & 0xFFFFFF)) {
      Trace("Raw_MobileOperation_OprAccept_Group_Call_Receive(): C_ACKU of another mobile %u", d.cacku.source);
      CheckFailed();
      return true;
    }
    // While digits or data are awaited, the mobile's C_ACKU counts as a refusal, and the call is
    // NACKed as refused.
    if (collecting) {
      op.ucNackReason = kReasonRefused;
      return failed(kReasonRefused);
    }
    Trace("### Raw_MobileOperation_OprAccept_Group_Call_Receive(): C_ACKU in call step %u", step);
    return true;
  }
  // Any other PDU is ignored.
  Trace("Raw_MobileOperation_OprAccept_Group_Call_Receive(): PDU kind %u ignored", pdu.kind);
  return true;
}

// Looks for a voice call on a traffic slot that this request belongs to. When one matches, the
// request is answered there, the operation ends and the result is true. The first matching slot
// decides.
bool CBowline_L3::Raw_MobileOperation_OprAccept_Group_Call_AlreadyRunning(L3MobileRecord& mobile, std::uint32_t) {
  stMobileOperation& op = mobile.operation;
  const std::uint32_t* svc = op.aulService;
  const std::uint32_t called = svc[svc::kCalled] & 0xFFFFFF;
  const std::uint8_t priority = static_cast<std::uint8_t>(svc[svc::kOptions] & 0x78);
  // The count is capped at kL3Slots, so a larger timeslot count never indexes past the slots
  // array.
  const std::size_t slots = std::min<std::size_t>(inst_->timeslots, kL3Slots);
  for (std::size_t s = 0; s < slots; ++s) {
    L3Slot& slot = inst_->slots[s];
    if (slot.state != L3SlotState_Voice) continue;
    ChannelVoice& v = slotcall::Voice(slot);
    const std::uint8_t site_info = static_cast<std::uint8_t>(OwnNetwork() & 0x3F);
    // A talkgroup request matches a group call with the same 24-bit target and the same priority
    // bits, 0x78 of the options.
    if (svc[svc::kKind] == kServiceKindTalkgroup) {
      if (!slotcall::IsGroupCall(slot) || v.protect_target != called ||
          (slotcall::ServiceOptions(slot) & 0x78) != priority) {
        continue;
      }
      Trace("Raw_MobileOperation_OprAccept_Group_Call_AlreadyRunning(): slot %zu call state %u", s,
            slot.call.eCallState);
      // In hang time the mobile becomes the talker, and the grant is sent.
      if (slot.call.eCallState == CallState_HangTime) {
        Trace("Hang time, so mobile is allowed to start speaking, send succesfull call setup");
        slotcall::Put<DmrAddress>(slot.call_message, slotcall::kGroupTalker, mobile.data.address);
        v.protect_source = mobile.data.address.id;
        v.lc_source = mobile.data.address.id;
        Raw_Slot_State_Voice_SendGrant(slot, false);
      } else {
        Trace("Can not grant speech item, reject request and try to get mobile with late-entry in call");
        // Otherwise the request is refused, with 0x40 added to the site info. The grant is
        // repeated for late entry only when neither grant handle is outstanding.
        Raw_Request_UMac_Pdu(AckRequest{mobile.slot, static_cast<std::uint8_t>(0x40 | site_info), kReasonRefused,
                                        v.protect_target, mobile.data.address.id},
                             true);
        if (slot.call.grant_handles[0] == 0 && slot.call.grant_handles[1] == 0) {
          Raw_Slot_State_Voice_SendGrant(slot, true);
        }
      }
      // The operation ends in both branches before the function returns.
      Raw_MobileOperation_End(mobile, MobileOperation_Count);
      return true;
    }
    // A private request matches a private call in hang time when the called party is either end of
    // that call. It is refused on the control channel and then turned into a PTT push on that
    // call.
    if (svc[svc::kKind] == 0 && slotcall::IsP2PCall(slot) && slot.call.eCallState == CallState_HangTime &&
        (v.protect_target == called || v.protect_source == called)) {
      Raw_Request_UMac_Pdu(AckRequest{mobile.slot, site_info, kReasonRefused, mobile.data.address.id, called}, true);
      // The Tx-call request is built locally with the slot's call handle, the mobile as talker,
      // and the source and item of the running call.
      BowlineL3Msg tx{};
      auto* t = reinterpret_cast<std::uint8_t*>(tx.w);
      tx.w[0] = BowlineL3MsgType_Req_Tx_Call;
      tx.w[2] = slotcall::Handle(slot);
      t[l3msg::kTxCallAction] = RequestTxAction_PTT_Push;
      slotcall::Put<DmrAddress>(t, l3msg::kTxCallTalker, mobile.data.address);
      t[slotcall::kTxSource] = slot.call_message[slotcall::kP2PSource];
      t[slotcall::kTxItem] = slot.call_message[slotcall::kP2PItem];
      // The operation ends before the Tx call is handled.
      Raw_MobileOperation_End(mobile, MobileOperation_Count);
      Raw_Handle_Req_Tx_Call(tx);
      return true;
    }
  }
  // No call matched, so the caller goes on with its own set-up.
  return false;
}

}  // namespace bowline
