#include "stacks/halyard/umac/energy_economy.h"

#include <cstring>

namespace halyard::umac {
namespace {

constexpr std::uint32_t kSlotModulo = 283115520;
constexpr std::uint32_t kNone = 0xFFFFFFFF;

std::int32_t Folded(std::uint32_t a, std::uint32_t b) {
  std::int64_t d = (static_cast<std::int64_t>(a % kSlotModulo) - static_cast<std::int64_t>(b % kSlotModulo)) %
                   static_cast<std::int64_t>(kSlotModulo);
  if (d >= static_cast<std::int64_t>(kSlotModulo / 2)) d -= kSlotModulo;
  if (d < -static_cast<std::int64_t>(kSlotModulo / 2)) d += kSlotModulo;
  return static_cast<std::int32_t>(d);
}

std::uint32_t Frame(std::uint32_t n) { return (n % 72) / 4; }
std::uint32_t Multiframe(std::uint32_t n) { return (n % 4320) / 72; }

// The entry of the mobile, or the first free one in `free_entry` (scan stops
// there); null when not found.
StructEgMode* Find(EgModeTable& table, std::uint8_t type, std::uint32_t address, StructEgMode** free_entry) {
  for (StructEgMode& e : table) {
    if (e.ulHandle == 0) {
      if (free_entry != nullptr) *free_entry = &e;
      return nullptr;
    }
    if (e.ucAddressType == type && e.ulAddress == address) return &e;
  }
  return nullptr;
}

}  // namespace

bool Raw_EgMode_Request(EgModeTable& table, const StructBsTetraMsg& request, StructBsTetraMsg& confirm,
                        const stk::TokenBufferHandle* trace) {
  StructEgMode r;
  std::memcpy(&r, &request, 24);
  std::uint8_t result = kEgTableFull;
  stk::Trace_WriteValues(0x03080086, r.ucEgMode, r.ucAddressType, r.ulAddress, 0, trace);
  if (r.ucEgMode == 0xFF) {
    std::memset(table, 0, sizeof table);
    result = kEgDone;
  } else {
    StructEgMode* free_entry = nullptr;
    StructEgMode* found = Find(table, r.ucAddressType, r.ulAddress, &free_entry);
    if (r.ucEgMode == 0) {
      if (found != nullptr) {
        // Remove it and move the entries behind it forward.
        const std::size_t at = static_cast<std::size_t>(found - table);
        std::memmove(&table[at], &table[at + 1], (kEgModeEntries - at - 1) * sizeof(StructEgMode));
        std::memset(&table[kEgModeEntries - 1], 0, sizeof(StructEgMode));
      }
      result = kEgDone;
    } else if (r.ucEgMode <= 7) {
      if (r.ulEgStartSlot >= kSlotModulo || r.ucAddressType != 0 || r.ulAddress == 0 || r.ulAddress >= 0xFFFFFF ||
          r.ucEgInfo >= 12) {
        result = kEgInvalid;
      } else if (StructEgMode* e = found != nullptr ? found : free_entry) {
        std::memcpy(e, &request, 24);
        e->ulHandle = r.ulHandle != 0 ? r.ulHandle : kNone;
        e->bEgStarted = 0;
        e->ulEgAwakeSlot = kNone;
        result = kEgDone;
      } else {
        stk::Trace_WriteText(0x81080088, "Error no free EG mode instances!", trace);
      }
    } else {
      result = kEgInvalid;
    }
  }
  if (r.ulHandle == 0) return false;
  std::memset(&confirm, 0, sizeof confirm);
  auto* c = reinterpret_cast<std::uint8_t*>(&confirm);
  c[0] = BsTetraMsgType_EgModeConfirm;
  std::memcpy(c + 4, &r.ulHandle, 4);
  c[8] = r.ucAddressType;
  std::memcpy(c + 12, &r.ulAddress, 4);
  c[16] = result;
  c[17] = r.ucEgMode;
  return true;
}

bool Raw_EgMode_PduAllowed(EgModeTable& table, std::uint8_t address_type, std::uint32_t address, std::uint32_t n,
                           const stk::TokenBufferHandle* trace) {
  StructEgMode* e = Find(table, address_type, address, nullptr);
  if (e == nullptr) return true;
  if (e->bEgStarted == 0) {
    if (Folded(n, e->ulEgStartSlot) < 1) return true;  // not in force yet
    e->bEgStarted = 1;
  }
  if (e->ulEgAwakeSlot != kNone) {
    if (Folded(n, e->ulEgAwakeSlot) < 65) return true;  // awake after its uplink PDU
    e->ulEgAwakeSlot = kNone;
  }
  const std::uint32_t f = Frame(n), fs = Frame(e->ulEgStartSlot);
  const std::uint32_t m = Multiframe(n), ms = Multiframe(e->ulEgStartSlot);
  bool allowed = true;
  switch (e->ucEgMode) {
    case 1: allowed = f % 2 == fs % 2; break;
    case 2: allowed = f % 3 == fs % 3; break;
    case 3: allowed = f % 6 == fs % 6; break;
    case 4: allowed = f % 9 == fs % 9; break;
    case 5: allowed = f == fs; break;
    case 6: allowed = f == fs && m % 4 == ms % 4; break;
    case 7: allowed = f == fs && m % 20 == ms % 20; break;
    default: break;
  }
  if (allowed) {
    stk::Trace_WriteValues(0x03080089, e->ulAddress, e->ucEgMode, e->ulEgStartSlot, e->ulEgAwakeSlot, trace);
  } else {
    stk::Trace_WriteValues(0x0308008A, f, fs, 0, 0, trace);
  }
  return allowed;
}

void Raw_EgMode_Awake(EgModeTable& table, std::uint8_t address_type, std::uint32_t address, std::uint32_t n) {
  if (StructEgMode* e = Find(table, address_type, address, nullptr)) e->ulEgAwakeSlot = n % kSlotModulo;
}

}  // namespace halyard::umac
