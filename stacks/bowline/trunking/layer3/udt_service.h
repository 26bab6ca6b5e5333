// UDT formats (ETSI TS 102 361-1 9.3.x, UDT_Format) and the short-data
// service each stands for, as the high word of the 64-bit service set.
#pragma once

#include <array>
#include <cstdint>

namespace bowline {

inline constexpr std::uint8_t kUdtFormatBinary = 0, kUdtFormatAddress = 1, kUdtFormatBcd = 2,
                              kUdtFormatIso7 = 3, kUdtFormatIso8 = 4, kUdtFormatNmea = 5, kUdtFormatIp = 6,
                              kUdtFormatUnicode = 7, kUdtFormatManufacturer = 8, kUdtFormatManufacturer2 = 9,
                              kUdtFormatMixed = 10, kUdtFormatLip = 11;

// High-word bits of the short-data services (bits 41 to 52 of the service set).
inline constexpr std::uint32_t kSdmTg = 0x200, kSdmIp = 0x400, kSdmAddress = 0x800, kSdmText = 0x1000,
                               kSdmLip = 0x2000, kSdmManu = 0x4000, kSdmBinary = 0x8000, kSdmRes1 = 0x20000,
                               kSdmRes2 = 0x40000, kSdmRes3 = 0x80000, kSdmRes4 = 0x100000;

struct UdtFormatService {
  std::uint32_t service;  // high word of the service set
  bool short_data;        // taken as short data uploaded by a mobile
};

// By UDT format: location reports (NMEA 5, LIP 11) are the location service,
// every character coding (7-bit, 8-bit, 16-bit, mixed 10) the text service.
inline constexpr std::array<UdtFormatService, 16> kUdtFormatServices{{
    {kSdmBinary, true},   // 0 binary
    {kSdmTg, false},      // 1 addresses
    {kSdmAddress, true},  // 2 BCD
    {kSdmText, true},     // 3 7-bit characters
    {kSdmText, true},     // 4 8-bit characters
    {kSdmLip, true},      // 5 NMEA location
    {kSdmIp, false},      // 6 IP address
    {kSdmText, true},     // 7 16-bit characters
    {kSdmManu, true},     // 8 manufacturer
    {kSdmManu, false},    // 9 manufacturer
    {kSdmText, true},     // 10 mixed address and text
    {kSdmLip, true},      // 11 LIP location
    {kSdmRes1, false},
    {kSdmRes2, false},
    {kSdmRes3, false},
    {kSdmRes4, false},
}};

inline UdtFormatService UdtService(std::uint8_t format) { return kUdtFormatServices[format & 0x0F]; }

}  // namespace bowline
