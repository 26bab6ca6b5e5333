// The request records the front end queues for the application layer: each
// is the words from 2 on of a DllRequestMsg of its type, one unsigned 32-bit
// word each (a text is one character code per word).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "stacks/bowline/trunking/application/config_record.h"

namespace bowline {

inline constexpr std::size_t kPhoneNumberWords = 24;
inline constexpr std::size_t kSdsTextChars = 128;
inline constexpr std::size_t kGroupNameChars = 16;

using DmrConfigRequest = DmrConfigRecord;  // type 1
static_assert(kConfigPhoneWords == kPhoneNumberWords);

struct DmrHandleRequest {  // command registration (type 3), paging (type 4)
  std::uint32_t ulVersion, ulHandle;
};
static_assert(sizeof(DmrHandleRequest) == 2 * 4);

struct DmrSdsSendRequest {  // type 5
  std::uint32_t ulVersion, ulHandle, ulSdsType, ulDestinationSsi, ulSdsPhoneType, ulNumber, ulReserved2,
      ulSdsTextCodingScheme, ulSdsTextLength;
  std::uint32_t ulSdsText[kSdsTextChars];
};
static_assert(sizeof(DmrSdsSendRequest) == 137 * 4);
static_assert(offsetof(DmrSdsSendRequest, ulSdsText) == 9 * 4);

struct DmrDgnaRequest {  // type 6
  std::uint32_t ulVersion, ulHandle, ulAssignDeAssign, ulGssi;
  std::uint32_t unnamed;  // passed on as it is
  std::uint32_t ulGroupNameCodingScheme, ulGroupNameLength;
  std::uint32_t ulGroupName[kGroupNameChars];
};
static_assert(sizeof(DmrDgnaRequest) == 23 * 4);
static_assert(offsetof(DmrDgnaRequest, ulGroupName) == 7 * 4);

struct DmrVoiceCallRequest {  // type 7
  std::uint32_t ulVersion, ulHandle, ulCallType, ulCallPriority, ulDestinationSsi, ulSpeechTxStatus, ulP2P_Hook,
      ulPhoneCallTpye;
};
static_assert(sizeof(DmrVoiceCallRequest) == 8 * 4);

struct DmrVoiceCallTxRequest {  // type 8
  std::uint32_t ulVersion, ulHandle, ulSpeechTxStatus;
};
static_assert(sizeof(DmrVoiceCallTxRequest) == 3 * 4);

struct DmrDtmfRequest {  // type 9
  std::uint32_t ulVersion, ulResreverd1, ulResreverd2;
};
static_assert(sizeof(DmrDtmfRequest) == 3 * 4);

// ---- Front-end requests as the DLL request queue hands them over ----
// Word 0 the request type, word 1 the queue's handle, from word 2 on the
// front end's array (a DllRequestMsg slot of 504 words).
inline constexpr std::size_t kDllRequestMsgWords = 504;
using DllRequestWords = std::span<const std::uint32_t, kDllRequestMsgWords>;

enum DllRequestType : std::uint32_t {
  DllRequest_Config = 1,
  DllRequest_CommandReg = 3,
  DllRequest_Paging = 4,
  DllRequest_SdsSend = 5,
  DllRequest_Dgna = 6,
  DllRequest_VoiceCall = 7,
  DllRequest_VoiceCallTx = 8,
  DllRequest_Dtmf = 9,
};

// The front end's array of a request message as its record.
template <class R>
R RequestOf(DllRequestWords msg) {
  static_assert(sizeof(R) + 2 * 4 <= kDllRequestMsgWords * 4);
  R r;
  std::memcpy(&r, msg.data() + 2, sizeof r);
  return r;
}

}  // namespace bowline
