// Control-channel blocks: CRCs against catalogue check values, the trellis
// code against known points and single-error correction, the interleave, the
// byte layouts of the OSPs and broadcast blocks, and frames decoded back.
#include "options/p25/osp_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "options/p25/tx_frame_builder.h"

namespace p25 {
namespace {

// Formats `n` bytes as two-digit upper-case hex, one space between bytes and none after the last,
// so {0x20, 0x00} gives "20 00" and can be compared directly with the expected strings below;
// `buf` holds " XX" and its NUL.
std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  std::string s;
  char buf[4];
  for (std::size_t k = 0; k < n; ++k) {
    std::snprintf(buf, sizeof buf, k == 0 ? "%02X" : " %02X", bytes[k]);
    s += buf;
  }
  return s;
}

// Views the string's characters, without its NUL, as bytes, so the check values cover exactly the
// nine digits.
std::span<const std::uint8_t> Text(const char* s) {
  return {reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)};
}

// Catalogue check values over "123456789" (reveng CRC catalogue).
TEST(OspCrc, CatalogueCheckValues) {
  EXPECT_EQ(Crc_Compute(kTsbkCrc16, Text("123456789")), 0xCE3Cu);       // CRC-16/GSM
  EXPECT_EQ(Crc_Compute(kMultiBlockCrc32, Text("123456789")), 0x765E7680u);  // CRC-32/CKSUM, no length
}

// With initial value 0, the register stays 0 over ten zero bytes, and the final inversion turns
// that into FFFF in bytes 10-11.
TEST(OspCrc, SealedBlocksCheckAndZeroBlockGivesAllOnes) {
  TsbkBlock zero{};
  P25Trk_SealBlock(zero);
  EXPECT_EQ(zero[10], 0xFF);
  EXPECT_EQ(zero[11], 0xFF);
  EXPECT_TRUE(P25Trk_BlockCrcOk(zero));
  // One flipped payload bit must fail the CRC-16 check.
  zero[4] ^= 0x10;
  EXPECT_FALSE(P25Trk_BlockCrcOk(zero));

  OspRecord grant = Osp_GroupVoiceGrantMulti({0x0000, 0x0001, 0x0003}, 0x4321, 0xABCDEF);
  EXPECT_TRUE(P25Trk_MultiBlockCrcOk(grant.bytes));
  // Byte 19 lies inside the CRC-32's span (bytes 12-19), so flipping it must fail the check
  // against bytes 20-23.
  grant.bytes[19] ^= 1;
  EXPECT_FALSE(P25Trk_MultiBlockCrcOk(grant.bytes));
}

// Each dibit is the generator's low two bits (0 to 3); with a fixed seed, a failing trial repeats
// exactly.
std::array<std::uint8_t, kTsbkDataDibits> RandomDibits(std::mt19937& rng) {
  std::array<std::uint8_t, kTsbkDataDibits> d{};
  for (auto& x : d) x = static_cast<std::uint8_t>(rng() & 3);
  return d;
}

// Input dibits 1, 2, 3, 0 pass states 0, 1, 2, 3: points 12, 13, 4, 5, then
// all zero input from state 0 gives point 2 (dibits 0 2) up to the flush.
TEST(OspTrellis, EncoderFollowsThePointTable) {
  std::array<std::uint8_t, kTsbkDataDibits> in{};
  in[0] = 1;
  in[1] = 2;
  in[2] = 3;
  in[3] = 0;
  std::array<std::uint8_t, kTsbkCodedDibits> out{};
  P25_TrellisEncode(in, out);
  // Each point goes out as two dibits, high then low: 12 gives 3 0, 13 gives 3 1, 4 gives 1 0, 5
  // gives 1 1, and point 2 gives 0 2.
  const std::uint8_t head[] = {3, 0, 3, 1, 1, 0, 1, 1, 0, 2, 0, 2};
  for (std::size_t k = 0; k < std::size(head); ++k) EXPECT_EQ(out[k], head[k]) << "dibit " << k;
  // The data ends in zeros, so the flush step from state 0 again emits point 2 as dibits 96 and
  // 97.
  EXPECT_EQ(out[96], 0);
  EXPECT_EQ(out[97], 2);
}

// Any one of the 196 coded bits flipped is corrected, for several blocks.
TEST(OspTrellis, DecoderCorrectsEverySingleBitError) {
  std::mt19937 rng(2115);
  for (int trial = 0; trial < 8; ++trial) {
    const auto data = RandomDibits(rng);
    std::array<std::uint8_t, kTsbkCodedDibits> coded{};
    P25_TrellisEncode(data, coded);
    std::array<std::uint8_t, kTsbkDataDibits> decoded{};
    P25_TrellisDecode(coded, decoded);
    ASSERT_EQ(decoded, data) << "clean, trial " << trial;
    // Coded bit `bit` is in dibit bit/2: even values flip its high bit (xor 2) and odd values its
    // low bit (xor 1). For example, bit 7 flips the low bit of dibit 3.
    for (std::size_t bit = 0; bit < 2 * kTsbkCodedDibits; ++bit) {
      auto damaged = coded;
      damaged[bit / 2] ^= static_cast<std::uint8_t>(bit % 2 == 0 ? 2 : 1);
      P25_TrellisDecode(damaged, decoded);
      ASSERT_EQ(decoded, data) << "trial " << trial << ", bit " << bit;
    }
  }
}

// With 98 entries, all below 98 and none repeated, the table must be a permutation.
TEST(OspInterleave, TableIsAPermutationAndDeinterleaveUndoesIt) {
  std::array<bool, kTsbkCodedDibits> seen{};
  for (std::uint8_t p : kTsbkInterleave) {
    ASSERT_LT(p, kTsbkCodedDibits);
    EXPECT_FALSE(seen[p]) << "index " << int(p) << " twice";
    seen[p] = true;
  }
  std::array<std::uint8_t, kTsbkCodedDibits> in{}, mixed{}, back{};
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i);
  P25Trk_Interleave(in, mixed);
  // Because in[i] == i, mixed[i] equals kTsbkInterleave[i], so these checks read table entries 2,
  // 26 and 97 back through the function.
  EXPECT_EQ(mixed[2], 8);
  EXPECT_EQ(mixed[26], 2);
  EXPECT_EQ(mixed[97], 95);
  P25Trk_Deinterleave(mixed, back);
  EXPECT_EQ(back, in);
}

// Only bytes 0-9 are compared, because the records are not sealed and bytes 10-11 carry no CRC
// yet. `repeat` is the record's first repeat count.
struct LayoutCase {
  const char* name;
  OspRecord record;
  const char* bytes;  // bytes 0-9
  std::int32_t repeat;
};

// The fields use distinct nibbles, so each field's position and byte order show in the hex; for
// example, r = ABCDEF appears as "AB CD EF".
TEST(OspLayout, ResponseRecordsCarryTheirFieldsBigEndian) {
  const SiteIdentity site{0x12345, 0x678};
  const std::uint32_t r = 0xABCDEF, u = 0x010203;
  const std::uint16_t g = 0x4321;
  const LayoutCase cases[] = {
      {"registration ack", Osp_RegistrationAck(site, r), "20 00 EC 12 34 56 78 AB CD EF", 3},
      {"affiliation ack", Osp_AffiliationAck(u), "20 00 A8 00 FF FF FD 01 02 03", 3},
      {"deregistration ack (short)", Osp_DeregistrationAckShort(u), "20 00 AB 00 FF FF FD 01 02 03", 3},
      {"voice ack", Osp_VoiceAck(u), "20 00 80 00 FF FF FD 01 02 03", 3},
      {"acknowledge, configured source", Osp_Acknowledge(2, u), "20 00 A0 00 00 00 02 01 02 03", 3},
      {"acknowledge, system source", Osp_Acknowledge(kSourceSystem, u), "20 00 A0 00 FF FF FD 01 02 03", 3},
      {"registration response", Osp_RegistrationResponse(0x678, r, u), "2C 00 06 78 AB CD EF 01 02 03", 2},
      {"affiliation response", Osp_AffiliationResponse(g, u), "28 00 00 00 00 43 21 01 02 03", 2},
      {"deregistration ack", Osp_DeregistrationAck(site, r), "2F 00 00 12 34 56 78 AB CD EF", 2},
      {"call alert", Osp_CallAlert(u, 1), "1F 00 00 00 01 02 03 00 00 01", 3},
      {"deny response", Osp_DenyResponse(g, r), "27 00 80 F1 00 43 21 AB CD EF", 2},
      {"grant, emergency, two channels", Osp_GroupVoiceGrant({0x1005, 0x2ABC, 3}, g, r, true),
       "00 00 44 1A BC 43 21 AB CD EF", 2},
      {"grant, one channel", Osp_GroupVoiceGrant({0x0001, 0x0001, 3}, g, r, false),
       "00 00 04 00 01 43 21 AB CD EF", 1},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(c.record.bytes, kTsbkPayloadBytes), c.bytes);
    EXPECT_EQ(c.record.repeat, c.repeat);
  }
}

// The 20 compared bytes cover the header and the data block up to its CRC-32. The opcode comes
// from byte 7 of the header, whose low 6 bits are 0.
TEST(OspLayout, MultiBlockGrantHeaderAndData) {
  const OspRecord rec = Osp_GroupVoiceGrantMulti({0x0000, 0x0001, 0x0003}, 0x4321, 0xABCDEF);
  EXPECT_EQ(Hex(rec.bytes, 20), "37 FD 00 AB CD EF 81 00 04 00 00 00 00 00 00 01 00 03 43 21");
  EXPECT_EQ(rec.repeat, 2);
  EXPECT_EQ(P25Trk_OspOpcode(rec), kOpGroupVoiceGrant);
}

// The VHF/UHF plan gets a 4-bit bandwidth word (5) and a 14-bit offset word (8192); the other plan
// gets values for its 9-bit bandwidth word, so each value fits its field.
BroadcastWords SiteWords(bool multi, PlanForm plan) {
  BroadcastWords w{};
  w.site = {0x12345, 0x678};
  w.r1 = 1;
  w.r2 = 2;
  w.c1 = 0x1005;
  w.c3 = 0x1007;
  w.plan = plan;
  w.bandwidth_word = plan == PlanForm::kVhfUhf ? 5 : 100;
  w.offset_word = plan == PlanForm::kVhfUhf ? 8192 : 180;
  w.spacing_word = 50;
  w.base_word = 170201250;  // 851.00625 MHz in 5 Hz units
  w.multi_block = multi;
  return w;
}

// Each set's bytes in hex ("" where a row does not look); the sets of 20
// bytes are multi-block and carry their CRC.
TEST(OspBroadcast, SetsInEachFormAndPlan) {
  struct Case {
    const char* name;
    bool multi;
    PlanForm plan;
    int count;
    std::vector<std::string> sets;
  };
  const Case cases[] = {
      {"single block, no plan", false, PlanForm::kNone, 2,
       {"3A 00 00 16 78 01 02 10 05 60", "3B 00 00 12 34 56 78 10 05 60"}},
      {"single block, other plan", false, PlanForm::kOther, 3, {"", "", "3D 00 13 22 D0 32 0A 25 10 A2"}},
      {"single block, VHF/UHF plan", false, PlanForm::kVhfUhf, 3, {"", "", "34 00 15 80 00 32 0A 25 10 A2"}},
      {"multi-block, VHF/UHF plan", true, PlanForm::kVhfUhf, 3,
       {"37 FD 00 00 16 78 81 3A 00 00 00 00 01 02 10 05 10 07 60 00",
        "37 FD 00 00 06 78 81 3B 00 00 00 00 12 34 50 10 05 10 07 60", "34 00 15 80 00 32 0A 25 10 A2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BroadcastSet set = P25Trk_BuildBroadcast(SiteWords(c.multi, c.plan));
    ASSERT_EQ(set.count, c.count);
    for (std::size_t k = 0; k < c.sets.size(); ++k) {
      // An empty row is a set this case does not check.
      if (c.sets[k].empty()) continue;
      // Each byte takes two characters plus a separating space, except the last: 29 characters
      // give 10 bytes and 59 characters give 20.
      const std::size_t bytes = (c.sets[k].size() + 1) / 3;
      EXPECT_EQ(Hex(set.sets[k].data(), bytes), c.sets[k]) << "set " << k;
      // Only the multi-block sets are 20 bytes long, and only they carry a CRC-32 in bytes 20-23.
      if (bytes == 20) {
        EXPECT_TRUE(P25Trk_MultiBlockCrcOk(set.sets[k])) << "set " << k;
      }
    }
  }
}

// ---- Frames decoded back ------------------------------------------------------

constexpr std::int8_t kSync[24] = {3, 3, 3, 3, 3, -3, 3, 3, -3, -3, 3, 3, -3, -3, -3, -3, 3, -3, 3, -3, -3, -3, -3, -3};

// The NID is compared in two parts, skipping symbol 35, which is a status symbol. Status symbols
// fall every 36 symbols from symbol 35 on, and the test expects -3 where the symbol ends a
// 180-symbol span (179, 359) and -1 elsewhere.
void ExpectFrameHead(const std::int8_t* frame, std::uint32_t length, char duid) {
  EXPECT_TRUE(std::equal(kSync, kSync + 24, frame)) << "frame sync";
  std::int8_t nid[57] = {};
  P25_BuildNidOnly(nid, "293", duid);
  EXPECT_TRUE(std::equal(nid + 24, nid + 35, frame + 24)) << "NID, DUID " << duid;
  EXPECT_TRUE(std::equal(nid + 36, nid + 57, frame + 36)) << "NID, DUID " << duid;
  for (std::uint32_t s = 35; s < length; s += 36) {
    EXPECT_EQ(frame[s], (s + 1) % 180 == 0 ? -3 : -1) << "status symbol " << s;
  }
}

TEST(OspFrame, SingleBlockOspRoundTripsWithLastBlockBitAndCrc) {
  const OspRecord alert = Osp_CallAlert(0x010203, 1);
  std::int8_t frame[360];
  // One block gives kTsbkFrameSymbols[1], which is 180 symbols.
  ASSERT_EQ(P25Trk_MakeOspFrame(frame, "293", alert), 180u);
  ExpectFrameHead(frame, 180, '7');
  const TsbkBlock block = P25Trk_ReadFrameBlock(frame, 0);
  // Byte 0 reads 9F, not the record's 1F, because framing sets the last-block bit 0x80.
  EXPECT_EQ(Hex(block.data(), 10), "9F 00 00 00 01 02 03 00 00 01");
  EXPECT_TRUE(P25Trk_BlockCrcOk(block));

  // One received symbol wrong by one level (one bit) is still decoded.
  frame[60] = frame[60] == 1 ? 3 : frame[60] == 3 ? 1 : frame[60] == -1 ? -3 : -1;
  EXPECT_EQ(P25Trk_ReadFrameBlock(frame, 0), block);
}

TEST(OspFrame, BroadcastFramesInBothForms) {
  std::int8_t frames[864];
  const BroadcastSet single = P25Trk_BuildBroadcast(SiteWords(false, PlanForm::kOther));
  // Three blocks in one frame give kTsbkFrameSymbols[3], which is 360 symbols.
  ASSERT_EQ(P25Trk_MakeBroadcastFrames(frames, "293", single), 360u);
  ExpectFrameHead(frames, 360, '7');
  for (unsigned b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    const TsbkBlock block = P25Trk_ReadFrameBlock(frames, b);
    EXPECT_TRUE(P25Trk_BlockCrcOk(block));
    // Only the last of the three blocks carries the last-block bit.
    EXPECT_EQ(block[0] & 0x80, b == 2 ? 0x80 : 0);
    EXPECT_STREQ(P25Trk_OspStatusText(block[0]), "Idle Control Channel");
    // Byte 0 is skipped because only the framed copy can carry the last-block bit, and bytes 10-11
    // because only the framed copy is sealed.
    EXPECT_TRUE(std::equal(block.begin() + 1, block.begin() + 10, single.sets[b].begin() + 1));
  }

  const BroadcastSet multi = P25Trk_BuildBroadcast(SiteWords(true, PlanForm::kVhfUhf));
  // Two 288-symbol multi-block frames and one 180-symbol TSBK frame give 756 symbols.
  ASSERT_EQ(P25Trk_MakeBroadcastFrames(frames, "293", multi), 288u + 288u + 180u);
  for (unsigned f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    const std::int8_t* frame = frames + 288 * f;
    ExpectFrameHead(frame, 288, 'C');
    const TsbkBlock header = P25Trk_ReadFrameBlock(frame, 0);
    const TsbkBlock data = P25Trk_ReadFrameBlock(frame, 1);
    EXPECT_TRUE(P25Trk_BlockCrcOk(header));
    // The two decoded blocks are rejoined into the 24-byte record layout so the CRC-32 of bytes
    // 12-19 can be checked against bytes 20-23.
    std::array<std::uint8_t, kMultiBlockBytes> joined{};
    std::copy(header.begin(), header.end(), joined.begin());
    std::copy(data.begin(), data.end(), joined.begin() + 12);
    EXPECT_TRUE(P25Trk_MultiBlockCrcOk(joined));
    // Only bytes 0-9 of the header are compared, because framing seals its bytes 10-11 while the
    // set's copy is unsealed.
    EXPECT_EQ(Hex(joined.data(), 10), Hex(multi.sets[f].data(), 10));
    EXPECT_EQ(Hex(joined.data() + 12, 12), Hex(multi.sets[f].data() + 12, 12));
  }
  ExpectFrameHead(frames + 576, 180, '7');
  // The plan frame starts at 576 = 2 × 288. Its byte 0 reads B4 because the last-block bit is set
  // on the set's 34.
  const TsbkBlock plan = P25Trk_ReadFrameBlock(frames + 576, 0);
  EXPECT_EQ(Hex(plan.data(), 10), "B4 00 15 80 00 32 0A 25 10 A2");
}

// ---- Reports --------------------------------------------------------------------

TEST(OspReport, TextsByOpcodeAndGrantCompletesAfterItsRepeats) {
  const struct {
    std::uint8_t first_byte;
    const char* text;
  } texts[] = {{0x00, "Group Voice Channel Grant Sent"}, {0x9F, "Call Alert Sent"},
               {0x20, "Acknowledge Sent"},               {0x27, "Deny Response Sent"},
               {0x28, "Group Affiliation Response Sent"}, {0x2C, "Unit Registration Response Sent"},
               {0x2F, "Unit Deregistration Acknowledge Sent"}, {0xBA, "Idle Control Channel"},
               {0x3B, "Idle Control Channel"},            {0x3D, "Idle Control Channel"},
               {0x34, "Idle Control Channel"}};
  // 0x9F and 0xBA map to the same texts as 1F and 3A, so the last-block bit does not change the
  // text.
  for (const auto& t : texts) EXPECT_STREQ(P25Trk_OspStatusText(t.first_byte), t.text) << int(t.first_byte);
  EXPECT_EQ(P25Trk_OspStatusText(0x01), nullptr);

  // last_opcode -1 means no OSP has been sent yet.
  OspReportState state{-1, 0};
  // Two channels: the grant goes out twice before the call is granted.
  EXPECT_FALSE(P25Trk_ReportOsp(state, kOpGroupVoiceGrant, 2).grant_complete);
  EXPECT_TRUE(P25Trk_ReportOsp(state, kOpGroupVoiceGrant, 2).grant_complete);
  // An idle block between two single sends restarts the count.
  EXPECT_FALSE(P25Trk_ReportOsp(state, kOpGroupVoiceGrant, 2).grant_complete);
  // A different opcode breaks the run, so the next grant counts from 1 again and does not
  // complete.
  EXPECT_FALSE(P25Trk_ReportOsp(state, kOpNetworkStatus, 2).grant_complete);
  EXPECT_FALSE(P25Trk_ReportOsp(state, kOpGroupVoiceGrant, 2).grant_complete);
  // One channel: granted on the first send.
  OspReportState one{-1, 0};
  // With grant_repeats 1, every grant sent completes at once, including a second grant in a row.
  EXPECT_TRUE(P25Trk_ReportOsp(one, kOpGroupVoiceGrant, 1).grant_complete);
  EXPECT_TRUE(P25Trk_ReportOsp(one, kOpGroupVoiceGrant, 1).grant_complete);
}

}  // namespace
}  // namespace p25
