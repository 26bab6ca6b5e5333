// Bowline's queue exports toward layer 3, for a front end that stands in for
// the application (Bowline_L3_Send) or for the upper MAC (Bowline_UMac_Send
// in that mode: PDU indications of received CSBKs, UDTs and the rest,
// confirms and slot ticks), each handled by layer 3 of a site of its own
// for each input. Each message of the input: kind byte (0 the application's
// message, 1 the upper MAC's, 2 slot ticks), word count, then the words
// (big-endian); the message's other words are zero.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/trunking_port.h"

namespace {

using namespace bowline;

// The shell's queues and handles as layer 3 sees them: what it queues is
// counted and dropped.
class Port final : public TrunkingPort {
 public:
  bool AddToMsgQueue_UMac(const UMacMsg&) override { return true; }
  bool AddToMsgQueue_L3(const BowlineL3Msg&) override { return true; }
  bool AddToMsgQueue_Api(const BowlineL3Msg&) override { return true; }
  std::uint32_t Next_Handle() override { return ++handle; }
  void TraceText(std::uint32_t, const char* text) override {
    if (text == nullptr) std::abort();
  }
  std::uint32_t handle = 1000;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Cursor in(data, size);
  Port port;
  const auto instance = std::make_unique<L3Instance>();
  CBowline_L3 l3(port, instance.get());
  l3.Raw_Init_L3(false);
  std::uint32_t tick = 0;
  while (in.RestSize() > 0) {
    const std::uint8_t kind = in.Byte() % 3;
    const std::size_t count = in.Byte();
    if (kind == 0) {
      BowlineL3Msg m{};
      for (std::size_t k = 0; k < count && k < kL3MsgWords; ++k) m.w[k] = in.Word();
      l3.L3_HandleMsg_API(m);
    } else if (kind == 1) {
      UMacMsg m{};
      for (std::size_t k = 0; k < count && k < kUMacMsgWords; ++k) m.w[k] = in.Word();
      l3.L3_HandleMsg_UMac(m);
    } else {
      // Slot ticks, one a TDMA frame, as the upper MAC sends them.
      for (std::size_t k = 0; k < count; ++k) {
        UMacMsg m{};
        m.w[0] = UMacMsgType_Ind_Slot;
        tick = (tick + 2) % kTickModulo;
        m.w[2] = tick;
        l3.L3_HandleMsg_UMac(m);
      }
    }
  }
  return 0;
}
