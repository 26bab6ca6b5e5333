/*
 * Turns each packet's bits into a pi/4-DQPSK burst and plays the bursts back as 16-bit IQ pairs.
 * Rebuild reads a pattern set into TransomTxShared and stores one I/Q waveform per packet, shaped
 * either with a root-raised-cosine filter (6 samples per symbol) or with the kShaping16k taps (3
 * samples per symbol). Transom_ConfigGen rebuilds only when the set or the rate changes, and
 * always rewinds playback. Transom_TxFeed then plays one burst per kPacketPeriod, cycling through
 * the packets. Transom_TxRead refuses to play until a rebuild has succeeded.
 */
#include "options/transom/generator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "options/common/option_frame.h"
#include "options/common/option_status.h"
#include "options/transom/shaping.h"
#include "options/transom/transom_frame.h"

namespace transom {

namespace {

constexpr int kTaps8k = 121;
constexpr double kRollOff = 0.35;
constexpr double kGain8k = 14843.451;
constexpr double kGain16k = 10632.8915;
constexpr IqPair kCarrier = {14745, 0};

struct Shaping {
  std::vector<double> taps;
  int factor;  // samples per symbol
};

// Each function-local static is built once, on first use, and kept for the life of the program.
const Shaping& ShapingOf(bool rate16k) {
  static const Shaping k8k = {RootRaisedCosine(kTaps8k, kRollOff, 6.0), 6};
  static const Shaping k16k = {std::vector<double>(kShaping16k.begin(), kShaping16k.end()), 3};
  return rate16k ? k16k : k8k;
}

// Rounds to the nearest integer and saturates at the int16 limits, so any overshoot clips instead
// of wrapping.
std::int16_t Scale(double v, double g) {
  return static_cast<std::int16_t>(std::clamp<long>(std::lround(v * g), -32768, 32767));
}

PatternReadResult Rebuild(TransomTxShared& tx, std::span<const opt::DataFilePath> paths, int set, int rate16k) {
  // Zeroing clears ready, so a failed read leaves the record unplayable. It also clears on, which
  // callers must restore.
  std::memset(&tx, 0, sizeof tx);
  tx.rate16k = rate16k != 0 ? 1 : 0;
  tx.set_number = set;
  PatternReadResult r = PTC_ReadPatternFiles(set, paths, tx.set);
  if (!r.ok) return r;
  tx.packet_count = r.count;
  // All kPackets waveforms are built, even when the set reports fewer packets.
  for (int p = 0; p < kPackets; ++p) {
    tx.wave_length[p] = Transom_ModulatePattern(tx.set.bits[p], tx.set.lengths[p], tx.rate16k != 0, tx.wave_i[p],
                                                tx.wave_q[p]);
  }
  tx.built_rate16k = tx.rate16k;
  tx.ready = 1;
  return r;
}

}  // namespace

int MaxWaveSymbols(bool rate16k) {
  const Shaping& s = ShapingOf(rate16k);
  // The -1 leaves room for the leading reference point. At 8k with 3200 samples this gives
  // (3200-121)/6-1 = 512 symbols, so the burst is 121+513*6 = 3199 samples.
  return (kMaxWaveSamples - static_cast<int>(s.taps.size())) / s.factor - 1;
}

int Transom_ModulatePattern(const std::uint8_t* bits, int nbits, bool rate16k, double* wave_i, double* wave_q) {
  const Shaping& s = ShapingOf(rate16k);
  const int taps = static_cast<int>(s.taps.size());
  // An odd trailing bit is dropped, and a negative count gives zero symbols.
  const int symbols = std::clamp(nbits / 2, 0, MaxWaveSymbols(rate16k));
  const int length = taps + (symbols + 1) * s.factor;
  // Zero-stuffed points: p_0 = (1, 0), each next one pi/4 x v further.
  std::vector<double> ui(static_cast<std::size_t>(length)), uq(static_cast<std::size_t>(length));
  double phase = 0.0;
  for (int k = 0; k <= symbols; ++k) {
    if (k > 0) {
      const int b0 = bits[2 * (k - 1)], b1 = bits[2 * (k - 1) + 1];
      // The bit pairs 00, 01, 10 and 11 give v = 1, 3, -1 and -3, so each symbol turns the phase
      // by ±45° or ±135°.
      const int v = (2 * b1 + 1) * (1 - 2 * b0);
      phase += v * std::numbers::pi / 4.0;
    }
    // Only every factor-th sample carries a point; the rest stay zero.
    ui[static_cast<std::size_t>(k * s.factor)] = std::cos(phase);
    uq[static_cast<std::size_t>(k * s.factor)] = std::sin(phase);
  }
  for (int n = 0; n < length; ++n) {
    double i = 0.0, q = 0.0;
    // The guard t <= n keeps the index non-negative. The final taps samples let the filter ring
    // out.
    for (int t = 0; t < taps && t <= n; ++t) {
      i += s.taps[static_cast<std::size_t>(t)] * ui[static_cast<std::size_t>(n - t)];
      q += s.taps[static_cast<std::size_t>(t)] * uq[static_cast<std::size_t>(n - t)];
    }
    wave_i[n] = i * s.factor;
    wave_q[n] = q * s.factor;
  }
  return length;
}

PatternReadResult Transom_ConfigGen(TransomTxShared& tx, std::span<const opt::DataFilePath> paths, int set,
                                    int rate16k, int on) {
  PatternReadResult r{true, kPackets, 0, {}};
  const int rate = rate16k != 0 ? 1 : 0;
  // With no rebuild, r still reports success with kPackets packets.
  if (tx.ready == 0 || tx.set_number != set || tx.rate16k != rate) r = Rebuild(tx, paths, set, rate);
  tx.packet = 0;
  tx.position = 0;
  tx.on = on != 0 ? 1 : 0;
  return r;
}

PatternReadResult Transom_ConfigGenSymbolRate(TransomTxShared& tx, std::span<const opt::DataFilePath> paths,
                                              int rate16k) {
  const int on = tx.on;
  PatternReadResult r = Rebuild(tx, paths, tx.set_number, rate16k);
  tx.on = on;
  return r;
}

void Transom_TxFeed(TransomTxShared& tx, IqPair* samples, std::uint32_t count) {
  if (tx.on == 0) {
    std::fill(samples, samples + count, kCarrier);
    return;
  }
  const double g = tx.rate16k != 0 ? kGain16k : kGain8k;
  // The clamp keeps packets at least 1, so the modulo below never divides by zero.
  const int packets = std::clamp(tx.packet_count, 1, kPackets);
  for (std::uint32_t k = 0; k < count; ++k) {
    // Out-of-range indexes are reset to 0, so playback restarts at packet 0 rather than reading
    // outside the arrays.
    if (tx.packet < 0 || tx.packet >= packets) tx.packet = 0;
    if (tx.position < 0 || tx.position >= kPacketPeriod) tx.position = 0;
    const int length = std::clamp(tx.wave_length[tx.packet], 0, kMaxWaveSamples);
    if (tx.position < length) {
      samples[k] = IqPair{Scale(tx.wave_i[tx.packet][tx.position], g), Scale(tx.wave_q[tx.packet][tx.position], g)};
    } else {
      samples[k] = IqPair{0, 0};
    }
    if (++tx.position >= kPacketPeriod) {
      tx.position = 0;
      tx.packet = (tx.packet + 1) % packets;
    }
  }
}

int Transom_TxRead(TransomTxShared& tx, IqPair* samples, std::uint32_t* count) {
  const opt::TxFetchRule rule = opt::Opt_TxFetchRule(samples, count, opt::kTxRefuseOverBlockRule);
  if (!rule.fill) return rule.result;
  const std::uint32_t n = *count;
  // A record that has never been built successfully returns no pairs.
  if (tx.ready == 0) {
    *count = 0;
    return opt::OPT_BAD_ARGUMENT;
  }
  Transom_TxFeed(tx, samples, n);
  return opt::OPT_DONE;
}

}  // namespace transom
