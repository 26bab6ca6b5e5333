// Burst tokens: one compact big-endian record per generated burst and per
// received burst that is not blank, written to the trace as raw bytes: time
// stamp, slot counter, burst kind, which parts decoded and the leading bits
// of each. On transmit a repeat cache per slot replaces a content that stays
// the same (the Aloha, protection and channel-control CSBKs, LC headers,
// terminators, the embedded LC of a call) by an empty section naming its
// cache entry, for 3 s of burst time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stacks/bowline/air/burst_records.h"
#include "stacks/framework/trace_token.h"

namespace bowline {

inline constexpr std::size_t kBurstTokenMax = 74;
inline constexpr std::size_t kBurstTokenHeadBytes = 12;
inline constexpr std::int64_t kBurstTokenRepeatSeconds = 3;

// Presence flags of byte 10, one per part, in section order.
inline constexpr std::uint8_t kTokenPartPayload = 0x01;
inline constexpr std::uint8_t kTokenPartSlotType = 0x02;
inline constexpr std::uint8_t kTokenPartCach = 0x04;
inline constexpr std::uint8_t kTokenPartShortLc = 0x08;
inline constexpr std::uint8_t kTokenPartEmb = 0x10;
inline constexpr std::uint8_t kTokenPartEmbRevData = 0x20;

// Repeat references of a section's first byte, bits 5-6.
enum BurstTokenRepeatRef : std::uint8_t {
  BurstTokenRepeat_None = 0,
  BurstTokenRepeat_Aloha = 1,
  BurstTokenRepeat_ChannelControl = 2,  // LC header, terminator with LC, channel-control CSBK
  BurstTokenRepeat_FullLc = 3,
};

struct BurstTokenCacheEntry {
  std::uint8_t content[27];
  std::uint8_t bits;
  std::int64_t expiry;  // whole seconds of the burst time stamps
};

// Per slot: the last Aloha, the last LC header, terminator or channel-control
// CSBK, and the last full LC. Zeroed with the instance.
struct BurstTokenRepeatCache {
  BurstTokenCacheEntry entry[3];
};
static_assert(std::is_trivially_copyable_v<BurstTokenRepeatCache>);

// Builds the token of one burst into `token`; returns its length, 0 when the
// burst gives none (nothing decoded and not BS-sourced).
std::size_t Raw_Build_BurstToken(const SlotBurstRecord& info, bool repeat_detection,
                                 BurstTokenRepeatCache (&caches)[2], std::uint8_t (&token)[kBurstTokenMax]);

// The repeat detection of one section (payload or embedded full LC): may set
// n to 0; returns the repeat reference.
std::uint8_t Raw_BurstToken_Repeat(const SlotBurstRecord& info, std::uint8_t part, std::uint16_t& n,
                                   BurstTokenRepeatCache (&caches)[2]);

// Builds the token and writes it to the trace.
void Raw_Write_BurstToken(const SlotBurstRecord& info, bool repeat_detection, BurstTokenRepeatCache (&caches)[2],
                          std::uint8_t (&token)[kBurstTokenMax], const stk::TokenBufferHandle* trace);

}  // namespace bowline
