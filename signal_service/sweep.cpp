#include "signal_service/sweep.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/random.h"
#include "platform/shared_data/sheave_data.h"
#include "signal_service/card_access.h"
#include "signal_service/params.h"
#include "signal_service/run_states.h"
#include "signal_service/selectors.h"
#include "signal_service/service.h"
#include "signal_service/service_clock.h"
#include "signal_service/service_locks.h"
#include "signal_service/status_codes.h"
#include "signal_service/tuning.h"

namespace sheave {

namespace {

constexpr double kPointStepHz = 1000000.0;
constexpr std::int32_t kNoPoll = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kPollAfterSweepMs = 25;
constexpr int kYieldEvery = 100;

constexpr std::int64_t kHwSettleBase = 15094;  // added to the settling time, engine units
constexpr std::int64_t kSweepTimeBase = 484416;
constexpr std::int64_t kSweepTimeoutBase = 16137;

// Settling of the receiver before the first point: (base us, extra us) by
// the synthesizer mode.
constexpr std::int64_t kSettleIntegerUs = 150 + 5;
constexpr std::int64_t kSettleFractionalUs = 39850 + 695;

OperationMode Mode() { return ParamSelector<OperationMode>(PARAM_OPERATION_MODE); }
bool Simulating() { return State().Simulation != 0; }

// Register accesses of one sweep: each under MainLock; in simulation none
// reaches the card. Remembers whether any failed.
class SweepRegisters {
 public:
  bool Write(int reg, std::int64_t value) {
    if (simulated_) return true;
    std::lock_guard lock(MainLock);
    if (WriteRegPCI(reg, static_cast<std::int32_t>(static_cast<std::uint32_t>(value))) == WRITE_REG_DONE) return true;
    ok_ = false;
    return false;
  }
  bool Read(int reg, int* value) {
    *value = 0;
    if (simulated_) return true;
    std::lock_guard lock(MainLock);
    if (ReadRegPCI(reg, value) == CARD_OK) return true;
    ok_ = false;
    return false;
  }
  void Sleep(std::uint32_t ms) const {
    if (!simulated_) plat::SleepMs(ms);
  }
  bool ok() const { return ok_; }
  bool simulated() const { return simulated_; }

 private:
  bool simulated_ = Simulating();
  bool ok_ = true;
};

void TuneReceiver(double f) { WriteSynthesizer(REG_RX_NCO, REG_RX_SYNTH, kReceive, f); }
void TuneTransmitter(double f) { WriteSynthesizer(REG_TX_NCO, REG_TX_SYNTH, kTransmit, f); }

// The last table each register sweep wrote into the FPGA.
struct LastHwSweep {
  bool valid = false;
  double start = 0.0;
  int n = 0;
};
struct LastEngineSweep {
  bool valid = false;
  double start = 0.0;
  double step = 0.0;
  int n = 0;
  int k = 0;
};
std::mutex g_last_lock;
LastHwSweep g_last_hw;
LastEngineSweep g_last_engine;
bool g_was_in_mode3 = false;

// Holds the SetFrequency mutex (when it exists) for one sweep.
std::unique_lock<std::recursive_mutex> HoldSetFrequency() {
  std::recursive_mutex* mutex = SetFrequencyMutex();
  if (mutex == nullptr) return {};
  return std::unique_lock(*mutex);
}

// Polls register 18 until `n` points are done, the time-out passes or the
// operation mode leaves the sweep's modes. Returns the points done and
// whether the mode was left.
struct PollResult {
  int done = 0;
  bool mode_left = false;
};
template <typename ModeOk>
PollResult PollPoints(SweepRegisters& regs, int n, std::int64_t dwell, std::int64_t timeout_ms, ModeOk mode_ok) {
  PollResult result;
  if (regs.simulated()) {
    result.done = n;
    return result;
  }
  const auto sleep_ms = static_cast<std::uint32_t>((dwell + 999) / 1000);
  const std::int32_t begin = ServiceClockMs();
  while (true) {
    plat::SleepMs(sleep_ms);
    int done = 0;
    if (regs.Read(REG_SWEEP_POINTS_DONE, &done)) result.done = done;
    if (result.done >= n) break;
    if (!mode_ok()) {
      result.mode_left = true;
      break;
    }
    if (ClockDiffMs(ServiceClockMs(), begin) >= timeout_ms || StopRequested()) break;
  }
  return result;
}

float RegisterFloat(int word) { return std::bit_cast<float>(word); }

// D as a register field: 2^k x 1000000 / 208000, held within 32 bits.
std::int64_t AveragingDwell(int k) {
  const double v = std::trunc(std::ldexp(1000000.0 / 208000.0, k));
  return static_cast<std::int64_t>(std::min(v, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

SweepTiming EngineTiming(int k) {
  if (!FractionalSynthesizer()) return {1089 + (k == 0 ? 369 : 0) + AveragingDwell(k), 1027, 381};
  return {976 + AveragingDwell(k), 913, 0};
}

SweepTiming HardwareTiming() {
  if (!FractionalSynthesizer()) return {1458, 1027, 381};
  return {976, 913, 0};
}

}  // namespace

double SweepPointFrequency(double centre, double width, int n, int i) {
  if (n <= 1) return centre;
  return centre - width * 0.5 + i * (width / (n - 1));
}

void ForgetLastSweeps() {
  std::lock_guard lock(g_last_lock);
  g_last_hw = {};
  g_last_engine = {};
  g_was_in_mode3 = false;
}

namespace {

// ---- steps of the hardware spectrum ----

// Where the receiver starts and when it has settled there.
struct HwStart {
  double start_hz;
  std::int32_t settle_end;  // service clock
};

// Wideband path, receiver to the first point, settling noted; the poll is
// held off while the sweep runs.
HwStart TuneToFirstPoint(SweepRegisters& regs, int n, const SweepTiming& timing) {
  regs.Write(REG_WIDEBAND, 1);
  const double f = ParamValue(PARAM_RX_FREQUENCY);
  const double start = f - n * 500000.0 + 500000.0;
  TuneReceiver(start);
  const std::int64_t settle_us = (FractionalSynthesizer() ? kSettleFractionalUs : kSettleIntegerUs) + timing.dwell;
  const std::int32_t settle_end = ClockAddMs(ServiceClockMs(), static_cast<std::int32_t>((settle_us + 999) / 1000));
  DeferPoll(kNoPoll);
  return {start, settle_end};
}

// Notes this sweep as the FPGA's table; true when the table must be written
// (another start or size than the last one).
bool NoteHwTable(double start, int n) {
  std::lock_guard lock(g_last_lock);
  const bool rewrite = !g_last_hw.valid || g_last_hw.start != start || g_last_hw.n != n;
  g_last_hw = {true, start, n};
  return rewrite;
}

// The receive synthesizer words of the n points 1 MHz apart, the last point
// and the dwell.
void WriteHwTable(SweepRegisters& regs, double start, int n, const SweepTiming& timing) {
  const bool fractional = FractionalSynthesizer();
  for (int i = 0; i < n; ++i) {
    regs.Write(REG_SYNTH_TABLE_INDEX, i);
    regs.Write(REG_RX_WORD_TABLE, ComputeSynthesizerWord(kReceive, fractional, start + i * kPointStepHz).word);
    regs.Sleep(1);
  }
  regs.Write(REG_SWEEP_POINT_INDEX, n - 1);
  regs.Write(REG_SYNTH_TABLE_DWELL, timing.dwell << 5);
  regs.Write(REG_SWEEP_DWELL, timing.dwell << 5);
}

// Starts the synthesizer table and the sweep once the receiver has settled;
// returns the start delay L (engine units) the time-out allows for.
std::int64_t StartHwSweep(SweepRegisters& regs, std::int32_t settle_end, const SweepTiming& timing) {
  int r = 0;
  regs.Read(REG_SWEEP_TIME_BASE, &r);
  const std::int64_t remaining_ms = std::max<std::int32_t>(0, ClockDiffMs(settle_end, ServiceClockMs()));
  const std::int64_t l = remaining_ms * 1000 + kHwSettleBase;
  regs.Write(REG_SYNTH_TABLE_TIMING, l * 32 + r);
  regs.Write(REG_SWEEP_START_TIMING, (timing.dwell + timing.e + timing.a - 30) * 32 + l * 32 + r);
  regs.Sleep(1);
  regs.Write(REG_SYNTH_TABLE_START, 1);
  regs.Write(REG_SWEEP_START, 1);
  return l;
}

// Waits for the points while the receiver stays in mode 0 or 2, then stops
// the sweep; a mode left forgets the table. Returns the points done.
int AwaitHwPoints(SweepRegisters& regs, int n, std::int64_t l, const SweepTiming& timing) {
  const std::int64_t timeout_ms = (n * timing.dwell + l + 999) / 1000 * 2;
  const PollResult poll = PollPoints(regs, n, timing.dwell, timeout_ms, [] {
    const OperationMode m = Mode();
    return m == OperationMode::Receiver || m == OperationMode::Duplex;
  });
  if (poll.mode_left) {
    std::lock_guard lock(g_last_lock);
    g_last_hw = {};
  }
  regs.Write(REG_SYNTH_TABLE_START, 0);
  regs.Write(REG_SWEEP_START, 0);
  return std::clamp(poll.done, 0, n);
}

// ---- steps of the sweep-engine spectrum ----

// What this sweep must redo of the last one: the synthesizers' tuning (a new
// start, or mode 3 newly entered) and the tables (any setting changed).
struct EngineChanges {
  bool retune;
  bool rewrite;
};
EngineChanges NoteEngineTables(double start, double step, int n, int k) {
  std::lock_guard lock(g_last_lock);
  EngineChanges changes;
  changes.retune = !g_was_in_mode3 || !g_last_engine.valid || g_last_engine.start != start;
  changes.rewrite = !g_last_engine.valid || g_last_engine.start != start || g_last_engine.step != step ||
                    g_last_engine.n != n || g_last_engine.k != k;
  g_last_engine = {true, start, step, n, k};
  g_was_in_mode3 = true;
  return changes;
}

// The transmit and receive synthesizer and NCO words of every point, the
// last point and the dwell of each table.
void WriteEngineTables(SweepRegisters& regs, double start, double step, int n, const SweepTiming& timing) {
  const bool fractional = FractionalSynthesizer();
  for (int i = 0; i < n; ++i) {
    const double f = start + i * step;
    const SynthesizerWord tx = ComputeSynthesizerWord(kTransmit, fractional, f);
    const SynthesizerWord rx = ComputeSynthesizerWord(kReceive, fractional, f);
    regs.Write(REG_SYNTH_TABLE_INDEX, i);
    regs.Write(REG_TX_NCO_TABLE_INDEX, i);
    regs.Write(REG_RX_NCO_TABLE_INDEX, i);
    regs.Write(REG_TX_WORD_TABLE, tx.word);
    regs.Write(REG_TX_NCO_TABLE, tx.nco);
    regs.Write(REG_RX_WORD_TABLE, rx.word);
    regs.Write(REG_RX_NCO_TABLE, rx.nco);
    regs.Sleep(1);
  }
  regs.Write(REG_SWEEP_POINT_INDEX, n - 1);
  for (int reg : {REG_SYNTH_TABLE_DWELL, REG_TX_NCO_TABLE_DWELL, REG_RX_NCO_TABLE_DWELL, REG_SWEEP_DWELL}) {
    regs.Write(reg, timing.dwell << 5);
  }
}

// Starts the three tables and the sweep with averaging exponent k; returns
// the poll's time-out in ms.
std::int64_t StartEngineSweep(SweepRegisters& regs, int n, int k, const SweepTiming& timing) {
  int r = 0;
  regs.Read(REG_SWEEP_TIME_BASE, &r);
  const std::int64_t timeout_ms = (timing.dwell * n + kSweepTimeoutBase) / 1000 * 2;
  const std::int64_t base = r + kSweepTimeBase;
  regs.Write(REG_SYNTH_TABLE_TIMING, base);
  regs.Write(REG_TX_NCO_TABLE_TIMING, (timing.a + timing.e + 50) * 32 + base);
  regs.Write(REG_RX_NCO_TABLE_TIMING, (timing.a + timing.e + 50) * 32 + base);
  regs.Write(REG_SWEEP_START_TIMING, (timing.a + timing.e + timing.dwell - 30) * 32 + base);
  regs.Sleep(1);
  for (int reg : {REG_SYNTH_TABLE_START, REG_TX_NCO_TABLE_START, REG_RX_NCO_TABLE_START}) regs.Write(reg, 1);
  regs.Write(REG_SWEEP_START, 2 * k + 1);
  return timeout_ms;
}

// Waits for the points while the generator stays in mode 3, then stops the
// tables and the sweep; a mode left forgets the tables. Returns the points
// done.
int AwaitEnginePoints(SweepRegisters& regs, int n, std::int64_t timeout_ms, const SweepTiming& timing) {
  const PollResult poll = PollPoints(regs, n, timing.dwell, timeout_ms, [] { return Mode() == OperationMode::Generator; });
  if (poll.mode_left) ForgetLastSweeps();
  for (int reg : {REG_SYNTH_TABLE_START, REG_TX_NCO_TABLE_START, REG_RX_NCO_TABLE_START, REG_SWEEP_START}) {
    regs.Write(reg, 0);
  }
  return std::clamp(poll.done, 0, n);
}

// ---- shared last step ----

// Reads the `done` points of a sweep of n into out, each divided by
// `divisor` (a simulated sweep takes `simulated(i)` instead), leaves the
// engine at the last point and marks the points not read; returns the points
// read. A failed access stops the reading; an earlier failure of the sweep
// only makes the result 6200.
template <typename Simulated>
int ReadPoints(SweepRegisters& regs, int n, int done, double divisor, double* out, Simulated simulated) {
  int i = 0;
  for (; i < done; ++i) {
    if (i > 0 && i % kYieldEvery == 0) std::this_thread::yield();
    if (regs.simulated()) {
      out[i] = simulated(i);
      continue;
    }
    int word = 0;
    if (!regs.Write(REG_SWEEP_POINT_INDEX, i) || !regs.Read(REG_SWEEP_POINT_VALUE, &word)) break;
    out[i] = RegisterFloat(word) / divisor;
  }
  regs.Write(REG_SWEEP_POINT_INDEX, n - 1);
  std::fill(out + i, out + n, kUnmeasuredPoint);
  return i;
}

}  // namespace

int RunHardwareSpectrum(int n, double* out, int* measured) {
  *measured = 0;
  n = std::clamp(n, 0, kSweepPointsMax);
  const OperationMode mode = Mode();
  if (n == 0 || (mode != OperationMode::Receiver && mode != OperationMode::Duplex)) {
    std::fill(out, out + n, kUnmeasuredPoint);
    return STREAM_OTHER_ERROR;
  }
  auto hold = HoldSetFrequency();
  SweepRegisters regs;
  const SweepTiming timing = HardwareTiming();

  const HwStart first = TuneToFirstPoint(regs, n, timing);
  if (NoteHwTable(first.start_hz, n)) WriteHwTable(regs, first.start_hz, n, timing);
  const std::int64_t l = StartHwSweep(regs, first.settle_end, timing);
  const int done = AwaitHwPoints(regs, n, l, timing);
  *measured = ReadPoints(regs, n, done, 1.0, out, [n](int i) {
    return i == n / 2 ? kSimulatedHwPeak : plat::Rand15() * 0.00003051850947599719;
  });
  DeferPoll(kPollAfterSweepMs);
  return regs.ok() ? 0 : STREAM_OTHER_ERROR;
}

int RunSweepSpectrum(int n, int k, double* out, int* measured) {
  *measured = 0;
  n = std::clamp(n, 0, kSweepPointsMax);
  const bool in_mode3 = Mode() == OperationMode::Generator;
  if (n == 0 || !in_mode3) {
    std::lock_guard lock(g_last_lock);
    g_was_in_mode3 = in_mode3;
    std::fill(out, out + n, kUnmeasuredPoint);
    return n == 0 ? 0 : STREAM_OTHER_ERROR;
  }
  auto hold = HoldSetFrequency();
  SweepRegisters regs;
  const SweepTiming timing = EngineTiming(k);
  const double centre = ParamValue(PARAM_TX_FREQUENCY);
  const double width = ParamValue(PARAM_SWEEP_68);
  const double start = SweepPointFrequency(centre, width, n, 0);
  const double step = n > 1 ? width / (n - 1) : 0.0;

  const EngineChanges changes = NoteEngineTables(start, step, n, k);
  if (changes.retune) {
    TuneReceiver(start);
    TuneTransmitter(start);
  }
  DeferPoll(kNoPoll);
  if (changes.rewrite) WriteEngineTables(regs, start, step, n, timing);
  const std::int64_t timeout_ms = StartEngineSweep(regs, n, k, timing);
  const int done = AwaitEnginePoints(regs, n, timeout_ms, timing);
  const double averaging = std::ldexp(1.0, 2 * k);  // 4^k
  *measured = ReadPoints(regs, n, done, averaging, out, [](int i) {
    const double v = i % 2 == 1 ? i : 1;
    return v * v;
  });

  TuneReceiver(start);
  TuneTransmitter(start);
  return regs.ok() ? 0 : STREAM_OTHER_ERROR;
}

int Cmd_SpectrumHw(int n) {
  const bool outside = n < 0 || n > kSweepPointsMax;
  const int points = std::min(n, kSweepPointsMax);
  int measured = 0;
  int result = STREAM_OTHER_ERROR;
  if (points > 0) result = RunHardwareSpectrum(points, Get_MagSpectrum_Ptr(), &measured);
  const bool nothing = result == STREAM_OTHER_ERROR && measured == 0;
  Set_FFT_Bins(nothing ? 0 : points);
  if (outside && result == 0) result = STREAM_OVERWRITTEN;
  if (n < 0) result = STREAM_OVERWRITTEN;
  return result;
}

int Cmd_SpectrumSweep(int n, int option) {
  const int points = std::clamp(n, 0, kSweepPointsMax);
  const int k = option & 0xFF;
  int measured = 0;
  const int result = RunSweepSpectrum(points, k, Get_MagSpectrum_Ptr(), &measured);
  Set_FFT_Bins(points);
  return result;
}

}  // namespace sheave
