// The real-time stream frame to the FieldTracePro analysis software: one
// UDP datagram per DMR burst, built from a prepared source record. All
// multi-byte numbers in the frame are big-endian.
#pragma once

#include <cstdint>

namespace stk {

inline constexpr std::uint32_t kStreamBufferBytes = 256;
// 19 fixed bytes, 16 of optional fields, the item count, six items of
// 2 + 1 + 27 + 1 bytes and the end byte.
inline constexpr std::uint32_t kStreamFrameMaxBytes = 223;
inline constexpr std::uint32_t kStreamItems = 6;
inline constexpr std::uint32_t kStreamItemDataBytes = 27;
// Kinds of item the frame carries: 0..39.
inline constexpr std::int32_t kStreamItemKinds = 40;

inline constexpr std::uint8_t kStreamFrameStart = 0x7F;
inline constexpr std::uint8_t kStreamFrameEnd = 0xFE;
inline constexpr std::uint8_t kStreamFrameType = 2;

// Option bits of the source and the frame: which optional values follow.
enum StreamOption : std::uint8_t {
  kStreamFrequency = 0x01,  // 5 bytes in the frame (low 40 bits)
  kStreamO2 = 0x02,
  kStreamO4 = 0x04,
  kStreamO8 = 0x08,
  kStreamO16 = 0x10,
  kStreamO32 = 0x20,
};

struct StreamFrameItem {
  std::uint16_t bit_count;
  std::int32_t kind;   // 0..39
  std::uint8_t flags;  // flag A in bit 0, flags B above it
  std::uint8_t data[kStreamItemDataBytes];
};

struct StreamFrameSource {
  // UTC calendar time packed from bit 47 down: year (12 bits), month 1..12
  // (4), day (5), hour (5), minute (6), second (6), millisecond (10); 0 when
  // the burst time could not be converted.
  std::uint64_t time_stamp;
  std::uint8_t channel_code;
  std::uint16_t W0;
  std::uint8_t C;
  std::uint8_t D;
  std::uint8_t option_bits;  // StreamOption bits
  std::uint8_t O2;
  std::uint16_t O4, O8, O16;
  std::uint64_t frequency_hz;
  std::uint32_t O32;
  std::uint8_t item_count;  // 0..6
  StreamFrameItem items[kStreamItems];
};

// Largest data of an item of `kind` in bytes (0 for a kind outside 0..39 or
// not carried), as the analysis software accepts it.
std::uint32_t StreamItemMaxBytes(std::int32_t kind);

// Builds the frame of `source` at `*position` in `buffer` (256 bytes) and
// advances the position by its length. Returns that length, or 0 when
// nothing was built (no room for the largest frame, more than six items, or
// an item of a kind outside 0..39 or longer than its kind allows); the
// position is then unchanged, though bytes behind it may have been written.
std::uint16_t BuildStreamFrame(const StreamFrameSource& source, std::uint8_t* buffer,
                               std::uint32_t* position);

}  // namespace stk
