#include "options/avionics/avionics_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace avionics {

// Both are constant-initialised, so they are ready whatever order the
// library's static initialisers run in.
constinit plat::SharedSection<AvionicsShared> g_shared;
constinit AvionicsProcess g_process{};

namespace {

constexpr double kIMax = 32767.0;

// Attach: "Local\Tx_data_mutex" is created once without ownership (that
// handle is dropped) and once owned, which is kept and released.
void ProcessAttach() {
  {
    opt::OptMutex first;
    first.Create(opt::kTxDataMutex);
  }
  g_process.tx_mutex.CreateOwned(opt::kTxDataMutex);
  g_process.tx_mutex.Release();
}

bool AnyEnabled(const std::uint8_t (&enables)[kComponents]) {
  return std::any_of(std::begin(enables), std::end(enables), [](std::uint8_t e) { return e != 0; });
}

}  // namespace

void Avionics_InitShared(AvionicsShared& s) {
  s.gen_mode = kModeOff;
  s.level = 0.0;
  s.gen_status = 0;
  s.length = 0;
  s.position = 0;
}

int Opt_DllAttach(int reason) {
  static constexpr opt::OptAttachSteps<AvionicsShared> kSteps = {kLibraryName, Avionics_InitShared, ProcessAttach,
                                                                  nullptr};
  return opt::Opt_RunAttach(g_shared, kSteps, reason);
}

std::int16_t Avionics_AmI(double m) {
  if (std::isnan(m)) m = 0.0;
  const double i = std::clamp((1.0 + m / 100.0) * kCarrierI, 0.0, kIMax);
  return static_cast<std::int16_t>(std::lround(i));
}

void Avionics_TxFeed(AvionicsShared& s, IqPair* samples, double* modulation, std::uint32_t count) {
  const std::int32_t length = std::clamp<std::int32_t>(s.length, 0, static_cast<std::int32_t>(kWaveformSamples));
  if (s.position < 0 || s.position >= length) s.position = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    double x = 0.0;
    if (s.gen_mode != kModeOff && length > 0) {
      x = s.waveform[s.position];
      if (++s.position >= length) {
        s.gen_status = 1;
        s.position = 0;
        if (s.gen_mode == kModeOnce) s.gen_mode = kModeOff;
      }
    }
    const double m = x * s.level;
    modulation[k] = m;
    samples[k] = IqPair{Avionics_AmI(m), 0};
  }
  if (s.gen_mode == kModeOff) s.position = 0;
}

int Avionics_Configure(unsigned group, const double* values, int count) {
  if (!g_shared.attached()) return 0;
  AvionicsShared& s = g_shared.get();
  AvionicsParams params;
  std::uint8_t enables[kComponents];
  {
    // The group is stored under the mutex, as every other setting, so that
    // two front-end threads never interleave their stores.
    opt::OptLock lock(g_process.tx_mutex);
    if (!Avionics_StoreGroup(s.params, s.enables, group, values, count)) return 0;
    if (s.gen_mode == kModeOff || !AnyEnabled(s.enables)) return lock.Release() ? 1 : 0;
    params = s.params;
    std::copy(std::begin(s.enables), std::end(s.enables), enables);
  }
  // Synthesis takes its time; the transmit thread goes on playing the
  // waveform it has until the new one is put in its place.
  std::vector<double> work(kWaveformSamples);
  const std::size_t length = Avionics_Synthesize(params, enables, work.data());
  opt::OptLock lock(g_process.tx_mutex);
  std::memcpy(s.waveform, work.data(), length * sizeof(double));
  s.length = static_cast<std::int32_t>(length);
  return lock.Release() ? 1 : 0;
}

}  // namespace avionics
