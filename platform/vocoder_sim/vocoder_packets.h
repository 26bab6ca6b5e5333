// Packets of the vocoder chip behind the USB-serial converter, as the
// simulated chip and the tests that drive it both read them. Every packet
// starts with 0x61 and the big-endian length of what follows its 4-byte
// header; byte 3 is the type. Control and channel packets end with 0x2F and
// a check byte, the exclusive-or of bytes 1 up to that 0x2F. Also the
// environment the tests set to list the simulated chip.
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace plat::vocoder {

inline constexpr std::uint8_t kStartByte = 0x61;
inline constexpr std::uint8_t kTypeControl = 0x00;
inline constexpr std::uint8_t kTypeChannel = 0x01;
inline constexpr std::uint8_t kTypeSpeech = 0x02;
inline constexpr std::uint8_t kParityField = 0x2F;
inline constexpr std::size_t kHeaderBytes = 4;
inline constexpr std::size_t kChannelPacketBytes = 26;   // 144 bits of one codeword
inline constexpr std::size_t kSpeechPacketBytes = 328;   // 160 samples
inline constexpr std::size_t kSpeechSamples = 160;
inline constexpr std::size_t kSpeechFirstSample = 6;     // byte offset of sample 0
inline constexpr std::uint8_t kIdentityField = 0x30;
inline constexpr std::uint8_t kRateField = 0x0A;

// Exclusive-or of bytes 1 to n-1.
constexpr std::uint8_t CheckByte(const std::uint8_t* packet, std::size_t n) {
  std::uint8_t x = 0;
  for (std::size_t k = 1; k < n; ++k) x ^= packet[k];
  return x;
}

// The speech the simulated chip answers with: a continuous 1 kHz tone at
// 8 kHz sampling, amplitude 8000; `n` counts samples since the chip started.
inline constexpr double kToneHz = 1000.0;
inline constexpr double kToneAmplitude = 8000.0;
inline std::int16_t ToneSample(std::uint64_t n) {
  return static_cast<std::int16_t>(
      std::lround(kToneAmplitude * std::sin(2.0 * std::numbers::pi * kToneHz * static_cast<double>(n % 8) / 8000.0)));
}

// For a test: the converter listing sees only the given ports (the
// simulated chip's serial side, or "" for no device) while this lives.
class PortsEnvironment {
 public:
  explicit PortsEnvironment(const std::string& ports) { setenv("Q4700_D2XX_PORTS", ports.c_str(), 1); }
  ~PortsEnvironment() { unsetenv("Q4700_D2XX_PORTS"); }
  PortsEnvironment(const PortsEnvironment&) = delete;
  PortsEnvironment& operator=(const PortsEnvironment&) = delete;
};

}  // namespace plat::vocoder
