// What the Bowline air targets share: the shell's side of the upper MAC
// (a token buffer for its traces and layer 3's queue, whose PDU indications
// are checked to fit their message) and a configured mode-3 site whose
// control channel is slot 0.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "stacks/bowline/air/lower_mac.h"
#include "stacks/bowline/air/umac_msg.h"
#include "stacks/bowline/air/umac_slot.h"
#include "stacks/bowline/air/upper_mac.h"
#include "stacks/framework/trace_token.h"

namespace fuzz {

using namespace bowline;

class Host final : public UMacHost {
 public:
  Host() : memory_(kBlockBytes / 8, 0) { stk::TokenBuffer_Init(memory_.data(), kBlockBytes, "fuzz", &trace_); }
  bool AddToMsgQueue_L3Ind(const UMacMsg& msg) override {
    if (msg.w[0] == UMacMsgType_Ind_Pdu) {
      const Req_Pdu pdu = FromUMacMsg<Req_Pdu>(msg);
      if (pdu.bits > sizeof pdu.data * 8) std::abort();
    }
    return true;
  }
  void Text(const char*) override {}
  const stk::TokenBufferHandle* TokenTrace() override { return &trace_; }
  std::time_t Now() override { return 1700000000; }
  bool SntpState(std::int64_t& offset_s) override {
    offset_s = 0;
    return true;
  }

 private:
  static constexpr std::uint32_t kBlockBytes = 0x100000;
  std::vector<std::uint64_t> memory_;
  stk::TokenBufferHandle trace_{};
};

inline Req_Channel Channel(std::uint8_t slot, std::uint32_t kind) {
  Req_Channel r{};
  r.type = UMacMsgType_Req_Channel;
  r.handle = 0x20u + slot;
  r.slot = slot;
  r.kind = kind;
  if (kind == ChannelKind_Tscc) r.tscc.broadcast_period[0] = 8;
  if (kind == ChannelKind_Voice) {
    r.voice.ul_source = 1;
    r.voice.hang_slots = 1000;
    r.voice.lc_target = 0x000B0B;
    r.voice.lc_source = 0x000C0C;
  }
  return r;
}

// A site of mode 3 (soft bits in and out), configured, its slot 0 a control
// channel and slot 1 of `slot1` kind; a new one for each input, so that an
// input's outcome is its own.
struct Site {
  Site(Host& site_host, std::uint32_t slot1) : host(site_host) {
    lmac.Raw_Init_LMac(false);
    umac.Raw_Init_Instance(false);
    const std::uint32_t option[24] = {1, 3, 0};
    if (!umac.Set_Physical_Option(option)) std::abort();
    Req_Cfg cfg{};
    cfg.type = UMacMsgType_Req_Cfg;
    cfg.handle = 0x11;
    cfg.channel = 0x123;
    cfg.colour_code = 1;
    cfg.net = 0x1A5;
    cfg.site = 6;
    cfg.uplink_hz = 441012500;
    umac.UMac_HandleMsg(ToUMacMsg(cfg));
    umac.UMac_HandleMsg(ToUMacMsg(Channel(0, ChannelKind_Tscc)));
    umac.UMac_HandleMsg(ToUMacMsg(Channel(1, slot1)));
    out.resize(area->tx_block);
  }
  // The site's own next slot.
  void Generate() {
    std::uint32_t n = area->tx_block;
    const SlotBurstRecord* sent = nullptr;
    umac.Raw_Generate_Slots(out.data(), n, &sent);
  }

  // The layers' records (plain data, as in the instance block) live in one
  // block kept for the process and cleared for each site, which spares each
  // input the fresh pages of a new allocation.
  template <class T>
  static T* Cleared(T* record) {
    std::memset(static_cast<void*>(record), 0, sizeof(T));
    return record;
  }
  struct Records {
    LMacInstance lmac;
    UMacInstance umac;
    PhySampleArea area;
  };
  static Records& Block() {
    static Records* const records = new Records;
    return *records;
  }

  Host& host;
  LMacInstance* lmac_instance = Cleared(&Block().lmac);
  UMacInstance* umac_instance = Cleared(&Block().umac);
  PhySampleArea* area = Cleared(&Block().area);
  CBowline_LMac lmac{lmac_instance};
  CBowline_UMac umac{umac_instance, area, &lmac, nullptr, &host};
  std::vector<std::uint8_t> out;
};

}  // namespace fuzz
