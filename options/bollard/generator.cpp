/*
 * Turns a stored symbol pattern into one looping transmit cycle of I/Q pairs and plays it out
 * through the fetch entry. The settings calls only store values and raise `tx.gen.rebuild`; each
 * time the playing stretch runs out, `Bollard_TxFetch` calls `Bollard_RefillTx`. That call asks
 * the duplex state which pattern or silence comes next and rebuilds only when something changed. A
 * build packs the pattern into the burst store, patches the payload, LC, EMB or slot-type fields,
 * and then modulates the bursts into `tx.cycle`. All state lives in the shared `BollardTxShared`,
 * apart from the process-wide modulator work arrays.
 */
#include "options/bollard/generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "options/bollard/duplex.h"
#include "options/bollard/shaping.h"
#include "options/common/mat_file.h"
#include "options/common/measurements.h"

namespace bollard {

namespace {

// With 301 taps this is tap 150, the tap that lands on a symbol's own sample, so shaping adds no
// delay to the cycle.
constexpr unsigned kPulseCentre = kPulseTaps / 2;
constexpr std::int32_t kNoPattern = -1;
constexpr unsigned kRotateSymbols = 6;  // a slot is played from the middle of its CACH
constexpr unsigned kFramePairs = 2 * kSlotPairs;  // 60 ms
constexpr std::int32_t kAlignedLateLimit = 24;   // pairs: later than this waits a frame

std::array<double, kPulseTaps> MakePulseTaps() {
  std::array<double, kPulseTaps> h{};
  Dsp_RootRaisedCosineTaps(h, kTxSamplesPerSymbol, kRollOff);
  return h;
}

// Raised-cosine edge from 0 at n = 0 to 1 at n = 59 (kRampPairs - 1); at n = 29.5 it would be 0.5.
// It is applied to both ends of each sent slot.
std::array<double, kRampPairs> MakeRamp() {
  std::array<double, kRampPairs> r{};
  for (unsigned n = 0; n < kRampPairs; ++n) {
    r[n] = 0.5 - 0.5 * std::cos(std::numbers::pi * n / (kRampPairs - 1));
  }
  return r;
}

// Work arrays of the modulator. Builds run under "Local\Tx_data_mutex", so
// one set per process serves every build.
struct ModulateWork {
  std::int8_t symbols[kSymbolsPerCycle];
  double shaped[kCyclePairs];
  double i[kCyclePairs];
  double q[kCyclePairs];
};
// A single static set keeps the three 17280-double arrays off the stack.
ModulateWork g_work;

// Slot bits of the burst payload: burst bits 0-107 and 156-263.
constexpr unsigned kBurstOffset = 24;
constexpr unsigned kPayloadHalf = 108;
constexpr unsigned kSecondHalf = 156;

// Takes four symbols per byte, most significant dibit first, starting at the store's first byte.
// For example, k = 5 reads byte 1 shifted right by 4.
void ReadSymbols(const BollardTxShared& tx, std::int8_t* out) {
  const std::uint8_t* bits = &tx.bursts[0][0];
  for (unsigned k = 0; k < kSymbolsPerCycle; ++k) {
    out[k] = Dmr_SymbolOfDibit((bits[k / 4] >> (6 - 2 * (k % 4))) & 3u);
  }
}

// Halves always go up: 2.5 gives 3 and -2.5 gives -2, unlike std::round, which gives -3.
std::int32_t RoundHalfUp(double v) { return static_cast<std::int32_t>(std::floor(v + 0.5)); }

}  // namespace

// Built on the first call and shared by every later build.
const std::array<double, kPulseTaps>& Bollard_PulseTaps() {
  static const std::array<double, kPulseTaps> taps = MakePulseTaps();
  return taps;
}

// The length is cleared before the file is tried, so any failure after the index check leaves the
// slot at length 0. BuildBursts then skips it. The recorded length is the column count even when
// fewer bytes are copied: a 2000-column file copies 1728 symbols but records 2000, which
// BuildBursts also refuses.
bool Bollard_LoadPattern(PatternStore& store, unsigned index, const char* path) {
  if (index >= kPatternCount) return false;
  store.length[index] = 0;
  if (path == nullptr) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  const opt::Mat_MatrixPtr m = opt::Mat_Open(f);
  std::fclose(f);
  if (m == nullptr || opt::Mat_ElementSize(m->type) != 1) return false;
  const std::size_t n = std::min<std::size_t>({kSymbolsPerCycle, m->real.size(),
                                               static_cast<std::size_t>(m->columns)});
  std::memcpy(store.symbols[index], m->real.data(), n);
  store.length[index] = m->columns;
  return true;
}

// last_built starts at kNoPattern and left at 0, so the first fetch refills and the first refill
// always builds.
void Bollard_TxClear(BollardTxShared& tx) {
  tx.gen = GeneratorSettings{};
  tx.gen.last_built = kNoPattern;
  tx.lc = LcSettings{1, 1, 0, 0};
  Bollard_DuplexClear(tx.duplex);
  tx.play_position = kPlaySilence;
  tx.left = 0;
  tx.delivered = 0;
}

// The pattern is clamped to kPatternCount, so 9 or 0xFFFFFFFF become a value that RefillTx's range
// check never builds; the cycle already in `tx.cycle` keeps playing. The colour code keeps 8 bits
// here and is cut to 4 at the next refill.
bool Bollard_ConfigGen(BollardTxShared& tx, std::uint32_t pattern, std::uint32_t on,
                       std::uint32_t colour_code, std::int32_t repeater) {
  // Stored whatever the pattern: one outside the table builds nothing when
  // the cycle is built, and on = 0 still switches the generator off.
  tx.gen.pattern = static_cast<std::int32_t>(std::min<std::uint32_t>(pattern, kPatternCount));
  tx.gen.on = static_cast<std::int32_t>(on);
  tx.gen.colour_code = static_cast<std::uint8_t>(colour_code & 0xFF);
  tx.gen.repeater = repeater;
  Bollard_DuplexState(tx);
  tx.gen.rebuild = 1;
  return pattern < kPatternCount;
}

void Bollard_ConfigureTx(BollardTxShared& tx, unsigned type, std::int32_t value) {
  // Flags a rebuild only on a real change, so repeating the same destination costs no build.
  const auto set = [&tx](auto& field, auto v) {
    if (field == v) return;
    field = v;
    tx.gen.rebuild = 1;
  };
  switch (type) {
    case kConfigureDuplex: {
      const std::uint8_t enabled = value != 0 ? 1 : 0;
      if (tx.duplex.enabled == enabled) break;
      tx.duplex.enabled = enabled;
      Bollard_DuplexState(tx);
      tx.gen.rebuild = 1;
      break;
    }
    case kConfigureDestination: set(tx.lc.destination, value); break;
    case kConfigureSource: set(tx.lc.source, value); break;
    case kConfigureEmergency: set(tx.lc.emergency, static_cast<std::uint8_t>(value != 0 ? 1 : 0)); break;
    // Out-of-range priorities are held, for example 9 becomes 3 and -2 becomes 0.
    case kConfigurePriority: set(tx.lc.priority, std::clamp(value, 0, 3)); break;
    // The repeater slot raises no rebuild; it is read by the duplex code.
    case kConfigureRepeaterSlot: tx.duplex.repeater_slot = value <= 0 ? 1 : 2; break;
    default: break;
  }
}

// Serves any count by chaining stretches. For example, 5000 pairs with 3000 left: 3000 pairs come
// from the current stretch, then a refill, then 2000 pairs from the next. `delivered` counts
// silent pairs as well, so it tracks transmit time.
int Bollard_TxFetch(BollardTxShared& tx, IqPair* samples, std::uint32_t* count) {
  const opt::TxFetchRule rule = opt::Opt_TxFetchRule(samples, count, Bollard_TxRule(tx.gen.on != 0));
  if (!rule.fill) return rule.result;
  if (tx.gen.on == 0) {
    *count = 0;
    return iq_stream::IQ_COUNT_CUT;
  }
  std::uint32_t wanted = *count;
  while (wanted > 0) {
    if (tx.left <= 0) Bollard_RefillTx(tx);
    const std::uint32_t n = std::min(wanted, static_cast<std::uint32_t>(tx.left));
    if (tx.play_position == kPlaySilence) {
      std::memset(samples, 0, sizeof(IqPair) * n);
    } else {
      std::memcpy(samples, &tx.cycle[tx.play_position], sizeof(IqPair) * n);
      tx.play_position += static_cast<std::int32_t>(n);
    }
    samples += n;
    wanted -= n;
    tx.left -= static_cast<std::int32_t>(n);
    tx.delivered += n;
  }
  return iq_stream::IQ_DONE;
}

// By default a refill is one whole cycle from pair 0. `probe_tx_time` is zeroed so that it is
// non-zero only while a probe cycle plays.
void Bollard_RefillTx(BollardTxShared& tx) {
  tx.play_position = 0;
  tx.left = kCyclePairs;
  tx.duplex.probe_tx_time = 0.0;
  const double now = Bollard_TxTime(tx);
  std::int32_t p = tx.gen.pattern;
  switch (Bollard_DuplexState(tx)) {
    case kDuplexProbing:
      p = kProbePattern;
      tx.duplex.probe_tx_time = now;
      break;
    case kDuplexWaking:
      p = kWakePattern;
      break;
    // At 48000 pairs per second a frame is 2880 pairs. If d = 10, the cycle starts at its pair 10
    // with 17270 left, so it lines up with the frame. If d = 100, which is past the 24-pair limit,
    // 2780 pairs of silence run to the next frame start instead.
    case kDuplexAligned: {
      // Where in the repeater's 60 ms frame the cycle would start; a
      // remainder before the reference is the same phase of the frame.
      std::int32_t d = RoundHalfUp(std::fmod(now - tx.duplex.reference, kDuplexFrame) * kTxRate);
      // std::fmod keeps the sign of its argument, so times before the reference give a negative d.
      // This folds d into 0 to 2879.
      if (d < 0) d += kFramePairs;
      if (d >= static_cast<std::int32_t>(kFramePairs)) d -= kFramePairs;
      if (d > kAlignedLateLimit) {
        tx.play_position = kPlaySilence;
        tx.left = static_cast<std::int32_t>(kFramePairs) - d;
      } else {
        tx.play_position = d;
        tx.left = static_cast<std::int32_t>(kCyclePairs) - d;
      }
      break;
    }
    case kDuplexWaitProbe:
    case kDuplexWaitWake:
      tx.play_position = kPlaySilence;
      // Silence lasts until start_time. The added 1 keeps left at least 1 when start_time is under
      // a pair ahead, so the fetch loop still advances.
      tx.left = 1 + static_cast<std::int32_t>((tx.duplex.start_time - now) * kTxRate);
      break;
    default:
      break;
  }
  // The running O.153 pattern is rebuilt every cycle so its payload continues the sequence instead
  // of repeating.
  if (tx.gen.rebuild == 0 && p == tx.gen.last_built && p != kRunningO153Pattern) return;
  // For example, a stored colour code of 0x15 becomes 5.
  tx.gen.colour_code &= 15u;
  // With the generator off or the pattern outside the table nothing is built, but last_built still
  // records p, so the same p is not retried until the next rebuild flag.
  if (tx.gen.on != 0 && p >= 0 && p < static_cast<std::int32_t>(kPatternCount)) {
    Bollard_BuildBursts(tx, p, kPatterns[static_cast<unsigned>(p)].slot_word, tx.gen.colour_code);
  }
  tx.gen.last_built = p;
  tx.gen.rebuild = 0;
}

// Order matters: packing overwrites the whole burst store from the pattern, the field patches then
// edit it, and modulation reads the finished bursts.
void Bollard_BuildBursts(BollardTxShared& tx, std::int32_t p, std::uint32_t w, unsigned c) {
  const auto index = static_cast<unsigned>(p);
  if (tx.patterns.length[index] != static_cast<std::int32_t>(kSymbolsPerCycle)) return;
  Dmr_PackSymbols(tx.patterns.symbols[index], kSymbolsPerCycle, &tx.bursts[0][0], 0);
  if (p == kRunningO153Pattern) Bollard_InsertPn9(tx);
  if (w == kSlotWordVoice) {
    Bollard_SetVoiceLc(tx);
    Dmr_SetEmb(tx, c);
  } else {
    Bollard_SetSlotTypes(tx, c);
  }
  Bollard_Modulate(tx, w);
}

// Fills the payload of slots 0, 2, …, 10 and carries the sequence position across cycles; a
// position outside the period restarts at 0. For example, payload bit k = 108 goes to burst bit 24
// + 156 = 180.
void Bollard_InsertPn9(BollardTxShared& tx) {
  std::int32_t pos = tx.gen.o153_position;
  if (pos < 0 || pos >= static_cast<std::int32_t>(kO153Period)) pos = 0;
  for (unsigned slot = 0; slot < kSlotsPerCycle; slot += 2) {
    for (unsigned k = 0; k < kPayloadBits; ++k) {
      const unsigned bit = kBurstOffset + (k < kPayloadHalf ? k : k - kPayloadHalf + kSecondHalf);
      Bits_SetField(tx.bursts[slot], bit, 1, kO153[static_cast<unsigned>(pos)]);
      pos = (pos + 1) % static_cast<std::int32_t>(kO153Period);
    }
  }
  tx.gen.o153_position = pos;
}

// Decodes the LC carried by bursts 0, 2, …, 10. A call type other than group or unit-to-unit voice
// is replaced by 0. Addresses are written big-endian: destination 0x123456 gives bytes 3 to 5 =
// 0x12, 0x34, 0x56. The options byte keeps bits 2 to 6; emergency with priority 3 and those bits
// clear gives 0x83. The re-encoded four fragments go to bursts 2, 4, 6 and 8 at bit 116.
void Bollard_SetVoiceLc(BollardTxShared& tx) {
  std::uint8_t superframe[6][kBurstBytes];
  for (unsigned j = 0; j < 6; ++j) std::memcpy(superframe[j], TxBurst(tx, 2 * j), kBurstBytes);
  EmbeddedLc lc = Dmr_DecodeEmbeddedLc(superframe);
  constexpr std::uint8_t kFlcoGroupVoice = 0;
  constexpr std::uint8_t kFlcoUnitToUnit = 3;
  const std::uint8_t flco = lc.bytes[0] & 0x3F;
  if (flco != kFlcoGroupVoice && flco != kFlcoUnitToUnit) {
    lc.bytes[0] = 0;
    lc.bytes[1] = 0;
  }
  const auto put24 = [&](unsigned at, std::int32_t v) {
    lc.bytes[at] = static_cast<std::uint8_t>(v >> 16);
    lc.bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
    lc.bytes[at + 2] = static_cast<std::uint8_t>(v);
  };
  put24(3, tx.lc.destination);
  put24(6, tx.lc.source);
  std::uint8_t& options = lc.bytes[2];
  options = static_cast<std::uint8_t>((options & 0x7C) | (tx.lc.emergency != 0 ? 0x80 : 0) |
                                      (tx.lc.priority & 3));
  const std::array<std::uint32_t, 4> fragments = Dmr_EncodeEmbeddedLc(lc.bytes);
  for (unsigned f = 0; f < 4; ++f) Bits_SetField(TxBurst(tx, 2 + 2 * f), 116, 32, fragments[f]);
}

void Dmr_SetEmb(BollardTxShared& tx, unsigned colour_code) {
  constexpr unsigned kLcss[4] = {1, 3, 3, 2};  // slots 2, 4, 6, 8
  // Slot 10 keeps the LCSS it already carries; only its colour code changes.
  for (unsigned f = 0; f < 4; ++f) Dmr_WriteEmb(TxBurst(tx, 2 + 2 * f), colour_code, kLcss[f]);
  std::uint8_t* last = TxBurst(tx, 10);
  Dmr_WriteEmb(last, colour_code, Dmr_ReadEmb(last).lcss);
}

void Bollard_SetSlotTypes(BollardTxShared& tx, unsigned colour_code) {
  // The data type of slot 0 is written, with the new colour code, into all 12 slots.
  const unsigned data_type = Dmr_ReadSlotType(TxBurst(tx, 0)).data_type;
  for (unsigned slot = 0; slot < kSlotsPerCycle; ++slot) {
    Dmr_SetSlotType(TxBurst(tx, slot), colour_code, data_type);
  }
}

void Bollard_Modulate(BollardTxShared& tx, std::uint32_t w) {
  ModulateWork& work = g_work;
  std::int8_t symbols[kSymbolsPerCycle];
  ReadSymbols(tx, symbols);
  for (unsigned k = 0; k < kSymbolsPerCycle; ++k) {
    // Plays the cycle starting 6 symbols in: work.symbols[0] is symbol 6.
    work.symbols[k] = symbols[(k + kRotateSymbols) % kSymbolsPerCycle];
  }
  // The impulse train (symbol i at sample 10 i) through the pulse-shaping
  // filter, circularly: the cycle repeats.
  const std::array<double, kPulseTaps>& h = Bollard_PulseTaps();
  std::fill(std::begin(work.shaped), std::end(work.shaped), 0.0);
  for (unsigned k = 0; k < kSymbolsPerCycle; ++k) {
    const double s = work.symbols[k];
    const unsigned centre = k * kTxSamplesPerSymbol;
    for (unsigned t = 0; t < kPulseTaps; ++t) {
      // Wraps the filter around the cycle end: symbol 0 at tap 0 lands at (0 + 17280 + 0 - 150)
      // mod 17280 = 17130.
      const unsigned n = (centre + kCyclePairs + t - kPulseCentre) % kCyclePairs;
      work.shaped[n] += s * h[t];
    }
  }
  double sum = 0.0;
  for (unsigned n = 0; n < kCyclePairs; ++n) {
    // The running sum integrates frequency into phase, so the FM phase stays continuous from pair
    // to pair.
    sum += work.shaped[n];
    work.i[n] = std::cos(kTxPhaseStep * sum);
    work.q[n] = std::sin(kTxPhaseStep * sum);
  }
  if (w != kSlotWordContinuous) {
    static const std::array<double, kRampPairs> ramp = MakeRamp();
    for (unsigned slot = 0; slot < kSlotsPerCycle; ++slot) {
      const unsigned first = slot * kSlotPairs;
      // Slots whose bit in the slot word is clear are sent as zeros; sent slots fade in and out
      // over 60 pairs at each end.
      if (((w >> slot) & 1u) == 0) {
        std::fill(work.i + first, work.i + first + kSlotPairs, 0.0);
        std::fill(work.q + first, work.q + first + kSlotPairs, 0.0);
        continue;
      }
      for (unsigned n = 0; n < kRampPairs; ++n) {
        const unsigned rise = first + n;
        const unsigned fall = first + kSlotPairs - 1 - n;
        work.i[rise] *= ramp[n];
        work.q[rise] *= ramp[n];
        work.i[fall] *= ramp[n];
        work.q[fall] *= ramp[n];
      }
    }
  }
  opt::Tx_ToInt16(tx.cycle, work.i, work.q, kCyclePairs);
}

}  // namespace bollard
