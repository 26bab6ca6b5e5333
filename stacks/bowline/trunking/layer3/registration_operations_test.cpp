/*
 * Runs table-driven cases of registration-related mobile operations on an OperationBench. Each
 * case loads a mobile record with an operation kind and the front end's handle, starts it, and
 * feeds upper-MAC confirms, ticks and received PDUs. It then compares the PDU texts sent and the
 * confirms returned for that handle. Other tests check that a command registration stops and
 * restarts its control slot's mass-registration broadcast, and that stray acknowledgements and
 * rejected maintenance CSBKs only leave traces.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "stacks/bowline/trunking/layer3/mobile_operation.h"
#include "stacks/bowline/trunking/layer3/operation_bench.h"

namespace bowline::test {
namespace {
// Kept apart from the other test sources compiled in the same unit.
namespace registration_operations_test {

constexpr std::uint32_t kId = 0x001234;
constexpr std::uint32_t kRequest = 555;  // the front end's request handle

using Texts = std::vector<std::string>;

// Every upper-MAC input the cases inject goes through this wrapper, so each one is handled between
// the bench's NewMessage and Collect.
void Receive(OperationBench& b, const UMacMsg& m) {
  b.NewMessage();
  b.l3.L3_HandleMsg_UMac(m);
  b.Collect();
}

// The mobile's C_ACKU to the last request sent (by its handle), or unsolicited.
void MobileAcks(OperationBench& b, std::uint8_t reason, bool solicited = true) {
  // Handle 0 makes the acknowledgement unsolicited, so layer 3 must find the operation from the
  // mobile's address instead of a handle. The solicited form reads b.sent.back(), so at least one
  // PDU must already have been sent.
  Receive(b, CAckUIndication(reason, kGatewayDefault, kId, solicited ? b.sent.back().handle : 0));
}

TEST(RegistrationOperations, PagingAndCommandRegistrationAnswerTheFrontEnd) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::function<void(OperationBench&, stk::stBowlineSettings&)> setup;
    std::function<void(OperationBench&)> events;
    Texts sent;
    std::vector<std::int32_t> confirms;
  };
  const auto none = [](OperationBench&, stk::stBowlineSettings&) {};
  // Cases use 2 (only the addressed announcement is sent) and 1 (the cancel is addressed to kId
  // instead of all mobiles). Without a setup, the cancel goes to 000000 before the announcement.
  const auto cmd_req_sending = [](std::int32_t v) {
    return [v](OperationBench& b, stk::stBowlineSettings& s) {
      s.BehaviouralPatterns.Tscc_CmdReq_Sending = v;
      b.l3.SetSettings(&s);
    };
  };
  const Case cases[] = {
      {"paged mobile accepts", MobileOperation_Paging, none,
       [](OperationBench& b) {
         b.ConfirmLast(UMacConfirm_SentGrantStarted);
         // The case expects result 0 on the request once this 0x44 acknowledgement arrives.
         MobileAcks(b, 0x44);
       },
       {"AHOY 14 FFFECA"}, {0}},
      {"paged mobile accepts unsolicited, as its operation routes it", MobileOperation_Paging,
       [](OperationBench& b, stk::stBowlineSettings&) { b.Find(kId)->operation.ucAckRouting = 0x02; },
       [](OperationBench& b) {
         b.ConfirmLast(UMacConfirm_SentGrantStarted);
         // Only works because this case's setup set ucAckRouting to 0x02. The third test shows the
         // same handle-0 acknowledgement otherwise just traces.
         MobileAcks(b, 0x44, false);
       },
       {"AHOY 14 FFFECA"}, {0}},
      {"paged mobile refuses once, then accepts", MobileOperation_Paging, none,
       [](OperationBench& b) {
         b.ConfirmLast(UMacConfirm_SentGrantStarted);
         // The 0x46 answer brings a second AHOY and no confirm, so confirms stays {0} until the
         // later 0x44.
         MobileAcks(b, 0x46);
         b.ConfirmLast(UMacConfirm_SentGrantStarted);
         MobileAcks(b, 0x44);
       },
       {"AHOY 14 FFFECA", "AHOY 14 FFFECA"}, {0}},
      {"silent mobile: three AHOYs, then the failure", MobileOperation_Paging, none,
       [](OperationBench& b) {
         // Each round confirms the latest AHOY and lets 18 frames pass unanswered. After the
         // third, the request is confirmed -1.
         for (int k = 0; k < 3; ++k) {
           b.ConfirmLast(UMacConfirm_SentGrantStarted);
           b.Ticks(18, false);
         }
       },
       {"AHOY 14 FFFECA", "AHOY 14 FFFECA", "AHOY 14 FFFECA"}, {-1}},
      {"one paging try by the settings", MobileOperation_Paging,
       [](OperationBench& b, stk::stBowlineSettings& s) {
         // With one try allowed, a single NoAnswer confirm ends the paging with -1 after one AHOY.
         s.Constants.Page_Request_Retries = 1;
         b.l3.SetSettings(&s);
       },
       [](OperationBench& b) { b.ConfirmLast(UMacConfirm_NoAnswer); }, {"AHOY 14 FFFECA"}, {-1}},
      {"commanded mobile registers", MobileOperation_MassReg, none,
       [](OperationBench& b) {
         b.ConfirmLast(UMacConfirm_Sent);
         b.Ticks(5);
         Receive(b, CRandIndication({0x01, 0, 14, kSite << 2, kId}));
       },
       {"BCAST 0 000000", "BCAST 1 001234 +"}, {0}},
      {"commanded mobile stays silent", MobileOperation_MassReg, none,
       [](OperationBench& b) {
         // Each of the three rounds resends both BCAST PDUs and waits kMsOpSendRecFrames + 1
         // ticks. That gives six PDUs, then -1.
         for (int k = 0; k < 3; ++k) {
           b.ConfirmLast(UMacConfirm_Sent);
           b.Ticks(kMsOpSendRecFrames + 1, false);
         }
       },
       {"BCAST 0 000000", "BCAST 1 001234 +", "BCAST 0 000000", "BCAST 1 001234 +", "BCAST 0 000000",
        "BCAST 1 001234 +"},
       {-1}},
      {"command registration the upper MAC refuses", MobileOperation_MassReg, none,
       [](OperationBench& b) { b.ConfirmLast(UMacConfirm_Refused); }, {"BCAST 0 000000", "BCAST 1 001234 +"}, {-1}},
      {"only the addressed announcement", MobileOperation_MassReg, cmd_req_sending(2), [](OperationBench&) {},
       {"BCAST 1 001234 +"}, {}},
      {"the cancel addressed to the mobile", MobileOperation_MassReg, cmd_req_sending(1), [](OperationBench&) {},
       {"BCAST 0 001234", "BCAST 1 001234 +"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperationBench b;
    // Zeroed settings take effect only where a setup calls SetSettings; other cases keep the
    // bench's own settings.
    stk::stBowlineSettings settings{};
    L3MobileRecord& m = b.Load(kId, c.kind);
    // ConfirmsOf(kRequest) finds the operation's confirms through this handle.
    m.operation.ulApiHandle = kRequest;
    // Runs after Load so a setup can change the record, such as ucAckRouting, before the operation
    // starts.
    c.setup(b, settings);
    b.Event(kId, SequenceReason_Start);
    c.events(b);
    EXPECT_EQ(b.Texts(), c.sent);
    // Only a text starting "BCAST 0 0000" (the cancel to all mobiles) must target 0. "BCAST 0
    // 001234" starts "BCAST 0 0012", so it must target kId like every other PDU.
    for (const SentPdu& s : b.sent) EXPECT_EQ(s.target, s.text.rfind("BCAST 0 0000", 0) == 0 ? 0u : kId);
    EXPECT_EQ(b.ConfirmsOf(kRequest), c.confirms);
    // Answered requests leave nothing running; the others wait.
    const L3MobileRecord* now = b.Find(kId);
    ASSERT_NE(now, nullptr);
    // A finished command registration may leave the record in Register. So None or Register counts
    // as ended, and only the cases with no confirm may still show a running operation.
    const bool registering = now->operation.eOperation == MobileOperation_Register;
    EXPECT_EQ(now->operation.eOperation == MobileOperation_None || registering, !c.confirms.empty());
  }
}

// The broadcast-enable words of the control-channel requests sent for slot 0.
std::vector<std::uint32_t> ControlRequests(const OperationBench& b) {
  std::vector<std::uint32_t> out;
  for (const UMacMsg& m : b.port.umac) {
    if (m.w[0] != UMacMsgType_Req_Channel) continue;
    const Req_Channel r = FromUMacMsg<Req_Channel>(m);
    // Only bit 0x4 is kept. An expected {0, 0x4} means one request without the broadcast (stop),
    // then one with it (restart).
    if (r.slot == 0 && r.kind == ChannelKind_Tscc) out.push_back(r.tscc.broadcast_enable & 0x4u);
  }
  return out;
}

TEST(RegistrationOperations, CommandRegistrationPausesTheMassRegistrationBroadcastOfItsControlSlot) {
  struct Case {
    const char* name;
    bool broadcast_on;  // the control slot's mass-registration broadcast is configured
    std::function<void(OperationBench&)> events;
    Texts sent;
    std::vector<std::uint32_t> control;  // mass-registration bit of each control-channel request
  };
  const Case cases[] = {
      {"the upper MAC refuses: stopped, then restarted for all mobiles", true,
       [](OperationBench& b) { b.ConfirmLast(UMacConfirm_Refused); },
       {"BCAST 0 000000", "BCAST 1 001234 +", "BCAST 5 000000"}, {0, 0x4}},
      {"the mobile registers: restarted by the end of the command registration", true,
       [](OperationBench& b) {
         b.ConfirmLast(UMacConfirm_Sent);
         Receive(b, CRandIndication({0x01, 0, 14, kSite << 2, kId}));
       },
       {"BCAST 0 000000", "BCAST 1 001234 +", "BCAST 5 000000"}, {0, 0x4}},
      {"no broadcast configured: nothing stopped or restarted", false,
       [](OperationBench& b) { b.ConfirmLast(UMacConfirm_Refused); }, {"BCAST 0 000000", "BCAST 1 001234 +"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperationBench b;
    stk::stBowlineSettings settings{};
    // Zeroed settings clear every broadcast option. Otherwise the bench's settings stay, and the
    // cases expect them to include the mass-registration broadcast.
    if (!c.broadcast_on) b.l3.SetSettings(&settings);  // every broadcast option off
    b.Cfg().reg_window = 5;
    // Slot 0 is the control channel, its channel request confirmed.
    b.l3.Raw_Slot_State_Change(b.inst->slots[0], L3SlotState_Tscc, false);
    b.Confirm(b.inst->slots[0].last_channel_request[1], UMacConfirm_Done);
    b.port.umac.clear();
    b.seen = 0;
    L3MobileRecord& m = b.Load(kId, MobileOperation_MassReg);
    m.operation.ulApiHandle = kRequest;
    b.Event(kId, SequenceReason_Start);
    // The upper MAC takes the control channel without the broadcast; the restart waits for that.
    b.Confirm(b.inst->slots[0].last_channel_request[1], UMacConfirm_Done);
    c.events(b);
    EXPECT_EQ(b.Texts(), c.sent);
    EXPECT_EQ(ControlRequests(b), c.control);
    // Both traces appear exactly when the broadcast was configured, and every case confirms the
    // request exactly once.
    EXPECT_EQ(b.port.Traced(2, "Stop sending [MassReg]"), c.broadcast_on);
    EXPECT_EQ(b.port.Traced(2, "Restart sending [MassReg]"), c.broadcast_on);
    EXPECT_EQ(b.ConfirmsOf(kRequest).size(), 1u);
  }
}

TEST(RegistrationOperations, AcknowledgementsThatFindNoOperation) {
  struct Case {
    const char* name;
    UMacMsg ack;
    const char* trace;
  };
  const Case cases[] = {
      {"unknown handle", CAckUIndication(0x44, kGatewayDefault, kId, 0x7777), nullptr},
      {"unsolicited from an unknown mobile", CAckUIndication(0x44, 0x000777, 0x000666, 0),
       "Raw_Handle_C_Acku(): Nothing found for PDU..."},
      {"unsolicited from a mobile whose operation does not route it", CAckUIndication(0x44, kGatewayDefault, kId, 0),
       "Raw_Handle_C_Acku(): Mobile, found but no operation is running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperationBench b;
    L3MobileRecord& m = b.Load(kId, MobileOperation_Paging);
    m.operation.ulApiHandle = kRequest;
    b.Event(kId, SequenceReason_Start);
    b.ConfirmLast(UMacConfirm_SentGrantStarted);
    // Only traces added after this count are checked, so steps from starting the paging are
    // ignored.
    const std::size_t traces = b.port.traces.size();
    Receive(b, c.ack);
    // The stray acknowledgement must leave the paging untouched: still the single AHOY, no
    // confirm, and the record still in Paging.
    EXPECT_EQ(b.Texts(), (Texts{"AHOY 14 FFFECA"}));
    EXPECT_TRUE(b.ConfirmsOf(kRequest).empty());
    EXPECT_EQ(b.Find(kId)->operation.eOperation, MobileOperation_Paging);
    EXPECT_FALSE(b.port.Traced(2, "Registered handle..."));
    if (c.trace != nullptr) {
      EXPECT_TRUE(b.port.Traced(2, c.trace));
    } else {
      // No operation step ran for the acknowledgement.
      for (std::size_t k = traces; k < b.port.traces.size(); ++k) {
        const std::string& t = b.port.traces[k].text;
        EXPECT_EQ(t.find("Raw_MobileOperation"), std::string::npos) << t;
      }
    }
  }
}

TEST(RegistrationOperations, MaintenanceCloseIsCheckedAgainstTheSlot) {
  struct Case {
    const char* name;
    std::uint8_t slot;
    std::uint8_t slot_state;
    std::uint8_t kind;
    const char* trace;
  };
  const Case cases[] = {
      {"slot beyond the site's", 2, 4, 0, "Raw_Handle_P_MAINT(): Slot not valid!"},
      {"no call on the slot", 1, 2, 0, "Raw_Handle_P_MAINT(): No valid voice/pd call on slot!"},
      {"not a close", 1, 4, 1, "Raw_Handle_P_MAINT(): MaintKind is not CLOSE!"},
      {"close of a packet-data call", 1, 5, 0, "Raw_Handle_P_MAINT(): CLOSE from 4660 for the call on slot 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperationBench b;
    // Writing the case's state straight into slot 1 exercises the call check without setting up a
    // call.
    b.inst->slots[1].state = c.slot_state;
    Receive(b, CsbkIndication(
                   kCsbkoPMaint,
                   [&c](stk::CAnalyseData& w) {
                     // Payload fields: 12 zero bits, the 3-bit kind (0 passes the CLOSE check),
                     // one bit, then two 24-bit addresses. kId 0x1234 is 4660, as the close trace
                     // shows.
                     w.Put_Bits16(0, 12);
                     w.Put_Bits8(c.kind, 3);
                     w.Put_Bits8(0, 1);
                     w.Put_Bits32(0x000777, 24);
                     w.Put_Bits32(kId, 24);
                   },
                   c.slot));
    EXPECT_TRUE(b.port.Traced(2, c.trace));
    // No case answers over the air, including the accepted close.
    EXPECT_TRUE(b.sent.empty());
  }
}

}  // namespace registration_operations_test
}  // namespace
}  // namespace bowline::test
