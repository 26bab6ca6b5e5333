// The avionics generator's waveform: one signal of up to 11.5 s at 48000
// samples per second, synthesised from the enabled components (two-tone
// pair, VOR composite, SELCAL call, marker-beacon tone, Morse identifier,
// plain tone, keyed identifier), with values in -1..+1 that amplitude-modulate
// the carrier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace avionics {

inline constexpr double kSampleRate = 48000.0;
inline constexpr std::size_t kWaveformSamples = 552000;  // 11.5 s
inline constexpr unsigned kComponents = 7;
inline constexpr unsigned kIdentifierChars = 5;
inline constexpr unsigned kGroups = 8;

// Component numbers of the enable switches (parameter group 7).
enum Component : unsigned {
  kTwoTone = 0,
  kVor = 1,
  kSelcal = 2,
  kMarker = 3,
  kIdentifier = 4,
  kPlainTone = 5,
  kKeyedIdentifier = 6,
};

// Parameter groups as stored; percentages are kept as fractions (÷100).
struct TwoToneParams {
  double stored;
  double frequency1;  // Hz
  double frequency2;  // Hz
  double depth_a;
  double depth_b;
};
struct VorParams {
  double frequency;           // Hz, the 30 Hz of the variable and reference signals
  double variable_amplitude;
  double subcarrier_frequency;  // Hz
  double subcarrier_amplitude;
  double deviation;           // Hz, of the subcarrier's frequency modulation
  double modulating_frequency;  // Hz, divides the deviation into the index
  double bearing;             // degrees
  double add_180;             // 1 adds 180 degrees
  double stored;
  double subcarrier_on;       // 1 switches the subcarrier on
  double subcarrier_fm_on;    // 1 switches its frequency modulation on
};
struct SelcalParams {
  double letters[4];  // character codes: first pair 0 and 1, second pair 2 and 3
  double amplitude;
};
struct MarkerParams {
  double type;  // 1, 2 or 3
  double amplitude;
};
struct IdentifierParams {
  double chars[kIdentifierChars];  // character codes
  double length;
  double tone;  // Hz
};
struct KeyedIdentifierParams {
  IdentifierParams identifier;
  double amplitude;
  double stored[2];
};

struct AvionicsParams {
  TwoToneParams two_tone;
  VorParams vor;
  SelcalParams selcal;
  MarkerParams marker;
  IdentifierParams identifier;
  KeyedIdentifierParams keyed;
};
static_assert(std::is_trivially_copyable_v<AvionicsParams>);

// Values each group needs: a call with fewer is refused. Group 7 (the
// enables) takes any count, held to the seven switches.
inline constexpr int kGroupValues[kGroups] = {5, 11, 5, 2, 7, 0, 10, 0};

// Stores group `group` from `values` (count of them). False, and nothing
// stored, for a group above 7 or fewer values than the group needs.
bool Avionics_StoreGroup(AvionicsParams& params, std::uint8_t (&enables)[kComponents], unsigned group,
                         const double* values, int count);

// The identifier's text: the characters with codes below 128, in order, at
// most `length` of them.
std::string Avionics_IdentifierText(const IdentifierParams& p);

// The Morse identifier of `text` at `tone` Hz and `amplitude` from out[0]:
// dots of 100 ms and dashes of 300 ms with 5 ms linear ramps, 100 ms between
// elements, 300 ms between characters and 700 ms after the last; characters
// outside the code (A-Z, 0-9, '-' a dash, '.' a dot) are skipped; an empty
// text is 1 s of steady tone. Writes at most `capacity` samples and returns
// the length.
std::size_t Avionics_Morse(std::string_view text, double tone, double amplitude, double* out, std::size_t capacity);

// The SELCAL tone of a letter (A to S without I, N, O), 0 for any other code.
double Avionics_SelcalTone(double code);

// Synthesises the waveform of the enabled components into work
// (kWaveformSamples, cleared first) and returns its length.
std::size_t Avionics_Synthesize(const AvionicsParams& params, const std::uint8_t (&enables)[kComponents], double* work);

}  // namespace avionics
