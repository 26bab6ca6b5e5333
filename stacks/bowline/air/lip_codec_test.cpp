#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/air/test_bursts/pack_fields.h"

namespace bowline {
namespace {

using test::Fields;
using test::Pack;
using test::operator+;

// PDUs are packed from the LIP tables of TS 100 392-18-1: PDU type 2 bits,
// extension 4 bits, then the fields of the PDU.
struct LipRun {
  std::vector<std::uint8_t> bytes;
  unsigned bits = 0;
  CDmrPduCodec codec;
  DecodedPdu pdu{};
  bool ok = false;
};

void Decode(LipRun& run, const Fields& fields) {
  run.bytes = Pack(fields, &run.bits);
  run.codec.ReadData = run.bytes.data();
  run.codec.ReadSize = static_cast<std::uint16_t>(run.bits);
  run.codec.ReadPos = 0;
  run.ok = run.codec.Analyse_Lip(run.pdu);
}

// Short location report: type 0, time elapsed 2, longitude 25, latitude 24,
// position error 3, horizontal velocity 7, direction 4, additional data type 1, data 8.
Fields ShortReport(std::uint32_t longitude, std::uint32_t latitude) {
  return {{2, 0}, {2, 1}, {25, longitude}, {24, latitude}, {3, 2}, {7, 20}, {4, 9}, {1, 0}, {8, 0x5A}};
}

TEST(LipDecoder, ShortReportPositionsInDegrees) {
  // Latitude: 24-bit two's complement, 180 degrees over 2^24 steps.
  // Longitude: 25-bit two's complement, 360 degrees over 2^25 steps.
  const struct {
    std::uint32_t longitude, latitude;
    double longitude_deg, latitude_deg;
  } kCases[] = {
      {0x0000000, 0x400000, 0.0, 45.0},     // 2^22 x 180 / 2^24 = 45
      {0x0800000, 0xC00000, 90.0, -45.0},   // 2^23 x 360 / 2^25 = 90; 0xC00000 - 2^24 = -2^22
      {0x0C00000, 0x200000, 135.0, 22.5},   // 3 x 2^22 x 360 / 2^25 = 135; 2^21 -> 22.5
      {0x1400000, 0x7FFFFF, -135.0, 90.0 - 180.0 / 16777216.0},  // 0x1400000 - 2^25 = -3 x 2^22
      {0x1000000, 0x800000, -180.0, -90.0},                      // the sign bits alone: -2^24, -2^23
      {0x0FFFFFF, 0x000001, 180.0 - 360.0 / 33554432.0, 180.0 / 16777216.0},  // largest east, one step north
      {0x1FFFFFF, 0xFFFFFF, -360.0 / 33554432.0, -180.0 / 16777216.0},         // -1 step each
      {0x0A00000, 0x000000, 112.5, 0.0},    // 0xA00000 = 10485760; x 360 / 2^25 = 112.5
      {0x1600000, 0x000000, -112.5, 0.0},   // 0x1600000 - 2^25 = -0xA00000 -> -112.5
  };
  for (const auto& c : kCases) {
    LipRun run;
    Decode(run, ShortReport(c.longitude, c.latitude));
    ASSERT_TRUE(run.ok);
    const LipContent& lip = run.pdu.udt.lip;
    EXPECT_EQ(lip.kind, LipKind_ShortReport);
    EXPECT_EQ(lip.report.longitude, c.longitude);
    EXPECT_EQ(lip.report.latitude, c.latitude);
    EXPECT_DOUBLE_EQ(lip.report.longitude_deg, c.longitude_deg) << std::hex << c.longitude;
    EXPECT_DOUBLE_EQ(lip.report.latitude_deg, c.latitude_deg) << std::hex << c.latitude;
  }
}

TEST(LipDecoder, LeftoverAfterTheReportAndUndecodedPduTypes) {
  LipRun exact;
  Decode(exact, ShortReport(1, 2));
  ASSERT_TRUE(exact.ok);
  EXPECT_EQ(exact.bits, 76u);
  EXPECT_EQ(exact.pdu.udt.lip.flags, 0u);
  EXPECT_EQ(exact.pdu.udt.lip.report.velocity.horizontal, 20);
  EXPECT_EQ(exact.pdu.udt.lip.report.additional_data, 0x5A);

  LipRun longer;
  Decode(longer, ShortReport(1, 2) + Fields{{8, 0xA5}});
  ASSERT_TRUE(longer.ok);
  EXPECT_EQ(longer.pdu.udt.lip.flags, 0x80000010u);
  EXPECT_EQ(longer.pdu.udt.lip.leftover_position, 76);
  EXPECT_EQ(longer.pdu.udt.lip.leftover_bits, 8);
  EXPECT_EQ(longer.pdu.udt.lip.leftover_data, longer.bytes.data());

  // PDU type 2: nothing decoded, all of it left over, no kind.
  LipRun reserved;
  Decode(reserved, Fields{{2, 2}, {30, 0x1234}});
  ASSERT_TRUE(reserved.ok);
  EXPECT_EQ(reserved.pdu.udt.lip.kind, LipKind_None);
  EXPECT_EQ(reserved.pdu.udt.lip.leftover_position, 0);
  EXPECT_EQ(reserved.pdu.udt.lip.leftover_bits, 32);

  // Fixed fields running past the data fail; so does a PDU too short to peek.
  LipRun cut;
  Decode(cut, Fields{{2, 0}, {40, 0}});
  EXPECT_FALSE(cut.ok);
  LipRun empty;
  Decode(empty, Fields{{1, 0}});
  EXPECT_FALSE(empty.ok);
}

TEST(LipDecoder, RequestAndResponseKindsAndTheirFields) {
  // Extension, flag (bit 6), backlog type, the kind, and the fields after
  // PDU type and extension as the protocol tables lay them out.
  const struct {
    unsigned extension;
    std::uint32_t kind;
    std::vector<unsigned> widths;
  } kCases[] = {
      {0, LipKind_Leftover, {}},
      {13, LipKind_Leftover, {}},
      {10, LipKind_EnableRequest, {1, 1, 8}},
      {10, LipKind_EnableResponse, {1, 8}},
      {11, LipKind_TemporaryControlRequest, {1, 1, 4}},
      {11, LipKind_TemporaryControlResponse, {1, 1}},
      {1, LipKind_ImmediateReportRequest, {1, 2}},
      {4, LipKind_ReportAcknowledgement, {8}},
      {5, LipKind_BasicParametersRequest, {1, 1, 7, 2}},
      {5, LipKind_BasicParametersResponse, {1, 8, 8, 7, 2}},
      {6, LipKind_AddTriggerRequest, {1, 1, 2}},
      {6, LipKind_AddTriggerResponse, {1, 8, 2}},
      {7, LipKind_RemoveTriggerRequest, {1, 1}},
      {7, LipKind_RemoveTriggerResponse, {1, 8}},
      {8, LipKind_ReportTriggerRequest, {1}},
      {8, LipKind_ReportTriggerResponse, {1, 8, 8, 2}},
      {9, LipKind_ReportBasicParametersRequest, {1}},
      {9, LipKind_ReportBasicParametersResponse, {1, 8, 8, 7, 2}},
      {12, LipKind_Backlog1Request, {1, 3, 1}},
      {12, LipKind_Backlog1Response, {1, 8, 3}},
      {12, LipKind_Backlog4Request, {1, 3, 1, 4}},
      {12, LipKind_Backlog4Response, {1, 8, 3, 1, 4}},
      {12, LipKind_Backlog3Request, {1, 3, 1}},
      {12, LipKind_Backlog3Response, {1, 8, 3}},
      {12, LipKind_Backlog2Request, {1, 3}},
      {12, LipKind_Backlog2Response, {1, 8, 3, 8, 2}},
      {12, LipKind_BacklogOther, {1, 3}},
      {12, LipKind_BacklogOther, {1, 8, 3}},
  };
  // Field values: the flag by the kind (responses are the odd kinds from 5
  // on), the backlog type where the layout has it, otherwise 1, 2, 3 ...
  // within their widths.
  const auto backlog_type = [](std::uint32_t kind) -> unsigned {
    switch (kind) {
      case LipKind_Backlog1Request: case LipKind_Backlog1Response: return 1;
      case LipKind_Backlog2Request: case LipKind_Backlog2Response: return 2;
      case LipKind_Backlog3Request: case LipKind_Backlog3Response: return 3;
      case LipKind_Backlog4Request: case LipKind_Backlog4Response: return 4;
      default: return 6;
    }
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " fields " + std::to_string(c.widths.size()));
    Fields pdu = {{2, 1}, {4, c.extension}};
    std::vector<std::uint32_t> expected;
    // Responses: the odd kinds from 5 to 27 but the acknowledgement (9), and
    // the other backlog types' layout with a result code.
    const bool response = (c.kind >= 5 && c.kind <= 27 && c.kind % 2 == 1 && c.kind != 9) ||
                          (c.kind == LipKind_BacklogOther && c.widths.size() == 3);
    for (std::size_t i = 0; i < c.widths.size(); ++i) {
      std::uint32_t v = static_cast<std::uint32_t>(i + 1) & ((1u << c.widths[i]) - 1u);
      const bool has_flag = c.extension >= 5;
      if (i == 0 && has_flag) v = response ? 1 : 0;
      if (c.extension == 12 && i == (response ? 2u : 1u)) v = backlog_type(c.kind);
      pdu.push_back({c.widths[i], v});
      expected.push_back(v);
    }
    LipRun run;
    Decode(run, pdu);
    ASSERT_TRUE(run.ok);
    const LipContent& lip = run.pdu.udt.lip;
    EXPECT_EQ(lip.kind, c.kind);
    EXPECT_EQ(lip.pdu_type, 1);
    EXPECT_EQ(lip.extension, c.extension);
    EXPECT_EQ(lip.field_count, expected.size());
    EXPECT_EQ(std::vector<std::uint32_t>(lip.fields, lip.fields + expected.size()), expected);
    EXPECT_EQ(lip.flags, 0u) << "nothing left over";
  }
}

// Type-5 element headers: identifier 5, length indicator 6, a 7-bit length
// extension when the indicator is 0, a 5-bit extended identifier for 31.
TEST(LipDecoder, ElementsLengthsFlagsAndMaxima) {
  const Fields basic_response = {{2, 1}, {4, 5}, {1, 1}, {8, 0}, {8, 3}, {7, 4}, {2, 1}};
  {
    // Identifier 0 with selector 3 (both 3-bit fields), a 64-bit element
    // (indicator 0, extension 1: 8 x (1 + 7)), and identifier 31 with its
    // extended identifier and 4 content bits.
    LipRun run;
    Decode(run, basic_response + Fields{{5, 0}, {6, 9}, {1, 1}, {2, 3}, {3, 5}, {3, 6},
                                        {5, 7}, {6, 0}, {7, 1}, {64, 0xFFFF},
                                        {5, 31}, {6, 4}, {5, 17}, {4, 0xA}});
    ASSERT_TRUE(run.ok);
    const LipContent& lip = run.pdu.udt.lip;
    ASSERT_EQ(lip.element_count, 3);
    EXPECT_EQ(lip.flags, 0u);
    const LipElement& e0 = lip.elements[0];
    EXPECT_EQ(e0.flags, kLipRead);
    EXPECT_EQ(e0.field1, 1);
    EXPECT_EQ(e0.selector, 3);
    EXPECT_EQ(e0.first3, 5);
    EXPECT_EQ(e0.second3, 6);
    const LipElement& e1 = lip.elements[1];
    EXPECT_EQ(e1.length_bits, 64);
    EXPECT_EQ(e1.bits, 64);
    EXPECT_EQ(e1.position, 32 + 11 + 9 + 11 + 7);  // PDU fields, element 0, element 1's header
    const LipElement& e2 = lip.elements[2];
    EXPECT_EQ(e2.extended_identifier, 17);
    EXPECT_EQ(e2.bits, 4);
  }
  {
    // Identifier 0 with bits left inside, then an element longer than the data.
    LipRun run;
    Decode(run, basic_response + Fields{{5, 0}, {6, 8}, {1, 0}, {2, 1}, {3, 2}, {2, 0}, {5, 3}, {6, 40}, {10, 0x3FF}});
    ASSERT_TRUE(run.ok);
    const LipContent& lip = run.pdu.udt.lip;
    ASSERT_EQ(lip.element_count, 2);
    EXPECT_EQ(lip.elements[0].flags, kLipBitsLeft);
    EXPECT_EQ(lip.elements[1].flags, kLipElementTooLong | kLipRead);
    EXPECT_EQ(lip.elements[1].length_bits, 40);
    EXPECT_EQ(lip.elements[1].taken, 10);
    EXPECT_EQ(lip.flags, kLipBitsLeft | kLipElementTooLong);
    EXPECT_EQ(lip.leftover_bits, 0);
  }
  {
    // An identifier-0 element whose selector wants more bits than it holds.
    LipRun run;
    Decode(run, basic_response + Fields{{5, 0}, {6, 4}, {1, 0}, {2, 2}, {1, 1}, {11, 0}});
    ASSERT_TRUE(run.ok);
    const LipElement& e = run.pdu.udt.lip.elements[0];
    EXPECT_EQ(e.flags, kLipOutOfData);
    EXPECT_EQ(e.requested, 3);
  }
  {
    // Twelve 1-bit elements where at most eleven are read: the twelfth is left over.
    Fields pdu = basic_response;
    for (int k = 0; k < 12; ++k) pdu = pdu + Fields{{5, 2}, {6, 1}, {1, 1}};
    LipRun run;
    Decode(run, pdu);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.pdu.udt.lip.element_count, 11);
    EXPECT_EQ(run.pdu.udt.lip.flags, 0x80000010u);
    EXPECT_EQ(run.pdu.udt.lip.leftover_bits, 12);
  }
}

TEST(LipDecoder, LongReportShapesAndVelocities) {
  // Type 1, extension 3, time type 2 with a 22-bit time of position, shape 9
  // (arc): longitude, latitude, inner radius 16, uncertainty radius 16,
  // offset angle 8, included angle 8, confidence 3; velocity type 7: 7, 3,
  // 8, 3, 8, 3; acknowledgement 1, additional data type 1, data 8.
  LipRun arc;
  Decode(arc, Fields{{2, 1}, {4, 3}, {2, 2}, {22, 0x2AAAAA}, {4, 9}, {25, 0x0C00000}, {24, 0x400000},
                     {16, 0xBEEF}, {16, 0x1234}, {8, 90}, {8, 45}, {3, 5},
                     {3, 7}, {7, 100}, {3, 1}, {8, 200}, {3, 2}, {8, 180}, {3, 3},
                     {1, 1}, {1, 1}, {8, 0x77}});
  ASSERT_TRUE(arc.ok);
  const LipReport& r = arc.pdu.udt.lip.report;
  EXPECT_EQ(arc.pdu.udt.lip.kind, LipKind_LongReport);
  EXPECT_EQ(r.time_of_position, 0x2AAAAAu);
  EXPECT_DOUBLE_EQ(r.longitude_deg, 135.0);
  EXPECT_DOUBLE_EQ(r.latitude_deg, 45.0);
  EXPECT_EQ(r.shape_fields.inner_radius, 0xBEEF);
  EXPECT_EQ(r.shape_fields.uncertainty_radius, 0x1234);
  EXPECT_EQ(r.shape_fields.offset_angle, 90);
  EXPECT_EQ(r.shape_fields.included_angle, 45);
  EXPECT_EQ(r.shape_fields.confidence, 5);
  EXPECT_EQ((std::vector<int>{r.velocity.horizontal, r.velocity.horizontal_uncertainty, r.velocity.vertical,
                              r.velocity.vertical_uncertainty, r.velocity.direction, r.velocity.direction_uncertainty}),
            (std::vector<int>{100, 1, 200, 2, 180, 3}));
  EXPECT_EQ(r.acknowledgement_request, 1);
  EXPECT_EQ(r.additional_data, 0x77);
  EXPECT_EQ(arc.pdu.udt.lip.flags, 0u);

  // Shape 8 (ellipse with altitude and its uncertainty), time type 1, velocity
  // type 0, one element.
  LipRun ellipse;
  Decode(ellipse, Fields{{2, 1}, {4, 3}, {2, 1}, {2, 3}, {4, 8}, {25, 0x1400000}, {24, 0xC00000},
                         {6, 10}, {6, 5}, {8, 30}, {12, 1000}, {3, 4}, {3, 6},
                         {3, 0}, {1, 0}, {1, 0}, {8, 0}, {5, 1}, {6, 3}, {3, 7}});
  ASSERT_TRUE(ellipse.ok);
  const LipReport& e = ellipse.pdu.udt.lip.report;
  EXPECT_EQ(e.time_elapsed, 3);
  EXPECT_DOUBLE_EQ(e.longitude_deg, -135.0);
  EXPECT_DOUBLE_EQ(e.latitude_deg, -45.0);
  EXPECT_EQ(e.shape_fields.half_major_axis, 10);
  EXPECT_EQ(e.shape_fields.half_minor_axis, 5);
  EXPECT_EQ(e.shape_fields.angle, 30);
  EXPECT_EQ(e.shape_fields.altitude, 1000);
  EXPECT_EQ(e.shape_fields.altitude_uncertainty, 4);
  EXPECT_EQ(e.shape_fields.confidence, 6);
  EXPECT_EQ(e.element_count, 1);
  EXPECT_EQ(e.elements[0].bits, 3);

  // Shape 0: no position at all.
  LipRun none;
  Decode(none, Fields{{2, 1}, {4, 3}, {2, 0}, {4, 0}, {3, 1}, {7, 5}, {1, 0}, {1, 0}, {8, 0}});
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.pdu.udt.lip.report.has_position, 0);
  EXPECT_EQ(none.pdu.udt.lip.report.velocity.horizontal, 5);
}

TEST(LipDecoder, BacklogType0CarriesReports) {
  // Response: flag 1, result 0, backlog type 0, 10-bit field, flag 1, then
  // three short reports, then an element.
  Fields pdu = {{2, 1}, {4, 12}, {1, 1}, {8, 0}, {3, 0}, {10, 3}, {1, 1}};
  pdu = pdu + ShortReport(0x0800000, 0x400000) + ShortReport(0x1000000, 0x800000) + ShortReport(0, 0) +
        Fields{{5, 1}, {6, 2}, {2, 0}};
  LipRun run;
  Decode(run, pdu);
  ASSERT_TRUE(run.ok);
  const LipContent& lip = run.pdu.udt.lip;
  EXPECT_EQ(lip.kind, LipKind_Backlog0Response);
  ASSERT_EQ(lip.report_count, 3);
  EXPECT_DOUBLE_EQ(lip.reports[0].longitude_deg, 90.0);
  EXPECT_DOUBLE_EQ(lip.reports[1].longitude_deg, -180.0);
  EXPECT_DOUBLE_EQ(lip.reports[1].latitude_deg, -90.0);
  EXPECT_EQ(lip.element_count, 1);
  EXPECT_EQ(lip.flags, 0u);

  // Request: flag 0, backlog type 0, 3, 1; window flag 1 with 5, 5, 6, 6;
  // flags 0, 1 (7), 0; then 10.
  LipRun request;
  Decode(request, Fields{{2, 1}, {4, 12}, {1, 0}, {3, 0}, {3, 5}, {1, 1}, {1, 1}, {5, 17}, {5, 18}, {6, 40},
                         {6, 41}, {1, 0}, {1, 1}, {7, 99}, {1, 0}, {10, 1000}});
  ASSERT_TRUE(request.ok);
  EXPECT_EQ(request.pdu.udt.lip.kind, LipKind_Backlog0Request);
  EXPECT_EQ(std::vector<std::uint32_t>(request.pdu.udt.lip.fields, request.pdu.udt.lip.fields + 16),
            (std::vector<std::uint32_t>{0, 0, 5, 1, 1, 17, 18, 40, 41, 0, 0, 1, 99, 0, 0, 1000}));
  EXPECT_EQ(request.pdu.udt.lip.flags, 0u);
}

}  // namespace
}  // namespace bowline
