// The status array that the front end polls: 201 words, handed out whole.
// One-shot parts (the result, a received short data message, a refused call)
// are cleared by the poll that hands them out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bowline {

inline constexpr std::size_t kStatusWords = 201;

// Word indexes of the status array the front end polls.
enum DmrStatusWord : std::uint32_t {
  ulVersion = 0,
  ulWorkState = 1,
  ulMobile_DataPresent = 2,
  ulMobile_Ssi = 3,
  ulMobile_SelectedGroup = 4,
  ulMobile_ScannedGroups = 5,  // 7 words
  ulResult_Present = 12,
  ulResult_Handle = 13,
  ulResult = 14,
  ulResult_Reserved_ForFuture = 15,  // 9 words
  ulVoiceCall_Present = 24,
  ulVoiceCall_Handle = 25,
  ulVoiceCall_Type = 26,
  ulVoiceCall_P2P_Hook = 27,
  ulVoiceCall_Priority = 28,
  ulVoiceCall_DestinationSsi = 29,
  ulVoiceCall_SpeechTxStatus = 30,
  ulVoiceCall_End2EndEncrypted = 31,
  ulVoiceCall_PhoneCallType = 32,
  ulVoiceCall_PhoneCallNumber = 33,  // 24 words
  ulDtmf_Present = 57,
  ulDtmf_Digit = 58,
  ulSdsIndication_Present = 59,
  ulSds_Type = 60,
  ulSds_PhoneType = 61,
  ulSds_Number = 62,
  ulSds_DestinationSsi = 63,
  ulSds_TextCodingScheme = 64,
  ulSds_DestinationKind = 65,
  ulSds_ReasonCode = 66,
  ulSds_TextLength = 67,
  ulSds_Text = 68,  // 128 words
};
inline constexpr std::size_t kScannedGroups = 7;
inline constexpr std::size_t kPhoneCallDigits = 24;
inline constexpr std::size_t kSdsTextWords = 128;
static_assert(ulSds_Text + kSdsTextWords == 196);  // words 196 to 200 stay 0

// ulWorkState values.
inline constexpr std::uint32_t kWorkStateDisabled = 0;
inline constexpr std::uint32_t kWorkStateConfiguring = 1;
inline constexpr std::uint32_t kWorkStateWorking = 4;

// ulResult_Present values: the kind of request whose result is shown.
enum ResultKind : std::uint32_t {
  ResultKind_None = 0,
  ResultKind_CommandReg = 1,
  ResultKind_Paging = 2,
  ResultKind_SdsSend = 3,
  ResultKind_Dgna = 4,
  ResultKind_VoiceCall = 5,
  ResultKind_VoiceCallTx = 6,
  ResultKind_Dtmf = 7,
};

struct DmrStatusRecord {
  std::uint32_t w[kStatusWords];
};
static_assert(sizeof(DmrStatusRecord) == 804);

}  // namespace bowline
