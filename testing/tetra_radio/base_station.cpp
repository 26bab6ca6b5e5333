/*
 * Builds test-mode TETRA downlink bursts bit by bit, renders them as sampled baseband, carries the
 * test set's uplink through a modelled RF loop, and reads uplink bursts back out of sampled slots.
 * T1Cell codes and scrambles a payload, then passes 216-bit blocks to NormalDownlinkBurst or
 * SyncDownlinkBurst, which lay out the 510 bits and fill in the phase adjustment bits. DownlinkAir
 * turns each burst into root-raised-cosine shaped symbols whose phase runs on from one AddSlot to
 * the next, so callers add slots in air order and take only samples below complete(). RfLoop
 * resamples 48,000-pair uplink to the receive rate, and LocateUplinkBurst demodulates with the
 * same pulse and dibit mapping.
 */
#include "testing/tetra_radio/base_station.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tetra_radio {

namespace {

// 9.4.4.3.2: training sequences 1, 2 and 3; 9.4.4.3.3 synchronisation
// training sequence; 9.4.4.3.4 frequency correction.
const Bits kN = {1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 0};
const Bits kP = {0, 1, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0};
// kQ supplies both ends of every burst: its bits 10..21 open the burst and its bits 0..9 close it.
const Bits kQ = {1, 0, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1};
const Bits kY = {1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1};

// 5.5.2.2: a dibit's phase change in eighths of a turn.
int Eighths(int b1, int b2) {
  // Dibit 00 gives +1 eighth, 01 gives +3, 10 gives -1 and 11 gives -3, so every symbol turns the
  // phase by an odd number of eighths.
  if (b1 == 0) return b2 == 0 ? 1 : 3;
  return b2 == 0 ? -1 : -3;
}

// Copies from[at, at + count), or from[at, end) when count is left at SIZE_MAX; callers keep the
// range inside `from`.
void Append(Bits& to, const Bits& from, std::size_t at = 0, std::size_t count = SIZE_MAX) {
  const std::size_t end = count == SIZE_MAX ? from.size() : at + count;
  to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(at), from.begin() + static_cast<std::ptrdiff_t>(end));
}

void Check(const Bits& b, std::size_t size, const char* what) {
  if (b.size() != size) throw std::invalid_argument(what);
}

}  // namespace

// Sums the eighths of the dibits from `first` while a whole pair still fits before `last`, then
// picks the dibit whose step makes the total a multiple of 8. For example, a total of 13 gives
// need 3, which is dibit 01, and 13 + 3 = 16. The adjustment bits sit outside the range they
// balance.
Bits PhaseAdjustment(const Bits& burst, std::size_t first, std::size_t last) {
  int total = 0;
  for (std::size_t i = first; i + 1 <= last; i += 2) total += Eighths(burst[i], burst[i + 1]);
  const int need = ((-total) % 8 + 8) % 8;  // odd, as the range holds an odd number of symbols
  switch (need) {
    case 1: return {0, 0};
    case 3: return {0, 1};
    case 5: return {1, 1};
    case 7: return {1, 0};
    default: throw std::logic_error("phase adjustment over an even number of symbols");
  }
}

Bits NormalDownlinkBurst(const Bits& block1, const Bits& aach, const Bits& block2, bool half_slots) {
  Check(block1, 216, "block 1");
  Check(block2, 216, "block 2");
  Check(aach, 30, "broadcast block");
  Bits b;
  b.reserve(510);
  // Layout: 0..11 q, 12..13 HA, 14..229 block 1, 230..243 and 266..281 broadcast block, 244..265
  // training, 282..497 block 2, 498..499 HB, 500..509 q. This matches kBlock1At and kBlock2At.
  Append(b, kQ, 10, 12);
  b.push_back(0);
  b.push_back(0);  // HA, below
  Append(b, block1);
  Append(b, aach, 0, 14);
  Append(b, half_slots ? kP : kN);
  Append(b, aach, 14, 16);
  Append(b, block2);
  b.push_back(0);
  b.push_back(0);  // HB
  Append(b, kQ, 0, 10);
  // HA over symbols 8..122, HB over 123..249 (bits 14..243 and 244..497).
  const Bits ha = PhaseAdjustment(b, 14, 243);
  const Bits hb = PhaseAdjustment(b, 244, 497);
  // The ranges exclude bits 12..13 and 498..499, so writing the adjustment bits after computing
  // them does not change either result.
  b[12] = ha[0];
  b[13] = ha[1];
  b[498] = hb[0];
  b[499] = hb[1];
  return b;
}

// Layout: 0..11 q, 12..13 HC, 14..93 frequency correction, 94..213 BSCH, 214..251 training,
// 252..281 broadcast block, 282..497 SB2, 498..499 HD, 500..509 q.
Bits SyncDownlinkBurst(const Bits& bsch, const Bits& aach, const Bits& sb2) {
  Check(bsch, 120, "BSCH");
  Check(sb2, 216, "SB2 block");
  Check(aach, 30, "broadcast block");
  Bits b;
  b.reserve(510);
  Append(b, kQ, 10, 12);
  b.push_back(0);
  b.push_back(0);  // HC
  Bits fc(80, 0);
  // Bits 8..71 stay 0, so 32 dibits of 00 each turn the phase by +1 eighth, a steady tone between
  // 11 dibits at either end.
  for (std::size_t i = 0; i < 8; ++i) fc[i] = fc[72 + i] = 1;
  Append(b, fc);
  Append(b, bsch);
  Append(b, kY);
  Append(b, aach);
  Append(b, sb2);
  b.push_back(0);
  b.push_back(0);  // HD
  Append(b, kQ, 0, 10);
  // HC over symbols 8..108, HD over 109..249 (bits 14..215 and 216..497).
  const Bits hc = PhaseAdjustment(b, 14, 215);
  const Bits hd = PhaseAdjustment(b, 216, 497);
  b[12] = hc[0];
  b[13] = hc[1];
  b[498] = hd[0];
  b[499] = hd[1];
  return b;
}

// The fields come to 57 bits; resize pads them with zeros to the 124 bits of an SCH/HD block.
Bits BnchTBits(const BnchT& t) {
  Bits b;
  PutField(b, 2, 2);  // MAC PDU type: broadcast
  PutField(b, 0, 2);  // SYSINFO
  PutField(b, t.main_carrier, 12);
  PutField(b, t.band, 4);
  PutField(b, t.offset, 2);
  PutField(b, t.duplex_spacing, 3);
  PutField(b, t.reverse, 1);
  PutField(b, 0, 2);   // secondary control channels
  PutField(b, 1, 3);   // MS_TXPWR_MAX_CELL
  PutField(b, 15, 4);  // RXLEV_ACCESS_MIN
  PutField(b, 15, 4);  // ACCESS_PARAMETER
  PutField(b, 1, 4);   // RADIO_DOWNLINK_TIMEOUT
  PutField(b, t.tx_on, 1);
  PutField(b, t.second_flag, 1);
  PutField(b, t.burst_type, 5);
  PutField(b, t.loop_back, 1);
  PutField(b, t.third_flag, 1);
  PutField(b, t.last_field, 5);
  b.resize(124, 0);
  return b;
}

// tn counts 1..4 here but 0..3 in the PDU. The BSCH's scrambling does not depend on the cell's
// mcc, mnc or colour code, while SB2 and the broadcast block use the cell's.
Bits T1Cell::SyncBurst(unsigned tn, unsigned mn, std::uint32_t aach_info) const {
  SyncPdu sync{1, colour_code, tn - 1, 18, mn, mcc, mnc};
  const Bits bsch = EncodeChannel(Channel::kBsch, SyncPduBits(sync), ScramblingSequence(0, 0, 0, 120));
  const Bits sb2 = EncodeChannel(Channel::kSchHd, BnchTBits(bnch_t), Scrambling(216));
  return SyncDownlinkBurst(bsch, EncodeAach(aach_info, Scrambling(30)), sb2);
}

// The TCH/7.2 bits are only XORed with the cell's 432-bit scrambling, with no channel coding, then
// split 216/216 around training sequence 1.
Bits T1Cell::Tch72Burst(const Bits& payload, std::uint32_t aach_info) const {
  Check(payload, 432, "TCH/7.2 payload");
  const Bits s = Scrambling(432);
  Bits coded(432);
  for (std::size_t i = 0; i < 432; ++i) coded[i] = payload[i] ^ s[i];
  return NormalDownlinkBurst(Bits(coded.begin(), coded.begin() + 216), EncodeAach(aach_info, Scrambling(30)),
                             Bits(coded.begin() + 216, coded.end()), false);
}

// The coded SCH/F block is split in half, one half before and one after training sequence 1.
Bits T1Cell::SchFBurst(const Bits& payload, std::uint32_t aach_info) const {
  const Bits coded = EncodeChannel(Channel::kSchF, payload, Scrambling(432));
  return NormalDownlinkBurst(Bits(coded.begin(), coded.begin() + 216), EncodeAach(aach_info, Scrambling(30)),
                             Bits(coded.begin() + 216, coded.end()), false);
}

// Each SCH/HD block is coded and scrambled on its own, and `true` selects training sequence 2.
Bits T1Cell::HalfSlotBurst(const Bits& block1, const Bits& block2, std::uint32_t aach_info) const {
  return NormalDownlinkBurst(EncodeChannel(Channel::kSchHd, block1, Scrambling(216)),
                             EncodeAach(aach_info, Scrambling(30)),
                             EncodeChannel(Channel::kSchHd, block2, Scrambling(216)), true);
}

// Positions 0..215 map to burst bit 14 + p and 216..431 to 282 + (p - 216). For example, p = 300
// flips burst bit 366.
void FlipPayloadBits(Bits& burst, const std::vector<std::size_t>& positions) {
  for (const std::size_t p : positions) burst[p < 216 ? kBlock1At + p : kBlock2At + (p - 216)] ^= 1;
}

namespace {

constexpr double kPiAir = std::numbers::pi;
constexpr double kSymbolsPerSecond = 18000.0;
// Uplink pairs a second, so an uplink symbol spans 48000 / 18000 ≈ 2.667 pairs.
constexpr double kUplinkRate = 48000.0;

// 5.5.3: the root-raised-cosine pulse, t in symbols.
double Rrc(double t) {
  constexpr double a = 0.35;
  if (std::fabs(t) < 1e-9) return 1.0 - a + 4.0 * a / kPiAir;
  if (std::fabs(std::fabs(4.0 * a * t) - 1.0) < 1e-7) t += 1e-6;
  return (std::sin(kPiAir * t * (1 - a)) + 4 * a * t * std::cos(kPiAir * t * (1 + a))) /
         (kPiAir * t * (1 - 16 * a * a * t * t));
}

// Clamping before rounding makes values beyond the int16 range saturate instead of wrapping.
IqPair PairOf(std::complex<double> v) {
  return IqPair{static_cast<std::int16_t>(std::lround(std::clamp(v.real(), -32768.0, 32767.0))),
                static_cast<std::int16_t>(std::lround(std::clamp(v.imag(), -32768.0, 32767.0)))};
}

}  // namespace

DownlinkAir::DownlinkAir(double rate, double first_symbol_at, double amplitude, double frequency_hz)
    : rate_(rate), first_at_(first_symbol_at), amplitude_(amplitude), frequency_(frequency_hz) {}

// Pulses are cached by the fraction rounded to millionths. Entry m + reach is the pulse at sample
// whole + m, cut off beyond 10 symbols. At 48,000 samples a second, reach = ceil(26.67) + 1 = 28,
// giving 57 samples. The returned reference stays valid because inserting into a std::map moves no
// nodes.
const std::vector<double>& DownlinkAir::PulseAt(double fraction) {
  const long long key = std::llround(fraction * 1e6);
  auto it = pulses_.find(key);
  if (it != pulses_.end()) return it->second;
  const double per_symbol = rate_ / kSymbolsPerSecond;
  const auto reach = static_cast<long>(std::ceil(10.0 * per_symbol)) + 1;
  std::vector<double> pulse(static_cast<std::size_t>(2 * reach + 1));
  for (long m = -reach; m <= reach; ++m) {
    const double t = (static_cast<double>(m) - fraction) / per_symbol;
    pulse[static_cast<std::size_t>(m + reach)] = std::fabs(t) <= 10.0 ? Rrc(t) : 0.0;
  }
  return pulses_.emplace(key, std::move(pulse)).first->second;
}

// Each symbol's pulse is added onto signal_, so neighbouring symbols overlap. phase_ and symbols_
// persist between calls, which keeps the differential phase and the timing continuous across
// bursts. Samples that would fall before 0 are dropped.
void DownlinkAir::AddSlot(const Bits& burst) {
  Check(burst, 510, "downlink burst");
  const double per_symbol = rate_ / kSymbolsPerSecond;
  const auto reach = static_cast<long>(std::ceil(10.0 * per_symbol)) + 1;
  for (std::size_t i = 0; i + 1 < burst.size(); i += 2, ++symbols_) {
    phase_ += Eighths(burst[i], burst[i + 1]) * kPiAir / 4;
    const std::complex<double> symbol = std::polar(amplitude_, phase_);
    const double centre = first_at_ + static_cast<double>(symbols_) * per_symbol;
    const auto whole = static_cast<long>(std::floor(centre));
    const std::vector<double>& pulse = PulseAt(centre - static_cast<double>(whole));
    const long hi = whole + reach;
    if (signal_.size() <= static_cast<std::size_t>(hi)) signal_.resize(static_cast<std::size_t>(hi) + 1);
    for (long n = std::max(0L, whole - reach); n <= hi; ++n) {
      signal_[static_cast<std::size_t>(n)] += symbol * pulse[static_cast<std::size_t>(n - whole + reach)];
    }
  }
}

// A later symbol centred at `next + 10 symbols` or beyond cannot reach below `next`. For example,
// at 48,000 a second with first_at_ = 0, one slot (255 symbols, 680 samples) gives 680 − 26.67, so
// 653.
std::size_t DownlinkAir::complete() const {
  const double per_symbol = rate_ / kSymbolsPerSecond;
  const double next = first_at_ + static_cast<double>(symbols_) * per_symbol - 10.0 * per_symbol;
  return next <= 0 ? 0 : static_cast<std::size_t>(next);
}

// The carrier rotation uses the absolute sample index, so separate Take calls join without a phase
// jump.
std::vector<IqPair> DownlinkAir::Take(std::size_t from, std::size_t count) const {
  std::vector<IqPair> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t n = from + i;
    const std::complex<double> v = n < signal_.size() ? signal_[n] : 0.0;
    out[i] = PairOf(v * std::polar(1.0, 2 * kPiAir * frequency_ * static_cast<double>(n) / rate_));
  }
  return out;
}

RfLoop::RfLoop(double rate, double delay_samples, double frequency_hz)
    : rate_(rate), delay_(delay_samples), frequency_(frequency_hz) {}

void RfLoop::AddUplink(const IqPair* pairs, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) uplink_.emplace_back(pairs[i].I, pairs[i].Q);
}

// Hann-windowed sinc interpolation at the uplink's Nyquist frequency.
constexpr int kLoopTaps = 24;

// A receive sample is complete when all 24 taps above its centre fall within uplink_. That bound
// is last = size − 25, mapped to the receive rate and shifted by the delay.
std::size_t RfLoop::complete() const {
  const double last = static_cast<double>(uplink_.size()) - kLoopTaps - 1;
  const double n = last * rate_ / kUplinkRate + delay_;
  return n <= 0 ? 0 : static_cast<std::size_t>(n);
}

// There are 48 taps, sinc times a Hann window spanning ±24 uplink samples, cached by the fraction
// in millionths. The map is mutable because const Take fills it.
const std::vector<double>& RfLoop::TapsAt(double fraction) const {
  const long long key = std::llround(fraction * 1e6);
  auto it = taps_.find(key);
  if (it != taps_.end()) return it->second;
  std::vector<double> taps(2 * kLoopTaps);
  for (int k = 0; k < 2 * kLoopTaps; ++k) {
    const double x = fraction + (kLoopTaps - 1) - k;  // t minus uplink sample centre - kLoopTaps + 1 + k
    const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPiAir * x) / (kPiAir * x);
    taps[static_cast<std::size_t>(k)] = sinc * (0.5 + 0.5 * std::cos(kPiAir * x / kLoopTaps));
  }
  return taps_.emplace(key, std::move(taps)).first->second;
}

// t maps receive sample n back to uplink time. Taps that fall outside uplink_ are skipped, so
// samples before the delay or past the uplink read near 0.
std::vector<IqPair> RfLoop::Take(std::size_t from, std::size_t count) const {
  std::vector<IqPair> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double n = static_cast<double>(from + i);
    const double t = (n - delay_) * kUplinkRate / rate_;  // in uplink samples
    const auto centre = static_cast<long>(std::floor(t));
    const std::vector<double>& taps = TapsAt(t - static_cast<double>(centre));
    std::complex<double> v = 0.0;
    for (int k = 0; k < 2 * kLoopTaps; ++k) {
      const long m = centre - kLoopTaps + 1 + k;
      if (m < 0 || m >= static_cast<long>(uplink_.size())) continue;
      v += uplink_[static_cast<std::size_t>(m)] * taps[static_cast<std::size_t>(k)];
    }
    out[i] = PairOf(v * std::polar(1.0, 2 * kPiAir * frequency_ * n / rate_));
  }
  return out;
}

std::optional<Bits> ReadUplinkBurst(const std::vector<IqPair>& slot) {
  std::optional<UplinkBurstReading> reading = LocateUplinkBurst(slot);
  if (!reading.has_value()) return std::nullopt;
  return std::move(reading->frame);
}

// The matched filter is cut at 8 symbols: reach = ceil(21.33) = 22 pairs, 45 taps.
std::optional<UplinkBurstReading> LocateUplinkBurst(const std::vector<IqPair>& slot) {
  const double per_symbol = kUplinkRate / kSymbolsPerSecond;
  // The matched filter's output at symbol k of a burst whose symbol 0 lies at sample t0.
  // The filter's taps by the instant's place between two samples (few recur).
  const auto reach = static_cast<long>(std::ceil(8 * per_symbol));
  std::map<long long, std::vector<double>> taps;
  const auto taps_at = [&](double fraction) -> const std::vector<double>& {
    const long long key = std::llround(fraction * 1e6);
    auto it = taps.find(key);
    if (it != taps.end()) return it->second;
    std::vector<double> t(static_cast<std::size_t>(2 * reach + 1));
    for (long m = -reach; m <= reach; ++m) {
      const double x = (static_cast<double>(m) - fraction) / per_symbol;
      t[static_cast<std::size_t>(m + reach)] = std::fabs(x) <= 8.0 ? Rrc(x) : 0.0;
    }
    return taps.emplace(key, std::move(t)).first->second;
  };
  const auto matched = [&](double t0, int k) {
    const double centre = t0 + k * per_symbol;
    const auto whole = static_cast<long>(std::floor(centre));
    const std::vector<double>& t = taps_at(centre - static_cast<double>(whole));
    std::complex<double> v = 0.0;
    const long lo = std::max(0L, whole - reach);
    const long hi = std::min(static_cast<long>(slot.size()) - 1, whole + reach);
    for (long m = lo; m <= hi; ++m) {
      v += std::complex<double>(slot[static_cast<std::size_t>(m)].I, slot[static_cast<std::size_t>(m)].Q) *
           t[static_cast<std::size_t>(m - whole + reach)];
    }
    return v;
  };
  const auto dibit = [&](double t0, int k, std::uint8_t& b1, std::uint8_t& b2) {
    // z carries the phase change from symbol k − 1 to k. The sign of its imaginary part gives b1
    // and the sign of its real part gives b2, the inverse of Eighths: +π/4 gives 00 and −3π/4
    // gives 11.
    const std::complex<double> z = matched(t0, k) * std::conj(matched(t0, k - 1));
    b1 = z.imag() < 0 ? 1 : 0;
    b2 = z.real() < 0 ? 1 : 0;
  };
  // Training sequence bits 254..275: symbols 127..137; a coarse search for
  // the burst, then a fine one around the best place.
  double best_t0 = 0.0;
  int best_score = -1;
  const Bits* best_training = nullptr;
  // Compares the 11 dibits of symbols 127..137 with the 22 training bits, for a score of 0..22.
  const auto score_at = [&](const Bits& training, double t0) {
    int score = 0;
    for (int k = 127; k <= 137; ++k) {
      std::uint8_t b1 = 0, b2 = 0;
      dibit(t0, k, b1, b2);
      score += (b1 == training[2 * (k - 127)]) + (b2 == training[2 * (k - 127) + 1]);
    }
    return score;
  };
  // 201 positions per sequence at half-pair steps. The strict > keeps the earliest of tied places,
  // with kN tried before kP.
  for (const Bits* training : {&kN, &kP}) {
    for (double t0 = -20.0; t0 <= 80.0; t0 += 0.5) {
      const int score = score_at(*training, t0);
      if (score > best_score) {
        best_score = score;
        best_t0 = t0;
        best_training = training;
      }
    }
  }
  if (best_training == nullptr) return std::nullopt;
  // The fine search: the best training match, and among equal matches the
  // most energy at the symbol instants (where the pulses cross without
  // interference).
  const double centre = best_t0;
  double best_energy = -1.0;
  best_score = -1;
  // 17 positions at 1/16-pair steps within ±0.5 of the coarse place. An equal score replaces the
  // best only with more energy, summed over symbols 20, 24, …, 240.
  for (double t0 = centre - 0.5; t0 <= centre + 0.5; t0 += 0.0625) {
    const int score = score_at(*best_training, t0);
    if (score < best_score) continue;
    double energy = 0.0;
    for (int k = 20; k <= 240; k += 4) energy += std::norm(matched(t0, k));
    if (score > best_score || energy > best_energy) {
      best_score = score;
      best_energy = energy;
      best_t0 = t0;
    }
  }
  // At most one of the 22 training bits may differ.
  if (best_score < 21 || best_training == nullptr) return std::nullopt;
  Bits frame(510, 0);
  // Symbols 18..247 fill bits 36..495; every dibit needs the symbol before it, and the other bits
  // stay 0.
  for (int k = 18; k <= 247; ++k) dibit(best_t0, k, frame[2 * k], frame[2 * k + 1]);
  return UplinkBurstReading{std::move(frame), best_t0};
}

}  // namespace tetra_radio
