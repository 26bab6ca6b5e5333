// The receiver's windows for the front end: RF results, eye, symbol
// distribution, symbol-rate error, bit-error rate against a pattern file,
// and the receiver reset.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "options/common/mat_file.h"
#include "options/fsk4/fsk4_internal.h"

namespace fsk4 {
namespace {

// Symbol values the distribution counts: about 1 s of symbols.
constexpr std::uint32_t kDistributionSymbols9600 = 4992;
constexpr std::uint32_t kDistributionSymbols4800 = 2688;

// Each entry that takes a lock returns this as its result, so a caller gets 1 only when the
// release succeeds and 0 otherwise.
int Released(opt::OptLock& lock) { return lock.Release() ? 1 : 0; }

}  // namespace

// Builds the eye from kEyePoints ring samples ending at timing.t, linearly interpolated at its
// fractional phase. For example, if t - kEyePoints + 0.5 is 37.7, each point is 0.3 of sample 37 +
// k plus 0.7 of sample 38 + k, less the carrier offset. Going through int64 lets a start below 0
// wrap, so the mask folds the window onto the ring's end.
void Rx_EyeTrace(const Fsk4Shared& sh, double* trace) {
  const std::uint32_t mask = RingMask(sh);
  const double a = sh.timing.t - kEyePoints + 0.5;
  const double base = std::floor(a);
  const double phi = a - base;
  const auto b = static_cast<std::uint32_t>(static_cast<std::int64_t>(base));
  for (std::uint32_t k = 0; k < kEyePoints; ++k) {
    trace[k] = sh.ring.samples[(b + k) & mask] * (1.0 - phi) +
               sh.ring.samples[(b + k + 1) & mask] * phi - sh.results.carrier_offset_hz;
  }
}

// Puts the I/Q resampling filters, both symbol filters, the offset filter and the peak filter back
// to their starting state; nothing shared is touched.
void Rx_ResetLocal(Fsk4Local& local, Fsk4Variant variant) {
  const auto& proto = RxPrototype();
  opt::Dsp_FirInit(local.rx_i.Ref(), kRxInterpolation, proto.data(), kRxPrototypeTaps,
                   kRxDecimation);
  opt::Dsp_FirInit(local.rx_q.Ref(), kRxInterpolation, proto.data(), kRxPrototypeTaps,
                   kRxDecimation);
  for (int choice = 0; choice < 2; ++choice) {
    // The ring's window runs oldest to newest; the filter's delay line
    // newest first: the taps go in reversed.
    std::array<double, kSymbolFilterTaps> reversed{};
    const auto& taps = SymbolFilter(variant, choice);
    std::reverse_copy(taps.begin(), taps.end(), reversed.begin());
    opt::Dsp_FirInit(local.symbol_filter[choice].Ref(), 1, reversed.data(), kSymbolFilterTaps, 1);
  }
  local.offset_filter = {};
  std::fill_n(local.peak_filter, 4, 0.0);
}

// Empties the ring and keeps W's lap while dropping its place in the ring. For example, W at 3
// rings + 500 becomes 3 rings, F sits 253 behind it (one less than the 254 taps), S 117 behind F
// and C one behind S. The clock starts kSlicerLag behind F.
void Rx_ResetShared(const Fsk4Path& p) {
  Fsk4Shared& sh = *p.sh;
  const std::uint32_t mask = RingMask(sh);
  sh.offset_track_hz = 0.0;
  sh.peak_max_hz = 0.0;
  sh.peak_min_hz = 0.0;
  sh.peak_count = 0;
  std::fill_n(sh.ring.samples, RingSize(sh), 0.0);
  sh.ring.w &= ~mask;
  sh.ring.f = sh.ring.w - 253;
  sh.ring.s = sh.ring.f - 117;
  sh.ring.c = sh.ring.s - 1;
  sh.timing.k = static_cast<double>((sh.ring.f - kSlicerLag) & mask);
  // Setting t_delivered equal to t means no eye reads as fresh until the clock moves.
  sh.timing.t = sh.timing.k;
  sh.timing.t_delivered = sh.timing.t;
  sh.timing.skip = 0;
  sh.timing.gathered = 0;
  sh.timing.measured = 0;
  if (sh.variant == Fsk4Variant::kDpmr) {
    std::fill_n(sh.timing.eye, kEyePoints, 0.0);
    sh.timing.eye_fresh = 0;
    // The slicer reads from F on.
    sh.timing.next_symbol = 0;
    std::fill_n(sh.timing.tail, kSamplesPerSymbol, 0.0);
  }
  {
    opt::OptLock rx(*p.rx_mutex);
    sh.results = {};
    opt::Ber_Reset(sh.ber);
    sh.sre = {};
    // The next symbol-rate measurement starts from the reset clock, not from one left by the
    // previous run.
    sh.sre.k_last = sh.timing.k;
    sh.sre.restart = 1;
  }
  {
    // The symbol ring indices are cleared under the other lock, because the distribution query
    // reads them under that lock.
    opt::OptLock rxtx(*p.rxtx_mutex);
    sh.symbols.write = 0;
    sh.symbols.search = 0;
  }
}

// Returns 0 whether or not the path is usable.
int Fsk4_RxReset(const Fsk4Path& p) {
  if (!Usable(p)) return 0;
  Rx_ResetLocal(*p.local, p.sh->variant);
  Rx_ResetShared(p);
  return 0;
}

// Copies each result whose pointer is non-null, all under one hold of the receive lock so they
// come from the same update. An unusable path writes nothing and gives 0.
int Fsk4_RFMeasurements(const Fsk4Path& p, double* power_db, double* deviation_hz,
                        double* peak_pos_khz, double* peak_neg_khz, double* offset_hz,
                        double* fsk_error_percent) {
  if (!Usable(p)) return 0;
  opt::OptLock rx(*p.rx_mutex);
  const opt::RFMeasurements& r = p.sh->results;
  if (power_db != nullptr) *power_db = r.power_db;
  if (deviation_hz != nullptr) *deviation_hz = r.deviation_hz;
  if (peak_pos_khz != nullptr) *peak_pos_khz = r.peak_positive_khz;
  if (peak_neg_khz != nullptr) *peak_neg_khz = r.peak_negative_khz;
  if (offset_hz != nullptr) *offset_hz = r.carrier_offset_hz;
  if (fsk_error_percent != nullptr) *fsk_error_percent = r.fsk_error_percent;
  return Released(rx);
}

// dPMR keeps a stored eye with its own flag. Other variants build the trace from the ring whenever
// the clock has moved since the last delivery. Freshness is reported even with no trace buffer,
// but it is only used up when a trace is copied out.
int Fsk4_ProvideEyeData(const Fsk4Path& p, double* trace, int* fresh) {
  if (!Usable(p)) return 0;
  opt::OptLock rx(*p.rx_mutex);
  Fsk4Shared& sh = *p.sh;
  if (sh.variant == Fsk4Variant::kDpmr) {
    const bool is_fresh = sh.timing.eye_fresh != 0;
    if (fresh != nullptr) *fresh = is_fresh ? 1 : 0;
    if (is_fresh && trace != nullptr) {
      std::copy_n(sh.timing.eye, kEyePoints, trace);
      sh.timing.eye_fresh = 0;
    }
  } else {
    const bool is_fresh = sh.timing.t != sh.timing.t_delivered;
    if (fresh != nullptr) *fresh = is_fresh ? 1 : 0;
    if (is_fresh && trace != nullptr) {
      Rx_EyeTrace(sh, trace);
      sh.timing.t_delivered = sh.timing.t;
    }
  }
  return Released(rx);
}

// Bins the newest symbol values into count equal-width bins across the rate's span. At 4800 bit/s
// with 64 bins, each bin is 2800 / 64 = 43.75 Hz wide: -1400 falls in bin 0, while +1400 gives 64
// and is clamped to 63. Out-of-range values land in the end bins and NaN in bin 0.
int Fsk4_QueryDistribution(const Fsk4Path& p, float* values, float* percent, int* count) {
  if (!Usable(p)) return opt::OPT_BAD_ARGUMENT_BYTE;
  opt::OptLock rxtx(*p.rxtx_mutex);
  if (values == nullptr || percent == nullptr || count == nullptr) {
    if (count != nullptr) *count = 0;
    return opt::OPT_BAD_ARGUMENT_BYTE;
  }
  const int bins = *count;
  // No bins to count into: refused before any bin width is formed.
  if (bins <= 0) return opt::OPT_NO_NEW_DATA;
  const Fsk4Shared& sh = *p.sh;
  const bool fast = sh.rate_9600 != 0;
  const std::uint32_t b = fast ? kDistributionSymbols9600 : kDistributionSymbols4800;
  const double low = fast ? -3200.0 : -1400.0;
  const double width = (fast ? 6400.0 : 2800.0) / bins;
  std::fill_n(values, bins, 0.0f);
  std::fill_n(percent, bins, 0.0f);
  const SymbolRing& ring = sh.symbols;
  // The index is uint16, so the window wraps across the symbol ring's end.
  const std::uint16_t first = static_cast<std::uint16_t>(ring.write - b);
  for (std::uint32_t k = 0; k < b; ++k) {
    const double v = ring.values[static_cast<std::uint16_t>(first + k)];
    const double bin = std::floor((v - low) / width);
    const int index = std::isnan(bin) ? 0 : static_cast<int>(std::clamp(bin, 0.0, bins - 1.0));
    percent[index] += 1.0f;
  }
  for (int k = 0; k < bins; ++k) percent[k] = static_cast<float>(100.0 * percent[k] / b);
  // values receives the bins raw symbol values just older than the counted window, oldest first.
  const std::uint16_t before = static_cast<std::uint16_t>(first - static_cast<std::uint32_t>(bins));
  for (int k = 0; k < bins; ++k) {
    values[k] = ring.values[static_cast<std::uint16_t>(before + static_cast<std::uint32_t>(k))];
  }
  *count = bins;
  return opt::OPT_DONE;
}

int Fsk4_TestMeasurements(const Fsk4Path& p, float* out) {
  if (!Usable(p)) return 0;
  opt::OptLock rx(*p.rx_mutex);
  if (out != nullptr) *out = p.sh->sre.published;
  return Released(rx);
}

// Raises the same restart flag that Rx_ResetShared sets.
int Fsk4_ConfigSRE(const Fsk4Path& p) {
  if (!Usable(p)) return 0;
  opt::OptLock rx(*p.rx_mutex);
  p.sh->sre.restart = 1;
  return Released(rx);
}

// With NXDN, reencode and ran are stored even when disarming. Disarming moves a parked site back
// to its control channel and resets it. Arming parks a site that is on control or traffic, then
// loads the pattern file.
int Fsk4_ConfigBER(const Fsk4Path& p, int pattern, int on, char reencode, char ran) {
  if (!Usable(p)) return 0;
  const Fsk4Frame& frame = *p.frame;
  const bool in_table = pattern >= 0 && static_cast<unsigned>(pattern) < frame.data_file_count;
  // Arming with a pattern outside the table is refused; disarming needs none.
  if (on != 0 && !in_table) return 0;
  opt::OptLock rx(*p.rx_mutex);
  Fsk4Shared& sh = *p.sh;
  const bool nxdn = sh.variant == Fsk4Variant::kNxdn;
  const Fsk4TrunkHooks& trunk = frame.trunk;
  // The state is read before any change, so re-encoding depends on the site's state on entry: a
  // site that was running is parked here and gets no re-encoding.
  const std::int32_t state_before = TrunkState(p);
  if (nxdn) {
    sh.ber_reencode = static_cast<std::uint8_t>(reencode);
    sh.gen.ran = static_cast<std::uint8_t>(ran);
  }
  if (on == 0) {
    if (nxdn && state_before == kTrunkParked && trunk.set_state != nullptr) {
      trunk.set_state(kTrunkControl);
      if (trunk.reset != nullptr) trunk.reset();
    }
    sh.ber.enabled = 0;
    return Released(rx);
  }
  if (nxdn && (state_before == kTrunkControl || state_before == kTrunkTraffic) &&
      trunk.set_state != nullptr) {
    trunk.set_state(kTrunkParked);
  }
  opt::Ber_ClearResults(sh.ber);
  std::int8_t symbols[opt::kBerMaxSymbols];
  std::int32_t loaded = 0;
  const char* path = frame.data_file != nullptr ? frame.data_file(static_cast<unsigned>(pattern)) : nullptr;
  // An unreadable file leaves a reference of 0 symbols, which the test shows reading 100 percent.
  if (path == nullptr || !opt::Mat_LoadSymbols(path, symbols, opt::kBerMaxSymbols, &loaded)) {
    loaded = 0;
  }
  if (nxdn && reencode != 0 && state_before == kTrunkOff && frame.reencode_flags != nullptr &&
      frame.reencode_flags[pattern] != 0 && frame.reencode_sacch != nullptr && loaded > 0) {
    // Uses the RAN just stored from this call.
    frame.reencode_sacch(symbols, static_cast<std::uint32_t>(loaded), sh.gen.ran);
  }
  opt::Ber_SetReference(sh.ber, symbols, static_cast<std::uint32_t>(loaded), 0);
  sh.ber.enabled = 1;
  return Released(rx);
}

// Reports the bit-error percentage for the current reference under the receive lock; a null
// pointer only takes and releases the lock.
int Fsk4_ProcessBER(const Fsk4Path& p, double* percent) {
  if (!Usable(p)) return 0;
  opt::OptLock rx(*p.rx_mutex);
  if (percent != nullptr) *percent = opt::Ber_Percent(p.sh->ber);
  return Released(rx);
}

}  // namespace fsk4
