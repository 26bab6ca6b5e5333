// Status codes of the option libraries' exports and the limits of their two
// streaming entries, shared by every option library.
#pragma once

#include <cstdint>

namespace opt {

// Done: the call did what it was asked.
inline constexpr int OPT_DONE = 0;
// A query found no new data since the last call.
inline constexpr int OPT_NO_NEW_DATA = 1;
// A transmit fetch cut the requested count (to the block size or to whole
// symbols) and wrote the cut count back.
inline constexpr int OPT_COUNT_CUT = 2;
// A streaming entry got a missing argument or too many samples, or an
// export got a file or pattern number outside the library's table.
inline constexpr int OPT_BAD_ARGUMENT = -1;
// A query that returns a byte got a missing argument.
inline constexpr std::uint8_t OPT_BAD_ARGUMENT_BYTE = 255;

// Most pairs one receive block may carry (5120 pairs at 208000 pairs/s).
inline constexpr unsigned kRxMaxPairs = 5120;
// Pairs in one full transmit block (3200 pairs at 48000 pairs/s).
inline constexpr unsigned kTxBlockPairs = 3200;

}  // namespace opt
