// Test double of layer 3 for the tests of its confirms, answers, indications
// and sending steps: it records what reaches the steps that other handlers
// give, and runs the sending steps of an operation as the step dispatcher does.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/layer3/fake_port.h"
#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"

namespace bowline::test {

inline constexpr std::uint16_t kSite = 0x1234;
// The first RF channel of the configured test sites.
inline constexpr std::uint32_t kDownlinkHz = 446'006'250, kUplinkHz = 441'006'250;

// A port whose queues can refuse.
class RefusingPort : public FakePort {
 public:
  bool AddToMsgQueue_Api(const BowlineL3Msg& msg) override {
    if (refuse_api) return false;
    return FakePort::AddToMsgQueue_Api(msg);
  }
  bool AddToMsgQueue_UMac(const UMacMsg& msg) override {
    if (refuse_umac) return false;
    return FakePort::AddToMsgQueue_UMac(msg);
  }
  bool refuse_api = false;
  bool refuse_umac = false;
};

class L3Double : public CBowline_L3 {
 public:
  using CBowline_L3::CBowline_L3;
  using CBowline_L3::check_failures;

  struct Run {
    std::uint32_t mobile;  // its handle
    eSequenceReason reason;
    std::uint8_t index;  // the step chosen
    std::uint8_t send_reason;
  };
  std::vector<Run> runs;
  std::vector<std::string> events;
  std::vector<std::uint32_t> api_requests;
  bool dispatch_steps = false;  // run the sending steps as the dispatcher does

 protected:
  void HandleApiRequest(const BowlineL3Msg& msg) override { api_requests.push_back(msg.w[0]); }
  void RunOperation(L3MobileRecord& mobile, eSequenceReason reason) override {
    const stMobileOperation& op = mobile.operation;
    runs.push_back({mobile.handle, reason, op.ucSequenceIndex, op.ucSendReason});
    if (!dispatch_steps || op.ucSequenceIndex >= op.ucSequenceCount) return;
    switch (op.astSequence[op.ucSequenceIndex].eSequence) {
      case Sequence_Ack_Send:
      case Sequence_NAck_Send:
        Raw_MobileOperation_NAckAck_Send(mobile, reason);
        break;
      case Sequence_WAck_Send:
        Raw_MobileOperation_WAck_Send(mobile, reason);
        break;
      case Sequence_Ahoy_Send:
        Raw_MobileOperation_Ahoy_Send(mobile, reason);
        break;
      default:
        break;
    }
  }
  void Raw_Slot_State_Voice_UMac_Confirm(const UMacMsg& c, std::uint32_t slot) override {
    events.push_back("voice:" + std::to_string(slot));
  }
  // As the UDT handling does with the confirm of an operation's PDU.
  void Raw_Handle_UMac_Confirm_Request_Pdu(const UMacMsg& c, std::uint32_t mobile_id) override {
    events.push_back("pdu:" + std::to_string(mobile_id));
    L3MobileRecord* m = Raw_Mobile_Search(mobile_id, instance()->temp_table);
    if (m == nullptr) m = Raw_Mobile_Search(mobile_id, instance()->permanent_table);
    if (m == nullptr || !dispatch_steps) return;
    Raw_Pending_Remove(instance()->umac_pending, c.w[1]);
    if (c.w[1] != m->operation.ulUMacHandle) return;
    Raw_Timer_Stop(m->timers[Timer_L3_MsOp_SendRec], false);
    instance()->last_umac = c;
    RunOperation(*m, SequenceReason_UMacConfirm);
  }
  void HandleChannelNotice(L3Slot& slot, const UMacMsg& c) override {
    events.push_back("notice:" + std::to_string(slot.slot_number) + ":" +
                     std::to_string(static_cast<std::int32_t>(c.w[2])));
  }
  void Raw_Slot_State_Voice_Start(L3Slot& slot, bool) override {
    events.push_back("voice-start:" + std::to_string(slot.slot_number));
  }
  L3MobileRecord* UpdateFromInstanceAnswer(const BowlineL3Msg&, L3MobileRecord& mobile) override {
    events.push_back("update-instance");
    return &mobile;
  }
  void UpdateFromGroupAnswer(const BowlineL3Msg&) override { events.push_back("update-group"); }
};

// Puts a configuration of site `site` (handle 77) in force on two
// timeslots, as an accepted configuration leaves it, without running one.
inline void StoreSiteCfg(L3Instance& inst, std::uint16_t site) {
  L3ReqCfg cfg{};
  cfg.type = BowlineL3MsgType_Req_Cfg;
  cfg.handle = 77;
  cfg.system_code = site;
  std::memcpy(inst.stored_cfg, &cfg, sizeof cfg);
  inst.timeslots = 2;
}

// The upper MAC's confirm of request `handle`.
inline UMacMsg UMacConfirmMsg(std::uint32_t handle, std::int32_t result, std::uint32_t slot = 0) {
  UMacMsg c{};
  c.w[0] = UMacMsgType_Confirm;
  c.w[1] = handle;
  c.w[2] = static_cast<std::uint32_t>(result);
  c.w[3] = slot;
  return c;
}

// The PDU requests layer 3 queued for the upper MAC, those of payload `kind`
// only unless it is 0.
inline std::vector<Req_Pdu> SentPdus(const FakePort& port, std::uint32_t kind = 0) {
  std::vector<Req_Pdu> out;
  for (const UMacMsg& m : port.umac) {
    if (m.w[0] != UMacMsgType_Req_Pdu) continue;
    const Req_Pdu p = FromUMacMsg<Req_Pdu>(m);
    if (kind == 0 || p.kind == kind) out.push_back(p);
  }
  return out;
}

// A UDT the upper MAC indicates as received: `write` writes its header and
// data through a codec over the PDU's data; its length is what was written.
inline Req_Pdu ReceivedUdtPdu(const std::function<void(CDmrPduCodec&)>& write) {
  Req_Pdu p{};
  p.type = UMacMsgType_Ind_Pdu;
  p.kind = PayLoadRequest_Udt;
  CDmrPduCodec w;
  w.WriteData = p.data;
  w.WriteSize = sizeof p.data * 8;
  w.WritePos = 0;
  write(w);
  p.bits = w.WritePos;
  return p;
}

inline UMacMsg AsUMacMsg(const Req_Pdu& p) {
  UMacMsg m{};
  ToUMacMsg(p, m);
  return m;
}

// Layer 3 with a configured site of two timeslots.
struct L3Bench {
  std::unique_ptr<L3Instance> inst = std::make_unique<L3Instance>();
  RefusingPort port;
  L3Double l3{port, inst.get()};
  std::uint32_t tick = 0;

  L3Bench() {
    l3.Raw_Init_L3(false);
    StoreSiteCfg(*inst, kSite);
  }
  L3ReqCfg& Cfg() { return *reinterpret_cast<L3ReqCfg*>(inst->stored_cfg); }

  static DmrAddress Address(std::uint8_t kind, std::uint32_t id) {
    DmrAddress a{};
    a.kind = kind;
    a.network = kSite;
    a.id = id;
    return a;
  }
  // A mobile record with an operation of `kind` at step `index` of `steps`.
  L3MobileRecord& Mobile(std::uint32_t id, std::uint8_t kind = MobileOperation_SdmS, bool permanent = false) {
    L3MobileRecord* m = l3.Raw_Mobile_Add(Address(DmrAddressKind_Mobile, id),
                                          permanent ? inst->permanent_table : inst->temp_table);
    m->data.address = Address(DmrAddressKind_Mobile, id);
    m->slot = 0;
    stMobileOperation& op = m->operation;
    op.eOperation = kind;
    op.lWAckExpiry = -1;
    op.ucAckReason = 0x60;
    op.ucNackReason = 0x20;
    op.ucFailReason = 0x27;
    op.ucSendReason = 0x3F;
    op.ulAckTarget = id;
    op.ulAckSource = 0xFFFECA;
    return *m;
  }
  // Step i of the operation: kind, next steps for decisions 0 to 5, keep bits.
  static void Step(L3MobileRecord& m, std::uint8_t i, std::uint8_t kind, std::array<std::uint8_t, 6> next,
                   std::uint16_t keep = 0, std::uint8_t param = 0, std::uint8_t limit = 0, std::uint32_t value = 0) {
    stMobileSequence& s = m.operation.astSequence[i];
    s.eSequence = kind;
    std::memcpy(s.aucNext, next.data(), 6);
    s.usKeepReason = keep;
    s.ucParam = param;
    s.ucLimit = limit;
    s.ulValue = value;
  }
  void Tick() {
    tick += 2;
    UMacMsg m{};
    m.w[0] = UMacMsgType_Ind_Slot;
    m.w[2] = tick;
    l3.L3_HandleMsg_UMac(m);
  }
  void Confirm(std::uint32_t handle, std::int32_t result, std::uint32_t slot = 0) {
    l3.L3_HandleMsg_UMac(UMacConfirmMsg(handle, result, slot));
  }
  std::vector<BowlineL3Msg> ApiOfType(std::uint32_t type) const {
    std::vector<BowlineL3Msg> out;
    for (const BowlineL3Msg& m : port.api) {
      if (m.w[0] == type) out.push_back(m);
    }
    return out;
  }
  std::vector<Req_Pdu> Pdus() const { return SentPdus(port); }
  template <class T>
  static T At(const BowlineL3Msg& m, std::size_t offset) {
    T t;
    std::memcpy(&t, reinterpret_cast<const std::uint8_t*>(m.w) + offset, sizeof t);
    return t;
  }
};

struct L3Test : ::testing::Test, L3Bench {};

}  // namespace bowline::test
