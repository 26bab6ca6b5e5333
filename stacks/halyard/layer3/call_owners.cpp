#include "stacks/halyard/layer3/call_owners.h"

#include <algorithm>

namespace halyard::l3 {

bool Raw_Call_P2MP_IsOwner(const StructChannelCall& call, const StructCallParty& party) {
  const std::uint8_t count = std::min(call.OwnerCount, kMaxCallOwners);
  return std::find(call.Owners, call.Owners + count, party.Address.Ssi) != call.Owners + count;
}

bool Raw_Call_P2MP_AddOwnerShip(StructChannelCall& call, const StructCallParty& party, const L3Log* log) {
  if ((party.Address.eAddressType & TetraAddress_Mask) == TetraAddress_Internal) return false;
  if (call.OwnerCount > kMaxCallOwners) call.OwnerCount = kMaxCallOwners;
  if (Raw_Call_P2MP_IsOwner(call, party)) return false;
  if (call.OwnerCount >= kMaxCallOwners) {
    if (log) log->Text(0x0B80, "Raw_Call_P2MP_AddOwnerShip(): Out of space for callowner ship");
    return false;
  }
  call.Owners[call.OwnerCount++] = party.Address.Ssi;
  return true;
}

}  // namespace halyard::l3
