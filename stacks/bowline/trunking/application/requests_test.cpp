// The front end's configuration, command registration, paging, DGNA and DTMF
// requests as the DLL request queue hands them to the application layer.
#include <gtest/gtest.h>

#include <string>

#include "stacks/bowline/trunking/application/site_fixture.h"

namespace bowline {
namespace {

using test::Field;
using test::SiteRecord;

struct RequestTest : test::SiteFixture {};

// ---- Configuration ----

TEST_F(RequestTest, ConfigurationModesSendTheirMessageAndSetTheWorkState) {
  // One row per configuration case: the version and mode written into the site record, the layer-3
  // message type expected, the work state afterwards, the configuration timer's frames and whether
  // exactly one check failure is added.
  const struct {
    std::uint32_t version, mode;
    std::uint32_t sent_type;  // 0: nothing queued
    std::uint32_t work_state;
    std::uint32_t cfg_frames;  // 0: the configuration timer does not run
    bool check_failure;
  } cases[] = {
      {1, kConfigModeMsTesting, BowlineL3MsgType_Req_Cfg, kWorkStateConfiguring, 17, false},
      {1, kConfigModeResync, BowlineL3MsgType_Req_Cfg, kWorkStateConfiguring, 333, false},
      {1, kConfigModeDisable, BowlineL3MsgType_Req_Disable, kWorkStateDisabled, 0, false},
      {1, 7, BowlineL3MsgType_Req_Disable, kWorkStateDisabled, 0, true},  // unknown mode: disabled
      {2, kConfigModeMsTesting, 0, kWorkStateWorking, 0, false},           // wrong version: only traced
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " version " << c.version);
    // Each row starts from a cleared layer-3 queue and a fresh init. The working state and
    // data-present word are forced first so the disable rows can show both being changed: data
    // present goes back to 0 and the state becomes disabled.
    port.l3.clear();
    api.Raw_Init_Api(false);
    data->status.w[ulWorkState] = kWorkStateWorking;
    data->status.w[ulMobile_DataPresent] = 1;
    // Failures are compared as a difference, not an absolute count. Of these rows, only the
    // unknown mode 7 must add one.
    const unsigned failures = api.check_failures();
    DmrConfigRecord r = SiteRecord();
    r.ulVersion = c.version;
    r.ulMode = c.mode;
    Configure(r);
    EXPECT_EQ(W(ulWorkState), c.work_state);
    EXPECT_EQ(api.check_failures() - failures, c.check_failure ? 1u : 0u);
    // A zero sent type is the version-2 row: the request is only traced, nothing reaches layer 3
    // and the work state stays working.
    if (c.sent_type == 0) {
      EXPECT_TRUE(port.l3.empty());
      continue;
    }
    ASSERT_EQ(port.l3.size(), 1u);
    EXPECT_EQ(Last().w[0], c.sent_type);
    // A disable request carries the queue's own handle in word 1, not a new layer-3 handle. After
    // the status record is cleared, ulVersion still reads 1.
    if (c.sent_type == BowlineL3MsgType_Req_Disable) {
      EXPECT_EQ(Last().w[1], queue_handle);  // the request's own handle
      EXPECT_EQ(W(ulMobile_DataPresent), 0u);  // the status record is cleared
      EXPECT_EQ(W(ulVersion), 1u);
      continue;
    }
    // Only configuring rows reach here. Resync sets self_sync and MS testing does not; the timer
    // runs 333 frames for resync and 17 for MS testing.
    const auto cfg = L3MsgAs<L3ReqCfg>(Last());
    EXPECT_EQ(cfg.self_sync, c.mode == kConfigModeResync ? 1 : 0);
    // The sent request's layer-3 handle must be recorded as pending with the values 12 and 1.
    EXPECT_TRUE(Pending(cfg.handle, 12, 1));
    ASSERT_TRUE(Running(data->general_cfg));
    EXPECT_EQ(FramesLeft(data->general_cfg), c.cfg_frames);
    // The request that went out must equal saved_cfg byte for byte.
    EXPECT_EQ(std::memcmp(data->saved_cfg, &cfg, sizeof data->saved_cfg), 0);
  }
}

// The dial string maps to digits: '*' becomes 10 and '#' becomes 11, so "12*3#" gives 1,2,10,3,11.
// '-' is dropped, so "1-2" gives 1,2. An empty number falls back to the SSI's decimal digits, so
// 1234 gives 1,2,3,4.
TEST_F(RequestTest, TheDispatcherDeviceIsRegisteredWithItsNumberAndGroup) {
  const struct {
    std::string number;
    std::uint32_t ssi;
    std::vector<std::uint8_t> digits;
  } cases[] = {
      {"12*3#", 9000, {1, 2, 10, 3, 11}},
      {"1-2", 9000, {1, 2}},
      {"", 1234, {1, 2, 3, 4}},  // no number: the SSI's digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    api.Raw_Init_Api(false);
    DmrConfigRecord r = SiteRecord();
    r.ulDeviceSsi = c.ssi;
    // The number's characters go one per word into ulPhoneCallNumber; the empty row writes none.
    for (std::size_t k = 0; k < c.number.size(); ++k) r.ulPhoneCallNumber[k] = static_cast<std::uint8_t>(c.number[k]);
    Configure(r);
    const DmrAddress& d = data->dispatcher;
    EXPECT_EQ(d.kind, DmrAddressKind_Device);
    EXPECT_EQ(d.id, c.ssi);
    EXPECT_EQ(d.network, Site());
    ASSERT_EQ(DigitCount(d), c.digits.size());
    for (unsigned k = 0; k < c.digits.size(); ++k) EXPECT_EQ(Digit(d, k), c.digits[k]) << k;
    // The dispatcher is also held as a registered mobile record. It may originate ALS calls but
    // does not support them, and it has kDeviceGroup as a static group whose group record exists.
    ApiMobileRecord* device = Device();
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(api.Raw_Mobile_IsRegistered(device));
    EXPECT_NE(device->data.originate.low & BowlineService1_Call_ALS, 0u);
    EXPECT_EQ(device->data.supported.low & BowlineService1_Call_ALS, 0u);
    EXPECT_EQ(device->data.groups[0], kDeviceGroup);
    EXPECT_EQ(device->data.group_flags[0], 1);  // static
    EXPECT_NE(api.Raw_Group_Search(Addr(DmrAddressKind_Group, kDeviceGroup)), nullptr);
  }
}

// The fixture's default site record is configured first, so repeating it with only the device SSI
// and the voice call hang time changed must not send a new configuration request.
TEST_F(RequestTest, AnUnchangedConfigurationSendsNothingButTakesANewDeviceAndTiming) {
  Configure();
  ASSERT_EQ(port.l3.size(), 1u);
  // A mobile registered before the reconfiguration must still be found, as the same record,
  // afterwards.
  ApiMobileRecord* mobile = Register(kMobile);
  port.l3.clear();
  DmrConfigRecord r = SiteRecord();
  r.ulDeviceSsi = 9001;
  r.ulVoiceCallHangTime = 7;  // the group timing of the application layer only
  Configure(r);
  EXPECT_TRUE(port.Traced(0, "No change for lower layer."));
  for (const BowlineL3Msg& m : port.l3) EXPECT_NE(m.w[0], BowlineL3MsgType_Req_Cfg);
  EXPECT_EQ(data->dispatcher.id, 9001u);
  // Exactly one device-kind record after the change means the 9000 device's record was replaced,
  // not joined by a second one.
  unsigned devices = 0;  // the old device's record is gone
  for (const ApiMobileRecord& r : data->mobiles) devices += r.data.address.kind == DmrAddressKind_Device;
  EXPECT_EQ(devices, 1u);
  EXPECT_NE(Device(), nullptr);
  EXPECT_EQ(api.Raw_Mobile_Search(Addr(DmrAddressKind_Mobile, kMobile)), mobile);  // mobiles stay
  const ApiGroupRecord* g = api.Raw_Group_Search(Addr(DmrAddressKind_Group, kDeviceGroup));
  ASSERT_NE(g, nullptr);
  // The hang time of 7 reaches the device group's record, although layer 3 got no new request.
  EXPECT_EQ(g->group.hang_time_s, 7);
}

// A different colour code is treated as a new cell. Operation stops, all stored data is cleared
// and a new configuration request carries colour code 2.
TEST_F(RequestTest, ANewCellClearsMobilesGroupsAndStoredData) {
  Configure();
  // Registering with group 300 sets data present and creates that group's record; both must be
  // gone after the clear.
  Register(kMobile, {0xFFFFFFFFu, 300});
  ASSERT_EQ(W(ulMobile_DataPresent), 1u);
  // The state is forced to working so the trace of stopping all operation and the move to
  // configuring can be seen.
  data->status.w[ulWorkState] = kWorkStateWorking;
  DmrConfigRecord r = SiteRecord();
  r.ulColourCode = 2;
  Configure(r);
  EXPECT_TRUE(port.Traced(0, "Stop all Operation!"));
  EXPECT_TRUE(port.Traced(0, "Complete Data clear!"));
  EXPECT_EQ(L3MsgAs<L3ReqCfg>(Last()).colour_code, 2);
  EXPECT_EQ(W(ulWorkState), kWorkStateConfiguring);
  EXPECT_EQ(api.Raw_Mobile_Search(Addr(DmrAddressKind_Mobile, kMobile)), nullptr);
  EXPECT_EQ(W(ulMobile_DataPresent), 0u);
  EXPECT_EQ(api.Raw_Group_Search(Addr(DmrAddressKind_Group, 300)), nullptr);
  // The device and its group are made again on the cleared tables.
  ASSERT_NE(Device(), nullptr);
  EXPECT_NE(api.Raw_Group_Search(Addr(DmrAddressKind_Group, kDeviceGroup)), nullptr);
}

// When the layer-3 queue refuses the request, the front end is left disabled: no configuration
// timer runs and the dispatcher address stays of kind None.
TEST_F(RequestTest, AConfigurationLayer3CannotTakeChangesNothing) {
  port.l3_reachable = false;
  Configure();
  EXPECT_TRUE(port.Traced(0, "Failed to add config request to queue!"));
  EXPECT_EQ(W(ulWorkState), kWorkStateDisabled);
  EXPECT_FALSE(Running(data->general_cfg));
  EXPECT_EQ(data->dispatcher.kind, DmrAddressKind_None);
}

// ---- Command registration, paging and DTMF ----

TEST_F(RequestTest, CommandRegistrationAndPagingOfTheMobileUnderTest) {
  // Three setups are tested. In the first, the mobile under test is registered. In the second, a
  // DeReg instance message removes it so none is shown. In the third, kOther is added but never
  // registered and is written into ulMobile_Ssi as the mobile under test.
  enum Setup { kRegistered, kNoMobileShown, kShownButUnregistered };
  const struct {
    std::uint32_t type, version;
    Setup setup;
    // A nonzero result must appear at once as {kind, 42, result} with nothing sent. Version 2
    // gives 4, no mobile gives 2, and paging an unregistered mobile gives 9.
    std::uint32_t result;  // 0: sent to layer 3
  } cases[] = {
      {DllRequest_CommandReg, 1, kRegistered, 0},
      {DllRequest_Paging, 1, kRegistered, 0},
      {DllRequest_CommandReg, 2, kRegistered, 4},
      {DllRequest_Paging, 1, kNoMobileShown, 2},
      {DllRequest_Paging, 1, kShownButUnregistered, 9},
      // Command registration asks an unregistered mobile to register.
      {DllRequest_CommandReg, 1, kShownButUnregistered, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " setup " << c.setup);
    api.Raw_Init_Api(false);
    Configure();
    ApiMobileRecord* m = Register(kMobile);
    if (c.setup == kNoMobileShown) api.L3_HandleMsg_L3(Instance(kMobile, BowlineService1_DeReg));
    if (c.setup == kShownButUnregistered) {
      m = api.Raw_Mobile_Add(Addr(DmrAddressKind_Mobile, kOther));
      data->status.w[ulMobile_Ssi] = kOther;
    }
    const bool paging = c.type == DllRequest_Paging;
    const std::uint32_t kind = paging ? ResultKind_Paging : ResultKind_CommandReg;
    port.l3.clear();
    Request(c.type, DmrHandleRequest{c.version, 42});
    if (c.result != 0) {
      EXPECT_EQ(Result(), (std::vector<std::uint32_t>{kind, 42, c.result}));
      EXPECT_TRUE(port.l3.empty());
      continue;
    }
    // A request that was sent leaves the result record empty; its result comes later.
    EXPECT_EQ(W(ulResult_Present), 0u);
    ASSERT_EQ(port.l3.size(), 1u);
    EXPECT_EQ(Last().w[0], BowlineL3MsgType_Req_Paging_Ms);
    // The paging kind byte is 0 for paging and 1 for command registration. The target is the
    // mobile's address with number 0.
    EXPECT_EQ(Field<std::uint8_t>(Last(), l3msg::kPagingKind), paging ? 0 : 1);
    const auto target = Field<DmrAddress>(Last(), l3msg::kPagingMobile);
    EXPECT_EQ(target.kind, DmrAddressKind_Mobile);
    EXPECT_EQ(target.id, m->data.address.id);
    EXPECT_EQ(target.number, 0);
    // The pending entry uses 16 for paging and 15 for command registration, with the mobile's
    // record handle. The mobile keeps both the front end's handle 42 and the layer-3 handle so an
    // answer can be matched to the request.
    EXPECT_TRUE(Pending(Last().w[1], paging ? 16 : 15, m->handle));
    EXPECT_EQ(m->front_handle, 42u);
    EXPECT_EQ(m->pending_handle, Last().w[1]);
    const std::uint32_t id = paging ? Timer_API_Ms_PagingReq : Timer_API_Ms_CommandReg;
    ASSERT_TRUE(Running(m->timers[id]));
    // Integer division gives 4000/60 = 66 frames for paging and 8000/60 = 133 for command
    // registration.
    EXPECT_EQ(FramesLeft(m->timers[id]), paging ? 4000u / 60 : 8000u / 60);  // 4 tries; 8 s
    if (paging) {
      EXPECT_EQ(m->paging_tries, 4u);
    }
  }
}

// A paging request that layer 3 refuses still gives no result at once. The result 2 appears only
// when its timer ends after Tick(66), which is exactly the 66 paging frames.
TEST_F(RequestTest, APagingLayer3CannotTakeTimesOutWithNoAnswer) {
  Configure();
  Register(kMobile);
  port.l3_reachable = false;
  Request(DllRequest_Paging, DmrHandleRequest{1, 43});
  EXPECT_EQ(W(ulResult_Present), 0u);
  Tick(66);
  EXPECT_EQ(Result(), (std::vector<std::uint32_t>{ResultKind_Paging, 43, 2}));
}

// DTMF answers result 4 at once and queues nothing for layer 3.
TEST_F(RequestTest, DtmfIsRefusedAsUnsupported) {
  Configure();
  port.l3.clear();
  Request(DllRequest_Dtmf, DmrDtmfRequest{1, 44, 5});
  EXPECT_EQ(Result(), (std::vector<std::uint32_t>{ResultKind_Dtmf, 44, 4}));
  EXPECT_TRUE(port.l3.empty());
}

// ---- Dynamic group assignment ----

struct DgnaTest : RequestTest {
  ApiMobileRecord* mobile = nullptr;
  // Both the device and the mobile under test are marked DGNA-capable. Later, clearing the
  // device's bit is enough to give result 8.
  DgnaTest() {
    Configure();
    Device()->data.supported.low |= BowlineService1_Dgna;
    mobile = Register(kMobile);
    mobile->data.supported.low |= BowlineService1_Dgna;
    port.l3.clear();
  }
  // Builds an assignment with handle 45. Coding scheme 26 is used only for a named group. The
  // length is the string's size, while the characters copied are capped at kGroupNameChars.
  static DmrDgnaRequest Assign(std::uint32_t gssi, const std::u16string& name = u"") {
    DmrDgnaRequest r{};
    r.ulVersion = 1;
    r.ulHandle = 45;
    r.ulAssignDeAssign = 1;
    r.ulGssi = gssi;
    r.ulGroupNameCodingScheme = name.empty() ? 0 : 26;
    r.ulGroupNameLength = static_cast<std::uint32_t>(name.size());
    for (std::size_t k = 0; k < name.size() && k < kGroupNameChars; ++k) r.ulGroupName[k] = name[k];
    return r;
  }
  // The 24-bit addresses of a DGNA address UDT in the sent message.
  std::vector<std::uint32_t> UdtAddresses() const {
    // kDgnaBits is the UDT's length in bits. Addresses start at byte 11 and follow every 3 bytes
    // while a whole address fits; for example, 112 bits hold exactly one, at bytes 11 to 13. Zero
    // addresses are skipped.
    const auto bits = Field<std::uint16_t>(Last(), l3msg::kDgnaBits);
    std::vector<std::uint32_t> ids;
    const auto* data = reinterpret_cast<const std::uint8_t*>(Last().w) + l3msg::kDgnaBytes;
    for (unsigned at = 11; (at + 3) * 8 <= bits; at += 3) {
      const std::uint32_t id = data[at] << 16 | data[at + 1] << 8 | data[at + 2];
      if (id != 0) ids.push_back(id);
    }
    return ids;
  }
};

// Groups flagged 2 (DGNA) are listed before the new group 400. A group flagged 3 is left out.
TEST_F(DgnaTest, AnAssignmentListsTheMobilesDgnaGroupsWithTheNewOne) {
  mobile->data.groups[0] = 300;
  mobile->data.group_flags[0] = 2;  // DGNA
  mobile->data.groups[1] = 301;
  mobile->data.group_flags[1] = 3;  // attached: not in the list
  Request(DllRequest_Dgna, Assign(400));
  ASSERT_EQ(port.l3.size(), 1u);
  const BowlineL3Msg& m = Last();
  EXPECT_EQ(m.w[0], BowlineL3MsgType_Req_DGNA);
  EXPECT_EQ(Field<DmrAddress>(m, l3msg::kDgnaFirst).id, kDevice);
  EXPECT_EQ(Field<DmrAddress>(m, l3msg::kDgnaSecond).id, kMobile);
  EXPECT_EQ(Field<GroupEntry>(m, l3msg::kDgnaGroup).address.id, 400u);
  EXPECT_EQ(Field<std::uint8_t>(m, l3msg::kDgnaAssign), 1);
  EXPECT_EQ(Field<std::uint8_t>(m, l3msg::kDgnaFlags), 1);  // no name, gateway source
  EXPECT_EQ(Field<MobileInstanceData>(m, l3msg::kDgnaMobile).address.id, kMobile);
  EXPECT_EQ(UdtAddresses(), (std::vector<std::uint32_t>{300, 400}));
  EXPECT_EQ(W(ulResult_Present), 0u);  // the result follows with the confirm
  // The pending entry uses 20 and the front end's handle 45. The store keeps both handles for the
  // confirm.
  EXPECT_TRUE(Pending(m.w[1], 20, 45));
  EXPECT_TRUE(Running(mobile->timers[Timer_API_Ms_DGNAReq]));
  EXPECT_EQ(data->dgna_front_handle, 45u);
  EXPECT_EQ(data->dgna_l3_handle, m.w[1]);
}

// With every group slot filled, only the three DGNA-flagged groups are sent and the new group 400
// is not added.
TEST_F(DgnaTest, AFullGroupListSendsOnlyThePresentDgnaGroups) {
  for (std::uint32_t k = 0; k < kMobileGroups; ++k) {
    mobile->data.groups[k] = 300 + k;
    mobile->data.group_flags[k] = k < 3 ? 2 : 3;
  }
  Request(DllRequest_Dgna, Assign(400));
  ASSERT_EQ(port.l3.size(), 1u);
  EXPECT_EQ(UdtAddresses(), (std::vector<std::uint32_t>{300, 301, 302}));
}

TEST_F(DgnaTest, ANamedAssignmentFromTheDeviceCarriesTheNameWithinTheDataArea) {
  DmrDgnaRequest r = Assign(400, u"Sixteen chars ok");
  r.unnamed = 1;  // the device is the source
  Request(DllRequest_Dgna, r);
  ASSERT_EQ(port.l3.size(), 1u);
  const BowlineL3Msg& m = Last();
  EXPECT_EQ(Field<std::uint8_t>(m, l3msg::kDgnaFlags), 0x82);
  const auto bits = Field<std::uint16_t>(m, l3msg::kDgnaBits);
  // The lower bound is 80 + 8 + 24 + 16 × 16 = 368 bits, so the 16-character name must fit. 496
  // bits is 62 bytes, the limit of the data area.
  EXPECT_GT(bits, 80 + 8 + 24 + 16 * 16 - 1);
  EXPECT_LE(bits, 496);  // bytes 402 to 463 of the message
  // The source in the UDT header (bits 40 to 63) is the device.
  const auto* d = reinterpret_cast<const std::uint8_t*>(m.w) + l3msg::kDgnaBytes;
  // Data bytes 5 to 7 are read big-endian as one 24-bit address.
  EXPECT_EQ(static_cast<std::uint32_t>(d[5] << 16 | d[6] << 8 | d[7]), kDevice);
}

TEST_F(DgnaTest, RefusedRequestsReportTheirResultAndSendNothing) {
  // `with` applies one change to a valid Assign(400), so each row differs from a good request in
  // one field only.
  auto with = [](auto change) {
    DmrDgnaRequest r = Assign(400);
    change(r);
    return r;
  };
  const struct {
    const char* what;
    DmrDgnaRequest request;
    std::uint32_t result;
  } cases[] = {
      {"version", with([](DmrDgnaRequest& r) { r.ulVersion = 2; }), 4},
      {"source word", with([](DmrDgnaRequest& r) { r.unnamed = 2; }), 4},
      {"assignment of group 0", with([](DmrDgnaRequest& r) { r.ulGssi = 0; }), 4},
      {"coding scheme", with([](DmrDgnaRequest& r) { r.ulGroupNameCodingScheme = 5; }), 4},
      {"name of 17", with([](DmrDgnaRequest& r) { r.ulGroupNameLength = 17; }), 4},
      {"name of 2^32 - 1", with([](DmrDgnaRequest& r) { r.ulGroupNameLength = 0xFFFFFFFFu; }), 4},
      {"neither assign nor deassign", with([](DmrDgnaRequest& r) { r.ulAssignDeAssign = 3; }), 4},
  };
  // Each malformed request answers result 4 with handle 45 and sends nothing. These include a name
  // length of 17, one past 16 characters, and 0xFFFFFFFF.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request(DllRequest_Dgna, c.request);
    EXPECT_EQ(Result(), (std::vector<std::uint32_t>{ResultKind_Dgna, 45, c.result}));
    EXPECT_TRUE(port.l3.empty());
  }
  // Clearing the device's DGNA bit gives result 8. Deregistering the mobile under test then gives
  // result 2. The loop confirms that neither case queued a DGNA request.
  Device()->data.supported.low &= ~static_cast<std::uint32_t>(BowlineService1_Dgna);
  Request(DllRequest_Dgna, Assign(400));
  EXPECT_EQ(W(ulResult), 8u);
  api.L3_HandleMsg_L3(Instance(kMobile, BowlineService1_DeReg));
  Request(DllRequest_Dgna, Assign(400));
  EXPECT_EQ(W(ulResult), 2u);  // no mobile under test
  for (const BowlineL3Msg& m : port.l3) EXPECT_NE(m.w[0], BowlineL3MsgType_Req_DGNA);
}

// Deassigning 300 sends the groups that stay assigned, here only 301. With layer 3 unreachable, a
// DGNA request answers result 22 at once, unlike paging, which waits for its timer.
TEST_F(DgnaTest, DeassignmentsAndAnUnreachableLayer3) {
  mobile->data.groups[0] = 300;
  mobile->data.group_flags[0] = 2;
  mobile->data.groups[1] = 301;
  mobile->data.group_flags[1] = 2;
  DmrDgnaRequest r = Assign(300);
  r.ulAssignDeAssign = 2;
  Request(DllRequest_Dgna, r);
  ASSERT_EQ(port.l3.size(), 1u);
  EXPECT_EQ(UdtAddresses(), (std::vector<std::uint32_t>{301}));  // what stays assigned
  port.l3_reachable = false;
  Request(DllRequest_Dgna, r);
  EXPECT_EQ(Result(), (std::vector<std::uint32_t>{ResultKind_Dgna, 45, 22}));
}

}  // namespace
}  // namespace bowline
