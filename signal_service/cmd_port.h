// The three command ports: TCP on the loopback interface, each accepting one
// client (the front end) and serving it for the life of the service.
// Messages: a 16-byte big-endian header, 8-byte big-endian doubles and a
// 4-byte big-endian byte-sum trailer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "signal_service/cmd_table.h"

namespace sheave {

// The header as it stands on the wire (all fields big-endian there; here in
// host order, converted by EncodeHeader and DecodeHeader).
struct CmdHeader {
  std::uint8_t Zero;    // 0, ignored on receipt
  std::uint8_t Bank;    // 0, 1 or 2
  std::uint16_t Error;  // 0 in requests; the reply's error code
  std::uint32_t BitMap;  // bit k selects command Bank x 32 + k
  std::uint32_t Len;     // whole message in bytes, header and trailer included
  std::uint32_t Seq;     // echoed in the reply
};
static_assert(sizeof(CmdHeader) == 16);
static_assert(offsetof(CmdHeader, Bank) == 1);
static_assert(offsetof(CmdHeader, Error) == 2);
static_assert(offsetof(CmdHeader, BitMap) == 4);
static_assert(offsetof(CmdHeader, Len) == 8);
static_assert(offsetof(CmdHeader, Seq) == 12);
static_assert(std::is_trivially_copyable_v<CmdHeader>);

inline constexpr std::size_t kCmdHeaderBytes = 16;
inline constexpr std::size_t kCmdTrailerBytes = 4;
inline constexpr std::uint32_t kCmdMinLen = 20;
// A request's payload (values and trailer) holds at most 65536 bytes.
inline constexpr std::uint32_t kCmdMaxLen = 16 + 65536;

using CmdHeaderBytes = std::array<std::uint8_t, kCmdHeaderBytes>;
CmdHeaderBytes EncodeHeader(const CmdHeader& header);
CmdHeader DecodeHeader(const CmdHeaderBytes& bytes);

// A message's values and trailer: Len = 16 + 8 N + 4.
struct CmdMessage {
  CmdHeader header;
  const double* values;
  int count;
};
// Byte sum of a span, 32 bits wrapping.
std::uint32_t ByteSum(const std::uint8_t* bytes, std::size_t length);

// Port number of port index 1..3: Q4700_PORT_BASE (default 4001) + index - 1.
int CommandPortNumber(int port_index);

// Starts the socket layer and one port thread per port index 1..3; answers
// the socket start status (0 when started).
int StartPortThreads();
// Wakes and joins the three port threads, then closes their sockets.
void StopPortThreads();

}  // namespace sheave
