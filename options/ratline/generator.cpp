#include "options/ratline/generator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

#include "options/common/option_frame.h"

namespace ratline {

namespace {

constexpr int kBurstSamples = 1438;
constexpr int kEdgeSamples = 46;
constexpr std::array<int, 6> kTable0Starts = {1441, 4321, 7201, 10081, 12961, 14401};
constexpr std::array<int, 6> kTable1Starts = {1, 2881, 5761, 8641, 11521, 15841};
constexpr int kSuperframeSymbols = 2160;
constexpr std::int32_t kOutboundStart = 8630;
constexpr std::int64_t kStepSamples = 30000;
constexpr std::int64_t kMeasureSamples = 150000;
constexpr double kOffsetScale = 0.8;  // receive samples (60000/s) to transmit samples (48000/s)
// The envelope index is taken from a count made positive by four
// superframes (the modulator's delay reaches before the pattern's start).
constexpr std::int64_t kEnvelopeBias = 4 * kTxSuperframe;
// Outbound output, and the carrier sent while it is off, at half scale.
constexpr double kOutboundAmplitude = 0.5;

template <std::size_t N, std::size_t Half>
constexpr std::array<double, N> Mirrored(const std::array<double, Half>& half) {
  std::array<double, N> taps{};
  for (std::size_t k = 0; k < N; ++k) taps[k] = half[k < Half ? k : N - 1 - k];
  return taps;
}

constexpr std::array<double, 16> kCpmHalf = {-4.78891, -17.6616, -32.1294, -36.4902, -15.4711, 47.0493,
                                             164.703,  345.306,  588.222,  882.987,  1209.57,  1540.37,
                                             1843.63,  2087.83,  2246.31,  2301.23};
constexpr std::array<double, 26> kDqpskHalf = {
    0.00018026,  5.02e-05,    -0.00012665, -0.00022768, -0.00016427, 4.876e-05,  0.00027535,
    0.00032599,  9.472e-05,   -0.0003163,  -0.00059651, -0.00041034, 0.00030427, 0.00112303,
    0.00124051,  -1.011e-05,  -0.00239139, -0.00416949, -0.00217239, 0.00725824, 0.0266341,
    0.05567038,  0.09046103,  0.12406969,  0.14851785,  0.1574703};
constexpr auto kCpmPulse = Mirrored<kCpmTaps>(kCpmHalf);
constexpr auto kDqpskFilter = Mirrored<kDqpskTaps>(kDqpskHalf);

// One table: the bursts starting at `starts`, each a raised-cosine rise of
// 46 samples, 1346 samples of gain 1 and the mirrored fall.
std::vector<float> Envelope(const std::array<int, 6>& starts) {
  std::vector<float> table(kTxSuperframe, 0.0f);
  for (int start : starts) {
    for (int k = 0; k < kBurstSamples; ++k) {
      double gain = 1.0;
      if (k < kEdgeSamples) gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (k + 1) / 47.0);
      if (k >= kBurstSamples - kEdgeSamples) {
        gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (kBurstSamples - k) / 47.0);
      }
      table[(start + k) % kTxSuperframe] = static_cast<float>(gain);
    }
  }
  return table;
}

// Two superframes of an outbound signal: the O.153 sequence as symbols with
// the superframe sync across each superframe boundary, at half amplitude.
void BuildOutboundSequence(TxProcess& tx) {
  constexpr int kSymbols = kTxRing / kTxSamplesPerSymbol;
  constexpr std::int8_t kSymbolOfDibit[4] = {1, 3, -1, -3};
  constexpr std::uint64_t kSync = 0x575D57F7FFull;
  std::array<std::uint8_t, 511> seq{};
  for (int k = 0; k < 511; ++k) seq[k] = k < 9 ? 1 : seq[k - 5] ^ seq[k - 9];
  std::vector<std::int8_t> symbols(kSymbols);
  for (int k = 0; k < kSymbols; ++k) {
    const int within = k % kSuperframeSymbols;
    const int sync_symbol = within >= kSuperframeSymbols - 10 ? within - (kSuperframeSymbols - 10)
                            : within < 10                    ? within + 10
                                                             : -1;
    const unsigned dibit = sync_symbol >= 0 ? (kSync >> (2 * (19 - sync_symbol))) & 3u
                                            : (seq[(2 * k) % 511] << 1) | seq[(2 * k + 1) % 511];
    symbols[k] = kSymbolOfDibit[dibit];
  }
  DqpskState st;
  tx.outbound_i.assign(kTxRing, 0.0);
  tx.outbound_q.assign(kTxRing, 0.0);
  Ratline_DqpskModulate(st, symbols.data(), kSymbols, tx.outbound_i.data(), tx.outbound_q.data());
  for (int k = 0; k < kTxRing; ++k) {
    tx.outbound_i[k] *= 0.5;
    tx.outbound_q[k] *= 0.5;
  }
}

std::int16_t ToPair(double v) {
  const double scaled = std::round(v * kTxFullScale);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

std::int32_t StartPosition(std::int32_t link, std::int32_t count) {
  return (link == kGenOutbound && count != 0 && count % kSuperframeSymbols == 0) ? kOutboundStart : 0;
}

}  // namespace

const std::array<double, kCpmTaps>& Ratline_CpmPulse() { return kCpmPulse; }
const std::array<double, kDqpskTaps>& Ratline_DqpskTaps() { return kDqpskFilter; }

void Ratline_TxStart(TxProcess& tx) {
  tx.envelope[0] = Envelope(kTable0Starts);
  tx.envelope[1] = Envelope(kTable1Starts);
  tx.ring_i.assign(kTxRing, 0.0);
  tx.ring_q.assign(kTxRing, 0.0);
  tx.work_i.assign(iq_stream::kTxBlockPairs, 0.0);
  tx.work_q.assign(iq_stream::kTxBlockPairs, 0.0);
  BuildOutboundSequence(tx);
}

void Ratline_CpmModulate(CpmState& st, const std::int8_t* symbols, int s, double* i, double* q) {
  constexpr double kRadiansPerHzSample = 0.0001308996938995747;  // 2 pi / 48000
  for (int k = 0; k < s; ++k) {
    for (int j = 0; j < kTxSamplesPerSymbol; ++j) {
      // The impulse train: the symbol times 8, then seven zeros, all over 24.
      const double x = j == 0 ? symbols[k] * 8.0 / 24.0 : 0.0;
      double f = kCpmPulse[kCpmTaps - 1] * x;
      for (int t = 0; t < kCpmTaps - 1; ++t) f += kCpmPulse[t] * st.history[t];
      std::copy(st.history.begin() + 1, st.history.end(), st.history.begin());
      st.history.back() = x;
      st.phase = std::remainder(st.phase + f * kRadiansPerHzSample, 2.0 * std::numbers::pi);
      const int n = k * kTxSamplesPerSymbol + j;
      i[n] = std::cos(st.phase);
      q[n] = std::sin(st.phase);
    }
  }
}

void Ratline_DqpskModulate(DqpskState& st, const std::int8_t* symbols, int s, double* i, double* q) {
  for (int k = 0; k < s; ++k) {
    st.accumulated = (st.accumulated + symbols[k]) & 7;  // eighths of a turn
    const double phase = static_cast<double>(st.accumulated) * std::numbers::pi / 4.0;
    const double si = std::cos(phase) * kTxSamplesPerSymbol;
    const double sq = std::sin(phase) * kTxSamplesPerSymbol;
    for (int j = 0; j < kTxSamplesPerSymbol; ++j) {
      const double xi = j == 0 ? si : 0.0;
      const double xq = j == 0 ? sq : 0.0;
      double yi = kDqpskFilter[kDqpskTaps - 1] * xi;
      double yq = kDqpskFilter[kDqpskTaps - 1] * xq;
      for (int t = 0; t < kDqpskTaps - 1; ++t) {
        yi += kDqpskFilter[t] * st.hist_i[t];
        yq += kDqpskFilter[t] * st.hist_q[t];
      }
      std::copy(st.hist_i.begin() + 1, st.hist_i.end(), st.hist_i.begin());
      std::copy(st.hist_q.begin() + 1, st.hist_q.end(), st.hist_q.begin());
      st.hist_i.back() = xi;
      st.hist_q.back() = xq;
      const int n = k * kTxSamplesPerSymbol + j;
      i[n] = yi;
      q[n] = yq;
    }
  }
}

namespace {

// The duplex switch of a configuration: byte 1 turns duplex on (with the
// ring's write position set) only while repeating, and off otherwise; byte
// 0 turns it off; any other byte turns it off unless repeating.
void SwitchDuplex(RatlineTxShared& tx, opt::OptMutex& buf_mutex, std::int32_t run, std::uint8_t duplex) {
  if (duplex == 1) {
    if (run != kRunRepeat) {
      tx.duplex_on = 0;
    } else if (tx.duplex_on == 0) {
      opt::OptLock buf(buf_mutex);
      tx.ring_write = kRingWriteAtDuplexOn;
      tx.duplex_on = 1;
    }
  } else if (duplex == 0 || run != kRunRepeat) {
    tx.duplex_on = 0;
  }
}

// Envelope, link and pattern of a new configuration, the playback placed
// at the start position.
void Reconfigure(RatlineTxShared& tx, std::uint32_t pattern, std::uint32_t link, std::int32_t run,
                 std::int32_t envelope, LoadPatternFn load) {
  tx.envelope = envelope;
  tx.link = static_cast<std::int32_t>(link);
  tx.count = 0;
  tx.file = kNoFile;
  if (pattern < 7 && link < 2 && run != kRunOff) {
    tx.file = RatlinePatternMap(pattern, link);
    load(tx.file, tx.pattern, &tx.count);
    tx.count = std::clamp(tx.count, 0, kMaxPatternSymbols);
  }
  if (run == kRunOnce) tx.status = 0;
  tx.start_position = StartPosition(tx.link, tx.count);
  // A start beyond a short outbound pattern's end plays it from its start.
  if (tx.start_position >= tx.count) tx.start_position = 0;
  tx.position = tx.start_position;
}

// The next s pattern symbols (zeros while off or empty); passing the start
// position sets the status byte and ends a single run.
void FetchSymbols(RatlineTxShared& tx, int s, std::int8_t* symbols) {
  for (int k = 0; k < s; ++k) {
    symbols[k] = 0;
    if (tx.run != kRunOff && tx.count > 0) {
      symbols[k] = tx.pattern[tx.position];
      tx.position = (tx.position + 1) % tx.count;
      if (tx.position == tx.start_position) {
        tx.status = 1;
        if (tx.run == kRunOnce) tx.run = kRunOff;
      }
    }
  }
  if (tx.run == kRunOff) tx.position = tx.start_position;
}

// Inbound patterns of whole superframes are shaped into bursts by the
// chosen envelope table, indexed by the pattern position less the
// modulator's delay.
void ShapeBursts(const RatlineTxShared& tx, const TxProcess& proc, int s, int n, double* wi, double* wq) {
  if (!(tx.count > 0 && tx.count % kSuperframeSymbols == 0 && tx.run != kRunOff &&
        (tx.envelope == 0 || tx.envelope == 1))) {
    return;
  }
  const std::vector<float>& env = proc.envelope[tx.envelope];
  const std::int64_t base =
      (static_cast<std::int64_t>(tx.position) - s) * kTxSamplesPerSymbol - kCpmDelay + kEnvelopeBias;
  for (int j = 0; j < n; ++j) {
    const double g = env[static_cast<std::size_t>(((base + j) % kTxSuperframe + kTxSuperframe) % kTxSuperframe)];
    wi[j] *= g;
    wq[j] *= g;
  }
}

// The s symbols as n samples of the configured link into the work buffers.
void Modulate(const RatlineTxShared& tx, TxProcess& proc, const std::int8_t* symbols, int s, int n) {
  double* wi = proc.work_i.data();
  double* wq = proc.work_q.data();
  if (tx.link == kGenInbound) {
    Ratline_CpmModulate(proc.cpm, symbols, s, wi, wq);
    ShapeBursts(tx, proc, s, n, wi, wq);
  } else if (tx.run != kRunOff) {
    Ratline_DqpskModulate(proc.dqpsk, symbols, s, wi, wq);
    for (int j = 0; j < n; ++j) {
      wi[j] *= kOutboundAmplitude;
      wq[j] *= kOutboundAmplitude;
    }
  } else {
    std::fill(wi, wi + n, kOutboundAmplitude);
    std::fill(wq, wq + n, 0.0);
  }
}

// The work buffers' n samples into the transmit ring at its write position.
void WriteRing(RatlineTxShared& tx, TxProcess& proc, opt::OptMutex& buf_mutex, int n) {
  opt::OptLock buf(buf_mutex);
  for (int j = 0; j < n; ++j) {
    proc.ring_i[tx.ring_write] = proc.work_i[j];
    proc.ring_q[tx.ring_write] = proc.work_q[j];
    tx.ring_write = (tx.ring_write + 1) % kTxRing;
  }
}

// n samples from the ring's read position (from the built-in outbound
// sequence while aligning), scaled into the pairs.
void ReadRing(RatlineTxShared& tx, const TxProcess& proc, opt::OptMutex& buf_mutex, IqPair* samples, int n) {
  opt::OptLock buf(buf_mutex);
  const bool aligning = tx.duplex.state == kDuplexAligning;
  const std::vector<double>& ri = aligning ? proc.outbound_i : proc.ring_i;
  const std::vector<double>& rq = aligning ? proc.outbound_q : proc.ring_q;
  for (int j = 0; j < n; ++j) {
    samples[j].I = ToPair(ri[tx.ring_read]);
    samples[j].Q = ToPair(rq[tx.ring_read]);
    tx.ring_read = (tx.ring_read + 1) % kTxRing;
  }
}

}  // namespace

void Ratline_ConfigGen(RatlineTxShared& tx, TxProcess& proc, opt::OptMutex& buf_mutex, std::uint32_t pattern,
                       std::uint32_t link, std::int32_t run, std::int32_t envelope, std::uint8_t duplex,
                       LoadPatternFn load) {
  SwitchDuplex(tx, buf_mutex, run, duplex);
  const bool gone_on = tx.duplex_on != 0 && !proc.duplex_flag;
  tx.run = run;
  if (duplex == 0 || gone_on) Reconfigure(tx, pattern, link, run, envelope, load);
  proc.duplex_flag = tx.duplex_on != 0;
}

int Ratline_TxFetch(RatlineTxShared& tx, TxProcess& proc, opt::OptMutex& buf_mutex, IqPair* samples,
                    std::uint32_t* count) {
  const opt::TxFetchRule rule = opt::Opt_TxFetchRule(samples, count, opt::TxWholeSymbols(kTxSamplesPerSymbol));
  if (!rule.fill) return rule.result;
  const int s = static_cast<int>(*count) / kTxSamplesPerSymbol;
  const int n = s * kTxSamplesPerSymbol;
  if (n == 0) return rule.result;
  std::int8_t symbols[iq_stream::kTxBlockPairs / kTxSamplesPerSymbol];
  FetchSymbols(tx, s, symbols);
  Modulate(tx, proc, symbols, s, n);
  WriteRing(tx, proc, buf_mutex, n);
  ReadRing(tx, proc, buf_mutex, samples, n);
  return rule.result;
}

namespace {

// Each step of the alignment once its deadline has passed.
void AlignStart(RatlineDuplex& d, const DuplexInputs& in, std::int64_t t) {
  if (!in.lock) {
    d.reported = kReportNoLock;
    d.state = kDuplexIdle;
  } else {
    d.reported = kReportAligning;
    d.drift_tracking = 0;
    d.deadline = t + kMeasureSamples;
    d.sub_state = kAlignFirstMeasurement;
  }
}

void AlignFirstMeasurement(RatlineDuplex& d, const DuplexInputs& in, std::int64_t t, std::int64_t p) {
  if (!in.lock) {
    d.reported = kReportNoLock;
    d.measuring = 0;
    d.deadline = p;
  } else {
    d.first_measurement = in.locked_sync % kSuperframe;
    d.measuring = 1;
    d.deadline = t + kMeasureSamples;
    d.sub_state = kAlignSecondMeasurement;
  }
}

// The second measurement moves the read position by the superframe phase
// found, and a superframe further when it would read too close behind the
// write position.
void AlignSecondMeasurement(RatlineTxShared& tx, const DuplexInputs& in, std::int64_t t, std::int64_t p) {
  RatlineDuplex& d = tx.duplex;
  d.measuring = 0;
  if (!in.lock) {
    d.reported = kReportNoLock;
    d.deadline = p;
    return;
  }
  const std::int64_t second = in.locked_sync % kSuperframe;
  std::int64_t diff = second - d.first_measurement;
  if (diff < 0) diff += kSuperframe;
  const auto offset = static_cast<std::int32_t>(static_cast<double>(diff) * kOffsetScale);
  tx.ring_read = (tx.ring_read + offset) % kTxRing;
  constexpr std::int32_t kBlock = iq_stream::kTxBlockPairs;
  if (!(tx.ring_write + kBlock < tx.ring_read) && tx.ring_write < tx.ring_read + 2 * kBlock) {
    tx.ring_read = (tx.ring_read + kTxSuperframe) % kTxRing;
  }
  d.deadline = t + kStepSamples;
  d.sub_state = kAlignSettle;
}

void AlignSettle(RatlineDuplex& d, const DuplexInputs& in, std::int64_t p) {
  d.sub_state = kAlignStart;
  d.deadline = p;
  if (!in.lock) {
    d.reported = kReportNoLock;
  } else {
    d.reported = kReportAligned;
    d.state = kDuplexAligned;
    d.drift_tracking = 1;
  }
}

}  // namespace

namespace {

// The alignment's state as the inbound lock and the duplex switch stand at
// a block: started at the first block, back to idle when aligned without
// lock or switched off, aligning once locked. True when an aligning step is
// due (its deadline passed).
bool FollowLockAndSwitch(RatlineDuplex& d, const DuplexInputs& in, std::int64_t p) {
  if (d.started == 0) {
    d.started = 1;
    d.state = kDuplexIdle;
    d.sub_state = kAlignStart;
    d.reported = kReportOff;
    d.deadline = p;
  }
  if (d.state == kDuplexAligned && (!in.lock || !in.duplex_on)) {
    d.state = kDuplexIdle;
    d.reported = in.lock ? kReportOff : kReportNoLock;
    d.deadline = p;
  }
  if (!in.duplex_on) {
    d.state = kDuplexIdle;
    d.reported = kReportOff;
    d.deadline = p;
    return false;
  }
  if (!in.lock && d.state != kDuplexAligning) {
    d.reported = kReportNoLock;
    d.deadline = p;
    d.sub_state = kAlignStart;
    return false;
  }
  if (in.lock && d.state == kDuplexIdle) {
    d.state = kDuplexAligning;
    d.deadline = p;
    d.sub_state = kAlignStart;
    return false;
  }
  return d.state == kDuplexAligning && in.now > d.deadline;
}

}  // namespace

void Ratline_DuplexStep(RatlineTxShared& tx, opt::OptMutex& buf_mutex, const DuplexInputs& in) {
  opt::OptLock buf(buf_mutex);
  RatlineDuplex& d = tx.duplex;
  const std::int64_t t = in.now;
  const std::int64_t p = t + kStepSamples;
  if (!FollowLockAndSwitch(d, in, p)) return;
  switch (d.sub_state) {
    case kAlignStart:
      AlignStart(d, in, t);
      break;
    case kAlignFirstMeasurement:
      AlignFirstMeasurement(d, in, t, p);
      break;
    case kAlignSecondMeasurement:
      AlignSecondMeasurement(tx, in, t, p);
      break;
    default:  // kAlignSettle
      AlignSettle(d, in, p);
      break;
  }
}

}  // namespace ratline
