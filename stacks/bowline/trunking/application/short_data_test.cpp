/*
 * Checks the application layer's short data handling against a fake port, through three groups:
 * the eight-entry store, the front end's send request and messages that mobiles send. Each fixture
 * builds the API over a heap-allocated ApiData and a FakePort whose l3 vector collects every
 * message posted to layer 3. Tests call the API's entry points and then read the posted messages,
 * the status words (directly with W, or through Poll, which consumes an indication) and the count
 * of stored entries. Time is advanced only by Tick, so delivery timers expire at exact frame
 * counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/application/api_data.h"
#include "stacks/bowline/trunking/application/api_services.h"
#include "stacks/bowline/trunking/application/site_fixture.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"
#include "stacks/bowline/trunking/layer3/fake_port.h"

namespace bowline {
namespace {
// Kept apart from the other test sources compiled in the same unit.
namespace short_data_test {

// Network of every address Addr builds; the fixture also writes it as the saved configuration's
// system code.
constexpr std::uint16_t kSite = 0x0567;
// Id of the dispatcher device; its four decimal digits are what the DISP-number test expects.
constexpr std::uint32_t kDevice = 9000;
constexpr std::uint32_t kMobile = 1234;
constexpr std::uint32_t kOther = 1235;
// Handle of every front-end request built here; refusals and results are checked to carry it back
// in ulResult_Handle.
constexpr std::uint32_t kFrontHandle = 77;

// The delivery time-out of the default settings: 4 s.
class SdsApi : public CBowline_ApiSimple {
 public:
  using CBowline_ApiSimple::CBowline_ApiSimple;

 protected:
  // Index 12 is the delivery time the send path reads; every other call timer is 0. The tests
  // expect these 4 s to run out on the 66th tick.
  std::uint32_t Raw_Config_CallTimer(unsigned index) override { return index == 12 ? 4 : 0; }
};

// Network is always kSite; some tests pass raw kinds such as 1 and 3 instead of the named ones.
DmrAddress Addr(std::uint8_t kind, std::uint32_t id) {
  DmrAddress a{};
  a.kind = kind;
  a.network = kSite;
  a.id = id;
  return a;
}

using test::Field;

// Narrows each status word to a char, so it only reads back single-byte characters such as the
// Request filler.
std::string Text(const std::uint32_t* w, std::uint32_t n) {
  std::string s;
  for (std::uint32_t i = 0; i < n; ++i) s.push_back(static_cast<char>(w[i]));
  return s;
}

// data and port are declared before api because api is constructed from both; reordering would
// hand it an unconstructed port and a null pointer.
struct ShortDataFixture : ::testing::Test {
  std::unique_ptr<ApiData> data = std::make_unique<ApiData>();
  test::FakePort port;
  SdsApi api{port, data.get()};
  std::uint32_t tick = 0;

  // Raw_Init_Api runs first and the settings follow it, so every test starts with the device as
  // dispatcher and both the device and kMobile registered on kSite.
  ShortDataFixture() {
    api.Raw_Init_Api(false);
    reinterpret_cast<L3ReqCfg*>(data->saved_cfg)->system_code = kSite;
    data->dispatcher = Addr(DmrAddressKind_Device, kDevice);
    Register(Addr(DmrAddressKind_Device, kDevice));
    Register(Addr(DmrAddressKind_Mobile, kMobile));
  }
  // The record is dereferenced without a check, so the lookup must return one; both the
  // registration state and the status bit are set. The record is returned so a test can strip
  // services from it.
  ApiMobileRecord* Register(const DmrAddress& a) {
    ApiMobileRecord* m = api.Raw_Mobile_Get(a, true);
    m->eMobileRegState = RegisterState_RegisteredState;
    m->data.ulMobileStatus |= MobileStatus_Type_MsRegistered;
    return m;
  }
  // tick carries the running frame count across calls, so consecutive Ticks continue where the
  // last stopped.
  void Tick(std::uint32_t frames) { test::SendTicks(api, tick, frames); }
  // Reads the live status record without polling, so unlike Poll it leaves a shown indication in
  // place.
  std::uint32_t W(DmrStatusWord word) const { return data->status.w[word]; }
  // Unlike W, a poll consumes: the tests expect it to clear the shown indication and move a
  // waiting stored one in.
  std::vector<std::uint32_t> Poll() {
    std::vector<std::uint32_t> out(kStatusWords);
    api.API_Poll_Status(out.data());
    return out;
  }
  // An entry counts when it is in use and has a delivery kind or a shown flag; a forwarded one has
  // delivery kind 3, so entries added with an all-zero image are not counted.
  unsigned StoredCount() const {
    unsigned n = 0;
    for (const SdsStoreEntry& e : data->sds.entries) n += e.marker == kApiRecordMarker && e.delivery_kind + e.present != 0;
    return n;
  }
  // A full store schedules the general reset; this reports whether that timer is running.
  bool ResetScheduled() { return api.Timers().Running(data->general_reset); }
};

// ---- The store ----

TEST_F(ShortDataFixture, StoreFillsInIndexOrderReusesTheLastFreedAndRefusesANinth) {
  // Before any use each entry still carries the unused marker.
  for (const SdsStoreEntry& e : data->sds.entries) EXPECT_EQ(e.marker, 0xB284F374u);
  std::vector<SdsStoreEntry*> taken;
  // Handles 100 to 107 go into word 1, the word Raw_SdsMessages_Get searches by; entries come out
  // in index order 0 to 7.
  for (std::uint32_t k = 0; k < kSdsStoreEntries; ++k) {
    SdsStoreEntry image{};
    image.message[1] = 100 + k;
    taken.push_back(api.Raw_SdsMessages_Add(image));
    ASSERT_NE(taken.back(), nullptr);
    EXPECT_EQ(taken.back()->index, k);
    EXPECT_EQ(taken.back()->marker, kApiRecordMarker);
  }
  // used_head is a byte offset from ApiData, so it is compared with Offset of the entry, not the
  // pointer.
  EXPECT_EQ(data->sds.used_head, api.Offset(taken[7])) << "the newest first";
  EXPECT_EQ(api.Raw_SdsMessages_Get(103), taken[3]);
  EXPECT_EQ(data->sds.used_head, api.Offset(taken[3])) << "a hit moves to the head";
  EXPECT_FALSE(ResetScheduled());
  // A ninth add finds no free entry, returns null and schedules the reset.
  EXPECT_EQ(api.Raw_SdsMessages_Add(SdsStoreEntry{}), nullptr);
  EXPECT_TRUE(ResetScheduled());
  // After removing entry 5 its handle no longer finds it, and the next add takes exactly that
  // freed entry.
  api.Raw_SdsMessages_Remove(*taken[5]);
  EXPECT_EQ(api.Raw_SdsMessages_Get(105), nullptr);
  SdsStoreEntry image{};
  image.message[1] = 200;
  EXPECT_EQ(api.Raw_SdsMessages_Add(image), taken[5]);
  EXPECT_EQ(api.Raw_SdsMessages_Get(200), taken[5]);
}

// ---- The front end's send request ----

struct SendFixture : ShortDataFixture {
  // The text is filled with 'a' to 'z' repeating, so character i is 'a' + i % 26 whatever the
  // length asked for.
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
  // Scheme 0 codes 7 bits per character (format 3), scheme 1 8 bits (format 4), scheme 26 16 bits
  // (format 7). Example: 52 characters of 7 bits are 364 bits; 364 / 96 gives 3 blocks, 76 bits
  // into the last is not past 80, pad (80 + 288 - 364) / 4 = 1. Twelve of 7 bits are 84 bits, one
  // block and 23 pad nibbles, over 22, so refused; 11 give 77 bits and 0 pad.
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
    // Cleared first so a refusal's result is seen anew in each case and a sent case can show that
    // none came.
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
    // A sent text stays in the store for layer 3's confirm, so no result is written yet.
    EXPECT_EQ(W(ulResult_Present), 0u) << "the result follows with the confirm";
    const BowlineL3Msg& m = port.l3.back();
    EXPECT_EQ(m.w[0], BowlineL3MsgType_Req_ShortData);
    EXPECT_EQ(Field<std::uint16_t>(m, l3msg::kShortDataKind), 1);
    // 160 bits with no appended block, plus 96 for each block the case expects.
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
  // Status 0 is sent, and so is 99, the largest value; both reach layer 3.
  api.Raw_L3_Handle_DLL_SdsSendReq(Request(0, kMobile));
  DmrSdsSendRequest r = Request(0, kMobile);
  r.ulNumber = 99;
  api.Raw_L3_Handle_DLL_SdsSendReq(r);
  ASSERT_EQ(port.l3.size(), 2u);
  const BowlineL3Msg& m = port.l3.back();
  EXPECT_EQ(Field<std::uint16_t>(m, l3msg::kShortDataKind), 5);
  EXPECT_EQ(Field<std::uint16_t>(m, l3msg::kShortDataBits), 7);
  // The 7 bits are written from the top of the first byte, so 99 appears shifted left by one.
  EXPECT_EQ(Field<std::uint8_t>(m, l3msg::kShortDataBytes), 99 << 1);
  // 100 is over the limit: nothing is posted and the request is refused with 4.
  r.ulNumber = 100;
  api.Raw_L3_Handle_DLL_SdsSendReq(r);
  EXPECT_EQ(port.l3.size(), 2u);
  EXPECT_EQ(W(ulResult), 4u);
}

// Type 3 is neither status nor text, so kMobile is found and the refusal comes from the payload
// step. Phone type 5 is past the five-entry table; phone type 1 is a PSTN sender number, refused
// with 4. Id 4321 is neither a mobile nor a talkgroup, so it is refused with 9.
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

// kDevice is the dispatcher's own id, so the request is answered with 1 and shown in the SDS words
// at once; the text is the first three filler characters.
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

// Phone type 4 asks for the sender's number as a DISP number; the device has no digits stored, so
// its SSI 9000 is turned into four digits.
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
  // Flags 8 mark a mobile destination; the next word repeats the request handle from word 1.
  EXPECT_EQ(Field<std::uint16_t>(m, l3msg::kShortDataFlags), 8);
  EXPECT_EQ(Field<std::uint32_t>(m, l3msg::kShortDataFlags + 2), m.w[1]);
  EXPECT_EQ(Field<MobileInstanceData>(m, l3msg::kShortDataRecord).address.id, kMobile);
  auto pdu = std::make_unique<DecodedPdu>();
  ASSERT_TRUE(ReadUdt(m, *pdu));
  EXPECT_EQ(pdu->udt.header.group, 0);
  EXPECT_EQ(pdu->udt.header.response_requested, 1);
  EXPECT_EQ(pdu->udt.header.destination, kMobile);
  // The UDT's source is the dispatcher gateway id, not the device's own id.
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
  // The front end sees 2 for its own handle, and the entry is gone, both by handle and by count.
  EXPECT_EQ(W(ulResult), 2u);
  EXPECT_EQ(api.Raw_SdsMessages_Get(m.w[1]), nullptr);
  EXPECT_EQ(StoredCount(), 0u);
}

// kAllMsId is not a registered mobile, so it is looked up as a talkgroup. The UDT is group data
// with no response asked for, the flags are 0 and the record is a GroupEntry.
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

// Each status send waits for its confirm, so eight fill the store; the ninth posts nothing, is
// refused with 5 and schedules the reset.
TEST_F(SendFixture, AFullStoreRefusesWith5AndSchedulesTheReset) {
  for (int k = 0; k < 8; ++k) api.Raw_L3_Handle_DLL_SdsSendReq(Request(0, kMobile));
  EXPECT_EQ(port.l3.size(), 8u);
  EXPECT_FALSE(ResetScheduled());
  api.Raw_L3_Handle_DLL_SdsSendReq(Request(0, kMobile));
  EXPECT_EQ(port.l3.size(), 8u);
  EXPECT_EQ(W(ulResult), 5u);
  EXPECT_TRUE(ResetScheduled());
}


// ---- Short data from mobiles ----

struct IndicationFixture : ShortDataFixture {
  // Each Indication takes the next handle, from 501 upwards, so Responses can be matched to their
  // message.
  std::uint32_t next_handle = 500;

  // A UDT of `width`-bit characters in UDT format `format`.
  static std::vector<std::uint8_t> TextUdt(std::uint8_t format, std::uint8_t width, std::vector<std::uint16_t> chars,
                                           std::uint16_t& bits) {
    // 56 bytes give the codec its 448 bits; characters over 8 bits are written from the 16-bit
    // array, the others are narrowed to bytes first.
    std::vector<std::uint8_t> bytes(56);
    CDmrPduCodec codec;
    codec.WriteData = bytes.data();
    codec.WriteSize = 448;
    UdtLayout layout{};
    EXPECT_TRUE(UdtLayoutFor(width * chars.size(), layout));
    UdtHeader h{};
    h.format = format;
    h.destination = kDevice;
    h.source = kMobile;
    h.pad_nibbles = layout.pad_bits / 4;
    h.appended_blocks = layout.extra_blocks;
    h.opcode = kUdtOpcodeShortData;
    codec.BuildUdtHeader(h);
    if (width > 8) {
      codec.BuildUdtData(width, chars.data(), static_cast<std::uint8_t>(chars.size()));
    } else {
      std::vector<std::uint8_t> narrow(chars.begin(), chars.end());
      codec.BuildUdtData(width, narrow.data(), static_cast<std::uint8_t>(narrow.size()));
    }
    bits = codec.WritePos;
    return bytes;
  }
  // A short location report (LIP, UDT format 11): fields as ETSI TS 100 392-18-1 orders them.
  static std::vector<std::uint8_t> LocationUdt(std::uint32_t longitude25, std::uint32_t latitude24,
                                               std::uint8_t position_error, std::uint16_t& bits) {
    // The header has no pad or appended blocks; the report fields follow it in the order of that
    // standard's short location report.
    std::vector<std::uint8_t> bytes(56);
    CDmrPduCodec codec;
    codec.WriteData = bytes.data();
    codec.WriteSize = 448;
    UdtHeader h{};
    h.format = 11;
    h.destination = kDevice;
    h.source = kMobile;
    h.opcode = kUdtOpcodeShortData;
    codec.BuildUdtHeader(h);
    codec.Put_Bits8(0, 2);  // PDU type: short location report
    codec.Put_Bits8(0, 2);  // time elapsed
    codec.Put_Bits32(longitude25, 25);
    codec.Put_Bits32(latitude24, 24);
    codec.Put_Bits8(position_error, 3);
    codec.Put_Bits8(0, 7);  // horizontal velocity
    codec.Put_Bits8(0, 4);  // direction of travel
    codec.Put_Bits8(0, 1);  // type of additional data
    codec.Put_Bits8(0, 8);  // additional data
    bits = codec.WritePos;
    return bytes;
  }
  // Lays the fields out as layer 3 does: kind, request handle after the flags, bit count, and at
  // most 58 payload bytes.
  BowlineL3Msg Indication(const DmrAddress& from, const DmrAddress& to, std::uint16_t kind,
                          const std::vector<std::uint8_t>& payload, std::uint16_t bits) {
    BowlineL3Msg m{};
    m.w[0] = BowlineL3MsgType_Ind_ShortData;
    m.w[1] = ++next_handle;
    auto put = [&](std::size_t at, const void* p, std::size_t n) {
      std::memcpy(reinterpret_cast<std::byte*>(m.w) + at, p, n);
    };
    put(l3msg::kShortDataDestination, &to, sizeof to);
    put(l3msg::kShortDataSender, &from, sizeof from);
    put(l3msg::kShortDataKind, &kind, 2);
    put(l3msg::kShortDataFlags + 2, &m.w[1], 4);
    put(l3msg::kShortDataBits, &bits, 2);
    if (!payload.empty()) put(l3msg::kShortDataBytes, payload.data(), std::min<std::size_t>(payload.size(), 58));
    return m;
  }
  BowlineL3Msg Status(std::uint32_t value, const DmrAddress& to) {
    // Kind 5 is a status payload, always from kMobile; the value is shifted left by one to fill
    // the top 7 bits of the byte.
    return Indication(Addr(1, kMobile), to, 5, {static_cast<std::uint8_t>(value << 1)}, 7);
  }
  // Kind 1 carries a data payload, here a UDT of format 7 with 16-bit characters.
  BowlineL3Msg Text16(const DmrAddress& from, const DmrAddress& to, std::vector<std::uint16_t> chars) {
    std::uint16_t bits = 0;
    const auto udt = TextUdt(7, 16, chars, bits);
    return Indication(from, to, 1, udt, bits);
  }
  // With nothing posted the expectation fails and an empty Response is returned, so back() is
  // never called on an empty vector.
  L3Response LastResponse() {
    EXPECT_FALSE(port.l3.empty());
    return port.l3.empty() ? L3Response{} : L3MsgAs<L3Response>(port.l3.back());
  }
};

// Each payload that a mobile sends to the dispatcher device: accepted with
// 0x44, shown in the SDS words, and dropped from the store.
TEST_F(IndicationFixture, MessagesForTheDeviceAreDecodedIntoTheStatusWords) {
  // bits is reused between calls because each Indication copies it at once.
  std::uint16_t bits = 0;
  const auto text7 = TextUdt(3, 7, {'a', 'b', 'c'}, bits);
  const BowlineL3Msg iso7 = Indication(Addr(1, kMobile), Addr(1, kDevice), 1, text7, bits);
  const auto text8 = TextUdt(4, 8, {'c', 0xE9}, bits);
  const BowlineL3Msg iso8 = Indication(Addr(1, kMobile), Addr(1, kDevice), 1, text8, bits);
  // Latitude 0x400000 is 45 degrees north; longitude 0xC00000 of 25 bits is 135 degrees east.
  const auto lip = LocationUdt(0xC00000, 0x400000, 2, bits);
  const BowlineL3Msg location = Indication(Addr(1, kMobile), Addr(1, kDevice), 1, lip, bits);
  const struct {
    const char* what;
    BowlineL3Msg msg;
    std::uint32_t type, number, scheme;
    std::u16string text;
  } kCases[] = {
      {"status 5", Status(5, Addr(1, kDevice)), 0, 5, 26, u"Status: 5"},
      {"16-bit text", Text16(Addr(1, kMobile), Addr(1, kDevice), {'H', 0x20AC, '!'}), 4, 0, 26, u"H\u20AC!"},
      {"7-bit text", iso7, 4, 0, 26, u"abc"},
      {"8-bit text", iso8, 4, 0, 26, u"c\u00E9"},
      {"location", location, 4, 0, 0, u"Lat: 45.000000, Long: 135.000000, Correction: 2"},
      {"status to the dispatcher gateway", Status(7, Addr(1, kGatewayDispatcher)), 0, 7, 26, u"Status: 7"},
  };
  // Each case is accepted with 0x44 and nothing stays stored; a status shows type 0 and its value,
  // texts and the location show type 4 with their characters in the text words.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    api.L3_HandleMsg_L3(c.msg);
    const L3Response r = LastResponse();
    EXPECT_EQ(r.handle, c.msg.w[1]);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.reason, 0x44);
    EXPECT_EQ(StoredCount(), 0u);
    const std::vector<std::uint32_t> seen = Poll();
    EXPECT_EQ(seen[ulSdsIndication_Present], 1u);
    EXPECT_EQ(seen[ulSds_Type], c.type);
    EXPECT_EQ(seen[ulSds_Number], c.number);
    EXPECT_EQ(seen[ulSds_TextCodingScheme], c.scheme);
    EXPECT_EQ(seen[ulSds_DestinationKind], 1u);
    EXPECT_EQ(seen[ulSds_ReasonCode], 0u);
    ASSERT_EQ(seen[ulSds_TextLength], c.text.size());
    for (std::size_t i = 0; i < c.text.size(); ++i) EXPECT_EQ(seen[ulSds_Text + i], c.text[i]) << i;
    // A second poll finds no indication: each is handed out once.
    EXPECT_EQ(Poll()[ulSdsIndication_Present], 0u) << "read once";
  }
}

// Refusals: the Response to layer 3 and the reason the front end is shown.
TEST_F(IndicationFixture, RefusedMessagesAreAnsweredAndShownWithTheirReason) {
  // Mobile 2000 is registered but loses the text service bit from the high word of its supported
  // set.
  ApiMobileRecord* deaf = Register(Addr(1, 2000));
  deaf->data.supported.high &= ~static_cast<std::uint32_t>(BowlineService1_Sdm_Text >> 32);
  GroupEntry listen_only{};
  listen_only.address = Addr(3, 700);
  listen_only.flags = 1;
  // A talkgroup whose flags word is exactly 1 is listen-only and refuses data.
  api.Raw_Group_Add(listen_only);
  // A 16-bit text header whose bit count runs far past the 58 payload bytes.
  std::uint16_t bits = 0;
  const std::vector<std::uint8_t> long_payload = TextUdt(7, 16, {'x'}, bits);
  const struct {
    const char* what;
    BowlineL3Msg msg;
    std::uint8_t answer;
    std::uint32_t shown;
  } kCases[] = {
      {"originator not registered", Status(1, Addr(1, kDevice)), 0x2D, 0x2D},
      {"payload over 448 bits", Indication(Addr(1, kMobile), Addr(1, kDevice), 1, long_payload, 900), 0x20, 0x20},
      {"payload of 449 bits", Indication(Addr(1, kMobile), Addr(1, kGatewayDispatcher), 1, long_payload, 449), 0x20, 0x20},
      {"unknown payload kind", Indication(Addr(1, kMobile), Addr(1, kDevice), 3, {}, 8), 0x20, 0x20},
      {"destination not registered", Text16(Addr(1, kMobile), Addr(1, 4321), {'x'}), 0x24, 0x24},
      {"destination does not take texts", Text16(Addr(1, kMobile), Addr(1, 2000), {'x'}), 0x00, 0x10},
      {"listen-only talkgroup", Text16(Addr(1, kMobile), Addr(3, 700), {'x'}), 0x21, 0x14},
  };
  bool first = true;
  for (auto c : kCases) {
    SCOPED_TRACE(c.what);
    // Status() always sends from the registered kMobile, so the first case is rebuilt from kOther,
    // which is not registered yet.
    if (first) c.msg = Indication(Addr(1, kOther), Addr(1, kDevice), 5, {2}, 7);
    first = false;
    api.L3_HandleMsg_L3(c.msg);
    const L3Response r = LastResponse();
    EXPECT_EQ(r.handle, c.msg.w[1]);
    EXPECT_EQ(r.result, -2);
    EXPECT_EQ(r.reason, c.answer);
    EXPECT_EQ(StoredCount(), 0u);
    // Each refusal is shown because the previous poll emptied the indication, and nothing of it
    // remains stored.
    const std::vector<std::uint32_t> seen = Poll();
    EXPECT_EQ(seen[ulSdsIndication_Present], 1u);
    EXPECT_EQ(seen[ulSds_ReasonCode], c.shown);
  }
  // No refused message may have been forwarded.
  EXPECT_TRUE(std::none_of(port.l3.begin(), port.l3.end(),
                           [](const BowlineL3Msg& m) { return m.w[0] == BowlineL3MsgType_Req_ShortData; }));
  // Registered, the same originator is accepted.
  Register(Addr(1, kOther));
  api.L3_HandleMsg_L3(Indication(Addr(1, kOther), Addr(1, kDevice), 5, {2}, 7));
  EXPECT_EQ(LastResponse().reason, 0x44);
}

// kOther is registered and takes texts, so the message is forwarded: fields from word 2 on are
// copied unchanged, the record becomes kOther's and a new handle is taken.
TEST_F(IndicationFixture, AMessageToAnotherMobileIsForwardedWithItsRecordAndTimed) {
  Register(Addr(1, kOther));
  const BowlineL3Msg in = Text16(Addr(1, kMobile), Addr(1, kOther), {'h', 'i'});
  api.L3_HandleMsg_L3(in);
  ASSERT_EQ(port.l3.size(), 1u);
  const BowlineL3Msg& req = port.l3[0];
  EXPECT_EQ(req.w[0], BowlineL3MsgType_Req_ShortData);
  EXPECT_NE(req.w[1], 0u);
  EXPECT_EQ(std::memcmp(req.w + 2, in.w + 2, 4 * kSdsFieldWords), 0) << "the message's fields as received";
  EXPECT_EQ(Field<MobileInstanceData>(req, l3msg::kShortDataRecord).address.id, kOther);
  EXPECT_EQ(StoredCount(), 1u) << "it waits for layer 3";
  EXPECT_EQ(W(ulSds_DestinationSsi), kOther);
  EXPECT_EQ(W(ulSds_ReasonCode), 0u);
  PendingEntry pending{};
  EXPECT_NE(Raw_Pending_Lookup(data->pending, req.w[1], pending), nullptr);
  // No confirm: layer 3 is answered with 37 and the entry dropped; the front end gets no result.
  Tick(66);
  ASSERT_EQ(port.l3.size(), 2u);
  EXPECT_EQ(LastResponse().reason, 37);
  EXPECT_EQ(StoredCount(), 0u);
  EXPECT_EQ(W(ulResult_Present), 0u);
}

// The incoming flags are set to all ones to show that forwarding to a talkgroup writes them back
// as 0.
TEST_F(IndicationFixture, AMessageToAnUnknownTalkgroupCreatesItAndIsForwarded) {
  BowlineL3Msg in = Text16(Addr(1, kMobile), Addr(3, 4444), {'g'});
  std::memset(reinterpret_cast<std::byte*>(in.w) + l3msg::kShortDataFlags, 0xFF, 2);
  api.L3_HandleMsg_L3(in);
  ASSERT_EQ(port.l3.size(), 1u);
  const BowlineL3Msg& req = port.l3[0];
  EXPECT_EQ(req.w[0], BowlineL3MsgType_Req_ShortData);
  const GroupEntry g = Field<GroupEntry>(req, l3msg::kShortDataRecord);
  EXPECT_EQ(g.address.id, 4444u);
  // The talkgroup did not exist, so a default one is created and named from its id.
  EXPECT_STREQ(g.address.name, "Gr.4444");
  EXPECT_EQ(Field<std::uint16_t>(req, l3msg::kShortDataFlags), 0);
  ASSERT_NE(api.Raw_Group_Search(Addr(3, 4444)), nullptr);
  // 2 is the talkgroup destination class shown to the front end.
  EXPECT_EQ(W(ulSds_DestinationKind), 2u);
  // Its delivery is timed like a mobile's.
  Tick(66);
  EXPECT_EQ(StoredCount(), 0u);
}

// Messages for the device wait in the store while one is shown; each poll
// that hands one out moves the most recent stored one in.
TEST_F(IndicationFixture, MessagesForTheDeviceWaitUntilTheFrontEndHasReadTheShownOne) {
  // Status 1 is shown; 2 and 3 arrive while it is shown and wait in the store.
  for (std::uint32_t v : {1u, 2u, 3u}) api.L3_HandleMsg_L3(Status(v, Addr(1, kDevice)));
  EXPECT_EQ(StoredCount(), 2u);
  std::vector<std::uint32_t> shown;
  for (int k = 0; k < 4; ++k) shown.push_back(Poll()[ulSds_Number]);
  // Polls hand out 1, then the most recently stored 3, then 2, then nothing.
  EXPECT_EQ(shown, (std::vector<std::uint32_t>{1, 3, 2, 0}));
  EXPECT_EQ(StoredCount(), 0u);
  // A refused message for someone else, arriving while one is shown, cannot
  // be shown later: it leaves nothing behind.
  api.L3_HandleMsg_L3(Status(4, Addr(1, kDevice)));
  api.L3_HandleMsg_L3(Text16(Addr(1, kMobile), Addr(1, 4321), {'x'}));
  EXPECT_EQ(StoredCount(), 0u);
}

TEST_F(IndicationFixture, ANinthWaitingMessageIsRefusedAndResetsTheLayer) {
  Register(Addr(1, kOther));
  // Eight forwarded messages all wait for their confirms, filling the store.
  for (int k = 0; k < 8; ++k) api.L3_HandleMsg_L3(Text16(Addr(1, kMobile), Addr(1, kOther), {'x'}));
  EXPECT_EQ(StoredCount(), 8u);
  EXPECT_FALSE(ResetScheduled());
  // A confirm's handle that is not stored is a miss, not a corrupt store.
  EXPECT_EQ(api.Raw_SdsMessages_Get(123456), nullptr);
  EXPECT_FALSE(ResetScheduled());
  // The ninth, although for the device, finds no free entry: refused with 0x27 and the reset
  // scheduled.
  const BowlineL3Msg ninth = Status(1, Addr(1, kDevice));
  api.L3_HandleMsg_L3(ninth);
  const L3Response r = LastResponse();
  EXPECT_EQ(r.handle, ninth.w[1]);
  EXPECT_EQ(r.result, -2);
  EXPECT_EQ(r.reason, 0x27);
  EXPECT_TRUE(ResetScheduled());
}

TEST_F(IndicationFixture, StopAllActionsOfAMobileDropsTheMessagesForIt) {
  ApiMobileRecord* other = Register(Addr(1, kOther));
  api.L3_HandleMsg_L3(Text16(Addr(1, kMobile), Addr(1, kOther), {'x'}));
  const std::uint32_t request = port.l3.back().w[1];
  ASSERT_EQ(StoredCount(), 1u);
  // Stopping the destination mobile drops its waiting entry and answers layer 3 with 0x26 for the
  // forwarded request's handle.
  api.Raw_Mobile_StopAllActions(other, true);
  EXPECT_EQ(StoredCount(), 0u);
  const L3Response r = LastResponse();
  EXPECT_EQ(r.handle, request);
  EXPECT_EQ(r.reason, 0x26);
}

}  // namespace short_data_test
}  // namespace
}  // namespace bowline
