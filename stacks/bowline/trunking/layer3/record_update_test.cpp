/*
 * Tests how layer 3 brings mobile and talkgroup records up to date from the application layer's
 * answers. The fixture owns an instance and a fake port and builds a `Recording` layer on them.
 * `Recording` logs each operation run instead of running it, so a test can see which record a
 * timer reached. `Tick` drives time with slot indications. Each test first sets up records,
 * pending requests and timers through the layer's raw calls, then checks the tables, timers and
 * pending rings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "stacks/bowline/trunking/layer3/dmr_address.h"
#include "stacks/bowline/trunking/layer3/fake_port.h"
#include "stacks/bowline/trunking/layer3/l3_instance.h"

namespace bowline {
namespace {

// The same value is written as the configured system code and as the network of every test
// address, so the two match.
constexpr std::uint16_t kSite = 0x2345;

// Records which record each operation timer reached.
class Recording : public CBowline_L3 {
 public:
  using CBowline_L3::CBowline_L3;
  // Each (record, reason) pair handed to `RunOperation`, in call order.
  std::vector<std::pair<const L3MobileRecord*, eSequenceReason>> runs;

 protected:
  void RunOperation(L3MobileRecord& mobile, eSequenceReason reason) override { runs.emplace_back(&mobile, reason); }
};

struct UpdateFixture : ::testing::Test {
  // `port` and `l3` are declared after `inst` because `l3` is built from both of them, and members
  // are constructed in declaration order.
  std::unique_ptr<L3Instance> inst = std::make_unique<L3Instance>();
  test::FakePort port;
  Recording l3{port, inst.get()};

  UpdateFixture() {
    l3.Raw_Init_L3(false);
    // `stored_cfg` is raw bytes read as an `L3ReqCfg`; only the system code is set, after the
    // init.
    reinterpret_cast<L3ReqCfg*>(inst->stored_cfg)->system_code = kSite;
    inst->timeslots = 2;
  }
  // A slot indication carrying the frame counter in `w[2]`. The timer test expects a counter step
  // from 100 to 104 to take two frames off a timer (10 left becomes 8).
  void Tick(std::uint32_t counter) {
    UMacMsg m{};
    m.w[0] = UMacMsgType_Ind_Slot;
    m.w[2] = counter;
    l3.L3_HandleMsg_UMac(m);
  }
  static DmrAddress Address(std::uint8_t kind, std::uint32_t id) {
    DmrAddress a{};
    a.kind = kind;
    a.network = kSite;
    a.id = id;
    return a;
  }
  // `groups[0]` is set to 4000 + id so a test can see that the answer's data reached the record
  // (id 77 gives 4077).
  static MobileInstanceData Data(std::uint32_t id, std::uint32_t status) {
    MobileInstanceData d{};
    d.address = Address(1, id);
    d.ulMobileStatus = status;
    d.groups[0] = 4000 + id;
    d.originate = {0x1234, 0x5678};
    return d;
  }
  static GroupEntry Group(std::uint32_t id, std::uint8_t hang_time) {
    GroupEntry g{};
    g.address = Address(3, id);
    g.hang_time_s = hang_time;
    return g;
  }
  // Counts a table's active records by following `next` offsets from `active_head` until 0. `R`
  // defaults to the mobile record and is set to `L3GroupRecord` for the group table.
  template <class R = L3MobileRecord>
  std::size_t Active(const RecordTable& table) {
    std::size_t n = 0;
    for (std::uint32_t at = table.active_head; at != 0; at = l3.At<R>(at)->next) ++n;
    return n;
  }
  // A linear search of the active group list by address id; null when no record has the id.
  const L3GroupRecord* FindGroup(std::uint32_t id) {
    for (std::uint32_t at = inst->group_table.active_head; at != 0; at = l3.At<L3GroupRecord>(at)->next) {
      if (l3.At<L3GroupRecord>(at)->group.address.id == id) return l3.At<L3GroupRecord>(at);
    }
    return nullptr;
  }
};

// Where a mobile's record ends up by where it was and the status the
// application layer answered with.
TEST_F(UpdateFixture, TheStatusDecidesTheTable) {
  struct Row {
    const char* name;
    int start;  // 0 no record given, else the data type the record starts in
    std::uint32_t status;
    std::uint8_t table;
    bool live;  // the Temp live time runs
  };
  for (const Row& r :
       {Row{"unknown mobile, no status", 0, MobileStatus_Type_MsUnknown, DataType_Temp, true},
        Row{"unknown mobile, valid", 0, MobileStatus_Type_MsValid, DataType_Permanent, false},
        Row{"Temp stays Temp", DataType_Temp, MobileStatus_Type_MsUnknown, DataType_Temp, false},
        Row{"Temp to Permanent, stunned", DataType_Temp, MobileStatus_Type_MsStuned, DataType_Permanent, false},
        Row{"Permanent stays, killed", DataType_Permanent, MobileStatus_Type_MsKilled, DataType_Permanent, false},
        Row{"Permanent to Temp", DataType_Permanent, MobileStatus_Type_MsUnknown | MobileStatus_Type_MsRegistered,
            DataType_Temp, true}}) {
    SCOPED_TRACE(r.name);
    // Each row starts from empty tables; otherwise records from earlier rows would break the
    // one-record check below.
    l3.Raw_Init_L3(true);
    L3MobileRecord* given = nullptr;
    if (r.start != 0) {
      given = l3.Raw_Mobile_Add(Address(1, 77), r.start == DataType_Temp ? inst->temp_table : inst->permanent_table);
    }
    // In the last row the registered bit comes with `MsUnknown` and the record still goes to Temp,
    // so only the masked type bits pick the table.
    L3MobileRecord* m = l3.Raw_Mobile_Update(Data(77, r.status), given);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data_type, r.table);
    EXPECT_EQ(m->data.groups[0], 4077u) << "the answer's instance data";
    EXPECT_EQ(m->data.originate.high, 0x5678u);
    // A move frees the old record, so the mobile has exactly one record across both tables.
    EXPECT_EQ(Active(inst->temp_table) + Active(inst->permanent_table), 1u) << "one record for the mobile";
    EXPECT_EQ(l3.Timers().Running(m->timers[Timer_L3_Ms_Temp_LiveTime]), r.live);
    // The given record comes back only when the table is kept; after a move the record is a
    // different one.
    if (given != nullptr && r.table == r.start) {
      EXPECT_EQ(m, given);
    }
  }
}

// A mobile answered as valid while it runs an operation from the Temp table:
// the operation, its timers (with their time left) and the requests it waits
// for go with it to the Permanent table.
TEST_F(UpdateFixture, AMovedMobileKeepsItsOperationTimersAndPendingRequests) {
  Tick(100);
  L3MobileRecord* temp = l3.Raw_Mobile_Get(Address(1, 7), true);
  ASSERT_NE(temp, nullptr);
  // The handle is kept for the checks below: the pending entries name the record by it, so the
  // moved record must carry the same value.
  const std::uint32_t handle = temp->handle;
  temp->operation.eOperation = 5;
  temp->operation.ulApiHandle = 0x501;
  temp->operation.ulUMacHandle = 0x502;
  Raw_Pending_Add(inst->api_pending, 0x501, 1, handle);
  Raw_Pending_Add(inst->umac_pending, 0x502, 1, handle);
  l3.Raw_Timer_Start(temp->timers[Timer_L3_MsOp_Wait_Resp_Api], Timer_L3_MsOp_Wait_Resp_Api, 10,
                     L3TimerKind_TempMobile, temp);
  l3.Raw_Timer_Start(temp->timers[Timer_L3_MsOp_SendRec], Timer_L3_MsOp_SendRec, 20, L3TimerKind_TempMobile, temp);
  // After this tick the timers have 8 and 18 frames left, and the moved record must keep those
  // amounts.
  Tick(104);  // two frames gone

  // With no record given, the update finds the Temp record by its address.
  L3MobileRecord* m = l3.Raw_Mobile_Update(Data(7, MobileStatus_Type_MsValid), nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m, temp);
  EXPECT_EQ(m->data_type, DataType_Permanent);
  EXPECT_EQ(m->marker, kRecordMarker);
  EXPECT_EQ(m->handle, handle);
  EXPECT_EQ(m->operation.eOperation, 5);
  EXPECT_EQ(m->data.groups[0], 4007u);
  EXPECT_EQ(l3.Raw_Mobile_Search(handle, inst->permanent_table), m);
  EXPECT_EQ(inst->temp_table.active_head, 0u) << "the Temp record is free again";
  // The freed Temp record keeps its marker but loses the mobile's address.
  EXPECT_EQ(temp->marker, kRecordMarker);
  EXPECT_EQ(temp->data.address.id, 0u);

  TimerList timers = l3.Timers();
  EXPECT_EQ(timers.Remaining(m->timers[Timer_L3_MsOp_Wait_Resp_Api], false), 8u);
  EXPECT_EQ(timers.Remaining(m->timers[Timer_L3_MsOp_SendRec], false), 18u);
  EXPECT_EQ(m->timers[Timer_L3_MsOp_SendRec].kind, L3TimerKind_PermanentMobile);
  // `Next_Operation` was never started (0 frames left), so it is not restarted; the live time runs
  // only for Temp records.
  EXPECT_FALSE(timers.Running(m->timers[Timer_L3_MsOp_Next_Operation]));
  EXPECT_FALSE(timers.Running(m->timers[Timer_L3_Ms_Temp_LiveTime]));
  for (const stL3Timer& t : temp->timers) EXPECT_FALSE(timers.Running(t));

  PendingEntry e{};
  // The entries survive because the update zeroes the old record's handles before clearing it.
  EXPECT_NE(Raw_Pending_Lookup(inst->api_pending, 0x501, e), nullptr);
  EXPECT_NE(Raw_Pending_Lookup(inst->umac_pending, 0x502, e), nullptr);

  // Tick 120 is past the 10 frames started at tick 100, so the answer timer fires once, on the
  // moved record.
  Tick(120);  // the answer timer expires for the moved record
  ASSERT_EQ(l3.runs.size(), 1u);
  EXPECT_EQ(l3.runs[0].first, m);
  EXPECT_EQ(l3.runs[0].second, SequenceReason_Timer_Api);
}

// A full Temp table gives up its least recently used record even while it
// runs an operation: the requests it waits for are forgotten, its timers
// stop, and nothing is answered to the application layer.
TEST_F(UpdateFixture, AFullTableGivesUpItsOldestRecordWithItsOperation) {
  // The first record is entered at counter 0, which makes it the one used longest ago once the
  // table is full.
  Tick(0);
  L3MobileRecord* oldest = l3.Raw_Mobile_Get(Address(1, 1), true);
  oldest->operation.eOperation = 4;
  oldest->operation.ulApiHandle = 0x601;
  oldest->operation.ulUMacHandle = 0x602;
  Raw_Pending_Add(inst->api_pending, 0x601, 1, oldest->handle);
  Raw_Pending_Add(inst->umac_pending, 0x602, 1, oldest->handle);
  l3.Raw_Timer_Start(oldest->timers[Timer_L3_MsOp_SendRec], Timer_L3_MsOp_SendRec, 5, L3TimerKind_TempMobile,
                     oldest);
  for (std::uint32_t id = 2; id <= kTempMobiles; ++id) ASSERT_NE(l3.Raw_Mobile_Get(Address(1, id), true), nullptr);
  // Earlier API traffic is dropped, so the emptiness check only sees what the reuse sends.
  port.api.clear();
  ASSERT_TRUE(l3.Raw_Mobile_HasOperation(*oldest));
  L3MobileRecord* newest = l3.Raw_Mobile_Get(Address(1, 99), true);
  EXPECT_EQ(newest, oldest) << "the record used longest ago is given to the new mobile";
  EXPECT_EQ(newest->data.address.id, 99u);
  EXPECT_EQ(newest->operation.eOperation, 0);
  PendingEntry e{};
  EXPECT_EQ(Raw_Pending_Lookup(inst->api_pending, 0x601, e), nullptr);
  EXPECT_EQ(Raw_Pending_Lookup(inst->umac_pending, 0x602, e), nullptr);
  EXPECT_FALSE(l3.Timers().Running(newest->timers[Timer_L3_MsOp_SendRec]));
  EXPECT_TRUE(port.api.empty());
  EXPECT_EQ(Active(inst->temp_table), kTempMobiles);
  EXPECT_EQ(l3.Raw_Mobile_Search(Address(1, 1), inst->temp_table), nullptr);
  // Reusing a record on a full table must not start the general timer.
  EXPECT_FALSE(l3.Timers().Running(inst->general_timer)) << "a full table is no reset";
}

TEST_F(UpdateFixture, InstanceAnswerWritesAtMostSixteenTalkgroups) {
  // Group 502 already exists with hang time 3; the answer's entry for it carries 9 and must
  // overwrite it.
  ASSERT_NE(l3.Raw_Group_Add(Group(502, 3), inst->group_table), nullptr);
  L3ResInstance answer{};
  answer.type = BowlineL3MsgType_Res_Instance;
  answer.handle = 9;
  answer.data = Data(8, MobileStatus_Type_MsValid);
  // 200 is far over the message's room; only `kMobileGroups` entries are written.
  answer.group_count = 200;  // more than the message holds
  for (std::uint32_t k = 0; k < kMobileGroups; ++k) answer.groups[k] = Group(500 + k, 9);
  // The test expects this entry stored under id 987 with number 0, so the stored group is not a
  // plain copy of the sent entry.
  answer.groups[1].address.id = kGatewayPstn;  // a group dialled through a gateway
  answer.groups[1].address.number = 3;
  answer.groups[1].address.digits[0] = 0x98;
  answer.groups[1].address.digits[1] = 0x70;
  BowlineL3Msg msg{};
  L3MsgFrom(msg, answer);

  L3MobileRecord* m = l3.Raw_Update_Instance(msg, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->data_type, DataType_Permanent);
  EXPECT_EQ(Active<L3GroupRecord>(inst->group_table), kMobileGroups);
  const L3GroupRecord* kept = FindGroup(502);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->group.hang_time_s, 9) << "an existing group is overwritten";
  const L3GroupRecord* dialled = FindGroup(987);
  ASSERT_NE(dialled, nullptr);
  EXPECT_EQ(dialled->group.address.number, 0);
  // Group 515 is the 16th entry (500 + 15), the last one the cap lets through.
  EXPECT_EQ(FindGroup(515)->marker, kRecordMarker);
}

TEST_F(UpdateFixture, GroupCallAnswerWritesItsTalkgroupOnlyWhenItAccepts) {
  struct Row {
    const char* name;
    std::uint32_t type;
    std::uint8_t refused;
    bool written;
  };
  for (const Row& r : {Row{"accepted", BowlineL3MsgType_Res_Group_Call, 0, true},
                       Row{"refused", BowlineL3MsgType_Res_Group_Call, 1, false},
                       Row{"another message", BowlineL3MsgType_Req_Group_Call, 0, false}}) {
    SCOPED_TRACE(r.name);
    l3.Raw_Init_L3(true);
    // Each row starts with group 600 at hang time 3; an accepted answer carries 12 for it.
    ASSERT_NE(l3.Raw_Group_Add(Group(600, 3), inst->group_table), nullptr);
    BowlineL3Msg msg{};
    msg.w[0] = r.type;
    auto* bytes = reinterpret_cast<std::uint8_t*>(msg.w);
    const GroupEntry g = Group(600, 12);
    std::memcpy(bytes + l3msg::kGroupCallEntry, &g, sizeof g);
    bytes[l3msg::kGroupCallRefused] = r.refused;
    l3.Raw_Group_Update(msg);
    // The group count stays 1: an accepted answer overwrites the existing group instead of adding
    // one.
    EXPECT_EQ(FindGroup(600)->group.hang_time_s, r.written ? 12 : 3);
    EXPECT_EQ(Active<L3GroupRecord>(inst->group_table), 1u);
  }
}

}  // namespace
}  // namespace bowline
