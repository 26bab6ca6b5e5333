#include "stacks/halyard/layer3/mm_status.h"

#include <cstring>

#include "stacks/halyard/layer3/call_timers.h"

namespace halyard::l3 {

namespace {

enum Trace : std::uint16_t {
  kRequest = 0x0B40,
  kRequestMode,
  kAnswer,
  kResponse,
  kResponseMode,
  kDirectMode,
  kOther,
  kEnergySetup,
};

constexpr std::uint32_t kStatusDownlinkChangeResponse = 2;

std::uint8_t ValidMode(std::uint32_t mode) { return mode >= 1 && mode <= 7 ? static_cast<std::uint8_t>(mode) : 0; }

void Put32(StructBsTetraMsg& m, std::size_t at, std::uint32_t v) {
  std::memcpy(reinterpret_cast<std::uint8_t*>(&m) + at, &v, sizeof v);
}

}  // namespace

void Raw_BuildEnergySavingSetup(StructBsTetraMsg& message, std::uint32_t ssi, std::uint8_t mode, std::uint8_t scch,
                                std::uint32_t start_slot) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(&message);
  std::memset(bytes, 0, 24);
  bytes[0] = BsTetraMsgType_EgModeRequest;
  Put32(message, 12, ssi);
  bytes[16] = mode;
  bytes[17] = scch;
  Put32(message, 20, start_slot);
}

MmStatusAction Raw_Handle_MmStatusUplink(StructMsInstance& instance, const StructTetraDllSap& indication,
                                         std::int32_t current_slot, StructTetraDllSap& reply,
                                         StructBsTetraMsg& energy, const L3Log* log) {
  MmStatusAction action;
  const std::uint32_t status = W(indication, 1);
  switch (status) {
    case MmStatus_ChangeOfEnergySavingModeRequest: {
      if (log) {
        log->Text(kRequest, "MM_STATUS_UL_CHANGE_OF_ENERGY_SAVING_MODE_REQUEST");
        log->Value(kRequestMode, W(indication, 2));
      }
      const std::uint8_t mode = ValidMode(W(indication, 2));
      std::uint32_t start = kNoEnergySavingStart;
      std::uint32_t frame = 0;
      std::uint32_t multiframe = 0;
      if (mode > 0) {
        start = EnergySavingStartSlot(static_cast<std::uint32_t>(current_slot));
        frame = 7;
        multiframe = MultiframeOf(start);
      }
      instance.EnergySavingMode = mode;
      instance.EnergySavingStart = start;
      std::memset(&reply, 0, sizeof reply);
      reply.ulType = TETRA_D_MM_STATUS_REQUEST;
      W(reply, 1) = kStatusDownlinkChangeResponse;
      W(reply, 2) = mode;
      W(reply, 3) = frame | multiframe << 8;
      if (log) log->Values(kAnswer, mode, frame, multiframe, start);
      action.reply = true;
      Raw_BuildEnergySavingSetup(energy, instance.Address.Ssi, mode, instance.Scch, start);
      action.energy_setup = true;
      break;
    }
    case MmStatus_ChangeOfEnergySavingModeResponse: {
      if (log) {
        log->Text(kResponse, "MM_STATUS_UL_CHANGE_OF_ENERGY_SAVING_MODE_RESPONSE");
        log->Value(kResponseMode, W(indication, 2));
      }
      const std::uint8_t mode = ValidMode(W(indication, 2));
      if (mode != instance.EnergySavingMode) {
        instance.EnergySavingMode = mode;
        Raw_BuildEnergySavingSetup(energy, instance.Address.Ssi, mode, instance.Scch, instance.EnergySavingStart);
        action.energy_setup = true;
      }
      break;
    }
    case MmStatus_StartOfDirectModeOperation:
      if (log) log->Text(kDirectMode, "MM_STATUS_UL_START_OF_DIRECT_MODE_OPERATION");
      action.remove_instance = true;
      break;
    default:
      if (log) log->Value(kOther, status);
      break;
  }
  if (action.energy_setup && log) {
    log->Values(kEnergySetup, instance.Address.Ssi, instance.EnergySavingMode, instance.Scch, instance.EnergySavingStart);
  }
  return action;
}

}  // namespace halyard::l3
