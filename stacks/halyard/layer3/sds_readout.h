// The SDS transport layer's SDS-TRANSFER header (EN 300 392-2 29.4.2.4) as
// the read-out of received short data reads it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halyard::l3 {

inline constexpr std::uint8_t kSdsTlMaxForwardDigits = 24;

struct SdsTlHeader {
  std::uint8_t MessageType;            // 0 SDS-TRANSFER
  std::uint8_t DeliveryReportRequest;  // bit 0 "received", bit 1 "consumed"
  std::uint8_t ServiceSelection;       // short form report
  std::uint8_t Storage;
  std::uint8_t MessageReference;
  std::uint8_t ValidityPeriod;
  std::uint8_t ForwardAddressType;  // 0 short number, 1 SSI, 2 SSI and extension, 3 external number
  std::uint8_t ForwardDigitCount;
  std::uint32_t ForwardAddress;
  std::uint32_t ForwardExtension;
  std::uint8_t ForwardDigits[kSdsTlMaxForwardDigits];
};

// Reads the header from bit `pos` of the user data (`data`, `size` bytes,
// the user data ending at bit `end`) and advances `pos`. True for an
// SDS-TRANSFER with a known forward address type. The single fields are
// read without testing `end` (never beyond `size`); the digits of a forward
// number stop before `end`.
bool Raw_SL3_ReadSdsTlTransfer(std::uint32_t& pos, const std::uint8_t* data, std::size_t size, std::uint32_t end,
                               SdsTlHeader& header);

}  // namespace halyard::l3
