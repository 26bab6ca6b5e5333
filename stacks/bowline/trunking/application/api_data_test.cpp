/*
 * Tests the application data block that the trunking API keeps inside its Instance area: its
 * initialisation, the mobile and group tables with their least-recently-used order, the timer
 * dispatch on slot-tick indications, the single call record and the poll status words. Each
 * fixture gives a `RecordingApi` a zero-initialised `ApiData` and a fake port, and then
 * initialises it. Time moves only through `Tick`, which feeds a timer indication to
 * `L3_HandleMsg_L3`. Layer 3 requests are read back from `port.l3`. Tables and lists are walked by
 * offsets that `api.At` turns back into records.
 */
#include "stacks/bowline/trunking/application/api_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stacks/bowline/shell/records.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"
#include "stacks/bowline/trunking/layer3/fake_port.h"

namespace bowline {
namespace {
// Kept apart from the other test sources compiled in the same unit.
namespace api_data_test {

// The block is placed in a fixed area, so growing `ApiData` past `kApiAreaBytes` must fail the
// build rather than overrun what follows it.
static_assert(sizeof(ApiData) <= kApiAreaBytes, "the application data fits its area of the Instance block");

// The fixture writes this as the saved configuration's system code, and `Addr` uses it as the
// default network, so addresses built without a network count as the site's own.
constexpr std::uint16_t kSite = 0x0567;

// Counts what reaches the steps of the call handling.
class RecordingApi : public CBowline_ApiSimple {
 public:
  using CBowline_ApiSimple::CBowline_ApiSimple;
  // Counts the calls to the overridden end step, so tables can check how many expiries asked for
  // the call to end.
  unsigned end_requests = 0;
  // Counts set-up builds; the ringing rows expect one when the device is the called party.
  unsigned setup_requests = 0;
  // Return value of the set-up step; the row "no set-up posted" sets it false to reach the path
  // that cancels and frees the call.
  bool setup_posts = true;

 protected:
  void Raw_Call_RequestEnd(ApiCallRecord&) override { ++end_requests; }
  // Stands in for building the point-to-point set-up request, so no set-up message reaches the
  // port.
  bool Raw_Build_P2pCallSetupRequest(ApiCallRecord&) override {
    ++setup_requests;
    return setup_posts;
  }
};

struct ApiFixture : ::testing::Test {
  // Held on the heap and shared by pointer with `api`, so tests can change the block directly
  // between calls.
  std::unique_ptr<ApiData> data = std::make_unique<ApiData>();
  test::FakePort port;
  // Declared after `data` and `port` because it binds to both, and members are built in
  // declaration order.
  RecordingApi api{port, data.get()};

  // The configuration fields are written after the initialisation. The forced-reset test relies on
  // them: the resent `Req_Cfg` has to carry handle 31.
  ApiFixture() {
    api.Raw_Init_Api(false);
    reinterpret_cast<L3ReqCfg*>(data->saved_cfg)->system_code = kSite;
    reinterpret_cast<L3ReqCfg*>(data->saved_cfg)->type = BowlineL3MsgType_Req_Cfg;
    reinterpret_cast<L3ReqCfg*>(data->saved_cfg)->handle = 31;
  }
  // Puts the slot tick in word 2 of a timer indication. Timer durations count from the tick of the
  // last indication; a duration of 4 started at tick T expires by T + 8.
  void Tick(std::uint32_t tick) {
    BowlineL3Msg m{};
    m.w[0] = BowlineL3MsgType_Ind_Timer;
    m.w[2] = tick;
    api.L3_HandleMsg_L3(m);
  }
  // An address with the site network unless one is given. The `kind` numbers follow the tests: 1
  // for mobiles, 2 for dispatchers, 3 and 4 for groups.
  static DmrAddress Addr(std::uint8_t kind, std::uint32_t id, std::uint16_t network = kSite) {
    DmrAddress a{};
    a.kind = kind;
    a.network = network;
    a.id = id;
    return a;
  }
  // Follows `next` offsets from the used head. `At` gives nullptr for offset 0, which ends the
  // walk. The front is the most recently used record.
  std::vector<std::uint32_t> UsedIds() {
    std::vector<std::uint32_t> ids;
    for (auto* r = api.At(data->mobile_table.used_head); r != nullptr; r = api.At(r->next)) ids.push_back(r->data.address.id);
    return ids;
  }
  // A pending general reset shows as a running `general_reset` timer.
  bool ResetScheduled() { return api.Timers().Running(data->general_reset); }
};

// A forced re-initialisation keeps `slot_tick` (300), sets the version words, fills `uplink_hz`
// with all-ones and empties the mobile table. The free list then starts at `mobiles[0]`. Each
// record carries the marker, its own index and the table type.
TEST_F(ApiFixture, InitialisationKeepsTheTickAndSetsUpBothTables) {
  data->slot_tick = 300;
  api.Raw_Mobile_Add(Addr(1, 5));
  api.Raw_Init_Api(true);
  EXPECT_EQ(data->version, 100u);
  EXPECT_EQ(data->slot_tick, 300u);
  EXPECT_EQ(data->status.w[ulVersion], 1u);
  EXPECT_EQ(reinterpret_cast<L3ReqCfg*>(data->saved_cfg)->uplink_hz[23], 0xFFFFFFFFu);
  EXPECT_EQ(data->mobile_table.used_head, 0u);
  EXPECT_EQ(data->mobile_table.free_head, api.Offset(&data->mobiles[0]));
  EXPECT_EQ(data->mobiles[63].marker, kApiRecordMarker);
  EXPECT_EQ(data->mobiles[63].index, 63u);
  EXPECT_EQ(data->mobiles[63].table_type, 2);
  // Group records that were never used keep the fresh marker, unlike the in-use all-call groups
  // checked below.
  EXPECT_EQ(data->groups[3].marker, kApiGroupFreshMarker);
  // The three all-call groups, most recently added first.
  const char* names[] = {"ALLMSID", "ALLMSIDZ", "ALLMSIDL"};
  const std::uint32_t ids[] = {kAllMsId, kAllMsIdZ, kAllMsIdL};
  // The group table starts with exactly the three all-call groups. The last one added stands
  // first, so ALLMSIDL, added first, is the oldest.
  const ApiGroupRecord* g = api.At<ApiGroupRecord>(data->group_table.used_head);
  for (int k = 0; k < 3; ++k, g = api.At<ApiGroupRecord>(g->next)) {
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->marker, kApiRecordMarker);
    EXPECT_EQ(g->group.address.kind, 4);
    EXPECT_EQ(g->group.address.network, 0xFFFF);
    EXPECT_EQ(g->group.address.id, ids[k]);
    EXPECT_STREQ(g->group.address.name, names[k]);
    EXPECT_EQ(g->group.terminators, 4);
  }
  // After three steps the walk must end, so no other group is present.
  EXPECT_EQ(g, nullptr);
}

// In the configuring state the armed reset sends `Req_Disable` and then resends the saved
// configuration on its own handle 31 with `self_sync` set. It also marks `in_loop`.
TEST_F(ApiFixture, ForcedResetResendsTheConfigurationFirstAndReinitialisesSecond) {
  data->status.w[ulWorkState] = kWorkStateConfiguring;
  api.ArmForceReset();
  Tick(10);
  ASSERT_EQ(port.l3.size(), 2u);
  EXPECT_EQ(port.l3[0].w[0], BowlineL3MsgType_Req_Disable);
  EXPECT_NE(port.l3[0].w[1], 0u);
  EXPECT_EQ(port.l3[1].w[0], BowlineL3MsgType_Req_Cfg);
  EXPECT_EQ(port.l3[1].w[1], 31u);  // it keeps its handle
  EXPECT_EQ(L3MsgAs<L3ReqCfg>(port.l3[1]).self_sync, 1);
  EXPECT_EQ(data->in_loop, 1);
  // A mobile added now shows that the second reset clears the mobile table.
  api.Raw_Mobile_Add(Addr(1, 9));
  // No confirm: the configuration timer ends in a second forced reset.
  api.Raw_Timer_Start(data->general_cfg, Timer_Api_General_Request_Cfg, 333, ApiTimerClass_General, nullptr);
  // The configuration timer was started with 333 after tick 10, so it expires at 10 + 2 × 333 =
  // 676. At tick 674 nothing is sent yet.
  Tick(10 + 664);
  EXPECT_TRUE(port.l3.size() == 2u);
  Tick(10 + 666);
  ASSERT_EQ(port.l3.size(), 3u);
  EXPECT_EQ(port.l3[2].w[0], BowlineL3MsgType_Req_Disable);
  // Without a confirm, the second reset only disables and re-initialises. The work state returns
  // to 0, `in_loop` is cleared, and `slot_tick` keeps the expiry tick 676.
  EXPECT_EQ(data->status.w[ulWorkState], 0u);
  EXPECT_EQ(data->in_loop, 0);
  EXPECT_EQ(data->mobile_table.used_head, 0u);
  EXPECT_EQ(data->slot_tick, 676u);
}

// Straight after initialisation, the armed reset sends only `Req_Disable` and no configuration.
TEST_F(ApiFixture, ADisabledStackIsOnlyDisabledByTheFirstReset) {
  api.ArmForceReset();
  Tick(2);
  ASSERT_EQ(port.l3.size(), 1u);
  EXPECT_EQ(port.l3[0].w[0], BowlineL3MsgType_Req_Disable);
  // The armed flag is cleared by its first use, so a later tick sends nothing.
  Tick(4);  // the flag is consumed
  EXPECT_EQ(port.l3.size(), 1u);
}

// Handling the scheduled internal reset ends that timer pass. The mobile timer that is already due
// stays running until the tick at 2, where it reports result kind 1.
TEST_F(ApiFixture, TheResetEndsThePassAndLaterExpiriesWaitForTheNextTick) {
  ApiMobileRecord* m = api.Raw_Mobile_Add(Addr(1, 7));
  m->front_handle = 44;
  api.ScheduleInternalReset();
  api.Raw_Timer_Start(m->timers[5], Timer_API_Ms_CommandReg, 0, ApiTimerClass_Mobile, m);
  Tick(0);
  EXPECT_EQ(data->status.w[ulResult_Present], 0u);
  EXPECT_TRUE(api.Timers().Running(m->timers[5]));
  Tick(2);
  EXPECT_EQ(data->status.w[ulResult_Present], 1u);
}

// Three timers that cannot be dispatched: class 0, the unknown class 9, and a mobile-class timer
// whose context is a group whose marker was cleared. The test expects two check failures, an empty
// timer list and no result.
TEST_F(ApiFixture, TimersOfNoClassOrAForeignContextAreDroppedSafely) {
  api.Raw_Timer_Start(data->general_cfg, 1, 0, 0, nullptr);  // class 0
  api.Raw_Timer_Start(data->mobiles[3].timers[5], 5, 0, 9, nullptr);  // an unknown class
  ApiGroupRecord* g = api.At<ApiGroupRecord>(data->group_table.used_head);
  api.Raw_Timer_Start(data->mobiles[4].timers[6], 6, 0, ApiTimerClass_Mobile, g);  // no mobile marker there
  g->marker = 0;
  Tick(0);
  EXPECT_EQ(api.check_failures(), 2u);
  EXPECT_EQ(data->timer_list.head, 0u);
  EXPECT_EQ(data->status.w[ulResult_Present], 0u);
}

// Each mobile request timer reports "no answer" (result 2) with its own result kind. The command
// and paging timers use the mobile's front handle 55. The DGNA timer uses `dgna_front_handle` 66
// and drops the pending entry of `dgna_l3_handle` 606 instead of 505.
TEST_F(ApiFixture, MobileTimersReportNoAnswer) {
  struct Row {
    std::uint32_t id;
    std::uint32_t kind;
    std::uint32_t handle;
  };
  data->dgna_front_handle = 66;
  data->dgna_l3_handle = 606;
  for (const Row& r : {Row{Timer_API_Ms_CommandReg, 1, 55}, Row{Timer_API_Ms_PagingReq, 2, 55},
                       Row{Timer_API_Ms_DGNAReq, 4, 66}}) {
    ApiMobileRecord* m = api.Raw_Mobile_Get(Addr(1, 7), true);
    m->front_handle = 55;
    m->pending_handle = 505;
    // The pending ring is rebuilt for each row, so every row finds both handles present before its
    // expiry.
    data->pending = PendingRing{};
    Raw_Pending_Add(data->pending, 505, 13, 0);
    Raw_Pending_Add(data->pending, 606, 18, 0);
    api.Raw_Timer_Start(m->timers[r.id], r.id, 4, ApiTimerClass_Mobile, m);
    Tick(data->slot_tick + 8);
    EXPECT_EQ(data->status.w[ulResult_Present], r.kind);
    EXPECT_EQ(data->status.w[ulResult_Handle], r.handle);
    EXPECT_EQ(data->status.w[ulResult], 2u);
    PendingEntry e{};
    EXPECT_EQ(Raw_Pending_Lookup(data->pending, r.id == Timer_API_Ms_DGNAReq ? 606 : 505, e), nullptr);
    // The expiry removes the ring entry but leaves the record's handle field as it was.
    EXPECT_EQ(m->pending_handle, 505u);  // the field keeps its value
  }
}

// Sixty-four adds fill the mobile table; the last added stands at the front.
TEST_F(ApiFixture, MobileTableLruAndAMissInAFullTableSchedulesTheReset) {
  for (std::uint32_t id = 1; id <= 64; ++id) ASSERT_NE(api.Raw_Mobile_Add(Addr(1, id)), nullptr);
  EXPECT_EQ(UsedIds().front(), 64u);
  // A hit moves the record to the front, so id 3 leads and id 1 stays the oldest.
  ASSERT_NE(api.Raw_Mobile_Search(Addr(1, 3, 0xFFFF)), nullptr);  // 0xFFFF is the own network
  EXPECT_EQ(UsedIds().front(), 3u);
  EXPECT_EQ(UsedIds().back(), 1u);
  EXPECT_FALSE(ResetScheduled());
  // A miss that walks the full table schedules the general reset, while the search itself returns
  // nullptr.
  EXPECT_EQ(api.Raw_Mobile_Search(Addr(1, 99)), nullptr);
  EXPECT_TRUE(ResetScheduled());
  // The reset timer is stopped so the next check shows that a failed create schedules it again.
  api.Raw_Timer_Stop(data->general_reset, false);
  // With the table full, a create returns no record and recycles nothing, so the used list keeps
  // 64 entries.
  EXPECT_EQ(api.Raw_Mobile_Get(Addr(1, 100), true), nullptr);  // full: no record, a reset
  EXPECT_TRUE(ResetScheduled());
  EXPECT_EQ(UsedIds().size(), 64u);
}

// A table with room: missing an id, or matching the id on another network, returns nullptr without
// scheduling a reset.
TEST_F(ApiFixture, AMissInAPartlyFilledTableIsPlain) {
  api.Raw_Mobile_Add(Addr(1, 1));
  EXPECT_EQ(api.Raw_Mobile_Search(Addr(1, 2)), nullptr);
  EXPECT_EQ(api.Raw_Mobile_Search(Addr(1, 1, 0x999)), nullptr);  // another network
  EXPECT_FALSE(ResetScheduled());
  ApiMobileRecord* m = api.Raw_Mobile_Search(Addr(1, 1));
  ASSERT_NE(m, nullptr);
  // Records can also be found by their handle.
  EXPECT_EQ(api.Raw_Mobile_Search(m->handle), m);
  // Removal puts the record at the head of the free list and keeps its marker, unlike the fresh
  // marker of never-used group records.
  api.Raw_Mobile_Remove(*m);
  EXPECT_EQ(data->mobile_table.used_head, 0u);
  EXPECT_EQ(data->mobile_table.free_head, api.Offset(m));
  EXPECT_EQ(m->marker, kApiRecordMarker);
}

// The 253 added groups plus the three all-call groups fill all 256 group records, up to
// `groups[255]`.
TEST_F(ApiFixture, GroupTableRecyclesTheLeastRecentlyUsed) {
  for (std::uint32_t id = 1; id <= 253; ++id) ASSERT_NE(api.Raw_Group_AddDefault(id), nullptr);
  EXPECT_EQ(data->groups[255].marker, kApiRecordMarker);
  // Touching group 1 saves it from recycling.
  ASSERT_NE(api.Raw_Group_Search(Addr(3, 1)), nullptr);   // group 1 is now recent
  // A full table recycles its least recently used record, here ALLMSIDL. The new record takes the
  // name "Gr.<id>".
  ApiGroupRecord* g = api.Raw_Group_AddDefault(1000);     // the 257th
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->group.address.name, "Gr.1000");
  EXPECT_EQ(api.Raw_Group_Search(Addr(4, kAllMsIdL, 0xFFFF)), nullptr);  // the oldest went
  // The search for the recycled group walked the whole full table and missed, which schedules the
  // reset.
  EXPECT_TRUE(ResetScheduled());  // that miss walked the whole full table
  EXPECT_NE(api.Raw_Group_Search(Addr(3, 1)), nullptr);
}

// Only the low byte of each settings value is used. For example, `TV_Inactive` 0x107 gives
// `inactive_s` 7.
TEST_F(ApiFixture, NewGroupsTakeTheCallParametersOfTheSettingsByTheirLowByte) {
  stk::stBowlineSettings settings{};
  settings.Timer.TV_Inactive = 0x107;
  settings.Timer.T_Call_Late_Entry = 9;
  settings.Constants.Call_Terminator_Nr = 6;
  settings.Constants.Call_Clear_Nr = 2;
  settings.Constants.Call_Header_Nr = 3;
  CBowline_ApiSimple with_settings{port, data.get(), &settings};
  const ApiGroupRecord* g = with_settings.Raw_Group_AddDefault(77);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->group.inactive_s, 7);
  EXPECT_EQ(g->group.late_entry_s, 9);
  EXPECT_EQ(g->group.terminators, 6);
  EXPECT_EQ(g->group.clears, 2);
  EXPECT_EQ(g->group.headers, 3);
  // Without a settings record, new groups get 5, 4, 4, 4 and 1.
  const ApiGroupRecord* plain = api.Raw_Group_AddDefault(78);  // no settings record: the defaults
  EXPECT_EQ(plain->group.inactive_s, 5);
  EXPECT_EQ(plain->group.late_entry_s, 4);
  EXPECT_EQ(plain->group.terminators, 4);
  EXPECT_EQ(plain->group.clears, 4);
  EXPECT_EQ(plain->group.headers, 1);
}

// A PSTN-gateway group stored with digits is expected to be found by id 4711. A
// dispatcher-numbered group is expected to be found by a dispatcher address of another id.
TEST_F(ApiFixture, DispatchersAndNumbersMatchGroups) {
  GroupEntry e{};
  e.address = Addr(3, kGatewayPstn);
  e.address.number = 6;
  const std::uint8_t digits[3] = {0x01, 0x47, 0x11};
  std::memcpy(e.address.digits, digits, 3);
  api.Raw_Group_Add(e);
  EXPECT_NE(api.Raw_Group_Search(Addr(3, 4711)), nullptr);
  GroupEntry d{};
  d.address = Addr(3, 88);
  d.address.number = DmrNumberType_Disp | 1;
  api.Raw_Group_Add(d);
  ApiGroupRecord* hit = api.Raw_Group_Search(Addr(2, 5));
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->group.address.id, 88u);
}

// A new mobile starts with status 1. Before registration only the `Reg` bit (0x1) passes, and
// `Call_Indiv` (0x200) does not.
TEST_F(ApiFixture, ServiceRulesByRegistrationAndStatus) {
  ApiMobileRecord* m = api.Raw_Mobile_Add(Addr(1, 5));
  EXPECT_EQ(m->data.ulMobileStatus, 1u);
  EXPECT_TRUE(api.Raw_Mobile_ServiceAllowed(m, 0x1, 0));        // _Reg
  EXPECT_FALSE(api.Raw_Mobile_ServiceAllowed(m, 0x200, 0));     // a call before registering
  m->eMobileRegState = RegisterState_RegisteredState;
  m->data.ulMobileStatus |= MobileStatus_Type_MsRegistered;
  EXPECT_TRUE(api.Raw_Mobile_ServiceAllowed(m, 0x200, 0));
  // Adding `IpA` (0x10) fails because every requested bit must be in the allowed mask.
  EXPECT_FALSE(api.Raw_Mobile_ServiceAllowed(m, 0x200 | 0x10, 0));  // one bit outside the mask
  // A stunned mobile may still de-register (0x2). `Call_ALS` stays supported, while an individual
  // call is refused.
  m->data.ulMobileStatus = MobileStatus_Type_MsStuned | MobileStatus_Type_MsRegistered;
  EXPECT_FALSE(api.Raw_Mobile_ServiceAllowed(m, 0x200, 0));
  EXPECT_TRUE(api.Raw_Mobile_ServiceAllowed(m, 0x2, 0));
  EXPECT_TRUE(api.Raw_Mobile_ServiceSupported(m, 0x20000000u, 0));  // _Call_ALS while stunned
  m->eMobileRegState = 0;
  // A killed mobile may not even register, and a null record is refused.
  m->data.ulMobileStatus = MobileStatus_Type_MsKilled;
  EXPECT_FALSE(api.Raw_Mobile_ServiceAllowed(m, 0x1, 0));
  EXPECT_FALSE(api.Raw_Mobile_ServiceAllowed(nullptr, 0x1, 0));
}

// The call record is set up as a simplex talking call from the dispatcher to mobile 1234, with
// handle 71.
struct CallFixture : ApiFixture {
  ApiCallRecord* call = nullptr;
  CallFixture() {
    data->dispatcher = Addr(2, 900);
    call = api.Raw_Call_New(71);
    call->calling = data->dispatcher;
    call->called = Addr(1, 1234);
    call->destination = call->called;
    call->call_type = 2;
    call->eCallState = CallState_Talking_Simplex;
  }
};

TEST_F(CallFixture, OneRecordAndItsHandlesAndTimers) {
  // There is one call record, so a second `Raw_Call_New` returns nullptr while the first is in
  // use.
  EXPECT_EQ(api.Raw_Call_New(72), nullptr);
  call->setup_handle = 501;
  Raw_Pending_Add(data->pending, 501, 14, 0);
  api.Raw_Timer_Start(call->timers[2], Timer_Api_Call_VoiceCallSetup, 67, ApiTimerClass_Call, call);
  api.Raw_Call_UpdatePollStatus_Call(call);
  EXPECT_EQ(data->status.w[ulVoiceCall_Present], 1u);
  EXPECT_EQ(api.Raw_Call_Find_From_Mobile(Addr(1, 1234, 0xFFFF)), call);
  EXPECT_EQ(api.Raw_Call_Find_From_Mobile(Addr(1, 1235)), nullptr);
  // Freeing stops the call's timers, drops its set-up handle from the pending ring and clears the
  // shown voice call. It also makes the record available again.
  api.Raw_Call_Free(call);
  EXPECT_EQ(call->in_use, 0);
  EXPECT_EQ(data->timer_list.head, 0u);
  PendingEntry e{};
  EXPECT_EQ(Raw_Pending_Lookup(data->pending, 501, e), nullptr);
  EXPECT_EQ(data->status.w[ulVoiceCall_Present], 0u);
  EXPECT_NE(api.Raw_Call_New(73), nullptr);
}

// What each call timer's expiry does, by the handles the call holds and its
// last Tx action.
TEST_F(CallFixture, CallTimerExpiries) {
  // Each row gives the timer slot, the handles the call holds, its last Tx action and who is
  // calling. The expected outcome is the handles cancelled, whether result kind 5 is reported,
  // whether the call is freed, and the end, set-up and check-failure counts.
  struct Row {
    const char* name;
    std::uint32_t id;
    std::uint32_t setup, indication, call_request;
    std::uint8_t last_tx;
    bool device_called, setup_posts;
    std::vector<std::uint32_t> cancels;
    bool result, freed;
    unsigned ends, setups, checks;
  };
  const std::vector<Row> rows = {
      {"request, layer 3 runs the call", 0, 0x30, 0x11, 0x12, 0, false, true, {}, false, false, 0, 0, 0},
      {"request not answered", 0, 0, 0x11, 0x12, 0, false, true, {0x11, 0x12}, true, true, 0, 0, 0},
      {"ringing, called mobile not answering", 1, 0, 0, 0x12, 0, false, true, {0x12}, true, true, 0, 0, 0},
      {"ringing at the device: it takes the call", 1, 0, 0x11, 0, 0, true, true, {}, false, false, 0, 1, 0},
      {"ringing at the device, no set-up posted", 1, 0, 0x11, 0, 0, true, false, {0x11}, false, true, 0, 1, 0},
      {"set-up, none sent", 2, 0, 0, 0, 0, false, true, {}, false, false, 0, 0, 0},
      {"set-up not confirmed", 2, 0x30, 0, 0, 0, false, true, {}, false, false, 1, 0, 0},
      {"push not confirmed", 3, 0x30, 0, 0, RequestTxAction_PTT_Push, false, true, {}, false, false, 1, 0, 0},
      {"release request, no set-up", 3, 0, 0, 0, RequestTxAction_PTT_ReleaseReq, false, true, {}, false, false, 0, 0, 0},
      {"call release not confirmed", 3, 0x30, 0, 0, RequestTxAction_Call_Release, false, true, {}, false, true, 0, 0, 0},
      {"Tx request without an action", 3, 0x30, 0, 0, RequestTxAction_None, false, true, {}, false, false, 0, 0, 1},
      {"an identifier without a name", 7, 0, 0x11, 0x12, 0, false, true, {}, false, false, 0, 0, 0},
  };
  // Every row frees and takes the same single record again, so each expiry starts from a fresh
  // call.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    api.Raw_Call_Free(call);
    port.l3.clear();
    data->status.w[ulResult_Present] = 0;
    api.end_requests = api.setup_requests = 0;
    api.setup_posts = r.setup_posts;
    const unsigned checks = api.check_failures();
    ASSERT_EQ(api.Raw_Call_New(71), call);
    call->call_type = 2;
    call->eCallState = CallState_Ringing;
    // "Device called" swaps the roles: the mobile calls and the dispatcher is the destination.
    call->calling = r.device_called ? Addr(1, 1234) : data->dispatcher;
    call->destination = r.device_called ? data->dispatcher : Addr(1, 1234);
    call->setup_handle = r.setup;
    call->indication_handle = r.indication;
    call->call_request_handle = r.call_request;
    call->last_tx_action = r.last_tx;
    // The slot is the id modulo 4, so id 7 uses slot 3.
    api.Raw_Timer_Start(call->timers[r.id % 4], r.id, 0, ApiTimerClass_Call, call);
    Tick(data->slot_tick + 2);
    std::vector<std::uint32_t> cancels;
    for (const BowlineL3Msg& m : port.l3) {
      // Each message sent must be a cancel with reason byte 39. Its word 1 holds the handle
      // cancelled.
      EXPECT_EQ(m.w[0], BowlineL3MsgType_Req_Cancel_Call);
      EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(m.w)[l3msg::kCancelReason], 39);
      cancels.push_back(m.w[1]);
    }
    EXPECT_EQ(cancels, r.cancels);
    EXPECT_EQ(data->status.w[ulResult_Present], r.result ? 5u : 0u);
    if (r.result) {
      EXPECT_EQ(data->status.w[ulResult_Handle], 71u);
      EXPECT_EQ(data->status.w[ulResult], 2u);
    }
    EXPECT_EQ(call->in_use == 0, r.freed);
    EXPECT_EQ(api.end_requests, r.ends);
    EXPECT_EQ(api.setup_requests, r.setups);
    // Check failures are counted from before the row, because the counter keeps growing across the
    // rows.
    EXPECT_EQ(api.check_failures() - checks, r.checks);
  }
  // A timer of a call record that is free again does nothing.
  api.Raw_Call_Free(call);
  port.l3.clear();
  // A call-class timer whose call record is free again sends nothing and reports nothing.
  api.Raw_Timer_Start(data->general_cfg, Timer_Api_Call_P2pCallRequest, 0, ApiTimerClass_Call, call);
  Tick(data->slot_tick + 2);
  EXPECT_TRUE(port.l3.empty());
  EXPECT_EQ(data->status.w[ulResult_Present], 0u);
}

// The speech Tx word by state and talker. A duplex call gives 3, and ringing and hang time give 0.
// A test tune shows its tone (12) unless speaker flag 0x80 is set, which gives 1. Other known
// talkers give 1, 2, 8 or 4.
TEST_F(CallFixture, SpeechTxStatusWords) {
  struct Row {
    std::uint8_t state, talker, tone, speaker;
    std::uint32_t word;
  };
  for (const Row& r : {Row{CallState_Talking_Duplex, 0, 0, 0, 3}, Row{CallState_Ringing, 0, 0, 0, 0},
                       Row{CallState_HangTime, 0, 0, 0, 0}, Row{CallState_Talking_Simplex, SourceOfSpeech_Test_Tune, 12, 0, 12},
                       Row{CallState_Talking_Simplex, SourceOfSpeech_Test_Tune, 12, 0x80, 1},
                       Row{CallState_Talking_Simplex, SourceOfSpeech_Ext, 0, 0, 1},
                       Row{CallState_Talking_Simplex, SourceOfSpeech_MsRecord, 0, 0, 2},
                       Row{CallState_Talking_Simplex, SourceOfSpeech_RePlay, 0, 0, 8},
                       Row{CallState_Talking_Simplex, SourceOfSpeech_AutoRecordRePlay, 0, 0, 4},
                       Row{CallState_Talking_Simplex, 9, 0, 0, 1}}) {
    call->eCallState = r.state;
    call->eReceiveTalker = r.talker;
    call->tone = r.tone;
    call->speaker_flags = r.speaker;
    api.Raw_Call_UpdatePollStatus_Call(call);
    EXPECT_EQ(data->status.w[ulVoiceCall_SpeechTxStatus], r.word) << int(r.state) << "/" << int(r.talker);
  }
  // Only talker 9, which is unknown, gives 1 and counts one check failure.
  EXPECT_EQ(api.check_failures(), 1u);  // the unknown talker
}

// A call of type 2 between two mobiles is not shown. Once it is type 1 with a PSTN called number,
// the handle, a destination of 23456 and the first phone character are shown.
TEST_F(CallFixture, AGroupCallBetweenMobilesIsShownAndNumbersGiveTheDestination) {
  call->calling = Addr(1, 5);
  call->destination = Addr(1, 6);
  api.Raw_Call_UpdatePollStatus_Call(call);
  EXPECT_EQ(data->status.w[ulVoiceCall_Present], 0u);
  call->call_type = 1;
  call->called = Addr(3, kGatewayPstn);
  call->called.number = 7;
  const std::uint8_t digits[4] = {0x01, 0x23, 0x45, 0x60};
  std::memcpy(call->called.digits, digits, 4);
  call->phone_call_type = 1;
  call->phone_chars[0] = '1';
  api.Raw_Call_UpdatePollStatus_Call(call);
  EXPECT_EQ(data->status.w[ulVoiceCall_Present], 1u);
  EXPECT_EQ(data->status.w[ulVoiceCall_Handle], 71u);
  EXPECT_EQ(data->status.w[ulVoiceCall_DestinationSsi], 23456u);
  EXPECT_EQ(data->status.w[ulVoiceCall_PhoneCallNumber], std::uint32_t{'1'});
}

// A refusal with a dispatcher number shows kind 2 and phone call type 4. Of its 30 digits only the
// first 24 are shown, and digit 13 is left out, so the string keeps 23 characters.
TEST_F(ApiFixture, RefusalReportIsShownOnlyWithoutACall) {
  DmrAddress a = Addr(1, kGatewayDispatcher);
  a.number = DmrNumberType_Disp | 30;
  for (unsigned k = 0; k < 30; ++k) SetDigit(a, k, k == 2 ? 13 : k % 10);
  api.Raw_Call_ReportRefusal(36, 2, a);
  const std::uint32_t* w = data->status.w;
  EXPECT_EQ(w[ulVoiceCall_Present], 2u);
  EXPECT_EQ(w[ulVoiceCall_Handle], 36u);
  EXPECT_EQ(w[ulVoiceCall_DestinationSsi], kGatewayDispatcher);
  EXPECT_EQ(w[ulVoiceCall_PhoneCallType], 4u);
  std::string shown;
  for (unsigned k = 0; k < 24 && w[ulVoiceCall_PhoneCallNumber + k] != 0; ++k) {
    shown.push_back(static_cast<char>(w[ulVoiceCall_PhoneCallNumber + k]));
  }
  EXPECT_EQ(shown, "01345678901234567890123");  // the first 24 digits, the unknown one skipped
  // While a refusal or call is shown, a new report leaves the words as they are.
  api.Raw_Call_ReportRefusal(37, 1, Addr(1, 5));
  EXPECT_EQ(w[ulVoiceCall_Handle], 36u);  // while shown, nothing changes
  data->status.w[ulVoiceCall_Present] = 0;
  // With the shown kind cleared, a mobile address gives type 0 and no number.
  api.Raw_Call_ReportRefusal(37, 1, Addr(1, 5));
  EXPECT_EQ(w[ulVoiceCall_PhoneCallType], 0u);
  EXPECT_EQ(w[ulVoiceCall_PhoneCallNumber], 0u);
}

// One poll hands out the result, the SDS part and the voice call, then clears them in the block.
// The next poll shows them as 0 while `ulWorkState` stays.
TEST_F(ApiFixture, PollHandsOutOneShotPartsOnce) {
  std::uint32_t out[kStatusWords];
  data->status.w[ulWorkState] = 4;
  data->status.w[ulResult_Present] = 3;
  data->status.w[ulResult_Handle] = 12;
  data->status.w[ulResult] = 1;
  data->status.w[ulSdsIndication_Present] = 1;
  data->status.w[ulSds_Text] = 'A';
  api.Raw_Call_ReportRefusal(36, 2, Addr(1, 5));
  api.API_Poll_Status(out);
  EXPECT_EQ(out[ulResult_Present], 3u);
  EXPECT_EQ(out[ulResult_Handle], 12u);
  EXPECT_EQ(out[ulSds_Text], std::uint32_t{'A'});
  EXPECT_EQ(out[ulVoiceCall_Present], 2u);
  api.API_Poll_Status(out);
  EXPECT_EQ(out[ulWorkState], 4u);
  EXPECT_EQ(out[ulResult_Present], 0u);
  EXPECT_EQ(out[ulResult_Handle], 0u);
  EXPECT_EQ(out[ulSdsIndication_Present], 0u);
  EXPECT_EQ(out[ulSds_Text], 0u);
  EXPECT_EQ(out[ulVoiceCall_Present], 0u);
  EXPECT_EQ(out[ulVoiceCall_Handle], 0u);
  // An unchanged record is handed out as it is, nothing cleared.
  data->status.w[ulResult_Present] = 5;
  data->last_status = data->status;
  api.API_Poll_Status(out);
  api.API_Poll_Status(out);
  EXPECT_EQ(out[ulResult_Present], 5u);
}

// The mobile shown is the given one if it is registered. Otherwise it is 11, the most recently
// added registered mobile.
TEST_F(ApiFixture, MobileUnderTestIsTheGivenOrTheMostRecentRegisteredMobile) {
  ApiMobileRecord* device = api.Raw_Mobile_Add(Addr(2, 900));
  device->eMobileRegState = RegisterState_RegisteredState;
  ApiMobileRecord* older = api.Raw_Mobile_Add(Addr(1, 10));
  older->eMobileRegState = RegisterState_RegisteredState;
  ApiMobileRecord* newer = api.Raw_Mobile_Add(Addr(1, 11));
  newer->eMobileRegState = RegisterState_RegisteredState;
  for (unsigned k = 0; k < 8; ++k) newer->data.groups[k] = 100 + k;
  // Flag index 2 marks 102 as the selected group. The scanned words skip it among the first seven
  // entries, so 100, 101, 103 to 106 fill six words and the seventh stays 0.
  newer->data.group_flags[2] = kGroupFlagSelected;
  ApiMobileRecord* unregistered = api.Raw_Mobile_Add(Addr(1, 12));
  api.Raw_Call_UpdatePollStatus_Mobile(unregistered);
  const std::uint32_t* w = data->status.w;
  EXPECT_EQ(w[ulMobile_DataPresent], 1u);
  EXPECT_EQ(w[ulMobile_Ssi], 11u);
  EXPECT_EQ(w[ulMobile_SelectedGroup], 102u);
  EXPECT_EQ(w[ulMobile_ScannedGroups], 100u);
  EXPECT_EQ(w[ulMobile_ScannedGroups + 2], 103u);
  EXPECT_EQ(w[ulMobile_ScannedGroups + 5], 106u);
  EXPECT_EQ(w[ulMobile_ScannedGroups + 6], 0u);  // only the first seven entries
  api.Raw_Call_UpdatePollStatus_Mobile(device);
  EXPECT_EQ(w[ulMobile_Ssi], 900u);  // a given registered mobile, whatever its kind
  for (ApiMobileRecord* m : {older, newer}) m->eMobileRegState = 0;
  // With no mobile given and none registered, nothing is shown.
  api.Raw_Call_UpdatePollStatus_Mobile(nullptr);
  EXPECT_EQ(w[ulMobile_DataPresent], 0u);
  EXPECT_EQ(w[ulMobile_Ssi], 0u);
}

}  // namespace api_data_test
}  // namespace
}  // namespace bowline
