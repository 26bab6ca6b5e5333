// The upper MAC's test fixture and the helpers its test files share: the
// shell's side as a test host, the site's configuration and channel
// requests, and one generated slot as the shell sees it.
#pragma once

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

// Shared by several test sources, which the build may compile in more than
// one unit: a named namespace, so that every unit sees one fixture.
namespace bowline::upper_mac_test {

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
inline std::vector<std::array<std::int64_t, 3>> Confirms(const std::vector<UMacMsg>& ind) {
  std::vector<std::array<std::int64_t, 3>> out;
  for (const UMacMsg& m : ind) {
    if (m.w[0] == UMacMsgType_Confirm) out.push_back({m.w[1], static_cast<std::int32_t>(m.w[2]), m.w[3]});
  }
  return out;
}

inline Req_Cfg SiteConfig() {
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

inline Req_Channel Tscc(std::uint8_t slot, std::uint32_t enable, std::uint32_t period) {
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

inline Req_Channel Simple(std::uint8_t slot, std::uint32_t kind) {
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
inline std::uint32_t Field(const std::uint8_t* data, unsigned from, unsigned n) {
  std::uint32_t v = 0;
  for (unsigned k = 0; k < n; ++k) v = v << 1 | (data[(from + k) / 8] >> (7 - (from + k) % 8) & 1u);
  return v;
}

// The CSBK of a burst request: opcode and, for C_BCAST, the announcement type.
struct Csbk {
  unsigned opcode;
  unsigned bcast_type;
};
inline Csbk CsbkOf(const BurstRequest& r) { return {Field(r.payload, 2, 6), Field(r.payload, 16, 5)}; }

inline Req_Pdu Csbk64(std::uint8_t slot, std::uint32_t handle, std::uint8_t opcode) {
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

inline Req_Channel Traffic(std::uint8_t slot, std::uint8_t dl_source, std::uint8_t pattern) {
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

inline Req_Pdu VoiceLc(std::uint8_t slot, std::uint32_t kind, std::uint32_t handle) {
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

}  // namespace bowline::upper_mac_test
