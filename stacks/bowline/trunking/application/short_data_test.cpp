#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/application/api_data.h"
#include "stacks/bowline/trunking/application/api_services.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"
#include "stacks/bowline/trunking/layer3/fake_port.h"

namespace bowline {
namespace {

constexpr std::uint16_t kSite = 0x0567;
constexpr std::uint32_t kDevice = 9000;
constexpr std::uint32_t kMobile = 1234;
constexpr std::uint32_t kOther = 1235;
constexpr std::uint32_t kFrontHandle = 77;

// The delivery time-out of the default settings: 4 s.
class SdsApi : public CBowline_ApiSimple {
 public:
  using CBowline_ApiSimple::CBowline_ApiSimple;

 protected:
  std::uint32_t Raw_Config_CallTimer(unsigned index) override { return index == 12 ? 4 : 0; }
};

DmrAddress Addr(std::uint8_t kind, std::uint32_t id) {
  DmrAddress a{};
  a.kind = kind;
  a.network = kSite;
  a.id = id;
  return a;
}

template <class T>
T Field(const BowlineL3Msg& m, std::size_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const std::byte*>(m.w) + offset, sizeof v);
  return v;
}

std::string Text(const std::uint32_t* w, std::uint32_t n) {
  std::string s;
  for (std::uint32_t i = 0; i < n; ++i) s.push_back(static_cast<char>(w[i]));
  return s;
}

struct ShortDataFixture : ::testing::Test {
  std::unique_ptr<ApiData> data = std::make_unique<ApiData>();
  test::FakePort port;
  SdsApi api{port, data.get()};
  std::uint32_t tick = 0;

  ShortDataFixture() {
    api.Raw_Init_Api(false);
    reinterpret_cast<L3ReqCfg*>(data->saved_cfg)->system_code = kSite;
    data->dispatcher = Addr(DmrAddressKind_Device, kDevice);
    Register(Addr(DmrAddressKind_Device, kDevice));
    Register(Addr(DmrAddressKind_Mobile, kMobile));
  }
  ApiMobileRecord* Register(const DmrAddress& a) {
    ApiMobileRecord* m = api.Raw_Mobile_Get(a, true);
    m->eMobileRegState = RegisterState_RegisteredState;
    m->data.ulMobileStatus |= MobileStatus_Type_MsRegistered;
    return m;
  }
  void Tick(std::uint32_t frames) {
    for (std::uint32_t k = 0; k < frames; ++k) {
      BowlineL3Msg m{};
      m.w[0] = BowlineL3MsgType_Ind_Timer;
      tick = (tick + 2) % kTickModulo;
      m.w[2] = tick;
      api.L3_HandleMsg_L3(m);
    }
  }
  std::uint32_t W(DmrStatusWord word) const { return data->status.w[word]; }
  std::vector<std::uint32_t> Poll() {
    std::vector<std::uint32_t> out(kStatusWords);
    api.API_Poll_Status(out.data());
    return out;
  }
  unsigned StoredCount() const {
    unsigned n = 0;
    for (const SdsStoreEntry& e : data->sds.entries) n += e.marker == kApiRecordMarker && e.delivery_kind + e.present != 0;
    return n;
  }
  bool ResetScheduled() { return api.Timers().Running(data->general_reset); }
};

// ---- The front end's send request ----

struct SendFixture : ShortDataFixture {
  DmrSdsSendRequest Request(std::uint32_t type, std::uint32_t to, std::uint32_t scheme = 0, std::uint32_t length = 0) {
    DmrSdsSendRequest r{};
    r.ulVersion = 1;
    r.ulHandle = kFrontHandle;
    r.ulSdsType = type;
    r.ulDestinationSsi = to;
    r.ulSdsTextCodingScheme = scheme;
    r.ulSdsTextLength = length;
    for (std::uint32_t i = 0; i < kSdsTextChars; ++i) r.ulSdsText[i] = 'a' + i % 26;
    return r;
  }
  // The UDT of a sent message.
  bool ReadUdt(const BowlineL3Msg& m, DecodedPdu& pdu) {
    CDmrPduCodec codec;
    return codec.AnalyseUdt(pdu, reinterpret_cast<const std::uint8_t*>(m.w) + l3msg::kShortDataBytes,
                            Field<std::uint16_t>(m, l3msg::kShortDataBits), false);
  }
};

// The UDT's size: extra blocks e = bits / 96 (+1 past 80 bits into a block),
// pad nibbles (80 + 96 e - bits) / 4; more than 368 bits, 22 pad nibbles or 3
// extra blocks are refused with 4.
TEST_F(SendFixture, TextSizesAreCodedIntoBlocksOrRefused) {
  const struct {
    std::uint32_t scheme;
    std::uint32_t chars;
    bool sent;
    std::uint8_t blocks = 0;  // extra blocks
    std::uint8_t pad = 0;     // nibbles
    std::uint8_t format = 0;
  } kCases[] = {
      {0, 52, true, 3, 1, 3},  {0, 53, false},        {0, 12, false},        {0, 11, true, 0, 0, 3},
      {0, 13, true, 1, 21, 3}, {1, 46, true, 3, 0, 4}, {1, 47, false},        {26, 23, true, 3, 0, 7},
      {26, 24, false},         {26, 1, true, 0, 16, 7}, {5, 200, false},     {0, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("scheme " + std::to_string(c.scheme) + ", " + std::to_string(c.chars) + " characters");
    data->status.w[ulResult_Present] = 0;
    const std::size_t before = port.l3.size();
    api.Raw_L3_Handle_DLL_SdsSendReq(Request(4, kMobile, c.scheme, c.chars));
    if (!c.sent) {
      EXPECT_EQ(port.l3.size(), before);
      EXPECT_EQ(W(ulResult_Present), 3u);
      EXPECT_EQ(W(ulResult_Handle), kFrontHandle);
      EXPECT_EQ(W(ulResult), 4u);
      continue;
    }
    ASSERT_EQ(port.l3.size(), before + 1);
    EXPECT_EQ(W(ulResult_Present), 0u) << "the result follows with the confirm";
    const BowlineL3Msg& m = port.l3.back();
    EXPECT_EQ(m.w[0], BowlineL3MsgType_Req_ShortData);
    EXPECT_EQ(Field<std::uint16_t>(m, l3msg::kShortDataKind), 1);
    EXPECT_EQ(Field<std::uint16_t>(m, l3msg::kShortDataBits), 80 + 80 + 96 * c.blocks);
    auto pdu = std::make_unique<DecodedPdu>();
    ASSERT_TRUE(ReadUdt(m, *pdu));
    EXPECT_EQ(pdu->udt.header.appended_blocks, c.blocks);
    EXPECT_EQ(pdu->udt.header.pad_nibbles, c.pad);
    EXPECT_EQ(pdu->udt.header.format, c.format);
    EXPECT_EQ(pdu->udt.header.opcode, kUdtOpcodeShortData);
    EXPECT_EQ(pdu->udt.text.count, c.chars);
    EXPECT_EQ(c.format == 7 ? pdu->udt.text.wide[c.chars - 1] : pdu->udt.text.narrow[c.chars - 1],
              'a' + (c.chars - 1) % 26);
  }
}

TEST_F(SendFixture, StatusValuesUpTo99AreSentIn7Bits) {
  api.Raw_L3_Handle_DLL_SdsSendReq(Request(0, kMobile));
  DmrSdsSendRequest r = Request(0, kMobile);
  r.ulNumber = 99;
  api.Raw_L3_Handle_DLL_SdsSendReq(r);
  ASSERT_EQ(port.l3.size(), 2u);
  const BowlineL3Msg& m = port.l3.back();
  EXPECT_EQ(Field<std::uint16_t>(m, l3msg::kShortDataKind), 5);
  EXPECT_EQ(Field<std::uint16_t>(m, l3msg::kShortDataBits), 7);
  EXPECT_EQ(Field<std::uint8_t>(m, l3msg::kShortDataBytes), 99 << 1);
  r.ulNumber = 100;
  api.Raw_L3_Handle_DLL_SdsSendReq(r);
  EXPECT_EQ(port.l3.size(), 2u);
  EXPECT_EQ(W(ulResult), 4u);
}

TEST_F(SendFixture, MalformedAndUnknownRequestsAreRefused) {
  const struct {
    const char* what;
    std::uint32_t version, type, to, phone, result;
  } kCases[] = {
      {"version", 2, 4, kMobile, 0, 4},
      {"sds type", 1, 3, kMobile, 0, 4},
      {"phone type above 4", 1, 4, kMobile, 5, 4},
      {"PSTN sender number", 1, 4, kMobile, 1, 4},
      {"unknown id, no talkgroup either", 1, 4, 4321, 0, 9},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    DmrSdsSendRequest r = Request(c.type, c.to, 0, 5);
    r.ulVersion = c.version;
    r.ulSdsPhoneType = c.phone;
    api.Raw_L3_Handle_DLL_SdsSendReq(r);
    EXPECT_EQ(W(ulResult_Present), 3u);
    EXPECT_EQ(W(ulResult_Handle), kFrontHandle);
    EXPECT_EQ(W(ulResult), c.result);
  }
  EXPECT_TRUE(port.l3.empty());
  EXPECT_EQ(StoredCount(), 0u);
}

TEST_F(SendFixture, AMessageToTheDeviceItselfIsShownAtOnceAndNeverReachesLayer3) {
  DmrSdsSendRequest r = Request(4, kDevice, 26, 3);
  api.Raw_L3_Handle_DLL_SdsSendReq(r);
  EXPECT_TRUE(port.l3.empty());
  const std::vector<std::uint32_t> seen = Poll();
  EXPECT_EQ(seen[ulResult_Present], 3u);
  EXPECT_EQ(seen[ulResult], 1u);
  EXPECT_EQ(seen[ulSdsIndication_Present], 1u);
  EXPECT_EQ(seen[ulSds_Type], 4u);
  EXPECT_EQ(seen[ulSds_DestinationSsi], kDevice);
  EXPECT_EQ(seen[ulSds_TextCodingScheme], 26u);
  EXPECT_EQ(seen[ulSds_TextLength], 3u);
  EXPECT_EQ(Text(&seen[ulSds_Text], 3), "abc");
  // A malformed one is refused, not looped back.
  r.ulSdsType = 2;
  api.Raw_L3_Handle_DLL_SdsSendReq(r);
  EXPECT_EQ(W(ulResult), 4u);
  EXPECT_EQ(W(ulSdsIndication_Present), 0u);
}

TEST_F(SendFixture, ATextToAMobileCarriesItsRecordAndTheDevicesDispNumberAndWaitsForTheConfirm) {
  DmrSdsSendRequest r = Request(4, kMobile, 0, 5);
  r.ulSdsPhoneType = 4;
  api.Raw_L3_Handle_DLL_SdsSendReq(r);
  ASSERT_EQ(port.l3.size(), 1u);
  const BowlineL3Msg m = port.l3[0];
  const auto dest = Field<DmrAddress>(m, l3msg::kShortDataDestination);
  const auto sender = Field<DmrAddress>(m, l3msg::kShortDataSender);
  EXPECT_EQ(dest.id, kMobile);
  EXPECT_EQ(dest.number, 0);
  EXPECT_EQ(sender.id, kDevice);
  EXPECT_EQ(sender.number, DmrNumberType_Disp | 4) << "the SSI 9000 as four DISP digits";
  EXPECT_EQ(PhoneNumberText(sender), "DISP:9000");
  EXPECT_EQ(Field<std::uint16_t>(m, l3msg::kShortDataFlags), 8);
  EXPECT_EQ(Field<std::uint32_t>(m, l3msg::kShortDataFlags + 2), m.w[1]);
  EXPECT_EQ(Field<MobileInstanceData>(m, l3msg::kShortDataRecord).address.id, kMobile);
  auto pdu = std::make_unique<DecodedPdu>();
  ASSERT_TRUE(ReadUdt(m, *pdu));
  EXPECT_EQ(pdu->udt.header.group, 0);
  EXPECT_EQ(pdu->udt.header.response_requested, 1);
  EXPECT_EQ(pdu->udt.header.destination, kMobile);
  EXPECT_EQ(pdu->udt.header.source, kGatewayDispatcher);
  // The copy in the store, found by the request's handle.
  SdsStoreEntry* e = api.Raw_SdsMessages_Get(m.w[1]);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->front_handle, kFrontHandle);
  PendingEntry pending{};
  ASSERT_NE(Raw_Pending_Lookup(data->pending, m.w[1], pending), nullptr);
  EXPECT_EQ(pending.kind, kPendingSdsSend);
  // No confirm within 4 s (66 frames): layer 3 is answered with reason 37,
  // the front end gets "no answer" and the entry is dropped.
  Tick(65);
  EXPECT_EQ(port.l3.size(), 1u);
  Tick(1);
  ASSERT_EQ(port.l3.size(), 2u);
  const auto response = L3MsgAs<L3Response>(port.l3[1]);
  EXPECT_EQ(response.type, BowlineL3MsgType_Response);
  EXPECT_EQ(response.handle, m.w[1]);
  EXPECT_EQ(response.result, -2);
  EXPECT_EQ(response.reason, 37);
  EXPECT_EQ(W(ulResult_Present), 3u);
  EXPECT_EQ(W(ulResult_Handle), kFrontHandle);
  EXPECT_EQ(W(ulResult), 2u);
  EXPECT_EQ(api.Raw_SdsMessages_Get(m.w[1]), nullptr);
  EXPECT_EQ(StoredCount(), 0u);
}

TEST_F(SendFixture, AllCallTalkgroupsAreSentAsGroupDataWithoutResponse) {
  api.Raw_L3_Handle_DLL_SdsSendReq(Request(4, kAllMsId, 1, 3));
  ASSERT_EQ(port.l3.size(), 1u);
  auto pdu = std::make_unique<DecodedPdu>();
  ASSERT_TRUE(ReadUdt(port.l3[0], *pdu));
  EXPECT_EQ(pdu->udt.header.group, 1);
  EXPECT_EQ(pdu->udt.header.response_requested, 0);
  EXPECT_EQ(Field<std::uint16_t>(port.l3[0], l3msg::kShortDataFlags), 0);
  EXPECT_EQ(Field<GroupEntry>(port.l3[0], l3msg::kShortDataRecord).address.id, kAllMsId);
}

TEST_F(SendFixture, AFullStoreRefusesWith5AndSchedulesTheReset) {
  for (int k = 0; k < 8; ++k) api.Raw_L3_Handle_DLL_SdsSendReq(Request(0, kMobile));
  EXPECT_EQ(port.l3.size(), 8u);
  EXPECT_FALSE(ResetScheduled());
  api.Raw_L3_Handle_DLL_SdsSendReq(Request(0, kMobile));
  EXPECT_EQ(port.l3.size(), 8u);
  EXPECT_EQ(W(ulResult), 5u);
  EXPECT_TRUE(ResetScheduled());
}

}  // namespace
}  // namespace bowline
