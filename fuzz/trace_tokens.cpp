// The trace buffer of a token image ("Tokenbuffer" block: header, staging
// area, two rings), as a token file or the other copy's shared mapping hands
// it over: the writers read every position they use from the image. The
// input first damages a freshly set-up image (offset, length, bytes patches
// in the header and the rings' headers), then runs a list of writers on it.
// A writer on a damaged image must stay inside the block.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "stacks/framework/trace_token.h"

namespace {

constexpr std::uint32_t kBlockBytes = 0x80000 + 0x10000;

struct Image {
  std::vector<std::uint8_t> pristine;
  std::uint32_t main_ring = 0;    // offsets of the rings' headers from the header
  std::uint32_t second_ring = 0;
};

const Image& Pristine() {
  static const Image image = [] {
    Image im;
    im.pristine.assign(kBlockBytes, 0);
    stk::TokenBufferHandle handle{};
    stk::TokenBuffer_Init(im.pristine.data(), kBlockBytes, "fuzz", &handle);
    const auto* h = static_cast<const stk::TokenBufferHeader*>(handle.header);
    im.main_ring = h->main_ring.ring_offset;
    im.second_ring = h->second_ring.ring_offset;
    return im;
  }();
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Image& image = Pristine();
  // The block on the heap, exactly its size, so that any write past it is seen.
  static std::uint8_t* const block = new std::uint8_t[kBlockBytes];
  std::memcpy(block, image.pristine.data(), kBlockBytes);
  stk::TokenBufferHandle handle{block, 0, kBlockBytes};

  fuzz::Cursor in(data, size);
  // Patches: where (header, main ring header, second ring header), offset,
  // up to 8 bytes.
  const std::uint8_t patches = in.Byte() % 8;
  for (std::uint8_t p = 0; p < patches; ++p) {
    const std::uint8_t where = in.Byte() % 3;
    const std::uint32_t offset = (std::uint32_t{in.Byte()} << 8 | in.Byte());
    const std::uint32_t base = where == 0 ? 0 : where == 1 ? image.main_ring : image.second_ring;
    const std::uint32_t span = where == 0 ? sizeof(stk::TokenBufferHeader) : sizeof(stk::TokenBufferRing);
    const std::uint32_t at = base + offset % span;
    const std::uint8_t length = in.Byte() % 9;
    for (std::uint8_t k = 0; k < length && at + k < kBlockBytes; ++k) block[at + k] = in.Byte();
  }
  // Writers.
  while (in.RestSize() > 0) {
    const std::uint8_t op = in.Byte() % 12;
    const std::uint32_t id = in.Word();
    const std::uint32_t value = in.Word();
    switch (op) {
      case 0: stk::Trace_WriteId(id, &handle); break;
      case 1: stk::Trace_WriteValue(id, value, &handle); break;
      case 2: stk::Trace_WriteValues(id, value, ~value, id, value >> 3, &handle); break;
      case 3: {
        char text[64] = {};
        const std::size_t n = value % sizeof text;
        for (std::size_t k = 0; k + 1 < n; ++k) text[k] = static_cast<char>('a' + (in.Byte() % 26));
        stk::Trace_WriteText(id, text, &handle);
        break;
      }
      case 4: {
        std::vector<std::uint8_t> bytes(value % 5000, 0x5A);
        stk::Trace_WriteBytes(static_cast<std::uint16_t>(bytes.size()), bytes.data(), &handle);
        break;
      }
      case 5: stk::Trace_WriteValueNow(id, value, &handle); break;
      case 6: stk::Trace_WriteValuesNow(id, value, value, value, value, &handle); break;
      case 7: stk::Trace_WriteTextNow(id, "now", &handle); break;
      case 8: stk::Trace_Flush(&handle); break;
      case 9: stk::Trace_FlushPart(&handle, id % 5000, value % 5000); break;
      case 10: stk::Trace_FlushHeld(&handle, [](void*) {}, nullptr); break;
      default: {
        // A ring handed over whole: its header anywhere in the block.
        stk::TokenBufferHandle ring{block + (id % kBlockBytes) / 8 * 8, 0, 0};
        ring.usable = value % (kBlockBytes - static_cast<std::uint32_t>(static_cast<std::uint8_t*>(ring.header) - block) + 1);
        std::uint8_t bytes[64] = {};
        stk::TokenBuffer_Write(bytes, value % sizeof bytes, &ring);
        break;
      }
    }
  }
  return 0;
}
