#include "stacks/bowline/air/upper_mac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "stacks/bowline/air/dmr_checks.h"
#include "testing/dmr_reference.h"
#include "testing/dsdcc.h"

namespace bowline {
namespace {
// Kept apart from the other test sources compiled in the same unit.
namespace upper_mac_test {

using Bytes = std::vector<std::uint8_t>;

// The shell's side: the layer-3 indication queue as a list, texts, the
// token buffer of the burst tokens, a fixed host clock.
class TestHost final : public UMacHost {
 public:
  TestHost() : memory_(kBlockBytes / 8, 0) {
    stk::TokenBuffer_Init(memory_.data(), kBlockBytes, "umac", &trace_);
  }
  bool AddToMsgQueue_L3Ind(const UMacMsg& msg) override {
    ind.push_back(msg);
    return true;
  }
  void Text(const char* text) override { texts.emplace_back(text); }
  const stk::TokenBufferHandle* TokenTrace() override { return &trace_; }
  std::time_t Now() override { return now; }
  bool SntpState(std::int64_t& offset_s) override {
    offset_s = 0;
    return true;
  }
  // The burst tokens written since the last call.
  std::vector<Bytes> TakeTokens() {
    auto& header = *static_cast<stk::TokenBufferHeader*>(trace_.header);
    std::vector<Bytes> tokens;
    const std::uint8_t* s = header.staging;
    for (std::size_t at = 0; at + 6 <= header.staging_fill;) {
      const std::uint32_t id = static_cast<std::uint32_t>(s[at] << 24 | s[at + 1] << 16 | s[at + 2] << 8 | s[at + 3]);
      const std::size_t length = static_cast<std::size_t>(s[at + 4] << 8 | s[at + 5]);
      EXPECT_EQ(id, stk::kBytesRecordId);
      tokens.emplace_back(s + at + 6, s + at + 6 + length);
      at += 6 + length + stk::kTimestampBytes;
    }
    header.staging_fill = 0;
    return tokens;
  }
  std::vector<UMacMsg> ind;
  std::vector<std::string> texts;
  std::time_t now = 1700000000;

 private:
  static constexpr std::uint32_t kBlockBytes = 0x100000;
  std::vector<std::uint64_t> memory_;
  stk::TokenBufferHandle trace_{};
};

// The confirms among the indications: {handle, result, extra}.
std::vector<std::array<std::int64_t, 3>> Confirms(const std::vector<UMacMsg>& ind) {
  std::vector<std::array<std::int64_t, 3>> out;
  for (const UMacMsg& m : ind) {
    if (m.w[0] == UMacMsgType_Confirm) out.push_back({m.w[1], static_cast<std::int32_t>(m.w[2]), m.w[3]});
  }
  return out;
}

Req_Cfg SiteConfig() {
  Req_Cfg c{};
  c.type = UMacMsgType_Req_Cfg;
  c.handle = 0x11;
  c.channel = 0x123;
  c.colour_code = 9;
  c.aloha_version = 1;
  c.nrand_wait = 5;
  c.reg = 1;
  c.backoff = 3;
  c.model = 0;  // tiny: net 9 bits, site 3 bits
  c.net = 0x1A5;
  c.site = 6;
  c.t_emerg_timer = 0x155;
  c.t_ms_ms_timer = 0xABC;
  c.t_ms_line_timer = 0x123;
  c.t_packet_timer = 0x11;
  c.downlink_hz = 446012500;
  c.uplink_hz = 441012500;
  return c;
}

Req_Channel Tscc(std::uint8_t slot, std::uint32_t enable, std::uint32_t period) {
  Req_Channel r{};
  r.type = UMacMsgType_Req_Channel;
  r.handle = 0x20 + slot;
  r.slot = slot;
  r.kind = ChannelKind_Tscc;
  r.tscc.aloha_mask = 0x15;
  r.tscc.aloha_service_function = 2;
  r.tscc.par = 1;
  r.tscc.aloha_ms_address = 0xABCDEF;
  r.tscc.broadcast_enable = enable;
  for (auto& p : r.tscc.broadcast_period) p = period;
  r.tscc.broadcast_period[0] = 8;
  r.tscc.reg_window = 7;
  return r;
}

Req_Channel Simple(std::uint8_t slot, std::uint32_t kind) {
  Req_Channel r{};
  r.type = UMacMsgType_Req_Channel;
  r.handle = 0x30 + slot;
  r.slot = slot;
  r.kind = kind;
  return r;
}

// One generated slot as the shell sees it.
struct Slot {
  SlotBurstRecord record;
  BurstRequest request;
  std::vector<std::int16_t> iq;
};

class UpperMac : public ::testing::Test {
 protected:
  void SetUp() override {
    lmac_instance_ = std::make_unique<LMacInstance>();
    umac_instance_ = std::make_unique<UMacInstance>();
    area_ = std::make_unique<PhySampleArea>();
    lmac_ = std::make_unique<CBowline_LMac>(lmac_instance_.get());
    lmac_->Raw_Init_LMac(false);
    umac_ = std::make_unique<CBowline_UMac>(umac_instance_.get(), area_.get(), lmac_.get(), settings_.get(), &host_);
    umac_->Raw_Init_Instance(false);
  }

  void Send(const UMacMsg& m) { umac_->UMac_HandleMsg(m); }

  // Runs the upper MAC with a settings record from here on.
  stk::stBowlineSettings& UseSettings() {
    settings_ = std::make_unique<stk::stBowlineSettings>();
    umac_ = std::make_unique<CBowline_UMac>(umac_instance_.get(), area_.get(), lmac_.get(), settings_.get(), &host_);
    return *settings_;
  }

  // Generates one slot in mode 0 (int16 I/Q, 1440 samples).
  Slot Generate() {
    Slot s;
    s.iq.assign(2 * 1440, 0);
    std::uint32_t count = 1440;
    const SlotBurstRecord* burst = nullptr;
    EXPECT_TRUE(umac_->Raw_Generate_Slots(s.iq.data(), count, &burst));
    EXPECT_EQ(count, 1440u);
    EXPECT_NE(burst, nullptr);
    if (burst != nullptr) s.record = *burst;
    s.request = umac_instance_->burst_request;
    return s;
  }

  std::unique_ptr<LMacInstance> lmac_instance_;
  std::unique_ptr<UMacInstance> umac_instance_;
  std::unique_ptr<PhySampleArea> area_;
  std::unique_ptr<stk::stBowlineSettings> settings_;  // none: the built-in behaviour
  std::unique_ptr<CBowline_LMac> lmac_;
  std::unique_ptr<CBowline_UMac> umac_;
  TestHost host_;
};

// Bits [from, from + n) of a byte array, MSB first.
std::uint32_t Field(const std::uint8_t* data, unsigned from, unsigned n) {
  std::uint32_t v = 0;
  for (unsigned k = 0; k < n; ++k) v = v << 1 | (data[(from + k) / 8] >> (7 - (from + k) % 8) & 1u);
  return v;
}

// The CSBK of a burst request: opcode and, for C_BCAST, the announcement type.
struct Csbk {
  unsigned opcode;
  unsigned bcast_type;
};
Csbk CsbkOf(const BurstRequest& r) { return {Field(r.payload, 2, 6), Field(r.payload, 16, 5)}; }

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

Req_Pdu Csbk64(std::uint8_t slot, std::uint32_t handle, std::uint8_t opcode) {
  Req_Pdu p{};
  p.type = UMacMsgType_Req_Pdu;
  p.handle = handle;
  p.slot = slot;
  p.kind = PayLoadRequest_Csbk;
  p.opcode = opcode;
  p.fid = 0;
  p.bits = 64;
  p.address = 0x000102;
  for (unsigned k = 0; k < 8; ++k) p.data[k] = static_cast<std::uint8_t>(0x40 + k);
  return p;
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

// Requests of layer 3 and their confirms: {handle, result, extra}.
TEST_F(UpperMac, RequestsAreConfirmedOrRefused) {
  using Confirm = std::array<std::int64_t, 3>;
  Req_Cfg usbd_on_idle = SiteConfig();
  usbd_on_idle.handle = 0x12;
  usbd_on_idle.aloha_reserved2 = 1;
  Req_Pdu usbd = Csbk64(1, 0x41, 0);
  usbd.kind = PayLoadRequest_Usbd;
  usbd.bits = 40;
  Req_Pdu csbk_on_idle = Csbk64(1, 0, 0x38);
  Req_Pdu generated = Csbk64(0, 0x42, 0);
  generated.kind = PayLoadRequest_Voice_Generated;
  Req_Pdu too_long = Csbk64(0, 0x43, 0x38);
  too_long.bits = 80;
  Req_Channel slot2 = Simple(2, ChannelKind_Idle);
  slot2.handle = 0x50;
  Req_Channel kind0 = Simple(1, 0);
  kind0.handle = 0x51;
  Req_Channel quiet_error = Simple(1, 7);
  quiet_error.handle = 0;
  Req_Channel self_sync_bytes = Simple(0, ChannelKind_Idle);
  self_sync_bytes.slot = self_sync_bytes.byte9 = self_sync_bytes.byte10 = 0xFF;
  self_sync_bytes.handle = 0x52;
  struct Case {
    const char* what;
    std::vector<UMacMsg> messages;  // after a site configuration, slot 1 TSCC and slot 2 idle
    std::vector<Confirm> expected;
  };
  const std::vector<Case> cases = {
      {"a CSBK on an idle slot, even without a handle", {ToUMacMsg(csbk_on_idle)}, {{0, -1, 0}}},
      {"a generated voice burst is never taken", {ToUMacMsg(generated)}, {{0x42, -1, 0}}},
      {"a CSBK with more bits than it carries", {ToUMacMsg(too_long)}, {{0x43, -1, 0}}},
      {"USBD on an idle slot without the configuration's leave", {ToUMacMsg(usbd)}, {{0x41, -1, 0}}},
      {"USBD on an idle slot with it", {ToUMacMsg(usbd_on_idle), ToUMacMsg(usbd)}, {{0x12, 0, 0}}},
      {"slot 2, kind 0, a refused request without handle, self-sync bytes",
       {ToUMacMsg(slot2), ToUMacMsg(kind0), ToUMacMsg(quiet_error), ToUMacMsg(self_sync_bytes)},
       {{0x50, -1, 0}, {0x51, -1, 0}, {0x52, -1, 0}}},
      {"the same configuration again is confirmed again", {ToUMacMsg(SiteConfig())}, {{0x11, 0, 0}}},
      {"the same state keeps the queue", {ToUMacMsg(Csbk64(0, 0x77, 0x38)), ToUMacMsg(Tscc(0, 0, 8))}, {{0x20, 0, 0}}},
      {"a new state flushes it", {ToUMacMsg(Csbk64(0, 0x77, 0x38)), ToUMacMsg(Simple(0, ChannelKind_Idle))},
       {{0x77, -1, 0}, {0x30, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    umac_->Raw_Init_Instance(false);
    Send(ToUMacMsg(SiteConfig()));
    Send(ToUMacMsg(Tscc(0, 0, 8)));
    Send(ToUMacMsg(Simple(1, ChannelKind_Idle)));
    host_.ind.clear();
    for (const UMacMsg& m : c.messages) Send(m);
    EXPECT_EQ(Confirms(host_.ind), c.expected);
  }
}

TEST_F(UpperMac, ConfigurationAndDisableKeepTheSlotClock) {
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(Tscc(0, 0, 8)));
  const std::uint32_t start = umac_instance_->slot_counter;
  Req_Cfg offset = SiteConfig();
  offset.aloha_offset = 1;
  Send(ToUMacMsg(offset));
  EXPECT_EQ(umac_instance_->slot_counter, (start + 1) % 24576) << "offset 0 -> 1 steps forward";
  Send(ToUMacMsg(SiteConfig()));
  EXPECT_EQ(umac_instance_->slot_counter, start);
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(offset));
  umac_instance_->slot_counter = 0;
  Send(ToUMacMsg(SiteConfig()));
  EXPECT_EQ(umac_instance_->slot_counter, 24575u) << "offset 1 -> 0 from 0";

  for (int n = 0; n < 5; ++n) Generate();
  const std::uint32_t lmac_counter = lmac_instance_->slot_counter;
  host_.ind.clear();
  UMacMsg disable{};
  disable.w[0] = UMacMsgType_Disable;
  disable.w[1] = 0x61;
  Send(disable);
  EXPECT_TRUE(Confirms(host_.ind).empty());
  EXPECT_EQ(umac_instance_->slot_counter, 24575u);
  EXPECT_EQ(lmac_instance_->slot_counter, lmac_counter);
  EXPECT_EQ(umac_instance_->slot[0].channel_state, SlotChannel_Disabled);
  EXPECT_EQ(umac_instance_->slot[1].channel_state, SlotChannel_Disabled);
}

// What the requests set on the lower MAC's receive side: the originator
// reception locks on (mobiles for the site, a BS for self synchronisation),
// and each slot's receive mode (0 voice with automatic detection, 1 idle,
// TSCC or data); and the carrier frequencies the upper MAC keeps for the
// burst stream.
TEST_F(UpperMac, RequestsSetTheLowerMacsReceiveSide) {
  Req_Channel voice = Simple(1, ChannelKind_Voice);
  voice.voice.hang_slots = 10;
  Req_Channel voice_hang_ends = voice;
  voice_hang_ends.voice.hang_slots = 0;
  Req_Cfg self_sync = SiteConfig();
  self_sync.channel = 0xFFFF;
  self_sync.colour_code = 0xFF;
  struct Case {
    const char* name;
    std::vector<UMacMsg> requests;
    std::uint32_t originator, mode0, mode1;
  };
  const Case cases[] = {
      {"initialised", {}, 2, 1, 1},
      {"configured", {ToUMacMsg(SiteConfig())}, 2, 1, 1},
      {"traffic on slot 2", {ToUMacMsg(SiteConfig()), ToUMacMsg(voice)}, 2, 1, 0},
      {"traffic ends", {ToUMacMsg(SiteConfig()), ToUMacMsg(voice), ToUMacMsg(Simple(1, ChannelKind_Idle))}, 2, 1, 1},
      {"hang time ended at once", {ToUMacMsg(SiteConfig()), ToUMacMsg(voice), ToUMacMsg(voice_hang_ends)}, 2, 1, 1},
      {"self synchronisation", {ToUMacMsg(SiteConfig()), ToUMacMsg(voice), ToUMacMsg(self_sync)}, 1, 1, 1},
      {"back to the site", {ToUMacMsg(self_sync), ToUMacMsg(SiteConfig())}, 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const UMacMsg& m : c.requests) Send(m);
    EXPECT_EQ(lmac_instance_->rx.forced_originator, c.originator);
    EXPECT_EQ(lmac_instance_->rx.stSlot[0].mode, c.mode0);
    EXPECT_EQ(lmac_instance_->rx.stSlot[1].mode, c.mode1);
  }

  SetUp();
  std::uint32_t up = 1, down = 1;
  umac_->Current_Frequencies(up, down);
  EXPECT_EQ(up, 0u);
  EXPECT_EQ(down, 0u);
  Send(ToUMacMsg(SiteConfig()));
  umac_->Current_Frequencies(up, down);
  EXPECT_EQ(up, 441012500u);
  EXPECT_EQ(down, 446012500u);
}

TEST_F(UpperMac, PhysicalOption) {
  const std::uint32_t mode1[24] = {1, 1, 1};
  EXPECT_TRUE(umac_->Set_Physical_Option(mode1));
  EXPECT_EQ(area_->tx_block, 7344u);
  EXPECT_EQ(area_->sample_format, 1u);
  const std::uint32_t mode7[24] = {1, 7, 1};
  EXPECT_FALSE(umac_->Set_Physical_Option(mode7));
  EXPECT_EQ(area_->tx_block, 1440u) << "stored as mode 0";
  EXPECT_EQ(area_->sample_format, 0u);
  // Without a record, or without an instance, nothing is done and the answer says so.
  EXPECT_FALSE(umac_->Set_Physical_Option(nullptr));
  CBowline_UMac bare(nullptr, area_.get(), lmac_.get(), nullptr, &host_);
  area_->tx_block = 1234;
  EXPECT_FALSE(bare.Set_Physical_Option(mode1));
  EXPECT_EQ(area_->tx_block, 1234u);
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

Req_Channel Traffic(std::uint8_t slot, std::uint8_t dl_source, std::uint8_t pattern) {
  Req_Channel r{};
  r.type = UMacMsgType_Req_Channel;
  r.handle = 0x40;
  r.slot = slot;
  r.kind = ChannelKind_Voice;
  ChannelVoice& v = r.voice;
  v.dl_source = dl_source;
  v.pattern = pattern;
  v.ms_address = 0x000321;
  v.voice_headers = 2;
  v.traced26 = 2;  // terminators
  v.hang_slots = 6;
  v.clear_bursts = 2;
  v.hang_flags = 1;  // P_PROTECT in the hang time
  v.protect_target = 0x000321;
  v.protect_source = 0x000654;
  v.lc_target = 0x000321;
  v.lc_source = 0x000654;
  v.lc_flco = 3;
  return r;
}

Req_Pdu VoiceLc(std::uint8_t slot, std::uint32_t kind, std::uint32_t handle) {
  Req_Pdu p{};
  p.type = UMacMsgType_Req_Pdu;
  p.handle = handle;
  p.slot = slot;
  p.kind = kind;
  p.opcode = 3;
  p.bits = 56;
  const std::uint8_t lc[7] = {0x00, 0x00, 0x03, 0x21, 0x00, 0x06, 0x54};
  std::memcpy(p.voice.data, lc, sizeof lc);
  return p;
}

// The first bits of the ITU-T O.153 sequence 2^9 - 1 (x^9 + x^5 + 1), from
// the all-ones state, packed MSB first.
Bytes Prbs9(std::size_t bytes) {
  std::vector<std::uint8_t> bits(bytes * 8);
  for (std::size_t n = 0; n < bits.size(); ++n) bits[n] = n < 9 ? 1 : bits[n - 9] ^ bits[n - 5];
  Bytes out(bytes, 0);
  for (std::size_t n = 0; n < bits.size(); ++n) out[n / 8] = static_cast<std::uint8_t>(out[n / 8] | bits[n] << (7 - n % 8));
  return out;
}

Bytes Thrice(std::initializer_list<std::uint8_t> frame) {
  Bytes out;
  for (int k = 0; k < 3; ++k) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// What slot 2 sent in one burst.
struct Sent {
  std::uint32_t kind;
  unsigned opcode;        // CSBKs
  unsigned letter;        // voice bursts: 1 (A) .. 6 (F)
  bool voice_sync;        // the BS voice sync in the middle
  Bytes payload;
};

// A voice call on slot 2 with a test pattern: start delay, the header of
// layer 3 and a replacement header, superframes of the pattern until the
// terminator of layer 3 goes at a superframe's end, a second terminator,
// the hang time with P_PROTECT, the P_CLEARs, and the slot idle again; the
// notices of each change.
TEST_F(UpperMac, VoiceCallWithTestFrames) {
  struct Case {
    std::uint8_t pattern;
    Bytes frame;
  };
  const std::vector<Case> cases = {
      {9, Thrice({0x8B, 0xDE, 0xBC, 0xA6, 0xC9, 0x32, 0xF8, 0x6C, 0x08})},  // 400 Hz
      {11, Thrice({0x8E, 0xCA, 0xC8, 0x83, 0xC2, 0x00, 0x48, 0xC8, 0x8A})},  // 1000 Hz
      {15, Thrice({0xCE, 0xA8, 0xFE, 0x83, 0xAC, 0xC4, 0x58, 0x20, 0x0A})},  // 1031
      {16, Prbs9(27)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pattern));
    lmac_->Raw_Init_LMac(false);
    umac_->Raw_Init_Instance(false);
    Send(ToUMacMsg(SiteConfig()));
    Send(ToUMacMsg(Tscc(0, 0, 8)));
    Send(ToUMacMsg(Traffic(1, Voice_Dl_Source_TestPattern, c.pattern)));
    Send(ToUMacMsg(VoiceLc(1, PayLoadRequest_Voice_Header, 0x71)));
    host_.ind.clear();
    std::vector<Sent> sent;
    bool terminator_queued = false;
    for (int n = 0; n < 200 && (sent.empty() || sent.back().kind != kBurstKindIdle); ++n) {
      const Slot s = Generate();
      if (s.request.slot_counter % 2 == 0) continue;
      Sent b{s.request.kind, Field(s.request.payload, 2, 6), s.record.voice_burst_index,
             s.record.stEmbPdu.eLogicalChannel == LogicalChannel::kSyncBsVoice,
             Bytes(s.request.payload, s.request.payload + 27)};
      sent.push_back(b);
      const auto voice = std::count_if(sent.begin(), sent.end(), [](const Sent& x) { return x.kind == kBurstKindVoice; });
      if (voice == 8 && !terminator_queued) {
        Send(ToUMacMsg(VoiceLc(1, PayLoadRequest_Voice_Terminator, 0x72)));
        terminator_queued = true;
      }
    }
    // The bursts in order, as runs of one kind.
    std::vector<std::pair<std::uint32_t, int>> runs;
    for (const Sent& b : sent) {
      const std::uint32_t key = b.kind == kBurstKindCsbk ? 100 + b.opcode : b.kind;
      if (runs.empty() || runs.back().first != key) runs.push_back({key, 0});
      ++runs.back().second;
    }
    const std::vector<std::pair<std::uint32_t, int>> expected = {
        {100 + kCsbkoPProtect, 4},  // the start delay
        {kBurstKindVoiceLcHeader, 2},
        {kBurstKindVoice, 12},      // two superframes: the terminator waits for F
        {kBurstKindTerminator, 2},
        {100 + kCsbkoPProtect, 6},  // hang time
        {100 + kCsbkoPClear, 2},
        {kBurstKindIdle, 1},
    };
    EXPECT_EQ(runs, expected);
    unsigned k = 0;
    for (const Sent& b : sent) {
      if (b.kind != kBurstKindVoice) continue;
      EXPECT_EQ(b.payload, c.frame) << "voice burst " << k;
      EXPECT_EQ(b.letter, k % 6 + 1) << k;
      EXPECT_EQ(b.voice_sync, k % 6 == 0) << k;
      ++k;
    }
    for (const Sent& b : sent) {
      if (b.kind != kBurstKindVoiceLcHeader && b.kind != kBurstKindTerminator) continue;
      const std::uint32_t mask = b.kind == kBurstKindVoiceLcHeader ? kRsMaskVoiceLcHeader : kRsMaskTerminatorLc;
      EXPECT_EQ(Field(b.payload.data(), 0, 8), 3u) << "FLCO unit to unit";
      EXPECT_EQ(Field(b.payload.data(), 24, 24), 0x000321u) << "target";
      EXPECT_EQ(Field(b.payload.data(), 48, 24), 0x000654u) << "source";
      EXPECT_EQ(ReedSolomon129(b.payload.data()) ^ mask, Field(b.payload.data(), 72, 24));
    }
    std::vector<std::array<std::int64_t, 3>> notices;
    for (const auto& cf : Confirms(host_.ind)) notices.push_back(cf);
    const std::vector<std::array<std::int64_t, 3>> expected_confirms = {
        {0, -5, 1}, {0x71, 1, 0}, {0, -5, 1}, {0x72, 1, 0}, {0, -6, 1}, {0, -7, 1}};
    EXPECT_EQ(notices, expected_confirms);
    EXPECT_EQ(umac_instance_->slot[1].channel_state, SlotChannel_Idle);
  }
}

// The mobile's voice repeated on its traffic slot, its frames handed over
// as reception takes them (each with its received count): under load the
// receive side can fall behind the transmit side, which then sends silence
// in a frame's place. A frame that comes after its place was filled is sent
// late, and so is every frame after it (the repeat's delay grows by the
// frames it waited); none is dropped, and the mobile's terminator still
// ends the transmission, also when the last frames never come; hang time
// and the P_CLEARs follow.
TEST_F(UpperMac, RepeatedVoiceThatComesLateIsSentLateNotDropped) {
  Bytes silence;
  for (int k = 0; k < 3; ++k) silence.insert(silence.end(), std::begin(kSilenceVocoderFrame), std::end(kSilenceVocoderFrame));
  const struct {
    const char* name;
    unsigned late_from;  // the first frame handed over late, and all after it
    unsigned late;       // by this many frames
    unsigned lost;       // the last frames that never come
  } kCases[] = {
      {"in time", 12, 0, 0},
      {"a frame late from the fifth", 4, 1, 0},
      {"three frames late from the second superframe", 6, 3, 0},
      {"six frames late from the fifth", 4, 6, 0},
      {"nine frames late from the second", 1, 9, 0},
      {"six frames late, the last two lost", 4, 6, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    lmac_->Raw_Init_LMac(false);
    umac_->Raw_Init_Instance(false);
    Send(ToUMacMsg(SiteConfig()));
    Send(ToUMacMsg(Tscc(0, 0, 8)));
    Req_Channel traffic = Traffic(1, 1, 1);  // the slot's own uplink
    traffic.voice.ul_source = Voice_Ul_Source_Accept;
    Send(ToUMacMsg(traffic));
    // The mobile's header (count 1), twelve frames (counts 2 to 13) and its
    // terminator (count 14), each handed over at the frame of the slot's
    // transmission given here.
    std::vector<std::pair<unsigned, Req_Pdu>> uplink;
    Req_Pdu header = VoiceLc(1, PayLoadRequest_Voice_Header, 0);
    header.voice.sequence = 1;
    uplink.push_back({0, header});
    std::vector<Bytes> frames;
    for (unsigned k = 0; k < 12; ++k) {
      Req_Pdu p{};
      p.type = UMacMsgType_Req_Pdu;
      p.slot = 1;
      p.kind = PayLoadRequest_Voice_Payload;
      p.bits = 216;
      p.voice.sequence = 2 + k;
      p.voice.letter = static_cast<std::uint8_t>(k % 6 + 1);
      for (unsigned b = 0; b < 27; ++b) p.voice.data[b] = static_cast<std::uint8_t>(0x11 * (k + 1) + b);
      if (k >= 12 - c.lost) continue;
      frames.emplace_back(p.voice.data, p.voice.data + 27);
      uplink.push_back({1 + k + (k >= c.late_from ? c.late : 0), p});
    }
    Req_Pdu terminator = VoiceLc(1, PayLoadRequest_Voice_Terminator, 0);
    terminator.voice.sequence = 14;
    uplink.push_back({13 + c.late, terminator});

    std::vector<Sent> sent;
    for (unsigned frame = 0, n = 0; n < 400 && (sent.empty() || sent.back().kind != kBurstKindIdle); ++n) {
      if (lmac_->SlotCounter() % 2 == 1) {  // the next slot generated is the traffic slot
        for (const auto& [at, pdu] : uplink) {
          if (at == frame) Send(ToUMacMsg(pdu));
        }
        ++frame;
      }
      const Slot s = Generate();
      if (s.request.slot_counter % 2 == 0) continue;
      sent.push_back({s.request.kind, Field(s.request.payload, 2, 6), s.record.voice_burst_index, false,
                      Bytes(s.request.payload, s.request.payload + 27)});
    }
    // Every frame once, in order, silence only where one was awaited.
    std::vector<Bytes> voice;
    for (const Sent& b : sent) {
      if (b.kind == kBurstKindVoice && b.payload != silence) voice.push_back(b.payload);
    }
    EXPECT_EQ(voice, frames);
    const auto silent = std::count_if(sent.begin(), sent.end(),
                                      [&](const Sent& b) { return b.kind == kBurstKindVoice && b.payload == silence; });
    EXPECT_LE(static_cast<unsigned>(silent), c.late + 6) << "silence only in place of the frames awaited";
    std::vector<std::uint32_t> runs;
    for (const Sent& b : sent) {
      const std::uint32_t key = b.kind == kBurstKindCsbk ? 100 + b.opcode : b.kind;
      if (runs.empty() || runs.back() != key) runs.push_back(key);
    }
    const std::vector<std::uint32_t> ends = {kBurstKindVoice, kBurstKindTerminator, 100 + kCsbkoPProtect,
                                             100 + kCsbkoPClear, kBurstKindIdle};
    ASSERT_GE(runs.size(), ends.size());
    EXPECT_EQ(std::vector<std::uint32_t>(runs.end() - static_cast<std::ptrdiff_t>(ends.size()), runs.end()), ends);
  }
}

// The automatic mode replays what the mobile's call recorded: after the
// replay hang time an own voice header, the recorded bursts in order, the
// 400 Hz beep up to a superframe's start, an own terminator, hang time.
TEST_F(UpperMac, AutomaticModeReplaysTheRecordedCall) {
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(Tscc(0, 0, 8)));
  Req_Channel traffic = Traffic(1, Voice_Dl_Source_Auto, 0);
  traffic.voice.ul_source = Voice_Ul_Source_Record;
  traffic.voice.voice_headers = 0;
  traffic.voice.hang_slots = 1000;
  traffic.voice.traced26 = 1;
  Send(ToUMacMsg(traffic));
  // Two superframes as reception records them from the mobile.
  std::vector<Bytes> recorded;
  for (std::uint32_t q = 0; q < 12; ++q) {
    Bytes frame(27);
    for (std::size_t b = 0; b < frame.size(); ++b) frame[b] = static_cast<std::uint8_t>(0x10 * q + b);
    Raw_Voice_Record_Put(umac_instance_->voice_record[1], q, frame.data(), q + 1, *umac_);
    recorded.push_back(frame);
  }
  host_.ind.clear();
  std::vector<Sent> sent;
  for (int n = 0; n < 2 * 150; ++n) {
    const Slot s = Generate();
    if (s.request.slot_counter % 2 == 0) continue;
    sent.push_back({s.request.kind, Field(s.request.payload, 2, 6), s.record.voice_burst_index, false,
                    Bytes(s.request.payload, s.request.payload + 27)});
  }
  // Hang time first: T_Call_Replay_HangTime of 3 s is 50 slots of the slot.
  std::size_t at = 0;
  while (at < sent.size() && sent[at].kind == kBurstKindCsbk && sent[at].opcode == kCsbkoPProtect) ++at;
  EXPECT_GE(at, 50u);
  ASSERT_LT(at, sent.size());
  ASSERT_EQ(sent[at].kind, kBurstKindVoiceLcHeader);
  EXPECT_EQ(Field(sent[at].payload.data(), 48, 24), 0x000321u) << "the mobile is the source";
  EXPECT_EQ(Field(sent[at].payload.data(), 24, 24), 0x000654u) << "the other party the target";
  ++at;
  for (std::size_t k = 0; k < recorded.size(); ++k, ++at) {
    ASSERT_LT(at, sent.size());
    ASSERT_EQ(sent[at].kind, kBurstKindVoice) << k;
    EXPECT_EQ(sent[at].payload, recorded[k]) << k;
  }
  const Bytes beep = Thrice({0x8B, 0xDE, 0xBC, 0xA6, 0xC9, 0x32, 0xF8, 0x6C, 0x08});
  std::size_t beeps = 0;
  for (; at < sent.size() && sent[at].kind == kBurstKindVoice; ++at, ++beeps) EXPECT_EQ(sent[at].payload, beep);
  EXPECT_GE(beeps, 18u);
  EXPECT_EQ(beeps % 6, 0u) << "the terminator follows a whole superframe";
  ASSERT_LT(at, sent.size());
  EXPECT_EQ(sent[at].kind, kBurstKindTerminator);
  ASSERT_LT(at + 1, sent.size());
  EXPECT_EQ(sent[at + 1].opcode, kCsbkoPProtect) << "hang time again";
  // Layer 3 hears of the own header and terminator.
  std::vector<std::uint32_t> own;
  for (const UMacMsg& m : host_.ind) {
    if (m.w[0] == UMacMsgType_Ind_Pdu && m.w[1] == kUMacHandleOwn) own.push_back(m.w[3]);
  }
  ASSERT_GE(own.size(), 2u);
  own.resize(2);  // after the next replay hang time the record is replayed again
  EXPECT_EQ(own, (std::vector<std::uint32_t>{PayLoadRequest_Voice_Header, PayLoadRequest_Voice_Terminator}));
}

TEST(UpperMacChecks, ReverseChannelCrc7) {
  EXPECT_EQ(ReverseChannelCrc7(1), 0x27);
  EXPECT_EQ(ReverseChannelCrc7(4), 0x3B);
  EXPECT_EQ(ReverseChannelCrc7(5), 0x1C);
  // The code's generator x^7 + x^5 + x^2 + x + 1 itself: x^7 mod g.
  EXPECT_EQ(ReverseChannelCrc7(1), 0b0100111);
}

// The reverse-channel command of a voice call, by the settings' CRC option
// and the C_ALOHA version: the 11 bits sent and whether the second row is
// inverted, read back from the embedded signalling the lower MAC sent.
TEST_F(UpperMac, ReverseChannelForms) {
  struct Case {
    std::int32_t option;
    std::uint8_t version;
    std::uint8_t command;
    std::uint32_t bits;
    bool inverted;
  };
  const std::vector<Case> cases = {
      {0, 1, 5, 0b00010'000010, false},          // short form
      {0, 3, 5, 0b0101u << 7 | 0x66, true},      // CRC-7 XOR 0x7A
      {0, 2, 5, 0b0100u << 7 | 0x3B, false},     // 5 sent as 4, plain CRC-7
      {2, 1, 1, 0b0001u << 7 | 0x27, true},
      {3, 3, 2, 0b00001'000001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.option << "/" << int(c.version) << "/" << int(c.command));
    UseSettings().BehaviouralPatterns.Call_ReverseCh_Crc = c.option;
    lmac_->Raw_Init_LMac(false);
    umac_->Raw_Init_Instance(false);
    Req_Cfg cfg = SiteConfig();
    cfg.aloha_version = c.version;
    cfg.aloha_offset = 1;  // each slot carries its own reverse channel
    Send(ToUMacMsg(cfg));
    Send(ToUMacMsg(Tscc(0, 0, 8)));
    Send(ToUMacMsg(Traffic(1, Voice_Dl_Source_TestPattern, 9)));
    Send(ToUMacMsg(VoiceLc(1, PayLoadRequest_Voice_Header, 0)));
    Req_Pdu rc{};
    rc.type = UMacMsgType_Req_Pdu;
    rc.handle = 0x90;
    rc.slot = 1;
    rc.kind = PayLoadRequest_Voice_ReverseCh;
    rc.bits = 4;
    rc.voice.data[0] = static_cast<std::uint8_t>(c.command << 4);
    host_.ind.clear();
    bool queued = false;
    std::vector<std::uint32_t> messages;
    for (int n = 0; n < 80; ++n) {
      const Slot s = Generate();
      if (!queued && s.record.voice_burst_index == 2 && s.request.slot_counter % 2 == 1) {
        Send(ToUMacMsg(rc));
        queued = true;
      }
      const auto& part = s.record.stEmbRevData;
      if (s.request.slot_counter % 2 == 0 || part.eLogicalChannel != LogicalChannel::kReverseChannel) continue;
      const std::uint32_t first = Field(part.data, 0, 11), second = Field(part.data, 16, 11);
      if (first == 0 && second == 0) continue;  // the null message
      messages.push_back(first);
      EXPECT_EQ(second, c.inverted ? (~first & 0x7FFu) : first);
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), c.bits);
    const auto confirms = Confirms(host_.ind);
    EXPECT_NE(std::find(confirms.begin(), confirms.end(), std::array<std::int64_t, 3>{0x90, 1, 0}), confirms.end());
  }
}

// Each Short LC loaded into the lower MAC: SLCO 2 (control channel) with the
// site's model, net, site and Reg, the frame number of the slot counter at
// which it was built, and the CRC-8 over the 28 bits.
TEST_F(UpperMac, ShortLcCarriesTheFrameNumber) {
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(Tscc(0, 0, 8)));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> built;  // counter, frame
  Bytes last;
  for (int n = 0; n < 60; ++n) {
    const std::uint32_t counter = lmac_instance_->slot_counter;
    Generate();
    const Bytes now(lmac_instance_->tx.short_lc, lmac_instance_->tx.short_lc + 5);
    if (now == last) continue;
    last = now;
    const std::uint8_t* lc = lmac_instance_->tx.short_lc;
    EXPECT_EQ(Field(lc, 0, 4), 2u) << "SLCO";
    EXPECT_EQ(Field(lc, 4, 2), 0u) << "model";
    EXPECT_EQ(Field(lc, 6, 12), 0x1A5u << 3 | 6u) << "net and site";
    EXPECT_EQ(Field(lc, 18, 1), 1u) << "Reg";
    EXPECT_EQ(ShortLcCrc8(Field(lc, 0, 28)), Field(lc, 28, 8));
    built.emplace_back(counter, Field(lc, 19, 9));
  }
  ASSERT_GE(built.size(), 10u);
  for (const auto& [counter, frame] : built) EXPECT_EQ(frame, counter >> 2) << counter;
  EXPECT_NE(std::find(built.begin(), built.end(), std::pair<std::uint32_t, std::uint32_t>{40, 10}), built.end());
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

// The local-time broadcast: day, month, the UTC offset in whole hours with
// its sign and its quarter-hour fraction, time of day and day of week.
TEST_F(UpperMac, LocalTimeBroadcast) {
  struct Case {
    const char* tz;
    unsigned hours, sign, fraction, hour;
  };
  const std::vector<Case> cases = {
      {"XST-5:30", 5, 0, 2, 3},   // 2023-11-14 22:13:20 UTC is 03:43:20 the next day
      {"XST-5:45", 5, 0, 3, 3},
      {"XST+3", 3, 1, 0, 19},
      {"UTC0", 0, 0, 0, 22},
  };
  const char* saved = std::getenv("TZ");
  const std::string saved_tz = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    lmac_->Raw_Init_LMac(false);
    umac_->Raw_Init_Instance(false);
    Send(ToUMacMsg(SiteConfig()));
    Send(ToUMacMsg(Tscc(0, 1u << 5, 8)));
    host_.now = 1700000000;  // Tuesday 2023-11-14 22:13:20 UTC
    BurstRequest local{};
    for (unsigned t = 0; t <= 8; ++t) {
      const Slot s = Generate();
      if (t == 8) local = s.request;
    }
    ASSERT_EQ(CsbkOf(local).opcode, 40u);
    ASSERT_EQ(CsbkOf(local).bcast_type, 3u);
    const std::uint8_t* p = local.payload;
    const bool next_day = c.hour < 10;
    EXPECT_EQ(Field(p, 21, 5), next_day ? 15u : 14u) << "day";
    EXPECT_EQ(Field(p, 26, 4), 11u) << "month";
    EXPECT_EQ(Field(p, 30, 4), c.hours);
    EXPECT_EQ(Field(p, 34, 1), c.sign);
    EXPECT_EQ(Field(p, 56, 5), c.hour);
    EXPECT_EQ(Field(p, 73, 3), next_day ? 3u : 2u) << "day of week";
    EXPECT_EQ(Field(p, 76, 2), c.fraction);
  }
  if (saved != nullptr) ::setenv("TZ", saved_tz.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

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
  EXPECT_EQ(Field(last.payload, 34, 10), 441u);
  EXPECT_EQ(Field(last.payload, 44, 13), 12500u / 125u);
  EXPECT_EQ(Field(last.payload, 57, 10), 446u);
  EXPECT_EQ(Field(last.payload, 67, 13), 12500u / 125u);
  EXPECT_EQ(Crc16CcittChained(last.payload, 80, 0, 1), Field(last.payload, 80, 16));

  Req_Pdu udt{};
  udt.type = UMacMsgType_Req_Pdu;
  udt.handle = 0xA0;
  udt.slot = 0;
  udt.kind = PayLoadRequest_Udt;
  udt.bits = 256;
  for (unsigned k = 0; k < 32; ++k) udt.data[k] = static_cast<std::uint8_t>(0x31 * k + 7);
  udt.data[8] = static_cast<std::uint8_t>((udt.data[8] & 0xFC) | 1);  // two appended blocks
  Send(ToUMacMsg(udt));
  Req_Pdu raw = Csbk64(0, 0xA1, 0xFF);
  raw.fid = 0xFF;
  raw.bits = 96;
  for (unsigned k = 0; k < 12; ++k) raw.data[k] = static_cast<std::uint8_t>(0xC0 + k);
  Send(ToUMacMsg(raw));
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
  EXPECT_EQ(Crc16Ccitt(udt.data + 10, 176), Field(sent[2].payload, 80, 16)) << "over the 176 data bits, unmasked";
  ASSERT_EQ(sent[3].kind, kBurstKindCsbk);
  EXPECT_EQ(Bytes(sent[3].payload, sent[3].payload + 12), Bytes(raw.data, raw.data + 12)) << "raw, as it is";
  EXPECT_EQ(Confirms(host_.ind), (std::vector<std::array<std::int64_t, 3>>{{0xA0, 1, 0}, {0xA1, 1, 0}}));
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

}  // namespace upper_mac_test
}  // namespace
}  // namespace bowline
