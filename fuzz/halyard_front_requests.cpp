// Halyard's front-end request exports: the eight request arrays (the cell
// configuration and the seven layer-3 requests), raw SAP requests, the
// indication read and the status read, on one shared mapping and its rings
// per input. Each message of the input: a kind byte, then the words
// (little-endian) the kind takes; words past the input are zero. An array
// is queued word for word or the ring is left as it was; the rings' write
// indexes stay within the ring.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/named_event.h"
#include "stacks/halyard/shell/front_requests.h"

namespace {

using namespace halyard;

class Locks final : public RingLocks {
 public:
  bool Take(RingId) override { return !fail; }
  void Release(RingId) override {}
  bool fail = false;
};

std::uint32_t Word(fuzz::Cursor& in) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= std::uint32_t{in.Byte()} << (8 * k);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static stk::shell::SapLog log(stk::shell::SapLogTexts{"", nullptr, ""}, "");
  static auto shared = std::make_unique<StructSharedMemory>();
  static auto event = plat::NamedEvent::Create("", false, false);
  static Locks locks;
  std::memset(shared.get(), 0, sizeof *shared);
  const FrontContext context{&log, nullptr, shared.get(), &locks, event.get(), false};
  fuzz::Cursor in(data, size);
  for (int step = 0; step < 64 && in.RestSize() > 0; ++step) {
    const std::uint8_t kind = in.Byte();
    locks.fail = (kind & 0x80) != 0;
    const std::uint8_t which = kind & 0x0F;
    if (which < kArrayExportCount) {
      const auto& info = ArrayExportInfoOf(static_cast<ArrayExport>(which));
      std::vector<std::uint32_t> words(info.words);
      for (auto& w : words) w = in.RestSize() > 0 ? Word(in) : 0;
      const StructApiQueue before = shared->FromApiQueue;
      const std::int32_t result = WriteArrayRequest(context, static_cast<ArrayExport>(which), words.data());
      if (result == 0) {
        bool found = false;
        for (const auto& e : shared->FromApiQueue.astEntry) {
          if (e.ulType == info.type && std::memcmp(e.aulWords, words.data(), words.size() * 4) == 0) found = true;
        }
        if (!found || locks.fail) std::abort();
      } else if (result != -1 || std::memcmp(&before, &shared->FromApiQueue, sizeof before) != 0) {
        std::abort();
      }
    } else if (which == 8) {
      auto request = std::make_unique<StructTetraDllSap>();
      std::memset(request.get(), 0, sizeof *request);
      request->ulType = Word(in) % 3;  // 0, the broadcast request, an unknown type
      for (std::size_t k = 0; k < 40 && in.RestSize() > 0; ++k) request->aulWords[k] = Word(in);
      const std::uint8_t result = WriteTetraDllRequest(context, request.get());
      if (result > REPORT_PARAMETER_FAILURE) std::abort();
    } else if (which == 9) {
      StructApiQueue& ring = shared->ToApiQueue;
      ring.ucWriteIndex = in.Byte();
      ring.astEntry[in.Byte() % 8].ulType = Word(in);
      auto out = std::make_unique<StructTetraDllSap>();
      ReadTetraDllIndication(context, out.get());
    } else if (which == 10) {
      std::uint32_t* status = reinterpret_cast<std::uint32_t*>(&shared->stStatusMessage);
      for (std::uint32_t k = 0; k < kStatusWords && in.RestSize() > 0; ++k) status[k] = Word(in) % 300;
      std::uint32_t out[kStatusWords];
      ReadStatusMsg(context, nullptr, out);
      CopySharedStatus(&shared->stStatusMessage, out);
      if (out[0] != status[0] || shared->stStatusMessage.ulResult_Present != 0 ||
          shared->stStatusMessage.ulDtmf_Present != 0 || shared->stStatusMessage.ulSdsIndication_Present != 0) {
        std::abort();
      }
    }
    if (shared->FromApiQueue.ucWriteIndex >= 8) std::abort();
  }
  return 0;
}
