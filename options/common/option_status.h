// Status codes of the option libraries' exports, shared by every option
// library. The codes of the two streaming entries and their block sizes are
// the streaming contract's.
#pragma once

#include <cstdint>

#include "streaming/iq_stream.h"

namespace opt {

// Done: the call did what it was asked.
inline constexpr int OPT_DONE = iq_stream::IQ_DONE;
// A query found no new data since the last call.
inline constexpr int OPT_NO_NEW_DATA = 1;
// A transmit fetch cut the requested count (to the block size or to whole
// symbols) and wrote the cut count back.
inline constexpr int OPT_COUNT_CUT = iq_stream::IQ_COUNT_CUT;
// A streaming entry got a missing argument or too many samples, or an
// export got a file or pattern number outside the library's table.
inline constexpr int OPT_BAD_ARGUMENT = iq_stream::IQ_BAD_ARGUMENT;
// A query that returns a byte got a missing argument.
inline constexpr std::uint8_t OPT_BAD_ARGUMENT_BYTE = 255;

// Most pairs one receive block may carry, and the pairs of one full
// transmit block.
using iq_stream::kRxBlockPairs;
using iq_stream::kTxBlockPairs;

}  // namespace opt
