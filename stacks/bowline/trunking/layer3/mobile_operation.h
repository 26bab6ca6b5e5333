// The names of a layer-3 mobile operation: its kinds, its step kinds, the
// decisions a step takes, the pending kinds of its handles and where each
// kind keeps its fields in the operation's 40 service words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stacks/bowline/trunking/layer3/l3_instance.h"

namespace bowline {

enum eOperation : std::uint8_t {
  MobileOperation_None = 0,
  MobileOperation_NAck = 1,
  MobileOperation_Register = 2,
  MobileOperation_DeRegister = 3,
  MobileOperation_Call_Group = 4,
  MobileOperation_Call_P2P_S = 5,
  MobileOperation_Call_P2P_R = 6,
  MobileOperation_StatusTransportS = 7,
  MobileOperation_StatusTransportR = 8,
  MobileOperation_Paging = 9,
  MobileOperation_MassReg = 10,
  MobileOperation_SdmS = 11,
  MobileOperation_SdmR = 12,
  MobileOperation_Dgna = 13,
  MobileOperation_Count = 14,
};

enum eSequence : std::uint8_t {
  Sequence_End = 0,
  Sequence_MsInstance = 1,
  Sequence_Operation_Accept = 2,
  Sequence_Ack_Send = 3,
  Sequence_NAck_Send = 4,
  Sequence_WAck_Send = 5,
  Sequence_QAck_Send = 6,
  Sequence_Ahoy_Send = 7,
  Sequence_Ack_Receive = 8,
};

// Outcome of a step: the index into its next-step table; 6 and above leave the program.
enum RequestDecision : std::uint8_t {
  RequestDecision_Fail = 0,
  RequestDecision_OK = 1,
  RequestDecision_Wait = 2,
  RequestDecision_Ahoy = 4,
  RequestDecision_Auth = 5,
  RequestDecision_End = 6,
};

// Kinds of the pending-ring entries: upper-MAC ring 1 to 5, application ring 6 to 10.
enum L3PendingKind : std::uint8_t {
  PendingKind_UMacDisable = 1,
  PendingKind_UMacCfg = 2,
  PendingKind_UMacChannel = 3,
  PendingKind_UMacVoicePdu = 4,
  PendingKind_UMacOperationPdu = 5,
  PendingKind_ApiInstance = 6,
  PendingKind_ApiGroupCall = 7,
  PendingKind_ApiP2PCall = 8,
  PendingKind_ApiP2PGrant = 9,
  PendingKind_ApiShortData = 10,
};

// C_ACKD reason codes the steps write themselves (ETSI TS 102 361-4).
inline constexpr std::uint8_t kReasonWAck = 0xE0;
inline constexpr std::uint8_t kReasonRegAccepted = 0x62, kReasonRegAcceptedInfo = 0x65, kReasonReserved63 = 0x63;
inline constexpr std::uint8_t kReasonMessageAccepted = 0x60, kReasonStatusAccepted = 0x44;
inline constexpr std::uint8_t kReasonCallFailed = 0x27, kReasonUploadFailed = 0x30;

inline constexpr std::uint32_t kMsOpSendRecFrames = 33;
inline constexpr std::uint32_t kMsOpWaitApiFrames = 166;
inline constexpr std::size_t kMaxSequences = 16;

// Service words common to the kinds a mobile starts by random access.
namespace svc {
inline constexpr std::size_t kOptions = 0;     // ulSvcOptions
inline constexpr std::size_t kProxy = 1;       // ulProxy
inline constexpr std::size_t kCallBlocks = 2;  // ulCallBlocks; ulRegRequest of a registration
inline constexpr std::size_t kKind = 3;        // ulSvcKind
inline constexpr std::size_t kCalled = 4;      // ulCalled
// Registration.
inline constexpr std::size_t kRegRequest = 2;   // ulRegRequest: bits 0-1 appended blocks, bits 2-3 request type
inline constexpr std::size_t kRegAckInfo = 5;  // ulAckInfo
inline constexpr std::size_t kRegGroupCount = 6;  // ulGroupCount
inline constexpr std::size_t kRegIpType = 7;      // ulIpType
inline constexpr std::size_t kRegGroups = 8;   // 15 talkgroup words
inline constexpr std::size_t kRegGroupWords = 15;
// Private call from the mobile.
inline constexpr std::size_t kP2PSApiAnswer = 6;    // ulApiAnswer
inline constexpr std::size_t kP2PSCallStep = 7;     // CallP2pS_Step_*
inline constexpr std::size_t kP2PSServiceBits = 8;  // words 8-9
inline constexpr std::size_t kP2PSDigitCount = 10;  // word
inline constexpr std::size_t kP2PSDigitsByte = 44;  // one digit per byte
// Private call to the mobile.
inline constexpr std::size_t kP2PRCallFlags = 1;    // bit 7 FOACSU, bit 1 ambient listening, bit 0 kind 10
inline constexpr std::size_t kP2PRCallStep = 5;     // CallP2pR_Step_*
inline constexpr std::size_t kP2PRDigitCount = 9;   // bits 0-5
inline constexpr std::size_t kP2PRDigitsWord = 10;  // two per byte, high nibble first
// Talkgroup call.
inline constexpr std::size_t kGroupCallStep = 5;
inline constexpr std::size_t kGroupServiceBits = 6;      // words 6-7
inline constexpr std::size_t kGroupDigitCountByte = 32;  // then one digit per byte
// Status from the mobile.
inline constexpr std::size_t kStatusValue = 5;          // ulStatus
inline constexpr std::size_t kStatusStep = 6;           // ulStatusStep
inline constexpr std::size_t kServiceBits = 8;          // words 8-9 of the other kinds
inline constexpr std::size_t kStatusDigitCountByte = 40;
// Short data from the mobile.
inline constexpr std::size_t kSdsStep = 5;              // ulSdsStep
inline constexpr std::size_t kSdsAnswerByte = 40;       // ucSdsAnswer
inline constexpr std::size_t kSdsDigitCountByte = 41;
// Short data and DGNA to the mobile (bytes).
inline constexpr std::size_t kRSdsStepByte = 0;    // ucSdsStep
inline constexpr std::size_t kRUdtFlagsByte = 1;   // ucUdtFlags: bit 0 E, bit 1 A, bit 2 IG
inline constexpr std::size_t kSdmRMsgBitsByte = 26, kSdmRMsgByte = 28;
inline constexpr std::size_t kDgnaMsgBitsByte = 10, kDgnaMsgByte = 12;
}  // namespace svc

inline constexpr std::uint32_t CallP2pS_Step_BCD_Data = 1, CallP2pS_Step_Supplementary_Data = 2;
inline constexpr std::uint32_t CallP2pR_Step_BCD = 2, CallP2pR_Step_Suppli = 3, CallP2pR_Step_CancelCall = 5;
inline constexpr std::uint8_t SdmUdtR_Step_Sdm = 1, DGNA_Step_Dgna = 2;

// Byte access to the service words (some kinds keep bytes, digits or a message there).
inline std::uint8_t* ServiceBytes(stMobileOperation& op) { return reinterpret_cast<std::uint8_t*>(op.aulService); }
inline const std::uint8_t* ServiceBytes(const stMobileOperation& op) {
  return reinterpret_cast<const std::uint8_t*>(op.aulService);
}
inline constexpr std::size_t kServiceBytes = sizeof(stMobileOperation::aulService);

// The step the operation is in; null when the index is off the program.
inline const stMobileSequence* CurrentStep(const stMobileOperation& op) {
  return op.ucSequenceIndex < kMaxSequences ? &op.astSequence[op.ucSequenceIndex] : nullptr;
}

}  // namespace bowline
