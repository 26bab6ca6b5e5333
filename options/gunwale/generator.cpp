/*
 * Builds and plays a six-second transmit cycle of slots, each holding one canned packet turned
 * into an FM burst of 16-bit I/Q pairs. Slots are built lazily: ReadCycle generates any slot whose
 * ready flag is clear before copying its samples. Every setting change clears all flags through
 * Acses_MarkAllSlots, so the next reading shows the new setting. Acses_TxFetch serves each block
 * as the carrier, as the duplex probe, or from the cycle at tx.position. Acses_TxTimingLock turns
 * received first-bit times into the lock and tracked offsets that place the cycle once duplex is
 * locked.
 */
#include "options/gunwale/generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "options/common/option_frame.h"
#include "options/gunwale/files.h"
#include "platform/random.h"

namespace gunwale {

namespace {

constexpr double kSamplesPerBit = kTxRate / kBitRate;  // 4.99219968798752
constexpr int kEdge = static_cast<int>(kBurstEdge);
constexpr double kProbeAgreement = 0.0003;             // s
constexpr int kProbesToLock = 5;
constexpr double kFirstBitDelay = 10.816432657306292;  // samples, half a bit period
constexpr double kTrackHoldoff = 62400.0;              // samples after locking
constexpr double kTrackedMinimum = 1e-8;
constexpr int kMaxErrorBytes = 90;

constexpr double kSmoothHalf[17] = {4.01261e-07, 2.17827e-06, 1.00745e-05, 4.0298e-05, 0.000141043,
                                    0.000435951, 0.00119887,  0.00295106,  0.00653448, 0.013069,
                                    0.0236875,   0.0390147,   0.058522,    0.0800828,  0.100103,
                                    0.114404,    0.119604};
constexpr double kRampRise[30] = {4.7152e-07, 2.6498e-06, 1.2724e-05, 5.3022e-05, 0.00019407,
                                  0.00063002, 0.0018289,  0.0047799,  0.011314,   0.024383,
                                  0.048071,   0.087086,   0.14561,    0.22569,    0.32579,
                                  0.4402,     0.5598,     0.67421,    0.77431,    0.85439,
                                  0.91291,    0.95193,    0.97562,    0.98869,    0.99522,
                                  0.99817,    0.99937,    0.99981,    0.99995,    0.99999};

// The 33 smoothing taps are symmetric, so only taps 0 to 16 are stored and a tap above 16 reads
// entry 32 - t: tap 20 reads entry 12.
double SmoothTap(int t) { return kSmoothHalf[t <= 16 ? t : 32 - t]; }
// Ramp stays 1.0 from index 30 on, so the last three of a rise's 33 samples, and the first three
// of a fall's, pass unchanged.
double Ramp(int k) { return k < 30 ? kRampRise[k] : 1.0; }

// A slot is sent while duplex is still probing, when even/odd is off, or when its index has the
// chosen parity (odd 0 sends slots 0, 2, 4...). In mode 2 a slot is sent only while cycle_counter
// is 0.
bool SlotSent(const GunwaleTxShared& tx, int i) {
  const bool sent = (tx.duplex && !tx.locked) || !tx.even_odd || (tx.odd == 0 && i % 2 == 0) ||
                    (tx.odd != 0 && i % 2 == 1);
  return sent && (tx.mode != 2 || tx.cycle_counter == 0);
}

void InjectBitErrors(std::uint8_t* packet, std::int32_t length, std::int32_t errors) {
  // Errors fall only in the first kMaxErrorBytes bytes after the kTestPayload prefix, at most four
  // per byte. Length kTestPayload + 10 with 50 errors gives 40 flips among 80 bits, and a bit
  // picked twice is flipped back.
  const int m = std::min(kMaxErrorBytes, length - static_cast<int>(kTestPayload));
  if (m <= 0 || errors <= 0) return;
  const int e = std::min(errors, 4 * m);
  for (int k = 0; k < e; ++k) {
    const int b = plat::Rand15() * 8 * m / (plat::kRandMax + 1);
    packet[kTestPayload + b / 8] ^= static_cast<std::uint8_t>(1u << (b % 8));
  }
}

void ReadCycle(GunwaleTxShared& tx, TxWork& work, std::uint32_t position, std::uint32_t n, IqPair* out) {
  if (n == 0) return;
  // Every slot touched by samples position to position + n - 1 is built first: position 5999 and n
  // 2 build slots 0 and 1.
  for (std::uint32_t i = position / kSlotPairs; i <= (position + n - 1) / kSlotPairs && i < kSlots; ++i) {
    if (!tx.ready[i]) {
      GenerateEpochPacket(tx, work, static_cast<int>(i));
      tx.ready[i] = 1;
    }
  }
  std::memcpy(out, tx.cycle + position, n * sizeof(IqPair));
}

void Probe(GunwaleTxShared& tx, TxWork& work, IqPair* samples, std::uint32_t n) {
  // The probe sends slot 0's burst for the first kSlotPairs samples after a reset. It then sends
  // silence until the position passes 2 x kSlotPairs, when the next block restarts it and records
  // its start, in seconds, as probe_time.
  if (tx.position > static_cast<std::int32_t>(2 * kSlotPairs)) {
    tx.probe_time = static_cast<double>(work.counter) / kTxRate;
    tx.position = 0;
  }
  std::memset(samples, 0, n * sizeof(IqPair));
  if (tx.position < static_cast<std::int32_t>(kSlotPairs)) {
    const auto pos = static_cast<std::uint32_t>(tx.position);
    ReadCycle(tx, work, pos, std::min(kSlotPairs - pos, n), samples);
  }
  tx.position += static_cast<std::int32_t>(n);
  work.counter += n;
}

}  // namespace

void Acses_MarkAllSlots(GunwaleTxShared& tx) { std::memset(tx.ready, 0, sizeof tx.ready); }

// Rows and columns are cleared first, so a path that does not fit or a failed load leaves no
// packets to send.
void Acses_LoadCannedPackets(GunwaleTxShared& tx, std::string_view file) {
  char path[kDataPathSize];
  tx.rows = 0;
  tx.columns = 0;
  if (Gunwale_DataPath(file, path)) {
    Mat_LoadVariable(path, kPacketsVariable, tx.canned, kCannedBytes, &tx.rows, &tx.columns);
  }
  Acses_MarkAllSlots(tx);
}

std::size_t Acses_ModulateBurst(const std::uint8_t* data, std::size_t bits, double deviation,
                                std::span<double> work, std::span<Complex> samples) {
  // N is the bits' samples plus kEdge edge samples, truncated: 100 bytes give 800 x
  // 4.99219968798752 + 33 = 4026.76, so N is 4026.
  const auto N = static_cast<std::size_t>(static_cast<double>(bits) * kSamplesPerBit + kEdge);
  // A burst longer than the arrays is made as far as they reach.
  const std::size_t room = work.size() > kBurstEdge ? work.size() - kBurstEdge : 0;
  const std::size_t made = std::min({N, samples.size(), room});
  const std::span<double> steps = work.first(made + kBurstEdge);
  std::fill(steps.begin(), steps.end(), 0.0);
  // Frequency steps: each sample gets the time-weighted mean of the bits over it.
  double t = kEdge;
  for (std::size_t j = 0; j < bits; ++j) {
    const bool one = (data[j / 8] >> (7 - j % 8)) & 1;
    const double d = (one ? 1.0 : -1.0) * deviation * 2.0 * std::numbers::pi / kTxRate;
    const double start = t;
    const double end = t + kSamplesPerBit;
    for (auto i = static_cast<std::size_t>(start); static_cast<double>(i) < end && i < steps.size(); ++i) {
      const double lo = std::max(start, static_cast<double>(i));
      const double hi = std::min(end, static_cast<double>(i + 1));
      steps[i] += d * (hi - lo);
    }
    t = end;
  }
  // Smoothing in place (each output reads only later inputs).
  for (std::size_t k = 0; k <= N && k + 32 < steps.size(); ++k) {
    double s = 0.0;
    for (int g = 0; g < kEdge; ++g) s += SmoothTap(g) * steps[k + static_cast<std::size_t>(g)];
    steps[k] = s;
  }
  std::fill(samples.begin() + static_cast<std::ptrdiff_t>(made), samples.end(), Complex{});
  double phase = 0.0;
  for (std::size_t k = 0; k < made; ++k) {
    phase += steps[k];
    samples[k] = Complex(std::cos(phase), std::sin(phase));
  }
  // The first kEdge samples are scaled up by Ramp(k), and the last kEdge, from N - kEdge, down by
  // Ramp(32 - k); samples past made are skipped.
  for (int k = 0; k < kEdge && static_cast<std::size_t>(k) < N; ++k) {
    const auto up = static_cast<std::size_t>(k);
    const std::size_t down = N - kEdge + up;
    if (up < made) samples[up] *= Ramp(k);
    if (down < made) samples[down] *= Ramp(32 - k);
  }
  return N;
}

void GenerateEpochPacket(GunwaleTxShared& tx, TxWork& work, int i) {
  const std::int32_t L = tx.rows;
  if (i >= std::min(tx.columns, kSlots)) return;
  IqPair* slot = tx.cycle + static_cast<std::size_t>(i) * kSlotPairs;
  // The slot is zeroed before the send test, so an unsent slot is silence.
  std::memset(slot, 0, kSlotPairs * sizeof(IqPair));
  if (!SlotSent(tx, i)) return;
  // Only packets that fit the packet buffer and whose bytes lie in the table.
  if (L <= 0 || L > kMaxCannedPacket) {
    std::fputs("ERROR : test_packet_len > PACKET_BUFFER_LEN !!! in GenerateEpochPacket.\n", stdout);
    return;
  }
  // Packet i starts at byte i x L of the table; a packet reaching past kCannedBytes leaves the
  // slot silent.
  if (static_cast<std::size_t>(i) * L + L > kCannedBytes) return;
  std::uint8_t packet[kMaxCannedPacket];
  std::memcpy(packet, tx.canned + static_cast<std::size_t>(i) * L, static_cast<std::size_t>(L));
  InjectBitErrors(packet, L, tx.bit_errors);
  const std::size_t n =
      Acses_ModulateBurst(packet, static_cast<std::size_t>(L) * 8, tx.deviation, work.burst_steps, work.burst);
  if (n > kSlotPairs) {
    std::fputs("ERROR : prepare_next_slot_transmission overflowed slot_buffer\n", stdout);
  }
  // All kSlotPairs pairs are converted, and the tail past the burst holds the zeros ModulateBurst
  // wrote. Adding 0.5 and truncating turns 0.5 into 16383.5 + 0.5 = 16384.
  for (std::uint32_t k = 0; k < kSlotPairs; ++k) {
    slot[k].I = static_cast<std::int16_t>(std::trunc(work.burst[k].real() * 32767.0 + 0.5));
    slot[k].Q = static_cast<std::int16_t>(std::trunc(work.burst[k].imag() * 32767.0 + 0.5));
  }
}

int Acses_TxFetch(GunwaleTxShared& tx, TxWork& work, IqPair* samples, std::uint32_t* count) {
  const opt::TxFetchRule rule = opt::Opt_TxFetchRule(samples, count, opt::kTxRefuseOverBlockRule);
  if (!rule.fill) {
    // The transmit counter runs on by what a block of the asked count spans.
    if (count != nullptr) work.counter += samples == nullptr ? *count : iq_stream::kTxBlockPairs;
    return rule.result;
  }
  const std::uint32_t n = *count;
  if (!tx.on) {
    std::fill_n(samples, n, kCarrierPair);
    work.counter += n;
    return iq_stream::IQ_DONE;
  }
  if (tx.duplex && !tx.locked) {
    Probe(tx, work, samples, n);
    return iq_stream::IQ_DONE;
  }
  if (tx.duplex && tx.locked) {
    // Only an offset above the minimum is tracked; any other (none yet, or
    // negative) shifts by nothing and the block is silence.
    const bool tracking = tx.tracked_offset > kTrackedMinimum;
    const auto shift =
        tracking ? static_cast<std::uint64_t>(std::trunc(tx.tracked_offset * kTxRate + 0.5)) : 0u;
    // Locked duplex places the cycle by the sample counter shifted back by the tracked offset:
    // counter 300000 and shift 12000 give (300000 - 12000 + 288000) % 288000 = 0, the cycle's
    // start.
    tx.position = static_cast<std::int32_t>((work.counter - shift + kCyclePairs) % kCyclePairs);
    if (!tracking) {
      std::memset(samples, 0, n * sizeof(IqPair));
      work.counter += n;
      return iq_stream::IQ_DONE;
    }
  }
  // c pairs run to the cycle's end. On reaching it, mode 2 counts a cycle and rebuilds every slot,
  // and the remaining n - c pairs come from the cycle's start.
  auto position = static_cast<std::uint32_t>(std::clamp<std::int32_t>(tx.position, 0, kCyclePairs));
  const std::uint32_t c = std::min(n, kCyclePairs - position);
  ReadCycle(tx, work, position, c, samples);
  position += c;
  if (position == kCyclePairs) {
    if (tx.mode == 2) {
      // ConfigGen leaves cycle_counter at -1, so mode 2's slots stay silent until the first wrap
      // makes it 0. The cycle after that is sent, and later ones, counted 1 and up, are silent.
      if (tx.cycle_counter < 0) tx.cycle_counter = -1;
      ++tx.cycle_counter;
      Acses_MarkAllSlots(tx);
    }
    ReadCycle(tx, work, 0, n - c, samples + c);
    position = n - c;
  }
  tx.position = static_cast<std::int32_t>(position);
  *count = n;
  work.counter += n;
  return iq_stream::IQ_DONE;
}

void Acses_TxTimingLock(GunwaleTxShared& tx, TxWork& work, int slot, double S) {
  if (tx.duplex && !tx.locked) {
    // With no probe sent yet, the last measurement is cleared so the next one cannot agree with
    // it.
    if (tx.probe_time < 0.0) {
      work.last_probe = -1e15;
      return;
    }
    // m is the received first bit's time in seconds minus the probe's send time.
    const double m = (S - kFirstBitDelay) / kRxRate - tx.probe_time;
    // A measurement more than kProbeAgreement from the previous one restarts the count at 1. Lock
    // comes at a count of kProbesToLock, so five measurements in a row must agree.
    if (std::fabs(m - work.last_probe) > kProbeAgreement) {
      work.agreeing = 1;
    } else if (++work.agreeing >= kProbesToLock) {
      tx.lock_offset = m;
      tx.locked = 1;
      Acses_MarkAllSlots(tx);
      work.track_after = S + kTrackHoldoff;
      tx.tracked_offset = 0.0;
      work.agreeing = 0;
    }
    work.last_probe = m;
    return;
  }
  if (S < work.track_after) return;
  // t removes the slot's 0.125 s position and the lock offset. It becomes tracked_offset only when
  // it matches the previous t modulo the 6 s cycle within kProbeAgreement: 1.0002 then 7.0001
  // gives 5.9999, above 6 - 0.0003, so it is taken.
  const double t = (S - kFirstBitDelay) / kRxRate - slot * 0.125 - tx.lock_offset;
  const double drift = std::fmod(std::fabs(t - work.last_tracked), 6.0);
  if (drift < kProbeAgreement || drift > 6.0 - kProbeAgreement) tx.tracked_offset = t;
  work.last_tracked = t;
}

void Acses_ConfigGen(GunwaleTxShared& tx, TxWork& work, int ber5, int mode, char even_odd, char odd) {
  // Duplex needs mode 1 with both even/odd and odd set.
  const bool duplex = even_odd != 0 && mode == 1 && odd != 0;
  const auto eo = static_cast<std::uint8_t>(even_odd != 0);
  const auto od = static_cast<std::uint8_t>(odd != 0);
  if (eo != tx.even_odd || od != tx.odd) Acses_MarkAllSlots(tx);
  tx.even_odd = eo;
  tx.odd = od;
  static constexpr std::string_view kFiles[2][2] = {{kPacketsFile, kPacketsEvenOddFile},
                                                   {kPackets5PctFile, kPackets5PctEvenOddFile}};
  Acses_LoadCannedPackets(tx, kFiles[ber5 != 0][eo]);
  tx.mode = mode;
  // A nonzero mode turns the generator on and restarts mode 2's cycle count at -1.
  if (mode != 0) {
    tx.cycle_counter = -1;
    tx.on = 1;
  } else {
    tx.on = 0;
  }
  // Entering duplex restarts probing: position kSlotPairs keeps Probe silent until it passes 2 x
  // kSlotPairs, and probe_time -1 makes TxTimingLock wait for that first probe.
  if (duplex && !tx.duplex) {
    tx.position = static_cast<std::int32_t>(kSlotPairs);
    tx.probe_time = -1.0;
    tx.locked = 0;
    work.last_probe = -1e15;
    work.agreeing = 0;
    Acses_MarkAllSlots(tx);
  }
  tx.duplex = static_cast<std::uint8_t>(duplex);
}

void Acses_ConfigGenBer(GunwaleTxShared& tx, int n) {
  tx.bit_errors = n;
  Acses_MarkAllSlots(tx);
}

// State is 0 without duplex, 2 while probing or locked with no tracked offset, and 3 when locked
// and tracked; waiting is set only while probing.
void Acses_StatusDup(const GunwaleTxShared& tx, int* state, char* waiting) {
  if (state == nullptr || waiting == nullptr) return;
  if (!tx.duplex) {
    *state = 0;
  } else {
    *state = (tx.locked && tx.tracked_offset > kTrackedMinimum) ? 3 : 2;
  }
  *waiting = static_cast<char>(tx.duplex && !tx.locked);
}

}  // namespace gunwale
