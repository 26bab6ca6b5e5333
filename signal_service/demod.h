// The analogue demodulator of the receive thread: one block of I/Q pairs at
// 208000 per second in, 48 kHz audio out (FM, AM, USB, LSB), with the
// measurements the front end reads as parameters: received power, carrier
// offset, FM deviation or AM depth and the audio frequency.
//
// The receive chain owns the parameters; it passes the settings in and writes
// the measurements that a block produced back (each optional is set only when
// the block completed that measurement).
#pragma once

#include <array>
#include <optional>

#include "signal_service/dsp_filters.h"
#include "signal_service/dsp_hilbert.h"
#include "signal_service/selectors.h"
#include "streaming/iq_stream.h"

namespace sheave {

using iq_stream::kRxBlockPairs;  // one card block
inline constexpr double kIqRate = 208000.0;    // pairs per second
inline constexpr double kAudioRate = 48000.0;  // audio samples per second

// One row per channel bandwidth: the demodulation rate and the half-band
// stages that reach it come from the same row, so they never disagree.
struct ChannelPlan {
  double bandwidth_hz;  // PARAM_CHANNEL_BANDWIDTH
  int halvings;         // half-band stages from 208000 per second
  int fir_taps;         // extra symmetric channel FIR (0: none)
  constexpr double rate() const { return kIqRate / static_cast<double>(1 << halvings); }
};

inline constexpr std::array<ChannelPlan, 9> kChannelPlans = {{
    {6250.0, 5, 0},   {8330.0, 4, 21}, {10000.0, 4, 27}, {12500.0, 4, 0},  {25000.0, 3, 0},
    {30000.0, 2, 39}, {50000.0, 2, 0}, {100000.0, 1, 0}, {200000.0, 0, 0},
}};
inline constexpr int kMaxHalvings = 5;
// Until a listed bandwidth arrives: the parameter table's default 25000 Hz,
// whose rate 26000 is PARAM_DEMOD_RATE's default.
inline constexpr std::size_t kStartPlan = 4;
static_assert(kChannelPlans[kStartPlan].bandwidth_hz == 25000.0 && kChannelPlans[kStartPlan].rate() == 26000.0);

// The plan of a bandwidth, or nullptr for one the table does not list.
const ChannelPlan* FindChannelPlan(double bandwidth_hz);

struct DemodSettings {
  double channel_bandwidth = 25000.0;  // Hz, PARAM_CHANNEL_BANDWIDTH
  ModulationType modulation_type = ModulationType::FM;  // PARAM_MODULATION_TYPE
  bool emphasis = false;               // PARAM_EMPHASIS: FM de-emphasis
  AudioFilter1 audio_filter1 = AudioFilter1::HighPass300Hz;  // PARAM_AUDIO_FILTER1
  AudioFilter2 audio_filter2 = AudioFilter2::LowPass20kHz;   // PARAM_AUDIO_FILTER2
  AudioWeighting audio_weighting = AudioWeighting::None;     // PARAM_AUDIO_WEIGHTING
  DeviationMeter deviation_meter = DeviationMeter::Peak;     // PARAM_DEVIATION_METER
  bool counter_enable = false;         // PARAM_COUNTER_ENABLE
  int counter_gate = 0;                // PARAM_COUNTER_GATE
  int counter_mode = 0;                // PARAM_COUNTER_MODE: non-zero restarts the count
};

struct DemodMeasurements {
  double demod_rate = 0.0;                     // PARAM_DEMOD_RATE, per second
  std::optional<double> rx_power_avg;          // PARAM_RX_POWER_AVG, dB
  std::optional<double> rx_power_peak;         // PARAM_RX_POWER_PEAK, dB
  std::optional<double> freq_offset;           // PARAM_FREQ_OFFSET, Hz
  std::optional<double> am_depth_pos;          // PARAM_AM_DEPTH_POS, %
  std::optional<double> am_depth_neg;          // PARAM_AM_DEPTH_NEG, %
  std::optional<double> deviation_pos;         // PARAM_DEVIATION_POS, kHz
  std::optional<double> deviation_neg;         // PARAM_DEVIATION_NEG, kHz
  std::optional<double> freq_counter;          // PARAM_FREQ_COUNTER, Hz
  bool counter_restart = false;                // the caller clears PARAM_COUNTER_MODE
};

// Modulation meter on the 48 kHz audio, windows of 4800 samples.
class ModulationMeter {
 public:
  static constexpr int kWindow = 4800;
  void Restart();
  // Feeds audio; a completed window writes its results into `out`.
  void Run(ModulationType type, DeviationMeter meter_type, const double* audio, int count, DemodMeasurements& out);

 private:
  void FinishAm(DemodMeasurements& out) const;
  void FinishFm(DeviationMeter meter_type, DemodMeasurements& out) const;
  std::array<double, kWindow> window_{};
  int fill_ = 0;
  std::optional<ModulationType> last_type_;
  std::optional<DeviationMeter> last_meter_;
};

// Audio frequency counter: 96 kHz interpolation and interpolated rising zero
// crossings over a gate.
class FrequencyCounter {
 public:
  bool Init();  // registers the interpolation set
  void Restart();
  void Run(const DemodSettings& settings, const double* audio, int count, DemodMeasurements& out);

 private:
  int set_ = 0;
  bool was_enabled_ = false;
  int last_gate_ = -1;
  std::array<double, 2 * kRxBlockPairs> work_{};
  double previous_ = 0.0;
  bool armed_ = false;
  double hysteresis_ = 0.0;
  double peak_ = 0.0;
  double samples_in_gate_ = 0.0;
  double first_crossing_ = -1.0;  // sample time within the gate
  double last_crossing_ = -1.0;
  long crossings_ = 0;
};

class Demodulator {
 public:
  // Registers the filter sets and sets up the records; false when the
  // filter-set table is full.
  bool Init();

  // Demodulates I[0..count) and Q[0..count) (count at most kRxBlockPairs;
  // more is ignored) and writes the 48 kHz audio over I, which must have room
  // for kRxBlockPairs values. Returns the number of audio samples.
  int Demodulate(double* i, int count, double* q, const DemodSettings& settings, DemodMeasurements& out);

  // The same, with the audio written to `audio` (room for kRxBlockPairs).
  int Demodulate(const double* i, const double* q, int count, double* audio, const DemodSettings& settings,
                 DemodMeasurements& out);

 private:
  void SelectPlan(double bandwidth_hz);
  int ChannelFilter(const double* i, const double* q, int count);
  void MeasurePower(int n, DemodMeasurements& out) const;
  void TrackOffset(double dphi, DemodMeasurements& out);
  int DemodulateFm(int n, DemodMeasurements& out);
  int DemodulateAm(int n, DemodMeasurements& out);
  void KeepLastSample(int n);  // the discriminators' previous sample
  int DemodulateSsb(int n, Sideband sideband, double& rate);
  int ConvertTo48k(int n, double rate, double* audio);
  void NormaliseAm(double* audio, int n);
  void ApplyAudioFilters(const DemodSettings& settings, double* audio, int n);

  const ChannelPlan* plan_ = &kChannelPlans[kStartPlan];
  std::array<HalfBandStage, kMaxHalvings> hb_i_{};
  std::array<HalfBandStage, kMaxHalvings> hb_q_{};
  std::array<HalfBandStage, 2> ssb_hb_i_{};  // 208000 / 104000 down to 52000
  std::array<HalfBandStage, 2> ssb_hb_q_{};
  FirStage fir_i_;
  FirStage fir_q_;
  FirStage fm_smooth_;
  HilbertStage hilbert_i_;
  HilbertStage hilbert_q_;
  double prev_i_ = 0.0;
  double prev_q_ = 0.0;
  double offset_sum_ = 0.0;
  int offset_count_ = 0;

  // Rate conversion to 52000: two halving and three doubling sets.
  std::array<int, 2> halve_sets_{};
  std::array<unsigned, 2> halve_phase_{};
  std::array<int, 3> double_sets_{};
  CubicResampler resampler_;

  // AM level: a low-pass set and the 12000-sample envelope delay.
  static constexpr int kAmDelay = 12000;
  int am_level_set_ = 0;
  std::array<double, kAmDelay> am_ring_{};
  int am_ring_pos_ = 0;

  BiquadFilter deemphasis_ = MakeBiquadFilter(kDeemphasisC);
  BiquadFilter weighting_a_ = MakeBiquadFilter(kWeightingA);
  BiquadFilter weighting_b_ = MakeBiquadFilter(kWeightingB);
  std::array<int, 4> filter1_sets_{};  // 300 Hz (two sets), 50 Hz, 20 Hz
  std::array<int, 3> filter2_sets_{};  // 3 kHz, 15 kHz, 20 kHz

  ModulationMeter meter_;
  FrequencyCounter counter_;

  std::array<double, kRxBlockPairs> wi_{};
  std::array<double, kRxBlockPairs> wq_{};
  std::array<double, kRxBlockPairs> wa_{};
  std::array<double, kRxBlockPairs> level_{};
};

}  // namespace sheave
