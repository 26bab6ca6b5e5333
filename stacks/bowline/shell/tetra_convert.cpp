// Conversions between the TETRA-shaped arrays of the front end and the DMR
// arrays of this library.
#include "stacks/bowline/shell/tetra_convert.h"

#include <algorithm>
#include <cstring>

namespace bowline {

namespace {

constexpr std::uint32_t kUndefined = 0xFFFFFFFFu;
constexpr std::uint32_t U = kUndefined;

// Duplex spacing in Hz by band (downlink / 100 MHz) and code; bands 10 to 15
// and codes 6 and 7 are undefined.
constexpr std::uint32_t kDuplexSpacing[10][8] = {
    {U, U, 0, U, U, U, U, U},
    {1600000, 4500000, 0, U, U, U, U, U},
    {10000000, U, 0, U, U, U, U, U},
    {10000000, 36000000, 0, 8000000, 18000000, U, U, U},
    {10000000, 7000000, 0, 8000000, 5000000, 9500000, U, U},
    {10000000, U, 0, U, U, U, U, U},
    {10000000, U, 0, U, 30000000, U, U, U},
    {U, U, 0, U, 30000000, U, U, U},
    {U, 45000000, 0, 18000000, U, U, U, U},
    {U, 45000000, 0, 18000000, 39000000, U, U, U},
};

constexpr std::uint32_t kFallbackSpacing = 5000000;

// Net and site limits (exclusive) of the system-identity models 0 to 3.
struct IdentityWidths {
  std::uint32_t nets, sites;
};
constexpr IdentityWidths kModelWidths[4] = {{512, 8}, {128, 32}, {16, 256}, {4, 1024}};

bool IdentityValid(const DmrConfigRequest& c) {
  if (c.ulColourCode > 15 || c.ulModel > 3) return false;
  return c.ulNet < kModelWidths[c.ulModel].nets && c.ulSite < kModelWidths[c.ulModel].sites;
}

// The TETRA call priority 0..15 and above as the DMR priority 0..4.
std::uint32_t DmrPriority(std::uint32_t tetra) {
  if (tetra <= 3) return 0;
  if (tetra <= 7) return 1;
  if (tetra <= 11) return 2;
  if (tetra <= 14) return 3;
  return 4;
}

constexpr std::uint32_t kSpeechTxTetra = 8;
constexpr std::uint32_t kSpeechTxDmr = 4;
std::uint32_t DmrSpeechTx(std::uint32_t s) { return s == kSpeechTxTetra ? kSpeechTxDmr : s; }

}  // namespace

std::uint32_t TetraUplinkFrequency(std::uint32_t downlink_hz, std::uint32_t spacing_code) {
  const std::uint32_t band = std::min<std::uint32_t>(downlink_hz / 100000000u, 15);
  const std::uint32_t code = std::min<std::uint32_t>(spacing_code, 7);
  const std::uint32_t spacing = band < 10 ? kDuplexSpacing[band][code] : kUndefined;
  if (spacing != kUndefined && downlink_hz > spacing) return downlink_hz - spacing;
  return downlink_hz >= kFallbackSpacing ? downlink_hz - kFallbackSpacing : 0;
}

bool ConvertTetraConfig(const DmrConfigRequest& request, TetraConfigState& state) {
  DmrConfigRequest c = request;
  switch (c.ulMode) {
    case 0:
    case 100:
      state.configured = true;
      break;
    case 2:
    case 17:
      c.ulMode = state.configured ? 32 : 100;
      state.configured = true;
      break;
    default:
      return false;
  }
  c.ulUplinkFrequency = TetraUplinkFrequency(c.ulDownlinkFrequency, request.ulUplinkFrequency);
  c.ulChannelNumber = 620;
  if (!IdentityValid(c)) {
    c.ulColourCode = 15;
    c.ulModel = 1;
    c.ulNet = 65;
    c.ulSite = 1;
  }
  c.ulVoiceCallReserved1 = 0;
  c.ulVoiceGroupAddress = 30300;
  c.ulVoiceCallBitmap = 1;
  c.ulBsMode &= 1;
  c.ulSpeechTxStatus = DmrSpeechTx(c.ulSpeechTxStatus);
  if (c.ulDeviceSsi < 100000) c.ulDeviceSsi = 777777;
  if (c.ulPhoneCallNumber[0] == 0) {
    std::memset(c.ulPhoneCallNumber, 0, sizeof c.ulPhoneCallNumber);
    char digits[16];
    std::uint32_t n = 0;
    for (std::uint32_t v = c.ulDeviceSsi; v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    for (std::uint32_t k = 0; k < n; ++k) c.ulPhoneCallNumber[k] = static_cast<std::uint32_t>(digits[n - 1 - k]);
  }
  state.config = c;
  return true;
}

bool ConvertTetraSds(DmrSdsSendRequest& request) {
  switch (request.ulSdsType) {
    case 4:
    case 5:
    case 16:
    case 17:
      request.ulSdsType = 4;
      request.ulSdsPhoneType = 0;
      return true;
    default:
      return false;
  }
}

void ConvertTetraDgna(DmrDgnaRequest& request) {
  request.ulGroupNameCodingScheme = request.ulGroupNameLength > 0 ? 26 : 0;
}

void ConvertTetraVoiceCall(DmrVoiceCallRequest& request) {
  switch (request.ulCallType) {
    case 2:
      request.ulP2P_Hook = 0;
      request.ulCallPriority = DmrPriority(request.ulCallPriority);
      break;
    case 3:
      request.ulCallType = 2;
      request.ulP2P_Hook = 1;
      request.ulCallPriority = DmrPriority(request.ulCallPriority);
      break;
    case 4:
      request.ulP2P_Hook = 0;
      if (request.ulCallPriority < 15) request.ulCallPriority = 0;
      break;
    default:
      request.ulCallPriority = DmrPriority(request.ulCallPriority);
      break;
  }
  request.ulSpeechTxStatus = DmrSpeechTx(request.ulSpeechTxStatus);
}

void ConvertTetraVoiceCallTx(DmrVoiceCallTxRequest& request) {
  request.ulSpeechTxStatus = DmrSpeechTx(request.ulSpeechTxStatus);
}

void ConvertDmrStatusToTetra(std::uint32_t s[kStatusWords]) {
  if (s[ulWorkState] == 4) s[ulWorkState] = 3;
  if (s[ulVoiceCall_SpeechTxStatus] == kSpeechTxDmr) s[ulVoiceCall_SpeechTxStatus] = kSpeechTxTetra;
  if (s[ulMobile_DataPresent] != 0) {
    std::uint32_t* scanned = s + ulMobile_ScannedGroups;
    if (s[ulMobile_SelectedGroup] == 0) {
      s[ulMobile_SelectedGroup] = scanned[0];
      std::memmove(scanned, scanned + 1, (kScannedGroups - 1) * sizeof *scanned);
    }
    for (std::uint32_t all : {0xFFFFFDu, 0xFFFFFEu, 0xFFFFFFu}) {
      if (all == s[ulMobile_SelectedGroup] || std::find(scanned, scanned + kScannedGroups, all) != scanned + kScannedGroups) {
        continue;
      }
      std::uint32_t* empty = std::find(scanned, scanned + kScannedGroups, 0u);
      if (empty != scanned + kScannedGroups) *empty = all;
    }
  }
  if (s[ulResult_Present] != 0) {
    const std::uint32_t r = s[ulResult];
    if (r == 7 || r == 21) {
      s[ulResult_Present] = s[ulResult_Handle] = s[ulResult] = 0;
    } else if (r > 3) {
      s[ulResult] = 4;
    }
  }
}

}  // namespace bowline
