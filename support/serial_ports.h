// Serial ports and the modem for the front end: the port list by position,
// name to device instance identifier and back, and the modem's preparation,
// over the platform's serial-port tree. Codes are the original platform's
// error numbers, which the front end tests.
#pragma once

#include <cstdint>

namespace support {

inline constexpr std::uint32_t kPortOk = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;        // no port tree; no INF file
inline constexpr std::uint32_t kErrorAccessDenied = 5;        // the INF file cannot be read
inline constexpr std::uint32_t kErrorDevNotExist = 55;        // no port of that name
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;  // the caller's buffer is too small
inline constexpr std::uint32_t kErrorMoreData = 234;          // a name longer than its 8-byte field
inline constexpr std::uint32_t kErrorNoMoreItems = 259;       // no port at that position
inline constexpr std::uint32_t kEInvalidArg = 0x80070057;     // missing or overlong argument

inline constexpr std::uint32_t kPortNameSize = 8;    // a port name's field, with its zero
inline constexpr std::uint32_t kInfPathSize = 260;   // limits of InstallModem's strings, with the zero
inline constexpr std::uint32_t kHardwareIdSize = 200;

// The index-th port other than the console port, wherever that is listed.
// An index past those ports but within the whole list (the console port
// counted) answers 0 and leaves `name` as it was; past the whole list 259.
std::uint32_t GetPortInfo(std::uint32_t index, char* name, std::uint32_t* count);
// The instance identifier of the port of exactly this name.
std::uint32_t GetPortIdByName(const char* port_name, char* instance_id, std::uint32_t size);
// The name of the port of exactly this instance identifier.
std::uint32_t GetPortNameById(const char* instance_id, char* port_name, std::uint32_t size);
// Checks what a modem on `port` needs; Linux's serial driver serves it as is.
std::uint32_t InstallModem(const char* inf_path, const char* hardware_id, const char* port);

}  // namespace support
