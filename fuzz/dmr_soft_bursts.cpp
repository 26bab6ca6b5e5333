// The site's reception of mobile bursts in physical mode 3: blocks of a sync
// type byte and 288 soft bits, each handed to the upper MAC after the site's
// own slot is generated, through the lower MAC's decoders (CACH, sync, EMB
// with embedded LC and reverse channel, slot type, BPTC, rate 3/4, rate 1)
// into the upper MAC's receive rules (CSBKs, MBCs, UDTs, voice) and layer
// 3's queue. The first byte picks slot 1's channel (idle, traffic, or a
// second control slot); the rest is the blocks.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "stacks/bowline/air/lower_mac.h"
#include "stacks/bowline/air/umac_msg.h"
#include "stacks/bowline/air/umac_slot.h"
#include "stacks/bowline/air/upper_mac.h"
#include "stacks/framework/trace_token.h"

namespace {

using namespace bowline;

// The shell's side: a token buffer for the traces and layer 3's queue, whose
// indications are checked to fit their message.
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

template <class Record>
UMacMsg Msg(const Record& r) {
  UMacMsg m{};
  ToUMacMsg(r, m);
  return m;
}

Req_Channel Channel(std::uint8_t slot, std::uint32_t kind) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Host host;
  fuzz::Cursor in(data, size);
  constexpr std::uint32_t kSlot1Kinds[] = {ChannelKind_Idle, ChannelKind_Voice, ChannelKind_Tscc};
  const std::uint32_t slot1 = kSlot1Kinds[in.Byte() % 3];

  // A site of its own for each input, so that an input's outcome is its own.
  const auto lmac_instance = std::make_unique<LMacInstance>();
  const auto umac_instance = std::make_unique<UMacInstance>();
  const auto area = std::make_unique<PhySampleArea>();
  CBowline_LMac lmac(lmac_instance.get());
  lmac.Raw_Init_LMac(false);
  CBowline_UMac umac(umac_instance.get(), area.get(), &lmac, nullptr, &host);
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
  umac.UMac_HandleMsg(Msg(cfg));
  umac.UMac_HandleMsg(Msg(Channel(0, ChannelKind_Tscc)));
  umac.UMac_HandleMsg(Msg(Channel(1, slot1)));

  std::vector<std::uint8_t> out(area->tx_block);
  constexpr std::size_t kBlock = 289;
  while (in.RestSize() > 0) {
    std::uint32_t n = area->tx_block;
    const SlotBurstRecord* sent = nullptr;
    umac.Raw_Generate_Slots(out.data(), n, &sent);
    // A short last block is handed over as it is: the upper MAC keeps it
    // until the block is complete.
    const std::size_t take = in.RestSize() < kBlock ? in.RestSize() : kBlock;
    std::vector<std::uint8_t> block(in.Rest(), in.Rest() + take);
    for (std::size_t k = 0; k < take; ++k) in.Byte();
    const SlotBurstRecord* received = nullptr;
    umac.Raw_Receive_Samples(block.data(), static_cast<std::uint32_t>(block.size()), &received);
  }
  return 0;
}
