// U-MM STATUS from a registered mobile (EN 300 392-2 16.9.3.5): a change of
// energy economy mode asked for or confirmed, or the start of direct-mode
// operation. The mobile's record keeps the mode granted; the upper MAC is
// told of every change (StructBsTetraMsg type 9) so that it sends to the
// mobile only in the frames in which it listens.
#pragma once

#include <cstdint>

#include "stacks/halyard/layer3/l3_log.h"
#include "stacks/halyard/layer3/ms_instance.h"
#include "stacks/halyard/layer3/tetra_sap.h"

namespace halyard::l3 {

enum MmStatusUplink : std::uint32_t {
  MmStatus_ChangeOfEnergySavingModeRequest = 1,
  MmStatus_ChangeOfEnergySavingModeResponse = 2,
  MmStatus_StartOfDirectModeOperation = 6,
};

inline constexpr std::uint32_t kNoEnergySavingStart = 0xFFFFFFFF;

struct MmStatusAction {
  bool reply = false;            // send `reply` (D-MM STATUS) as the answer to the uplink message
  bool energy_setup = false;     // send `energy` (type 9) to the upper MAC
  bool remove_instance = false;  // the mobile left for direct mode
};

// The energy-saving set-up for the upper MAC.
void Raw_BuildEnergySavingSetup(StructBsTetraMsg& message, std::uint32_t ssi, std::uint8_t mode, std::uint8_t scch,
                                std::uint32_t start_slot);

// Decides the handling of a TETRA_MM_STATUS_UPLINK of a known mobile at
// the current slot number; the caller sends what the action names.
MmStatusAction Raw_Handle_MmStatusUplink(StructMsInstance& instance, const StructTetraDllSap& indication,
                                         std::int32_t current_slot, StructTetraDllSap& reply,
                                         StructBsTetraMsg& energy, const L3Log* log);

}  // namespace halyard::l3
