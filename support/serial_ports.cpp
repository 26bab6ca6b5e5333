#include "support/serial_ports.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "platform/serial_ports.h"

namespace support {

namespace {

// Copies `text` with its zero into `out` of `size` bytes, or answers `too_small`.
std::uint32_t CopyOut(const std::string& text, char* out, std::uint32_t size, std::uint32_t too_small) {
  if (out == nullptr || text.size() + 1 > size) return too_small;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return kPortOk;
}

// True when `text` ends within `limit` bytes (its zero included).
bool FitsIn(const char* text, std::size_t limit) { return text != nullptr && ::strnlen(text, limit) < limit; }

}  // namespace

std::uint32_t GetPortInfo(std::uint32_t index, char* name, std::uint32_t* count) {
  const auto ports = plat::ListSerialPorts();
  if (!ports) {
    if (count != nullptr) *count = 0;
    return kErrorFileNotFound;
  }
  std::vector<const plat::SerialPort*> listed;
  for (const plat::SerialPort& port : *ports) {
    if (port.name != plat::kConsolePortName) listed.push_back(&port);
  }
  if (count != nullptr) *count = static_cast<std::uint32_t>(listed.size());
  // A position is read in the whole list, the console port included: where
  // the console is listed, the position just past the last port exists and
  // answers 0 with the name left as it was; past the whole list there is no
  // such port.
  if (index >= ports->size()) return kErrorNoMoreItems;
  if (index >= listed.size() || name == nullptr) return kPortOk;
  return CopyOut(listed[index]->name, name, kPortNameSize, kErrorMoreData);
}

std::uint32_t GetPortIdByName(const char* port_name, char* instance_id, std::uint32_t size) {
  if (instance_id != nullptr && size > 0) instance_id[0] = '\0';
  const auto ports = plat::ListSerialPorts();
  if (!ports) return kErrorFileNotFound;
  if (port_name == nullptr) return kPortOk;
  for (const plat::SerialPort& port : *ports) {
    if (port.name == port_name) return CopyOut(port.instance_id, instance_id, size, kErrorInsufficientBuffer);
  }
  return kPortOk;
}

std::uint32_t GetPortNameById(const char* instance_id, char* port_name, std::uint32_t size) {
  if (port_name != nullptr && size > 0) port_name[0] = '\0';
  const auto ports = plat::ListSerialPorts();
  if (!ports) return kErrorFileNotFound;
  if (instance_id == nullptr) return kPortOk;
  for (const plat::SerialPort& port : *ports) {
    if (port.instance_id == instance_id) return CopyOut(port.name, port_name, size, kErrorMoreData);
  }
  return kPortOk;
}

// Linux installs no driver for a modem: the kernel's serial driver serves
// whatever is attached to the port, and the modem is used through the port's
// node. What remains of the installation is its checks: the arguments, the
// INF file the front end names, and the port the modem is bound to. Nothing
// is written, so a second call with the same arguments answers the same.
std::uint32_t InstallModem(const char* inf_path, const char* hardware_id, const char* port) {
  if (!FitsIn(inf_path, kInfPathSize) || !FitsIn(hardware_id, kHardwareIdSize) || !FitsIn(port, kPortNameSize)) {
    return kEInvalidArg;
  }
  struct stat info {};
  if (::stat(inf_path, &info) != 0) return errno == EACCES ? kErrorAccessDenied : kErrorFileNotFound;
  const auto ports = plat::ListSerialPorts();
  if (!ports) return kErrorFileNotFound;
  for (const plat::SerialPort& listed : *ports) {
    if (listed.name == port) return kPortOk;
  }
  return kErrorDevNotExist;
}

}  // namespace support
