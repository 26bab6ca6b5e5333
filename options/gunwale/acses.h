// ACSES air-interface constants and the checks both the receiver and the UDP
// slot interface use: packet layout, timing and the two CRCs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numbers>

namespace gunwale {

// Received pairs per second and the ACSES bit rate.
inline constexpr double kRxRate = 208000.0;
inline constexpr double kTxRate = 48000.0;
inline constexpr double kBitRate = 9615.0;
// One bit period in received samples, and the preamble tone's period (four bits).
inline constexpr double kTb = kRxRate / kBitRate;
inline constexpr double kPreamblePeriod = 4.0 * kTb;

// A packet: 148 bytes (1184 bits), most significant bit first.
inline constexpr std::size_t kPacketBytes = 148;
inline constexpr std::size_t kPacketBits = kPacketBytes * 8;
inline constexpr int kSlots = 48;
// One 125 ms slot in received samples.
inline constexpr double kSlotSamples = 26000.0;

// Byte positions in a received packet.
inline constexpr std::size_t kPreambleFirst = 1;     // 1..8: 0xCC
inline constexpr std::size_t kSyncNibbleByte = 9;    // upper four bits all ones
inline constexpr std::size_t kSlotByte = 10;         // low six bits
inline constexpr std::size_t kPayloadFirst = 12;     // 12..126 under the payload CRC
inline constexpr std::size_t kTypeByte = 15;
inline constexpr std::size_t kSlotCopies[3] = {16, 19, 22};
inline constexpr std::size_t kSequenceCopies[3] = {17, 20, 23};
inline constexpr std::size_t kTestPayload = 37;      // compared with the BER reference
inline constexpr std::size_t kPayloadCrc = 127;      // CRC-16 over 12..126
inline constexpr std::size_t kPacketCrc = 129;       // CRC-16 over 9..128
// Bytes from the test payload to the end of the payload CRC's range.
inline constexpr std::size_t kTestPayloadBytes = kPayloadCrc - kTestPayload;

// CRC-16 of the ACSES packets: polynomial 0x1021, register 0xFFFF, bytes fed
// most significant bit first, result inverted.
std::uint16_t Acses_Crc16(const std::uint8_t* data, std::size_t length);

// The common reflected CRC-32 (0xEDB88320, initial and final XOR 0xFFFFFFFF).
std::uint32_t Acses_Crc32(const std::uint8_t* data, std::size_t length);

inline std::uint16_t ReadBe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline void WriteBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void WriteBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
inline std::uint32_t ReadBe32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace gunwale
