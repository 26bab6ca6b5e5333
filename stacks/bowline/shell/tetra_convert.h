// The front end also drives this library with the entry names and array
// shapes of the TETRA stack: these steps turn those arrays into the DMR
// request arrays, and the DMR status back into the TETRA status words.
#pragma once

#include <cstdint>
#include <mutex>

#include "stacks/bowline/shell/records.h"
#include "stacks/bowline/shell/requests.h"

namespace bowline {

// The uplink for a downlink and the duplex-spacing code the caller gave.
std::uint32_t TetraUplinkFrequency(std::uint32_t downlink_hz, std::uint32_t spacing_code);

// The configuration kept across calls: the last converted array and whether
// a first configuration was done. One per process.
struct TetraConfigState {
  std::mutex mutex;
  DmrConfigRequest config{};
  bool configured = false;
};

// Converts `request` into `state.config`; false for a refused mode.
bool ConvertTetraConfig(const DmrConfigRequest& request, TetraConfigState& state);
// False for an SDS type that is not sent.
bool ConvertTetraSds(DmrSdsSendRequest& request);
void ConvertTetraDgna(DmrDgnaRequest& request);
void ConvertTetraVoiceCall(DmrVoiceCallRequest& request);
void ConvertTetraVoiceCallTx(DmrVoiceCallTxRequest& request);
void ConvertDmrStatusToTetra(std::uint32_t status[kStatusWords]);

}  // namespace bowline
