// The site's reception of mobile bursts in physical mode 3: blocks of a sync
// type byte and 288 soft bits, each handed to the upper MAC after the site's
// own slot is generated, through the lower MAC's decoders (CACH, sync, EMB
// with embedded LC and reverse channel, slot type, BPTC, rate 3/4, rate 1)
// into the upper MAC's receive rules (CSBKs, MBCs, UDTs, voice) and layer
// 3's queue. The first byte picks slot 1's channel (idle, traffic, or a
// second control slot); the rest is the blocks.
#include <cstdint>
#include <vector>

#include "fuzz/bowline_site.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Host host;
  fuzz::Cursor in(data, size);
  constexpr std::uint32_t kSlot1Kinds[] = {bowline::ChannelKind_Idle, bowline::ChannelKind_Voice,
                                           bowline::ChannelKind_Tscc};
  fuzz::Site site(host, kSlot1Kinds[in.Byte() % 3]);
  constexpr std::size_t kBlock = 289;
  while (in.RestSize() > 0) {
    site.Generate();
    // A short last block is handed over as it is: the upper MAC keeps it
    // until the block is complete.
    const std::size_t take = in.RestSize() < kBlock ? in.RestSize() : kBlock;
    std::vector<std::uint8_t> block(in.Rest(), in.Rest() + take);
    for (std::size_t k = 0; k < take; ++k) in.Byte();
    const bowline::SlotBurstRecord* received = nullptr;
    site.umac.Raw_Receive_Samples(block.data(), static_cast<std::uint32_t>(block.size()), &received);
  }
  return 0;
}
