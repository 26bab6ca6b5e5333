// Energy economy: the mobiles that layer 3 put into an energy economy group
// (EG1..EG7) listen to the downlink only in their awake frames. The table of
// 64 entries lives in the upper MAC's instance data; the downlink data
// sender asks it whether the addressed mobile is awake in the slot at hand,
// and a mobile's uplink PDU keeps it awake for 64 slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stacks/framework/trace_token.h"
#include "stacks/halyard/shell/records.h"

namespace halyard::umac {

// One entry: the first 24 bytes of the request that made it, then the
// started flag and the slot of the mobile's last uplink PDU (-1: none).
struct StructEgMode {
  std::uint8_t ucType;
  std::uint8_t aucPad1[3];
  std::uint32_t ulHandle;  // the request's, -1 for 0: a used entry never holds 0
  std::uint8_t ucAddressType;
  std::uint8_t aucPad2[3];
  std::uint32_t ulAddress;
  std::uint8_t ucEgMode;
  std::uint8_t ucEgInfo;
  std::uint8_t aucPad3[2];
  std::uint32_t ulEgStartSlot;
  std::uint8_t bEgStarted;
  std::uint8_t aucPad4[3];
  std::uint32_t ulEgAwakeSlot;
};
static_assert(sizeof(StructEgMode) == 32);
inline constexpr std::size_t kEgModeEntries = 64;
using EgModeTable = StructEgMode[kEgModeEntries];

// The table in the upper MAC's instance data.
template <class Instance>
EgModeTable& EgTable(Instance& d) {
  static_assert(sizeof d.astEgMode == sizeof(EgModeTable));
  return *reinterpret_cast<EgModeTable*>(d.astEgMode);
}

// Confirm results.
inline constexpr std::uint8_t kEgDone = 0, kEgInvalid = 1, kEgTableFull = 2;

// Applies an energy economy request (type 9). When its handle is not 0,
// `confirm` gets the answer (type 10) and true is returned.
bool Raw_EgMode_Request(EgModeTable& table, const StructBsTetraMsg& request, StructBsTetraMsg& confirm,
                        const stk::TokenBufferHandle* trace);

// Whether a PDU for (address type, address) may be sent in slot `n`.
bool Raw_EgMode_PduAllowed(EgModeTable& table, std::uint8_t address_type, std::uint32_t address, std::uint32_t n,
                           const stk::TokenBufferHandle* trace);

// The mobile sent an uplink PDU in slot `n`: it stays awake 64 slots.
void Raw_EgMode_Awake(EgModeTable& table, std::uint8_t address_type, std::uint32_t address, std::uint32_t n);

}  // namespace halyard::umac
