// The bit-field codec that every PDU decoder reads through: the input is a
// buffer, its valid bit count and a list of reads (kind, width, position).
// A read either fails (throws, or false from a peek) or gives exactly the
// buffer's bits; a failed read never moves the cursor past the buffer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "stacks/framework/analyse_data.h"

namespace {

// Bit p of the buffer: bit 7 - (p mod 8) of byte p / 8.
std::uint32_t Reference(const std::vector<std::uint8_t>& buffer, std::uint32_t pos, std::uint32_t width) {
  std::uint32_t v = 0;
  for (std::uint32_t k = 0; k < width; ++k) {
    const std::uint32_t p = pos + k;
    v = v << 1 | ((buffer[p / 8] >> (7 - p % 8)) & 1u);
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Cursor in(data, size);
  const std::size_t buffer_bytes = in.Byte() % 64;
  std::vector<std::uint8_t> buffer(buffer_bytes);
  for (auto& b : buffer) b = in.Byte();
  stk::CAnalyseData codec;
  codec.ReadData = buffer.empty() ? nullptr : buffer.data();
  // The valid bits never exceed the buffer (the callers' contract).
  codec.ReadSize = static_cast<std::uint16_t>(in.Byte() % (buffer_bytes * 8 + 1));
  const std::uint32_t size_bits = codec.ReadSize;

  while (in.RestSize() >= 3) {
    const std::uint8_t kind = in.Byte() % 7;
    const std::uint8_t width = in.Byte() % 40;
    const std::uint16_t pos = static_cast<std::uint16_t>(in.Byte() % (size_bits + 8));
    const std::uint32_t before = codec.ReadPos;
    // A null buffer refuses every read.
    const bool fits = !buffer.empty() && before + width <= size_bits;
    const bool peek_fits = !buffer.empty() && pos + width <= size_bits;
    try {
      switch (kind) {
        case 0: {
          std::uint8_t v = 0;
          const bool ok = codec.Peek_Bits8(v, width, pos);
          if (ok != (width <= 8 && peek_fits)) std::abort();
          if (ok && v != Reference(buffer, pos, width)) std::abort();
          break;
        }
        case 1: {
          std::uint32_t v = 0;
          const bool ok = codec.Peek_Bits32(v, width, pos);
          if (ok != (width <= 32 && peek_fits)) std::abort();
          if (ok && v != Reference(buffer, pos, width)) std::abort();
          break;
        }
        case 2: {
          std::uint8_t v = 0;
          codec.Get_Bits8(v, width);
          if (width > 8 || !fits || v != Reference(buffer, before, width)) std::abort();
          break;
        }
        case 3: {
          std::uint16_t v = 0;
          codec.Get_Bits16(v, width);
          if (width > 16 || !fits || v != Reference(buffer, before, width)) std::abort();
          break;
        }
        case 4: {
          std::uint32_t v = 0;
          codec.Get_Bits32(v, width);
          if (width > 32 || !fits || v != Reference(buffer, before, width)) std::abort();
          break;
        }
        case 5: {
          std::vector<std::uint8_t> out((width + 7) / 8 + 1, 0);
          codec.Get_Bytes(out.data(), width);
          if (!fits) std::abort();
          for (std::uint32_t k = 0; k < width; ++k) {
            if (((out[k / 8] >> (7 - k % 8)) & 1u) != Reference(buffer, before + k, 1)) std::abort();
          }
          break;
        }
        default:
          codec.Get_Skip(width);
          if (!fits) std::abort();
          break;
      }
      if (kind >= 2 && codec.ReadPos != before + width) std::abort();
    } catch (const stk::CAnalyseDataException&) {
      // Only a read the buffer or the width refuses fails.
      constexpr std::uint32_t kMaxWidth[] = {0, 0, 8, 16, 32, 0xFFFF, 0xFFFF};
      if (kind >= 2 && fits && width <= kMaxWidth[kind]) std::abort();
      if (codec.ReadPos > size_bits) std::abort();
    }
  }
  return 0;
}
