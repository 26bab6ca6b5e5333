// The 4FSK generator: symbols from a pattern, from the voice loop or from
// the trunked site, shaped by a polyphase interpolator, frequency-modulated
// at 48000 samples/s and scaled to 16-bit pairs; with the rate, deviation and
// filter settings and the voice loop.
#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "options/common/mat_file.h"
#include "options/fsk4/fsk4_internal.h"

namespace fsk4 {
namespace {

constexpr double kPi = std::numbers::pi;
// Phase step in radians for one hertz held over one output pair; multiplied by an instantaneous
// frequency in Hz it gives that pair's phase advance.
constexpr double kRadiansPerHzSample = 2.0 * kPi / kTxRate;

// Turns the lock's Release result into the 1 or 0 that the setters below return as their status.
int Released(opt::OptLock& lock) { return lock.Release() ? 1 : 0; }

// Output pairs per symbol: 10 at 4800 symbols/s, 20 at 2400.
std::uint32_t PairsPerSymbol(const Fsk4Shared& sh) {
  // Only NXDN at 9600 bit/s uses 10 pairs; dPMR always gets 20, whatever rate_9600 holds.
  return sh.variant == Fsk4Variant::kNxdn && sh.rate_9600 != 0 ? 10 : 20;
}

// Makes the transmit buffers and sets up the shaping records; null when
// they cannot be had (the fetch then sends nothing).
std::unique_ptr<TxBuffers> Tx_AllocBuffers(Fsk4Variant variant) {
  // The nothrow allocation yields null instead of throwing; Fsk4_ReadTxIQ then answers every fetch
  // with OPT_BAD_ARGUMENT.
  std::unique_ptr<TxBuffers> tx(new (std::nothrow) TxBuffers{});
  if (tx == nullptr) return tx;
  const auto& p10 = ShapingPrototype10();
  opt::Dsp_FirInit(tx->shape10.Ref(), 10, p10.data(), static_cast<std::uint32_t>(p10.size()), 1);
  // Both 20-pair shapers are built here, so Tx_BuildBlock can follow a change of dpmr_filter from
  // one block to the next.
  for (int choice = 0; choice < 2; ++choice) {
    const auto& p20 = ShapingPrototype20(variant, choice);
    opt::Dsp_FirInit(tx->shape20[choice].Ref(), 20, p20.data(),
                     static_cast<std::uint32_t>(p20.size()), 1);
  }
  return tx;
}

// The newest `captured` decisions of the symbol ring become the pattern,
// oldest first.
void VoiceLoop_CopyToPattern(Fsk4Shared& sh) {
  const std::uint32_t n = std::min(sh.voice.captured, kPatternSymbols);
  // The uint16_t casts make the index wrap modulo 65536, so a capture straddling the wrap still
  // reads oldest first: write 5 and n 10 give first 65531.
  const auto first = static_cast<std::uint16_t>(sh.symbols.write - n);
  for (std::uint32_t k = 0; k < n; ++k) {
    sh.gen.symbols[k] = sh.symbols.decisions[static_cast<std::uint16_t>(first + k)];
  }
  sh.gen.count = n;
  // Clearing captured and position makes playback start at the loop's first symbol, and lets the
  // next arming capture afresh.
  sh.voice.captured = 0;
  sh.gen.position = 0;
}

// The block's n symbols into out; false when there is nothing to send.
bool Tx_NextSymbols(const Fsk4Path& p, std::int8_t* out, std::uint32_t n) {
  Fsk4Shared& sh = *p.sh;
  GeneratorState& g = sh.gen;
  const std::int32_t trunk = TrunkState(p);
  // Trunked NXDN overrides the pattern: a new frame is pulled whenever the current one is used up,
  // and an empty frame gives zero symbols, so this path always returns true.
  if (sh.variant == Fsk4Variant::kNxdn && (trunk == kTrunkControl || trunk == kTrunkTraffic) &&
      p.frame->trunk.next_frame != nullptr) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (g.position >= g.count) {
        g.count = std::min(p.frame->trunk.next_frame(g.symbols), kPatternSymbols);
        g.position = 0;
      }
      out[i] = g.position < g.count ? g.symbols[g.position++] : 0;
    }
    return true;
  }
  // An empty pattern sends nothing, and the fetch reports OPT_BAD_ARGUMENT.
  if (g.count == 0) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    // play 0 sends symbol 0, which adds no phase; play 2 plays the pattern once and then drops to
    // 0 at its end; any other nonzero value repeats it.
    if (g.play != 0) {
      out[i] = g.symbols[g.position++];
    } else {
      out[i] = 0;
    }
    if (g.position >= g.count) {
      g.end_of_pattern = 1;
      g.position = 0;
      if (g.play == 2) g.play = 0;
    }
  }
  // While stopped the position stays at 0, so the next play starts from the pattern's beginning.
  if (g.play == 0) g.position = 0;
  // Playback counts down what is left of the loop.
  if (g.mode == 2) sh.voice.progress = VoiceLoop_Fraction(sh, g.count - g.position);
  return true;
}

// Shapes, modulates and scales n symbols into n x L pairs.
void Tx_BuildBlock(const Fsk4Shared& sh, TxBuffers& tx, const std::int8_t* symbols,
                   std::uint32_t n, IqPair* out) {
  const std::uint32_t l = PairsPerSymbol(sh);
  // Each symbol enters scaled by L: +3 becomes 30 at 10 pairs a symbol.
  for (std::uint32_t i = 0; i < n; ++i) tx.shaping_in[i] = static_cast<double>(symbols[i]) * l;
  // The same filter choice the receive side's symbol filter makes for dPMR.
  opt::Dsp_PolyphaseRef shaper = l == 10 ? tx.shape10.Ref() : tx.shape20[sh.variant == Fsk4Variant::kDpmr && sh.dpmr_filter != 0 ? 1 : 0].Ref();
  const std::uint32_t pairs =
      opt::Dsp_FirRun(shaper, tx.shaping_in, n, tx.modulating, iq_stream::kTxBlockPairs);
  const double u = UnitDeviation(sh);
  for (std::uint32_t j = 0; j < pairs; ++j) {
    const double s = tx.modulating[j];
    // A level of 3 at a unit deviation of 800 Hz is 2400 Hz, so the phase advances 2400 ×
    // kRadiansPerHzSample each pair.
    tx.phase += u * s * kRadiansPerHzSample;
    // One correction keeps the phase in [-π, π] as long as a single step stays below 2π.
    if (tx.phase > kPi) {
      tx.phase -= 2.0 * kPi;
    } else if (tx.phase < -kPi) {
      tx.phase += 2.0 * kPi;
    }
    tx.i[j] = std::cos(tx.phase);
    tx.q[j] = std::sin(tx.phase);
    // The buffer is reused for the frequency trace in Hz that push_mod receives.
    tx.modulating[j] = s * u;
  }
  opt::Tx_ToInt16(out, tx.i, tx.q, pairs);
}

}  // namespace

double UnitDeviation(const Fsk4Shared& sh) {
  // dPMR takes the configured unit (a third of the set deviation); NXDN's outer level ±3 lies at
  // 2400 Hz at 9600 bit/s and at 1050 Hz otherwise.
  if (sh.variant == Fsk4Variant::kDpmr) return sh.dpmr_unit_deviation_hz;
  return sh.rate_9600 != 0 ? 800.0 : 350.0;
}

std::uint32_t VoiceLoop_Capacity(const Fsk4Shared& sh) {
  // The 64-bit product cannot overflow; the clamp maps negative seconds to 0 and caps the loop at
  // kPatternSymbols.
  const std::int64_t want = std::int64_t{sh.voice.seconds} * sh.symbol_rate;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(want, 0, kPatternSymbols));
}

double VoiceLoop_Fraction(const Fsk4Shared& sh, std::uint32_t x) {
  const std::uint32_t capacity = VoiceLoop_Capacity(sh);
  // A zero capacity reports the loop as complete instead of dividing by zero.
  if (capacity == 0) return 1.0;
  const double f = static_cast<double>(x) / capacity;
  return f < 1.0 ? f : 1.0;
}

int Fsk4_ReadTxIQ(const Fsk4Path& p, IqPair* samples, std::uint32_t* count) {
  if (!Usable(p)) return opt::OPT_BAD_ARGUMENT;
  Fsk4Local& local = *p.local;
  Fsk4Shared& sh = *p.sh;
  if (!local.tx_bound) {
    local.tx_bound = true;
    local.tx = Tx_AllocBuffers(sh.variant);
    local.push_mod = opt::Opt_BindSharedDataEntry<opt::ExtWriteModDataFn>(opt::kExtWriteModData);
  }
  // A null count is answered without the mutex.
  if (count == nullptr) return opt::Opt_TxFetchRule(samples, count).result;
  opt::OptLock rxtx(*p.rxtx_mutex);
  const std::uint32_t l = PairsPerSymbol(sh);
  // The fetch is sized in whole symbols of L pairs.
  const opt::TxFetchRule rule = opt::Opt_TxFetchRule(samples, count, opt::TxWholeSymbols(l));
  if (!rule.fill) return rule.result;
  if (local.tx == nullptr) return opt::OPT_BAD_ARGUMENT;
  // An armed voice loop in mode 2 becomes the pattern at the first fetch, and only once per
  // arming.
  if (sh.gen.mode == 2 && sh.voice.armed != 0) {
    sh.voice.armed = 0;
    VoiceLoop_CopyToPattern(sh);
  }
  // For example, 400 pairs at 20 pairs a symbol make 20 symbols.
  const std::uint32_t n = *count / l;
  std::int8_t symbols[kMaxTxSymbols];
  if (!Tx_NextSymbols(p, symbols, n)) return opt::OPT_BAD_ARGUMENT;
  Tx_BuildBlock(sh, *local.tx, symbols, n, samples);
  if (local.push_mod != nullptr) local.push_mod(local.tx->modulating, count);
  return rule.result;
}

int Fsk4_BitRateSet(const Fsk4Path& p, int rate) {
  if (!Usable(p)) return 0;
  opt::OptLock rxtx(*p.rxtx_mutex);
  // Rates of 9600 and above select the fast mode; each 4FSK symbol carries two bits, so 9600 bit/s
  // gives 4800 symbols/s.
  p.sh->rate_9600 = rate > 9599 ? 1 : 0;
  p.sh->symbol_rate = rate / 2;
  return Released(rxtx);
}

int Fsk4_ConfigGen(const Fsk4Path& p, int mode, unsigned pattern, int play, int ran) {
  if (!Usable(p)) return 0;
  opt::OptLock rxtx(*p.rxtx_mutex);
  Fsk4Shared& sh = *p.sh;
  GeneratorState& g = sh.gen;
  const Fsk4Frame& frame = *p.frame;
  const bool nxdn = sh.variant == Fsk4Variant::kNxdn;
  g.mode = mode;
  g.pattern = pattern;
  g.play = play;
  g.position = 0;
  std::uint8_t use_ran = 0;
  if (nxdn) {
    // The user RAN keeps 8 bits, so a value of 64 or more blocks the load below; the site's RAN is
    // masked to 6 bits and always passes.
    g.ran = static_cast<std::uint8_t>(ran & 0xFF);
    use_ran = g.ran;
    if (TrunkState(p) != kTrunkOff && frame.trunk.site_ran != nullptr) {
      use_ran = frame.trunk.site_ran() & 0x3F;
    }
  }
  // When any condition fails, or the load returns no symbols, the previous pattern and its count
  // stay in place.
  if (mode == 0 && pattern < frame.data_file_count && play != 0 && use_ran < 64 &&
      frame.data_file != nullptr) {
    // One static buffer serves every path; it is touched only while rxtx is held.
    static std::int8_t loaded[kPatternSymbols];  // under the mutex
    std::int32_t n = 0;
    const char* path = frame.data_file(pattern);
    if (path != nullptr && opt::Mat_LoadSymbols(path, loaded, kPatternSymbols, &n) && n > 0) {
      std::copy_n(loaded, n, g.symbols);
      g.count = static_cast<std::uint32_t>(n);
      if (nxdn && frame.reencode_flags != nullptr && frame.reencode_flags[pattern] != 0 &&
          frame.reencode_sacch != nullptr) {
        frame.reencode_sacch(g.symbols, g.count, use_ran);
      }
    }
  }
  if (mode == 2) sh.voice.progress = VoiceLoop_Fraction(sh, sh.voice.captured);
  return Released(rxtx);
}

int Fsk4_StatusGen(const Fsk4Path& p, char* status) {
  if (!Usable(p)) return 0;
  return opt::Opt_TakeGenStatus(*p.rxtx_mutex, p.sh->gen.end_of_pattern, status) ? 1 : 0;
}

int Fsk4_TxReset(const Fsk4Path& p) {
  if (!Usable(p)) return 0;
  opt::OptLock rxtx(*p.rxtx_mutex);
  p.sh->gen.position = 0;
  p.sh->voice.progress = VoiceLoop_Fraction(*p.sh, p.sh->voice.captured);
  return Released(rxtx);
}

void Fsk4_ConfigSymDev(const Fsk4Path& p, double hz) {
  // A deviation is a finite size: NaN, infinity or a negative value is ignored.
  if (p.sh != nullptr && std::isfinite(hz) && hz >= 0.0) p.sh->dpmr_unit_deviation_hz = hz / 3.0;
}

void Fsk4_ConfigFilter(const Fsk4Path& p, int choice) {
  if (p.sh != nullptr) p.sh->dpmr_filter = choice;
}

int Fsk4_ConfigVoiceLoop(const Fsk4Path& p, int seconds) {
  if (!Usable(p)) return 0;
  opt::OptLock rxtx(*p.rxtx_mutex);
  p.sh->voice.seconds = seconds;
  p.sh->voice.armed = 1;
  return Released(rxtx);
}

double* Fsk4_VoiceLoopStatus(const Fsk4Path& p, double* progress) {
  // Read without the mutex; the same pointer is returned, including when it is null.
  if (progress != nullptr && p.sh != nullptr) *progress = p.sh->voice.progress;
  return progress;
}

}  // namespace fsk4
