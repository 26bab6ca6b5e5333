// The generator's frame builder and the parameter texts that feed it. The
// front end sets 35 parameter slots as short texts; slots 2 to 13 are the
// fields of the voice frames (NAC, link control, status symbols, low-speed
// data, encryption sync), which the builder writes, channel-coded, into the
// first LDU1 (symbols 0-863) and LDU2 (864-1727) of a pattern that carries
// frames. Symbols 0-23 and 864-887 are the frame syncs as the file holds them.
#pragma once

#include <cstdint>

#include "options/p25/p25_frame.h"

namespace p25 {

// Symbols of one LDU; a superframe half is an LDU1 and an LDU2.
inline constexpr std::uint32_t kLduSymbols = 864;
inline constexpr std::uint32_t kFramedPatternSymbols = 2 * kLduSymbols;

// Parameter slots.
enum ParamSlot : unsigned {
  kSlotTrunkMode = 0,
  kSlotVocoder = 1,
  kSlotNac = 3,
  kSlotLinkControl = 5,
  kSlotStatus = 6,
  kSlotLowSpeedData = 7,
  kSlotKeyId = 9,
  kSlotAlgorithm = 10,
  kSlotMessageIndicator = 11,
  kSlotFirstFrameField = 2,
  kSlotLastFrameField = 13,
  kSlotFirstTrunking = kTrunkFirstSlot,
  kSlotTrunkTalkgroup = 16,
};

// The text of slot 0 that selects trunk mode.
inline constexpr char kTrunkModeText[] = "P25 Trunk";

// Writes the NID of the NAC (3 hex digits) and a DUID digit into the 32 NID
// positions of the frame starting at `frame`.
void P25_BuildNidOnly(std::int8_t* frame, const char* nac, char duid);

// Writes every field of the table into the first LDU1 and LDU2 of `pattern`
// (at least kFramedPatternSymbols symbols).
void P25_BuildFrame(std::int8_t* pattern, const ParamTable& table);

// Rebuilds the loaded pattern's frames: in trunk mode from the default table
// (live NAC copied into it); otherwise from the live table when BER is off or
// the pattern is 7; with BER on and another pattern, nothing.
void P25_GenRebuild(P25Shared& shared, std::int32_t pattern);

// Whether `text` may go into `slot`: it fits its 20 bytes with its NUL, and
// where the builder reads hex digits it holds hex digits only, at least as
// many as are read (the status symbol one of 0 to 3).
bool P25_ParamTextValid(unsigned slot, const char* text);

// P25_Configure's work under "Local\Tx_data_mutex": stores an accepted text
// and applies it. False, with nothing changed, for a slot of 35 or more, a
// null text or a text that P25_ParamTextValid refuses.
bool P25_ConfigureSlot(P25Shared& shared, unsigned slot, const char* text);

// Library glue: P25_Configure under "Local\Tx_data_mutex". The success of
// the release, 0 for a refused text.
int P25_ConfigureParameter(unsigned slot, const char* text);

}  // namespace p25
