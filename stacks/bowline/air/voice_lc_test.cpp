#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "stacks/bowline/air/pdu_codec.h"

namespace bowline {
namespace {

using Content = std::array<std::uint8_t, 7>;  // the 56 bits after FLCO and FID

// Voice channel user LCs (TS 102 361-2 7.1.1.1 and 7.1.1.2): service
// options 8, target 24, source 24, and the kind by FLCO and carrier.
TEST(VoiceLc, VoiceChannelUserByFlcoAndCarrier) {
  // Service options 0x20, talkgroup or unit 0x000123, source 0x00ABCD.
  const Content bits = {0x20, 0x00, 0x01, 0x23, 0x00, 0xAB, 0xCD};
  const struct {
    std::uint8_t flco, fid, carrier;
    std::uint32_t kind;
  } kCases[] = {
      {kFlcoGroupVoice, 0, kLcCarrierEmbedded, PduContent_LcGroupEmbedded},
      {kFlcoGroupVoice, 0, kLcCarrierVoiceHeader, PduContent_LcGroupHeader},
      {kFlcoGroupVoice, 0, kLcCarrierTerminator, PduContent_LcGroupTerminator},
      {kFlcoUnitVoice, 0, kLcCarrierEmbedded, PduContent_LcUnitEmbedded},
      {kFlcoUnitVoice, 0, kLcCarrierVoiceHeader, PduContent_LcUnitHeader},
      {kFlcoUnitVoice, 0, kLcCarrierTerminator, PduContent_LcUnitTerminator},
      {kFlcoGroupVoice, 16, kLcCarrierVoiceHeader, PduContent_LcGroupHeader},  // any FID
  };
  for (const auto& c : kCases) {
    CDmrPduCodec codec;
    DecodedPdu pdu{};
    ASSERT_TRUE(codec.AnalyseVoiceLc(pdu, c.flco, c.fid, bits.data(), 56, c.carrier)) << int(c.flco) << "/" << int(c.carrier);
    EXPECT_EQ(pdu.ContentKind, c.kind);
    EXPECT_EQ(pdu.Opcode, c.flco);
    EXPECT_EQ(pdu.Fid, c.fid);
    EXPECT_EQ(pdu.lc_voice.service_options, 0x20);
    EXPECT_EQ(pdu.lc_voice.target, 0x000123u);
    EXPECT_EQ(pdu.lc_voice.source, 0x00ABCDu);
  }
}

TEST(VoiceLc, GpsInfoAndDataTerminatorFieldsAsReceived) {
  CDmrPduCodec codec;
  DecodedPdu pdu{};
  // GPS info (7.1.1.x): reserved 0000, position error 010, longitude
  // 1 0000...0 (25 bits), latitude 0100 0000...0 (24 bits).
  const Content gps = {0x05, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00};
  ASSERT_TRUE(codec.AnalyseVoiceLc(pdu, kFlcoGpsInfo, 0, gps.data(), 56, kLcCarrierEmbedded));
  EXPECT_EQ(pdu.ContentKind, PduContent_LcGps);
  EXPECT_EQ(pdu.lc_gps.reserved, 0);
  EXPECT_EQ(pdu.lc_gps.position_error, 2);
  EXPECT_EQ(pdu.lc_gps.longitude, 0x1000000u);
  EXPECT_EQ(pdu.lc_gps.latitude, 0x400000u);
  // Data terminator LC: destination 0x000064, source 0x0F4240, G/I 1, A 1,
  // F 0, reserved 0, S 1, N(S) 101.
  const Content term = {0x00, 0x00, 0x64, 0x0F, 0x42, 0x40, 0xCD};
  ASSERT_TRUE(codec.AnalyseVoiceLc(pdu, kFlcoDataTerminator, 0, term.data(), 56, kLcCarrierTerminator));
  EXPECT_EQ(pdu.ContentKind, PduContent_LcDataTerminator);
  const LcDataTerminator& t = pdu.lc_terminator;
  EXPECT_EQ(t.destination, 0x64u);
  EXPECT_EQ(t.source, 0x0F4240u);
  EXPECT_EQ((std::array<int, 6>{t.group, t.response_requested, t.full_message, t.reserved, t.resynchronise,
                                t.send_sequence}),
            (std::array<int, 6>{1, 1, 0, 0, 1, 5}));
}

TEST(VoiceLc, TalkerAliasHeaderByFormatAndBlocks) {
  CDmrPduCodec codec;
  DecodedPdu pdu{};
  // Format 00 (7-bit), length 00111, then "DMR-123" in 7-bit characters.
  const Content seven = {0x0F, 0x12, 0x6D, 0x25, 0xAC, 0x59, 0x33};
  ASSERT_TRUE(codec.AnalyseVoiceLc(pdu, kFlcoTalkerAliasHeader, 0, seven.data(), 56, kLcCarrierEmbedded));
  EXPECT_EQ(pdu.ContentKind, PduContent_LcTalkerAliasHeader);
  EXPECT_EQ(pdu.lc_alias.format, 0);
  EXPECT_EQ(pdu.lc_alias.length, 7);
  EXPECT_EQ(pdu.lc_alias.position, 7);
  EXPECT_EQ(pdu.lc_alias.taken, 49);
  EXPECT_EQ(pdu.lc_alias.data, seven.data());
  // The 49 alias bits packed MSB first: 'D' 1000100, 'M' 1001101, ...
  EXPECT_EQ((std::array<std::uint8_t, 7>{0x89, 0x36, 0x92, 0xD6, 0x2C, 0x99, 0x80}),
            std::to_array(pdu.lc_alias.alias));
  // Format 01 (ISO 8-bit), length 00101, one unused bit, then "Hello ".
  const Content eight = {0x4A, 'H', 'e', 'l', 'l', 'o', ' '};
  ASSERT_TRUE(codec.AnalyseVoiceLc(pdu, kFlcoTalkerAliasHeader, 0, eight.data(), 56, kLcCarrierEmbedded));
  EXPECT_EQ(pdu.lc_alias.format, 1);
  EXPECT_EQ(pdu.lc_alias.length, 5);
  EXPECT_EQ(pdu.lc_alias.position, 8);
  EXPECT_EQ(pdu.lc_alias.taken, 48);
  EXPECT_EQ(std::memcmp(pdu.lc_alias.alias, "Hello ", 6), 0);
  // Blocks 1 to 3 carry 56 alias bits each, left in the received buffer.
  for (std::uint8_t flco : {5, 6, 7}) {
    ASSERT_TRUE(codec.AnalyseVoiceLc(pdu, flco, 0, eight.data(), 56, kLcCarrierEmbedded));
    EXPECT_EQ(pdu.ContentKind, PduContent_LcTalkerAliasBlock);
    EXPECT_EQ(pdu.lc_alias.data, eight.data());
    EXPECT_EQ(pdu.lc_alias.position, 0);
    EXPECT_EQ(pdu.lc_alias.taken, 56);
  }
}

TEST(VoiceLc, RefusalsAndShortContent) {
  const Content bits = {0x20, 0x00, 0x01, 0x23, 0x00, 0xAB, 0xCD};
  CDmrPduCodec codec;
  DecodedPdu pdu{};
  // A carrier that carries no full LC: nothing decoded, the content cleared.
  pdu.ContentKind = 1;
  pdu.lc_voice.source = 77;
  EXPECT_FALSE(codec.AnalyseVoiceLc(pdu, kFlcoGroupVoice, 0, bits.data(), 56, 5));
  EXPECT_EQ(pdu.Opcode, 0);
  EXPECT_EQ(pdu.lc_voice.source, 0u);
  // The talker alias header is a standard one: another FID is refused after
  // the kind is set.
  EXPECT_FALSE(codec.AnalyseVoiceLc(pdu, kFlcoTalkerAliasHeader, 16, bits.data(), 56, kLcCarrierEmbedded));
  EXPECT_EQ(pdu.ContentKind, PduContent_LcTalkerAliasHeader);
  // An FLCO the site does not decode leaves the kind as it was.
  pdu.ContentKind = 1234;
  EXPECT_FALSE(codec.AnalyseVoiceLc(pdu, 9, 0, bits.data(), 56, kLcCarrierEmbedded));
  EXPECT_EQ(pdu.ContentKind, 1234u);
  // Content shorter than its fields: false, the kind set.
  const struct {
    std::uint8_t flco;
    std::uint16_t bits;
    std::uint32_t kind;
  } kShort[] = {
      {kFlcoGpsInfo, 40, PduContent_LcGps},
      {kFlcoGroupVoice, 55, PduContent_LcGroupEmbedded},
      {kFlcoTalkerAliasBlock1, 50, PduContent_LcTalkerAliasBlock},
      {kFlcoDataTerminator, 55, PduContent_LcDataTerminator},
  };
  for (const auto& c : kShort) {
    EXPECT_FALSE(codec.AnalyseVoiceLc(pdu, c.flco, 0, bits.data(), c.bits, kLcCarrierEmbedded)) << int(c.flco);
    EXPECT_EQ(pdu.ContentKind, c.kind) << int(c.flco);
  }
}

TEST(VoiceLc, AddressPartWritesTheVoiceChannelUserContent) {
  CDmrPduCodec codec;
  std::array<std::uint8_t, 32> out{};  // a cleared 256-bit buffer
  codec.WriteData = out.data();
  codec.WriteSize = 256;
  codec.WritePos = 16;  // after PF, R, FLCO and FID
  codec.Write_AddressPart(0x20, 0x000123, 0x00ABCD);
  EXPECT_EQ(codec.WritePos, 72);
  EXPECT_EQ((std::array<std::uint8_t, 9>{0, 0, 0x20, 0x00, 0x01, 0x23, 0x00, 0xAB, 0xCD}),
            (std::array<std::uint8_t, 9>{out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[8]}));
  // A buffer too small throws.
  codec.WritePos = 250;
  EXPECT_THROW(codec.Write_AddressPart(0, 1, 2), stk::CAnalyseDataException);
}

}  // namespace
}  // namespace bowline
