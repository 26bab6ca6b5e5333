#include "stacks/framework/field_trace_pro_stream.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/crc.h"
#include "stacks/framework/byte_order.h"

namespace stk {

namespace {

using internal::PutBe16;
using internal::PutBe32;

// Largest item data in bytes by kind, as the analysis software's frame
// decoder takes each kind.
constexpr std::array<std::uint8_t, kStreamItemKinds> MakeItemMaxBytes() {
  std::array<std::uint8_t, kStreamItemKinds> t{};
  t[1] = 2;
  t[2] = 3;
  t[3] = 1;
  t[4] = 3;
  t[5] = 4;
  t[6] = 5;
  t[7] = 10;
  t[8] = 33;
  t[9] = 27;
  for (int k = 10; k <= 17; ++k) t[k] = 12;
  t[18] = 18;
  t[19] = 12;
  t[20] = 24;
  t[21] = 12;
  t[26] = 4;
  t[36] = 16;
  t[37] = 8;
  return t;
}
inline constexpr auto kItemMaxBytes = MakeItemMaxBytes();

// Appends bytes at the cursor.
struct FrameWriter {
  std::uint8_t* p;
  void U8(std::uint8_t v) { *p++ = v; }
  void U16(std::uint16_t v) {
    PutBe16(p, v);
    p += 2;
  }
  void U32(std::uint32_t v) {
    PutBe32(p, v);
    p += 4;
  }
  void Be(std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) *p++ = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void Bytes(const std::uint8_t* data, std::uint32_t n) {
    std::memcpy(p, data, n);
    p += n;
  }
};

void WriteOptionalFields(const StreamFrameSource& s, FrameWriter& w) {
  if (s.option_bits & kStreamFrequency) w.Be(s.frequency_hz, 5);
  if (s.option_bits & kStreamO2) w.U8(s.O2);
  if (s.option_bits & kStreamO4) w.U16(s.O4);
  if (s.option_bits & kStreamO8) w.U16(s.O8);
  if (s.option_bits & kStreamO16) w.U16(s.O16);
  if (s.option_bits & kStreamO32) w.U32(s.O32);
}

bool WriteItems(const StreamFrameSource& s, FrameWriter& w) {
  if (s.item_count > kStreamItems) return false;
  w.U8(s.item_count);
  for (std::uint32_t i = 0; i < s.item_count; ++i) {
    const StreamFrameItem& item = s.items[i];
    const std::uint32_t bytes = (std::uint32_t{item.bit_count} + 7) / 8;
    // The source holds 27 data bytes, whatever the kind would allow.
    if (bytes > std::min(StreamItemMaxBytes(item.kind), kStreamItemDataBytes)) return false;
    if (item.kind < 0 || item.kind >= kStreamItemKinds) return false;
    w.U16(item.bit_count);
    w.U8(static_cast<std::uint8_t>(item.kind));
    w.Bytes(item.data, bytes);
    w.U8(item.flags);
  }
  return true;
}

}  // namespace

std::uint32_t StreamItemMaxBytes(std::int32_t kind) {
  if (kind < 0 || kind >= kStreamItemKinds) return 0;
  return kItemMaxBytes[static_cast<std::size_t>(kind)];
}

std::uint16_t BuildStreamFrame(const StreamFrameSource& source, std::uint8_t* buffer,
                               std::uint32_t* position) {
  if (buffer == nullptr || position == nullptr) return 0;
  // Room for the largest frame, whatever this one holds.
  if (*position > kStreamBufferBytes || kStreamBufferBytes - *position < kStreamFrameMaxBytes) return 0;
  std::uint8_t* const start = buffer + *position;
  FrameWriter w{start};
  w.U8(kStreamFrameStart);
  w.U16(0);  // length, below
  w.U8(0);   // CRC, below
  w.U8(kStreamFrameType);
  w.Be(source.time_stamp, 8);
  w.U8(source.channel_code);
  w.U16(source.W0);
  w.U8(source.C);
  w.U8(source.D);
  w.U8(source.option_bits);
  WriteOptionalFields(source, w);
  if (!WriteItems(source, w)) return 0;
  const auto crc_end = w.p;
  w.U8(kStreamFrameEnd);
  const auto length = static_cast<std::uint16_t>(w.p - start);
  PutBe16(start + 1, length);
  // The plain CRC-8 from the type byte up to the byte before the end byte;
  // 0 is sent as 0xFF.
  const auto crc = static_cast<std::uint8_t>(plat::kCrc8Smbus(start + 4, static_cast<std::size_t>(crc_end - (start + 4))));
  start[3] = crc == 0 ? 0xFF : crc;
  *position += length;
  return length;
}

}  // namespace stk
