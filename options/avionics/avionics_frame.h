// The avionics library's frame: its shared section (parameters, enables,
// generator settings and the waveform both processes see), its per-process
// state, attach, and the work of its exports.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "options/avionics/synthesis.h"
#include "options/common/option_frame.h"
#include "options/common/option_mutex.h"
#include "platform/named_mapping.h"
#include "streaming/iq_stream.h"

namespace avionics {

inline constexpr std::string_view kLibraryName = "Avionics";

// Generator modes of Opt_ConfigGen.
inline constexpr std::int32_t kModeOff = 0;
inline constexpr std::int32_t kModeRepeat = 1;
inline constexpr std::int32_t kModeOnce = 2;

inline constexpr double kFullLevel = 100.0;         // percent, after Opt_ConfigGen
inline constexpr double kCarrierI = 14745.15;       // I of the unmodulated carrier
inline constexpr std::size_t kConfigGenLength = 48000;

// State both processes see. Plain data only, all of it under
// "Local\Tx_data_mutex".
struct AvionicsShared {
  AvionicsParams params;
  std::uint8_t enables[kComponents];
  std::int32_t gen_mode;    // 0 off, 1 repeat, 2 once
  std::int32_t mod_type;    // stored and printed only
  double level;             // percent
  std::uint8_t gen_status;  // 1 once the waveform reached its end
  std::int32_t length;      // samples of the waveform
  std::int32_t position;    // next sample to play
  double waveform[kWaveformSamples];
};
static_assert(std::is_trivially_copyable_v<AvionicsShared>);
static_assert(sizeof(AvionicsShared::waveform) == 4416000);

// State of this process only.
struct AvionicsProcess {
  opt::OptMutex tx_mutex;
  bool tx_started;                   // the first transmit fetch has bound the push
  opt::ExtWriteModDataFn write_mod;  // Ext_Write_Mod_Data of the shared-data library
  double modulation[iq_stream::kTxBlockPairs];  // percent, of the last block
};

extern plat::SharedSection<AvionicsShared> g_shared;
extern AvionicsProcess g_process;

// What a new section holds (it is mapped zero-filled): generator off, no
// component enabled, an empty waveform, level 0 until Opt_ConfigGen.
void Avionics_InitShared(AvionicsShared& s);

// Process attach (reason 1) and detach (reason 0). Always 1.
int Opt_DllAttach(int reason);

// I of the AM carrier for a modulating value m (percent): (1 + m / 100) x
// 14745.15, held to 0..32767 and rounded half away from zero; a value that is
// not a number gives the bare carrier.
std::int16_t Avionics_AmI(double m);

// Plays `count` samples of the waveform (silence while off or empty) into
// modulating values (percent) and AM pairs; sets the status byte at the
// waveform's end, and ends a single play there.
void Avionics_TxFeed(AvionicsShared& s, IqPair* samples, double* modulation, std::uint32_t count);

// Opt_Avionics_Configure's work: stores the group under the mutex, then,
// when the generator is on and a component is enabled, synthesises outside
// the mutex and puts the result into the shared waveform under it. Returns the success of the
// last release; 0 when the call was refused.
int Avionics_Configure(unsigned group, const double* values, int count);

}  // namespace avionics
