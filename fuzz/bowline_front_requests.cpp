// Bowline's front-end requests: the request arrays of the _To_DmrDll entries
// (also through the TETRA-named entries' conversions) as the shell's DLL
// request queue hands them to the application layer, and the messages the
// front end queues for the application with Bowline_API_Receive, on a site
// of its own for each input, with slot ticks between them. Each message of
// the input: kind byte, type byte, word count, then the words (big-endian);
// the array's other words are zero.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "stacks/bowline/shell/records.h"
#include "stacks/bowline/shell/tetra_convert.h"
#include "stacks/bowline/trunking/application/api_data.h"
#include "stacks/bowline/trunking/layer3/trunking_port.h"

namespace {

using namespace bowline;

// The shell's queues and handles as the application layer sees them: what
// it queues is counted and dropped.
class Port final : public TrunkingPort {
 public:
  bool AddToMsgQueue_UMac(const UMacMsg&) override { return ++sent < kQueueRoom; }
  bool AddToMsgQueue_L3(const BowlineL3Msg&) override { return ++sent < kQueueRoom; }
  bool AddToMsgQueue_Api(const BowlineL3Msg&) override { return ++sent < kQueueRoom; }
  std::uint32_t Next_Handle() override { return ++handle; }
  void TraceText(std::uint32_t, const char* text) override {
    if (text == nullptr) std::abort();
  }
  static constexpr std::uint32_t kQueueRoom = 1u << 20;
  std::uint32_t sent = 0;
  std::uint32_t handle = 1000;
};

// The TETRA-named entries' conversion of a request array of `type`.
void ConvertTetra(std::uint32_t type, std::uint32_t* words) {
  switch (type) {
    case DllRequest_Config: {
      static TetraConfigState state;
      DmrConfigRequest request;
      std::memcpy(&request, words, sizeof request);
      if (ConvertTetraConfig(request, state)) std::memcpy(words, &state.config, sizeof state.config);
      break;
    }
    case DllRequest_SdsSend:
      ConvertTetraSds(*reinterpret_cast<DmrSdsSendRequest*>(words));
      break;
    case DllRequest_Dgna:
      ConvertTetraDgna(*reinterpret_cast<DmrDgnaRequest*>(words));
      break;
    case DllRequest_VoiceCall:
      ConvertTetraVoiceCall(*reinterpret_cast<DmrVoiceCallRequest*>(words));
      break;
    case DllRequest_VoiceCallTx:
      ConvertTetraVoiceCallTx(*reinterpret_cast<DmrVoiceCallTxRequest*>(words));
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Cursor in(data, size);
  Port port;
  const auto api_data = std::make_unique<ApiData>();
  CBowline_ApiSimple api(port, api_data.get());
  api.Raw_Init_Api(false);
  std::uint32_t tick = 0;
  while (in.RestSize() > 0) {
    const std::uint8_t kind = in.Byte() % 4;
    const std::uint8_t type = in.Byte();
    const std::size_t count = std::min<std::size_t>(in.Byte() * 2u, kL3MsgWords - 2);
    switch (kind) {
      case 0:
      case 1: {
        // A request array: words from 2 on of a DllRequestMsg of its type.
        DllRequestMsg m{};
        m.w[0] = type % 10;
        m.w[1] = 500u + type;
        for (std::size_t k = 0; k < count; ++k) m.w[2 + k] = in.Word();
        if (kind == 1) ConvertTetra(m.w[0], m.w + 2);
        api.L3_HandleMsg_Dll(DllRequestWords(m.w, kDllRequestMsgWords));
        break;
      }
      case 2: {
        BowlineL3Msg m{};
        m.w[0] = type % 32;
        for (std::size_t k = 0; k < count; ++k) m.w[1 + k] = in.Word();
        api.L3_HandleMsg_L3(m);
        break;
      }
      default: {
        // Slot ticks: two a frame, as layer 3's timer indication.
        for (std::uint32_t k = 0; k < type; ++k) {
          BowlineL3Msg m{};
          m.w[0] = BowlineL3MsgType_Ind_Timer;
          tick = (tick + 2) % kTickModulo;
          m.w[2] = tick;
          api.L3_HandleMsg_L3(m);
        }
        break;
      }
    }
  }
  return 0;
}
