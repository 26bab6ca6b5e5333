// The site the tests, benchmarks and fuzz seeds configure: an MS-testing
// site of model 1 (net 65, site 1, colour code 1) on channel 10, with the
// dispatcher device 9000 and its talkgroup 100.
#pragma once

#include "stacks/bowline/trunking/application/config_record.h"

namespace bowline::test {

inline DmrConfigRecord SiteRecord() {
  DmrConfigRecord r{};
  r.ulVersion = 1;
  r.ulMode = kConfigModeMsTesting;
  r.ulColourCode = 1;
  r.ulModel = 1;
  r.ulNet = 65;
  r.ulSite = 1;
  r.ulDownlinkFrequency = 440'000'000;
  r.ulUplinkFrequency = 430'000'000;
  r.ulChannelNumber = 10;
  r.ulDeviceSsi = 9000;
  r.ulVoiceGroupAddress = 100;
  r.ulVoiceCallTimeOut = 3;
  r.ulVoiceCallHangTime = 5;
  r.ulSpeechTxStatus = 1;
  return r;
}

}  // namespace bowline::test
