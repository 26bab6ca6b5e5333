#include "stacks/bowline/air/burst_token.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "stacks/framework/byte_order.h"

namespace bowline {

namespace {

using stk::internal::PutBe16;
using stk::internal::PutBe32;

inline constexpr std::uint32_t kSlotCounterModulo = 24576;
inline constexpr std::uint8_t kCsbkoAloha = 25;
inline constexpr std::uint8_t kFlcoGroupVoice = 0;
inline constexpr std::uint8_t kFlcoUnitToUnitVoice = 3;

// A part of the burst record as a token section sees it.
struct PartView {
  LogicalChannel code;
  std::uint16_t bits;
  std::uint8_t decoded;
  const std::uint8_t* data;
};

struct PartRow {
  std::uint8_t flag;
  std::uint16_t limit;  // leading bits a section carries at most
};

// Section order and limits: payload 216; slot type 8 (colour code, data
// type); CACH 4 (AT, TC, LCSS); short LC 28 (without CRC); EMB 7 (colour
// code, PI, LCSS); embedded full LC or reverse channel 77.
inline constexpr std::array<PartRow, 6> kParts = {{
    {kTokenPartPayload, 216},
    {kTokenPartSlotType, 8},
    {kTokenPartCach, 4},
    {kTokenPartShortLc, 28},
    {kTokenPartEmb, 7},
    {kTokenPartEmbRevData, 77},
}};

template <std::size_t Bytes>
PartView View(const BurstPart<Bytes>& p) {
  return {p.eLogicalChannel, std::min<std::uint16_t>(p.bits, Bytes * 8), p.ucLogicalChannelCrc, p.data};
}

PartView PartOf(const SlotBurstRecord& info, std::size_t index) {
  switch (index) {
    case 0: return View(info.stPayLoad);
    case 1: return View(info.stSlotType);
    case 2: return View(info.cach);
    case 3: return View(info.short_lc);
    case 4: return View(info.stEmbPdu);
    default: return View(info.stEmbRevData);
  }
}

bool Present(const PartView& p) {
  const auto code = static_cast<std::uint32_t>(p.code);
  return code >= 1 && code <= 26 && p.decoded != 0;
}

// Byte 9's kind: from the sync word of the EMB part, else from the source.
std::uint8_t BurstKindOf(const SlotBurstRecord& info) {
  switch (info.stEmbPdu.eLogicalChannel) {
    case LogicalChannel::kSyncBsVoice: return 4;
    case LogicalChannel::kSyncBsData: return 8;
    case LogicalChannel::kSyncMsVoice: return 5;
    case LogicalChannel::kSyncMsData: return 9;
    case LogicalChannel::kSyncDirectSlot1Voice: return 6;
    case LogicalChannel::kSyncDirectSlot1Data: return 10;
    case LogicalChannel::kSyncDirectSlot2Voice: return 7;
    case LogicalChannel::kSyncDirectSlot2Data: return 11;
    default: break;
  }
  switch (info.source1) {
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    default: return 0;
  }
}

bool SameBytes(const BurstTokenCacheEntry& e, const std::uint8_t* data, std::size_t m) {
  return std::memcmp(e.content, data, m) == 0;
}

}  // namespace

std::uint8_t Raw_BurstToken_Repeat(const SlotBurstRecord& info, std::uint8_t part, std::uint16_t& n,
                                   BurstTokenRepeatCache (&caches)[2]) {
  BurstTokenRepeatCache& cache = caches[info.slot_counter & 1];
  const std::int64_t t = static_cast<std::int64_t>(info.time_s);
  const std::size_t m = (n + 7u) / 8u;
  const PartView view = PartOf(info, part == kTokenPartPayload ? 0 : 5);
  const std::uint8_t c = view.data[0] & 0x3F;
  int k = -1;
  bool content_test = true;
  if (part == kTokenPartEmbRevData) {
    if (view.code == LogicalChannel::kEmbeddedFullLc && (c == kFlcoGroupVoice || c == kFlcoUnitToUnitVoice)) k = 2;
  } else if (part == kTokenPartPayload) {
    switch (view.code) {
      case LogicalChannel::kVoiceLcHeader:
      case LogicalChannel::kTerminatorWithLc: k = 1; break;
      case LogicalChannel::kCsbk:
        if (c == kCsbkoAloha) {
          k = 0;
          content_test = false;
        } else if ((c >= 46 && c <= 51) || c == 53 || c == 54) {
          k = 1;  // P_CLEAR, P_PROTECT and the channel grants
        }
        break;
      case LogicalChannel::kIdle:
        n = 0;
        return BurstTokenRepeat_None;
      default: break;
    }
  }
  if (k < 0) return BurstTokenRepeat_None;
  BurstTokenCacheEntry& e = cache.entry[k];
  if (content_test && !SameBytes(e, view.data, m)) e.expiry = 0;
  if (t < e.expiry) {
    if (e.bits == n && SameBytes(e, view.data, m)) {
      n = 0;
      return static_cast<std::uint8_t>(k + 1);
    }
    return BurstTokenRepeat_None;
  }
  e = {};
  std::memcpy(e.content, view.data, m);
  e.bits = static_cast<std::uint8_t>(n);
  e.expiry = t + kBurstTokenRepeatSeconds;
  return static_cast<std::uint8_t>(k + 1);
}

std::size_t Raw_Build_BurstToken(const SlotBurstRecord& info, bool repeat_detection,
                                 BurstTokenRepeatCache (&caches)[2], std::uint8_t (&token)[kBurstTokenMax]) {
  std::memset(token, 0, sizeof token);
  PutBe32(token, static_cast<std::uint32_t>(info.time_s));
  PutBe16(token + 4, info.time_ms);
  PutBe16(token + 6, static_cast<std::uint16_t>(info.slot_counter % kSlotCounterModulo));
  token[9] = static_cast<std::uint8_t>(BurstKindOf(info) | (info.voice_burst_index & 0x07) << 4);
  std::uint8_t presence = 0;
  for (std::size_t i = 0; i < kParts.size(); ++i) {
    if (Present(PartOf(info, i))) presence |= kParts[i].flag;
  }
  token[10] = presence;
  if (presence == 0 && info.source1 != 1) return 0;

  std::size_t length = kBurstTokenHeadBytes;
  for (std::size_t i = 0; i < kParts.size(); ++i) {
    if ((presence & kParts[i].flag) == 0) continue;
    const PartView part = PartOf(info, i);
    std::uint16_t n = std::min(part.bits, kParts[i].limit);
    std::uint8_t ref = BurstTokenRepeat_None;
    const bool repeatable = kParts[i].flag == kTokenPartPayload || kParts[i].flag == kTokenPartEmbRevData;
    if (repeat_detection && repeatable && n > 0) ref = Raw_BurstToken_Repeat(info, kParts[i].flag, n, caches);
    std::uint8_t* section = token + length;
    section[0] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(part.code) & 0x1F) | (ref & 0x03) << 5);
    section[1] = static_cast<std::uint8_t>(n);
    section[2] = 0;
    const std::size_t bytes = (n + 7u) / 8u;
    std::memcpy(section + 3, part.data, bytes);
    if (n % 8 != 0) section[3 + bytes - 1] &= static_cast<std::uint8_t>(0xFF00u >> (n % 8));
    length += 3 + bytes;
  }
  return length;
}

void Raw_Write_BurstToken(const SlotBurstRecord& info, bool repeat_detection, BurstTokenRepeatCache (&caches)[2],
                          std::uint8_t (&token)[kBurstTokenMax], const stk::TokenBufferHandle* trace) {
  const std::size_t length = Raw_Build_BurstToken(info, repeat_detection, caches, token);
  if (length > 0) stk::Trace_WriteBytes(static_cast<std::uint16_t>(length), token, trace);
}

}  // namespace bowline
