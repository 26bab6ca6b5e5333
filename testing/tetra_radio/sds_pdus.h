// The test radio's short data (EN 300 392-2 clauses 14 and 29, the 7-bit
// alphabet of 3GPP TS 23.038), written from the standards with the radio's
// own tables: the downlink D-STATUS and D-SDS-DATA read, the text-messaging
// user data (simple and SDS-TL) read and written, and the SDS-TL report a
// mobile sends back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/tetra_radio/tetra_radio.h"

namespace tetra_radio {

// D-STATUS (14.7.1.11) or D-SDS-DATA (14.7.1.10) from its 5-bit PDU type on.
struct DownlinkShortData {
  unsigned calling_type = 0;       // calling party type identifier: 1 SSI, 2 SSI and extension
  std::uint32_t calling_ssi = 0;
  std::optional<unsigned> status;  // the pre-coded status of a D-STATUS
  unsigned data_type = 0;          // short data type identifier of a D-SDS-DATA
  Bits user_data;                  // its user defined data (1 to 4), length as sent
};
std::optional<DownlinkShortData> ReadDownlinkShortData(const Bits& cmce);

// Text coding schemes (29.5.4.1) the radio knows.
enum : unsigned { kScheme7Bit = 0, kSchemeLatin1 = 1, kSchemeUcs2 = 26 };

// A text message's user data (29.5): the protocol identifier, for SDS-TL
// (protocol identifiers 128 and above) the SDS-TRANSFER header fields, the
// text coding scheme and the text.
struct TextMessage {
  unsigned protocol = 0;
  unsigned message_type = 0, delivery_report = 0, service_selection = 0, storage = 0, reference = 0;
  bool time_stamp = false;
  unsigned scheme = 0;
  std::u16string text;
};
// Nothing when the user data are no simple or SDS-TL text message, or its
// scheme is not one the radio knows.
std::optional<TextMessage> ReadTextMessage(const Bits& user_data);
// The user data of a text message as a mobile writes it (no storage, no
// time stamp); nothing when a character has no code in the scheme.
std::optional<Bits> TextMessageBits(const TextMessage& message);

// The 3GPP TS 23.038 7-bit default alphabet, packed (septet k in bits 7k to
// 7k+6 counted from each octet's least significant bit); as many
// characters as whole septets fit.
std::u16string Unpack7Bit(const std::vector<std::uint8_t>& octets, std::size_t bits);
std::optional<std::vector<std::uint8_t>> Pack7Bit(const std::u16string& text);

// SDS-REPORT (29.4.2.3) to an SDS-TRANSFER: protocol identifier, message
// type 1, no acknowledgement asked, no storage, the delivery status, the
// message reference; 32 bits.
Bits SdsReportBits(unsigned protocol, unsigned delivery_status, unsigned reference);

// UTF-8 of a text, for messages.
std::string Utf8(const std::u16string& text);

}  // namespace tetra_radio
