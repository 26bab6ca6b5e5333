// Frame-sync search over the received symbol decisions, the RAN read from
// a found frame's SACCH, and the rewriting of a pattern's SACCH with the RAN
// the operator chose, so that one pattern file serves every RAN.
#pragma once

#include <cstdint>

namespace nxdn {

// Ring positions are 16-bit and wrap at 65536.
inline constexpr unsigned kDecisionRingSize = 65536;

// Ring position of the first frame sync whose ten decisions start at a
// position p from `start` up to end - 9, or -1. A sync matches when the
// squared distance of its decisions to the sync symbols is below 8: at most
// one decision one level away, and no sign error of a +-3 symbol.
std::int32_t Nxdn_FindFsw(std::uint16_t end, std::uint16_t start, const std::int8_t* decisions);

// One field-extraction pass over the newest decisions.
struct FieldsResult {
  bool searched = false;  // at least 383 new decisions were there
  bool found = false;     // a frame sync was found
  bool sacch_ok = false;  // its SACCH decoded with a correct CRC
  std::uint8_t ran = 0;   // the SACCH's RAN when sacch_ok
};
// Searches write - 383 .. write - 191 when at least 383 decisions arrived
// since `search`, decodes the SACCH of a frame found there and moves
// `search` to write - 191.
FieldsResult Fields_Extract(const std::int8_t* decisions, std::uint16_t write,
                            std::uint16_t& search);

// Rewrites the SACCH of each 192-symbol frame of symbols[0, count) that
// reaches past its SACCH with `ran`, whatever its CRC. 1 when every SACCH
// read had a correct CRC, else 0.
int Nxdn_ReencodeSacch(std::int8_t* symbols, std::uint32_t count, std::uint8_t ran);

}  // namespace nxdn
