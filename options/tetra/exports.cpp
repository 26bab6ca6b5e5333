// The TETRA library's exports. The receive entry works under
// "Local\Rx_data_mutex" and records results under "Local\App_data_mutex",
// which every query takes; the generator works under "Local\Tx_data_mutex".
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "options/common/option_exports.h"
#include "options/tetra/analysis.h"
#include "options/tetra/playback.h"
#include "options/tetra/receiver.h"
#include "options/tetra/tetra_frame.h"
#include "platform/export.h"

using tetra::g_process;
using tetra::g_shared;
using tetra::kBuildVariant;
using tetra::TetraShared;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr unsigned kConstellationPoints = 1020;

void Put(double* out, double value) {
  if (out != nullptr) *out = value;
}

// First receive call of the process, and the first after Opt_RxReset.
void FirstRxCall(TetraShared& s) {
  tetra::Tetra_ResetReceiver(g_process.rx);
  if (!g_process.rx_mutex.valid()) g_process.rx_mutex.Create(opt::kRxDataMutex);
  tetra::Tetra_EnsureAppMutex();
  opt::OptLock lock(g_process.app_mutex);
  tetra::Tetra_ResetRings(s.results, s.results.depth);
  std::fill(std::begin(s.results.const_i), std::end(s.results.const_i), 0.0);
  std::fill(std::begin(s.results.const_q), std::end(s.results.const_q), 0.0);
  s.results.const_fresh = 0;
  g_process.rx_initialised = true;
}

}  // namespace

// Receive entry: null pairs -1, more than 5120 pairs 1, else the block is
// taken through the receiver and 0.
Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* pairs, std::uint32_t count) noexcept {
  if (const auto rule = opt::Opt_RxBlockRule(pairs, count, tetra::kTetraRxRule)) return *rule;
  if (!g_shared.attached()) return iq_stream::IQ_BAD_ARGUMENT;
  TetraShared& s = g_shared.get();
  if (!g_process.rx_initialised) FirstRxCall(s);
  opt::OptLock lock(g_process.rx_mutex);
  tetra::Tetra_BlockStep(g_process.rx, kBuildVariant, pairs, count, s.results, g_process.app_mutex);
  return iq_stream::IQ_DONE;
}

// Averaging depth (0 becomes 1, above 250 becomes 250; 1 when it was outside)
// and monitor mode; every ring emptied.
Q4700_EXPORT int Opt_ConfigMon(int, unsigned depth, int mode) noexcept {
  tetra::Tetra_EnsureAppMutex();
  return opt::Opt_QueryUnderMutex(g_shared, g_process.app_mutex, 0, [&](TetraShared& s) {
    const unsigned held = std::clamp(depth, 1u, tetra::kMaxDepth);
    s.results.depth = held;
    s.results.mode = mode;
    tetra::Tetra_ResetRings(s.results, held);
    return held != depth ? 1 : 0;
  });
}

Q4700_EXPORT int Opt_RFMeasurements(double* power, double* freq_error, double* x3, double* x4) noexcept {
  tetra::Tetra_EnsureAppMutex();
  return opt::Opt_QueryUnderMutex(g_shared, g_process.app_mutex, 0, [&](TetraShared& s) {
    Put(power, tetra::Dsp_RingAverage(s.results.rings[tetra::kRingPower]));
    Put(freq_error, tetra::Dsp_RingAverage(s.results.rings[tetra::kRingFreqError]));
    Put(x3, kNaN);
    Put(x4, kNaN);
    return 1;
  });
}

Q4700_EXPORT int Opt_TestMeasurements(double* x1, double* evm_rms, double* evm_peak, double* burst_power,
                                      double* origin) noexcept {
  tetra::Tetra_EnsureAppMutex();
  return opt::Opt_QueryUnderMutex(g_shared, g_process.app_mutex, 0, [&](TetraShared& s) {
    Put(x1, kNaN);
    Put(evm_rms, tetra::Dsp_RingAverage(s.results.rings[tetra::kRingEvmRms]));
    Put(evm_peak, tetra::Dsp_RingAverage(s.results.rings[tetra::kRingEvmPeak]));
    Put(burst_power, 10.0 * std::log10(tetra::Dsp_RingAverage(s.results.rings[tetra::kRingLegacyPower])));
    Put(origin, tetra::Dsp_RingAverage(s.results.rings[tetra::kRingOrigin]) * 100.0);
    return 1;
  });
}

// Power versus time of the last burst's window: -1 for a null buffer or more
// than 1032 values, 1 when nothing new, else 0.
Q4700_EXPORT int Opt_QueryPower(float* out, unsigned n) noexcept {
  if (out == nullptr || n > tetra::kWindowSymbols) return -1;
  tetra::Tetra_EnsureAppMutex();
  return opt::Opt_QueryUnderMutex(g_shared, g_process.app_mutex, -1, [&](TetraShared& s) {
    if (s.results.power_fresh == 0) return 1;
    std::copy(s.results.power, s.results.power + n, out);
    s.results.power_fresh = 0;
    return 0;
  });
}

// The last burst's constellation, normalised: *n must be 1020; the points
// of a shorter burst are followed by zeros and *n says how many there are.
Q4700_EXPORT int Opt_QueryConstellation(double* i, double* q, unsigned* n) noexcept {
  if (i == nullptr || q == nullptr || n == nullptr || *n != kConstellationPoints) return -1;
  tetra::Tetra_EnsureAppMutex();
  return opt::Opt_QueryUnderMutex(g_shared, g_process.app_mutex, -1, [&](TetraShared& s) {
    if (s.results.const_fresh == 0) {
      *n = 0;
      return 1;
    }
    const unsigned points = kBuildVariant.burst_samples;
    const double norm = s.results.const_norm;
    for (unsigned k = 0; k < kConstellationPoints; ++k) {
      i[k] = k < points ? s.results.const_i[k] / norm : 0.0;
      q[k] = k < points ? s.results.const_q[k] / norm : 0.0;
    }
    *n = points;
    s.results.const_fresh = 0;
    return 0;
  });
}

// The modulation spectrum of the last burst, n values (at most 600) around
// 0 Hz in dB relative to the burst's power.
Q4700_EXPORT int Opt_QueryModulationSpectrum(double* out, unsigned n) noexcept {
  if (out == nullptr || n > tetra::kMaxSpectrumValues) return -1;
  tetra::Tetra_EnsureAppMutex();
  std::vector<std::complex<double>> samples(kBuildVariant.burst_samples);
  double reference = 0.0;
  const int fresh = opt::Opt_QueryUnderMutex(g_shared, g_process.app_mutex, -1, [&](TetraShared& s) {
    if (s.results.spectrum_fresh == 0) return 1;
    for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = {s.results.const_i[k], s.results.const_q[k]};
    reference = s.results.spectrum_power;
    s.results.spectrum_fresh = 0;
    return 0;
  });
  if (fresh != 0) return fresh;
  tetra::Tetra_ModulationSpectrum(samples, reference, {out, n});
  return 0;
}

// Rings emptied at the stored depth; the receiver starts again at its next block.
Q4700_EXPORT int Opt_RxReset() noexcept {
  tetra::Tetra_EnsureAppMutex();
  return opt::Opt_UnderMutex(g_shared, g_process.app_mutex, [](TetraShared& s) {
    tetra::Tetra_ResetRings(s.results, s.results.depth);
    g_process.rx_initialised = false;
  });
}

// Transmit fetch: any count is served from the pattern's output (no block
// limit); the idle carrier while not playing.
Q4700_EXPORT int Ext_Read_TxIQ_Data(IqPair* samples, std::uint32_t* count) noexcept {
  if (!g_shared.attached()) return iq_stream::IQ_BAD_ARGUMENT;
  opt::OptLock lock(g_process.tx_mutex);
  return tetra::Tetra_ReadTx(g_shared->pattern, samples, count);
}

// Pattern 0 (tone) or 1 (silence) loaded and interpolated here, in the
// calling (front end's) process, when play is on.
Q4700_EXPORT int Opt_ConfigGen(int pattern, int play) noexcept {
  return opt::Opt_UnderMutex(g_shared, g_process.tx_mutex, [&](TetraShared& s) {
    tetra::Tetra_ConfigGen(g_process, s.pattern, pattern, play);
  });
}

Q4700_EXPORT int Opt_TxReset() noexcept {
  return opt::Opt_UnderMutex(g_shared, g_process.tx_mutex, [](TetraShared&) {
    g_process.tx_reset_pending = false;
    tetra::Tetra_ResetInterpolator(g_process);
  });
}
