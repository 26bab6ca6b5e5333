/*
 * Checks CDmrPduCodec against bit vectors packed field by field with the test Pack helper,
 * covering four areas: uplink CSBK decoding, UDT building and decoding for every format, the block
 * count and padding of appended data, and the C_BCAST, channel-definition and DGNA builders.
 * Builders write through a Writer, which points the codec's write cursor at a zeroed buffer; the
 * written bytes and WritePos are then compared with the packed vector. Decoders get packed
 * vectors, and the tests check the return value, ContentKind and the decoded fields. This includes
 * input the decoders must refuse and what they leave in the record then.
 */
#include "stacks/bowline/air/pdu_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "stacks/bowline/air/test_bursts/pack_fields.h"

namespace bowline {
namespace {

using test::Field;
using test::Fields;
using test::Pack;
using test::operator+;

// Test vectors are packed here field by field from the PDU tables of
// ETSI TS 102 361-2 and -4, most significant bit first, independently of the
// codec under test.

// TS 102 361-4 UDT header (data header of DPF 0): G, A, E, flag, DPF, SAP,
// format, destination, source, pad nibbles, reserved, blocks, SF, PF, opcode.
Fields UdtHeaderFields(unsigned group, unsigned a, unsigned format, std::uint32_t dst, std::uint32_t src,
                       unsigned pad_nibbles, unsigned blocks, unsigned opcode, unsigned dpf = 0) {
  // The widths add up to kUdtHeaderBits: 1+1+1+1+4+4+4+24+24+5+1+2+1+1+6 = 80. The E flag, the
  // flag after it, SAP, the reserved bit, SF and PF are always packed as 0, so the builder cases
  // leave those UdtHeader members at zero.
  return {{1, group}, {1, a}, {1, 0}, {1, 0}, {4, dpf}, {4, 0}, {4, format}, {24, dst}, {24, src},
          {5, pad_nibbles}, {1, 0}, {2, blocks}, {1, 0}, {1, 0}, {6, opcode}};
}

// n copies of one field; Repeat(24, 0, 2), for example, gives 48 zero bits, two empty address
// slots.
Fields Repeat(unsigned width, std::uint64_t value, unsigned n) { return Fields(n, Field{width, value}); }

// Points a codec's write cursor at a zeroed buffer of kUdtMaxBits bits, the longest UDT. Making a
// Writer on a codec that has already written rewinds WritePos to 0, which the tests use to reuse
// one codec.
class Writer {
 public:
  explicit Writer(CDmrPduCodec& codec) : codec_(codec) {
    std::memset(buffer_, 0, sizeof buffer_);
    codec_.WriteData = buffer_;
    codec_.WriteSize = kUdtMaxBits;
    codec_.WritePos = 0;
  }
  std::vector<std::uint8_t> Bytes() const {
    // Only the bytes the codec reached, WritePos rounded up to whole bytes; the unwritten tail of
    // a last partial byte stays 0 from the memset.
    return std::vector<std::uint8_t>(buffer_, buffer_ + (codec_.WritePos + 7) / 8);
  }
  const std::uint8_t* data() const { return buffer_; }

 private:
  CDmrPduCodec& codec_;
  std::uint8_t buffer_[kUdtMaxBits / 8];
};

// Each case feeds the content bits of one opcode and checks the return value, ContentKind, the
// stored Opcode and the fields decoded.
TEST(CsbkDecoder, UplinkCsbksFromTheirFieldTables) {
  struct Case {
    const char* name;
    std::uint8_t opcode;
    std::uint8_t fid;
    std::vector<std::uint8_t> content;
    unsigned bits;
    bool ok;
    PduContent kind;
    std::function<void(const DecodedPdu&)> check;
  };
  // Always packs 80 bits of C_RAND content (7+1+4+4+24+24 plus 16 trailing ones); each case's bits
  // value decides how many of them the decoder may read.
  const auto crand = [](unsigned bits) {
    return Pack({{7, 0x55}, {1, 1}, {4, 0xA}, {4, 3}, {24, 0x123456}, {24, 0xFEDCBA}, {16, 0xFFFF}}, nullptr);
  };
  // A decode needs 64 content bits: 16 of options and service kind, then a 24-bit target and
  // source. With 80 bits the extra 16 are ignored. With 40 the decoder reads through the target
  // (7+1+4+4+24 = 40), then fails on the source and reports PduContent_None, keeping the target it
  // read.
  const std::vector<Case> cases = {
      {"C_RAND cancel-call vector", 31, 0, {0x00, 0x0F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02}, 64, true, PduContent_CRand,
       [](const DecodedPdu& p) {
         // Byte 0 is zero, so service options and proxy are 0. Byte 1 is 0x0F, which splits into
         // reserved 0 and service kind 15, a cancel. Bytes 2..4 and 5..7 give target 1 and source
         // 2.
         EXPECT_EQ(p.crand.service_options, 0);
         EXPECT_EQ(p.crand.proxy, 0);
         EXPECT_EQ(p.crand.reserved4, 0);
         EXPECT_EQ(p.crand.service_kind, 15);
         EXPECT_EQ(p.crand.target, 1u);
         EXPECT_EQ(p.crand.source, 2u);
       }},
      {"C_RAND of 80 bits with FID 16: the first 64 decode", 31, 16, crand(80), 80, true, PduContent_CRand,
       [](const DecodedPdu& p) {
         EXPECT_EQ(p.Fid, 16);
         EXPECT_EQ(p.crand.service_options, 0x55);
         EXPECT_EQ(p.crand.proxy, 1);
         EXPECT_EQ(p.crand.reserved4, 0xA);
         EXPECT_EQ(p.crand.service_kind, 3);
         EXPECT_EQ(p.crand.target, 0x123456u);
         EXPECT_EQ(p.crand.source, 0xFEDCBAu);
       }},
      {"C_RAND of 40 bits fails after the target", 31, 0, crand(40), 40, false, PduContent_None,
       [](const DecodedPdu& p) { EXPECT_EQ(p.crand.target, 0x123456u); }},
      {"C_ACKU splits response info and reason code", 33, 0,
       Pack({{7, 0x45}, {8, 0x64}, {1, 1}, {24, 0x000102}, {24, 0xFFFEC0}}), 64, true, PduContent_CAckU,
       [](const DecodedPdu& p) {
         // Response info 0x45 = 1000101b splits into top bit 1 and low bits 000101b = 5. Reason
         // code 0x64 = 01100100b splits into type 01 = 1, source bit 1 and reason 00100 = 4.
         EXPECT_EQ(p.cacku.response_info, 0x45);
         EXPECT_EQ(p.cacku.response_info_top, 1);
         EXPECT_EQ(p.cacku.response_info_low, 0x05);
         EXPECT_EQ(p.cacku.reason_code, 0x64);
         EXPECT_EQ(p.cacku.reason_type, 1);
         EXPECT_EQ(p.cacku.reason_source, 1);
         EXPECT_EQ(p.cacku.reason, 4);
         EXPECT_EQ(p.cacku.reserved, 1);
         EXPECT_EQ(p.cacku.target, 0x000102u);
         EXPECT_EQ(p.cacku.source, 0xFFFEC0u);
       }},
      {"P_MAINT disconnect", 42, 0, Pack({{12, 0xABC}, {3, 0}, {1, 1}, {24, 0x0A0B0C}, {24, 0x0D0E0F}}), 64, true,
       PduContent_PMaint,
       [](const DecodedPdu& p) {
         // The 12 leading bits and the trailing bit are kept as received; kind 0 is the
         // disconnect.
         EXPECT_EQ(p.pmaint.leading, 0xABC);
         EXPECT_EQ(p.pmaint.kind, 0);
         EXPECT_EQ(p.pmaint.trailing, 1);
         EXPECT_EQ(p.pmaint.target, 0x0A0B0Cu);
         EXPECT_EQ(p.pmaint.source, 0x0D0E0Fu);
       }},
      {"a downlink opcode is not decoded but stored", 40, 7, crand(64), 64, false, PduContent_None,
       [](const DecodedPdu& p) {
         // The site does not decode this opcode, so the call returns false with kind None, yet
         // Opcode and Fid are still stored.
         EXPECT_EQ(p.Opcode, 40);
         EXPECT_EQ(p.Fid, 7);
       }},
  };
  CDmrPduCodec codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedPdu pdu{};
    // No PduContent has this value, so each case proves the decoder sets ContentKind itself, to
    // PduContent_None when it fails.
    pdu.ContentKind = 1234;
    EXPECT_EQ(codec.AnalyseCsbk(pdu, c.opcode, c.fid, c.content.data(), static_cast<std::uint16_t>(c.bits)), c.ok);
    EXPECT_EQ(pdu.ContentKind, c.kind);
    EXPECT_EQ(pdu.Opcode, c.opcode);
    c.check(pdu);
  }
  // Unlike opcode 40 above, opcode 64, a null content pointer and zero bits are refused before
  // anything is stored: Opcode keeps its 9.
  DecodedPdu untouched{};
  untouched.Opcode = 9;
  const std::uint8_t content[8] = {};
  EXPECT_FALSE(codec.AnalyseCsbk(untouched, 64, 0, content, 64));
  EXPECT_FALSE(codec.AnalyseCsbk(untouched, 31, 0, nullptr, 64));
  EXPECT_FALSE(codec.AnalyseCsbk(untouched, 31, 0, content, 0));
  EXPECT_EQ(untouched.Opcode, 9);
}

// Each UDT format: a known vector packed from the field tables; where the
// codec builds the format, what it builds must equal the vector; then the
// vector decodes back.
TEST(UdtCodec, EachFormatEncodedAndDecodedBack) {
  const std::uint8_t digits[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::uint8_t text7[10] = {'H', 'E', 'L', 'L', 'O', ' ', 'W', 'O', 'R', 'L'};
  const std::uint8_t text8[12] = {'D', 'M', 'R', ' ', 0xE9, 't', 'e', ' ', 'T', 'I', 'I', 'I'};
  const std::uint16_t text16[12] = {0x0414, 0x004D, 0x0052, 0x0020, 0x03A9, 0x0031, 0x0032, 0x0033,
                                    0x4E2D, 0x6587, 0x0021, 0x00E9};
  const std::uint16_t name[3] = {'G', 'R', '1'};
  const std::uint32_t five[5] = {0x000001, 0x000010, 0x000100, 0x001000, 0xFFFED7};

  struct Case {
    const char* name;
    Fields vector;
    std::function<void(CDmrPduCodec&)> build;  // empty when the codec does not build the format
    bool ok;
    PduContent kind;
    std::function<void(const UdtDecoded&, const std::vector<std::uint8_t>&)> check;
  };
  // A raw result copies the whole input from bit 0, header included, so its bytes equal the packed
  // vector.
  const auto raw_check = [](const UdtDecoded& u, const std::vector<std::uint8_t>& v) {
    EXPECT_EQ(0, std::memcmp(u.raw, v.data(), v.size()));
  };
  // Every text case shares one header: individual destination 0x2A, source 0x0B, A set and the
  // short data opcode; only format, pad nibbles and blocks vary.
  const auto text_header = [](unsigned format, unsigned pad, unsigned blocks) {
    return UdtHeaderFields(0, 1, format, 0x00002A, 0x00000B, pad, blocks, kUdtOpcodeShortData);
  };
  // Writes the same header as text_header through BuildUdtHeader, then the characters; build_data
  // must succeed, and the loop later compares the bytes with the packed vector.
  const auto build_text = [](unsigned format, unsigned pad, unsigned blocks, auto build_data) {
    return [=](CDmrPduCodec& codec) {
      UdtHeader h{};
      h.response_requested = 1;
      h.format = static_cast<std::uint8_t>(format);
      h.destination = 0x00002A;
      h.source = 0x00000B;
      h.pad_nibbles = static_cast<std::uint8_t>(pad);
      h.appended_blocks = static_cast<std::uint8_t>(blocks);
      h.opcode = kUdtOpcodeShortData;
      codec.BuildUdtHeader(h);
      EXPECT_TRUE(build_data(codec));
    };
  };
  // 128 address bits and 48 zero bits make 176 = 80 + 96 data bits, so IPv6 needs one block beyond
  // the first (blocks field 1).
  Fields ipv6 = Repeat(32, 0x20010DB8, 1) + Repeat(32, 0, 2) + Repeat(32, 1, 1) + Repeat(48, 0, 1);

  const std::vector<Case> cases = {
      {"0 binary", text_header(0, 0, 0) + Fields{{40, 0x0123456789}, {40, 0xABCDEF0011}}, {}, true,
       PduContent_UdtBinary, raw_check},
      {"1 addresses (DGNA, 5 given, one more block)",
       UdtHeaderFields(1, 0, 1, 0x000100, 0x000002, 0, 1, kUdtOpcodeDgna) + Fields{{7, 0}, {1, 1}} +
           Fields{{24, 0x000001}, {24, 0x000010}, {24, 0x000100}, {24, 0x001000}, {24, 0xFFFED7}} + Repeat(24, 0, 2),
       [&](CDmrPduCodec& codec) { EXPECT_TRUE(codec.BuildDgnaUdt({1, 0, 0x000100, 0x000002}, five, 5, true, 1)); },
       true, PduContent_UdtAddress,
       [](const UdtDecoded& u, const std::vector<std::uint8_t>&) {
         // Blocks field 1 gives 80 + 96 = 176 data bits: 8 of field7 and flag, then 168 = 7 x 24
         // address bits. The builder zero-fills the two slots after the five given addresses. The
         // decoder reads every slot the blocks hold, so it counts 7.
         EXPECT_EQ(u.addresses.count, 7);
         EXPECT_EQ(u.addresses.flag, 1);
         EXPECT_EQ(u.addresses.address[4], 0xFFFED7u);
         EXPECT_EQ(u.addresses.address[6], 0u);
       }},
      {"2 BCD, 10 digits and 10 pad nibbles", text_header(2, 10, 0) + Fields{{40, 0x0123456789}, {40, 0xFFFFFFFFFF}},
       build_text(2, 10, 0, [&](CDmrPduCodec& c) { return c.BuildUdtData(4, digits, 10); }), true, PduContent_UdtBcd,
       [](const UdtDecoded& u, const std::vector<std::uint8_t>&) {
         // The 10 digits take 40 bits; the 10 declared pad nibbles, all ones, fill the rest of the
         // 80-bit first block.
         EXPECT_EQ(u.text.coding, kTextCodingBcd);
         EXPECT_EQ(u.text.count, 10);
         EXPECT_EQ(u.text.narrow[9], 9);
       }},
      {"3 7-bit, 10 characters, 10 pad bits declared as 2 nibbles",
       text_header(3, 2, 0) + Fields{{7, 'H'}, {7, 'E'}, {7, 'L'}, {7, 'L'}, {7, 'O'}, {7, ' '}, {7, 'W'}, {7, 'O'},
                                     {7, 'R'}, {7, 'L'}, {10, 0x3FF}},
       build_text(3, 2, 0, [&](CDmrPduCodec& c) { return c.BuildUdtData(7, text7, 10); }), true, PduContent_UdtIso7,
       [](const UdtDecoded& u, const std::vector<std::uint8_t>&) {
         // Usable bits are 80 less 2 x 4 declared pad bits = 72, giving 72 / 7 = 10 characters
         // with 2 bits left over. BuildUdtData itself pads with 80 - 70 = 10 ones. The header's
         // pad field is whatever the caller put in it.
         EXPECT_EQ(u.text.count, 10);
         EXPECT_EQ(u.text.leftover, 2);
         EXPECT_EQ(u.text.narrow[0], 'H');
         EXPECT_EQ(u.text.narrow[9], 'L');
       }},
      {"4 8-bit, 12 characters fill a second block",
       text_header(4, 20, 1) + Fields{{32, 0x444D5220}, {32, 0xE9746520}, {32, 0x54494949}} + Repeat(8, 0xFF, 10),
       build_text(4, 20, 1, [&](CDmrPduCodec& c) { return c.BuildUdtData(8, text8, 12); }), true, PduContent_UdtIso8,
       [](const UdtDecoded& u, const std::vector<std::uint8_t>&) {
         // 12 x 8 = 96 bits overflow the 80-bit first block, so a second block brings the data to
         // 176 bits, 80 of them padding (20 nibbles, 10 bytes of 0xFF). That leaves exactly 96
         // usable bits, 12 characters.
         EXPECT_EQ(u.text.count, 12);
         EXPECT_EQ(u.text.leftover, 0);
         EXPECT_EQ(u.text.narrow[4], 0xE9);
       }},
      {"5 NMEA", text_header(5, 0, 0) + Fields{{80, 0}} , {}, true, PduContent_UdtNmea, raw_check},
      {"6 IPv4", text_header(6, 0, 0) + Fields{{32, 0xC0A80001}, {48, 0}}, {}, true, PduContent_UdtIp,
       [](const UdtDecoded& u, const std::vector<std::uint8_t>&) {
         // With no appended block, format 6 holds an IPv4 address in its first 32 bits. One
         // appended block makes it IPv6. With two blocks the decode fails, but the kind still
         // reads PduContent_UdtIp.
         EXPECT_EQ(u.ip.version, 1);
         EXPECT_EQ(u.ip.v4, 0xC0A80001u);
       }},
      {"6 IPv6", text_header(6, 0, 1) + ipv6, {}, true, PduContent_UdtIp,
       [](const UdtDecoded& u, const std::vector<std::uint8_t>&) {
         // v6[0] holds the first 64 address bits, 0x20010DB8 followed by 32 zeros; v6[1] holds the
         // last 64, ending in 1.
         EXPECT_EQ(u.ip.version, 2);
         EXPECT_EQ(u.ip.v6[0], 0x20010DB800000000u);
         EXPECT_EQ(u.ip.v6[1], 0x0000000000000001u);
       }},
      {"6 IP with two more blocks", text_header(6, 0, 2) + ipv6 + Fields{{96, 0}}, {}, false, PduContent_UdtIp,
       [](const UdtDecoded&, const std::vector<std::uint8_t>&) {}},
      {"7 16-bit, 12 characters, two more blocks",
       text_header(7, 20, 2) + Fields{{16, 0x0414}, {16, 0x004D}, {16, 0x0052}, {16, 0x0020}, {16, 0x03A9},
                                      {16, 0x0031}, {16, 0x0032}, {16, 0x0033}, {16, 0x4E2D}, {16, 0x6587},
                                      {16, 0x0021}, {16, 0x00E9}} + Repeat(8, 0xFF, 10),
       build_text(7, 20, 2, [&](CDmrPduCodec& c) { return c.BuildUdtData(16, text16, 12); }), true,
       PduContent_UdtUnicode,
       [](const UdtDecoded& u, const std::vector<std::uint8_t>&) {
         // 12 x 16 = 192 bits pass the 176 that two blocks carry, so three blocks (blocks field 2)
         // hold 272 bits, 80 of them padding.
         EXPECT_EQ(u.text.coding, kTextCoding16Bit);
         EXPECT_EQ(u.text.count, 12);
         EXPECT_EQ(u.text.wide[8], 0x4E2D);
       }},
      {"8 manufacturer", text_header(8, 0, 0) + Fields{{80, 0x1234}}, {}, true, PduContent_UdtManufacturer, raw_check},
      {"9 manufacturer", text_header(9, 0, 0) + Fields{{80, 0x5678}}, {}, true, PduContent_UdtManufacturer, raw_check},
      {"10 address and 16-bit characters (DGNA group name)",
       UdtHeaderFields(0, 1, 10, 0x000005, 0x000006, 0, 0, kUdtOpcodeDgna) +
           Fields{{7, 0}, {1, 0}, {24, 0x000777}, {16, 'G'}, {16, 'R'}, {16, '1'}},
       [&](CDmrPduCodec& codec) { EXPECT_TRUE(codec.BuildDgnaMessage({0, 1, 5, 6}, 0x777, name, 3, true, 0)); },
       true, PduContent_UdtMixed,
       [](const UdtDecoded& u, const std::vector<std::uint8_t>&) {
         // 8 + 24 + 3 x 16 = 80 fills the first block exactly, so no padding is declared or
         // written. The request {0, 1, 5, 6} means group 0, A 1, destination 5, source 6.
         EXPECT_EQ(u.mixed.count, 3);
         EXPECT_EQ(u.mixed.address, 0x777u);
         EXPECT_EQ(u.mixed.characters[2], '1');
       }},
      {"11 LIP: a short location report and 4 bits left over", text_header(11, 0, 0) + Fields{{80, 0}}, {}, true,
       PduContent_UdtLip,
       [](const UdtDecoded& u, const std::vector<std::uint8_t>&) {
         // Eighty zero bits decode as a short location report taking 76 bits, which leaves 4 bits
         // at position 156, counted from the start of the header.
         EXPECT_EQ(u.lip.kind, LipKind_ShortReport);
         EXPECT_EQ(u.lip.leftover_position, 80 + 76);
         EXPECT_EQ(u.lip.leftover_bits, 4);
       }},
      {"12 reserved", text_header(12, 0, 0) + Fields{{80, 1}}, {}, true, PduContent_UdtRaw, raw_check},
      {"13 reserved", text_header(13, 0, 0) + Fields{{80, 2}}, {}, true, PduContent_UdtRaw, raw_check},
      {"14 reserved", text_header(14, 0, 0) + Fields{{80, 3}}, {}, true, PduContent_UdtRaw, raw_check},
      {"15 reserved", text_header(15, 0, 0) + Fields{{80, 4}}, {}, true, PduContent_UdtRaw, raw_check},
      {"16-bit characters with nothing usable", text_header(7, 20, 0) + Fields{{80, 0}}, {}, false,
       PduContent_UdtUnicode, [](const UdtDecoded&, const std::vector<std::uint8_t>&) {}},
  };
  // Each case gets a fresh codec. In the last case, 20 pad nibbles in a single 80-bit block leave
  // no usable bits, so the decode fails while ContentKind already names the format.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned bits = 0;
    const std::vector<std::uint8_t> vector = Pack(c.vector, &bits);
    CDmrPduCodec codec;
    if (c.build) {
      Writer writer(codec);
      c.build(codec);
      // The builder must stop exactly where the packed vector ends.
      EXPECT_EQ(codec.WritePos, bits);
      EXPECT_EQ(writer.Bytes(), vector);
    }
    DecodedPdu pdu{};
    // raw false asks for the format's content; with raw true the refusal test below gets
    // PduContent_UdtRaw.
    EXPECT_EQ(codec.AnalyseUdt(pdu, vector.data(), static_cast<std::uint16_t>(bits), false), c.ok);
    EXPECT_EQ(pdu.ContentKind, c.kind);
    c.check(pdu.udt, vector);
  }
}

TEST(UdtCodec, RefusalsOfTheDecoder) {
  CDmrPduCodec codec;
  DecodedPdu pdu{};
  pdu.ContentKind = PduContent_CRand;
  unsigned bits = 0;
  // Same header layout but DPF 1: anything but DPF 0 is refused, and ContentKind is left as it
  // was.
  auto v = Pack(UdtHeaderFields(0, 0, 0, 1, 2, 0, 0, 26, /*dpf=*/1) + Fields{{80, 0}}, &bits);
  EXPECT_FALSE(codec.AnalyseUdt(pdu, v.data(), static_cast<std::uint16_t>(bits), false));
  EXPECT_EQ(pdu.ContentKind, PduContent_CRand) << "a DPF other than 0 leaves the kind";

  // 57 bytes hold 456 bits, enough for both lengths. In raw mode at most kUdtMaxBits, 448, is
  // accepted. At 449 the decode fails after ContentKind is already set to PduContent_UdtRaw.
  std::vector<std::uint8_t> long_raw(57, 0);
  EXPECT_FALSE(codec.AnalyseUdt(pdu, long_raw.data(), 449, true));
  EXPECT_EQ(pdu.ContentKind, PduContent_UdtRaw);
  EXPECT_TRUE(codec.AnalyseUdt(pdu, long_raw.data(), 448, true));

  pdu.ContentKind = PduContent_None;
  // 79 bits cannot hold the 80-bit header; ContentKind stays None.
  EXPECT_FALSE(codec.AnalyseUdt(pdu, long_raw.data(), 79, false)) << "short of its header";
  EXPECT_EQ(pdu.ContentKind, PduContent_None);

  // Format 1 with appended blocks 3 reads 15 addresses; one short fails.
  v = Pack(UdtHeaderFields(0, 0, 1, 1, 2, 0, 3, 36) + Fields{{8, 0}} + Repeat(24, 0x0ABCDE, 15), &bits);
  // 8 + 15 x 24 = 368 bits, kUdtMaxDataBits, fill all four blocks. Cutting the last address leaves
  // 344, short of what blocks field 3 declares.
  EXPECT_TRUE(codec.AnalyseUdt(pdu, v.data(), static_cast<std::uint16_t>(bits), false));
  EXPECT_EQ(pdu.udt.addresses.count, 15);
  EXPECT_EQ(pdu.udt.addresses.address[14], 0x0ABCDEu);
  EXPECT_FALSE(codec.AnalyseUdt(pdu, v.data(), static_cast<std::uint16_t>(bits - 24), false));
}

TEST(UdtCodec, PaddingAtItsEdges) {
  struct Case {
    std::uint8_t width;
    std::uint8_t count;
    bool written;
    unsigned data_bits;
    unsigned pad_bits;
  };
  // BuildUdtData alone, without a header: the characters, then ones up to the end of the last
  // block needed, where the first block carries 80 data bits and each further block 96.
  const Case cases[] = {
      {7, 10, true, 70, 10},    // one block, 10 bits of ones
      {8, 10, true, 80, 0},     // exactly one block
      {8, 11, true, 88, 88},    // 88 mod 96 > 80: a second block
      {16, 12, true, 192, 80},  // 192 mod 96 = 0: two more blocks
      {16, 23, true, 368, 0},   // four blocks, no padding
      {16, 24, false, 0, 0},    // beyond four blocks: nothing
      {7, 0, true, 0, 80},      // no characters: one block of padding
  };
  std::uint8_t narrow[24];
  std::uint16_t wide[24];
  for (int i = 0; i < 24; ++i) {
    narrow[i] = static_cast<std::uint8_t>(0x41 + i);
    wide[i] = static_cast<std::uint16_t>(0x0400 + i);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << +c.count << " characters of " << +c.width << " bits");
    CDmrPduCodec codec;
    Writer writer(codec);
    // Widths above 8 take the 16-bit overload; each array must match its width.
    const bool written = c.width > 8 ? codec.BuildUdtData(c.width, wide, c.count)
                                     : codec.BuildUdtData(c.width, narrow, c.count);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(codec.WritePos, c.data_bits + c.pad_bits);
    Fields expected;
    // Only the characters written, data_bits / width: none for the refused 24-character case,
    // whose expected bytes are then empty.
    for (unsigned i = 0; i < c.data_bits / c.width; ++i) {
      expected.push_back({c.width, static_cast<std::uint64_t>(c.width > 8 ? wide[i] : narrow[i])});
    }
    for (unsigned i = 0; i < c.pad_bits; ++i) expected.push_back({1, 1});
    EXPECT_EQ(writer.Bytes(), Pack(expected));
  }
  UdtLayout layout{};
  // 369 bits, one beyond kUdtMaxDataBits, fit no four-block layout.
  EXPECT_FALSE(UdtLayoutFor(369, layout));
}

TEST(PduBuilders, BroadcastContentByAnnouncementType) {
  struct Case {
    const char* name;
    BroadcastRecord record;
    std::uint32_t params1;
    std::uint32_t params2;
  };
  // Every record shares reg 1, backoff 9, system code 0xC2A5 and raw parameters 0x1111 and
  // 0x222222, so only the type-dependent parameters differ.
  const auto rec = [](std::uint8_t type, std::initializer_list<std::uint32_t> f1, std::initializer_list<std::uint32_t> f2) {
    BroadcastRecord r{};
    r.type = type;
    r.reg = 1;
    r.backoff = 9;
    r.system_code = 0xC2A5;
    r.raw_params1 = 0x1111;
    r.raw_params2 = 0x222222;
    std::copy(f1.begin(), f1.end(), r.fields1);
    std::copy(f2.begin(), f2.end(), r.fields2);
    return r;
  };
  // The shifts show each field's width. Call timer packs 9 + 5 bits into parameters 1 (500 x 32 +
  // 10) and 12 + 12 bits into parameters 2. Local time packs 5, 4, 4 and 1 bits, then 5, 6, 6, 3,
  // 2 and 2 bits. Site parameters take 1, 1, 6, 8, 1 and 7. Vote now's all-ones fields give
  // 0xFFFFFF, so its widths sum to 24.
  const Case cases[] = {
      {"call timer", rec(1, {500, 10}, {4095, 1}), 500 * 32 + 10, 4095 * 4096 + 1},
      {"mass registration", rec(4, {0, 5, 3}, {100}), 5 * 32 + 3, 100},
      {"local time 23:59:58", rec(3, {31, 12, 7, 1}, {23, 59, 58, 6, 2, 1}), (31u << 9) | (12u << 5) | (7u << 1) | 1u,
       (23u << 19) | (59u << 13) | (58u << 7) | (6u << 4) | (2u << 2) | 1u},
      {"general site parameters", rec(7, {0x2ABC}, {1, 0, 63, 255, 1, 127}), 0x2ABC,
       (1u << 23) | (63u << 16) | (255u << 8) | (1u << 7) | 127u},
      {"vote now", rec(2, {0x3FFF}, {1, 1, 7, 7, 15, 4095}), 0x3FFF, 0xFFFFFF},
      {"channel/frequency announcement takes the raw parameters", rec(5, {1}, {1}), 0x1111, 0x222222},
      {"type 31 takes the raw parameters", rec(31, {}, {}), 0x1111, 0x222222},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDmrPduCodec codec;
    Writer writer(codec);
    codec.BuildBroadcastCsbk(c.record);
    EXPECT_EQ(codec.WritePos, 64);
    // The 64-bit content: type 5, parameters 1 14, reg 1, backoff 4, system code 16 and parameters
    // 2 24 bits.
    EXPECT_EQ(writer.Bytes(), Pack({{5, c.record.type}, {14, c.params1}, {1, 1}, {4, 9}, {16, 0xC2A5}, {24, c.params2}}));
  }
  CDmrPduCodec codec;
  Writer writer(codec);
  // 512 needs 10 bits but the first call timer field has 9 (14 less the second field's 5), so the
  // builder throws and records a bit error in LastError.
  EXPECT_THROW(codec.BuildBroadcastCsbk(rec(1, {512, 0}, {0, 0})), stk::CAnalyseDataException)
      << "a call timer field wider than its place makes parameters 1 too wide";
  EXPECT_EQ(codec.LastError.Kind, stk::AnalyseDataException_BitError);
}

TEST(PduBuilders, ChannelDefinition) {
  CDmrPduCodec codec;
  {
    Writer writer(codec);
    // The block opens with 4 zero bits, then field4 5, type 0, field2 2, channel 0x123, and
    // transmit and receive MHz and 125 Hz steps: 72 bits in all. 8191 is the largest 13-bit step
    // count.
    codec.Write_ChannelDefinition({0x5, 0, 0x2, 0x123, 439, 4000, 430, 8191});
    EXPECT_EQ(codec.WritePos, 72);
    EXPECT_EQ(writer.Bytes(), Pack({{4, 0}, {4, 5}, {4, 0}, {2, 2}, {12, 0x123}, {10, 439}, {13, 4000}, {10, 430},
                                    {13, 8191}}));
  }
  {
    Writer writer(codec);
    // With type 1 the block ends after field2 at 14 bits; channel and frequencies are not written.
    codec.Write_ChannelDefinition({0x5, 1, 0x2, 0x123, 439, 4000, 430, 8191});
    EXPECT_EQ(codec.WritePos, 14);
    EXPECT_EQ(writer.Bytes(), Pack({{4, 0}, {4, 5}, {4, 1}, {2, 2}}));
  }
}

TEST(PduBuilders, DgnaSizesAndPadding) {
  std::uint16_t name[22];
  for (int i = 0; i < 22; ++i) name[i] = static_cast<std::uint16_t>('a' + i);
  // Group 1, A 1, destination 0x100, source 2 in every case below.
  const DgnaRequest request{1, 1, 0x000100, 0x000002};
  struct Case {
    const char* what;
    std::uint8_t length;
    bool with_name;
    bool ok;
    unsigned blocks;
    unsigned pad_nibbles;    // declared in the header
    unsigned nibbles_after;  // written after the characters
    std::uint8_t nibble;
  };
  // A name message holds 8 bits of field7 and flag, the 24-bit address and 16 bits per character.
  // Sixteen characters make 288 bits, past the 272 of three blocks, so four blocks (368) carry 80
  // bits of padding, 20 F nibbles declared and written. Twenty-one fill 368 exactly; twenty-two
  // need 384. Without a name, 12 zero nibbles fill the first block, with 0 declared.
  const Case cases[] = {
      {"16 characters: three more blocks, 20 nibbles of F", 16, true, true, 3, 20, 20, 0xF},
      {"21 characters fill four blocks", 21, true, true, 3, 0, 0, 0xF},
      {"22 characters are too long", 22, true, false, 0, 0, 0, 0},
      {"without a name: the address part padded with zeros, none declared", 0, false, true, 0, 0, 12, 0},
      {"a length given without a name sends no characters", 5, false, true, 0, 0, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDmrPduCodec codec;
    Writer writer(codec);
    // Flag argument 1 appears as the set bit after the seven zero bits.
    EXPECT_EQ(codec.BuildDgnaMessage(request, 0x000777, name, c.length, c.with_name, 1), c.ok);
    if (!c.ok) {
      EXPECT_EQ(codec.WritePos, 0) << "nothing written";
      continue;
    }
    Fields expected = UdtHeaderFields(1, 1, 10, 0x000100, 0x000002, c.pad_nibbles, c.blocks, kUdtOpcodeDgna) +
                      Fields{{7, 0}, {1, 1}, {24, 0x000777}};
    for (unsigned i = 0; c.with_name && i < c.length; ++i) expected.push_back({16, name[i]});
    for (unsigned i = 0; i < c.nibbles_after; ++i) expected.push_back({4, c.nibble});
    EXPECT_EQ(writer.Bytes(), Pack(expected));
    // Never beyond what the header declares: 80 header bits, 80 in the first block and 96 per
    // extra block.
    EXPECT_LE(codec.WritePos, 80u + 80u + 96u * c.blocks) << "no more than the declared blocks";
  }

  const std::uint32_t addresses[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  CDmrPduCodec codec;
  {
    Writer writer(codec);
    // No addresses with at_least_one false still sends the first block: 8 zero bits of field7 and
    // flag, then three empty slots, 8 + 72 = 80.
    EXPECT_TRUE(codec.BuildDgnaUdt(request, addresses, 0, false, 0));
    EXPECT_EQ(writer.Bytes(), Pack(UdtHeaderFields(1, 1, 1, 0x000100, 0x000002, 0, 0, kUdtOpcodeDgna) +
                                   Fields{{8, 0}} + Repeat(24, 0, 3)));
  }
  {
    Writer writer(codec);
    // at_least_one refuses an empty list, and 16 addresses need 8 + 384 = 392 bits, beyond 368.
    // Neither writes anything, so 15 addresses then fill all 448 bits from 0, header included.
    EXPECT_FALSE(codec.BuildDgnaUdt(request, addresses, 0, true, 0));
    EXPECT_FALSE(codec.BuildDgnaUdt(request, addresses, 16, false, 0)) << "16 addresses overrun four blocks";
    EXPECT_EQ(codec.WritePos, 0);
    EXPECT_TRUE(codec.BuildDgnaUdt(request, addresses, 15, false, 0));
    EXPECT_EQ(codec.WritePos, kUdtMaxBits);
  }
}

}  // namespace
}  // namespace bowline
