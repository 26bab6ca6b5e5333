#include "options/avionics/synthesis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace avionics {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr std::size_t kSecond = 48000;
constexpr std::size_t kDot = 4800;            // 100 ms
constexpr std::size_t kDash = 14400;          // 300 ms
constexpr std::size_t kElementGap = 4800;     // 100 ms after each element
constexpr std::size_t kCharacterGap = 9600;   // 200 ms more after a character
constexpr std::size_t kLastGap = 28800;       // 600 ms more after the last
constexpr std::size_t kRamp = 240;            // 5 ms
constexpr std::size_t kMarkerSamples = 48000;
constexpr std::size_t kPlainWithMarker = 38400;
constexpr std::size_t kSelcalSamples = 115200;  // 2.4 s
constexpr std::size_t kSelcalSecondPair = 57600;
constexpr std::size_t kSelcalPairSamples = 48000;
constexpr double kMixedLevel = 0.3;  // what is in the buffer when a tone pair or VOR is added
constexpr double kIdentifier1020Hz = 1020.0;

// International Morse code of A to Z and 0 to 9.
constexpr std::array<std::string_view, 26> kMorseLetters = {
    ".-",   "-...", "-.-.", "-..",  ".",   "..-.", "--.",  "....", "..",  ".---", "-.-",  ".-..", "--",
    "-.",   "---",  ".--.", "--.-", ".-.", "...",  "-",    "..-",  "...-", ".--", "-..-", "-.--", "--.."};
constexpr std::array<std::string_view, 10> kMorseDigits = {"-----", ".----", "..---", "...--", "....-",
                                                           ".....", "-....", "--...", "---..", "----."};

// Elements of one character; empty for a character outside the code.
std::string_view MorseOf(char c) {
  if (c >= 'A' && c <= 'Z') return kMorseLetters[static_cast<std::size_t>(c - 'A')];
  if (c >= '0' && c <= '9') return kMorseDigits[static_cast<std::size_t>(c - '0')];
  if (c == '-') return "-";
  if (c == '.') return ".";
  return {};
}

struct SelcalTone {
  char letter;
  double hz;
};
constexpr std::array<SelcalTone, 16> kSelcalTones = {{
    {'A', 312.6}, {'B', 346.7}, {'C', 384.6},  {'D', 426.6},  {'E', 473.2},  {'F', 524.8},
    {'G', 582.1}, {'H', 645.7}, {'J', 716.1},  {'K', 794.3},  {'L', 881.0},  {'M', 977.2},
    {'P', 1083.9}, {'Q', 1202.3}, {'R', 1333.5}, {'S', 1479.1},
}};

// Place of a SELCAL letter in the table; -1 for any other code.
int SelcalIndex(double code) {
  if (!(code >= 0.0 && code < 128.0)) return -1;
  const char c = static_cast<char>(static_cast<int>(code));
  for (std::size_t k = 0; k < kSelcalTones.size(); ++k) {
    if (kSelcalTones[k].letter == c) return static_cast<int>(k);
  }
  return -1;
}

// A sine at `hz` and `amplitude` over out[from, to), in phase with sample 0.
void Sine(double* out, std::size_t from, std::size_t to, double hz, double amplitude) {
  const double step = kTwoPi * hz / kSampleRate;
  for (std::size_t i = from; i < to; ++i) out[i] = amplitude * std::sin(step * static_cast<double>(i));
}

void ScaleToPeakOne(double* x, std::size_t n) {
  double peak = 0.0;
  for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
  if (peak > 1.0) {
    for (std::size_t i = 0; i < n; ++i) x[i] /= peak;
  }
}

// work[0, n) = work x 0.3 + add, then held to a peak of 1.
void MixIn(double* work, const double* add, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) work[i] = work[i] * kMixedLevel + add[i];
  ScaleToPeakOne(work, n);
}

// Tone 1 with amplitude (A + B) / 2, then tone 2 with amplitude (B - A) / 2
// from the phase where tone 1 ended, summed sample by sample.
void TwoTonePair(const TwoToneParams& p, double* pair, std::size_t n) {
  const double a1 = (p.depth_a + p.depth_b) / 2.0;
  const double a2 = (p.depth_b - p.depth_a) / 2.0;
  double phase = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    pair[i] = a1 * std::sin(phase);
    phase += kTwoPi * p.frequency1 / kSampleRate;
  }
  for (std::size_t i = 0; i < n; ++i) {
    pair[i] += a2 * std::sin(phase);
    phase += kTwoPi * p.frequency2 / kSampleRate;
  }
}

// The VOR composite: the variable signal, cos(2 pi F t - bearing - 180 deg
// (+ 180 deg)), amplitude-modulates as it stands; the reference, F on the
// subcarrier's frequency modulation with index deviation / modulating
// frequency (none when that frequency is 0), is sin(2 pi F (i + 0.434) / fs).
void VorComposite(const VorParams& p, double* out, std::size_t n) {
  const double offset = -p.bearing * std::numbers::pi / 180.0 - std::numbers::pi + (p.add_180 == 1.0 ? std::numbers::pi : 0.0);
  const double index = p.modulating_frequency != 0.0 ? p.deviation / p.modulating_frequency : 0.0;
  const bool fm_on = p.subcarrier_fm_on == 1.0;
  const bool sub_on = p.subcarrier_on == 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double variable = std::cos(offset + kTwoPi * p.frequency * t);
    const double fm = fm_on ? std::sin(kTwoPi * p.frequency * (static_cast<double>(i) + 0.434) / kSampleRate) * index : 0.0;
    const double subcarrier = sub_on ? std::cos(kTwoPi * p.subcarrier_frequency * t + fm) : 0.0;
    out[i] = subcarrier * p.subcarrier_amplitude + variable * p.variable_amplitude;
  }
  ScaleToPeakOne(out, n);
}

// The SELCAL call: two pairs of 1 s, 0.2 s apart, each amplitude x (cos f1 +
// sin f2) / 2; only for letters of the table, each pair in rising order and
// the second letter apart from the third.
void SelcalCall(const SelcalParams& p, double* out) {
  int idx[4];
  for (unsigned k = 0; k < 4; ++k) idx[k] = SelcalIndex(p.letters[k]);
  const bool valid = idx[0] >= 0 && idx[1] >= 0 && idx[2] >= 0 && idx[3] >= 0 && idx[0] < idx[1] &&
                     idx[2] < idx[3] && idx[1] != idx[2];
  if (!valid) return;
  const auto pair = [&](std::size_t from, int first, int second) {
    const double w1 = kTwoPi * kSelcalTones[static_cast<std::size_t>(first)].hz / kSampleRate;
    const double w2 = kTwoPi * kSelcalTones[static_cast<std::size_t>(second)].hz / kSampleRate;
    for (std::size_t i = from; i < from + kSelcalPairSamples; ++i) {
      const double x = static_cast<double>(i);
      out[i] = p.amplitude * (std::cos(w1 * x) + std::sin(w2 * x)) / 2.0;
    }
  };
  pair(0, idx[0], idx[1]);
  pair(kSelcalSecondPair, idx[2], idx[3]);
}

double MarkerTone(double type) {
  if (type == 1.0) return 3000.0;
  if (type == 2.0) return 1300.0;
  if (type == 3.0) return 400.0;
  return 0.0;
}

}  // namespace

bool Avionics_StoreGroup(AvionicsParams& params, std::uint8_t (&enables)[kComponents], unsigned group,
                         const double* values, int count) {
  if (group >= kGroups || values == nullptr || count < kGroupValues[group]) return false;
  const double* a = values;
  switch (group) {
    case 0:
      params.two_tone = {a[0], a[1], a[2], a[3] / 100.0, a[4] / 100.0};
      break;
    case 1:
      params.vor = {a[0], a[1] / 100.0, a[2], a[3] / 100.0, a[4], a[5], a[6], a[7], a[8], a[9], a[10]};
      break;
    case 2:
      params.selcal = {{a[0], a[1], a[2], a[3]}, a[4] / 100.0};
      break;
    case 3:
      params.marker = {a[0], a[1] / 100.0};
      break;
    case 4:
      params.identifier = {{a[0], a[1], a[2], a[3], a[4]}, a[5], a[6]};
      break;
    case 5:
      params.identifier.tone = kIdentifier1020Hz;
      break;
    case 6:
      params.keyed = {{{a[0], a[1], a[2], a[3], a[4]}, a[5], a[6]}, a[7] / 100.0, {a[8], a[9]}};
      break;
    case 7:
      for (int i = 0; i < std::min(count, static_cast<int>(kComponents)); ++i) enables[i] = a[i] == 1.0 ? 1 : 0;
      break;
    default:
      return false;
  }
  return true;
}

std::string Avionics_IdentifierText(const IdentifierParams& p) {
  std::string text;
  for (double code : p.chars) {
    if (code >= 0.0 && code < 128.0) text += static_cast<char>(static_cast<int>(code));
  }
  const std::size_t length = p.length >= 1.0 ? static_cast<std::size_t>(std::min(p.length, 5.0)) : 0;
  if (text.size() > length) text.resize(length);
  return text;
}

std::size_t Avionics_Morse(std::string_view text, double tone, double amplitude, double* out, std::size_t capacity) {
  std::string code;
  for (char c : text) {
    if (!MorseOf(c).empty()) code += c;
  }
  if (code.empty()) {
    const std::size_t n = std::min(kSecond, capacity);
    Sine(out, 0, n, tone, amplitude);
    return n;
  }
  const double step = kTwoPi * tone / kSampleRate;
  std::size_t at = 0;
  const auto silence = [&](std::size_t n) {
    const std::size_t end = std::min(at + n, capacity);
    std::fill(out + at, out + end, 0.0);
    at = end;
  };
  for (std::size_t c = 0; c < code.size(); ++c) {
    for (char element : MorseOf(code[c])) {
      const std::size_t n = element == '-' ? kDash : kDot;
      for (std::size_t k = 0; k < n && at < capacity; ++k, ++at) {
        const double window = std::min({1.0, static_cast<double>(k) / kRamp, static_cast<double>(n - k) / kRamp});
        out[at] = amplitude * window * std::sin(step * static_cast<double>(at));
      }
      silence(kElementGap);
    }
    silence(c + 1 < code.size() ? kCharacterGap : kLastGap);
  }
  return at;
}

double Avionics_SelcalTone(double code) {
  const int k = SelcalIndex(code);
  return k < 0 ? 0.0 : kSelcalTones[static_cast<std::size_t>(k)].hz;
}

std::size_t Avionics_Synthesize(const AvionicsParams& params, const std::uint8_t (&enables)[kComponents], double* work) {
  std::fill(work, work + kWaveformSamples, 0.0);
  std::size_t count = 0;
  std::size_t identifier_length = 0;
  if (enables[kIdentifier] != 0) {
    identifier_length = Avionics_Morse(Avionics_IdentifierText(params.identifier), params.identifier.tone, 1.0,
                                       work, kWaveformSamples);
    count = identifier_length;
  }
  if (enables[kMarker] != 0) {
    std::fill(work, work + kWaveformSamples, 0.0);
    Sine(work, 0, kMarkerSamples, MarkerTone(params.marker.type), params.marker.amplitude);
    count = kMarkerSamples;
  }
  // The tone pair and the VOR composite last as long as the identifier, and
  // at least 1 s.
  const std::size_t mixed_length = std::max(identifier_length, kSecond);
  std::vector<double> add;
  if (enables[kTwoTone] != 0) {
    add.resize(mixed_length);
    TwoTonePair(params.two_tone, add.data(), mixed_length);
    MixIn(work, add.data(), mixed_length);
    count = std::max(count, mixed_length);
  }
  if (enables[kSelcal] != 0) {
    SelcalCall(params.selcal, work);
    count = kSelcalSamples;
  }
  if (enables[kVor] != 0) {
    add.resize(mixed_length);
    VorComposite(params.vor, add.data(), mixed_length);
    MixIn(work, add.data(), mixed_length);
    count = std::max(count, mixed_length);
  }
  if (enables[kPlainTone] != 0) {
    const bool marker = enables[kMarker] != 0;
    const std::size_t n = enables[kIdentifier] != 0 ? identifier_length : marker ? kPlainWithMarker : kSecond;
    Sine(work, 0, n, params.identifier.tone, marker ? params.marker.amplitude : 1.0);
    count = n;
  }
  if (enables[kKeyedIdentifier] != 0) {
    std::fill(work, work + kWaveformSamples, 0.0);
    count = Avionics_Morse(Avionics_IdentifierText(params.keyed.identifier), params.keyed.identifier.tone,
                           params.keyed.amplitude * params.marker.amplitude, work, kWaveformSamples);
  }
  return count;
}

}  // namespace avionics
