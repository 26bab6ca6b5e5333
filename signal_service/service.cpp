#include "signal_service/service.h"

#include "platform/clock.h"

namespace sheave {

std::recursive_mutex MainLock;
std::recursive_mutex DmaLock;
std::recursive_mutex RegLock;

std::array<std::atomic<std::int8_t>, kThreadCount> ThdRun{};
std::atomic<std::int32_t> NextPollTime{0};
std::atomic<std::int32_t> SweepDwellMs{5};

namespace {

std::atomic<bool> g_stop{false};
ServiceState g_state;

std::mutex g_playback_mutex;
std::string g_playback_name;
std::FILE* g_playback_stream = nullptr;

std::recursive_mutex g_set_frequency;
std::atomic<bool> g_set_frequency_open{false};

std::atomic<FrameHook> g_window_hook{nullptr};
std::atomic<FrameHook> g_filter_hook{nullptr};

}  // namespace

namespace internal {
std::mutex& PlaybackMutex() { return g_playback_mutex; }
std::FILE*& PlaybackStream() { return g_playback_stream; }
}  // namespace internal

void RequestStop() { g_stop.store(true); }
bool StopRequested() { return g_stop.load(); }
void ClearStop() { g_stop.store(false); }

std::int32_t ServiceClockMs() {
  // The frequency is read once. Splitting the counter into whole seconds and
  // remainder gives the same truncated result as counter * 1000 / frequency
  // without overflowing 64 bits at a nanosecond counter.
  static const std::int64_t frequency = plat::PerfFrequency();
  const std::int64_t counter = plat::PerfCounter();
  const std::int64_t ms = (counter / frequency) * 1000 + (counter % frequency) * 1000 / frequency;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms)));
}

void DeferPoll(std::int32_t delay_ms) { NextPollTime.store(ClockAddMs(ServiceClockMs(), delay_ms)); }

ServiceState& State() { return g_state; }

void ResetServiceState() {
  ServiceState& s = g_state;
  s.Simulation = 0;
  s.Playback = 0;
  s.SimAmplitude = 2000;
  s.SimGain = 0;
  s.SimNoise = 10;
  s.SimLevel = 0;
  s.BasebandFrequency = 1000;
  SweepDwellMs = 5;
  SetPlaybackFile("");
}

std::string PlaybackFile() {
  std::lock_guard lock(g_playback_mutex);
  return g_playback_name;
}

void SetPlaybackFile(const std::string& name) {
  std::lock_guard lock(g_playback_mutex);
  g_playback_name = name.substr(0, kPlaybackNameMax);
}

void ClosePlaybackFile() {
  std::lock_guard lock(g_playback_mutex);
  if (g_playback_stream != nullptr) {
    std::fclose(g_playback_stream);
    g_playback_stream = nullptr;
  }
}

std::recursive_mutex* SetFrequencyMutex() {
  return g_set_frequency_open.load() ? &g_set_frequency : nullptr;
}

void SetSpectrumWindowHook(FrameHook hook) { g_window_hook.store(hook); }
void SetFilterSetReleaseHook(FrameHook hook) { g_filter_hook.store(hook); }

void RebuildSpectrumWindow() {
  if (FrameHook hook = g_window_hook.load()) hook();
}

void FreeFilterSets() {
  if (FrameHook hook = g_filter_hook.load()) hook();
}

}  // namespace sheave
