/*
 * Tests CBowline_L3 running over a heap-held L3Instance block, with a FakePort that captures
 * outgoing API and upper-MAC messages and trace lines. Recording overrides the request,
 * configuration and operation steps so the tests can see what reaches them. Each test starts from
 * a fresh init plus a stored site configuration, then drives time with slot indications through
 * Tick, which advances the slot tick and fires due timers. Records are linked by offsets within
 * the block, so a copied block keeps working.
 */
#include "stacks/bowline/trunking/layer3/l3_instance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "stacks/bowline/shell/records.h"
#include "stacks/bowline/trunking/layer3/fake_port.h"
#include "stacks/bowline/trunking/layer3/l3_test_fixture.h"

namespace bowline {
namespace {

// Growing L3Instance past its area, less 8 bytes, fails the build rather than overrunning the
// Instance block.
static_assert(sizeof(L3Instance) <= kL3AreaBytes - 8, "the layer-3 record fits its area of the Instance block");

// Used both as the stored site network and as every mobile's network, so test mobiles belong to
// the home site.
constexpr std::uint16_t kSite = 0x1234;

// Records whatever reaches the steps of the other handlers.
class Recording : public CBowline_L3 {
 public:
  using CBowline_L3::CBowline_L3;
  // Message type (word 0) of each request passed on to HandleApiRequest.
  std::vector<std::uint32_t> requests;
  // Word 1 of each configuration applied, which the confirms elsewhere carry back as its handle.
  std::vector<std::uint32_t> applied_cfg_handles;
  // Sequence reason of each RunOperation call, in call order.
  std::vector<eSequenceReason> reasons;

 protected:
  void HandleApiRequest(const BowlineL3Msg& msg) override { requests.push_back(msg.w[0]); }
  void ApplyConfiguration(const BowlineL3Msg& cfg) override {
    applied_cfg_handles.push_back(cfg.w[1]);
    // Copying the words into stored_cfg is what a later internal reset reapplies.
    std::memcpy(instance()->stored_cfg, cfg.w, sizeof instance()->stored_cfg);  // as an accepted configuration
  }
  void RunOperation(L3MobileRecord& mobile, eSequenceReason reason) override { reasons.push_back(reason); }
};

struct L3Fixture : ::testing::Test {
  // inst and port are declared before l3, so both are built before l3 takes them and destroyed
  // after it.
  std::unique_ptr<L3Instance> inst = std::make_unique<L3Instance>();
  test::FakePort port;
  Recording l3{port, inst.get()};

  // Init with false clears the slot tick too; the site configuration must be stored afterwards or
  // init would drop it.
  L3Fixture() {
    l3.Raw_Init_L3(false);
    test::StoreSiteCfg(*inst, kSite);
  }
  // One slot tick of the upper MAC.
  void Tick(std::uint32_t counter) {
    UMacMsg m{};
    m.w[0] = UMacMsgType_Ind_Slot;
    // The raw counter is not forwarded as is: 24577 arrives as tick 1.
    m.w[2] = counter;
    m.w[3] = 2;       // slot 0: control channel
    m.w[6] = 3;       // slot 1: traffic
    // A third slot position that must not be forwarded: channel_kind[2] stays 0.
    m.w[9] = 0xBAD;   // whatever lies beyond
    l3.L3_HandleMsg_UMac(m);
  }
  static DmrAddress Mobile(std::uint32_t id) {
    DmrAddress a{};
    a.kind = 1;
    a.network = kSite;
    a.id = id;
    return a;
  }
  // Walks the active list head to tail via offsets; At yields null at the end, and head 0 means an
  // empty list.
  std::vector<std::uint32_t> ActiveIds(const RecordTable& table) {
    std::vector<std::uint32_t> ids;
    for (auto* r = l3.At(table.active_head); r != nullptr; r = l3.At(r->next)) ids.push_back(r->data.address.id);
    return ids;
  }
};

// Init with true keeps only slot_tick and resets everything else, including version 100; init with
// false zeroes the tick as well. Indexes 15, 11 and 31 are the last entries of the 16 temp, 12
// permanent and 32 group records.
TEST_F(L3Fixture, InitKeepsOnlyTheTickAndFreesEverything) {
  inst->slot_tick = 4242;
  l3.Raw_Mobile_Get(Mobile(5), true);
  inst->slots[1].state = 7;
  l3.Raw_Init_L3(true);
  EXPECT_EQ(inst->version, 100u);
  EXPECT_EQ(inst->slot_tick, 4242u);
  EXPECT_EQ(inst->timer_list.head, 0u);
  for (unsigned s = 0; s < 2; ++s) {
    EXPECT_EQ(inst->slots[s].marker, kSlotMarker);
    EXPECT_EQ(inst->slots[s].slot_number, s);
    EXPECT_EQ(inst->slots[s].state, 0);
  }
  EXPECT_EQ(inst->temp_table.active_head, 0u);
  EXPECT_EQ(inst->temp[15].marker, kRecordMarker);
  EXPECT_EQ(inst->permanent[11].data_type, DataType_Permanent);
  EXPECT_EQ(inst->groups[31].marker, kGroupFreshMarker);
  l3.Raw_Init_L3(false);
  EXPECT_EQ(inst->slot_tick, 0u);
}

TEST_F(L3Fixture, MessagesLayer3DoesNotTakeAreRefused) {
  // Each type is sent once with handle 500+type and once with handle 0; only the first gets a
  // confirm, so 11 of 22 sends answer.
  for (std::uint32_t type : {1u, 5u, 8u, 9u, 13u, 15u, 18u, 20u, 23u, 24u, 99u}) {
    BowlineL3Msg m{};
    m.w[0] = type;
    m.w[1] = 500 + type;
    l3.L3_HandleMsg_API(m);
    m.w[1] = 0;  // no answer wanted
    l3.L3_HandleMsg_API(m);
  }
  ASSERT_EQ(port.api.size(), 11u);
  for (const BowlineL3Msg& c : port.api) {
    const auto confirm = L3MsgAs<L3Confirm>(c);
    EXPECT_EQ(confirm.type, BowlineL3MsgType_Confirm);
    EXPECT_EQ(confirm.result, -1);
  }
  // Index 3 is the fourth type in the list, 9, so its handle is 509.
  EXPECT_EQ(L3MsgAs<L3Confirm>(port.api[3]).handle, 509u);
  EXPECT_TRUE(port.Traced(2, "### CBowline_L3::L3_HandleMsg_API: Unexpected message type 23"));
  EXPECT_TRUE(port.Traced(2, "~#-CBowline_L3::L3_HandleMsg_API(): End\n"));
  EXPECT_TRUE(l3.requests.empty());
  BowlineL3Msg req{};
  req.w[0] = BowlineL3MsgType_Req_DGNA;
  l3.L3_HandleMsg_API(req);
  EXPECT_EQ(l3.requests, std::vector<std::uint32_t>{BowlineL3MsgType_Req_DGNA});
  // After a request is handled, the operation mark is left at all-ones.
  EXPECT_EQ(inst->ulOperationMark, 0xFFFFFFFFu);
}

TEST_F(L3Fixture, ConfirmCarriesTheGivenPartiesOnly) {
  // The buffer is cleared before filling, so the absent second party comes out zeroed rather than
  // 0xEE.
  std::memset(inst->api_message.w, 0xEE, sizeof inst->api_message.w);  // an old message in the buffer
  const DmrAddress a = Mobile(42);
  l3.Raw_SendApi_Confirm(9, -3, 1, &a, nullptr);
  ASSERT_EQ(port.api.size(), 1u);
  const auto c = L3MsgAs<L3Confirm>(port.api[0]);
  EXPECT_EQ(c.handle, 9u);
  EXPECT_EQ(c.result, -3);
  EXPECT_EQ(c.cause, 1);
  EXPECT_EQ(c.a.id, 42u);
  const DmrAddress zero{};
  EXPECT_EQ(std::memcmp(&c.b, &zero, sizeof zero), 0);
  // Handle 0 means no confirm is sent, even with both parties given.
  l3.Raw_SendApi_Confirm(0, 0, 0, &a, &a);
  EXPECT_EQ(port.api.size(), 1u);
}

TEST_F(L3Fixture, TickIsForwardedWithOneChannelKindPerTimeslot) {
  Tick(24577);
  ASSERT_EQ(port.api.size(), 1u);
  const auto t = L3MsgAs<L3IndTimer>(port.api[0]);
  EXPECT_EQ(t.type, BowlineL3MsgType_Ind_Timer);
  EXPECT_EQ(t.tick, 1u);
  EXPECT_EQ(t.channel_kind[0], 2u);
  EXPECT_EQ(t.channel_kind[1], 3u);
  EXPECT_EQ(t.channel_kind[2], 0u);
}

// The reset timer fires two ticks later. The first reset only reapplies the stored configuration
// and sets forced_reconfiguration. A second reset while that flag is set disables the upper MAC,
// refuses the configuration with -1 under its handle, and clears both the flag and stored_cfg.
TEST_F(L3Fixture, InternalResetReappliesFirstAndDisablesSecond) {
  Tick(100);
  l3.ScheduleInternalReset();
  Tick(102);
  EXPECT_EQ(l3.applied_cfg_handles, std::vector<std::uint32_t>{77});
  EXPECT_EQ(inst->forced_reconfiguration, 1);
  EXPECT_TRUE(port.umac.empty());
  EXPECT_TRUE(port.Traced(2, "Timer_L3_General_Internal_Reset: Force reset"));
  EXPECT_FALSE(port.Traced(2, "In loop disable"));
  port.api.clear();
  l3.ScheduleInternalReset();
  Tick(104);
  ASSERT_EQ(port.umac.size(), 1u);
  EXPECT_EQ(port.umac[0].w[0], UMacMsgType_Disable);
  EXPECT_NE(port.umac[0].w[1], 0u);
  ASSERT_EQ(port.api.size(), 2u);  // the configuration's -1, then the tick
  EXPECT_EQ(L3MsgAs<L3Confirm>(port.api[0]).handle, 77u);
  EXPECT_EQ(L3MsgAs<L3Confirm>(port.api[0]).result, -1);
  EXPECT_EQ(inst->forced_reconfiguration, 0);
  EXPECT_TRUE(port.Traced(2, "### Timer_L3_General_Internal_Reset: In loop disable"));
  EXPECT_EQ(inst->slot_tick, 104u);
  EXPECT_EQ(inst->stored_cfg[0], 0u);
}

TEST_F(L3Fixture, ConfigurationTimeoutWithSelfSyncConfirmsTwoAndResetsInTheSamePass) {
  // With self_sync set, a configuration timeout confirms 2 and triggers the internal reset inside
  // the same tick, with no extra tick needed.
  reinterpret_cast<L3ReqCfg*>(inst->stored_cfg)->self_sync = 1;
  Tick(10);
  // Duration 1 expires at the next Tick, two counts later.
  l3.Raw_Timer_Start(inst->cfg_timer, Timer_L3_General_Request_Cfg, 1, L3TimerKind_General, nullptr);
  Tick(12);
  ASSERT_GE(port.api.size(), 2u);
  EXPECT_EQ(L3MsgAs<L3Confirm>(port.api[1]).result, 2);
  EXPECT_EQ(l3.applied_cfg_handles, std::vector<std::uint32_t>{77});  // the reset ran at once
}

TEST_F(L3Fixture, MobileTimersRouteToTheOperation) {
  Tick(0);
  L3MobileRecord* m = l3.Raw_Mobile_Get(Mobile(7), true);
  ASSERT_NE(m, nullptr);
  m->operation.eOperation = 2;
  m->operation.ulUMacHandle = 55;
  // Links UMAC handle 55 to the mobile's offset so the SendRec expiry can drop it.
  Raw_Pending_Add(inst->umac_pending, 55, 5, l3.Offset(m));
  l3.Raw_Timer_Start(m->timers[2], Timer_L3_MsOp_SendRec, 1, L3TimerKind_TempMobile, m);
  // Expires alongside SendRec, but with no API handle it adds no reason, so only SendRec reaches
  // RunOperation.
  l3.Raw_Timer_Start(m->timers[1], Timer_L3_MsOp_Wait_Resp_Api, 1, L3TimerKind_TempMobile, m);  // no API handle
  Tick(2);
  EXPECT_EQ(l3.reasons, std::vector<eSequenceReason>{SequenceReason_Timer_SendRec});
  EXPECT_EQ(m->operation.ulUMacHandle, 0u);
  PendingEntry e{};
  EXPECT_EQ(Raw_Pending_Lookup(inst->umac_pending, 55, e), nullptr);
}

// Ticks run two per frame, so 500 frames is 1000 counts. At 998 the record survives; at 1000 it is
// freed even though an operation is active. It is returned to the head of the free list with its
// operation cleared.
TEST_F(L3Fixture, TempMobileLivesFiveHundredFramesAfterItsLastUseEvenWithAnOperation) {
  Tick(0);
  L3MobileRecord* m = l3.Raw_Mobile_Get(Mobile(7), true);
  m->operation.eOperation = 3;
  Tick(998);
  EXPECT_EQ(l3.Raw_Mobile_Search(Mobile(7), inst->temp_table), m);
  EXPECT_TRUE(l3.Raw_Mobile_HasOperation(*m));
  Tick(1000);
  EXPECT_TRUE(port.Traced(2, "### Timer_L3_Ms_Temp_LiveTime: But activity..."));
  EXPECT_EQ(inst->temp_table.active_head, 0u);
  EXPECT_EQ(m->marker, kRecordMarker);
  EXPECT_EQ(m->operation.eOperation, 0);
  EXPECT_EQ(inst->temp_table.free_head, l3.Offset(m));
}

// Duration 1 started at tick 0 ends at tick 2; HasOperation counts the timer only while at least
// two ticks remain, so it is false at tick 1.
TEST_F(L3Fixture, HasOperationNeedsTwoTicksToGo) {
  Tick(0);
  L3MobileRecord* m = l3.Raw_Mobile_Add(Mobile(3), inst->permanent_table);
  l3.Raw_Timer_Start(m->timers[3], 3, 1, L3TimerKind_PermanentMobile, m);  // 2 ticks
  EXPECT_TRUE(l3.Raw_Mobile_HasOperation(*m));
  inst->slot_tick = 1;
  EXPECT_FALSE(l3.Raw_Mobile_HasOperation(*m));
}

TEST_F(L3Fixture, FullTablesGiveUpTheLeastRecentlyUsedAndAMissIsNoReset) {
  for (std::uint32_t id = 1; id <= 16; ++id) ASSERT_NE(l3.Raw_Mobile_Get(Mobile(id), true), nullptr);
  // A hit moves the record to the head of the active list; a miss schedules no reset.
  ASSERT_NE(l3.Raw_Mobile_Search(Mobile(1), inst->temp_table), nullptr);  // 1 is now the most recent
  EXPECT_EQ(l3.Raw_Mobile_Search(Mobile(99), inst->temp_table), nullptr);
  EXPECT_EQ(inst->general_timer.kind, 0u);  // no reset scheduled
  // The table holds 16, so adding 17 evicts the tail, 2, and puts 17 at the head ahead of 1.
  L3MobileRecord* r17 = l3.Raw_Mobile_Get(Mobile(17), true);
  ASSERT_NE(r17, nullptr);
  std::vector<std::uint32_t> ids = ActiveIds(inst->temp_table);
  ASSERT_EQ(ids.size(), 16u);
  EXPECT_EQ(ids.front(), 17u);
  EXPECT_EQ(ids[1], 1u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 2u), 0);  // the one used longest ago
  EXPECT_TRUE(port.Traced(2, "Raw_Mobile_Add(): No free 'DataType_Temp' instances, delete oldest instance!"));
  // A fresh record starts with slot 255.
  EXPECT_EQ(r17->slot, 255);
  EXPECT_EQ(r17->marker, kRecordMarker);

  // Thirteen adds into 12 permanent records: 101 is evicted, leaving 113 at the head down to 102.
  for (std::uint32_t id = 101; id <= 113; ++id) ASSERT_NE(l3.Raw_Mobile_Add(Mobile(id), inst->permanent_table), nullptr);
  ids = ActiveIds(inst->permanent_table);
  ASSERT_EQ(ids.size(), 12u);
  EXPECT_EQ(ids.front(), 113u);
  EXPECT_EQ(ids.back(), 102u);
  EXPECT_TRUE(port.Traced(2, "Raw_Mobile_Add(): No free 'DataType_Permanent' instances, delete oldest instance!"));
  EXPECT_EQ(inst->general_timer.kind, 0u);
}

TEST_F(L3Fixture, GroupTableMarkersGatewayNumbersAndRecycling) {
  GroupEntry g{};
  g.address.kind = 3;
  g.address.network = kSite;
  g.address.id = 0xFFFEC0;
  g.address.number = 4;
  g.address.digits[0] = 0x12;
  g.address.digits[1] = 0x34;
  // Kind 3 with number 4 and digits 0x12, 0x34 is stored as id 1234, with number and digits
  // zeroed.
  L3GroupRecord* r = l3.Raw_Group_Add(g, inst->group_table);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->marker, kRecordMarker);
  EXPECT_EQ(r->group.address.id, 1234u);
  EXPECT_EQ(r->group.address.number, 0);
  EXPECT_EQ(r->group.address.digits[0], 0);
  // 32 more groups on top of the first give 33 adds into 32 records, so the oldest, id 1234, is
  // replaced.
  for (std::uint32_t id = 2; id <= 33; ++id) {
    GroupEntry e{};
    e.address = Mobile(id);
    e.address.kind = 3;
    ASSERT_NE(l3.Raw_Group_Add(e, inst->group_table), nullptr);
  }
  GroupEntry first{};
  first.address = Mobile(1234);
  first.address.kind = 3;
  EXPECT_EQ(l3.Raw_Group_Search(first, inst->group_table), nullptr);  // the 33rd replaced it
  GroupEntry second = first;
  second.address.id = 2;
  EXPECT_NE(l3.Raw_Group_Search(second, inst->group_table), nullptr);
  EXPECT_EQ(inst->general_timer.kind, 0u);
}

TEST_F(L3Fixture, ServiceCheckUsesTheSecondSetForBit63) {
  L3MobileRecord* m = l3.Raw_Mobile_Add(Mobile(5), inst->temp_table);
  // Masks 0x3 and 0x13 are checked against low bits 0x0F: 0x3 passes, and 0x13 fails on bit 4.
  m->data.originate = {0x0F, 0};
  m->data.originate_alt = {0x01, 0x80000000u};
  EXPECT_TRUE(CBowline_L3::Raw_Mobile_IsServiceAllowed(*m, 0x3, 0));
  EXPECT_FALSE(CBowline_L3::Raw_Mobile_IsServiceAllowed(*m, 0x13, 0));
  // High bit 0x80000000 is bit 63, which selects originate_alt; clearing its high word then
  // refuses the same mask.
  EXPECT_TRUE(CBowline_L3::Raw_Mobile_IsServiceAllowed(*m, 0x1, 0x80000000u));
  m->data.originate_alt.high = 0;
  EXPECT_FALSE(CBowline_L3::Raw_Mobile_IsServiceAllowed(*m, 0x1, 0x80000000u));
}

TEST_F(L3Fixture, AReloadedRecordKeepsItsListsAndTimers) {
  Tick(0);
  for (std::uint32_t id = 1; id <= 3; ++id) l3.Raw_Mobile_Get(Mobile(id), true);
  // Offset links make a byte copy usable by a second handler without touching the first block.
  auto copy = std::make_unique<L3Instance>(*inst);  // a token file read back elsewhere
  test::FakePort port2;
  Recording reloaded{port2, copy.get()};
  EXPECT_EQ(reloaded.Raw_Mobile_Search(Mobile(2), copy->temp_table)->data.address.id, 2u);
  // The three records date from tick 0, so moving the copy to 998 and ticking 1000 expires all of
  // them.
  copy->slot_tick = 998;
  UMacMsg tick{};
  tick.w[0] = UMacMsgType_Ind_Slot;
  tick.w[2] = 1000;
  reloaded.L3_HandleMsg_UMac(tick);
  EXPECT_EQ(copy->temp_table.active_head, 0u);  // all three lived out their time
  EXPECT_NE(inst->temp_table.active_head, 0u);  // the original is untouched
}

}  // namespace
}  // namespace bowline
