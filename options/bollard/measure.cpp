/*
 * Turns the receiver's symbol ring into the measurements of one completed cycle and serves them to
 * queries. Bollard_MeasureBursts runs once per synchronised cycle. It first decodes the CACHs for
 * modes 0 and 1, then updates the symbol-rate error and eye trace from the sync time. Next it
 * packs the six measured bursts into bits and a frequency histogram, computes the burst level and
 * the per-level statistics, and for voice syncs the embedded LC. Everything lands in
 * MeasureShared, which the query functions read afterwards. Bursts lie kFrameSymbols apart from
 * rx.measure_read, and each symbol index wraps through kSymbolRingMask.
 */
#include "options/bollard/measure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "options/bollard/dmr_codes.h"
#include "options/bollard/receiver.h"

namespace bollard {

namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t kFrameSymbols = 2 * kSymbolsPerSlot;  // one burst of the slot every 60 ms
constexpr unsigned kTimeSlotBurst = 4;
constexpr double kSlotSeconds = 0.03;
// The reciprocal of kSlotSeconds.
constexpr double kSlotsPerSecond = 33.333333333333336;
constexpr double kSymbolRate = 4800.0;
constexpr double kStatusFresh = 0.5;  // s a measured sync counts as current
constexpr double kEyeFirstOffset = 208.0;  // the symbol after the 24 sync symbols
constexpr double kEyeStart = -4.333333333333334;
constexpr double kEyeStep = 0.34666666666666673;
// Spreads the profile samples over the output points; the last point, 1257 × 2.000795 ≈ 2515.0,
// still has a next sample.
constexpr double kPowerStep = 2.000795;
// Keeps the 31 counter bits and leaves bit 31 free for the freshness flag.
constexpr std::uint32_t kCounterMask = 0x7FFFFFFF;
// Nominal frequency of each level, order +3, +1, -1, -3.
constexpr double kNominalHz[kLevels] = {1944.0, 648.0, -648.0, -1944.0};
// BER reference 0: the 1031 Hz test tone frame, three to a burst.
constexpr std::uint8_t kToneFrame[9] = {0xCE, 0xA8, 0xFE, 0x83, 0xAC, 0xC4, 0x58, 0x20, 0x0A};
// The ber_reference value that selects the O.153 sequence instead of the tone frame.
constexpr std::int32_t kReferenceO153 = 2;

// Any decision other than 3, 1 or -1, including 0, counts as the -3 level.
constexpr unsigned LevelIndex(std::int8_t decision) {
  switch (decision) {
    case 3: return 0;
    case 1: return 1;
    case -1: return 2;
    default: return 3;
  }
}

constexpr std::uint32_t SymbolAt(std::uint32_t start, std::uint32_t k) {
  return (start + k) & kSymbolRingMask;
}

// quality_burst is clamped to 0..5, so an out-of-range value still picks one of the six stored
// bursts.
std::uint32_t QualityStart(const BollardRxShared& shared) {
  const auto q = static_cast<std::uint32_t>(std::clamp(shared.measure.quality_burst, 0, 5));
  return SymbolAt(shared.rx.measure_read, q * kFrameSymbols);
}

// Decisions packed as 2 bits each, the first the most significant.
std::uint32_t PackDecisions(const ReceiverShared& rx, std::uint32_t start, unsigned n) {
  std::uint32_t v = 0;
  // For example, decisions with dibits 01, 11 and 00 give 0b011100.
  for (unsigned k = 0; k < n; ++k) v = (v << 2) | Dmr_DibitOfSymbol(rx.symbol_decision[SymbolAt(start, k)]);
  return v;
}

void Bollard_ReadCachs(BollardRxShared& shared) {
  MeasureShared& m = shared.measure;
  for (unsigned j = 0; j < kSlotsPerCycle; ++j) {
    const std::uint32_t cach_start =
        SymbolAt(shared.rx.measure_read, j * kSymbolsPerSlot - kCachSymbols);
    const CachFields f = Dmr_DecodeCach(PackDecisions(shared.rx, cach_start, kCachSymbols));
    // Fragments accumulate in short_lc across calls; the ids change only when a complete short LC
    // is returned.
    if (const auto id = Dmr_CollectShortLc(m.short_lc, f.lcss, f.fragment)) {
      m.model = id->model;
      m.net = id->net;
      m.site = id->site;
    }
    // Only burst 4's CACH sets the time slot.
    if (j == kTimeSlotBurst) m.time_slot = f.time_slot;
  }
}

void Bollard_SymbolRateError(MeasureShared& m, double t) {
  const double p = m.previous_sync_time;
  if (p > 0.0 && t - p > 1e-6) {
    // Rounds the gap to whole slots. Syncs 0.36 s apart give n = 12 and 12 × 144 / 0.36 = 4800 Hz,
    // so the error is 0; a gap of 0.36003 s gives about -0.4.
    const double n = std::floor((t - p) * kSlotsPerSecond + 0.5);
    m.symbol_rate_error = n * kSymbolsPerSlot / (t - p) - kSymbolRate;
  }
  // The time is stored even on the first call, when no error can be formed yet.
  m.previous_sync_time = t;
}

void Bollard_EyeCapture(BollardRxShared& shared, double t) {
  MeasureShared& m = shared.measure;
  // The same sync time is not captured twice.
  if (t == m.eye_time) return;
  const ReceiverShared& rx = shared.rx;
  for (unsigned s = 0; s < kEyeSymbols; ++s) {
    // Position in decimated samples of each eye symbol after the sync; eye points are taken
    // relative to the measured sync frequency.
    const double centre = t * kDecimatedRate + kEyeFirstOffset + kSamplesPerSymbol * s;
    for (unsigned j = 0; j < kEyePerSymbol; ++j) {
      m.eye[s * kEyePerSymbol + j] = static_cast<float>(
          Bollard_DecimatedAt(rx, centre + kEyeStart + kEyeStep * j) - rx.sync_frequency);
    }
  }
  m.eye_time = t;
  m.eye_counter = kEyeSymbols;
}

void Bollard_PackBursts(BollardRxShared& shared) {
  MeasureShared& m = shared.measure;
  const ReceiverShared& rx = shared.rx;
  // The histogram is rebuilt from scratch each cycle over all measured bursts.
  std::memset(m.histogram, 0, sizeof(m.histogram));
  for (unsigned k = 0; k < kMeasuredBursts; ++k) {
    const std::uint32_t start = SymbolAt(rx.measure_read, k * kFrameSymbols);
    for (unsigned i = 0; i < kBurstSymbols; ++i) {
      const std::uint32_t s = SymbolAt(start, i);
      Bits_SetField(m.bursts[k], 2 * i, 2, Dmr_DibitOfSymbol(rx.symbol_decision[s]));
      // -2400 Hz maps to bin 0; +1944 Hz gives trunc(4344 × 0.12417) = 539. NaN values are skipped
      // and values out of range fall into the end bins.
      const double bin = std::trunc((rx.symbol_value[s] + kHistogramSpanHz) * kHistogramBinsPerHz);
      if (std::isnan(bin)) continue;
      ++m.histogram[static_cast<unsigned>(std::clamp(bin, 0.0, kHistogramBins - 1.0))];
    }
  }
}

void Bollard_BurstLevel(BollardRxShared& shared) {
  const std::uint32_t start = QualityStart(shared);
  double sum = 0.0;
  for (unsigned i = 0; i < kBurstSymbols; ++i) sum += shared.rx.symbol_magnitude[SymbolAt(start, i)];
  // A mean magnitude of zero gives -infinity dB.
  shared.measure.burst_level = static_cast<float>(20.0 * std::log10(sum / kBurstSymbols));
}

void Bollard_SymbolStats(BollardRxShared& shared) {
  SymbolStats& st = shared.measure.stats;
  const ReceiverShared& rx = shared.rx;
  std::memset(st.count, 0, sizeof(st.count));
  std::memset(st.sum, 0, sizeof(st.sum));
  double squares[kLevels] = {};
  const auto each_symbol = [&](auto&& fn) {
    for (unsigned k = 0; k < kMeasuredBursts; ++k) {
      for (unsigned i = 0; i < kBurstSymbols; ++i) fn(SymbolAt(rx.measure_read, k * kFrameSymbols + i));
    }
  };
  double magnitude = 0.0;
  // The magnitude mean needs a pass of its own because the per-level spreads below are taken
  // around it.
  each_symbol([&](std::uint32_t s) { magnitude += rx.symbol_magnitude[s]; });
  st.magnitude_mean = magnitude / (kMeasuredBursts * kBurstSymbols);
  each_symbol([&](std::uint32_t s) {
    const unsigned level = LevelIndex(rx.symbol_decision[s]);
    ++st.count[level];
    st.sum[level] += rx.symbol_value[s];
    const double d = rx.symbol_magnitude[s] - st.magnitude_mean;
    squares[level] += d * d;
  });
  const auto keep_max = [](float& max, float v) {
    // A NaN maximum, as left by a reset, is replaced by the first value.
    if (std::isnan(max) || max < v) max = v;
  };
  for (unsigned l = 0; l < kLevels; ++l) {
    if (st.count[l] == 0) {
      // A level with no symbols gets NaN values, and its maxima are left as they were.
      st.mean[l] = st.magnitude_error[l] = st.deviation_error[l] = kNaNf;
      continue;
    }
    const double mean = st.sum[l] / st.count[l];
    st.mean[l] = static_cast<float>(mean);
    // For example, a +3 mean of 1900 Hz gives |(1900 − 1944) / 1944| × 100 ≈ 2.26 %.
    st.deviation_error[l] = static_cast<float>(std::fabs((mean - kNominalHz[l]) / kNominalHz[l]) * 100.0);
    st.magnitude_error[l] = static_cast<float>(
        std::min(100.0, 100.0 * std::sqrt(squares[l] / st.count[l]) / st.magnitude_mean));
    keep_max(st.deviation_error_max[l], st.deviation_error[l]);
    keep_max(st.magnitude_error_max[l], st.magnitude_error[l]);
  }
}

void Bollard_ReadEmbeddedLc(BollardRxShared& shared) {
  MeasureShared& m = shared.measure;
  const EmbeddedLc lc = Dmr_DecodeEmbeddedLc(m.bursts);
  m.service_options = lc.bytes[2];
  // Bytes 3-5 of the LC form the 24-bit destination.
  m.destination = lc.bytes[3] << 16 | lc.bytes[4] << 8 | lc.bytes[5];
}

}  // namespace

void Opt_ResetSymbolErrMax(SymbolStats& stats) {
  for (unsigned l = 0; l < kLevels; ++l) {
    stats.mean[l] = stats.magnitude_error[l] = stats.magnitude_error_max[l] = kNaNf;
    stats.deviation_error[l] = stats.deviation_error_max[l] = kNaNf;
  }
}

void Bollard_MeasureClear(MeasureShared& m) {
  m = MeasureShared{};
  // -1 marks each field as not decoded yet.
  m.time_slot = m.service_options = m.destination = -1;
  m.model = m.net = m.site = -1;
  m.short_lc.count = 255;
  m.burst_level = kNaNf;
  m.symbol_rate_error = kNaN;
  m.eye_time = kNaN;
  m.last_deviation = m.last_fsk_error = m.last_magnitude_error = kNaNf;
  Opt_ResetSymbolErrMax(m.stats);
}

void Bollard_ConfigMon(BollardRxShared& shared, std::uint32_t type) {
  shared.rx.monitor_type = type;
  // Hunting restarts with the sync count at 0, and the ids stay -1 until a new short LC completes.
  shared.rx.state = kRxHunting;
  shared.rx.sync_counter = 0;
  shared.measure.short_lc.count = 255;
  shared.measure.model = shared.measure.net = shared.measure.site = -1;
}

double Bollard_MeasureBursts(BollardRxShared& shared, std::uint32_t mode, double t) {
  MeasureShared& m = shared.measure;
  // Cleared so that only modes that read CACHs report a time slot.
  m.time_slot = -1;
  constexpr std::uint32_t kModeBsData = 1;
  if (mode <= kModeBsData) Bollard_ReadCachs(shared);
  // Depends on the time slot just read, so ReadCachs must run before this line.
  const double duplex_time = m.time_slot == 2 ? t - kSlotSeconds : t;
  // A NaN sync time leaves the rate error and the eye trace untouched.
  if (!std::isnan(t)) {
    Bollard_SymbolRateError(m, t);
    Bollard_EyeCapture(shared, t);
  }
  Bollard_PackBursts(shared);
  Bollard_BurstLevel(shared);
  Bollard_SymbolStats(shared);
  m.service_options = m.destination = -1;
  const bool data_sync = mode == 1 || mode == 3;
  // Data syncs (modes 1 and 3) carry no embedded LC, so their service options and destination stay
  // -1.
  if (!data_sync) Bollard_ReadEmbeddedLc(shared);
  return duplex_time;
}

BurstQuality Bollard_BurstQuality(BollardRxShared& shared, double* values) {
  MeasureShared& m = shared.measure;
  const ReceiverShared& rx = shared.rx;
  const std::uint32_t start = QualityStart(shared);
  double unit = 0.0, magnitude = 0.0;
  for (unsigned i = 0; i < kBurstSymbols; ++i) {
    const std::uint32_t s = SymbolAt(start, i);
    // The unit is the mean of value / decision, the deviation of one level step; +3 at 1944 Hz
    // gives 648.
    unit += rx.symbol_value[s] / rx.symbol_decision[s];
    magnitude += rx.symbol_magnitude[s];
  }
  unit /= kBurstSymbols;
  magnitude /= kBurstSymbols;
  double fsk = 0.0, mag = 0.0;
  for (unsigned i = 0; i < kBurstSymbols; ++i) {
    const std::uint32_t s = SymbolAt(start, i);
    const double e = rx.symbol_value[s] - rx.symbol_decision[s] * unit;
    const double d = rx.symbol_magnitude[s] - magnitude;
    fsk += e * e;
    mag += d * d;
    if (values != nullptr) values[i] = rx.symbol_value[s];
  }
  const double deviation = 3.0 * unit;
  // A non-finite unit leaves the previous results in place, and those are returned.
  if (std::isfinite(deviation)) {
    m.last_deviation = static_cast<float>(deviation);
    // With a unit of 648 the deviation is 1944, and an RMS error of 19.44 Hz gives 1 %.
    m.last_fsk_error = static_cast<float>(std::min(100.0, 100.0 * std::sqrt(fsk / kBurstSymbols) / deviation));
    m.last_magnitude_error =
        static_cast<float>(std::min(100.0, 100.0 * std::sqrt(mag / kBurstSymbols) / magnitude));
  }
  return {m.last_deviation, m.last_fsk_error, m.last_magnitude_error};
}

float Bollard_BitErrorRate(const MeasureShared& m) {
  std::uint8_t tone[kPayloadBits];
  // The 72-bit tone frame repeats through the payload, read most significant bit first from (k mod
  // 72) / 8.
  for (unsigned k = 0; k < kPayloadBits; ++k) tone[k] = (kToneFrame[(k % 72) / 8] >> (7 - k % 8)) & 1;
  unsigned errors = 0;
  for (unsigned b = 0; b < kMeasuredBursts; ++b) {
    for (unsigned k = 0; k < kPayloadBits; ++k) {
      const unsigned bit = k < 108 ? k : k + 48;  // payload bits 0-107 and 156-263
      const std::uint8_t expected = m.ber_reference == kReferenceO153
                                        ? kO153[(b * kPayloadBits + k) % kO153Period]
                                        : tone[k];
      errors += Bits_GetField(m.bursts[b], bit, 1) != expected ? 1 : 0;
    }
  }
  return static_cast<float>(errors * 100.0 / (kMeasuredBursts * kPayloadBits));
}

std::uint32_t Bollard_StatusMon(const ReceiverShared& rx) {
  // Seconds since the last measured sync; a sync time later than now does not count as current.
  const double since = static_cast<double>(rx.decimated) / kDecimatedRate - rx.measured_sync_time;
  const bool current = since >= 0.0 && since < kStatusFresh;
  // For example, a fresh sync with counter 5 gives 0x80000005.
  return (current ? 0x80000000u : 0u) | (rx.sync_counter & kCounterMask);
}

void Bollard_PowerPoints(const ReceiverShared& rx, float* out) {
  constexpr unsigned kLast = kProfileSamples - 1;
  for (unsigned i = 0; i < kProfilePoints; ++i) {
    const double x = kPowerStep * i;
    // Both samples are clamped to the last one, so interpolation never reads past the profile.
    const unsigned k = std::min(static_cast<unsigned>(x), kLast);
    const unsigned next = std::min(k + 1, kLast);
    const double frac = x - k;
    out[i] = static_cast<float>(rx.power_profile[k] * (1.0 - frac) + rx.power_profile[next] * frac);
  }
}

int Bollard_Query(const BollardRxShared& shared, std::uint32_t type, int* out) {
  const MeasureShared& m = shared.measure;
  const std::int32_t so = m.service_options;
  std::int32_t value = 0;
  switch (type) {
    case 7:
    case 8: value = m.time_slot; break;
    case 9: value = m.destination; break;
    case 10: value = so; break;
    // Bit 7 is the emergency flag and bits 0-1 the priority; -1 is passed on while nothing is
    // decoded.
    case 11: value = so < 0 ? -1 : (so >> 7) & 1; break;
    case 12: value = so < 0 ? -1 : so & 3; break;
    case 14: value = m.model; break;
    case 15: value = m.net; break;
    case 16: value = m.site; break;
    // An unserved type returns 1 and writes nothing.
    default: return 1;
  }
  if (out != nullptr) *out = value;
  return 0;
}

void Bollard_ExtractFields(const BollardRxShared& shared, char* out, int* address) {
  const MeasureShared& m = shared.measure;
  const std::uint32_t type = shared.rx.monitor_type;
  // Data monitor types take the colour code from the slot type of burst 0 and have no address.
  if (type == 1 || type == 3) {
    if (out != nullptr) out[0] = static_cast<char>(Dmr_ReadSlotType(m.bursts[0]).colour_code);
    if (address != nullptr) *address = 0;
    return;
  }
  // With an address wanted, the source address and colour code come from the embedded LC;
  // otherwise only burst 5's EMB is read.
  if (address != nullptr) {
    const EmbeddedLc lc = Dmr_DecodeEmbeddedLc(m.bursts);
    *address = lc.bytes[6] << 16 | lc.bytes[7] << 8 | lc.bytes[8];
    if (out != nullptr) out[0] = static_cast<char>(lc.colour_code);
  } else if (out != nullptr) {
    out[0] = static_cast<char>(Dmr_ReadEmb(m.bursts[5]).colour_code);
  }
}

}  // namespace bollard
