#include "platform/cable/port_io.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/cable/cable_standin.h"
#include "platform/paths.h"

namespace plat {
namespace cable_internal {

std::optional<int> ParportWithBase(const std::filesystem::path& sysctl_root, std::uint16_t base) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(sysctl_root, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("parport", 0) != 0) continue;
    // "base-addr" holds the base address and the extended control register's,
    // in decimal.
    std::ifstream file(entry.path() / "base-addr");
    long address = -1;
    if (!(file >> address) || address != base) continue;
    try {
      return std::stoi(name.substr(7));
    } catch (const std::exception&) {
      continue;
    }
  }
  return std::nullopt;
}

}  // namespace cable_internal

namespace {

// The base addresses a PC's parallel port may have.
constexpr std::array<std::uint16_t, 3> kPortBases = {0x278, 0x378, 0x3BC};

enum class PortRegister { kData, kStatus, kControl };
constexpr PortRegister kRegisterAtOffset[] = {PortRegister::kData, PortRegister::kStatus, PortRegister::kControl};

// One port device opened by InitializeWinIo: its base address, its parport
// number and descriptor, and whether it has been claimed.
struct OpenPort {
  std::uint16_t base = 0;
  int number = 0;
  int fd = -1;
  bool claimed = false;
};

struct PortState {
  std::vector<OpenPort> ports;  // at most one a base address
  std::string failure;          // why the last opening or driver check failed
};
PortState g_state;

std::filesystem::path ParportTable() { return std::filesystem::path(ProcRoot()) / "sys/dev/parport"; }

std::string DevicePath(int number) { return DeviceRoot() + "/parport" + std::to_string(number); }

// The ports the kernel's table lists at a PC port's base address, by base.
std::vector<OpenPort> ListedPorts() {
  std::vector<OpenPort> ports;
  const std::filesystem::path table = ParportTable();
  for (std::uint16_t base : kPortBases) {
    if (auto number = cable_internal::ParportWithBase(table, base)) ports.push_back({base, *number, -1, false});
  }
  return ports;
}

std::string NoPortListed() {
  return "No parallel port at 0x278, 0x378 or 0x3BC in " + ParportTable().string() +
         " (is the parport_pc module loaded?)";
}

// A port device that cannot be opened, with what the user can do about it.
std::string CannotOpen(const std::string& path, int error) {
  std::string text = path + ": " + std::strerror(error);
  if (error == ENOENT) return text + " (is the ppdev module loaded?)";
  if (error == EACCES || error == EPERM) {
    struct stat info {};
    std::string group;
    if (::stat(path.c_str(), &info) == 0) {
      std::vector<char> buffer(4096);
      struct group entry {};
      struct group* found = nullptr;
      if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        group = found->gr_name;
      }
    }
    return text + (group.empty() ? " (the user needs read and write access to it)"
                                 : " (the user must be in its group " + group + ")");
  }
  return text;
}

// The open port that holds `address`, and which of its registers that is,
// claimed at its first access.
OpenPort* Reach(std::uint16_t address, PortRegister* reg) {
  for (OpenPort& port : g_state.ports) {
    if (address < port.base || address - port.base > 2) continue;
    if (!port.claimed) {
      if (::ioctl(port.fd, PPCLAIM) != 0) return nullptr;
      int forward = 0;
      ::ioctl(port.fd, PPDATADIR, &forward);
      port.claimed = true;
    }
    *reg = kRegisterAtOffset[address - port.base];
    return &port;
  }
  return nullptr;
}

}  // namespace

bool InitializeWinIo() {
  if (CableStandIn() != nullptr) return true;
  ShutdownWinIo();
  std::vector<OpenPort> ports = ListedPorts();
  if (ports.empty()) {
    g_state.failure = NoPortListed();
    return false;
  }
  for (OpenPort& port : ports) {
    const std::string path = DevicePath(port.number);
    port.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (port.fd < 0) {
      g_state.failure = CannotOpen(path, errno);
      ShutdownWinIo();
      return false;
    }
    g_state.ports.push_back(port);
  }
  g_state.failure.clear();
  return true;
}

bool InstallWinIoDriver(const std::string& /*driver_file*/, bool /*demand_start*/) {
  if (CableStandIn() != nullptr) return true;
  const std::vector<OpenPort> ports = ListedPorts();
  if (ports.empty()) {
    g_state.failure = NoPortListed();
    return false;
  }
  for (const OpenPort& port : ports) {
    const std::string path = DevicePath(port.number);
    if (::access(path.c_str(), F_OK) != 0) {
      g_state.failure = CannotOpen(path, errno);
      return false;
    }
  }
  g_state.failure.clear();
  return true;
}

void ShutdownWinIo() {
  for (const OpenPort& port : g_state.ports) {
    if (port.claimed) ::ioctl(port.fd, PPRELEASE);
    ::close(port.fd);
  }
  g_state.ports.clear();
}

std::string PortIoFailure() { return g_state.failure; }

bool SetPortVal(std::uint16_t port_address, std::uint32_t value, std::uint8_t size) {
  if (size != 1) return false;
  auto byte = static_cast<unsigned char>(value);
  if (const Q4700CableStandIn* standin = CableStandIn()) {
    // The stand-in's port has a data register only to write.
    return (port_address & 3) == 0 && standin->write_data(standin->context, byte) != 0;
  }
  PortRegister reg{};
  OpenPort* port = Reach(port_address, &reg);
  if (port == nullptr) return false;
  switch (reg) {
    case PortRegister::kData:
      return ::ioctl(port->fd, PPWDATA, &byte) == 0;
    case PortRegister::kControl:
      return ::ioctl(port->fd, PPWCONTROL, &byte) == 0;
    case PortRegister::kStatus:
      return false;  // read-only
  }
  return false;
}

bool GetPortVal(std::uint16_t port_address, std::uint32_t* value, std::uint8_t size) {
  if (size != 1 || value == nullptr) return false;
  unsigned char byte = 0;
  if (const Q4700CableStandIn* standin = CableStandIn()) {
    if ((port_address & 3) != 1 || standin->read_status(standin->context, &byte) == 0) return false;
    *value = byte;
    return true;
  }
  PortRegister reg{};
  OpenPort* port = Reach(port_address, &reg);
  if (port == nullptr) return false;
  constexpr unsigned long kReads[] = {PPRDATA, PPRSTATUS, PPRCONTROL};
  if (::ioctl(port->fd, kReads[static_cast<int>(reg)], &byte) != 0) return false;
  *value = byte;
  return true;
}

}  // namespace plat
