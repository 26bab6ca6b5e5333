/*
 * Computes the receiver's measurements and traces from a shared log of bursts, their symbol bytes,
 * a ring of symbol values and I/Q samples. Each query keeps in QueryState the key of the newest
 * burst it last used. Ratline_NewBursts counts the keys above that one, and a query runs only when
 * enough are new, then stores the newest key. Ratline_TraceRefresh samples the newest burst into
 * qs.trace and, on odd keys, fits the modulation into rx.results; the distribution, eye and
 * constellation traces subtract the offset from that fit. Ratline_ConfigBER must load a reference
 * before Ratline_QueryBER can count errors; without one it reports 100%.
 */
#include "options/ratline/measure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "options/common/measurements.h"
#include "options/ratline/bursts.h"

namespace ratline {

namespace {

// Written as the power when RF is not valid, and as the deviation when no line can be fitted.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kSlotSymbols = 180;
constexpr int kSlotBits = 360;
constexpr int kBerBursts = 24;
constexpr int kDistributionBursts = 37;
constexpr int kDistributionSymbols = 164;
constexpr int kEyeBursts = 3;
constexpr int kEyeValues = 720;
constexpr int kConstellationMax = 180;
constexpr int kPowerMax = 2404;

// An empty log reports 0, so no remembered key (never below 0) leaves a burst counted as new.
std::int64_t Newest(const RatlineBurstLog& log) { return log.fill > 0 ? log.counter : 0; }

// A key a query remembered, or 0 when the burst counter has restarted below
// it since (a process attaching starts the log's counter over): otherwise
// the query would wait for the counter to pass the old key again.
std::int64_t Remembered(const RatlineBurstLog& log, std::int64_t key) { return key > log.counter ? 0 : key; }

double ValueAt(const RatlineRxShared& rx, std::int32_t start, std::int32_t k) {
  return Ratline_CircleAt(rx.symbol_values, start, k);
}

// Two bits per symbol: sign, then magnitude.
void ToBits(const std::int8_t* symbols, int n, std::uint8_t* bits) {
  // Writes 2 * n entries, so bits must have room for twice the symbol count.
  for (int k = 0; k < n; ++k) {
    bits[2 * k] = static_cast<std::uint8_t>(Ratline_SignBit(symbols[k]));
    bits[2 * k + 1] = static_cast<std::uint8_t>(Ratline_MagnitudeBit(symbols[k]));
  }
}

// What a compared slot is: outbound, inbound, or outbound with the
// symmetric pattern.
enum BerKind : int {
  kBerOutbound = 0,
  kBerInbound = 1,
  kBerSymmetric = 2,
};

// The bit ranges compared of a slot, by kind, placement mode and slot.
struct BitRange {
  int first;
  int count;
};
struct SlotRanges {
  BitRange r[2];
  int n;
};
// Picks the compared bit ranges, with the slot counter taken mod 12. For example, outbound in mode
// 0 compares bits 20..339 of slot 3, bits 56..339 of slot 10 and nothing of slot 4. Inbound in
// mode 0 compares all 360 bits of slot 4 and only bits 0..19 and 170..189 of slot 3.
SlotRanges RangesOf(int kind, int mode, int slot) {
  const SlotRanges none{{{0, 0}, {0, 0}}, 0};
  const SlotRanges payload{{{20, 320}, {0, 0}}, 1};
  const SlotRanges late{{{56, 284}, {0, 0}}, 1};
  const SlotRanges whole{{{0, 360}, {0, 0}}, 1};
  const SlotRanges edges{{{0, 20}, {170, 20}}, 2};
  // Both flags are false for slots 10 and 11, so those slots fall through to their explicit
  // checks.
  const bool even = slot % 2 == 0 && slot < 10;
  const bool odd = slot % 2 == 1 && slot < 10;
  // Any mode other than kSlotMode0, including an undecided one, is treated as kSlotMode1.
  mode = mode == kSlotMode0 ? kSlotMode0 : kSlotMode1;
  switch (kind) {
    case kBerOutbound:
      if (mode == kSlotMode0) return odd ? payload : slot == 10 ? late : none;
      return even ? payload : slot == 11 ? late : none;
    case kBerInbound:
      if (slot >= 10) return whole;
      if (mode == kSlotMode0) return even ? whole : edges;
      return even ? edges : whole;
    case kBerSymmetric:
      if (mode == kSlotMode0) return odd ? payload : slot == 11 ? late : none;
      return even ? payload : slot == 11 ? late : none;
    default:
      return none;
  }
}

// The Phase 2 scrambling sequence for WACN 1, system 1, colour code 1: a
// 44-stage register, stage k output and replaced by itself xor stages k +
// 40, k + 35, k + 29, k + 24 and k + 10 (mod 44).
std::array<std::uint8_t, 12 * kSlotBits> ScramblingSequence(bool jumped) {
  constexpr std::uint64_t kSeed = (1ull << 24) | (1ull << 12) | 1ull;
  std::array<std::uint8_t, 44> reg{};
  // reg[43] takes seed bit 0 and reg[0] takes seed bit 43.
  for (int k = 0; k < 44; ++k) reg[43 - k] = static_cast<std::uint8_t>((kSeed >> k) & 1);
  std::array<std::uint8_t, 12 * kSlotBits> out{};
  // The outbound sequence starts one superframe of inbound bits on: the
  // register's jump is that many steps.
  const int skip = jumped ? 12 * kSlotBits : 0;
  // k walks the register as a ring. Each step outputs reg[k] first, then overwrites it with the
  // xor, so later taps read stages already updated in this pass.
  int k = 0;
  // A jumped sequence runs 4320 steps unrecorded and then records the next 4320.
  for (int step = 0; step < skip + 12 * kSlotBits; ++step) {
    const std::uint8_t bit = reg[k];
    reg[k] = static_cast<std::uint8_t>(reg[k] ^ reg[(k + 40) % 44] ^ reg[(k + 35) % 44] ^ reg[(k + 29) % 44] ^
                                       reg[(k + 24) % 44] ^ reg[(k + 10) % 44]);
    if (step >= skip) out[step - skip] = bit;
    k = (k + 1) % 44;
  }
  return out;
}

// DUIDs (as Ratline_DecodeDuid numbers them) whose slots are scrambled;
// DUIDs 3 and 9 leave an outbound slot's bits 20 to 55 in the clear, DUID 9
// an inbound slot's bits 158 to 199.
constexpr std::array<int, 4> kScrambledDuids = {0, 3, 6, 9};
constexpr int kDuid3 = 3;
constexpr int kDuid9 = 9;

bool InsideScrambled(int kind, int duid, int i) {
  const bool scrambled = std::find(kScrambledDuids.begin(), kScrambledDuids.end(), duid) != kScrambledDuids.end();
  if (kind == kBerSymmetric) return true;
  if (!scrambled) return false;
  if (kind == kBerOutbound) {
    return (i >= 20 && i <= 55 && duid != kDuid3 && duid != kDuid9) || (i >= 56 && i <= 91) ||
           (i >= 94 && i <= 165) || (i >= 168 && i <= 263) || (i >= 266 && i <= 337);
  }
  return (i >= 22 && i <= 93) || (i >= 96 && i <= 157) || (i >= 200 && i <= 263) || (i >= 266 && i <= 337) ||
         (i >= 158 && i <= 199 && duid != kDuid9);
}

// An outbound slot's DUID symbols.
constexpr int kOutboundDuidSymbols[4] = {46, 83, 132, 169};
// The skip rule: an outbound slot of DUID 3 (read after descrambling) or
// DUID 12 (in the clear) whose bits 59, 60 and 61 are 1, 1, 0 is not
// compared.
constexpr int kSkipScrambledDuid = kDuid3;
constexpr int kSkipClearDuid = 12;
constexpr int kSkipBits[3] = {59, 60, 61};

// Reads the DUID from the four DUID symbols. Descrambles a copy, so the bits that CompareSlot then
// compares stay as received.
bool SkippedSlot(const std::int8_t* symbols, const std::uint8_t* bits, int kind, int c) {
  const int duid = Ratline_DecodeDuid(symbols[kOutboundDuidSymbols[0]], symbols[kOutboundDuidSymbols[1]],
                                      symbols[kOutboundDuidSymbols[2]], symbols[kOutboundDuidSymbols[3]]);
  if (duid != kSkipScrambledDuid && duid != kSkipClearDuid) return false;
  std::uint8_t probe[kSlotBits];
  std::copy(bits, bits + kSlotBits, probe);
  if (duid == kSkipScrambledDuid) Ratline_Descramble(probe, kind, duid, c % 12);
  return probe[kSkipBits[0]] == 1 && probe[kSkipBits[1]] == 1 && probe[kSkipBits[2]] == 0;
}

// Compares one slot against the reference; adds errors and bits compared.
void CompareSlot(const RatlineRxShared& rx, const std::int8_t* symbols, int kind, int mode, int c,
                 std::int64_t& errors, std::int64_t& total) {
  // r is the number of whole reference slots. A reference under 180 symbols gives r = 0 and counts
  // nothing.
  const int r = rx.ber.symbols / kSlotSymbols;
  if (r < 1) return;
  std::uint8_t bits[kSlotBits];
  ToBits(symbols, kSlotSymbols, bits);
  if ((kind == kBerOutbound || kind == kBerSymmetric) && SkippedSlot(symbols, bits, kind, c)) return;
  const SlotRanges ranges = RangesOf(kind, mode, c % 12);
  // The slot counter picks the reference slot. With 2160 symbols, r = 12, and counter 14 compares
  // against slot 2, starting at bit 720.
  const int base = (c % r) * kSlotBits;
  for (int k = 0; k < ranges.n; ++k) {
    for (int b = ranges.r[k].first; b < ranges.r[k].first + ranges.r[k].count; ++b) {
      errors += bits[b] != rx.ber.bits[base + b];
    }
    total += ranges.r[k].count;
  }
}

// The modulation fit and peak deviations of one logged burst.
void Modulation(RatlineRxShared& rx, const RatlineBurstRecord& r, const QueryState& qs) {
  // Pairs each received symbol's scaled value (x) with the trace value (y) at that instant.
  // Inbound uses up to 180 symbols. Outbound uses symbols 8..171, each weighted with its two
  // neighbours.
  const std::int8_t* s = rx.symbol_bytes + r.byte_offset;
  const bool inbound = r.link_type == kRxInbound;
  double x[kSlotSymbols], y[kSlotSymbols];
  int n = 0;
  if (inbound) {
    for (int i = 0; i < kSlotSymbols && i < qs.trace_count; ++i, ++n) {
      x[n] = s[i] * 750.0;
      y[n] = qs.trace[i];
    }
  } else {
    for (int i = 8; i < 8 + kDistributionSymbols && i + 1 < kSlotSymbols && i < qs.trace_count; ++i, ++n) {
      x[n] = (345.306 * s[i - 1] + 2301.231 * s[i] + 345.306 * s[i + 1]) / 3.0;
      y[n] = qs.trace[i];
    }
  }
  RatlineResults& res = rx.results;
  const std::optional<opt::LineFit> fit =
      n < 2 ? std::nullopt : opt::FitLine(x, y, static_cast<std::size_t>(n));
  // With fewer than two points, or no fit, offset and peaks keep their previous values.
  if (!fit) {
    res.deviation = kNaN;
    res.error = 100.0;
    return;
  }
  const double b = fit->intercept;
  res.offset = b;
  res.deviation = std::fabs(fit->slope) * (inbound ? 2250.0 : 2992.0);
  // RMS residual as a percentage of the deviation, capped at 100. A zero deviation gives 100.
  res.error = res.deviation > 0.0 ? std::min(fit->rms / res.deviation * 100.0, 100.0) : 100.0;
  const auto [lo, hi] = std::minmax_element(y, y + n);
  // Peaks are measured from the fitted intercept and scaled by 0.001.
  res.pos_peak = (*hi - b) * 0.001;
  res.neg_peak = (*lo - b) * 0.001;
}

// Power over the six newest bursts, when all six are new to this query.
void RecomputePower(RatlineRxShared& rx, QueryState& qs) {
  const RatlineBurstLog& log = rx.log;
  const std::int64_t newest = Newest(log);
  // With fewer than six new bursts, the previous power and power_key stay.
  if (Ratline_NewBursts(log, qs.power_key, 6) < 6) return;
  double sum = 0.0;
  int bursts = 0;
  // Missing records are skipped, and the average is taken over the bursts actually found.
  for (std::int64_t key = newest; key > newest - 6; --key) {
    const RatlineBurstRecord* r = Ratline_FindRecord(log, key);
    if (r == nullptr) continue;
    const bool inbound = r->link_type == kRxInbound;
    // Inbound averages I^2 + Q^2 over 3600 samples from the burst start; outbound over 1440
    // samples from 180 on.
    const std::int32_t from = inbound ? r->start : r->start + 180;
    const int n = inbound ? 3600 : 1440;
    double e = 0.0;
    for (int k = 0; k < n; ++k) {
      const std::int32_t at = (from + k) % kCircle;
      e += rx.i[at] * rx.i[at] + rx.q[at] * rx.q[at];
    }
    sum += e / n;
    ++bursts;
  }
  // Stored even if no record was found, so those six keys are used up.
  qs.power_key = newest;
  // Mean power in dB: 10 log10 of the mean of the per-burst averages.
  if (bursts > 0) rx.results.power = 10.0 * std::log10(sum / bursts);
}

}  // namespace

void Ratline_ClearResults(RatlineResults& r) { r = RatlineResults{}; }

void Ratline_TraceRefresh(RatlineRxShared& rx, QueryState& qs) {
  const std::int64_t n = Newest(rx.log);
  // Refreshes once per new newest key. A counter that restarted below trace_counter counts as new
  // again.
  if (n <= Remembered(rx.log, qs.trace_counter)) return;
  qs.trace_counter = n;
  const RatlineBurstRecord* r = Ratline_FindRecord(rx.log, n);
  if (r == nullptr) return;
  // Takes every tenth symbol value from position 3 (inbound) or 15 (outbound), up to kSlot,
  // keeping at most 180.
  const int first = r->link_type == kRxInbound ? 3 : 15;
  qs.trace_count = 0;
  for (int k = first; k < kSlot && qs.trace_count < kSlotSymbols; k += 10) {
    qs.trace[qs.trace_count++] = ValueAt(rx, r->start, k);
  }
  // Only odd keys refit, so results change on every second burst.
  if (n % 2 == 1) Modulation(rx, *r, qs);
}

int Ratline_NewBursts(const RatlineBurstLog& log, std::int64_t last, int limit) {
  last = Remembered(log, last);
  int count = 0;
  // Walks down from the newest key while above last. A missing record is still counted, then ends
  // the walk. With newest 30, last 25 and limit 6, the count is 5 (keys 30..26).
  for (std::int64_t key = Newest(log); key > last && count < limit; --key) {
    ++count;
    if (Ratline_FindRecord(log, key) == nullptr) break;
  }
  return count;
}

void Ratline_ConfigMon(RatlineRxShared& rx, QueryState& qs, std::uint32_t link_type, std::uint32_t slot_offset) {
  rx.link_type = link_type;
  // Inbound fixes placement mode 0; outbound leaves it undecided.
  rx.slot_mode = link_type == kRxInbound ? kSlotMode0 : kSlotModeUndecided;
  // Low byte mod 6; for example, 0x10A gives 10 % 6 = 4.
  qs.monitor_slot_offset = (slot_offset & 0xFF) % 6;
}

void Ratline_RFMeasurements(RatlineRxShared& rx, QueryState& qs, double* power, double* deviation,
                            double* pos_peak, double* neg_peak, double* offset, double* error) {
  // Only power is recomputed here. The other five values are whatever Modulation last wrote.
  if (rx.rf_valid != 0) {
    RecomputePower(rx, qs);
  } else {
    rx.results.power = kNaN;
  }
  const RatlineResults& r = rx.results;
  if (power != nullptr) *power = r.power;
  if (deviation != nullptr) *deviation = r.deviation;
  if (pos_peak != nullptr) *pos_peak = r.pos_peak;
  if (neg_peak != nullptr) *neg_peak = r.neg_peak;
  if (offset != nullptr) *offset = r.offset;
  if (error != nullptr) *error = r.error;
}

void Ratline_ConfigBER(RatlineRxShared& rx, std::uint32_t pattern, std::int32_t link,
                       void (*load)(int file, std::int8_t* dest, std::int32_t* count)) {
  rx.ber.symbols = 0;
  rx.ber.file = kNoFile;
  // A pattern above 6 or a link outside 0..1 leaves no reference: file kNoFile, 0 symbols, and
  // symmetric unchanged.
  if (pattern > 6 || link < 0 || link > 1) return;
  rx.ber.file = RatlinePatternMap(pattern, static_cast<std::uint32_t>(link));
  rx.ber.link = link;
  // Loads only data files. Other map results keep 0 symbols.
  if (rx.ber.file < static_cast<std::int32_t>(kDataFiles)) {
    std::int8_t symbols[kMaxPatternSymbols];
    std::int32_t count = 0;
    load(rx.ber.file, symbols, &count);
    // Bounds the loader's count to the local buffer and to rx.ber.bits.
    count = std::clamp(count, 0, kMaxPatternSymbols);
    ToBits(symbols, count, rx.ber.bits);
    rx.ber.symbols = count;
  }
  rx.ber.symmetric = pattern == 1 ? 1 : 0;
}

int Ratline_QueryBER(RatlineRxShared& rx, QueryState& qs, float* pct) {
  const RatlineBurstLog& log = rx.log;
  // Needs all 24 newest bursts to be new.
  if (log.fill == 0 || Ratline_NewBursts(log, qs.ber_key, kBerBursts) < kBerBursts) return 1;
  const std::int64_t n = Newest(log);
  const RatlineBurstRecord* p = Ratline_FindRecord(log, n);
  // The newest burst's index sets the counter for the oldest burst's first half. Each half
  // advances it once, and 24 bursts × 2 halves = 48 is one full cycle. For index 0, the halves run
  // 2, 3, …, 47, 0, 1.
  int c = (2 * (p != nullptr ? p->index : 0) + 2) % 48;
  std::int64_t errors = 0, total = 0;
  for (std::int64_t key = n - (kBerBursts - 1); key <= n; ++key) {
    const RatlineBurstRecord* r = Ratline_FindRecord(log, key);
    // A missing record still advances the counter twice, so later halves keep their slot counters.
    for (int h = 0; h < 2; ++h) {
      if (r != nullptr) {
        const int kind =
            r->symmetric != 0 ? kBerSymmetric : (r->link_type == kRxInbound ? kBerInbound : kBerOutbound);
        CompareSlot(rx, rx.symbol_bytes + r->byte_offset + h * kSlotSymbols, kind, r->slot_mode, c, errors, total);
      }
      c = (c + 1) % 48;
    }
  }
  qs.ber_key = n;
  *pct = total == 0 ? 100.0f : static_cast<float>(static_cast<double>(errors) * 100.0 / static_cast<double>(total));
  return 0;
}

int Ratline_QueryDistribution(RatlineRxShared& rx, QueryState& qs, float* bins, int* n) {
  const int asked = *n;
  *n = 0;
  // A count of 0 or less is refused: the bins are the caller's n floats.
  if (asked <= 0) return 1;
  const RatlineBurstLog& log = rx.log;
  if (log.fill == 0 || Ratline_NewBursts(log, qs.distribution_key, kDistributionBursts) < kDistributionBursts) {
    return 1;
  }
  const std::int64_t newest = Newest(log);
  qs.distribution_key = newest;
  // Offset from the latest modulation fit.
  const double offset = rx.results.offset;
  std::fill(bins, bins + asked, 0.0f);
  for (std::int64_t key = newest; key > newest - kDistributionBursts; --key) {
    const RatlineBurstRecord* r = Ratline_FindRecord(log, key);
    if (r == nullptr) continue;
    const bool inbound = r->link_type == kRxInbound;
    // Bins span 6000 (inbound) or 7000 (outbound) centred on the offset. With 100 inbound bins of
    // width 60, offset 0 and value 1000, (1000 + 3000) / 60 = 66.7 goes to bin 66. Values out of
    // range go to the edge bins, and non-finite ones to bin 0.
    const double span = inbound ? 6000.0 : 7000.0;
    const double width = span / asked;
    const int first = inbound ? 85 : 80;
    for (int s = 0; s < kDistributionSymbols; ++s) {
      const double v = ValueAt(rx, r->start, first + 10 * s);
      const double bin = std::floor((v - offset + span / 2.0) / width);
      const int b = std::isfinite(bin) ? static_cast<int>(std::clamp(bin, 0.0, static_cast<double>(asked - 1))) : 0;
      bins[b] += 1.0f;
    }
  }
  // 37 bursts × 164 symbols = 6068 counts; this factor scales them to about 100.
  for (int b = 0; b < asked; ++b) bins[b] *= 0.016479895f;
  *n = asked;
  return 0;
}

void Ratline_ProvideEyeData(RatlineRxShared& rx, QueryState& qs, double* out, int* fresh) {
  const RatlineBurstLog& log = rx.log;
  // Needs a buffer and three new bursts; fresh reports whether out was written.
  const bool ready = out != nullptr && Ratline_NewBursts(log, qs.eye_key, kEyeBursts) >= kEyeBursts;
  if (fresh != nullptr) *fresh = ready ? 1 : 0;
  if (!ready) return;
  const std::int64_t newest = Newest(log);
  qs.eye_key = newest;
  const RatlineBurstRecord* r = Ratline_FindRecord(log, newest);
  // The key is already stored, so a missing record uses up these bursts without output.
  if (r == nullptr) return;
  // Inbound starts five positions earlier; adding kCircle keeps start from going negative.
  const std::int32_t start = r->link_type == kRxInbound ? r->start - 5 + kCircle : r->start;
  const double offset = rx.results.offset;
  for (int k = 0; k < kEyeValues; ++k) {
    // Each of the 720 values averages positions 540 + k and 541 + k, then subtracts the offset.
    out[k] = (ValueAt(rx, start, 540 + k) + ValueAt(rx, start, 540 + k + 1)) / 2.0 - offset;
  }
}

int Ratline_FreqConstellation(RatlineRxShared& rx, QueryState& qs, float* out, int* n) {
  const int asked = *n;
  // A count above 180 returns -1. A non-positive count, or no new burst, returns 1.
  if (asked > kConstellationMax) {
    *n = 0;
    return -1;
  }
  const std::int64_t newest = Newest(rx.log);
  if (asked <= 0 || newest <= Remembered(rx.log, qs.constellation_key)) {
    *n = 0;
    return 1;
  }
  // Stored before the lookup, so a missing record still uses up this burst.
  qs.constellation_key = newest;
  const RatlineBurstRecord* r = Ratline_FindRecord(rx.log, newest);
  if (r == nullptr) {
    *n = 0;
    return 1;
  }
  const bool inbound = r->link_type == kRxInbound;
  // Centres asked points, 10 apart, near 895 (inbound) or 900 (outbound). For 5 points, inbound
  // reads 875..915 and outbound reads 880..920.
  const int first = inbound ? 895 - ((asked - 1) / 2) * 10 : 900 - (asked / 2) * 10;
  for (int k = 0; k < asked; ++k) {
    out[k] = static_cast<float>(ValueAt(rx, r->start, first + 10 * k) - rx.results.offset);
  }
  return 0;
}

int Ratline_QueryPower(RatlineRxShared& rx, QueryState& qs, float* out, int* n) {
  const int asked = *n;
  *n = 0;
  if (asked > kPowerMax) return -1;
  if (asked <= 0) return 1;
  const RatlineBurstLog& log = rx.log;
  const std::int64_t newest = Newest(log);
  const RatlineBurstRecord* p = Ratline_FindRecord(log, newest);
  if (p == nullptr) return 1;
  // Ranges 3..8. For slot offset 0, index 0 needs 8 bursts and index 1 needs 3. The added 600
  // keeps the left operand of % from going negative when the offset exceeds the index.
  const int needed =
      static_cast<int>((p->index - static_cast<std::int64_t>(qs.monitor_slot_offset) + 5 + 600) % 6) + 3;
  const int available = Ratline_NewBursts(log, qs.power_trace_key, needed);
  if (available < needed) return 1;
  const std::int64_t first_key = newest - available + 1;
  // Set one above first_key, so next time only the bursts from first_key + 2 on count as new.
  qs.power_trace_key = newest - available + 2;
  double samples[3 * 3600];
  // Reads the three oldest of these bursts; a missing record contributes zeros.
  for (int b = 0; b < 3; ++b) {
    const RatlineBurstRecord* r = Ratline_FindRecord(log, first_key + b);
    for (int k = 0; k < 3600; ++k) {
      if (r == nullptr) {
        samples[b * 3600 + k] = 0.0;
        continue;
      }
      const std::int32_t at = (r->start + k) % kCircle;
      samples[b * 3600 + k] =
          (rx.i[at] == 0.0 || rx.q[at] == 0.0) ? 0.0 : rx.i[at] * rx.i[at] + rx.q[at] * rx.q[at];
    }
  }
  // Every third sample from 3588. The largest count, 2404, reads index 3588 + 3 × 2403 = 10797,
  // inside the 10800 samples.
  for (int j = 0; j < asked; ++j) out[j] = static_cast<float>(samples[3588 + 3 * j]);
  *n = asked;
  return 0;
}

void Ratline_Descramble(std::uint8_t* bits, int kind, int duid, int slot) {
  // Built once, on first use. The outbound and symmetric kinds both use the jumped sequence.
  static const auto inbound = ScramblingSequence(false);
  static const auto outbound = ScramblingSequence(true);
  const auto& seq = kind == kBerInbound ? inbound : outbound;
  for (int i = 0; i < kSlotBits; ++i) {
    // slot % 12 selects that slot's 360 bits of the sequence. Xoring the same bits twice restores
    // them.
    if (InsideScrambled(kind, duid, i)) bits[i] ^= seq[(slot % 12) * kSlotBits + i];
  }
}

}  // namespace ratline
