#include "signal_service/tuning.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "platform/clock.h"
#include "platform/random.h"
#include "platform/shared_data/sheave_data.h"
#include "signal_service/card_access.h"
#include "signal_service/library_binding.h"
#include "signal_service/params.h"
#include "signal_service/run_states.h"
#include "signal_service/rx_chain.h"
#include "signal_service/selectors.h"
#include "signal_service/service.h"
#include "signal_service/service_clock.h"
#include "signal_service/service_locks.h"
#include "signal_service/status_codes.h"
#include "signal_service/threads.h"

namespace sheave {

namespace {

constexpr double kTwoTo24 = 16777216.0;
constexpr double kTwoTo32 = 4294967296.0;
constexpr double kFrequencyMax = 3000000000.0;
constexpr std::int32_t kSynthesizerPollDelayMs = 25;

constexpr double kSpanMin = 5591.0;
constexpr double kSpanMax = 3000000000.0;

// Synthesizer constants: channel offset, IF and NCO clock of each direction.
struct SynthesizerPlan {
  int channel_offset;
  double if_hz;
  double nco_clock_hz;
};
constexpr SynthesizerPlan kRxPlan{3970, 10000000.0, 30000000.0};
constexpr SynthesizerPlan kTxPlan{3973, 13000000.0, 60000000.0};

constexpr int kStageBits = 5;
constexpr std::uint32_t kStageMax = 31;
constexpr int kTxCoarseFrom = 32;
constexpr int kTxStepMax = 31;
constexpr std::uint32_t kAllAttenuation = 0xFFFFFFFFu;
// Fine level words of register 46 for 0.0 .. 0.9 dB.
constexpr std::array<std::uint32_t, 10> kTxFineWords = {1023, 1007, 991, 975, 960, 944, 929, 914, 899, 885};
// Coarse generator attenuation steps, from bit 0 upward.
constexpr std::array<int, 4> kCoarseSteps = {30, 20, 20, 20};

constexpr double kReg24Scale = 169.02462204282946;
constexpr double kMeterScale = 0.005916297802734374;
constexpr double kSimMeterScale = 0.00003051850947599719;
constexpr std::uint32_t kStrobeMs = 5;

int Write(int reg, std::int32_t value) { return WriteRegPCI(reg, value); }
bool Done(int write_result) { return write_result == WRITE_REG_DONE; }

// Thread run states and keying of one operation mode.
struct ModeRow {
  std::int8_t rx;
  std::int8_t tx;
  bool keyed;
};
constexpr std::array<ModeRow, kOperationModeCount> kModes = {{
    {kRunProcess, kRunIdle, false},     // 0 receiver
    {kRunProcess, kRunProcess, true},   // 1 duplex, keyed
    {kRunProcess, kRunProcess, false},  // 2 duplex
    {kRunIdle, kRunProcess, true},      // 3 generator alone
    {kRunProcess, kRunProcess, false},  // 4 CF analyzer
    {kRunIdle, kRunProcess, true},      // 5 generator alone
}};
constexpr ModeRow kOtherMode{kRunIdle, kRunProcess, true};

// Unkeyed: a wanted key pulse stays; otherwise the state drops to idle and a
// keyed receiver is released.
void Unkey() {
  std::int32_t state = KeyingState.load();
  while (state != kKeyingPulse && !KeyingState.compare_exchange_weak(state, kKeyingIdle)) {
  }
  if (state == kKeyingPulse) return;
  if (ReceiverKeyed.load() != 0) {
    std::lock_guard lock(MainLock);
    Write(REG_RX_KEY, 0);
    ReceiverKeyed = 0;
  }
}

int Strobe(int reg) {
  std::lock_guard lock(MainLock);
  const int on = Write(reg, 1);
  plat::SleepMs(kStrobeMs);
  const int off = Write(reg, 0);
  return Done(on) && Done(off) ? WRITE_REG_DONE : WRITE_REG_REFUSED;
}

}  // namespace

SynthesizerWord ComputeSynthesizerWord(bool tx, bool fractional, double f_hz) {
  const SynthesizerPlan& plan = tx ? kTxPlan : kRxPlan;
  // Held within the tuning range before any integer conversion.
  const double f = std::isnan(f_hz) ? 0.0 : std::clamp(f_hz, 0.0, kFrequencyMax);
  const double m = std::trunc(f * 1e-6 + 0.5);
  const double k = m + plan.channel_offset;
  SynthesizerWord out{static_cast<std::uint32_t>(k), 0};
  double error_hz = 0.0;
  if (fractional) {
    const double n = k / 60.0;
    const double i = std::trunc(n);
    const double frac = std::round((n - i) * kTwoTo24);
    out.word = (static_cast<std::uint32_t>(i) << 24) | static_cast<std::uint32_t>(frac);
    error_hz = ((i + frac / kTwoTo24) * 30.0 - k / 2.0) * 2000000.0;
  }
  const double nco = std::trunc((plan.if_hz - (f - (m * 1000000.0 + error_hz))) / plan.nco_clock_hz * kTwoTo32);
  out.nco = static_cast<std::uint32_t>(static_cast<std::int64_t>(nco));
  return out;
}

bool FractionalSynthesizer() { return ParamValue(PARAM_REG87) >= kFractionalModeFrom; }

int WriteSynthesizer(int ncoReg, int synthReg, bool tx, double f_hz) {
  const SynthesizerWord w = ComputeSynthesizerWord(tx, FractionalSynthesizer(), f_hz);
  DeferPoll(kSynthesizerPollDelayMs);
  std::lock_guard lock(MainLock);
  const int word = Write(synthReg, static_cast<std::int32_t>(w.word));
  const int nco = Write(ncoReg, static_cast<std::int32_t>(w.nco));
  return Done(word) && Done(nco) ? WRITE_REG_DONE : WRITE_REG_REFUSED;
}

void SetFrequency(double f_hz) {
  StoreParameter(PARAM_RX_FREQUENCY, f_hz);
  std::recursive_mutex* mutex = SetFrequencyMutex();
  if (mutex == nullptr || !mutex->try_lock()) return;
  WriteSynthesizer(REG_RX_NCO, REG_RX_SYNTH, kReceive, f_hz);
  mutex->unlock();
}

void SetTxFrequency(double f_hz) {
  StoreParameter(PARAM_TX_FREQUENCY, f_hz);
  WriteSynthesizer(REG_TX_NCO, REG_TX_SYNTH, kTransmit, f_hz);
}

int SetSpan(double span_hz) {
  const bool in_range = span_hz >= kSpanMin && span_hz <= kSpanMax;
  const double span = std::isnan(span_hz) ? kSpanMin : std::clamp(span_hz, kSpanMin, kSpanMax);
  StoreParameter(PARAM_SPAN, span);
  const bool wide = span > kWidebandSpanHz;
  std::lock_guard lock(MainLock);
  int was_wide = 0;
  const int read = ReadRegPCI(REG_WIDEBAND, &was_wide);
  const int written = Write(REG_WIDEBAND, wide ? 1 : 0);
  if (read == CARD_OK && was_wide != 0 && !wide) {
    std::int32_t state = KeyingState.load();
    while (state != kKeyingKeyed && !KeyingState.compare_exchange_weak(state, kKeyingPulse)) {
    }
  }
  return in_range && read == CARD_OK && Done(written) ? 1 : 0;
}

void SetOperationMode(int* reg69, int mode) {
  const ModeRow& row = mode >= 0 && mode < static_cast<int>(kModes.size()) ? kModes[mode] : kOtherMode;
  SetRunUnlessStopping(TI_RX, row.rx);
  SetRunUnlessStopping(TI_TX, row.tx);
  if (row.keyed) {
    KeyingState = kKeyingKeyed;
  } else {
    Unkey();
  }
  Ext_Flush_Mod_Data();
  Ext_Flush_Demod_Data();
  const auto previous = ParamSelector<OperationMode>(PARAM_OPERATION_MODE);
  const auto next = static_cast<OperationMode>(mode);
  StoreParameter(PARAM_OPERATION_MODE, mode);
  if (previous == OperationMode::Generator && next != OperationMode::Generator) {
    // The sweeps hold the SetFrequency mutex for their whole run; waiting for
    // it with the service locks held would stall every other port.
    DmaLock.unlock();
    MainLock.unlock();
    std::recursive_mutex* mutex = SetFrequencyMutex();
    if (mutex != nullptr) mutex->lock();
    WriteSynthesizer(REG_RX_NCO, REG_RX_SYNTH, kReceive, ParamValue(PARAM_RX_FREQUENCY));
    WriteSynthesizer(REG_TX_NCO, REG_TX_SYNTH, kTransmit, ParamValue(PARAM_TX_FREQUENCY));
    if (mutex != nullptr) mutex->unlock();
    MainLock.lock();
    DmaLock.lock();
  }
  if (reg69 != nullptr) *reg69 = next == OperationMode::DuplexKeyed ? 1 : 0;
}

std::uint32_t AttenuatorCode(double a_db) {
  if (std::isnan(a_db) || a_db < 0.0) a_db = 0.0;
  if (a_db >= 125.0) return 0;
  const auto a = static_cast<std::uint32_t>(ToInt32(a_db));
  if (a_db < 32.0) return a;
  if (a_db < 63.0) return kStageMax | ((a + 1) % 32) << kStageBits;
  if (a_db < 94.0) return kStageMax | kStageMax << kStageBits | ((a + 2) % 32) << (2 * kStageBits);
  return kStageMax | kStageMax << kStageBits | kStageMax << (2 * kStageBits);
}

std::uint32_t SplitAttenuation(int x_db) {
  std::uint32_t code = 0;
  int remaining = std::max(x_db, 0);
  for (std::size_t field = 0; field < kCoarseSteps.size() && remaining > 0; ++field) {
    const int take = std::min(remaining, kCoarseSteps[field]);
    code |= static_cast<std::uint32_t>(take) << (kStageBits * field);
    remaining -= take;
  }
  return code;
}

std::uint32_t TxFineWord(double a_db) {
  const double tenths = std::fmod(std::trunc(a_db * 10.0), 10.0);
  const int index = tenths < 0.0 ? 0 : ToInt32(tenths);
  return kTxFineWords[static_cast<std::size_t>(index)];
}

std::int16_t Reg24Word(double v) {
  const double scaled = std::trunc(ToInt32(v) * kReg24Scale);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::int64_t>(scaled) & 0xFFFF));
}

int Cmd_SetRxAttenuation(double a_db) {
  const std::uint32_t code = AttenuatorCode(a_db);
  int written = 0;
  {
    std::lock_guard lock(MainLock);
    written = Write(REG_RX_ATTENUATOR, static_cast<std::int32_t>(code));
  }
  StoreParameter(PARAM_RX_ATTENUATION, a_db);
  return written;
}

int Cmd_SetTxLevel(double a_db) {
  const double a = std::isnan(a_db) || a_db < 0.0 ? 0.0 : a_db;
  StoreParameter(PARAM_TX_LEVEL, a);
  if (ParamValue(PARAM_TX_OUTPUT) == 0.0) return 1;
  // Held within the table's level range before any integer conversion.
  const double level = std::min(a, Params()[PARAM_TX_LEVEL].Max);
  int step = ToInt32(level);
  std::uint32_t coarse = 0;
  if (step >= kTxCoarseFrom) {
    coarse = SplitAttenuation(ToInt32(level - kTxStepMax));
    step = kTxStepMax;
  }
  std::lock_guard lock(MainLock);
  const int c = Write(REG_TX_LEVEL_COARSE, static_cast<std::int32_t>(coarse));
  const int s = Write(REG_TX_LEVEL_STEP, step);
  const int f = Write(REG_TX_LEVEL_FINE, static_cast<std::int32_t>(TxFineWord(level)));
  return Done(c) && Done(s) && Done(f) ? 1 : 0;
}

int Cmd_SetTxOutput(double v) {
  StoreParameter(PARAM_TX_OUTPUT, v);
  std::lock_guard lock(MainLock);
  const int output = Write(REG_TX_OUTPUT, ToInt32(v) & 0xFF);
  if (v != 0.0) {
    const int level = Cmd_SetTxLevel(ParamValue(PARAM_TX_LEVEL));
    return Done(output) ? level : 0;
  }
  const int coarse = Write(REG_TX_LEVEL_COARSE, static_cast<std::int32_t>(kAllAttenuation));
  const int step = Write(REG_TX_LEVEL_STEP, static_cast<std::int32_t>(kAllAttenuation));
  return Done(output) && Done(coarse) && Done(step) ? 1 : 0;
}

int Cmd_SetReg62(double v) {
  std::lock_guard lock(MainLock);
  return Write(REG_TX_LEVEL_STEP, ToRegisterWord(v));
}

int Cmd_SetReg24(double v) {
  std::lock_guard lock(MainLock);
  return Write(REG_24, Reg24Word(v));
}

int Cmd_SetReg25(double v) {
  std::lock_guard lock(MainLock);
  return Write(REG_25, ToRegisterWord(v));
}

int Cmd_StrobeReg58() { return Strobe(REG_STROBE_58); }
int Cmd_StrobeReg59() { return Strobe(REG_STROBE_59); }

int Cmd_ReadMeterSamples(double* values, int count) {
  if (values == nullptr || count <= 0) return 0;
  if (State().Simulation != 0) {
    for (int i = 0; i < count; ++i) {
      const double magnitude = plat::Rand15() * kSimMeterScale + (count - i - 1);
      values[i] = (count - i) % 2 == 0 ? magnitude : -magnitude;
    }
    return 0;
  }
  std::lock_guard lock(MainLock);
  for (int i = 0; i < count; ++i) {
    const int low = Write(REG_SAMPLE_STROBE, 0);
    const int high = Write(REG_SAMPLE_STROBE, 1);
    int raw = 0;
    const int status = Done(low) && Done(high) ? ReadRegPCI(REG_METER_SAMPLE, &raw) : CARD_OK;
    if (!Done(low) || !Done(high) || status != CARD_OK) {
      std::fill(values + i, values + count, 0.0);
      return status;
    }
    values[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(raw & 0xFFFF)) * kMeterScale;
  }
  return CARD_OK;
}

}  // namespace sheave
