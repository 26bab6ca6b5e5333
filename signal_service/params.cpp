#include "signal_service/params.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/clock.h"
#include "signal_service/card_access.h"
#include "signal_service/rx_chain.h"
#include "signal_service/service.h"
#include "signal_service/service_clock.h"
#include "signal_service/service_locks.h"
#include "signal_service/status_codes.h"
#include "signal_service/tuning.h"

namespace sheave {

namespace {

constexpr std::uint32_t R = PARAM_READ_ONLY;
constexpr std::uint32_t W = PARAM_WRITE_ONLY;
constexpr std::uint32_t RW = PARAM_READ_WRITE;

// Compiled-in defaults of the table.
struct ParamDefault {
  std::uint32_t access;
  double value;
  double min;
  double max;
  const char* units;
  std::uint32_t reg;
};

constexpr std::array<ParamDefault, kParamRows> kParamDefaults = {{
    {RW, 0, 0, 3, "", 90},  // 0 PARAM_SPARE_0
    {R, 0, 0, 0, "Volts", 90},  // 1 PARAM_SPARE_1
    {RW, -10, -99, 0, "%", 90},  // 2 PARAM_AM_DEPTH_NEG
    {RW, 10, 0, 99, "%", 90},  // 3 PARAM_AM_DEPTH_POS
    {RW, 0, 62, -62, "dB", 90},  // 4 PARAM_RX_RANGE_CORRECTION
    {W, -10, 0, -60, "dB", 90},  // 5 PARAM_RX_RANGE_HIGH
    {W, -20, 0, -60, "dB", 90},  // 6 PARAM_RX_RANGE_LOW
    {RW, 0, 0, 1, "bit", 90},  // 7 PARAM_REG63_BIT0
    {RW, 0, 0, 4095, "", 90},  // 8 PARAM_REG63_FIELD12
    {RW, 500000000, 0, 3000000000, "Hz", 90},  // 9 PARAM_RX_FREQUENCY
    {RW, 0, 0, 5, "dB/m", 90},  // 10 PARAM_CF_LOSS
    {RW, 500000000, 250000, 3000000000, "Hz", 90},  // 11 PARAM_CF_FREQUENCY
    {RW, 100, 1, 10000, "m", 90},  // 12 PARAM_CF_RANGE
    {RW, 0, 0, 3, "", 90},  // 13 PARAM_CF_RUN_MODE
    {RW, 0, 0, 100, "%", 90},  // 14 PARAM_CF_PROGRESS
    {RW, 0.88, 0, 1, "", 90},  // 15 PARAM_CF_VELOCITY_FACTOR
    {RW, 0, 0, 1, "bit", 27},  // 16 PARAM_REG27
    {RW, 26000, 6500, 624000, "sps", 90},  // 17 PARAM_DEMOD_RATE
    {RW, 0, 0, 4, "", 90},  // 18 PARAM_SPECTRUM_DETECTOR
    {W, 0, 0, 4, "", 90},  // 19 PARAM_DEVIATION_METER
    {RW, 0, 0, 1, "bit", 90},  // 20 PARAM_REG63_BIT1
    {RW, -10, -100, 0, "kHz", 90},  // 21 PARAM_DEVIATION_NEG
    {RW, 10, 0, 100, "kHz", 90},  // 22 PARAM_DEVIATION_POS
    {W, 0, 0, 1, "", 90},  // 23 PARAM_EMPHASIS
    {RW, 0, 0, 0, "Hz", 90},  // 24 PARAM_FREQ_COUNTER
    {RW, 0, -100000, 100000, "Hz", 90},  // 25 PARAM_FREQ_OFFSET
    {RW, 158000, 5591, 3000000000, "Hz", 90},  // 26 PARAM_SPAN
    {RW, 0, 0, 4294967295, "", 68},  // 27 PARAM_REG68_LOW7
    {RW, 0, 0, 1, "bit", 90},  // 28 PARAM_REG63_BIT2
    {RW, 500000000, 0, 3000000000, "Hz", 90},  // 29 PARAM_TX_FREQUENCY
    {RW, 0, 0, 1, "", 65},  // 30 PARAM_REG65_STROBE59
    {RW, 0, 0, 3, "", 90},  // 31 PARAM_AUDIO_FILTER1
    {W, 0, 20, 1000000, "us", 90},  // 32 PARAM_REG28_SCALED
    {RW, 25000, 6250, 200000, "Hz", 90},  // 33 PARAM_CHANNEL_BANDWIDTH
    {RW, 0, 0, 1, "", 90},  // 34 PARAM_COUNTER_ENABLE
    {RW, 0, 0, 1, "", 30},  // 35 PARAM_REG30
    {RW, 0, 0, 10, "dBm", 90},  // 36 PARAM_RX_POWER_AVG
    {RW, 0, 0, 10, "dBm", 90},  // 37 PARAM_RX_POWER_PEAK
    {W, 0, 0, 2, "", 90},  // 38 PARAM_AUDIO_WEIGHTING
    {RW, 2, 0, 3, "", 90},  // 39 PARAM_AUDIO_FILTER2
    {R, 0, 0, 0, "'C", 77},  // 40 PARAM_SENSOR_REG77
    {W, 0, 0, 3, "", 90},  // 41 PARAM_METER_FILTER
    {RW, 0, 0, 1, "", 90},  // 42 PARAM_COUNTER_MODE
    {RW, 0, 0, 5, "", 90},  // 43 PARAM_COUNTER_GATE
    {RW, 1, 0, 1, "", 90},  // 44 PARAM_MEASURE_44
    {RW, 0, 0, 1, "", 70},  // 45 PARAM_REG70
    {RW, 0, 0, 4, "", 90},  // 46 PARAM_MODULATION_TYPE
    {RW, 0, 0, 1, "", 61},  // 47 PARAM_REG61_STROBE58
    {R, 0, 0, 0, "", 80},  // 48 PARAM_REG80
    {RW, 0, 0, 1, "bit", 60},  // 49 PARAM_REG60
    {R, 0, 0, 0, "", 78},  // 50 PARAM_REG78
    {RW, 0, 0, 1, "bit", 64},  // 51 PARAM_REG64
    {R, 0, 0, 1, "bit", 39},  // 52 PARAM_REG39
    {RW, 0, 0, 1, "", 43},  // 53 PARAM_TX_OUTPUT
    {R, 39, 0, 255, "", 90},  // 54 PARAM_POLLED_STATUS
    {RW, 0, 0, 124, "dB", 90},  // 55 PARAM_RX_ATTENUATION
    {W, 0, 0, 0, "", 90},  // 56 PARAM_KEY_REQUEST
    {R, 0, 0, 0, "dBm", 85},  // 57 PARAM_DETECTOR_REG85
    {R, 0, 0, 0, "dBm", 84},  // 58 PARAM_DETECTOR_REG84
    {R, 0, 0, 0, "'C", 82},  // 59 PARAM_SENSOR_REG82
    {R, 0, 0, 1, "bit", 90},  // 60 PARAM_REG31_SEQUENCE
    {R, 0, 0, 0, "", 90},  // 61 PARAM_REG79_RATIO
    {RW, 0, 0, 5, "", 90},  // 62 PARAM_OPERATION_MODE
    {RW, 0, 0, 1, "", 90},  // 63 PARAM_TEST_MODE_DATA
    {RW, 0, 0, 99, "%", 90},  // 64 PARAM_TONE_DEPTH_AM
    {RW, 0, 0, 12500, "Hz", 90},  // 65 PARAM_TONE_DEVIATION_FM
    {RW, 0, 0, 120000, "Hz", 90},  // 66 PARAM_TONE_FREQUENCY
    {RW, 0, 0, 1, "", 90},  // 67 PARAM_TONE_ENABLE
    {RW, 1, 1, 50000000, "Hz", 90},  // 68 PARAM_SWEEP_68
    {RW, 0, 0, 2, "", 26},  // 69 PARAM_REG26
    {RW, 0, -100, 100, "V", 90},  // 70 PARAM_REG24_OFFSET
    {RW, 3, 0, 3, "", 90},  // 71 PARAM_REG23
    {RW, 0, 0, 2, "", 25},  // 72 PARAM_REG25
    {RW, 0, 0, 123.9, "dB", 90},  // 73 PARAM_TX_LEVEL
    {R, 0, 0, 0, "dBm", 86},  // 74 PARAM_DETECTOR_REG86
    {R, 0, 0, 0, "'C", 83},  // 75 PARAM_TEMPERATURE
    {R, 0, 0, 0, "", 88},  // 76 PARAM_REG88
    {R, 0, 0, 0, "", 20},  // 77 PARAM_REG20
    {R, 0, 0, 0, "", 40},  // 78 PARAM_REG40
    {R, 0, 0, 0, "", 53},  // 79 PARAM_REG53
    {R, 0, 0, 0, "", 12},  // 80 PARAM_REG12
    {R, 0, 0, 0, "", 87},  // 81 PARAM_REG87
    {RW, 0, 0, 100, "V", 90},  // 82 PARAM_REG29_THRESHOLD
    {RW, 0, 0, 100, "'C", 90},  // 83 PARAM_REG63_LEVEL_REF
    {RW, 0, 0, 1, "", 90},  // 84 PARAM_REG63_BIT28
    {R, 85, 85, 85, "", 90},  // 85 PARAM_COUNT
}};

constexpr std::uint32_t kReg68LowMask = 0x7F;
constexpr int kSequenceDone = 100;
constexpr double kReg28Scale = 0.6;
constexpr double kThresholdOn = 10.0;

// Register-31 sequence and frequency counter state, kept across gets; every
// access runs under MainLock.
struct AccessState {
  int sequence_state = 0;
  std::uint32_t sequence_last = std::numeric_limits<std::uint32_t>::max();
  bool sim_sequence_answer = true;
  bool counter_was_enabled = false;
  int counter_gate = -1;
  std::int32_t sim_gate_end_ms = 0;
  std::uint32_t last_time_us = 0;
  std::uint32_t last_events = 0;
};
AccessState g_access;

ParamTable& Table() {
  static ParamTable table;
  return table;
}

bool Simulating() { return State().Simulation != 0; }

double Stored(int id) { return Table()[id].Value.load(); }
void Store(int id, double value) { Table()[id].Value.store(value); }

int WriteReg(int reg, std::int32_t value) { return WriteRegPCI(reg, value); }

bool IsDone(int write_result) { return write_result == WRITE_REG_DONE; }

int AndWrites(std::initializer_list<int> results) {
  for (int r : results)
    if (!IsDone(r)) return WRITE_REG_REFUSED;
  return WRITE_REG_DONE;
}

int RewriteReg63() { return WriteReg(REG_CONTROL_63, static_cast<std::int32_t>(ComposeReg63())); }

// A set of id 32 or 71 makes the next sequence get start at its last stage.
void RestartSequence() {
  g_access.sequence_state = 2;
  g_access.sequence_last = std::numeric_limits<std::uint32_t>::max();
}

// ---- special sets ----

int SetReg63Field(int id, double value) {
  Store(id, value);
  RewriteReg63();
  return 1;
}

int SetRxFrequency(int, double value) {
  SetFrequency(value);
  return 1;
}

int SetSpanRow(int, double value) { return SetSpan(value); }

int SetReg68Low7(int id, double value) {
  int current = 0;
  const int status = ReadRegPCI(REG_68, &current);
  if (status != CARD_OK) return status;
  const std::uint32_t low = static_cast<std::uint32_t>(ToRegisterWord(value)) & kReg68LowMask;
  const std::uint32_t word = low | (static_cast<std::uint32_t>(current) & ~kReg68LowMask);
  Store(id, word);
  return WriteReg(REG_68, static_cast<std::int32_t>(word));
}

int SetTxFrequencyRow(int, double value) {
  SetTxFrequency(value);
  return 1;
}

int SetReg65Strobe59(int id, double value) {
  Store(id, value);
  const int written = WriteReg(REG_65, ToRegisterWord(value));
  const int strobed = Cmd_StrobeReg59();
  return IsDone(written) && strobed == WRITE_REG_DONE ? WRITE_REG_DONE : WRITE_REG_REFUSED;
}

int SetReg28Scaled(int, double value) {
  RestartSequence();
  WriteReg(REG_28, ToRegisterWord(value * kReg28Scale));
  plat::SleepMs(1);
  return 1;
}

int SetReg61Strobe58(int id, double value) {
  const int written = WriteReg(REG_61, ToRegisterWord(value));
  int strobed = WRITE_REG_DONE;
  if (Stored(id) == 0.0 && value == 1.0) strobed = Cmd_StrobeReg58();
  Store(id, value);
  return IsDone(written) && strobed == WRITE_REG_DONE ? WRITE_REG_DONE : WRITE_REG_REFUSED;
}

int SetKeyRequest(int, double) {
  std::int32_t state = KeyingState.load();
  while (state != kKeyingKeyed && !KeyingState.compare_exchange_weak(state, kKeyingPulse)) {
  }
  return 1;
}

int SetOperationModeRow(int, double value) {
  int reg69 = 0;
  SetOperationMode(&reg69, ToInt32(value));
  return WriteReg(REG_OPERATION_MODE, reg69);
}

int SetReg23(int id, double value) {
  RestartSequence();
  int first = WRITE_REG_DONE;
  if (value == 2.0) {
    first = WriteReg(REG_23, 3);
    plat::SleepMs(1);
  }
  Store(id, value);
  const int second = WriteReg(REG_23, ToRegisterWord(value));
  return AndWrites({first, second});
}

int SetReg29Threshold(int id, double value) {
  Store(id, value);
  return WriteReg(REG_ENABLE_29, value >= kThresholdOn ? 1 : 0);
}

int SetPlain(int id, double value) {
  Store(id, value);
  const std::uint32_t reg = Table()[id].Register;
  if (reg == PARAM_NO_REGISTER) return 1;
  return WriteReg(static_cast<int>(reg), ToRegisterWord(value));
}

using SetRow = int (*)(int id, double value);
struct SetSpecial {
  int id;
  SetRow set;
};

constexpr std::array<SetSpecial, 17> kSetSpecials = {{
    {PARAM_REG63_BIT0, SetReg63Field},
    {PARAM_REG63_FIELD12, SetReg63Field},
    {PARAM_REG63_BIT1, SetReg63Field},
    {PARAM_REG63_BIT2, SetReg63Field},
    {PARAM_REG63_LEVEL_REF, SetReg63Field},
    {PARAM_REG63_BIT28, SetReg63Field},
    {PARAM_RX_FREQUENCY, SetRxFrequency},
    {PARAM_SPAN, SetSpanRow},
    {PARAM_REG68_LOW7, SetReg68Low7},
    {PARAM_TX_FREQUENCY, SetTxFrequencyRow},
    {PARAM_REG65_STROBE59, SetReg65Strobe59},
    {PARAM_REG28_SCALED, SetReg28Scaled},
    {PARAM_REG61_STROBE58, SetReg61Strobe58},
    {PARAM_KEY_REQUEST, SetKeyRequest},
    {PARAM_OPERATION_MODE, SetOperationModeRow},
    {PARAM_REG23, SetReg23},
    {PARAM_REG29_THRESHOLD, SetReg29Threshold},
}};

SetRow SetterOf(int id) {
  for (const SetSpecial& row : kSetSpecials)
    if (row.id == id) return row.set;
  return SetPlain;
}

// ---- special gets ----

int GetPair(int id, double* values) {
  const int second = id == PARAM_AM_DEPTH_POS ? PARAM_AM_DEPTH_NEG : PARAM_DEVIATION_NEG;
  values[0] = Stored(id);
  values[1] = Stored(second);
  return 1;
}

int GetRangeCorrection(int id, double* values) {
  const double value = Table()[id].Value.exchange(0.0);
  values[0] = value;
  if (value != 0.0) RestartLevelMonitor();
  return 1;
}

// Reads a register as an unsigned word; on failure answers 0.
int ReadWord(int reg, std::uint32_t* word, double* values) {
  int raw = 0;
  const int status = ReadRegPCI(reg, &raw);
  if (status != CARD_OK) {
    values[0] = 0.0;
    return status;
  }
  *word = static_cast<std::uint32_t>(raw);
  return CARD_OK;
}

int GetSensor(int id, double* values) {
  std::uint32_t raw = 0;
  const int status = ReadWord(static_cast<int>(Table()[id].Register), &raw, values);
  if (status != CARD_OK) return status;
  values[0] = SensorCelsius(raw);
  Store(id, values[0]);
  RewriteReg63();
  return status;
}

int GetTemperature(int id, double* values) {
  std::uint32_t raw = 0;
  const int status = ReadWord(REG_TEMPERATURE, &raw, values);
  if (status != CARD_OK) return status;
  values[0] = TemperatureCelsius(raw);
  Store(id, values[0]);
  RewriteReg63();
  return status;
}

int GetDetector(int id, double* values) {
  if (Simulating()) {
    values[0] = Stored(PARAM_RX_POWER_AVG);
    return 0;
  }
  const int reg = static_cast<int>(Table()[id].Register);
  std::uint32_t raw = 0;
  const int status = ReadWord(reg, &raw, values);
  if (status != CARD_OK) return status;
  values[0] = id == PARAM_DETECTOR_REG84 ? DetectorDbmReg84(raw) : DetectorDbmReg85(raw);
  Store(id, values[0]);
  return status;
}

// One step of the register-31 sequence; answers 1 only when it has just
// completed.
int SequenceStep(double* values) {
  values[0] = 0.0;
  switch (g_access.sequence_state) {
    case 0: {
      const int on = WriteReg(REG_SEQUENCE_START, 1);
      plat::SleepMs(1);
      const int off = WriteReg(REG_SEQUENCE_START, 0);
      g_access.sequence_state = 1;
      return AndWrites({on, off});
    }
    case 1: {
      std::uint32_t progress = 0;
      const int status = ReadWord(REG_SEQUENCE_STATUS, &progress, values);
      if (status != CARD_OK) return status;
      if (progress == kSequenceDone) {
        values[0] = 1.0;
        g_access.sequence_state = 0;
      } else if (progress > kSequenceDone) {
        g_access.sequence_state = 2;
        g_access.sequence_last = progress;
      }
      return status;
    }
    default: {
      int result = CARD_OK;
      for (;;) {
        const int on = WriteReg(REG_SAMPLE_STROBE, 1);
        const int off = WriteReg(REG_SAMPLE_STROBE, 0);
        if (AndWrites({on, off}) != WRITE_REG_DONE) {
          result = 0;
          break;
        }
        std::uint32_t reading = 0;
        result = ReadWord(REG_SEQUENCE_STATUS, &reading, values);
        if (result != CARD_OK || reading >= g_access.sequence_last) break;
        g_access.sequence_last = reading;
      }
      values[0] = 0.0;
      g_access.sequence_state = 0;
      g_access.sequence_last = std::numeric_limits<std::uint32_t>::max();
      return result;
    }
  }
}

int GetSequence(int, double* values) {
  if (Simulating()) {
    values[0] = g_access.sim_sequence_answer ? 1.0 : 0.0;
    g_access.sim_sequence_answer = !g_access.sim_sequence_answer;
    return 1;
  }
  return SequenceStep(values);
}

int GetRatio(int id, double* values) {
  std::uint32_t raw = 0;
  if (Simulating()) {
    raw = State().SimLevel.load();
  } else if (const int status = ReadWord(REG_79, &raw, values); status != CARD_OK) {
    return status;
  }
  values[0] = raw / 255.0;
  Store(id, values[0]);
  return CARD_OK;
}

// Counter resolution in Hz by gate setting.
double CounterResolution(int gate) {
  switch (gate) {
    case 1:
      return 0.001;
    case 2:
      return 0.01;
    case 3:
      return 0.1;
    case 4:
      return 1.0;
    default:
      return 10.0;
  }
}

// Answers the frequency in values[0] and 1 in values[1] for a fresh reading.
int GetFrequencyCounter(int id, double* values) {
  values[1] = 0.0;
  if (Stored(PARAM_COUNTER_ENABLE) != 1.0) {
    g_access.counter_was_enabled = false;
    values[0] = Stored(id);
    return 1;
  }
  const int gate = ToInt32(Stored(PARAM_COUNTER_GATE));
  const double resolution = CounterResolution(gate);
  const double gate_s = 1.0 / resolution;
  const auto gate_us = static_cast<std::uint32_t>(gate_s * 1000000.5);

  bool restart = !g_access.counter_was_enabled || gate != g_access.counter_gate;
  if (Stored(PARAM_COUNTER_MODE) != 0.0) {
    Store(PARAM_COUNTER_MODE, 0.0);
    restart = true;
  }
  g_access.counter_was_enabled = true;
  g_access.counter_gate = gate;
  if (restart) Store(id, 0.0);

  double reading = Stored(id);
  if (Simulating()) {
    const std::int32_t now = ServiceClockMs();
    if (restart || ClockDiffMs(now, g_access.sim_gate_end_ms) >= 0) {
      g_access.sim_gate_end_ms = ClockAddMs(now, static_cast<std::int32_t>(2.0 * gate_s * 1000.0));
      if (!restart) reading = resolution;
    }
  } else {
    std::uint32_t time_us = 0;
    int status = ReadWord(REG_COUNTER_TIME, &time_us, values);
    if (status != CARD_OK) return status;
    const std::uint32_t elapsed = time_us - g_access.last_time_us;
    if (elapsed >= gate_us || restart) {
      std::uint32_t events = 0;
      status = ReadWord(REG_COUNTER_EVENTS, &events, values);
      if (status != CARD_OK) return status;
      const std::uint32_t counted = events - g_access.last_events;
      reading = restart ? 0.0 : CounterReading(counted, elapsed, resolution);
      g_access.last_time_us = time_us;
      g_access.last_events = events;
      values[1] = elapsed >= gate_us ? 1.0 : 0.0;
    }
  }
  Store(id, reading);
  values[0] = reading;
  return CARD_OK;
}

int GetPlain(int id, double* values) {
  const std::uint32_t reg = Table()[id].Register;
  if (reg == PARAM_NO_REGISTER) {
    values[0] = Stored(id);
    return 1;
  }
  std::uint32_t raw = 0;
  const int status = ReadWord(static_cast<int>(reg), &raw, values);
  values[0] = status == CARD_OK ? static_cast<double>(raw) : 0.0;
  Store(id, values[0]);
  return status;
}

using GetRow = int (*)(int id, double* values);
struct GetSpecial {
  int id;
  GetRow get;
};

constexpr std::array<GetSpecial, 12> kGetSpecials = {{
    {PARAM_AM_DEPTH_POS, GetPair},
    {PARAM_DEVIATION_POS, GetPair},
    {PARAM_RX_RANGE_CORRECTION, GetRangeCorrection},
    {PARAM_FREQ_COUNTER, GetFrequencyCounter},
    {PARAM_SENSOR_REG77, GetSensor},
    {PARAM_SENSOR_REG82, GetSensor},
    {PARAM_DETECTOR_REG85, GetDetector},
    {PARAM_DETECTOR_REG84, GetDetector},
    {PARAM_DETECTOR_REG86, GetDetector},
    {PARAM_REG31_SEQUENCE, GetSequence},
    {PARAM_REG79_RATIO, GetRatio},
    {PARAM_TEMPERATURE, GetTemperature},
}};

GetRow GetterOf(int id) {
  for (const GetSpecial& row : kGetSpecials)
    if (row.id == id) return row.get;
  return GetPlain;
}

bool InTable(int id) { return id >= 0 && id <= PARAM_COUNT; }

}  // namespace

ParamTable& Params() {
  // The rows hold their defaults from first use on, before start-up resets
  // them again.
  static const bool initialised = [] {
    ResetParameters();
    return true;
  }();
  (void)initialised;
  return Table();
}

void ResetParameters() {
  ParamTable& table = Table();
  for (int id = 0; id < kParamRows; ++id) {
    const ParamDefault& d = kParamDefaults[id];
    ParamEntry& e = table[id];
    e.Value.store(d.value);
    e.Access = d.access;
    e.Min = d.min;
    e.Max = d.max;
    e.Units = d.units;
    e.Register = d.reg;
    e.Id = static_cast<std::uint32_t>(id + 1);
  }
  g_access = AccessState{};
}

int SetParameter(int id, double value) {
  std::lock_guard main_lock(MainLock);
  std::lock_guard dma_lock(DmaLock);
  if (!InTable(id) || Params()[id].Access == PARAM_READ_ONLY) return 0;
  return SetterOf(id)(id, value);
}

int GetParameter(int id, double* values) {
  std::lock_guard main_lock(MainLock);
  if (!InTable(id) || values == nullptr || Params()[id].Access == PARAM_WRITE_ONLY) return 0;
  return GetterOf(id)(id, values);
}

double ParamValue(int id) { return InTable(id) ? Params()[id].Value.load() : 0.0; }

int ParamInt(int id) { return ToInt32(ParamValue(id)); }

void StoreParameter(int id, double value) {
  if (InTable(id)) Params()[id].Value.store(value);
}

int Reg63Level(double level_ref, double hottest_celsius) {
  constexpr double kRefStep = 0.4411764705882353;
  constexpr double kSensorStep = 0.33333333333333337;
  const double by_ref = std::trunc(15.0 - (64.0 - level_ref) * kRefStep);
  const double by_sensor = std::trunc(15.0 - (75.0 - hottest_celsius) * kSensorStep);
  const double level = std::max(by_ref, by_sensor);
  if (!(level > 0.0)) return 0;  // also a NaN level
  return level >= 15.0 ? 15 : static_cast<int>(level);
}

std::uint32_t ComposeReg63() {
  const auto bit = [](int id) { return static_cast<std::uint32_t>(ToInt32(ParamValue(id))) & 1u; };
  const double hottest = std::max({ParamValue(PARAM_SENSOR_REG77), ParamValue(PARAM_SENSOR_REG82),
                                   ParamValue(PARAM_TEMPERATURE)});
  const auto level = static_cast<std::uint32_t>(Reg63Level(ParamValue(PARAM_REG63_LEVEL_REF), hottest));
  const auto field12 = static_cast<std::uint32_t>(ToInt32(ParamValue(PARAM_REG63_FIELD12))) & 0xFFFu;
  return bit(PARAM_REG63_BIT0) | bit(PARAM_REG63_BIT1) << 1 | bit(PARAM_REG63_BIT2) << 2 | level << 12 |
         field12 << 16 | bit(PARAM_REG63_BIT28) << 28;
}

double SensorCelsius(std::uint32_t raw) {
  constexpr std::uint32_t kMask = 0x3FFF;
  constexpr std::uint32_t kSign = 0x2000;
  const std::uint32_t field = raw & kMask;
  const int value = (field & kSign) != 0 ? static_cast<int>(field) - 0x4000 : static_cast<int>(field);
  return value * 0.03125;
}

double TemperatureCelsius(std::uint32_t raw) { return raw * 0.6103515625 - 273.0; }

double DetectorDbmReg84(std::uint32_t raw) {
  const double volts = raw * 0.001220703125;
  const double m = (volts - 0.03) * 0.14184397163120568;
  return 10.0 * std::log10(m * m * 0.02 * 1000.0);
}

double DetectorDbmReg85(std::uint32_t raw) {
  const double volts = raw * 0.001220703125;
  return volts * -27.77777777777778 + 19.4;
}

double CounterReading(std::uint32_t events, std::uint32_t elapsed_us, double resolution_hz) {
  if (elapsed_us == 0) return 0.0;
  const double step = resolution_hz / 10.0;
  return std::round(static_cast<double>(events) / elapsed_us * 500000.0 / step) * step;
}

std::int32_t ToInt32(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLow = std::numeric_limits<std::int32_t>::min();
  constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(value, kLow, kHigh));
}

std::int32_t ToRegisterWord(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLow = std::numeric_limits<std::int32_t>::min();
  constexpr double kHigh = std::numeric_limits<std::uint32_t>::max();
  const double held = std::trunc(std::clamp(value, kLow, kHigh));
  if (held < 0.0) return static_cast<std::int32_t>(held);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(held));
}

}  // namespace sheave
