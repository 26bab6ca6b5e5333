#include "fpgacfg/epcs_access.h"

#include <algorithm>
#include <string>

#include "fpgacfg/epcs_result.h"
#include "platform/cable/port_io.h"

namespace fpgacfg {
namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1000000;
// Activity bars are redrawn at most once per this many bytes read.
constexpr std::int64_t kReadActivityStep = 4096;

// The system's reason why the port device could not be had, on the line
// after the driver message, so that a missing cable or module or a missing
// permission can be told apart.
void DiagnoseCause(LoaderForm& form, const std::string& cause) {
  if (!cause.empty()) form.Diagnostic(cause + "\n");
}

}  // namespace

const EpcsDevice* DeviceOfSiliconId(std::uint8_t silicon_id) {
  for (const EpcsDevice& device : kEpcsDevices) {
    if (device.silicon_id == silicon_id) return &device;
  }
  return nullptr;
}

EpcsCable::EpcsCable(LoaderForm& form, MicrosecondClock clock) : form_(form), clock_(std::move(clock)) {}

// A failed operation leaves the lines and the I2C path as they are, but
// gives back the port and the board it opened.
EpcsCable::~EpcsCable() { CloseHardware(); }

int EpcsCable::OpenHardware(std::uint16_t port) {
  if (int result = OpenParallelPort(port); result != kEpcsOk) return result;
  if (int result = OpenBoard(); result != kEpcsOk) return result;
  return SelectConfigPath(true);
}

int EpcsCable::CloseHardware() {
  if (board_open_) {
    plat::CgosBoardClose(board_);
    plat::CgosLibUninitialize();
    board_open_ = false;
  }
  if (port_open_) {
    plat::ShutdownWinIo();
    port_open_ = false;
  }
  return kEpcsOk;
}

int EpcsCable::OpenParallelPort(std::uint16_t port) {
  if (std::find(kPortAddresses.begin(), kPortAddresses.end(), port) == kPortAddresses.end()) {
    form_.Diagnostic("Invalid parallel port address\n");
    return kInvalidPortAddress;
  }
  port_ = port;
  if (!plat::InitializeWinIo()) {
    form_.Diagnostic("WinIO driver needs to be installed.\n");
    form_.Diagnostic("Installing WinIO driver...\n");
    if (!plat::InstallWinIoDriver("WinIo.sys", false)) {
      form_.Diagnostic("Cannot install WinIO driver!\n");
      form_.Diagnostic("Must be installed from administrative account.\n");
      DiagnoseCause(form_, plat::PortIoFailure());
      return kWinIoInstallFailed;
    }
    form_.Diagnostic("WinIO driver installed.\n");
    if (!plat::InitializeWinIo()) {
      form_.Diagnostic("Cannot initialize WinIO!\n");
      DiagnoseCause(form_, plat::PortIoFailure());
      return kWinIoInitFailed;
    }
  }
  port_open_ = true;
  form_.Diagnostic("WinIO driver initialized.\n");
  data_value_ = kInitialDataValue;
  // Cable check: the loop-back input follows the loop-back output.
  std::uint8_t before = 1;
  std::uint8_t raised = 0;
  const bool verified = plat::SetPortVal(port_, data_value_, 1) && ReadCableLine(kLineLoopIn, &before) == kEpcsOk &&
                        before == 0 && SetCableLine(kLineLoopOut, 1) == kEpcsOk &&
                        ReadCableLine(kLineLoopIn, &raised) == kEpcsOk && SetCableLine(kLineLoopOut, 0) == kEpcsOk &&
                        raised != 0;
  if (!verified) {
    form_.Diagnostic("Can't verify parallel port access\n");
    return kPortAccessFailed;
  }
  form_.Diagnostic("Parallel port access verified.\n");
  return kEpcsOk;
}

int EpcsCable::OpenBoard() {
  if (!plat::CgosLibInitialize()) {
    if (!plat::CgosLibInstall(1)) {
      form_.Diagnostic("The driver could not be installed.\n");
      form_.Diagnostic("Must be installed from administrative account.\n");
      return kBoardDriverInstallFailed;
    }
    form_.Diagnostic("The CGOS driver has been installed.\n");
    if (!plat::CgosLibInitialize()) {
      form_.Diagnostic("Still could not open driver, a reboot might be required!\n");
      return kBoardOpenFailed;
    }
  }
  if (!plat::CgosBoardOpen(0, 0, 0, &board_)) {
    form_.Diagnostic("Could not open board\n");
    plat::CgosLibUninitialize();
    return kBoardOpenFailed;
  }
  board_open_ = true;
  // The last bus of the primary type is the one in use.
  bus_ = 0;
  const std::uint32_t count = plat::CgosI2CCount(board_);
  for (std::uint32_t bus = 0; bus < count; ++bus) {
    if (plat::CgosI2CType(board_, bus) == plat::kCgosI2CTypePrimary) bus_ = bus;
  }
  if (plat::CgosI2CType(board_, bus_) != plat::kCgosI2CTypePrimary) {
    form_.Diagnostic("Could not find I2C bus\n");
    plat::CgosBoardClose(board_);
    plat::CgosLibUninitialize();
    board_open_ = false;
    return kI2cFailed;
  }
  return kEpcsOk;
}

int EpcsCable::SelectConfigPath(bool flag) {
  if (!plat::CgosI2CWriteRegister(board_, bus_, kPathSwitchAddress, kPathSwitchRegister1, 0) ||
      !plat::CgosI2CWriteRegister(board_, bus_, kPathSwitchAddress, kPathSwitchRegister3, flag ? 0 : 1)) {
    return kI2cFailed;
  }
  return kEpcsOk;
}

int EpcsCable::PrepareLines() {
  if (int result = SetCableLine(kLineBit1, 0); result != kEpcsOk) return result;
  if (int result = SetCableLine(kLineBit3, 1); result != kEpcsOk) return result;
  return SetCableLine(kLineNcs, 1);
}

int EpcsCable::DeselectDevice() { return SetCableLine(kLineNcs, 1); }

int EpcsCable::SetCableLine(std::uint8_t mask, int value) {
  data_value_ = static_cast<std::uint8_t>((data_value_ & ~mask) | (value != 0 ? mask : 0));
  return plat::SetPortVal(port_, data_value_, 1) ? kEpcsOk : kPortAccessFailed;
}

int EpcsCable::ReadCableLine(std::uint8_t mask, std::uint8_t* value) {
  std::uint32_t status = 0;
  if (!plat::GetPortVal(static_cast<std::uint16_t>(port_ + 1), &status, 1)) return kPortAccessFailed;
  *value = static_cast<std::uint8_t>((status ^ kStatusInverted) & mask);
  return kEpcsOk;
}

int EpcsCable::ShiftOutLsbFirst(std::uint8_t byte) {
  for (int bit = 0; bit < 8; ++bit) {
    if (int result = SetCableLine(kLineDclk, 0); result != kEpcsOk) return result;
    if (int result = SetCableLine(kLineAsdi, (byte >> bit) & 1); result != kEpcsOk) return result;
    if (int result = SetCableLine(kLineDclk, 1); result != kEpcsOk) return result;
  }
  return kEpcsOk;
}

// The device takes commands most significant bit first. A failed port write
// is reported (a command half sent is not a command sent).
int EpcsCable::SendCommand(std::uint8_t command) { return ShiftOutLsbFirst(ReverseBits(command)); }

int EpcsCable::ShiftInLsbFirst(std::uint8_t* byte) {
  // The device shifts a bit out on the falling edge; it is read after the
  // rising edge.
  std::uint8_t value = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (int result = SetCableLine(kLineDclk, 0); result != kEpcsOk) return result;
    if (int result = SetCableLine(kLineDclk, 1); result != kEpcsOk) return result;
    std::uint8_t line = 0;
    if (int result = ReadCableLine(kLineData, &line); result != kEpcsOk) return result;
    if (line != 0) value = static_cast<std::uint8_t>(value | (1u << bit));
  }
  *byte = value;
  return kEpcsOk;
}

int EpcsCable::ReadStatusByte(std::uint8_t* status) {
  std::uint8_t raw = 0;
  if (int result = ShiftInLsbFirst(&raw); result != kEpcsOk) return result;
  *status = ReverseBits(raw);
  return kEpcsOk;
}

std::uint8_t EpcsCable::ReverseBits(std::uint8_t byte) {
  std::uint8_t reversed = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if ((byte >> bit) & 1) reversed = static_cast<std::uint8_t>(reversed | (0x80u >> bit));
  }
  return reversed;
}

int EpcsCable::SendAddress(std::uint32_t address) {
  for (int shift : {16, 8, 0}) {
    if (int result = SendCommand(static_cast<std::uint8_t>(address >> shift)); result != kEpcsOk) return result;
  }
  return kEpcsOk;
}

int EpcsCable::WriteEnable() {
  if (int result = SetCableLine(kLineNcs, 0); result != kEpcsOk) return result;
  if (int result = SendCommand(kCmdWriteEnable); result != kEpcsOk) return result;
  return SetCableLine(kLineNcs, 1);
}

int EpcsCable::CheckDevice(std::optional<std::int64_t> file_size) {
  if (int result = SetCableLine(kLineNcs, 0); result != kEpcsOk) return result;
  if (int result = SendCommand(kCmdReadSiliconId); result != kEpcsOk) return result;
  if (int result = SendAddress(0); result != kEpcsOk) return result;  // three dummy bytes
  std::uint8_t silicon_id = 0;
  if (int result = ReadStatusByte(&silicon_id); result != kEpcsOk) return result;
  device_ = DeviceOfSiliconId(silicon_id);
  if (device_ == nullptr) {
    form_.AddLine("Error: Unsupported Device.");
    return kUnsupportedDevice;
  }
  capacity_ = device_->megabits * kBytesPerMegabit;
  // An empty file would erase the device and program nothing.
  if (file_size && (*file_size > capacity_ || *file_size == 0)) {
    form_.AddLine("Error: Wrong programming file.");
    return kWrongProgrammingFile;
  }
  return SetCableLine(kLineNcs, 1);
}

int EpcsCable::WaitWhileBusy(std::int64_t timeout_us, std::int64_t typical_us) {
  const std::int64_t start = clock_();
  for (;;) {
    std::uint8_t status = 0;
    if (int result = ReadStatusByte(&status); result != kEpcsOk) return result;
    if ((status & kStatusWriteInProgress) == 0) return kEpcsOk;
    const std::int64_t elapsed = clock_() - start;
    if (elapsed > timeout_us) {
      form_.AddLine("Error: Device did not finish in time.");
      return kDeviceNotReady;
    }
    if (typical_us > 0) form_.Activity(std::min(elapsed, typical_us * 99 / 100), typical_us);
  }
}

int EpcsCable::EraseDevice() {
  if (int result = WriteEnable(); result != kEpcsOk) return result;
  if (int result = SetCableLine(kLineNcs, 0); result != kEpcsOk) return result;
  if (int result = SendCommand(kCmdBulkErase); result != kEpcsOk) return result;
  if (int result = SetCableLine(kLineNcs, 1); result != kEpcsOk) return result;
  if (int result = SetCableLine(kLineNcs, 0); result != kEpcsOk) return result;
  if (int result = SendCommand(kCmdReadStatus); result != kEpcsOk) return result;
  form_.AddLine("Erasing...");
  const std::int64_t timeout_us = device_->erase_max_s * kMicrosecondsPerSecond * kDeadlineFactor;
  if (int result = WaitWhileBusy(timeout_us, device_->erase_typical_s * kMicrosecondsPerSecond);
      result != kEpcsOk) {
    return result;
  }
  form_.AddLine("Erase Done.");
  return SetCableLine(kLineNcs, 1);
}

int EpcsCable::ProgramPages(DataFile& file, std::int64_t size) {
  const std::int64_t rest = size % kPageBytes;
  const std::int64_t pages = size / kPageBytes + (rest != 0 ? 1 : 0);
  if (int result = WriteEnable(); result != kEpcsOk) return result;
  form_.AddLine("Programming...");
  form_.AddProgressLine("0%");
  for (std::int64_t page = 0; page < pages; ++page) {
    form_.Progress(page, pages);
    if (int result = WriteEnable(); result != kEpcsOk) return result;
    if (int result = SetCableLine(kLineNcs, 0); result != kEpcsOk) return result;
    if (int result = SendCommand(kCmdPageProgram); result != kEpcsOk) return result;
    if (int result = SendAddress(static_cast<std::uint32_t>(page * kPageBytes)); result != kEpcsOk) return result;
    const std::int64_t bytes = (page == pages - 1 && rest != 0) ? rest : kPageBytes;
    for (std::int64_t i = 0; i < bytes; ++i) {
      std::uint8_t byte = 0;
      if (int result = file.ReadByte(&byte); result != kEpcsOk) return result;
      // The file's bytes go out least significant bit first.
      if (int result = ShiftOutLsbFirst(byte); result != kEpcsOk) return result;
    }
    // The device starts writing the page when it is deselected.
    if (int result = SetCableLine(kLineNcs, 1); result != kEpcsOk) return result;
    if (int result = SetCableLine(kLineNcs, 0); result != kEpcsOk) return result;
    if (int result = SendCommand(kCmdReadStatus); result != kEpcsOk) return result;
    if (int result = WaitWhileBusy(kPageWriteMaxUs * kDeadlineFactor, 0); result != kEpcsOk) return result;
    if (int result = SetCableLine(kLineNcs, 1); result != kEpcsOk) return result;
  }
  form_.Progress(pages, pages);
  form_.AddLine("Programming Done.");
  return kEpcsOk;
}

int EpcsCable::ReadDevice(ReadTarget& file) {
  form_.AddLine("Reading...");
  if (int result = SetCableLine(kLineNcs, 0); result != kEpcsOk) return result;
  if (int result = SendCommand(kCmdReadBytes); result != kEpcsOk) return result;
  if (int result = SendAddress(0); result != kEpcsOk) return result;
  for (std::int64_t i = 0; i < capacity_; ++i) {
    if (i % kReadActivityStep == 0) form_.Activity(i, capacity_);
    // The first bit read (the device's most significant) is the file byte's
    // bit 0, so that a file read can be programmed back unchanged.
    std::uint8_t byte = 0;
    if (int result = ShiftInLsbFirst(&byte); result != kEpcsOk) return result;
    if (int result = file.WriteByte(byte); result != kEpcsOk) return result;
  }
  return kEpcsOk;
}

int ProgramEpcs(const std::string& name, LoaderForm& form, const MicrosecondClock& clock) {
  DataFile file(form);
  if (int result = file.Open(name); result != kEpcsOk) return result;
  EpcsCable cable(form, clock);
  if (int result = cable.OpenHardware(kUpdaterPort); result != kEpcsOk) return result;
  std::int64_t size = 0;
  if (int result = file.Size(&size); result != kEpcsOk) return result;
  if (int result = cable.PrepareLines(); result != kEpcsOk) return result;
  if (int result = cable.CheckDevice(size); result != kEpcsOk) return result;
  if (int result = cable.EraseDevice(); result != kEpcsOk) return result;
  if (int result = cable.ProgramPages(file, size); result != kEpcsOk) return result;
  if (int result = cable.DeselectDevice(); result != kEpcsOk) return result;
  if (int result = cable.CloseHardware(); result != kEpcsOk) return result;
  return file.Close();
}

int ReadEpcs(const std::string& name, LoaderForm& form, const MicrosecondClock& clock) {
  EpcsCable cable(form, clock);
  if (int result = cable.OpenHardware(kUpdaterPort); result != kEpcsOk) return result;
  ReadTarget file(form);
  if (int result = file.Open(name); result != kEpcsOk) return result;
  if (int result = cable.PrepareLines(); result != kEpcsOk) return result;
  if (int result = cable.CheckDevice(std::nullopt); result != kEpcsOk) return result;
  if (int result = cable.ReadDevice(file); result != kEpcsOk) return result;
  if (int result = cable.DeselectDevice(); result != kEpcsOk) return result;
  if (int result = cable.CloseHardware(); result != kEpcsOk) return result;
  if (int result = file.Commit(); result != kEpcsOk) return result;
  form.AddLine("Read successful.");
  return kEpcsOk;
}

}  // namespace fpgacfg
