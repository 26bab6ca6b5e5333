#include "signal_service/current_meter.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "platform/daq/daq_api.h"
#include "platform/module.h"
#include "platform/shared_data/sheave_data.h"

namespace sheave {

namespace {

constexpr double kScanVoltsPerCount = 0.00061035156;
constexpr double kScanZeroVolts = 5.0;
constexpr double kSecondVoltsPerCount = 0.0024414063;
constexpr double kSecondZero = 20.0;
constexpr double kSecondFactorRanged = 2.982116222381592;
constexpr int kInventoryMax = 8;
constexpr const char* kDaqFileName = "libcbw32.so";

// Scale by full-scale setting x (volts per ampere).
struct ScaleRow {
  int x;
  double scale;
};
inline constexpr ScaleRow kScales[] = {{10, 0.4}, {20, 0.2}, {40, 0.1}, {80, 0.05}, {100, 0.04}};

// The library's entries, bound once.
struct DaqEntries {
  daq::DeclareRevisionFn declare_revision = nullptr;
  daq::ErrHandlingFn err_handling = nullptr;
  daq::IgnoreInstaCalFn ignore_instacal = nullptr;
  daq::GetDaqDeviceInventoryFn inventory = nullptr;
  daq::CreateDaqDeviceFn create = nullptr;
  daq::AInputModeFn input_mode = nullptr;
  daq::WinBufAllocFn buf_alloc = nullptr;
  daq::DInFn din = nullptr;
  daq::GetIOStatusFn io_status = nullptr;
  daq::AInScanFn ain_scan = nullptr;
  daq::StopIOBackgroundFn stop_background = nullptr;
  daq::AInFn ain = nullptr;
  daq::WinBufFreeFn buf_free = nullptr;
  daq::ReleaseDaqDeviceFn release = nullptr;
};

struct MeterState {
  bool library_tried = false;
  bool library_loaded = false;
  DaqEntries daq;
  bool open = false;
  int last_error = 0;
  unsigned short* buffer = nullptr;
  CurrentMeterRange range;
};
MeterState g_meter;

template <typename Fn>
bool Bind(plat::ModuleHandle module, const char* name, Fn& fn) {
  fn = plat::BindEntryAs<Fn>(module, name);
  return fn != nullptr;
}

bool BindAll(plat::ModuleHandle m, DaqEntries& e) {
  return Bind(m, "cbDeclareRevision", e.declare_revision) && Bind(m, "cbErrHandling", e.err_handling) &&
         Bind(m, "cbIgnoreInstaCal", e.ignore_instacal) && Bind(m, "cbGetDaqDeviceInventory", e.inventory) &&
         Bind(m, "cbCreateDaqDevice", e.create) && Bind(m, "cbAInputMode", e.input_mode) &&
         Bind(m, "cbWinBufAlloc", e.buf_alloc) && Bind(m, "cbDIn", e.din) &&
         Bind(m, "cbGetIOStatus", e.io_status) && Bind(m, "cbAInScan", e.ain_scan) &&
         Bind(m, "cbStopIOBackground", e.stop_background) && Bind(m, "cbAIn", e.ain) &&
         Bind(m, "cbWinBufFree", e.buf_free) && Bind(m, "cbReleaseDaqDevice", e.release);
}

// Start of the meter: load the library, declare the revision, switch its
// own error reporting off and its configuration tool's settings aside.
void LoadLibrary() {
  g_meter.library_tried = true;
  plat::ModuleHandle module = nullptr;
  for (const std::string& path : DaqLibraryCandidates()) {
    module = plat::LoadModule(path);
    if (module != nullptr) break;
  }
  if (module == nullptr || !BindAll(module, g_meter.daq)) {
    std::fprintf(stderr, "Sheave.exe - System Error: cbw32.dll was not found.\n");
    return;
  }
  float revision = kCmRevision;
  g_meter.daq.declare_revision(&revision);
  g_meter.daq.err_handling(0, 0);  // no reporting, no stopping
  g_meter.daq.ignore_instacal();
  g_meter.library_loaded = true;
}

void WriteChannel(int channel, std::int32_t value) { SIO_Set(channel, value); }
void WriteFloatChannel(int channel, double value) {
  WriteChannel(channel, std::bit_cast<std::int32_t>(static_cast<float>(value)));
}

void CloseDevice() {
  const DaqEntries& d = g_meter.daq;
  d.stop_background(kCmBoard, daq::kAiFunction);
  if (g_meter.buffer != nullptr) {
    d.buf_free(g_meter.buffer);
    g_meter.buffer = nullptr;
  }
  if (d.release(kCmBoard) == daq::kNoErrors) g_meter.open = false;
}

// Opens the first USB device, which must be the meter; reads its range
// settings. 0 or the failing code.
int OpenDevice() {
  const DaqEntries& d = g_meter.daq;
  daq::DeviceDescriptor inventory[kInventoryMax] = {};
  int count = kInventoryMax;
  if (int r = d.inventory(daq::kUsbInterface, inventory, &count); r != daq::kNoErrors) return r;
  if (count < 1 || inventory[0].ProductID != kCmProductId) return kCmNoSuitableDevice;
  if (int r = d.create(kCmBoard, inventory[0]); r != daq::kNoErrors) return r;
  g_meter.open = true;
  if (int r = d.input_mode(kCmBoard, 0); r != daq::kNoErrors) return r;
  g_meter.buffer = static_cast<unsigned short*>(d.buf_alloc(kCmScanSamples));
  if (g_meter.buffer == nullptr) return daq::kBadMemHandle;
  unsigned short w = 0;
  if (int r = d.din(kCmBoard, daq::kDigitalPortA, &w); r != daq::kNoErrors) return r;
  g_meter.range = RangeFromPort(w);
  return daq::kNoErrors;
}

// A finished scan gives the readings; with no scan running a new one starts.
int AcquisitionStep() {
  const DaqEntries& d = g_meter.daq;
  short status = daq::kIdle;
  long done = 0;
  long index = 0;
  if (int r = d.io_status(kCmBoard, &status, &done, &index, daq::kAiFunction); r != daq::kNoErrors) return r;
  if (done >= kCmScanSamples) {
    d.stop_background(kCmBoard, daq::kAiFunction);
    double sum = 0.0;
    for (long i = 0; i < kCmScanSamples; ++i) sum += g_meter.buffer[i];
    WriteFloatChannel(kCmCurrentChannel, CurrentFromMean(sum / kCmScanSamples, g_meter.range));
    unsigned short raw = 0;
    if (int r = d.ain(kCmBoard, kCmSecondInput, kCmSecondChannelRange, &raw); r != daq::kNoErrors) return r;
    WriteFloatChannel(kCmSecondChannel, SecondReading(raw, g_meter.range));
    return daq::kNoErrors;
  }
  if (status == daq::kIdle) {
    long rate = kCmScanRate;
    return d.ain_scan(kCmBoard, 0, 0, kCmScanSamples, &rate, kCmScanRange, g_meter.buffer, daq::kBackground);
  }
  return daq::kNoErrors;
}

}  // namespace

CurrentMeterRange RangeFromPort(unsigned w) {
  CurrentMeterRange range;
  const bool high = (w & 1u) != 0;
  range.offset = high ? 2.5 : 0.5;
  const int d = 7 - static_cast<int>((w >> 1) & 7u);
  int x = d * 10 > 5 ? d * 10 : 5;
  if (high) x *= 2;
  range.scale = 0.0;
  for (const ScaleRow& row : kScales) {
    if (row.x == x) range.scale = row.scale;
  }
  range.second_factor = d != 0 ? kSecondFactorRanged : 1.0;
  return range;
}

double CurrentFromMean(double mean_raw, const CurrentMeterRange& range) {
  return (mean_raw * kScanVoltsPerCount - kScanZeroVolts - range.offset) / range.scale;
}

double SecondReading(unsigned raw, const CurrentMeterRange& range) {
  return (raw * kSecondVoltsPerCount - kSecondZero) * range.second_factor;
}

std::vector<std::string> DaqLibraryCandidates() {
  std::string first = kDaqFileName;
  if (const char* dir = std::getenv("Q4700_DAQ_LIBRARY_DIR"); dir != nullptr && *dir != '\0') {
    first = std::string(dir) + "/" + kDaqFileName;
  }
  return {first, std::string("../mccdaq/") + kDaqFileName, std::string("../../../c/mccdaq/") + kDaqFileName};
}

void CurrentMeterStart() {
  if (!g_meter.library_tried) LoadLibrary();
}

std::uint32_t CurrentMeterTurn() {
  if (!g_meter.library_tried) LoadLibrary();
  if (!g_meter.library_loaded) return kCmPauseMs;
  int enable = 0;
  SIO_Get(kCmEnableChannel, &enable);
  if (enable == 0) {
    if (g_meter.open) CloseDevice();
    return kCmPauseMs;
  }
  if (!g_meter.open || g_meter.last_error != 0) {
    CloseDevice();
    const int opened = OpenDevice();
    if (opened != daq::kNoErrors) {
      g_meter.last_error = opened;
      WriteChannel(kCmStatusChannel, opened);
      return kCmPauseMs;
    }
  }
  const int status = AcquisitionStep();
  g_meter.last_error = status;
  WriteChannel(kCmStatusChannel, status);
  return status == daq::kNoErrors ? kCmPauseAfterStepMs : kCmPauseMs;
}

void CurrentMeterEnd() {
  if (g_meter.library_loaded && g_meter.open) CloseDevice();
}

}  // namespace sheave
