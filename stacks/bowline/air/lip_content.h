// What a location information protocol PDU (TS 100 392-18-1, carried in UDT
// format 11) decodes to: the kind of PDU, its fields as received, its type-5
// elements, for location reports the position in degrees, and the reports
// a backlog response carries. Positions and data pointers refer to the
// received buffer and are valid only while it is.
#pragma once

#include <cstdint>

namespace bowline {

// Which LIP PDU was decoded.
enum LipKind : std::uint32_t {
  LipKind_None = 0,
  LipKind_Leftover = 1,  // extension 0, 2, 13, 14, 15: not decoded
  LipKind_ShortReport = 2,
  LipKind_LongReport = 3,
  LipKind_EnableRequest = 4,
  LipKind_EnableResponse = 5,
  LipKind_TemporaryControlRequest = 6,
  LipKind_TemporaryControlResponse = 7,
  LipKind_ImmediateReportRequest = 8,
  LipKind_ReportAcknowledgement = 9,
  LipKind_BasicParametersRequest = 10,
  LipKind_BasicParametersResponse = 11,
  LipKind_AddTriggerRequest = 12,
  LipKind_AddTriggerResponse = 13,
  LipKind_RemoveTriggerRequest = 14,
  LipKind_RemoveTriggerResponse = 15,
  LipKind_ReportTriggerRequest = 16,
  LipKind_ReportTriggerResponse = 17,
  LipKind_ReportBasicParametersRequest = 18,
  LipKind_ReportBasicParametersResponse = 19,
  LipKind_Backlog1Request = 20,
  LipKind_Backlog1Response = 21,
  LipKind_Backlog4Request = 22,
  LipKind_Backlog4Response = 23,
  LipKind_Backlog3Request = 24,
  LipKind_Backlog3Response = 25,
  LipKind_Backlog2Request = 26,
  LipKind_Backlog2Response = 27,
  LipKind_Backlog0Request = 28,
  LipKind_Backlog0Response = 29,
  LipKind_BacklogOther = 30,  // backlog types 5 to 7: the rest is leftover
};

// Flags of a PDU, a report and an element.
inline constexpr std::uint32_t kLipFailed = 0x02;
inline constexpr std::uint32_t kLipRead = 0x04;
inline constexpr std::uint32_t kLipBitsLeft = 0x10;        // bits left inside an element, or after the PDU
inline constexpr std::uint32_t kLipElementTooLong = 0x20;  // longer than the data that remained
inline constexpr std::uint32_t kLipOutOfData = 0x40;
inline constexpr std::uint32_t kLipLeftover = 0x80000000u;  // with kLipBitsLeft: bits after the PDU
inline constexpr std::uint32_t kLipCollectedFlags = kLipFailed | kLipBitsLeft | kLipElementTooLong | kLipOutOfData;

inline constexpr unsigned kLipMaxElements = 24;
inline constexpr unsigned kLipReportMaxElements = 7;
inline constexpr unsigned kLipMaxEmbeddedReports = 12;
inline constexpr unsigned kLipMaxFields = 16;

// One type-5 element.
struct LipElement {
  std::uint32_t flags;
  std::uint8_t identifier;        // 5 bits
  std::uint8_t length_indicator;  // 6 bits
  std::uint8_t length_extension;  // 7 bits, when the indicator is 0
  std::uint8_t extended_identifier;  // 5 bits, when the identifier is 31
  std::uint16_t length_bits;
  std::uint16_t taken;
  // Where reading its content failed.
  std::uint16_t requested;
  std::uint16_t failed_position;
  std::uint16_t failed_remaining;
  const std::uint8_t* failed_data;
  // Identifier 0: a 1-bit field, a 2-bit selector and the 3-bit fields it selects.
  std::uint8_t field1;
  std::uint8_t selector;
  std::uint8_t first3;
  std::uint8_t second3;
  // Any other identifier: the content's bits in the received buffer.
  std::uint16_t position;
  std::uint16_t bits;
  const std::uint8_t* data;
};

// Fields of the location shapes, as received (widths by shape).
struct LipShapeFields {
  std::uint16_t position_error;
  std::uint16_t uncertainty;
  std::uint16_t half_major_axis;
  std::uint16_t half_minor_axis;
  std::uint16_t angle;
  std::uint16_t altitude;
  std::uint16_t altitude_uncertainty;
  std::uint16_t confidence;
  std::uint16_t inner_radius;
  std::uint16_t uncertainty_radius;
  std::uint16_t offset_angle;
  std::uint16_t included_angle;
};

// Fields of the velocity types, as received.
struct LipVelocityFields {
  std::uint16_t horizontal;
  std::uint16_t horizontal_uncertainty;
  std::uint16_t vertical;
  std::uint16_t vertical_uncertainty;
  std::uint16_t direction;  // 4 bits in a short report, 8 in a long one
  std::uint16_t direction_uncertainty;
};

// A short or long location report.
struct LipReport {
  std::uint32_t flags;
  std::uint8_t pdu_type;   // 0 short, 1 long
  std::uint8_t extension;  // 3 for a long report
  std::uint8_t time_type;
  std::uint8_t time_elapsed;
  std::uint32_t time_of_position;  // 22 bits
  std::uint8_t shape;              // 4 bits; a short report is a point (1)
  std::uint8_t has_position;
  std::uint32_t longitude;  // 25 bits as received
  std::uint32_t latitude;   // 24 bits as received
  double longitude_deg;     // east positive
  double latitude_deg;      // north positive
  LipShapeFields shape_fields;
  std::uint8_t velocity_type;
  LipVelocityFields velocity;
  std::uint8_t acknowledgement_request;
  std::uint8_t additional_data_type;
  std::uint8_t additional_data;
  std::uint8_t element_count;
  LipElement elements[kLipReportMaxElements];
};

struct LipContent {
  std::uint32_t kind;  // LipKind
  std::uint32_t flags;
  std::uint16_t leftover_position;
  std::uint16_t leftover_bits;
  const std::uint8_t* leftover_data;
  std::uint8_t pdu_type;   // 2 bits
  std::uint8_t extension;  // 4 bits
  // Request and response fields in the order of the PDU, each as received;
  // conditional fields keep their place and stay 0 when absent.
  std::uint8_t field_count;
  std::uint32_t fields[kLipMaxFields];
  LipReport report;  // kinds 2 and 3
  std::uint8_t element_count;
  LipElement elements[kLipMaxElements];
  std::uint8_t report_count;  // backlog response of backlog type 0
  LipReport reports[kLipMaxEmbeddedReports];
};

// Position of a report in degrees: latitude a 24-bit two's complement
// fraction of 180 degrees, longitude a 25-bit one of 360 degrees.
double LipLatitudeDegrees(std::uint32_t latitude24);
double LipLongitudeDegrees(std::uint32_t longitude25);

}  // namespace bowline
