// Stand-in for the DAQ library: one simulated USB data-acquisition device on
// board 0. The environment sets what is attached and what it reads:
//   Q4700_DAQ_SIM_PRODUCT_ID  product id of the attached device (default 233;
//                             "none" attaches nothing)
//   Q4700_DAQ_SIM_DIN         value of digital port 10 (default 12)
//   Q4700_DAQ_SIM_SAMPLE      raw value of every scanned sample (default 9667)
//   Q4700_DAQ_SIM_AIN         raw value of a single input read (default 10240)
// A background scan completes when its samples would have been taken at the
// scan's rate.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/daq/daq_api.h"
#include "platform/export.h"

namespace {

constexpr int kBoards = 4;
constexpr unsigned kDefaultProductId = 233;
constexpr unsigned kDefaultDin = 12;
constexpr unsigned kDefaultSample = 9667;
constexpr unsigned kDefaultAin = 10240;

using Clock = std::chrono::steady_clock;

struct Board {
  bool created = false;
  bool scanning = false;
  Clock::time_point scan_start;
  long scan_count = 0;
  long scan_rate = 0;
  unsigned short* scan_buffer = nullptr;
};

std::mutex g_lock;
Board g_boards[kBoards];

unsigned EnvValue(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return static_cast<unsigned>(std::strtoul(text, nullptr, 0));
}

bool DeviceAttached(unsigned* product_id) {
  const char* text = std::getenv("Q4700_DAQ_SIM_PRODUCT_ID");
  if (text != nullptr && std::string(text) == "none") return false;
  *product_id = EnvValue("Q4700_DAQ_SIM_PRODUCT_ID", kDefaultProductId);
  return true;
}

Board* BoardOf(int board) {
  if (board < 0 || board >= kBoards || !g_boards[board].created) return nullptr;
  return &g_boards[board];
}

// Elapsed samples of a running scan, at most its count; fills them in.
long ScanProgress(Board& b) {
  const double seconds = std::chrono::duration<double>(Clock::now() - b.scan_start).count();
  long done = static_cast<long>(seconds * static_cast<double>(b.scan_rate));
  if (done > b.scan_count) done = b.scan_count;
  const auto sample = static_cast<unsigned short>(EnvValue("Q4700_DAQ_SIM_SAMPLE", kDefaultSample));
  for (long i = 0; i < done; ++i) b.scan_buffer[i] = sample;
  return done;
}

}  // namespace

Q4700_EXPORT int cbDeclareRevision(float* revision) noexcept { return revision == nullptr ? daq::kBadArgument : 0; }
Q4700_EXPORT int cbErrHandling(int, int) noexcept { return daq::kNoErrors; }
Q4700_EXPORT int cbIgnoreInstaCal() noexcept { return daq::kNoErrors; }

Q4700_EXPORT int cbGetDaqDeviceInventory(int interface_type, daq::DeviceDescriptor* inventory, int* count) noexcept {
  if (inventory == nullptr || count == nullptr) return daq::kBadArgument;
  unsigned product_id = 0;
  if (interface_type != daq::kUsbInterface || *count < 1 || !DeviceAttached(&product_id)) {
    *count = 0;
    return daq::kNoErrors;
  }
  daq::DeviceDescriptor d{};
  std::strncpy(d.ProductName, "Simulated USB DAQ", sizeof(d.ProductName) - 1);
  d.ProductID = product_id;
  d.InterfaceType = daq::kUsbInterface;
  std::strncpy(d.UniqueID, "SIM0001", sizeof(d.UniqueID) - 1);
  inventory[0] = d;
  *count = 1;
  return daq::kNoErrors;
}

Q4700_EXPORT int cbCreateDaqDevice(int board, daq::DeviceDescriptor descriptor) noexcept {
  std::lock_guard lock(g_lock);
  if (board < 0 || board >= kBoards) return daq::kBadBoard;
  unsigned product_id = 0;
  if (!DeviceAttached(&product_id) || descriptor.ProductID != product_id) return daq::kDeviceNotFound;
  if (g_boards[board].created) return daq::kBoardInUse;
  g_boards[board] = Board{};
  g_boards[board].created = true;
  return daq::kNoErrors;
}

Q4700_EXPORT int cbReleaseDaqDevice(int board) noexcept {
  std::lock_guard lock(g_lock);
  if (BoardOf(board) == nullptr) return daq::kBadBoard;
  g_boards[board] = Board{};
  return daq::kNoErrors;
}

Q4700_EXPORT int cbAInputMode(int board, int) noexcept {
  std::lock_guard lock(g_lock);
  return BoardOf(board) == nullptr ? daq::kBadBoard : daq::kNoErrors;
}

Q4700_EXPORT void* cbWinBufAlloc(long count) noexcept {
  if (count <= 0) return nullptr;
  return std::calloc(static_cast<std::size_t>(count), sizeof(unsigned short));
}

Q4700_EXPORT int cbWinBufFree(void* buffer) noexcept {
  if (buffer == nullptr) return daq::kBadMemHandle;
  std::free(buffer);
  return daq::kNoErrors;
}

Q4700_EXPORT int cbDIn(int board, int port, unsigned short* value) noexcept {
  std::lock_guard lock(g_lock);
  if (BoardOf(board) == nullptr) return daq::kBadBoard;
  if (value == nullptr || port != daq::kDigitalPortA) return daq::kBadArgument;
  *value = static_cast<unsigned short>(EnvValue("Q4700_DAQ_SIM_DIN", kDefaultDin));
  return daq::kNoErrors;
}

Q4700_EXPORT int cbAIn(int board, int channel, int, unsigned short* value) noexcept {
  std::lock_guard lock(g_lock);
  if (BoardOf(board) == nullptr) return daq::kBadBoard;
  if (value == nullptr || channel < 0 || channel > 7) return daq::kBadArgument;
  *value = static_cast<unsigned short>(EnvValue("Q4700_DAQ_SIM_AIN", kDefaultAin));
  return daq::kNoErrors;
}

Q4700_EXPORT int cbAInScan(int board, int low_channel, int high_channel, long count, long* rate, int,
                           void* buffer, int) noexcept {
  std::lock_guard lock(g_lock);
  Board* b = BoardOf(board);
  if (b == nullptr) return daq::kBadBoard;
  if (buffer == nullptr) return daq::kBadMemHandle;
  if (rate == nullptr || *rate <= 0 || count <= 0 || low_channel < 0 || high_channel < low_channel) {
    return daq::kBadArgument;
  }
  b->scanning = true;
  b->scan_start = Clock::now();
  b->scan_count = count;
  b->scan_rate = *rate;
  b->scan_buffer = static_cast<unsigned short*>(buffer);
  return daq::kNoErrors;
}

Q4700_EXPORT int cbGetIOStatus(int board, short* status, long* cur_count, long* cur_index, int) noexcept {
  std::lock_guard lock(g_lock);
  Board* b = BoardOf(board);
  if (b == nullptr) return daq::kBadBoard;
  if (status == nullptr || cur_count == nullptr || cur_index == nullptr) return daq::kBadArgument;
  long done = 0;
  if (b->scanning) {
    done = ScanProgress(*b);
    if (done >= b->scan_count) b->scanning = false;
  } else if (b->scan_buffer != nullptr) {
    done = b->scan_count;
  }
  *status = b->scanning ? daq::kRunning : daq::kIdle;
  *cur_count = done;
  *cur_index = done > 0 ? done - 1 : -1;
  return daq::kNoErrors;
}

Q4700_EXPORT int cbStopIOBackground(int board, int) noexcept {
  std::lock_guard lock(g_lock);
  Board* b = BoardOf(board);
  if (b == nullptr) return daq::kBadBoard;
  b->scanning = false;
  b->scan_buffer = nullptr;
  b->scan_count = 0;
  return daq::kNoErrors;
}
