#include "signal_service/console_keys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/module.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/shared_data/sheave_data.h"
#include "signal_service/card_access.h"
#include "signal_service/library_binding.h"
#include "signal_service/param_ids.h"
#include "signal_service/params.h"
#include "signal_service/run_states.h"
#include "signal_service/selectors.h"
#include "signal_service/service.h"
#include "signal_service/service_buffers.h"
#include "signal_service/service_clock.h"
#include "signal_service/service_locks.h"
#include "signal_service/status_codes.h"
#include "signal_service/tuning.h"

namespace sheave {

namespace {

constexpr std::uint32_t kLoopPeriodMs = 1000;
constexpr int kDetectorTypes = 5;
constexpr int kWindowTypes = 5;
constexpr int kSimLevelStep = 10;
constexpr int kCurrentMeterEnableChannel = 1;
constexpr char kBell = 7;

struct ModulationStep {
  ModulationType from;
  ModulationType to;
  const char* message;
};
// The x key's cycle: FM -> AM -> LSB -> USB -> FM; any other value goes to FM.
constexpr std::array<ModulationStep, 4> kModulationCycle = {{
    {ModulationType::FM, ModulationType::AM, "AM \n"},
    {ModulationType::AM, ModulationType::LSB, "LSB \n"},
    {ModulationType::LSB, ModulationType::USB, "USB \n"},
    {ModulationType::USB, ModulationType::FM, "FM \n"},
}};

// (value + 1) mod n of a parameter's stored integer, counted in 64 bits so
// that a value held at the int range's top end steps without overflow.
int NextInCycle(int id, int n) { return static_cast<int>((std::int64_t{ParamInt(id)} + 1) % n); }

void KeyEsc() {
  RequestStop();
  std::printf("<Esc>");
}

void KeyDwellUp() { std::printf("Sleep %d\n", static_cast<int>(++SweepDwellMs)); }
void KeyDwellDown() { std::printf("Sleep %d\n", static_cast<int>(--SweepDwellMs)); }

void KeyPlayback() {
  State().Playback = 1;
  SetPlaybackFile(NextPlaybackFile("./", PlaybackFile()));
  ClosePlaybackFile();
  std::printf("RX I/Q file is %s\n", PlaybackFile().c_str());
}

void KeySimulation() {
  State().Simulation = State().Simulation != 0 ? 0 : 1;
  std::printf("Simulation mode %d.\n", static_cast<int>(State().Simulation));
}

void KeyCurrentMeter() {
  const int enable = CurrentMeterEnable.load() != 0 ? 0 : 1;
  CurrentMeterEnable = enable;
  SIO_Set(kCurrentMeterEnableChannel, enable);
  std::printf("Current meter %d.\n", enable);
}

void KeyOperationMode() {
  const int mode = NextInCycle(PARAM_OPERATION_MODE, kOperationModeCount);
  {
    // As the command does; the register-69 write of the command is left out.
    std::lock_guard main_lock(MainLock);
    std::lock_guard dma_lock(DmaLock);
    int reg69 = 0;
    SetOperationMode(&reg69, mode);
  }
  std::printf("Operation mode %d.\n", mode);
}

void KeyDetector() {
  const int type = NextInCycle(PARAM_SPECTRUM_DETECTOR, kDetectorTypes);
  SetParameter(PARAM_SPECTRUM_DETECTOR, type);
  std::printf("Spectral detector type %d.\n", type);
}

void KeyTestModeData() {
  const int value = NextInCycle(PARAM_TEST_MODE_DATA, 2);
  SetParameter(PARAM_TEST_MODE_DATA, value);
  std::printf("Test mode data %d.\n", value);
  if (value != 0) return;
  char path[sheave_data::kLibPathBytes + 1] = {};
  Ext_Read_Test_Lib_Path(path);
  if (path[0] != '\0') return;
  Ext_Write_Test_Lib_Path(DefaultTestLibraryPath().c_str());
  LoadTestLibrary();
}

void KeyWindow() {
  SpectrumWindowType = (SpectrumWindowType.load() + 1) % kWindowTypes;
  std::printf("Spectral window type %d.\n", static_cast<int>(SpectrumWindowType));
}

void KeyModulation() {
  const auto type = ParamSelector<ModulationType>(PARAM_MODULATION_TYPE);
  const auto* step = std::find_if(kModulationCycle.begin(), kModulationCycle.end(),
                                  [type](const ModulationStep& s) { return s.from == type; });
  if (step == kModulationCycle.end()) step = &kModulationCycle.back();
  SetParameter(PARAM_MODULATION_TYPE, static_cast<int>(step->to));
  std::printf("%s", step->message);
}

void StepSimGain(int delta) {
  const int gain = std::clamp(State().SimGain + delta, int{kSimGainMin}, int{kSimGainMax});
  State().SimGain = static_cast<std::int8_t>(gain);
  std::printf("Standard/IQ simulation gain %d\n", gain);
}
void KeyGainUp() { StepSimGain(1); }
void KeyGainDown() { StepSimGain(-1); }

void StepSimLevel(int delta) {
  const auto level = static_cast<std::uint8_t>(State().SimLevel + delta);
  State().SimLevel = level;
  std::printf("Squelch %d (APP needs Pause)\n", level);
}
void KeyLevelUp() { StepSimLevel(kSimLevelStep); }
void KeyLevelDown() { StepSimLevel(-kSimLevelStep); }

void StepSimNoise(int delta) {
  const int noise = std::clamp(State().SimNoise + delta, int{kSimNoiseMin}, int{kSimNoiseMax});
  State().SimNoise = static_cast<std::int16_t>(noise);
  std::printf("Standard/IQ simulation noise %d\n", noise);
}
void KeyNoiseUp() { StepSimNoise(1); }
void KeyNoiseDown() { StepSimNoise(-1); }

struct KeyRow {
  bool extended;  // the second byte of an extended (224-prefixed) key
  int code;
  void (*action)();
};

constexpr std::array<KeyRow, 17> kKeyTable = {{
    {false, plat::kKeyEsc, KeyEsc},
    {false, '+', KeyDwellUp},
    {false, '-', KeyDwellDown},
    {false, 'R', KeyPlayback},
    {false, 'S', KeySimulation},
    {false, 'c', KeyCurrentMeter},
    {false, 'o', KeyOperationMode},
    {false, 's', KeyDetector},
    {false, 't', KeyTestModeData},
    {false, 'w', KeyWindow},
    {false, 'x', KeyModulation},
    {true, plat::kKeyUp, KeyGainUp},
    {true, plat::kKeyDown, KeyGainDown},
    {true, plat::kKeyPageUp, KeyLevelUp},
    {true, plat::kKeyPageDown, KeyLevelDown},
    {true, plat::kKeyInsert, KeyNoiseUp},
    {true, plat::kKeyDelete, KeyNoiseDown},
}};

// Stores the FPGA status register 81 into its parameter once the next-poll
// time has passed (a failed read stores 0). Never reaches the card in
// simulation.
void PollStatus() {
  if (ClockDiffMs(ServiceClockMs(), NextPollTime.load()) <= 0 || State().Simulation != 0) return;
  std::lock_guard lock(MainLock);
  int value = 0;
  if (ReadRegPCI(REG_POLLED_STATUS, &value) != CARD_OK) value = 0;
  const double status = static_cast<std::uint32_t>(value);
  StoreParameter(PARAM_POLLED_STATUS, status);
}

bool IsBinFile(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".bin";
}

}  // namespace

void HandleConsoleKey(int code, bool extended) {
  for (const KeyRow& row : kKeyTable) {
    if (row.extended == extended && row.code == code) {
      row.action();
      std::fflush(stdout);
      return;
    }
  }
  std::putchar(kBell);
  std::fflush(stdout);
}

void HandleWaitingKeys() {
  while (plat::KeyAvailable()) {
    const int key = plat::ReadKey();
    if (key < 0) return;
    if (key == plat::kExtendedKeyPrefix) {
      HandleConsoleKey(plat::ReadKey(), true);
    } else {
      HandleConsoleKey(key, false);
    }
  }
}

void RunConsoleLoop() {
  while (!StopRequested()) {
    plat::SleepMs(kLoopPeriodMs);
    PollStatus();
    HandleWaitingKeys();
    // An interrupt or termination signal is the operator's Esc.
    if (plat::TakeStopSignal() != 0) KeyEsc();
  }
}

std::string DefaultTestLibraryPath() {
  return plat::FolderOf(plat::ProgramPath()) + plat::LibraryFileName("TETRA");
}

std::string NextPlaybackFile(const std::string& folder, const std::string& current) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error) && IsBinFile(entry.path())) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  const auto found = std::find(names.begin(), names.end(), current);
  if (found == names.end()) return current;
  const auto next = std::next(found);
  return next == names.end() ? names.front() : *next;
}

}  // namespace sheave
