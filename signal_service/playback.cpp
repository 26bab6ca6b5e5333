#include "signal_service/playback.h"
#include "signal_service/service_clock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "platform/clock.h"
#include "platform/random.h"
#include "signal_service/dsp_filters.h"
#include "signal_service/param_ids.h"
#include "signal_service/params.h"
#include "signal_service/service.h"
#include "signal_service/service_buffers.h"
#include "signal_service/sim_loopback.h"

namespace sheave {

namespace {

constexpr double kSamplePeriod = 4.807692307692308e-6;  // 1 / 208000 s
constexpr double kTwoPi = 6.283185307179586;
constexpr double kCarrierOffsetHz = 100.0;
constexpr double kFmPeakPhase = 30.207621669132624;  // rad
constexpr double kAmDepth = 0.33;
constexpr double kNoiseScale = 0.00003051851;       // 1 / 32767
constexpr int kRandMid = 16383;
constexpr double kDbPerHalving = 6.0;

}  // namespace

std::uint32_t ReadPlaybackBlock(IqPair* block, std::uint32_t count, bool* opened) {
  std::uint32_t pairs = count;
  bool open = true;
  WithPlaybackStream([&](std::FILE*& file, const std::string& name) {
    if (file == nullptr) file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
      // Zero blocks follow; the operator is told once why, not every block.
      bool& reported = internal::PlaybackMissingReported();
      if (!reported) {
        std::printf("RX I/Q file %s cannot be opened (%s): receiving zero samples\n", name.c_str(),
                    std::error_code(errno, std::generic_category()).message().c_str());
        std::fflush(stdout);
        reported = true;
      }
      open = false;
      std::fill_n(block, count, IqPair{0, 0});
      return;
    }
    internal::PlaybackMissingReported() = false;
    pairs = static_cast<std::uint32_t>(std::fread(block, sizeof(IqPair), count, file));
    // The end of the file ends the block and closes the file: the next block
    // opens it again and starts at its beginning, so a recording replaced
    // meanwhile is played from then on.
    if (pairs < count) {
      std::fclose(file);
      file = nullptr;
    }
  });
  if (opened != nullptr) *opened = open;
  return pairs;
}

void SynthesizeBlock(std::uint32_t& counter, IqPair* block, std::uint32_t count, ModulationType modulation_type,
                     std::int32_t baseband_hz, std::int32_t amplitude) {
  const double s = amplitude;
  for (std::uint32_t k = 0; k < count; ++k, ++counter) {
    const double t = counter * kSamplePeriod;
    const double r = kTwoPi * kCarrierOffsetHz * t;
    const double a = kTwoPi * baseband_hz * t;
    double i = 0.0;
    double q = 0.0;
    if (modulation_type == ModulationType::FM) {
      const double g = kFmPeakPhase * std::sin(a);
      i = 2.0 * s * std::cos(r + g);
      q = 2.0 * s * std::sin(r + g);
    } else if (modulation_type == ModulationType::AM) {
      const double m = 1.0 + kAmDepth * std::cos(a);
      i = m * s * std::cos(r);
      q = m * s * std::sin(r);
    }
    block[k] = IqPair{SaturateToInt16(i), SaturateToInt16(q)};
  }
}

void ApplySimLevel(IqPair* block, std::uint32_t count, double attenuation_db, int gain_db) {
  const float factor = 1.0f / std::pow(2.0f, static_cast<float>((attenuation_db - gain_db) / kDbPerHalving));
  for (std::uint32_t k = 0; k < count; ++k) {
    block[k].I = SaturateToInt16(static_cast<float>(block[k].I) * factor);
    block[k].Q = SaturateToInt16(static_cast<float>(block[k].Q) * factor);
  }
}

void AddSimNoise(IqPair* block, std::uint32_t count, int noise) {
  auto sample = [noise]() { return static_cast<int>((plat::Rand15() - kRandMid) * noise * kNoiseScale); };
  for (std::uint32_t k = 0; k < count; ++k) {
    block[k].I = SaturateToInt16(block[k].I + sample());
    block[k].Q = SaturateToInt16(block[k].Q + sample());
  }
}

std::uint32_t SimulatedReceiver::NextBlock(IqPair* block, std::uint32_t count) {
  ServiceState& state = State();
  std::uint32_t pairs = count;
  std::uint32_t paced = count;
  if (state.Playback != 0) {
    bool opened = true;
    pairs = ReadPlaybackBlock(block, count, &opened);
    if (opened) paced = pairs;
  } else {
    SynthesizeBlock(sample_counter_, block, count, ParamSelector<ModulationType>(PARAM_MODULATION_TYPE),
                    state.BasebandFrequency, state.SimAmplitude);
  }
  // Played or synthesized, the stream keeps 208,000 pairs a second on the
  // service clock, as the transmit stream keeps its rate: a fixed sleep of
  // the block's whole milliseconds after the block's work would run the
  // receive stream several percent slow, and a library that ties its
  // downlink to its uplink (as one card's clock does) would see them drift.
  // The empty block at a playback file's end takes no stream time.
  // Nor does it run ahead of the transmit stream that follows it: catching
  // up after a delay, it would otherwise hand the library slots whose air
  // time the transmit stream (asleep or held up meanwhile) has not reached,
  // which no card's air does.
  std::optional<SimReceived> received;
  if (paced != 0) {
    const std::uint32_t slept = PaceToRate(pacing_, kSimRxRate, paced);
    warning_.Note(slept, pacing_.measured_rate);
    for (std::uint32_t wait = 0; (wait = SimClock().ReceiveSleep(paced, ServiceClockMs())) > 0;) plat::SleepMs(wait);
    received = SimClock().Received(paced, ServiceClockMs());
  }
  ApplySimLevel(block, pairs, ParamValue(PARAM_RX_ATTENUATION), state.SimGain);
  AddSimNoise(block, pairs, state.SimNoise);
  if (received) SimRfLoopBack().MixInto(block, pairs, *received);
  if (capture_ != nullptr && pairs > 0) {
    std::fwrite(block, sizeof(IqPair), pairs, capture_);
    std::fflush(capture_);
  }
  return pairs;
}

SimulatedReceiver::~SimulatedReceiver() { CaptureTo(nullptr); }

bool SimulatedReceiver::CaptureTo(const char* path) {
  if (capture_ != nullptr) std::fclose(capture_);
  capture_ = nullptr;
  if (path == nullptr || *path == '\0') return true;
  capture_ = std::fopen(path, "wb");
  if (capture_ == nullptr) std::printf("RX capture file %s cannot be opened\n", path);
  return capture_ != nullptr;
}

}  // namespace sheave
