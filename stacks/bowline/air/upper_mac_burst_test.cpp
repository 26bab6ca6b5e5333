/*
 * Checks how multi-block PDUs reach the burst: with send option 2 the channel-and-frequency
 * broadcast becomes a header and a last block, then a queued UDT and a raw 96-bit CSBK go out on
 * slot 0 and are confirmed.
 */
#include "stacks/bowline/air/upper_mac_fixture.h"

#include <gtest/gtest.h>

namespace bowline::upper_mac_test {

// Multi-block PDUs: the channel-and-frequency broadcast as an MBC of a
// header and a last block with the chained CRC; a UDT of 80 + 96 + 80 bits
// in three bursts; a raw 96-bit CSBK as it is.
TEST_F(UpperMac, MultiBlockPdus) {
  UseSettings().Chan_Freq.Send_Option = 2;
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(Tscc(0, 1u << 3, 8)));
  std::vector<BurstRequest> control;
  for (unsigned t = 0; t <= 10; ++t) {
    const Slot s = Generate();
    // Keeps the even slots, those of the control channel set up on slot 0.
    if (t % 2 == 0) control.push_back(s.request);
  }
  const BurstRequest& header = control[4];
  const BurstRequest& last = control[5];
  ASSERT_EQ(header.kind, kBurstKindMbcHeader);
  EXPECT_EQ(header.payload[0], 40u) << "LB 0, PF 0, C_BCAST";
  EXPECT_EQ(Field(header.payload, 16, 5), 5u);
  EXPECT_EQ(Field(header.payload, 56, 24), 4095u) << "channel 4095 in the header";
  EXPECT_EQ(q4700_test::dmr::CrcCcitt(header.payload, 80) ^ q4700_test::dmr::kMaskMbcHeader, Field(header.payload, 80, 16));
  ASSERT_EQ(last.kind, kBurstKindMbcContinuation);
  EXPECT_EQ(last.payload[0], 0x80u | 40u) << "LB 1, PF 0, opcode";
  EXPECT_EQ(Field(last.payload, 8, 14), 0u);
  EXPECT_EQ(Field(last.payload, 22, 12), 0x123u) << "channel";
  // 441012500 Hz is 441 MHz with 12500 Hz left, sent as 100 steps of 125 Hz; the downlink gives
  // 446 and 100.
  EXPECT_EQ(Field(last.payload, 34, 10), 441u);
  EXPECT_EQ(Field(last.payload, 44, 13), 12500u / 125u);
  EXPECT_EQ(Field(last.payload, 57, 10), 446u);
  EXPECT_EQ(Field(last.payload, 67, 13), 12500u / 125u);
  // The chain starts at 0: the header resets the register and the last block is the first
  // continuation.
  EXPECT_EQ(Crc16CcittChained(last.payload, 80, 0, 1), Field(last.payload, 80, 16));

  Req_Pdu udt{};
  udt.type = UMacMsgType_Req_Pdu;
  udt.handle = 0xA0;
  udt.slot = 0;
  udt.kind = PayLoadRequest_Udt;
  // 256 bits as CodeUdtBlock splits them: an 80-bit header, a 96-bit block since 80 + 80 < 256,
  // and an 80-bit last block since 176 + 80 is not.
  udt.bits = 256;
  for (unsigned k = 0; k < 32; ++k) udt.data[k] = static_cast<std::uint8_t>(0x31 * k + 7);
  udt.data[8] = static_cast<std::uint8_t>((udt.data[8] & 0xFC) | 1);  // two appended blocks
  Send(ToUMacMsg(udt));
  Req_Pdu raw = Csbk64(0, 0xA1, 0xFF);
  raw.fid = 0xFF;
  raw.bits = 96;
  for (unsigned k = 0; k < 12; ++k) raw.data[k] = static_cast<std::uint8_t>(0xC0 + k);
  Send(ToUMacMsg(raw));
  // Starts the indication list afresh, so only what these PDUs cause is checked.
  host_.ind.clear();
  std::vector<BurstRequest> sent;
  while (sent.size() < 4) {
    const Slot s = Generate();
    if (s.request.slot_counter % 2 == 0) sent.push_back(s.request);
  }
  ASSERT_EQ(sent[0].kind, kBurstKindDataHeader);
  EXPECT_EQ(Bytes(sent[0].payload, sent[0].payload + 10), Bytes(udt.data, udt.data + 10));
  EXPECT_EQ(q4700_test::dmr::CrcCcitt(sent[0].payload, 80) ^ q4700_test::dmr::kMaskDataHeader, Field(sent[0].payload, 80, 16));
  ASSERT_EQ(sent[1].kind, kBurstKindDataContinuation);
  EXPECT_EQ(Bytes(sent[1].payload, sent[1].payload + 12), Bytes(udt.data + 10, udt.data + 22));
  ASSERT_EQ(sent[2].kind, kBurstKindDataContinuation);
  EXPECT_EQ(Bytes(sent[2].payload, sent[2].payload + 10), Bytes(udt.data + 22, udt.data + 32));
  // 176 = 256 - 80: the CRC covers the data after the 10 header bytes.
  EXPECT_EQ(Crc16Ccitt(udt.data + 10, 176), Field(sent[2].payload, 80, 16)) << "over the 176 data bits, unmasked";
  ASSERT_EQ(sent[3].kind, kBurstKindCsbk);
  EXPECT_EQ(Bytes(sent[3].payload, sent[3].payload + 12), Bytes(raw.data, raw.data + 12)) << "raw, as it is";
  // Each PDU is confirmed once, result 1 and extra 0, in send order.
  EXPECT_EQ(Confirms(host_.ind), (std::vector<std::array<std::int64_t, 3>>{{0xA0, 1, 0}, {0xA1, 1, 0}}));
}

}  // namespace bowline::upper_mac_test
