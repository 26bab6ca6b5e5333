#include "stacks/bowline/air/upper_mac_fixture.h"

#include <gtest/gtest.h>

#include "testing/dsdcc.h"

namespace bowline::upper_mac_test {

using q4700_test::CountLines;

// After a configuration request the site transmits a BS-sourced control
// channel on slot 1; dsdcc, fed the discriminator audio, locks on the BS
// data sync and reads, line by line, the CSBK slot type on slot 1 and the
// idle bursts on slot 2, both in the configured colour code 9, and no other
// colour code anywhere (dsdcc prints no CSBK content; the over-the-air tests
// read that with the test's own decoder).
TEST_F(UpperMac, ControlChannelIsRecognisedByAnIndependentDecoder) {
  ASSERT_TRUE(q4700_test::HaveDsdcc()) << "dsdccx not found: install the Debian package dsdcc";
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(Tscc(0, 0x3E, 166)));
  Send(ToUMacMsg(Simple(1, ChannelKind_Idle)));
  std::vector<std::int16_t> iq;
  for (int n = 0; n < 100; ++n) {
    const Slot s = Generate();
    iq.insert(iq.end(), s.iq.begin(), s.iq.end());
  }
  const std::string messages = q4700_test::RunDsdcc(q4700_test::DiscriminatorAudio(iq), "-fr -T 3");
  EXPECT_GE(q4700_test::DmrSlotLines(messages, "09 CSB", "09 IDL"), 20) << messages;
  EXPECT_EQ(q4700_test::DmrLinesWithOtherColourCode(messages, 9), 0) << messages;
}

// The control PDUs of the first TSCC slots: the Aloha, and with every
// broadcast due at once one of them a slot, the never-sent ones first in
// index order; a queued PDU goes before a due broadcast, which stays due.
TEST_F(UpperMac, ControlChannelSendsQueuedPdusThenDueBroadcastsThenTheAloha) {
  struct Case {
    const char* what;
    bool queue_before_t8;
    std::vector<Csbk> expected;  // TSCC slots at counters 0, 2, ... 16
  };
  const std::vector<Case> cases = {
      {"schedule alone", false,
       {{25, 0}, {25, 0}, {25, 0}, {25, 0}, {40, 1}, {40, 4}, {40, 5}, {40, 7}, {40, 3}}},
      {"a queued CSBK first", true,
       {{25, 0}, {25, 0}, {25, 0}, {25, 0}, {0x38, 0}, {40, 1}, {40, 4}, {40, 5}, {40, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lmac_->Raw_Init_LMac(false);
    umac_->Raw_Init_Instance(false);
    host_.ind.clear();
    Send(ToUMacMsg(SiteConfig()));
    Send(ToUMacMsg(Tscc(0, 0x3E, 8)));  // broadcasts 1 to 5, every 8 counter steps
    std::vector<Csbk> seen;
    std::vector<BurstRequest> requests;
    for (unsigned t = 0; t <= 17; ++t) {
      if (t == 8 && c.queue_before_t8) Send(ToUMacMsg(Csbk64(0, 0x99, 0x38)));
      const Slot s = Generate();
      ASSERT_EQ(s.request.slot_counter, t);
      if (t % 2 != 0) continue;
      ASSERT_EQ(s.request.kind, kBurstKindCsbk);
      EXPECT_EQ(s.request.payload[0] >> 6, 2u) << "LB 1, PF 0";
      EXPECT_EQ(q4700_test::dmr::CrcCcitt(s.request.payload, 80) ^ q4700_test::dmr::kMaskCsbk, Field(s.request.payload, 80, 16)) << t;
      const Csbk k = CsbkOf(s.request);
      seen.push_back({k.opcode, k.opcode == 40 ? k.bcast_type : 0});
      requests.push_back(s.request);
    }
    ASSERT_EQ(seen.size(), c.expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].opcode, c.expected[i].opcode) << "counter " << 2 * i;
      EXPECT_EQ(seen[i].bcast_type, c.expected[i].bcast_type) << "counter " << 2 * i;
    }
    // The Aloha's fields, and the call-timer broadcast's.
    const std::uint8_t* aloha = requests[0].payload;
    EXPECT_EQ(Field(aloha, 8, 8), 0u) << "FID";
    EXPECT_EQ(Field(aloha, 16, 8), 0b00000100u) << "reserved, TS sync, version 1, offset, active";
    EXPECT_EQ(Field(aloha, 24, 5), 0x15u) << "mask";
    EXPECT_EQ(Field(aloha, 29, 2), 2u) << "service function";
    EXPECT_EQ(Field(aloha, 31, 4), 5u) << "NRand_Wait";
    EXPECT_EQ(Field(aloha, 35, 1), 1u) << "Reg";
    EXPECT_EQ(Field(aloha, 36, 4), 3u) << "Backoff";
    EXPECT_EQ(Field(aloha, 40, 16), (0x1A5u << 3 | 6u) << 2 | 1u) << "system code: tiny, net, site, Par";
    EXPECT_EQ(Field(aloha, 56, 24), 0xABCDEFu) << "MS address";
    const std::uint8_t* timers = requests[c.queue_before_t8 ? 5 : 4].payload;
    EXPECT_EQ(Field(timers, 21, 14), 0x155u << 5 | 0x11u) << "T_EMERG_TIMER, T_PACKET_TIMER";
    EXPECT_EQ(Field(timers, 56, 24), 0xABCu << 12 | 0x123u) << "T_MS-MS_TIMER, T_MS-LINE_TIMER";
    if (c.queue_before_t8) {
      EXPECT_EQ(Field(requests[4].payload, 16, 32), 0x40414243u);
      EXPECT_EQ(Field(requests[4].payload, 48, 32), 0x44454647u);
      const auto confirms = Confirms(host_.ind);
      EXPECT_NE(std::find(confirms.begin(), confirms.end(), std::array<std::int64_t, 3>{0x99, 1, 0}), confirms.end());
    }
  }
}

// The slot tick goes to layer 3 once a TDMA frame, when the counter has
// become even, with each slot's channel kind.
TEST_F(UpperMac, SlotTickOncePerFrame) {
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(Tscc(0, 0, 8)));
  Send(ToUMacMsg(Simple(1, ChannelKind_Idle)));
  host_.ind.clear();
  std::vector<std::uint32_t> ticks;
  for (int n = 0; n < 8; ++n) {
    Generate();
    for (const UMacMsg& m : host_.ind) {
      if (m.w[0] != UMacMsgType_Ind_Slot) continue;
      ticks.push_back(m.w[2]);
      EXPECT_EQ(m.w[1], 0u);
      EXPECT_EQ(m.w[3], ChannelKind_Tscc);
      EXPECT_EQ(m.w[6], ChannelKind_Idle);
    }
    host_.ind.clear();
  }
  EXPECT_EQ(ticks, (std::vector<std::uint32_t>{2, 4, 6, 8}));
}

// Every generated burst gives one token, BS-sourced, read back field by
// field; the Aloha is written in full once and then as a reference.
TEST_F(UpperMac, OneBurstTokenPerSentBurst) {
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(Tscc(0, 0, 8)));
  Send(ToUMacMsg(Simple(1, ChannelKind_Idle)));
  host_.TakeTokens();
  for (unsigned n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    const Slot s = Generate();
    const std::vector<Bytes> tokens = host_.TakeTokens();
    ASSERT_EQ(tokens.size(), 1u);
    const Bytes& t = tokens[0];
    ASSERT_GE(t.size(), 16u);
    EXPECT_EQ(static_cast<std::uint64_t>(t[0] << 24 | t[1] << 16 | t[2] << 8 | t[3]), s.record.time_s & 0xFFFFFFFFu);
    EXPECT_EQ(static_cast<unsigned>(t[4] << 8 | t[5]), s.record.time_ms);
    EXPECT_EQ(static_cast<unsigned>(t[6] << 8 | t[7]), n) << "slot counter";
    EXPECT_EQ(t[9] & 0x0F, 8) << "BS data sync";
    EXPECT_NE(t[10] & kTokenPartPayload, 0);
    EXPECT_NE(t[10] & kTokenPartSlotType, 0);
    const bool control = n % 2 == 0;
    if (control) {
      // Code 13 with the Aloha entry: in full the first time, then empty.
      EXPECT_EQ(t[12], 0x2D);
      EXPECT_EQ(t[13], n == 0 ? 96 : 0);
      if (n == 0) {
        EXPECT_EQ(t[15], 0x80 | 25) << "LB, CSBKO C_ALOHA";
      }
    } else {
      EXPECT_EQ(t[12], 19) << "idle burst, no reference";
      EXPECT_EQ(t[13], 0);
    }
    // The slot type section: colour code 9 and the data type.
    const std::size_t slot_type = 12 + 3 + (t[13] + 7) / 8;
    EXPECT_EQ(t[slot_type], 2);
    EXPECT_EQ(t[slot_type + 1], 8);
    EXPECT_EQ(t[slot_type + 3], 9 << 4 | (control ? 3 : 9)) << "colour code, data type";
  }
}

// A CSBK that awaits an answer opens the grant: confirm 2, the granted
// uplink slots signalled in the other slot's AT bit (one more by default),
// a CSBK awaiting an answer held back while one that awaits none goes, and
// -3 when the deadline has passed by more than 21 slots.
TEST_F(UpperMac, GrantTiming) {
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(Tscc(0, 0, 8)));
  Send(ToUMacMsg(Simple(1, ChannelKind_Idle)));
  Req_Pdu ask = Csbk64(0, 0x88, 0x38);
  ask.answer_slots = 2;
  ask.address = 0x000102;
  Send(ToUMacMsg(ask));
  host_.ind.clear();
  std::vector<unsigned> at_slot2;
  std::vector<unsigned> opcodes;
  std::int64_t no_answer_at = -1;
  for (unsigned t = 0; t < 40; ++t) {
    if (t == 1) {
      Req_Pdu waits = Csbk64(0, 0x89, 0x39);
      waits.answer_slots = 1;
      waits.address = 0x000555;
      Send(ToUMacMsg(waits));
      Req_Pdu other_mobile = Csbk64(0, 0x8A, 0x3A);
      other_mobile.address = 0x000777;
      Send(ToUMacMsg(other_mobile));
    }
    const Slot s = Generate();
    if (t % 2 == 1) at_slot2.push_back(s.request.at);
    if (t % 2 == 0) opcodes.push_back(CsbkOf(s.request).opcode);
    for (const auto& c : Confirms(host_.ind)) {
      if (c == std::array<std::int64_t, 3>{0x88, -3, 0} && no_answer_at < 0) no_answer_at = t;
    }
  }
  const auto confirms = Confirms(host_.ind);
  EXPECT_EQ(confirms.front(), (std::array<std::int64_t, 3>{0x88, 2, 0}));
  // Granted slots 2 + 1 from counter 2: AT 1 on the slot-2 bursts at 1, 3, 5.
  ASSERT_GE(at_slot2.size(), 5u);
  EXPECT_EQ((std::vector<unsigned>(at_slot2.begin(), at_slot2.begin() + 5)), (std::vector<unsigned>{1, 1, 1, 0, 0}));
  EXPECT_EQ(opcodes[0], 0x38u);
  EXPECT_EQ(opcodes[1], 0x3Au) << "the CSBK awaiting no answer goes";
  EXPECT_EQ(opcodes[2], 25u) << "the other waits: Aloha";
  // Deadline 6; the first slot more than 21 past it is 29.
  EXPECT_EQ(no_answer_at, 29);
  const auto waiting = std::find(opcodes.begin(), opcodes.end(), 0x39u);
  ASSERT_NE(waiting, opcodes.end());
  EXPECT_EQ(2 * (waiting - opcodes.begin()), 30) << "the held CSBK goes once the grant is over";
}

// The shell asks for any number of samples: one slot is generated a call at
// most, and what is handed out across calls is the stream of whole slots.
// Without an instance or sample area nothing is handed out.
TEST_F(UpperMac, SamplesHandedOutInAnyPieces) {
  const auto run = [&](const std::vector<std::uint32_t>& pieces) {
    lmac_->Raw_Init_LMac(false);
    umac_->Raw_Init_Instance(false);
    Send(ToUMacMsg(SiteConfig()));
    Send(ToUMacMsg(Tscc(0, 0, 8)));
    std::vector<std::int16_t> out;
    std::vector<std::uint32_t> counters;
    for (std::uint32_t piece : pieces) {
      std::vector<std::int16_t> buffer(2 * piece);
      std::uint32_t count = piece;
      const SlotBurstRecord* burst = nullptr;
      EXPECT_TRUE(umac_->Raw_Generate_Slots(buffer.data(), count, &burst));
      EXPECT_LE(count, piece);
      if (burst != nullptr) counters.push_back(burst->slot_counter);
      out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * count);
    }
    return std::pair{out, counters};
  };
  const auto [whole, whole_slots] = run({1440, 1440, 1440});
  const auto [pieces, piece_slots] = run({1000, 1000, 1000, 1000, 320});
  EXPECT_EQ(whole_slots, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(piece_slots, (std::vector<std::uint32_t>{0, 1, 2})) << "a slot is generated only when the held one is out";
  ASSERT_EQ(pieces.size(), whole.size());
  EXPECT_EQ(pieces, whole);

  // Mode 1: float pairs, one slot of 7344 samples a call.
  const std::uint32_t mode1[24] = {1, 1, 1};
  ASSERT_TRUE(umac_->Set_Physical_Option(mode1));
  std::vector<float> floats(2 * 8000);
  std::uint32_t count = 8000;
  EXPECT_TRUE(umac_->Raw_Generate_Slots(floats.data(), count, nullptr));
  EXPECT_EQ(count, 7344u);

  CBowline_UMac bare(nullptr, nullptr, lmac_.get(), nullptr, &host_);
  count = 1440;
  EXPECT_FALSE(bare.Raw_Generate_Slots(floats.data(), count, nullptr));
  EXPECT_EQ(count, 0u);
}

}  // namespace bowline::upper_mac_test
