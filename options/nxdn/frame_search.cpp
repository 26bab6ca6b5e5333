#include "options/nxdn/frame_search.h"

#include <cstring>

#include "options/nxdn/nxdn_coding.h"

namespace nxdn {
namespace {

// Decisions needed before a search, and where it runs relative to the write
// position: the newest 383, of which a sync may start in the first 193 so
// that its SACCH lies inside them.
constexpr std::uint16_t kNewDecisions = 383;
constexpr std::uint16_t kSearchEndLag = 182;
constexpr std::uint16_t kSearchNextLag = 191;
constexpr int kMatchBelow = 8;

// SACCH bits 2 to 7 are the RAN.
constexpr unsigned kRanFirstBit = 2;
constexpr unsigned kRanBits = 6;

}  // namespace

std::int32_t Nxdn_FindFsw(std::uint16_t end, std::uint16_t start, const std::int8_t* decisions) {
  const auto span = static_cast<std::uint16_t>(end - start);
  if (span < kFswSymbols - 1) return -1;
  const unsigned positions = span - (kFswSymbols - 1) + 1u;
  for (unsigned i = 0; i < positions; ++i) {
    const auto p = static_cast<std::uint16_t>(start + i);
    int sum = 0;
    for (unsigned k = 0; k < kFswSymbols && sum < kMatchBelow; ++k) {
      const int d = decisions[static_cast<std::uint16_t>(p + k)] - kFswSymbolValues[k];
      sum += d * d;
    }
    if (sum < kMatchBelow) return p;
  }
  return -1;
}

FieldsResult Fields_Extract(const std::int8_t* decisions, std::uint16_t write,
                            std::uint16_t& search) {
  FieldsResult r;
  if (static_cast<std::uint16_t>(write - search) < kNewDecisions) return r;
  r.searched = true;
  const std::int32_t p = Nxdn_FindFsw(static_cast<std::uint16_t>(write - kSearchEndLag),
                                      static_cast<std::uint16_t>(write - kNewDecisions), decisions);
  search = static_cast<std::uint16_t>(write - kSearchNextLag);
  if (p < 0) return r;
  r.found = true;
  std::int8_t frame[kFrameSymbols] = {};
  for (unsigned k = 0; k < kSacchSymbols; ++k)
    frame[kSacchFirstSymbol + k] = decisions[static_cast<std::uint16_t>(p + kSacchFirstSymbol + k)];
  std::uint8_t info[kSacchInfoBits];
  r.sacch_ok = Nxdn_DecodeSacch(frame, info) == 0;
  for (unsigned k = 0; k < kRanBits; ++k)
    r.ran = static_cast<std::uint8_t>((r.ran << 1) | info[kRanFirstBit + k]);
  if (!r.sacch_ok) r.ran = 0;
  return r;
}

int Nxdn_ReencodeSacch(std::int8_t* symbols, std::uint32_t count, std::uint8_t ran) {
  bool all_ok = true;
  // A signed countdown: the last frame may be shorter than 192 symbols.
  std::int64_t left = count;
  for (std::int8_t* frame = symbols; left > 0; frame += kFrameSymbols, left -= kFrameSymbols) {
    if (left <= kSacchFirstSymbol + kSacchSymbols - 1) break;
    std::uint8_t info[kSacchInfoBits];
    if (Nxdn_DecodeSacch(frame, info) != 0) all_ok = false;
    for (unsigned k = 0; k < kRanBits; ++k) info[kRanFirstBit + k] = (ran >> (kRanBits - 1 - k)) & 1;
    Sacch_EncodeToFrame(info, frame);
  }
  return all_ok ? 1 : 0;
}

}  // namespace nxdn
