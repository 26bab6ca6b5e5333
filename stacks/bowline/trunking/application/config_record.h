// The front end's configuration record: the 67 words of the configuration
// request array, queued whole as words 2 to 68 of a DllRequestMsg of type 1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bowline {

inline constexpr std::size_t kConfigRecordWords = 67;
inline constexpr std::size_t kConfigPhoneWords = 24;

struct DmrConfigRecord {
  std::uint32_t ulVersion, ulMode, ulColourCode, ulModel, ulNet, ulSite, ulDownlinkFrequency, ulUplinkFrequency,
      ulChannelNumber, ulDeviceSsi, ulVoiceCallReserved1, ulVoiceGroupAddress, ulVoiceCallBitmap, ulVoiceCallTimeOut,
      ulVoiceCallHangTime;
  std::uint32_t ulPhoneCallReserverd[3];
  std::uint32_t ulPhoneCallNumber[kConfigPhoneWords];  // digits as character codes, 0 after the last
  std::uint32_t ulSpeechTxStatus, ulT1_Reserved1, ulT1_Reserved2, ulMsPower_Reserved1, ulBsMode;
  std::uint32_t ulReserved[20];
};
static_assert(sizeof(DmrConfigRecord) == kConfigRecordWords * 4);
static_assert(offsetof(DmrConfigRecord, ulModel) == 3 * 4);
static_assert(offsetof(DmrConfigRecord, ulChannelNumber) == 8 * 4);
static_assert(offsetof(DmrConfigRecord, ulVoiceCallTimeOut) == 13 * 4);
static_assert(offsetof(DmrConfigRecord, ulVoiceCallHangTime) == 14 * 4);
static_assert(offsetof(DmrConfigRecord, ulPhoneCallNumber) == 18 * 4);
static_assert(offsetof(DmrConfigRecord, ulSpeechTxStatus) == 42 * 4);
static_assert(offsetof(DmrConfigRecord, ulBsMode) == 46 * 4);

// Front-end modes of ulMode.
inline constexpr std::uint32_t kConfigModeDisable = 0;
inline constexpr std::uint32_t kConfigModeMsTesting = 32;
inline constexpr std::uint32_t kConfigModeResync = 100;

}  // namespace bowline
