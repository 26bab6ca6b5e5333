// Demodulation and measurement of one detected ACSES packet.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>

#include "options/gunwale/files.h"
#include "options/gunwale/generator.h"
#include "options/gunwale/logs.h"
#include "options/gunwale/receiver.h"
#include "platform/kernel_builds.h"
#include "platform/vector_lanes.h"

namespace gunwale {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kToHz = kRxRate / (2.0 * std::numbers::pi);  // radians per sample to Hz
constexpr double kDeviationScale = kRxRate / (4.0 * std::numbers::pi);
// The packet's stretch of the ring begins ten bit periods before its first
// bit centre.
constexpr double kLeadBits = 10.0;
// SRE search: the window from bit 300, its first kSreCompared values
// matched against the window at a lag near 511 bit periods, searched from
// two bit periods apart in 13 rounds, each a quarter of the last.
constexpr double kSreStart = 300.0 * kTb;
constexpr std::size_t kSreCompared = 2812;
constexpr double kSreBits = 511.0;
constexpr double kSreLag = kSreBits * kTb;
constexpr double kSreSpacing = 2.0 * kTb;
constexpr int kSreRounds = 13;
constexpr double kSreClip = 0.6;  // of the window's largest magnitude
// Tone levels, in steps from bit 200: the high tone over one stretch, the
// low tone over two.
constexpr double kToneStart = 200.0 * kTb;
constexpr std::size_t kHighToneFrom = 367;
constexpr std::size_t kHighToneCount = 433;
constexpr std::size_t kLowToneFrom[2] = {86, 951};
constexpr std::size_t kLowToneCount = 173;
// Equaliser: a'[k] = c0 a[k + d] - c1 a[k + 2d] - c1 a[k], centring bit j
// at frac - d + j Tb.
constexpr int kEqualiserDelay = 14;
constexpr double kEqualiserCentre = 50.0 / 9.0;
constexpr double kEqualiserSide = 41.0 / 18.0;
// DC level over about bits 18 to 70, taken off the first kDcRemoved steps.
constexpr std::size_t kDcFrom = 391;
constexpr std::size_t kDcCount = 1124;
constexpr std::size_t kDcRemoved = 26016;
// Eye: 36 traces of 26 values from bit 72, from half a symbol before the bit.
constexpr double kEyeStart = 72.0 * kTb;
constexpr int kEyeTraces = 36;
constexpr int kEyeTraceValues = 26;
constexpr double kEyeLead = 12.5;
// Power over the packet, from half a bit before its first bit, averaged
// over the last kPowerRing packets.
constexpr std::size_t kPowerSamples = 25613;
constexpr double kPowerScale = 1.16;
constexpr int kPowerRing = 25;
constexpr double kPowerRingScale = 1.0 / kPowerRing;
// Acceptance: the payload's BER below this, or at most this many preamble
// and sync-nibble bit errors; SRE only for packets of at most 1 % BER.
constexpr double kPreambleBerLimit = 0.3;
constexpr int kPreambleMaxErrors = 15;
constexpr std::uint8_t kPreambleByte = 0xCC;
constexpr std::size_t kPreambleBytes = 8;
constexpr int kSyncNibbleBits = 4;
constexpr double kSreBerLimit = 0.01;
constexpr std::uint8_t kSlotMask = 0x3F;
// Packets per second added by each packet (the rate decays per block).
constexpr float kPacketRateStep = 0.25f;
// The frequency constellation: soft values from bit 8.
constexpr std::size_t kConstellationFirstBit = 8;
// Sequence modulus by packet type & 7: 1 = modulo 24, 0 = modulo 65536.
constexpr std::uint8_t kModulo24[8] = {1, 0, 1, 1, 0, 0, 1, 0};
constexpr int kShortModulus = 24;
constexpr int kLongModulus = 65536;

[[gnu::always_inline]] inline double Mean(std::span<const double> a, std::size_t from, std::size_t count) {
  double s = 0.0;
  for (std::size_t k = from; k < from + count; ++k) s += a[k];
  return s / static_cast<double>(count);
}

[[gnu::always_inline]] inline double Interp(std::span<const double> a, double x) {
  const double b = std::floor(x);
  const auto i = static_cast<std::size_t>(b);
  const double f = x - b;
  return a[i] * (1.0 - f) + a[i + 1] * f;
}

// Symbol-rate error: the lag near 511 bit periods at which the clipped
// frequency signal best repeats itself.
[[gnu::always_inline]] inline double SymbolRateError(std::span<const double> A, double frac, std::span<double, kSreWindow> x) {
  const auto from = static_cast<std::size_t>(frac + kSreStart);
  std::copy_n(A.begin() + static_cast<std::ptrdiff_t>(from), kSreWindow, x.begin());
  // The largest magnitude, in four running maxima side by side (a maximum
  // is exact, so their order does not matter).
  double peaks[4] = {0.0, 0.0, 0.0, 0.0};
  std::size_t k = 0;
  for (; k + 4 <= x.size(); k += 4) {
    for (std::size_t j = 0; j < 4; ++j) peaks[j] = std::max(peaks[j], std::fabs(x[k + j]));
  }
  for (; k < x.size(); ++k) peaks[0] = std::max(peaks[0], std::fabs(x[k]));
  const double peak = std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3]));
  const double clip = kSreClip * peak;
  for (double& v : x) v = std::clamp(v, -clip, clip);
  // x at k + g for a fixed lag: the same whole part and fraction for every
  // k. Even and odd k are summed side by side, in a pair of lanes.
  using Pair = plat::LanesOf<2>::type;
  auto load = [](const double* p) __attribute__((always_inline)) {
    Pair v;
    plat::LoadLanes<2>(v, p);
    return v;
  };
  static_assert(kSreCompared % 2 == 0);
  auto mismatch = [&](double g) __attribute__((always_inline)) {
    const double whole = std::floor(g);
    const double f = g - whole;
    const double* y = x.data() + static_cast<std::size_t>(whole);
    Pair s = {0.0, 0.0};
    for (std::size_t k = 0; k < kSreCompared; k += 2) {
      const Pair d = load(x.data() + k) - (load(y + k) * (1.0 - f) + load(y + k + 1) * f);
      s += d * d;
    }
    return s[0] + s[1];
  };
  // Once the lags lie less than a sample apart, most share their whole
  // part: the mismatch is then the quadratic sum (a - f b)^2 in the
  // fraction f, with a = x[k] - y[k] and b = y[k + 1] - y[k], whose three
  // sums are kept for the last few whole parts.
  struct Sums {
    double whole = -1.0, aa = 0.0, ab = 0.0, bb = 0.0;
  };
  Sums kept[4];
  int oldest = 0;
  auto close_mismatch = [&](double g) __attribute__((always_inline)) {
    const double whole = std::floor(g);
    const double f = g - whole;
    const Sums* found = nullptr;
    for (const Sums& c : kept) {
      if (c.whole == whole) found = &c;
    }
    if (found == nullptr) {
      const double* y = x.data() + static_cast<std::size_t>(whole);
      Pair aa = {0.0, 0.0}, ab = {0.0, 0.0}, bb = {0.0, 0.0};
      for (std::size_t k = 0; k < kSreCompared; k += 2) {
        const Pair y0 = load(y + k);
        const Pair a = load(x.data() + k) - y0;
        const Pair b = load(y + k + 1) - y0;
        aa += a * a;
        ab += a * b;
        bb += b * b;
      }
      kept[oldest] = {whole, aa[0] + aa[1], ab[0] + ab[1], bb[0] + bb[1]};
      found = &kept[oldest];
      oldest = (oldest + 1) % 4;
    }
    return std::max(0.0, found->aa - 2.0 * f * found->ab + f * f * found->bb);
  };
  double g0 = kSreLag;
  double spacing = kSreSpacing;
  for (int round = 0; round < kSreRounds; ++round) {
    const bool close = spacing < 1.0;
    double best_g = g0 - spacing;
    double best = close ? close_mismatch(best_g) : mismatch(best_g);
    for (int k = -3; k <= 4; ++k) {
      const double g = g0 + k * spacing / 4.0;
      const double m = close ? close_mismatch(g) : mismatch(g);
      if (m < best) {
        best = m;
        best_g = g;
      }
    }
    g0 = best_g;
    spacing /= 4.0;
  }
  if (std::fabs(g0 - kSreLag) > kSreSpacing) return kNaN;
  return kRxRate * kSreBits / g0 - kBitRate;
}

int PreambleErrors(const std::uint8_t* bytes) {
  int errors = 0;
  for (std::size_t b = kPreambleFirst; b < kPreambleFirst + kPreambleBytes; ++b) {
    errors += std::popcount(static_cast<unsigned>(bytes[b] ^ kPreambleByte));
  }
  return errors + kSyncNibbleBits - std::popcount(static_cast<unsigned>(bytes[kSyncNibbleByte] >> 4));
}

// A packet counter plus `n`; a count past the 32-bit range starts again at 0.
std::int32_t CountUp(std::int32_t counter, std::int64_t n) {
  const std::int64_t sum = std::int64_t{counter} + n;
  return sum > std::numeric_limits<std::int32_t>::max() || sum < 0 ? 0 : static_cast<std::int32_t>(sum);
}

// Good and bad packet counts: a gap in the sequence counts its packets bad.
void CountPackets(AcsesRfResults& r, std::int32_t& last, int type, int sequence, bool good) {
  const int modulus = kModulo24[type & 7] ? kShortModulus : kLongModulus;
  const int seq = sequence & 0xFFFF;
  if (last >= 0) {
    const int expected = (last + 1) % modulus;
    if (seq != expected) r.bad = CountUp(r.bad, ((seq - expected) % modulus + modulus) % modulus);
  }
  last = seq;
  if (good) {
    r.good = CountUp(r.good, 1);
  } else {
    r.bad = CountUp(r.bad, 1);
  }
}

[[gnu::always_inline]] inline void Eye(AcsesRfResults& r, RxWork& w, std::span<const double> E, double base) {
  for (int i = 0; i < kEyeTraces; ++i) {
    const double c = base + kEyeStart + i * kTb;
    for (int k = 0; k < kEyeTraceValues; ++k) {
      w.eye_acc[w.eye_fill++] = Interp(E, c - kEyeLead + k) * kToHz;
      if (w.eye_fill >= kEyeValues) {
        std::memcpy(r.eye, w.eye_acc, sizeof r.eye);
        r.eye_fresh = 1;
        std::fill(std::begin(w.eye_acc), std::end(w.eye_acc), 0.0);
        w.eye_fill = 0;
        return;
      }
    }
  }
}

[[gnu::always_inline]] inline void Power(AcsesRfResults& r, RxWork& w, const Complex* z, double frac) {
  const auto from = static_cast<std::size_t>(frac - kEqualiserDelay - kTb / 2);
  double sum = 0.0, peak = 0.0;
  for (std::size_t k = from; k < from + kPowerSamples; ++k) {
    const double p = std::norm(z[k]);
    sum += p;
    peak = std::max(peak, p);
  }
  w.mean_power[w.power_index] = kPowerScale * sum / kPowerSamples;
  w.peak_power[w.power_index] = kPowerScale * peak;
  w.power_index = (w.power_index + 1) % kPowerRing;
  double mean_sum = 0.0, peak_sum = 0.0;
  for (int k = 0; k < kPowerRing; ++k) {
    mean_sum += w.mean_power[k];
    peak_sum += w.peak_power[k];
  }
  r.rms_level = 10.0 * std::log10(mean_sum * kPowerRingScale);
  r.peak_level = 10.0 * std::log10(peak_sum * kPowerRingScale);
  r.peak_ratio = peak_sum / mean_sum;
}

// Where a packet's stretch lies in the filtered ring: its first sample and
// phase, and the fraction that puts bit j at frac + j Tb.
struct PacketStretch {
  const Complex* z;
  const double* phase;
  double frac;
};

PacketStretch Locate(const GunwaleRxShared& rx, const RxWork& w, double S) {
  const double rel = std::fmod(S, static_cast<double>(kRing));
  const auto l = static_cast<std::int64_t>(rel - kLeadBits * kTb + 0.5);
  const double frac = rel - static_cast<double>(l) - 0.5;
  const Complex* z = rx.filtered + ((l % kRing) + kRing) % kRing;
  return {z, w.filtered_phase + (z - rx.filtered), frac};
}

// The wrapped phase steps between neighbours, from the phases the receiver
// took of the filtered samples.
[[gnu::always_inline]] inline void PhaseSteps(const double* phase, std::span<double, kDemodSteps> A) {
  for (std::size_t k = 0; k < kDemodSteps; ++k) {
    double d = phase[k + 1] - phase[k];
    d = d >= std::numbers::pi ? d - 2.0 * std::numbers::pi : d;
    d = d < -std::numbers::pi ? d + 2.0 * std::numbers::pi : d;
    A[k] = d;
  }
}

// The two FM tones' levels from bit 200: the deviation (Hz) and the carrier
// offset (radians per sample) between them.
struct ToneLevels {
  double deviation;
  double offset;
};

[[gnu::always_inline]] inline ToneLevels MeasureTones(std::span<const double> A, double frac) {
  const auto s0 = static_cast<std::size_t>(frac + kToneStart);
  const double hi = Mean(A, s0 + kHighToneFrom, kHighToneCount);
  const double lo = (Mean(A, s0 + kLowToneFrom[0], kLowToneCount) + Mean(A, s0 + kLowToneFrom[1], kLowToneCount)) / 2.0;
  return {(hi - lo) * kDeviationScale, (hi + lo) / 2.0};
}

// The equaliser, in place (each output reads only later inputs but its own).
[[gnu::always_inline]] inline void Equalise(std::span<double, kDemodSteps> A) {
  for (std::size_t k = 0; k + 2 * kEqualiserDelay < kDemodSteps; ++k) {
    A[k] = kEqualiserCentre * A[k + kEqualiserDelay] - kEqualiserSide * A[k + 2 * kEqualiserDelay] -
           kEqualiserSide * A[k];
  }
}

// Takes the DC level over about bits 18 to 70 off the steps; returns it.
[[gnu::always_inline]] inline double RemoveDc(std::span<double, kDemodSteps> A, double base) {
  const double dc = Mean(A, static_cast<std::size_t>(base + 0.5) + kDcFrom, kDcCount);
  for (std::size_t k = 0; k < kDcRemoved; ++k) A[k] -= dc;
  return dc;
}

// The packet's bits at their centres: soft values (Hz) and bytes, first
// bit most significant.
[[gnu::always_inline]] inline void Slice(std::span<const double> A, double base, double (&soft_bits)[kPacketBits],
           std::uint8_t (&bytes)[kPacketBytes]) {
  for (std::size_t j = 0; j < kPacketBits; ++j) {
    const double v = Interp(A, base + static_cast<double>(j) * kTb);
    soft_bits[j] = v * kToHz;
    if (v > 0.0) bytes[j / 8] |= static_cast<std::uint8_t>(0x80u >> (j % 8));
  }
}

// An accepted packet's time: the last packet's time, the power profile's
// trigger at the start of its six-second cycle, the generator's timing lock
// and the packet rate.
void MarkPacketTime(GunwaleShared& shared, int slot, double S) {
  AcsesRfResults& r = shared.rx.results;
  r.last_packet_seconds = S / kRxRate;
  ptc::Opt_PowerProfilePushPacketTime(Gunwale_Power(shared), S - slot * kSlotSamples);
  {
    opt::OptLock tx(g_process.tx_mutex);
    Acses_TxTimingLock(shared.tx, g_process.tx, slot, S);
  }
  r.packet_rate += kPacketRateStep;
}

// What the packet's fields and CRCs say.
struct PacketReading {
  int sequence = -1;
  int payload_crc = 0;
  int packet_crc = 0;
  bool good = true;
  double ber_percent = kNaN;
};

// The sequence and slot votes and the payload CRC when the payload's BER
// shows an ACSES packet; the packet CRC always.
PacketReading ReadFields(const std::uint8_t (&bytes)[kPacketBytes], int slot, double ber) {
  PacketReading p;
  if (ber < kPreambleBerLimit) {
    p.ber_percent = ber * 100.0;
    p.sequence = static_cast<int>(Majority3(ReadBe16(bytes + kSequenceCopies[0]), ReadBe16(bytes + kSequenceCopies[1]),
                                            ReadBe16(bytes + kSequenceCopies[2])));
    const auto vote = Majority3(bytes[kSlotCopies[0]], bytes[kSlotCopies[1]], bytes[kSlotCopies[2]]);
    if (vote != static_cast<std::uint32_t>(slot)) p.good = false;
    p.payload_crc = Acses_Crc16(bytes + kPayloadFirst, kPayloadCrc - kPayloadFirst) == ReadBe16(bytes + kPayloadCrc);
    if (!p.payload_crc) p.good = false;
  }
  p.packet_crc = Acses_Crc16(bytes + kSyncNibbleByte, kPacketCrc - kSyncNibbleByte) == ReadBe16(bytes + kPacketCrc);
  if (!p.packet_crc) p.good = false;
  return p;
}

}  // namespace

double Acses_PacketBer(const std::uint8_t* data, std::size_t available, std::uint32_t* errors,
                       std::uint32_t* correct) {
  *errors = 0;
  *correct = 0;
  std::int32_t& length = g_process.ber_length;
  if (length == 0) {
    char path[kDataPathSize];
    std::int32_t rows = 0, columns = 0;
    if (Gunwale_DataPath(kBerSequenceFile, path)) {
      Mat_LoadVariable(path, kBerSequenceVariable, g_process.ber_reference,
                       sizeof g_process.ber_reference, &rows, &columns);
    }
    // Held to what was loaded.
    const std::int64_t loaded = std::int64_t{rows} * columns;
    length = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::min<std::int64_t>(columns, loaded), 0, sizeof g_process.ber_reference));
  }
  const std::size_t n = std::min(static_cast<std::size_t>(length), available);
  if (n == 0) return kNaN;
  for (std::size_t k = 0; k < n; ++k) {
    *errors += static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(data[k] ^ g_process.ber_reference[k])));
  }
  *correct = static_cast<std::uint32_t>(8 * n) - *errors;
  return static_cast<double>(*errors) / static_cast<double>(8 * n);
}

namespace {

// The demodulation's steps, built for AVX2 and for the baseline (the vector
// passes over the packet's steps then take four values a vector where the
// processor has them). Neither build fuses a multiply with an add and the
// sums run in the same order in both, so both give the same values.
[[gnu::always_inline]] inline void DemodulateWith(GunwaleShared& shared, RxWork& w, double S) {
  GunwaleRxShared& rx = shared.rx;
  AcsesRfResults& r = rx.results;
  const PacketStretch at = Locate(rx, w, S);
  const std::span<double, kDemodSteps> A(w.demod_steps);
  PhaseSteps(at.phase, A);
  double sre = SymbolRateError(A, at.frac, w.sre_window);
  const ToneLevels tones = MeasureTones(A, at.frac);
  const double base = at.frac - kEqualiserDelay;
  Equalise(A);
  const double dc = RemoveDc(A, base);
  std::uint8_t bytes[kPacketBytes] = {};
  Slice(A, base, w.soft_bits, bytes);

  std::uint32_t errors = 0, correct = 0;
  const double ber = Acses_PacketBer(bytes + kTestPayload, kPacketBytes - kTestPayload, &errors, &correct);
  if (!(ber < kPreambleBerLimit) && PreambleErrors(bytes) > kPreambleMaxErrors) return;

  const int slot = bytes[kSlotByte] & kSlotMask;
  MarkPacketTime(shared, slot, S);
  Eye(r, w, A, base);
  Power(r, w, at.z, at.frac);
  std::copy_n(w.soft_bits + kConstellationFirstBit, kConstellationValues, r.constellation);
  r.constellation_count = kConstellationValues;

  PacketReading reading = ReadFields(bytes, slot, ber);
  double deviation = tones.deviation;
  double freq_error = tones.offset * kToHz;
  if (!(ber < kPreambleBerLimit)) {
    sre = kNaN;
    deviation = kNaN;
    freq_error = dc * kToHz;
  }
  if (!(ber <= kSreBerLimit)) sre = kNaN;
  CountPackets(r, w.last_sequence, bytes[kTypeByte], reading.sequence, reading.good);

  r.ber_percent = reading.ber_percent;
  r.deviation = deviation;
  r.sre = sre * 1000.0;
  r.freq_error = freq_error;

  const RfRecord record = {slot,
                           reading.sequence,
                           reading.payload_crc,
                           reading.packet_crc,
                           S / kRxRate,
                           r.rms_level + rx.level_offset,
                           r.peak_level + rx.level_offset,
                           deviation,
                           freq_error,
                           sre,
                           reading.ber_percent / 100.0};
  Acses_RfLogRecord(rx.rf_log, record);
}

using DemodulateFn = void (*)(GunwaleShared&, RxWork&, double);
[[gnu::target("avx2")]] void DemodulateAvx2(GunwaleShared& shared, RxWork& w, double S) {
  DemodulateWith(shared, w, S);
}
void DemodulateBaseline(GunwaleShared& shared, RxWork& w, double S) { DemodulateWith(shared, w, S); }

}  // namespace

void Acses_Demodulate(GunwaleShared& shared, RxWork& w, double S) {
  static const DemodulateFn widest = plat::KernelBuilds<DemodulateFn>{DemodulateAvx2, DemodulateBaseline}.Widest();
  widest(shared, w, S);
}

}  // namespace gunwale
