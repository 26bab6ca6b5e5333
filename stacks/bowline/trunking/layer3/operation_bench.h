// The shipped layer 3 on a recording port, with helpers that play the upper
// MAC and the application layer around a mobile operation.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/layer3/l3_test_fixture.h"

namespace bowline::test {

// One request to the upper MAC as the tests compare it: "ACKD <reason> <source>",
// "WACK", "AHOY <kind> <source>" or "BCAST <window> <mask>", with its handle.
struct SentPdu {
  std::string text;
  std::uint32_t handle;
  std::uint32_t info;  // C_ACKD Response_Info
  std::uint32_t target;
};

inline SentPdu DescribePdu(const Req_Pdu& p) {
  stk::CAnalyseData f;
  f.ReadData = p.data;
  f.ReadSize = p.bits;
  f.ReadPos = 0;
  auto get = [&f](std::uint8_t n) {
    std::uint32_t v = 0;
    f.Get_Bits32(v, n);
    return v;
  };
  char text[64];
  SentPdu s{{}, p.handle, 0, 0};
  if (p.opcode == 32) {  // C_ACKD: Response_Info 7, Reason_Code 8, reserved 1, target 24, source 24
    s.info = get(7);
    const std::uint32_t reason = get(8);
    get(1);
    s.target = get(24);
    const std::uint32_t source = get(24);
    if (reason == kReasonWAck) {
      std::snprintf(text, sizeof text, "WACK");
    } else {
      std::snprintf(text, sizeof text, "ACKD %02X %06X", reason, source);
    }
  } else if (p.opcode == 28) {  // C_AHOY: 7 + 1 + 1 + 1 + 2, Service_Kind 4, target 24, source 24
    get(12);
    const std::uint32_t kind = get(4);
    s.target = get(24);
    std::snprintf(text, sizeof text, "AHOY %u %06X", kind, get(24));
  } else if (p.opcode == 40) {  // C_BCAST Mass_Reg: type 5, reserved 5, Reg_Window 4, mask 5, 1 + 4 + 16, address 24
    get(10);
    const std::uint32_t window = get(4);
    get(26);
    s.target = get(24);
    std::snprintf(text, sizeof text, "BCAST %u %06X%s", window, s.target, p.handle != 0 ? " +" : "");
  } else {
    std::snprintf(text, sizeof text, "opcode %u", p.opcode);
  }
  s.text = text;
  return s;
}

// The shipped layer 3; only the routing of an operation's PDU confirm, which
// belongs to the received-UDT handling, is played here as that handling does it.
class OperationL3 : public CBowline_L3 {
 public:
  using CBowline_L3::CBowline_L3;

 protected:
  void Raw_Handle_UMac_Confirm_Request_Pdu(const UMacMsg& c, std::uint32_t mobile_id) override {
    L3MobileRecord* m = Raw_Mobile_Search(mobile_id, instance()->temp_table);
    if (m == nullptr) m = Raw_Mobile_Search(mobile_id, instance()->permanent_table);
    if (m != nullptr && static_cast<std::int32_t>(c.w[2]) == UMacConfirm_SentGrantStarted) {
      // Sent; the answer comes in the granted slot, matched by the handle that stays.
      Raw_Timer_Start(m->timers[Timer_L3_MsOp_SendRec], Timer_L3_MsOp_SendRec, 17,
                      m->data_type == DataType_Temp ? L3TimerKind_TempMobile : L3TimerKind_PermanentMobile, m);
      return;
    }
    Raw_Pending_Remove(instance()->umac_pending, c.w[1]);
    if (m == nullptr || c.w[1] != m->operation.ulUMacHandle || m->operation.eOperation == 0) return;
    Raw_Timer_Stop(m->timers[Timer_L3_MsOp_SendRec], false);
    instance()->last_umac = c;
    RunOperation(*m, SequenceReason_UMacConfirm);
  }
};

// A CSBK from a mobile as the upper MAC indicates it.
struct CRandFields {
  std::uint8_t options = 0;
  std::uint8_t four_bit = 0;
  std::uint8_t kind = 0;
  std::uint32_t target = 0;
  std::uint32_t source = 0;
};

inline UMacMsg CsbkIndication(std::uint8_t opcode, const std::function<void(stk::CAnalyseData&)>& fields,
                              std::uint8_t slot = 0, std::uint32_t handle = 0, std::uint8_t fid = 0) {
  Req_Pdu p{};
  p.type = UMacMsgType_Ind_Pdu;
  p.handle = handle;
  p.slot = slot;
  p.kind = PayLoadRequest_Csbk;
  p.opcode = opcode;
  p.fid = fid;
  stk::CAnalyseData w;
  w.WriteData = p.data;
  w.WriteSize = 64;
  w.WritePos = 0;
  fields(w);
  p.bits = w.WritePos;
  UMacMsg m{};
  ToUMacMsg(p, m);
  return m;
}

inline UMacMsg CRandIndication(const CRandFields& f, std::uint8_t fid = 0) {
  return CsbkIndication(
      kCsbkoCRand,
      [&f](stk::CAnalyseData& w) {
        w.Put_Bits8(f.options, 7);
        w.Put_Bits8(0, 1);
        w.Put_Bits8(f.four_bit, 4);
        w.Put_Bits8(f.kind, 4);
        w.Put_Bits32(f.target, 24);
        w.Put_Bits32(f.source, 24);
      },
      0, 0, fid);
}

inline UMacMsg CAckUIndication(std::uint8_t reason, std::uint32_t target, std::uint32_t source,
                               std::uint32_t handle) {
  return CsbkIndication(
      kCsbkoCAckU,
      [&](stk::CAnalyseData& w) {
        w.Put_Bits8(kSite & 0x3F, 7);
        w.Put_Bits8(reason, 8);
        w.Put_Bits8(0, 1);
        w.Put_Bits32(target, 24);
        w.Put_Bits32(source, 24);
      },
      0, handle);
}

struct OperationBench {
  std::unique_ptr<L3Instance> inst = std::make_unique<L3Instance>();
  RefusingPort port;
  OperationL3 l3{port, inst.get()};
  std::uint32_t tick = 0;
  std::size_t seen = 0;  // requests to the upper MAC already looked at
  std::vector<SentPdu> sent;

  OperationBench() {
    l3.Raw_Init_L3(false);
    StoreSiteCfg(*inst, kSite);
  }
  L3ReqCfg& Cfg() { return *reinterpret_cast<L3ReqCfg*>(inst->stored_cfg); }

  static DmrAddress Mobile(std::uint32_t id) {
    DmrAddress a{};
    a.kind = DmrAddressKind_Mobile;
    a.network = kSite;
    a.id = id;
    return a;
  }
  // The mobile's record wherever it is now (an answer may move it).
  L3MobileRecord* Find(std::uint32_t id) {
    L3MobileRecord* m = l3.Raw_Mobile_Search(Mobile(id), inst->temp_table);
    return m != nullptr ? m : l3.Raw_Mobile_Search(Mobile(id), inst->permanent_table);
  }
  // A new message for layer 3: its depth guard starts again.
  void NewMessage() {
    inst->ulOperationDepth = 0;
    inst->ulOperationMark = 0xFFFFFFFFu;
  }
  // Loads `kind` on the mobile's record as a starter does; run with Start().
  L3MobileRecord& Load(std::uint32_t id, std::uint8_t kind) {
    L3MobileRecord* m = l3.Raw_Mobile_Get(Mobile(id), true);
    m->slot = 0;
    NewMessage();
    l3.Raw_MobileOperation_Load(*m, kind);
    return *m;
  }
  void Event(std::uint32_t id, eSequenceReason reason) {
    NewMessage();
    l3.Raw_MobileOperation_Handle(*Find(id), reason);
    Collect();
  }
  // New requests to the upper MAC into `sent`.
  void Collect() {
    for (; seen < port.umac.size(); ++seen) {
      const UMacMsg& m = port.umac[seen];
      if (m.w[0] == UMacMsgType_Req_Pdu) sent.push_back(DescribePdu(FromUMacMsg<Req_Pdu>(m)));
    }
  }
  // Texts of the requests sent so far, WACKs left out unless asked for.
  std::vector<std::string> Texts(bool with_wack = false) const {
    std::vector<std::string> out;
    for (const SentPdu& s : sent)
      if (with_wack || s.text != "WACK") out.push_back(s.text);
    return out;
  }
  void Confirm(std::uint32_t handle, std::int32_t result) {
    l3.L3_HandleMsg_UMac(UMacConfirmMsg(handle, result));
    Collect();
  }
  // The upper MAC's confirm of the last request sent.
  void ConfirmLast(std::int32_t result) {
    Collect();
    ASSERT_FALSE(sent.empty());
    Confirm(sent.back().handle, result);
  }
  // `n` slot ticks; with `confirm` each new request is confirmed as sent.
  void Ticks(std::uint32_t n, bool confirm = true) {
    for (std::uint32_t k = 0; k < n; ++k) {
      tick += 2;
      UMacMsg m{};
      m.w[0] = UMacMsgType_Ind_Slot;
      m.w[2] = tick;
      const std::size_t before = sent.size();
      l3.L3_HandleMsg_UMac(m);
      Collect();
      if (!confirm) continue;
      for (std::size_t i = before; i < sent.size(); ++i) Confirm(sent[i].handle, UMacConfirm_Sent);
    }
  }
  std::vector<BowlineL3Msg> ApiOfType(std::uint32_t type) const {
    std::vector<BowlineL3Msg> out;
    for (const BowlineL3Msg& m : port.api)
      if (m.w[0] == type) out.push_back(m);
    return out;
  }
  // The application layer's answer to the last instance indication.
  void AnswerInstance(std::uint32_t id, std::uint32_t status, ServiceSet originate = {0xFFFFFFFBu, 0xFFFFFFFFu},  // all but authentication
                      const std::function<void(MobileInstanceData&)>& more = nullptr) {
    const auto asks = ApiOfType(BowlineL3MsgType_Ind_Instance);
    ASSERT_FALSE(asks.empty());
    L3ResInstance r{};
    r.type = BowlineL3MsgType_Res_Instance;
    r.handle = asks.back().w[1];
    r.data.address = Mobile(id);
    r.data.ulMobileStatus = status;
    r.data.originate = originate;
    if (more) more(r.data);
    BowlineL3Msg msg{};
    L3MsgFrom(msg, r);
    l3.L3_HandleMsg_API(msg);
    Collect();
  }
  // Results of the confirms sent to the application layer for `handle`.
  std::vector<std::int32_t> ConfirmsOf(std::uint32_t handle) const {
    std::vector<std::int32_t> out;
    for (const BowlineL3Msg& m : ApiOfType(BowlineL3MsgType_Confirm))
      if (m.w[1] == handle) out.push_back(static_cast<std::int32_t>(m.w[2]));
    return out;
  }
  int TraceCount(const std::string& part) const {
    int n = 0;
    for (const auto& t : port.traces) n += t.module == 2 && t.text.find(part) != std::string::npos;
    return n;
  }
};

}  // namespace bowline::test
