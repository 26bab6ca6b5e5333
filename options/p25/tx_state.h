// The P25 generator's state in the shared section: its settings from the
// front end, the loaded pattern and the position in it, the trunk-mode
// pattern, and the voice loop's capture ring and progress. Plain data only,
// so that it can sit in the shared section.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

namespace p25 {

// Generator modes: play a data-file pattern, or the voice-loop recording;
// any other mode plays whatever pattern is loaded.
inline constexpr std::int32_t kGenModePattern = 0;
inline constexpr std::int32_t kGenModeVoiceLoop = 2;

// Play setting: off (unmodulated), repeat, once.
inline constexpr std::int32_t kPlayOff = 0;
inline constexpr std::int32_t kPlayRepeat = 1;
inline constexpr std::int32_t kPlayOnce = 2;

// Modulations.
inline constexpr std::int32_t kModC4fm = 0;
inline constexpr std::int32_t kModLsm = 1;
inline constexpr std::int32_t kModCqpsk = 2;

// Impairment of the LSM modulator's I channel.
inline constexpr std::int32_t kImpairNone = 0;
inline constexpr std::int32_t kImpairScale = 1;
inline constexpr std::int32_t kImpairOffset = 2;

// Pattern buffers, symbols.
inline constexpr std::uint32_t kPatternSymbols = 48000;
inline constexpr std::uint32_t kTrunkPatternSymbols = 4800;

// Pattern numbers: data-file table entries 0 to 7; 7 plays file 0.
inline constexpr std::int32_t kPatternCount = 8;
inline constexpr std::int32_t kPatternToneModified = 7;
// Patterns whose voice frames get their fields from the parameters.
inline constexpr std::array<bool, kPatternCount> kPatternHasFrames = {true,  false, false, true,
                                                                      false, false, false, true};

struct P25TxShared {
  std::int32_t mode;
  std::int32_t pattern;
  std::int32_t play;
  std::int32_t modulation;
  std::uint32_t position;  // symbols into the pattern (or the trunk pattern)
  std::uint32_t length;    // symbols of the loaded pattern
  std::uint32_t trunk_length;
  std::uint32_t config_count;    // rises with each generator configuration
  std::uint8_t vocoder_option;   // the USB vocoder's speech output is wanted
  std::int8_t symbols[kPatternSymbols];
  std::int8_t trunk_symbols[kTrunkPatternSymbols];
};
static_assert(std::is_trivially_copyable_v<P25TxShared>);

// Voice loop: 9600 bits of air time a second; the capture ring holds 131072
// bits (one a byte) behind a 17-bit write index.
inline constexpr std::uint32_t kVoiceBitsPerSecond = 9600;
inline constexpr std::uint32_t kVoiceRingBits = 131072;
inline constexpr std::uint32_t kVoiceRingMask = kVoiceRingBits - 1;
// Seconds counted in trunk mode while the emulation is in a voice call.
inline constexpr std::int32_t kTrunkVoiceSeconds = 10;

struct P25VoiceLoopShared {
  std::int32_t seconds;
  std::uint8_t armed;
  std::uint32_t write_index;
  std::uint32_t recorded;       // bits
  std::uint32_t last_recorded;  // bits, for the progress
  double progress;              // 0 to 1
  std::uint8_t ring[kVoiceRingBits];
};
static_assert(std::is_trivially_copyable_v<P25VoiceLoopShared>);

}  // namespace p25
