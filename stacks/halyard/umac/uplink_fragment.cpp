#include "stacks/halyard/umac/uplink_fragment.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "stacks/framework/analyse_data.h"

namespace halyard::umac {
namespace {

constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

// Finds the granted entry of `slot`, newest first, and consumes it; an older
// entry still open means a granted slot was missed.
AddFragResult UseGrant(StructUplinkReassembly& frag, std::uint32_t slot) {
  for (unsigned k = 0; k < 8; ++k) {
    const unsigned i = (frag.ucGrantIndex + 8 - k) % 8;
    if (frag.aucGrantOpen[i] == 0 || frag.aulGrantSlot[i] != slot) continue;
    const unsigned before = (i + 7) % 8;
    if (frag.aucGrantOpen[before] != 0) return AddFragResult::kMissedGrant;
    frag.aucGrantOpen[i] = 0;
    frag.aulGrantSlot[i] = kNoSlot;
    return AddFragResult::kAdded;
  }
  return AddFragResult::kNotGranted;
}

}  // namespace

AddFragResult Raw_Handle_Uplink_ProcessMsg_AddFrag(StructUplinkReassembly& frag, const std::uint8_t* bits,
                                                   std::uint32_t start, std::uint32_t length, bool first,
                                                   std::uint32_t slot, bool second_half,
                                                   const aie::AieParams* aie) {
  if (first) {
    frag.ucGrantIndex = 7;
    std::fill(std::begin(frag.aucGrantOpen), std::end(frag.aucGrantOpen), 0);
    std::fill(std::begin(frag.aulGrantSlot), std::end(frag.aulGrantSlot), 0);
    frag.ulTotalBits = 0;
    std::memset(frag.aucData, 0, sizeof frag.aucData);
    frag.ucEncrypted = aie != nullptr ? 1 : 0;
    frag.stAieParams = aie != nullptr ? *aie : aie::AieParams{};
  } else if (!second_half) {
    const AddFragResult granted = UseGrant(frag, slot);
    if (granted != AddFragResult::kAdded) return granted;
  }
  if (frag.ulTotalBits + length > kMaxReassembledBits) return AddFragResult::kTooLong;

  // 32 bits at a time from the slot's bits into the reassembly buffer.
  stk::CAnalyseData codec;
  codec.ReadData = bits;
  codec.ReadSize = static_cast<std::uint16_t>(start + length);
  codec.ReadPos = static_cast<std::uint16_t>(start);
  codec.WriteData = frag.aucData;
  codec.WriteSize = static_cast<std::uint16_t>(kMaxReassembledBits);
  codec.WritePos = static_cast<std::uint16_t>(frag.ulTotalBits);
  for (std::uint32_t done = 0; done < length;) {
    const auto width = static_cast<std::uint8_t>(std::min<std::uint32_t>(32, length - done));
    std::uint32_t v = 0;
    codec.Get_Bits32(v, width);
    codec.Put_Bits32(v, width);
    done += width;
  }
  frag.ulTotalBits += length;
  return AddFragResult::kAdded;
}

}  // namespace halyard::umac
