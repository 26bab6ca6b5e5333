// The request arrays the front end hands to the _To_DmrDll entries: word 0
// the version word, then the request's words, one unsigned 32-bit word each
// (a text is one character code per word). Each is queued whole as the words
// from 2 on of a DllRequestMsg of its type; the application layer reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "stacks/bowline/trunking/application/front_requests.h"

namespace bowline {

// One named field of a request array as the SAP log shows it: `words` > 1
// is an array logged element by element; `logged` false leaves it out.
struct RequestField {
  const char* name;
  std::uint32_t words;
  bool logged = true;
};

inline constexpr RequestField kConfigFields[] = {
    {"ulVersion", 1},           {"ulMode", 1},
    {"ulColourCode", 1},        {"ulModel", 1, false},
    {"ulNet", 1},               {"ulSite", 1},
    {"ulDownlinkFrequency", 1}, {"ulUplinkFrequency", 1},
    {"ulChannelNumber", 1},     {"ulDeviceSsi", 1},
    {"ulVoiceCallReserved1", 1}, {"ulVoiceGroupAddress", 1},
    {"ulVoiceCallBitmap", 1},   {"ulVoiceCallTimeOut", 1},
    {"ulVoiceCallHangTime", 1}, {"ulPhoneCallReserverd", 3},
    {"ulPhoneCallNumber", kPhoneNumberWords}, {"ulSpeechTxStatus", 1},
    {"ulT1_Reserved1", 1},      {"ulT1_Reserved2", 1},
    {"ulMsPower_Reserved1", 1}, {"ulBsMode", 1},
    {"ulReserved", 20}};
inline constexpr RequestField kHandleFields[] = {{"ulVersion", 1}, {"ulHandle", 1}};
inline constexpr RequestField kSdsSendFields[] = {
    {"ulVersion", 1},      {"ulHandle", 1},    {"ulSdsType", 1},
    {"ulDestinationSsi", 1}, {"ulSdsPhoneType", 1}, {"ulNumber", 1},
    {"ulReserved2", 1},    {"ulSdsTextCodingScheme", 1}, {"ulSdsTextLength", 1},
    {"ulSdsText", kSdsTextChars}};
inline constexpr RequestField kDgnaFields[] = {
    {"ulVersion", 1}, {"ulHandle", 1}, {"ulAssignDeAssign", 1}, {"ulGssi", 1}, {"", 1, false},
    {"ulGroupNameCodingScheme", 1}, {"ulGroupNameLength", 1}, {"ulGroupName", kGroupNameChars}};
inline constexpr RequestField kVoiceCallFields[] = {
    {"ulVersion", 1},        {"ulHandle", 1},   {"ulCallType", 1},  {"ulCallPriority", 1},
    {"ulDestinationSsi", 1}, {"ulSpeechTxStatus", 1}, {"ulP2P_Hook", 1}, {"ulPhoneCallTpye", 1}};
inline constexpr RequestField kVoiceCallTxFields[] = {{"ulVersion", 1}, {"ulHandle", 1}, {"ulSpeechTxStatus", 1}};
inline constexpr RequestField kDtmfFields[] = {{"ulVersion", 1}, {"ulResreverd1", 1}, {"ulResreverd2", 1}};

// Words of a request array by its field table.
constexpr std::uint32_t RequestWords(std::span<const RequestField> fields) {
  std::uint32_t n = 0;
  for (const RequestField& f : fields) n += f.words;
  return n;
}
static_assert(RequestWords(kConfigFields) * 4 == sizeof(DmrConfigRequest));
static_assert(RequestWords(kSdsSendFields) * 4 == sizeof(DmrSdsSendRequest));
static_assert(RequestWords(kDgnaFields) * 4 == sizeof(DmrDgnaRequest));
static_assert(RequestWords(kVoiceCallFields) * 4 == sizeof(DmrVoiceCallRequest));
static_assert(RequestWords(kVoiceCallTxFields) * 4 == sizeof(DmrVoiceCallTxRequest));
static_assert(RequestWords(kDtmfFields) * 4 == sizeof(DmrDtmfRequest));

// The front end's Bowline_Init arrays and the physical settings array.
struct BowlineInitIn {
  std::uint32_t ulVersion;  // 1
  std::uint32_t ulUnused;
  std::uint32_t ulModeWord;  // bits 0, 1: layer mode; value 8: standalone
};
struct BowlineInitOut {
  std::uint32_t ulVersion;         // 1 on entry
  std::uint32_t ulLibraryVersion;  // one byte a part: 0x01011100 for 1.1.17.0
  std::uint32_t ulReserved[4];     // set to 0
};
static_assert(sizeof(BowlineInitIn) == 3 * 4 && sizeof(BowlineInitOut) == 6 * 4);
inline constexpr std::uint32_t kModeWordStandalone = 8;
inline constexpr std::uint32_t kLibraryVersionWord = 0x01011100u;

}  // namespace bowline
