// Layer 3 as shipped over a recording port, on a configured site whose slot 0
// is the control channel and slot 1 a free traffic slot; helpers that play
// the upper MAC's part (confirms, slot reports, received voice PDUs) and read
// what layer 3 queued for it and for the application layer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "stacks/bowline/trunking/layer3/fake_port.h"
#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/l3_test_fixture.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"
#include "stacks/bowline/trunking/layer3/slot_call.h"

namespace bowline::test {

inline constexpr std::uint16_t kVoiceSite = 0x0234;
inline constexpr std::uint16_t kControlLcn = 100;

// Bits of a payload, most significant first.
inline std::uint32_t Bits(const std::uint8_t* data, unsigned at, unsigned width) {
  std::uint32_t v = 0;
  for (unsigned k = 0; k < width; ++k) {
    const unsigned bit = at + k;
    v = (v << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
  }
  return v;
}

struct VoiceBench {
  std::unique_ptr<L3Instance> inst = std::make_unique<L3Instance>();
  FakePort port;
  CBowline_L3 l3{port, inst.get()};
  std::uint32_t tick = 0;

  VoiceBench() {
    l3.Raw_Init_L3(false);
    L3ReqCfg cfg{};
    cfg.type = BowlineL3MsgType_Req_Cfg;
    cfg.handle = 77;
    cfg.system_code = kVoiceSite;
    cfg.colour_code = 7;
    cfg.control_lcn = kControlLcn;
    cfg.flags = 0x01;  // slot 0 is the control channel
    cfg.downlink_hz[0] = kDownlinkHz;
    cfg.uplink_hz[0] = kUplinkHz;
    std::memcpy(inst->stored_cfg, &cfg, sizeof cfg);
    inst->timeslots = 2;
    l3.Raw_Slot_State_Change(inst->slots[0], L3SlotState_Tscc, false);
    l3.Raw_Slot_State_Change(inst->slots[1], L3SlotState_Idle, false);
    ConfirmChannel(0);
    ConfirmChannel(1);
    Clear();
  }
  L3ReqCfg& Cfg() { return *reinterpret_cast<L3ReqCfg*>(inst->stored_cfg); }
  L3Slot& Slot(unsigned s) { return inst->slots[s]; }
  void Clear() {
    port.umac.clear();
    port.api.clear();
    port.traces.clear();
  }

  static DmrAddress Address(std::uint8_t kind, std::uint32_t id) {
    DmrAddress a{};
    a.kind = kind;
    a.network = kVoiceSite;
    a.id = id;
    return a;
  }
  // A talkgroup call of the application (type 11) or the answer to a mobile's request (14).
  static BowlineL3Msg GroupCall(std::uint32_t handle, std::uint32_t group, std::uint32_t talker,
                                std::uint8_t source = SourceOfSpeech_MsInCell, std::uint8_t item = 255,
                                std::uint32_t type = BowlineL3MsgType_Req_Group_Call) {
    BowlineL3Msg m{};
    auto* b = reinterpret_cast<std::uint8_t*>(m.w);
    m.w[0] = type;
    m.w[1] = handle;
    GroupEntry g{};
    g.address = Address(DmrAddressKind_Group, group);
    g.item_time_s = 0;
    g.hang_time_s = 3;
    g.inactive_s = 10;
    g.terminators = 2;
    g.clears = 2;
    g.late_entry_s = 2;
    g.headers = 1;
    slotcall::Put(b, slotcall::kGroupEntry, g);
    slotcall::Put(b, slotcall::kGroupTalker, Address(DmrAddressKind_Mobile, talker));
    b[slotcall::kGroupSource] = source;
    b[slotcall::kGroupItem] = item;
    return m;
  }
  static void SetGroupParameters(BowlineL3Msg& m, std::uint8_t options, std::uint8_t headers) {
    auto* b = reinterpret_cast<std::uint8_t*>(m.w);
    b[slotcall::kOptions] = options;
    b[slotcall::kGroupEntry + offsetof(GroupEntry, headers)] = headers;
  }
  // An individual call between two mobiles (type 17); `called_talks`: the called party talks first.
  static BowlineL3Msg P2PCall(std::uint32_t handle, std::uint32_t calling, std::uint32_t called, std::uint8_t options,
                              bool called_talks = false) {
    BowlineL3Msg m{};
    auto* b = reinterpret_cast<std::uint8_t*>(m.w);
    m.w[0] = BowlineL3MsgType_Setup_P2P_Call;
    m.w[1] = handle;
    b[slotcall::kP2POptions] = options;
    slotcall::Put(b, slotcall::kCalled, Address(DmrAddressKind_Mobile, called));
    slotcall::Put(b, slotcall::kCalling, Address(DmrAddressKind_Mobile, calling));
    slotcall::CallParameters p{};
    p.hang_time_s = 3;
    p.inactive_s = 10;
    p.headers = 0;
    slotcall::Put(b, slotcall::kP2PParameters, p);
    b[slotcall::kSpeaker] = called_talks ? slotcall::kSpeakerCalled : 0;
    b[slotcall::kP2PSource] = SourceOfSpeech_MsInCell;
    b[slotcall::kP2PItem] = 255;
    return m;
  }
  static BowlineL3Msg TxRequest(std::uint32_t handle, std::uint32_t call, std::uint8_t action, const DmrAddress& party,
                                std::uint8_t source = SourceOfSpeech_MsInCell, std::uint8_t item = 255) {
    BowlineL3Msg m{};
    auto* b = reinterpret_cast<std::uint8_t*>(m.w);
    m.w[0] = BowlineL3MsgType_Req_Tx_Call;
    m.w[1] = handle;
    m.w[2] = call;
    b[l3msg::kTxCallAction] = action;
    slotcall::Put(b, l3msg::kTxCallTalker, party);
    b[slotcall::kTxSource] = source;
    b[slotcall::kTxItem] = item;
    return m;
  }

  // ---- The upper MAC's part ----
  void Confirm(std::uint32_t handle, std::int32_t result, std::uint32_t slot = 0) {
    l3.L3_HandleMsg_UMac(UMacConfirmMsg(handle, result, slot));
  }
  void ConfirmChannel(unsigned s, std::int32_t result = UMacConfirm_Done) {
    Confirm(Slot(s).last_channel_request[1], result);
  }
  void Notice(unsigned s, std::int32_t result) { Confirm(0, result, s); }
  // A slot tick whose report says what each slot was last asked for, unless `kinds` says otherwise.
  void Tick(std::array<std::uint32_t, 2> kinds = {0xFFFFFFFF, 0xFFFFFFFF}, std::uint8_t uplink1 = 0,
            std::uint32_t bursts1 = 0) {
    tick += 2;
    UMacMsg m{};
    m.w[0] = UMacMsgType_Ind_Slot;
    m.w[2] = tick;
    auto* b = reinterpret_cast<std::uint8_t*>(m.w);
    for (unsigned s = 0; s < 2; ++s) {
      const std::uint32_t kind = kinds[s] == 0xFFFFFFFF ? Slot(s).last_channel_request[3] : kinds[s];
      std::memcpy(b + 12 + 12 * s, &kind, 4);
    }
    b[17 + 12] = uplink1;
    std::memcpy(b + 20 + 12, &bursts1, 4);
    l3.L3_HandleMsg_UMac(m);
  }
  void Ticks(unsigned n) {
    for (unsigned k = 0; k < n; ++k) Tick();
  }
  // A voice PDU received on a slot; `lc` for the LC kinds: FLCO, target, source.
  void VoicePdu(std::uint32_t kind, std::uint8_t slot, std::uint8_t flco = 0, std::uint32_t target = 0,
                std::uint32_t source = 0, std::uint32_t handle = 0, std::uint8_t so = 0) {
    Req_Pdu p{};
    p.type = UMacMsgType_Ind_Pdu;
    p.handle = handle;
    p.slot = slot;
    p.kind = kind;
    p.opcode = flco;
    p.fid = 0;
    if (kind == PayLoadRequest_Voice_Payload) {
      p.bits = 216;
      for (std::size_t i = 0; i < 27; ++i) p.voice.data[i] = static_cast<std::uint8_t>(0x40 + i);
    } else {
      p.bits = 56;
      const std::uint8_t lc[7] = {so,
                                  static_cast<std::uint8_t>(target >> 16),
                                  static_cast<std::uint8_t>(target >> 8),
                                  static_cast<std::uint8_t>(target),
                                  static_cast<std::uint8_t>(source >> 16),
                                  static_cast<std::uint8_t>(source >> 8),
                                  static_cast<std::uint8_t>(source)};
      std::memcpy(p.voice.data, lc, sizeof lc);
    }
    UMacMsg m{};
    ToUMacMsg(p, m);
    l3.L3_HandleMsg_UMac(m);
  }

  // ---- What layer 3 queued ----
  std::vector<Req_Pdu> Pdus(std::uint32_t kind = 0) const { return SentPdus(port, kind); }
  std::vector<Req_Channel> Channels(unsigned slot) const {
    std::vector<Req_Channel> out;
    for (const UMacMsg& m : port.umac) {
      if (m.w[0] != UMacMsgType_Req_Channel) continue;
      const Req_Channel r = FromUMacMsg<Req_Channel>(m);
      if (r.slot == slot) out.push_back(r);
    }
    return out;
  }
  std::vector<L3Confirm> Confirms(std::uint32_t handle) const {
    std::vector<L3Confirm> out;
    for (const BowlineL3Msg& m : port.api) {
      if (m.w[0] == BowlineL3MsgType_Confirm && m.w[1] == handle) out.push_back(L3MsgAs<L3Confirm>(m));
    }
    return out;
  }
  std::vector<L3IndCallStatus> CallStatus() const {
    std::vector<L3IndCallStatus> out;
    for (const BowlineL3Msg& m : port.api) {
      if (m.w[0] == BowlineL3MsgType_Ind_Call_Status) out.push_back(L3MsgAs<L3IndCallStatus>(m));
    }
    return out;
  }
  bool Traced(const std::string& text) const { return port.Traced(2, text); }
};

struct VoiceTest : ::testing::Test, VoiceBench {};

}  // namespace bowline::test
