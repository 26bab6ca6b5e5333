// The layers the delivered library runs: the real layer 3 and upper MAC,
// each tracing into the copy's trace; the upper MAC saves "Halyard.token"
// when one of its checks fails and shows each slot on the protocol
// analyser's stream, which the stack thread opens and closes.
#include <atomic>
#include <memory>
#include <string_view>

#include "stacks/framework/field_trace_pro_socket.h"
#include "stacks/halyard/trace_stream/field_trace_stream.h"

#include "stacks/halyard/keystore/aie_support.h"
#include "stacks/halyard/layer3/bs_simple_l3.h"
#include "stacks/halyard/library/library.h"
#include "stacks/halyard/umac/bs_umac_llc.h"

namespace halyard {
namespace {

constexpr std::uint32_t kTraceStreamRefused = 0x040C0066;  // text: the refusal

// The stream to the protocol analyser as the stack thread drives it; a
// refused address is traced with its message and leaves the stream closed.
class TraceStreamControl final : public StreamControl {
 public:
  void Close() override { stream.StreamSocket_Close(); }
  void Open(const char* address, std::uint16_t port) override {
    const std::string_view text = address != nullptr ? address : "";
    if (stream.StreamSocket_Open(text, port) == stk::StreamSocket::OpenResult::kBadAddress) {
      stk::Trace_WriteText(kTraceStreamRefused, stk::StreamAddressRefusedText(text).c_str(), trace.load());
    }
  }
  static void Show(void* context, const phy::SlotBlock& block, std::uint8_t code) {
    static_cast<TraceStreamControl*>(context)->stream.Stream_SendBurst(block, code);
  }

  trace_stream::FieldTraceStream stream;
  std::atomic<const stk::TokenBufferHandle*> trace{nullptr};  // set once the copy started
};

}  // namespace

LayerSet MakeLayerSet() {
  auto umac = std::make_unique<umac::CBsUmacLlc>();
  umac::CBsUmacLlc* own_umac = umac.get();
  auto l3 = std::make_unique<l3::CBsSimpleL3>();
  l3::CBsSimpleL3* own_l3 = l3.get();
  auto stream = std::make_unique<TraceStreamControl>();
  TraceStreamControl* own_stream = stream.get();
  own_umac->SetSlotObserver(&TraceStreamControl::Show, own_stream);
  LayerSet set{std::move(l3), std::move(umac), std::move(stream), {}};
  set.aie = std::make_unique<AieSupport>();
  AieSupport* own_aie = set.aie.get();
  set.started = [own_umac, own_l3, own_stream, own_aie](Library& library) {
    own_aie->SetTrace(library.copy().trace());
    own_stream->trace.store(library.copy().trace());
    own_umac->SetTrace(library.copy().trace(),
                       [](void* context) { static_cast<Library*>(context)->SaveCheckToken(); }, &library);
    own_l3->SetTrace(library.copy().trace(),
                     [](void* context) { static_cast<Library*>(context)->SaveCheckToken(); }, &library);
  };
  return set;
}

}  // namespace halyard
