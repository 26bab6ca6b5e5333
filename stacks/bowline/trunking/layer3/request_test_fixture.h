// Layer 3 with its own request, UDT and operation handling, over the
// recording port: the slot and call handling of the traffic slots is
// recorded instead of run.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/layer3/l3_test_fixture.h"
#include "stacks/bowline/trunking/layer3/udt_service.h"

namespace bowline::test {

class RequestL3 : public CBowline_L3 {
 public:
  using CBowline_L3::CBowline_L3;
  using CBowline_L3::check_failures;

  struct SlotChange {
    std::uint8_t slot;
    std::uint8_t state;
    bool mark;
  };
  std::vector<SlotChange> slot_changes;
  std::vector<std::uint32_t> voice_inits;   // the handles of the call messages
  std::vector<std::uint32_t> group_status;  // the handles of the group-call answers
  bool no_free_slot = false;
  // Events that reach an operation: with record_runs they stop here.
  struct Run {
    std::uint32_t mobile;
    eSequenceReason reason;
    std::uint32_t last_umac_type;  // the upper-MAC message the operation sees
  };
  std::vector<Run> runs;
  bool record_runs = false;

  // The mobile's C_ACKU as the random-access service hands it to the operation.
  void AnswerOperation(L3MobileRecord& mobile, std::uint32_t from, std::uint8_t reason) {
    L3Instance& inst = *instance();
    inst.decoded = DecodedPdu{};
    inst.decoded.ContentKind = PduContent_CAckU;
    inst.decoded.cacku.reason_code = reason;
    inst.decoded.cacku.target = 0xFFFECA;
    inst.decoded.cacku.source = from;
    RunOperation(mobile, SequenceReason_N_ACK_Receive);
  }

 protected:
  void Raw_Slot_State_Change(L3Slot& slot, std::uint8_t state, bool mark) override {
    slot_changes.push_back({slot.slot_number, state, mark});
    slot.state = state;
  }
  bool Raw_Slot_State_Voice_Init(const BowlineL3Msg& msg) override {
    voice_inits.push_back(msg.w[1]);
    return no_free_slot;
  }
  void Raw_SendApi_Group_Call_Status(const BowlineL3Msg& msg) override { group_status.push_back(msg.w[1]); }
  void RunOperation(L3MobileRecord& mobile, eSequenceReason reason) override {
    runs.push_back({mobile.handle, reason, instance()->last_umac.w[0]});
    if (!record_runs) CBowline_L3::RunOperation(mobile, reason);
  }
};

// A valid configuration of one RF channel, slot 1 the control channel.
inline L3ReqCfg ValidCfg(std::uint32_t handle) {
  L3ReqCfg c{};
  c.type = BowlineL3MsgType_Req_Cfg;
  c.handle = handle;
  c.system_code = kSite;
  c.colour_code = 5;
  c.control_lcn = 100;
  c.flags = 0x01;
  for (std::size_t i = 0; i < 24; ++i) c.downlink_hz[i] = c.uplink_hz[i] = 0xFFFFFFFFu;
  c.downlink_hz[0] = kDownlinkHz;
  c.uplink_hz[0] = kUplinkHz;
  c.nonzero[0] = c.nonzero[1] = c.nonzero[2] = c.nonzero[3] = 10;
  c.nrand_wait = 3;
  c.backoff = 2;
  c.reg_window = 4;
  return c;
}

inline BowlineL3Msg Msg(const L3ReqCfg& c) {
  BowlineL3Msg m{};
  L3MsgFrom(m, c);
  return m;
}

template <class T>
void Put(BowlineL3Msg& m, std::size_t offset, const T& value) {
  std::memcpy(reinterpret_cast<std::uint8_t*>(m.w) + offset, &value, sizeof value);
}

struct RequestBench {
  std::unique_ptr<L3Instance> inst = std::make_unique<L3Instance>();
  RefusingPort port;
  RequestL3 l3{port, inst.get()};
  std::uint32_t tick = 0;

  RequestBench() { l3.Raw_Init_L3(false); }

  // Configures the site and completes the configuration at the upper MAC.
  void Configure() {
    l3.L3_HandleMsg_API(Msg(ValidCfg(500)));
    for (const UMacMsg& m : port.umac) {
      if (m.w[0] == UMacMsgType_Req_Cfg) Confirm(m.w[1], UMacConfirm_Done);
    }
    port.umac.clear();
    port.api.clear();
    port.traces.clear();
    l3.slot_changes.clear();
  }
  void Send(const BowlineL3Msg& m) { l3.L3_HandleMsg_API(m); }
  void Confirm(std::uint32_t handle, std::int32_t result, std::uint32_t slot = 0) {
    l3.L3_HandleMsg_UMac(UMacConfirmMsg(handle, result, slot));
  }
  void Tick(unsigned frames = 1) {
    for (unsigned i = 0; i < frames; ++i) {
      tick += 2;
      UMacMsg m{};
      m.w[0] = UMacMsgType_Ind_Slot;
      m.w[2] = tick;
      l3.L3_HandleMsg_UMac(m);
    }
  }
  // The confirms to the application layer: {handle, result, cause}.
  struct ApiConfirm {
    std::uint32_t handle;
    std::int32_t result;
    std::uint8_t cause;
  };
  std::vector<ApiConfirm> Confirms() const {
    std::vector<ApiConfirm> out;
    for (const BowlineL3Msg& m : port.api) {
      if (m.w[0] != BowlineL3MsgType_Confirm) continue;
      const L3Confirm c = L3MsgAs<L3Confirm>(m);
      out.push_back({c.handle, c.result, c.cause});
    }
    return out;
  }
  std::vector<std::uint32_t> UMacTypes() const {
    std::vector<std::uint32_t> out;
    for (const UMacMsg& m : port.umac) out.push_back(m.w[0]);
    return out;
  }
  std::vector<Req_Pdu> Pdus() const { return SentPdus(port); }
  static DmrAddress Address(std::uint8_t kind, std::uint32_t id) { return L3Bench::Address(kind, id); }
  // A mobile known to the application layer (registered unless told otherwise).
  static MobileInstanceData Instance(std::uint32_t id, bool registered = true) {
    MobileInstanceData d{};
    d.address = Address(DmrAddressKind_Mobile, id);
    d.ulMobileStatus = MobileStatus_Type_MsValid | (registered ? MobileStatus_Type_MsRegistered : 0);
    d.originate = d.supported = {0xFFFFFFFFu, 0x001FFFFFu};
    return d;
  }
  L3MobileRecord* Find(std::uint32_t id) {
    return l3.Raw_Mobile_Get(Address(DmrAddressKind_Mobile, id), false);
  }
  // A UDT indication from `source` to `destination` answering `handle`.
  static UMacMsg Udt(std::uint32_t handle, std::uint8_t format, bool response, std::uint32_t destination,
                     std::uint32_t source, std::uint8_t slot = 0, const std::vector<std::uint8_t>& data = {}) {
    Req_Pdu p = ReceivedUdtPdu([&](CDmrPduCodec& w) {
      UdtHeader h{};
      h.response_requested = response ? 1 : 0;
      h.format = format;
      h.destination = destination;
      h.source = source;
      h.appended_blocks = 0;
      h.opcode = kUdtOpcodeShortData;
      w.BuildUdtHeader(h);
    });
    p.handle = handle;
    p.slot = slot;
    if (!data.empty()) std::memcpy(p.data + kUdtHeaderBits / 8, data.data(), data.size());
    p.bits = static_cast<std::uint16_t>(kUdtHeaderBits + (data.empty() ? 80 : data.size() * 8));
    return AsUMacMsg(p);
  }
};

}  // namespace bowline::test
