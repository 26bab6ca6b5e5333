// The voice loop: the receive side records the bits of every complete
// header, voice and terminator frame into the capture ring while armed (or
// while the trunking emulation is in a voice call); the generator turns the
// recording into its pattern and plays it back as 4FSK symbols. The progress
// tells the front end how much of the asked time is recorded and, while it
// plays, how much is left.
#pragma once

#include <cstdint>

#include "options/p25/p25_frame.h"

namespace p25 {

// Longest recording that may be asked for; a longer one (or a negative one)
// is refused. What is kept is bounded further by the ring and by the pattern
// that plays it.
inline constexpr std::int32_t kVoiceLoopMaxSeconds = 3600;

// Bits the recording may count: the asked seconds x 9600 (10 s in trunk
// mode), at most twice the symbols of the pattern that will play it (the
// trunk pattern in trunk mode) and at most the ring.
std::uint32_t VoiceLoop_TargetBits(const P25Shared& shared);

// count / target, at most 1; 1 when the target is 0.
double VoiceLoop_Fraction(const P25Shared& shared, std::uint32_t count);

// Stores the seconds and arms the recording; the progress is recomputed.
// False, with nothing changed, for a negative or too long time.
bool P25_ArmVoiceLoop(P25Shared& shared, std::int32_t seconds);

// A complete frame of nBits bits (one a byte) from the receive side: kept
// while armed or while the emulation is in a voice call.
void P25_VoiceLoopRecord(P25Shared& shared, const std::uint8_t* frame, std::uint32_t nBits);

// The recorded bits, oldest first, as symbols (00 +1, 01 +3, 10 -1, 11 -3):
// recorded / 2 of them, at most `capacity`, into pattern; *length set to
// that number and the recorded count cleared. 0 with nothing changed for a
// null argument, else 1.
int P25_RecordedSymbols(P25Shared& shared, std::int32_t* length, std::int8_t* pattern,
                        std::uint32_t capacity);

// The progress while the recording plays from `position` (symbols):
// (last recorded - 2 x position) / target, within 0 and 1.
double VoiceLoop_PlayProgress(const P25Shared& shared, std::uint32_t position);

// Library glue for the receive side: the frame decoder's offer of a frame,
// taken under "Local\RxTx_data_mutex".
void P25_OfferVoiceLoopFrame(const std::uint8_t* frame, std::uint32_t nBits);

}  // namespace p25
