// The mobile operation framework: the step programs of every operation kind,
// the step dispatcher with its depth guard, the end of an operation, and the
// two steps that send no PDU (the instance request to the application layer
// and the operation's acceptance).
#include "stacks/bowline/trunking/layer3/mobile_operation.h"

#include <array>
#include <cstring>

#include "stacks/bowline/trunking/layer3/l3_instance.h"

namespace bowline {

namespace {

// Steps run for one message before the operation is taken for a loop.
constexpr std::uint32_t kMaxStepRuns = 20;
// Value of ulOperationMark meaning no mark is held; the dispatcher's first entry turns it into 0
// without a trace.
constexpr std::uint32_t kNoMark = 0xFFFFFFFFu;

constexpr std::uint16_t kKeepFailOk = 0x3;  // the AHOY steps hand the event on to the acceptance step
// Stored in ucParam of Accept steps built with check false; OprAccept then skips the
// permanent-data and status checks.
constexpr std::uint8_t kSkipStatusCheck = 1;
// kWAckLimit goes into the WACK step's ucLimit and kWAckReArmOnly into its ulValue; only the
// StatusTransportS program sets the latter.
constexpr std::uint8_t kWAckLimit = 10;
constexpr std::uint32_t kWAckReArmOnly = 1;

// NACK reasons OprAccept chooses: unknown mobile for a registration, not allowed for other
// operations, and stunned for an unregistered stunned mobile.
constexpr std::uint8_t kReasonUnknownMobile = 0x2B, kReasonNotAllowed = 0x2D, kReasonStunned = 0x21;

// Gateway identifiers of ETSI TS 102 361-4 that the programs use as sources.
constexpr std::uint32_t kSrcRegistration = 0xFFFEC6, kSrcDefault = 0xFFFECA, kSrcShortData = 0xFFFEC5,
                        kSrcPstn = 0xFFFEC1;

using Next = std::array<std::uint8_t, 6>;

// Programs pass their own step count here, so every decision ends the operation through the
// dispatcher's index-equals-count check.
constexpr Next All(std::uint8_t n) { return {n, n, n, n, n, n}; }
// Fail, OK, Wait; every other decision leads to `other`.
constexpr Next Fow(std::uint8_t fail, std::uint8_t ok, std::uint8_t wait, std::uint8_t other) {
  // Decisions 3 to 5 all lead to `other`, so only fail, OK and wait can branch differently.
  return {fail, ok, wait, other, other, other};
}

constexpr stMobileSequence Step(std::uint8_t kind, Next next, std::uint16_t keep = 0, std::uint8_t param = 0,
                                std::uint8_t limit = 0, std::uint32_t value = 0) {
  // The field after the next-step table is always 0 in the programs built here.
  return stMobileSequence{kind, {next[0], next[1], next[2], next[3], next[4], next[5]}, 0, keep, param, limit, value};
}
// NAck and Ack send and then lead every decision to `end`, which each program sets to its count.
constexpr stMobileSequence NAck(std::uint8_t end) { return Step(Sequence_NAck_Send, All(end)); }
constexpr stMobileSequence Ack(std::uint8_t end) { return Step(Sequence_Ack_Send, All(end)); }
constexpr stMobileSequence Instance(Next next) { return Step(Sequence_MsInstance, next); }
// check false puts kSkipStatusCheck in ucParam; check true leaves ucParam 0.
constexpr stMobileSequence Accept(Next next, bool check = true) {
  return Step(Sequence_Operation_Accept, next, 0, check ? 0 : kSkipStatusCheck);
}
constexpr stMobileSequence WAck(Next next, bool rearm_only = false) {
  return Step(Sequence_WAck_Send, next, 0, kReasonWAck, kWAckLimit, rearm_only ? kWAckReArmOnly : 0);
}
// The AHOY source goes into ulValue.
constexpr stMobileSequence Ahoy(std::uint32_t source, Next next) {
  return Step(Sequence_Ahoy_Send, next, kKeepFailOk, 0, 0, source);
}

// One kind's program: its steps, where it starts, the reason codes the
// starter sets (ACK, NACK, failure, next C_ACKD) and the default source of
// its C_ACKD.
struct Program {
  std::uint8_t count;
  // first is where the dispatcher starts. In Register, step 1 asks for the instance; OK leads to 2
  // (Accept), wait to 3 (WACK) and fail to 0 (NACK). The NACK leads to 6, which equals the count
  // and ends the operation. Accept leads to 5 (ACK) on OK, 4 (AHOY) on decision 4 and 0 otherwise.
  std::uint8_t first;
  // Copied in order into ucAckReason, ucNackReason, ucFailReason and ucSendReason.
  std::array<std::uint8_t, 4> reasons;
  std::uint32_t ack_source;
  // Seven slots; steps past count stay zero-initialised and are still copied by
  // Raw_MobileOperation_Program.
  std::array<stMobileSequence, 7> steps;
};

// All zero, so kind 0 gets count 0 and no steps.
constexpr Program kNoProgram{};

// Indexed by eOperation.
constexpr std::array<Program, MobileOperation_Count> kPrograms{{
    kNoProgram,
    // MobileOperation_NAck
    {4, 1, {0x3F, 0x2D, 0x27, 0x3F}, kSrcDefault,
     {NAck(4), Instance(Fow(0, 3, 2, 0)), WAck(Fow(0, 3, 2, 0)), Accept(All(0))}},
    // MobileOperation_Register
    {6, 1, {0x62, 0x2B, 0x2A, 0x3F}, kSrcRegistration,
     {NAck(6), Instance(Fow(0, 2, 3, 0)), Accept({0, 5, 0, 0, 4, 0}), WAck(Fow(0, 2, 3, 0)),
      Ahoy(kSrcRegistration, Fow(2, 2, 0, 0)), Ack(6)}},
    // MobileOperation_DeRegister
    {1, 0, {0x62, 0x62, 0x62, 0x62}, kSrcRegistration, {Ack(1)}},
    // MobileOperation_Call_Group
    {5, 1, {0x22, 0x22, 0x22, 0x3F}, kSrcDefault,
     {NAck(5), Instance(Fow(0, 3, 2, 0)), WAck(Fow(0, 3, 2, 0)), Accept({0, 5, 2, 0, 4, 0}),
      Ahoy(kSrcDefault, Fow(3, 3, 0, 0))}},
    // MobileOperation_Call_P2P_S; its ACK step is reached only by jumps
    {6, 1, {0x22, 0x22, 0x22, 0x3F}, kSrcDefault,
     {NAck(6), Instance(Fow(0, 4, 2, 0)), WAck(Fow(0, 4, 2, 0)), Ahoy(kSrcPstn, Fow(4, 4, 0, 0)),
      Accept({0, 6, 2, 0, 3, 0}), Ack(6)}},
    // MobileOperation_Call_P2P_R
    {2, 1, {0x22, 0x22, 0x22, 0x3F}, kSrcDefault,
     {Ahoy(kSrcDefault, Fow(1, 1, 2, 2)), Accept({2, 2, 2, 2, 0, 2})}},
    // MobileOperation_StatusTransportS; no decision leads to its End step
    {7, 1, {0x60, 0x21, 0x21, 0x21}, kSrcDefault,
     {NAck(7), Instance(Fow(0, 3, 4, 0)), Step(Sequence_End, All(7)), Accept({0, 6, 4, 0, 5, 0}),
      WAck(Fow(0, 3, 4, 0), true), Ahoy(kSrcDefault, Fow(3, 3, 0, 0)), Ack(7)}},
    // MobileOperation_StatusTransportR
    {1, 0, {0x44, 0x21, 0x21, 0x21}, 0, {Accept(All(1), false)}},
    // MobileOperation_Paging
    {2, 0, {0x44, 0x21, 0x21, 0x21}, kSrcRegistration,
     {Ahoy(kSrcDefault, Fow(1, 1, 2, 2)), Accept(All(2), false)}},
    // MobileOperation_MassReg
    {1, 0, {0x44, 0x21, 0x21, 0x21}, 0, {Accept(All(1), false)}},
    // MobileOperation_SdmS
    {6, 1, {0x44, 0x22, 0x22, 0x3F}, kSrcShortData,
     {NAck(6), Instance(Fow(0, 2, 3, 0)), Accept({0, 5, 3, 0, 4, 0}), WAck(Fow(0, 2, 3, 0)),
      Ahoy(kSrcShortData, Fow(2, 2, 0, 0)), Ack(6)}},
    // MobileOperation_SdmR
    {1, 0, {0x44, 0x21, 0x21, 0x21}, 0, {Accept(All(1), false)}},
    // MobileOperation_Dgna
    {1, 0, {0x44, 0x21, 0x21, 0x21}, 0, {Accept(All(1))}},
}};

using AcceptHandler = void (CBowline_L3::*)(L3MobileRecord&, eSequenceReason);

// The acceptance logic of each kind; null where the kind has none of its own.
constexpr std::array<AcceptHandler, MobileOperation_Count> kAcceptHandlers{
    nullptr,
    nullptr,  // MobileOperation_NAck: decided here
    &CBowline_L3::Raw_MobileOperation_OprAccept_Register,
    nullptr,  // MobileOperation_DeRegister: acknowledged only
    &CBowline_L3::Raw_MobileOperation_OprAccept_Group_Call,
    &CBowline_L3::Raw_MobileOperation_OprAccept_P2P_Call_S,
    &CBowline_L3::Raw_MobileOperation_OprAccept_P2P_Call_R,
    &CBowline_L3::Raw_MobileOperation_OprAccept_StatusTransportS,
    &CBowline_L3::Raw_MobileOperation_OprAccept_StatusTransportR,
    &CBowline_L3::Raw_MobileOperation_OprAccept_Paging,
    &CBowline_L3::Raw_MobileOperation_OprAccept_MassRequest,
    &CBowline_L3::Raw_MobileOperation_OprAccept_SdmS,
    &CBowline_L3::Raw_MobileOperation_OprAccept_SdmR,
    &CBowline_L3::Raw_MobileOperation_OprAccept_Dgna,
};

const char* StatusName(std::uint32_t status) {
  static constexpr std::array<const char*, 8> kNames{
      "MobileStatus_Type_MsUnknown", "MobileStatus_Type_MsValid", "MobileStatus_Type_MsStuned",
      "MobileStatus_Type_MsKilled",  "MobileStatus_Type_Group",   "5",
      "6",                           "7"};
  // Eight names, of which only 0 to 4 are real type names; 5 to 7 print as digits.
  return kNames[status & kMobileStatusTypeMask];
}

}  // namespace

// ---- Programs and the common start ----

stMobileOperation CBowline_L3::Raw_MobileOperation_Program(std::uint8_t kind) {
  // Defaults for every kind; an unknown or out-of-range kind gets only these, with count 0 and no
  // steps.
  stMobileOperation op{};
  op.lWAckExpiry = -1;
  op.ucAckReason = kReasonMessageAccepted;
  op.ucNackReason = 0x20;
  op.ucFailReason = kReasonCallFailed;
  op.ucSendReason = 0x3F;
  // Covers kind values equal to or beyond MobileOperation_Count, so kPrograms is never indexed out
  // of range.
  if (kind == MobileOperation_None || kind >= MobileOperation_Count) return op;
  const Program& p = kPrograms[kind];
  op.eOperation = kind;
  for (std::size_t i = 0; i < p.steps.size(); ++i) op.astSequence[i] = p.steps[i];
  op.ucSequenceCount = p.count;
  op.ucSequenceIndex = p.first;
  op.ucAckReason = p.reasons[0];
  op.ucNackReason = p.reasons[1];
  op.ucFailReason = p.reasons[2];
  op.ucSendReason = p.reasons[3];
  op.ulAckSource = p.ack_source;
  return op;
}

// Ends the running operation first, passing `kind` as its successor. An application operation it
// replaces is therefore confirmed with -1, or, for MassReg, with 0 when `kind` is Register.
stMobileOperation& CBowline_L3::Raw_MobileOperation_Load(L3MobileRecord& mobile, std::uint8_t kind) {
  Raw_MobileOperation_End(mobile, kind);
  stMobileOperation& op = mobile.operation;
  op = Raw_MobileOperation_Program(kind);
  // The program's first step is only a suggestion; Raw_MobileOperation_Select may move the start
  // for this mobile.
  op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, op.ucSequenceIndex);
  // The ACK target keeps only the low 24 bits of the mobile's id.
  op.ulAckTarget = mobile.data.address.id & 0xFFFFFF;
  return op;
}

// ---- Dispatcher ----

void CBowline_L3::Raw_MobileOperation_Handle(L3MobileRecord& mobile, eSequenceReason reason) {
  stMobileOperation& op = mobile.operation;
  // Mark and depth differ when the previous step run did not record its choice of next step, which
  // is traced.
  if (inst_->ulOperationMark != inst_->ulOperationDepth) {
    if (inst_->ulOperationMark == kNoMark) {
      inst_->ulOperationMark = 0;
    } else {
      Trace("### Raw_MobileOperation_Handle(): step ran without choosing a next step (mark %u, depth %u)",
            inst_->ulOperationMark, inst_->ulOperationDepth);
    }
  }
  // Depth only grows in this function, so the guard below trips on the 21st entry for the same
  // message and ends the operation with a check failure.
  ++inst_->ulOperationDepth;
  Trace("Raw_MobileOperation_Handle(): eSequenceReason %u, eOperation %u, ucSequenceIndex %u, depth %u",
        static_cast<unsigned>(reason), op.eOperation, op.ucSequenceIndex, inst_->ulOperationDepth);
  if (inst_->ulOperationDepth > kMaxStepRuns) {
    Trace("### Raw_MobileOperation_Handle(): Endless loop");
    CheckFailed();
    Raw_MobileOperation_End(mobile, MobileOperation_Count);
    return;
  }
  // MobileOperation_Count also means no operation here, so these end quietly without a check
  // failure.
  if (op.eOperation == MobileOperation_None || op.eOperation == MobileOperation_Count) {
    Raw_MobileOperation_End(mobile, MobileOperation_Count);
    return;
  }
  if (op.eOperation > MobileOperation_Count) {
    Trace("### Raw_MobileOperation_Handle(): eOperation %u unknown", op.eOperation);
    CheckFailed();
    Raw_MobileOperation_End(mobile, MobileOperation_Count);
    return;
  }
  // The normal finish: terminal steps lead to the count, for example Register's NACK and ACK both
  // lead to 6.
  if (op.ucSequenceIndex == op.ucSequenceCount) {
    Trace("Raw_MobileOperation_Handle(): End by marked");
    Raw_MobileOperation_End(mobile, MobileOperation_Count);
    return;
  }
  // Also bounds the index by kMaxSequences, so astSequence is never read past its end even if a
  // count is too large.
  if (op.ucSequenceIndex > op.ucSequenceCount || op.ucSequenceIndex >= kMaxSequences) {
    Trace("### Raw_MobileOperation_Handle(): ucSequenceIndex %u beyond the program", op.ucSequenceIndex);
    CheckFailed();
    Raw_MobileOperation_End(mobile, MobileOperation_Count);
    return;
  }
  const std::uint8_t kind = op.astSequence[op.ucSequenceIndex].eSequence;
  switch (kind) {
    case Sequence_End:
      Raw_MobileOperation_End(mobile, MobileOperation_Count);
      return;
    case Sequence_MsInstance:
      Raw_MobileOperation_MsInstance(mobile, reason);
      return;
    case Sequence_Operation_Accept:
      Raw_MobileOperation_OprAccept(mobile, reason);
      return;
    case Sequence_Ack_Send:
    case Sequence_NAck_Send:
      Raw_MobileOperation_NAckAck_Send(mobile, reason);
      return;
    case Sequence_WAck_Send:
      Raw_MobileOperation_WAck_Send(mobile, reason);
      return;
    case Sequence_Ahoy_Send:
      Raw_MobileOperation_Ahoy_Send(mobile, reason);
      return;
    // These kinds leave the operation in place rather than ending it, so a later event enters the
    // same step again.
    case Sequence_QAck_Send:
    case Sequence_Ack_Receive:
      // No behaviour: the operation stays where it is.
      Trace("Raw_MobileOperation_Handle(): step kind %u not provided", kind);
      CheckFailed();
      return;
    default:
      Trace("### Raw_MobileOperation_Handle(): step kind %u unknown", kind);
      CheckFailed();
      Raw_MobileOperation_End(mobile, MobileOperation_Count);
      return;
  }
}

// ---- End ----

void CBowline_L3::Raw_MobileOperation_End(L3MobileRecord& mobile, std::uint8_t successor) {
  stMobileOperation& op = mobile.operation;
  // Nothing to release for an empty operation.
  if (op.eOperation == MobileOperation_None) return;
  const stMobileSequence* step = CurrentStep(op);
  Trace("Raw_MobileOperation_End(): eOperation %u, step kind %u, successor %u, ulApiHandle 0x%08X", op.eOperation,
        step != nullptr ? step->eSequence : 0xFFu, successor, op.ulApiHandle);
  // Only a real successor kind counts as an interruption; callers passing MobileOperation_Count,
  // as the dispatcher does, end without a -1 confirm.
  const bool interrupted = op.ulApiHandle != 0 && successor < MobileOperation_Count;
  if (op.eOperation == MobileOperation_Call_P2P_R) {
    if (interrupted) {
      Trace("Raw_MobileOperation_End(): API operation interrupted...");
      Raw_Build_Api_Indication_P2P_Cancel_Call(mobile, 0xFFFFFFFFu);  // the front end's private call has ended
    }
  } else if (op.eOperation == MobileOperation_MassReg) {
    // MassReg confirms its application request whatever the successor: 0 when replaced by a
    // Register, -1 otherwise, including MobileOperation_Count.
    if (op.ulApiHandle != 0) {
      if (successor == MobileOperation_Register) {
        Trace("MobileOperation_MassReg ends with new MobileOperation_Register operation");
        Raw_SendApi_Confirm(op.ulApiHandle, 0, 0, nullptr, nullptr);
      } else {
        Trace("MobileOperation_MassReg ends with new not exptected operation");
        Raw_SendApi_Confirm(op.ulApiHandle, -1, 0, nullptr, nullptr);
      }
    }
    if (successor == MobileOperation_Register) Raw_MassReg_RestartBroadcast(mobile);
  } else if (interrupted) {
    Trace("Raw_MobileOperation_End(): API operation interrupted...");
    Raw_SendApi_Confirm(op.ulApiHandle, -1, 0, nullptr, nullptr);
  }
  // Dropping both pending entries means a late confirm or answer for these handles finds nothing
  // to reach.
  Raw_Pending_Remove(inst_->umac_pending, op.ulUMacHandle);
  Raw_Pending_Remove(inst_->api_pending, op.ulApiHandle);
  op.ulUMacHandle = 0;
  op.ulApiHandle = 0;
  StopOperationTimer(mobile, Timer_L3_MsOp_Wait_Resp_Api);
  StopOperationTimer(mobile, Timer_L3_MsOp_SendRec);
  StopOperationTimer(mobile, Timer_L3_MsOp_Next_Operation);
  // Clears the whole operation, steps included, so the record holds no program afterwards.
  std::memset(static_cast<void*>(&op), 0, sizeof op);
}

// ---- Instance request ----

void CBowline_L3::Raw_MobileOperation_MsInstance(L3MobileRecord& mobile, eSequenceReason reason) {
  stMobileOperation& op = mobile.operation;
  switch (reason) {
    case SequenceReason_Start:
    case SequenceReason_UMacReceive: {
      // The old request's entry is dropped first so its late answer cannot match the new request.
      if (op.ulApiHandle != 0) {
        Trace("Raw_MobileOperation_MsInstance(): ulApiHandle 0x%08X still set", op.ulApiHandle);
        Raw_Pending_Remove(inst_->api_pending, op.ulApiHandle);
      }
      op.bTwoLevelRequest = 0;
      if (op.eOperation == MobileOperation_Register) {
        // Takes bits 2 and 3 of the request word; for example, 0x08 gives 2.
        const std::uint32_t request_type = (op.aulService[svc::kRegRequest] >> 2) & 3;
        if (op.aulService[svc::kRegIpType] != 0 || request_type == 2) {
          // A two-level request is asked for only at the start; a re-request from a received PDU
          // always asks single-level.
          op.bTwoLevelRequest = reason == SequenceReason_Start ? 1 : 0;
        }
      }
      // Handle 0 means the instance request could not be made, which fails the step below.
      op.ulApiHandle = Raw_Build_Api_Indication_Instance(mobile, op.bTwoLevelRequest != 0);
      if (op.ulApiHandle != 0) {
        Trace("Raw_MobileOperation_MsInstance(): Request mobile instance (RequestDecision_Wait)");
        Raw_Pending_Add(inst_->api_pending, op.ulApiHandle, PendingKind_ApiInstance, mobile.handle);
        StartOperationTimer(mobile, Timer_L3_MsOp_Wait_Resp_Api, kMsOpWaitApiFrames);
        // The next step, a WACK step, keeps the mobile waiting on air.
        StepDecided(mobile, RequestDecision_Wait, reason, kKeepSendReason, false);
        return;
      }
      Trace("### Raw_MobileOperation_MsInstance(): Failed to make API-Instance request (RequestDecision_Fail)");
      CheckFailed();
      break;
    }
    // A N_ACK from the mobile ends the wait for the instance answer and fails the step.
    case SequenceReason_N_ACK_Receive:
      Trace("Raw_MobileOperation_MsInstance(): SequenceReason_N_ACK_Receive: (RequestDecision_Fail)");
      StopOperationTimer(mobile, Timer_L3_MsOp_Wait_Resp_Api);
      break;
    default:
      Trace("### Raw_MobileOperation_MsInstance(): eSequenceReason %u unexpected", static_cast<unsigned>(reason));
      CheckFailed();
      StopOperationTimer(mobile, Timer_L3_MsOp_Wait_Resp_Api);
      break;
  }
  // Every path that did not return fails the step with the program's failure reason.
  StepDecided(mobile, RequestDecision_Fail, reason, op.ucFailReason, false);
}

// ---- Acceptance ----

void CBowline_L3::Raw_MobileOperation_OprAccept(L3MobileRecord& mobile, eSequenceReason reason) {
  stMobileOperation& op = mobile.operation;
  Trace("Raw_MobileOperation_OprAccept(): eSequenceReason %u, eOperation %u, ucSequenceIndex %u",
        static_cast<unsigned>(reason), op.eOperation, op.ucSequenceIndex);
  const stMobileSequence* step = CurrentStep(op);
  const std::uint32_t status = mobile.data.ulMobileStatus;
  const std::uint32_t type = status & kMobileStatusTypeMask;
  const bool registered = (status & MobileStatus_Type_MsRegistered) != 0;
  const bool registration = op.eOperation == MobileOperation_Register;
  // A fail through this lambda keeps the send reason; the checks below set ucNackReason first
  // where they choose one.
  const auto fail = [&] { StepDecided(mobile, RequestDecision_Fail, reason, kKeepSendReason, false); };
  if (step != nullptr && step->ucParam == kSkipStatusCheck) {
    Trace("Raw_MobileOperation_OprAccept(): ulMobileStatus: %s", StatusName(type));
  } else {
    // Non-permanent data fails with ucFailReason before the status is looked at.
    if (mobile.data_type != DataType_Permanent) {
      Trace("Raw_MobileOperation_OprAccept(): Failed because of not 'DataType_Permanent' (RequestDecision_Fail)");
      StepDecided(mobile, RequestDecision_Fail, reason, op.ucFailReason, false);
      return;
    }
    switch (type) {
      case MobileStatus_Type_MsUnknown:
        Trace("Raw_MobileOperation_OprAccept(): ulMobileStatus: MobileStatus_Type_MsUnknown (RequestDecision_Fail)");
        op.ucNackReason = registration ? kReasonUnknownMobile : kReasonNotAllowed;
        fail();
        return;
      case MobileStatus_Type_MsValid:
        Trace("Raw_MobileOperation_OprAccept(): ulMobileStatus: MobileStatus_Type_MsValid");
        // A valid mobile that is not registered may only register.
        if (!registration && !registered) {
          Trace("Raw_MobileOperation_OprAccept(): But Mobile is not registered! (RequestDecision_Fail)");
          op.ucNackReason = kReasonNotAllowed;
          fail();
          return;
        }
        break;
      case MobileStatus_Type_MsStuned:
        // A stunned mobile may still register or receive a NACK.
        if (op.eOperation == MobileOperation_NAck || registration) {
          Trace("Raw_MobileOperation_OprAccept():  ulMobileStatus: MobileStatus_Type_MsStuned: Acceptable operation");
          break;
        }
        Trace("Raw_MobileOperation_OprAccept(): ulMobileStatus: MobileStatus_Type_MsStuned: forbidden operation "
              "(RequestDecision_Fail)");
        // A registered stunned mobile keeps the NACK reason it already had.
        if (!registered) op.ucNackReason = kReasonStunned;
        fail();
        return;
      case MobileStatus_Type_MsKilled:
        Trace("Raw_MobileOperation_OprAccept(): ulMobileStatus: MobileStatus_Type_MsKilled (RequestDecision_Fail)");
        op.ucNackReason = registration ? kReasonUnknownMobile : kReasonNotAllowed;
        fail();
        return;
      default:
        break;  // 4 to 7 pass
    }
  }
  if (op.eOperation == MobileOperation_NAck) {
    Trace("Raw_MobileOperation_OprAccept(): eOperation: MobileOperation_NAck (RequestDecision_OK)");
    // The NACK carries the reason its starter chose, not the program's default.
    const std::uint8_t chosen = op.ucSendReason;
    op.ucSequenceIndex = Raw_MobileOperation_Next(mobile, RequestDecision_OK, reason);
    op.ucSendReason = chosen;
    // A not-allowed NACK is sent from the registration source.
    if (chosen == kReasonNotAllowed) op.ulAckSource = kSrcRegistration;
    // The earlier upper MAC request and its timer are dropped before the NACK step runs and sends
    // its own.
    Raw_Pending_Remove(inst_->umac_pending, op.ulUMacHandle);
    op.ulUMacHandle = 0;
    StopOperationTimer(mobile, Timer_L3_MsOp_SendRec);
    RunOperation(mobile, reason);
    return;
  }
  // The bound check keeps a corrupt kind from indexing past the table. The null entries belong to
  // NAck, handled above, and to DeRegister, whose program has no Accept step.
  const AcceptHandler handler = op.eOperation < kAcceptHandlers.size() ? kAcceptHandlers[op.eOperation] : nullptr;
  if (handler == nullptr) {
    Trace("### Raw_MobileOperation_OprAccept(): eOperation %u has no acceptance", op.eOperation);
    CheckFailed();
    fail();
    return;
  }
  (this->*handler)(mobile, reason);
}

}  // namespace bowline
