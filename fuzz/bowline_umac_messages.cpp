// Bowline's queue exports toward the upper MAC: the messages a front end
// that stands in for layer 3 queues with Bowline_UMac_Send (configuration,
// channel and PDU requests, and any other 99-word message), each handled by
// the upper MAC of a mode-3 site, with the site's slots generated and quiet
// slots received between them. Each message of the input: its word count,
// then the words (big-endian); the message's other words are zero. A count
// byte of 0 lets the site run a TDMA frame.
#include <cstdint>
#include <vector>

#include "fuzz/bowline_site.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Host host;
  fuzz::Cursor in(data, size);
  fuzz::Site site(host, (in.Byte() & 1) != 0 ? bowline::ChannelKind_Voice : bowline::ChannelKind_Idle);
  const std::vector<std::uint8_t> quiet(289, 0);
  while (in.RestSize() > 0) {
    const std::size_t count = in.Byte() % (bowline::kUMacMsgWords + 1);
    if (count == 0) {
      for (int slot = 0; slot < 2; ++slot) {
        site.Generate();
        const bowline::SlotBurstRecord* received = nullptr;
        site.umac.Raw_Receive_Samples(quiet.data(), static_cast<std::uint32_t>(quiet.size()), &received);
      }
      continue;
    }
    bowline::UMacMsg m{};
    for (std::size_t k = 0; k < count; ++k) m.w[k] = in.Word();
    site.umac.UMac_HandleMsg(m);
    site.Generate();
  }
  return 0;
}
