// The TETRA-shaped arrays of the front end turned into the DMR arrays and
// the DMR status turned back, as tables of cases; the TETRA-named entries
// handing the converted requests to the application layer.
#include "stacks/bowline/shell/tetra_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "stacks/bowline/entries.h"
#include "stacks/bowline/library.h"
#include "stacks/bowline/shell/instance_lock.h"
#include "stacks/bowline/shell/status_codes.h"
#include "stacks/bowline/shell/test_layers/layer_doubles.h"
#include "stacks/bowline/shell/test_layers/library_fixture.h"
#include "stacks/bowline/shell/test_layers/test_support.h"


namespace bowline {
namespace {

using test::WaitUntil;

TEST(TetraConversions, DuplexSpacingByBandAndCode) {
  const struct {
    std::uint32_t downlink, code, uplink;
  } cases[] = {
      {450000000, 0, 440000000}, {450000000, 1, 443000000}, {450000000, 6, 445000000},
      {450000000, 9, 445000000},  // codes above 7 count as 7
      {450000000, 2, 450000000},  // spacing 0
      {160000000, 0, 158400000}, {950000000, 1, 905000000}, {380000000, 4, 362000000},
      {1600000000, 0, 1595000000},  // band 15: undefined
      {4000000, 6, 0},              // below 5 MHz
      {1000000, 2, 1000000},        // spacing 0 is below any downlink
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.downlink << " code " << c.code);
    EXPECT_EQ(TetraUplinkFrequency(c.downlink, c.code), c.uplink);
  }
}

DmrConfigRequest Config(std::uint32_t mode) {
  DmrConfigRequest c{};
  c.ulVersion = 1;
  c.ulMode = mode;
  c.ulColourCode = 3;
  c.ulModel = 0;
  c.ulNet = 511;
  c.ulSite = 7;
  c.ulDownlinkFrequency = 450000000;
  c.ulUplinkFrequency = 1;  // the duplex-spacing code
  c.ulDeviceSsi = 123456;
  c.ulPhoneCallNumber[0] = '5';
  c.ulSpeechTxStatus = 8;
  c.ulBsMode = 6;
  return c;
}

TEST(TetraConversions, ConfigurationModesSendTheFirstConfigurationOnce) {
  const struct {
    std::uint32_t mode;
    bool accepted;
    std::uint32_t sent;
  } sequence[] = {{5, false, 0}, {101, false, 0}, {2, true, 100}, {2, true, 32}, {17, true, 32},
                  {0, true, 0},  {100, true, 100}};
  TetraConfigState state;
  for (const auto& c : sequence) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(ConvertTetraConfig(Config(c.mode), state), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(state.config.ulMode, c.sent);
    }
  }
  TetraConfigState fresh;
  ASSERT_TRUE(ConvertTetraConfig(Config(17), fresh));
  EXPECT_EQ(fresh.config.ulMode, 100u);
}

TEST(TetraConversions, ConfigurationWords) {
  const struct {
    const char* name;
    void (*edit)(DmrConfigRequest&);
    void (*check)(const DmrConfigRequest&);
  } cases[] = {
      {"fixed words",
       [](DmrConfigRequest&) {},
       [](const DmrConfigRequest& c) {
         EXPECT_EQ(c.ulUplinkFrequency, 443000000u);
         EXPECT_EQ(c.ulChannelNumber, 620u);
         EXPECT_EQ(c.ulVoiceCallReserved1, 0u);
         EXPECT_EQ(c.ulVoiceGroupAddress, 30300u);
         EXPECT_EQ(c.ulVoiceCallBitmap, 1u);
         EXPECT_EQ(c.ulBsMode, 0u);
         EXPECT_EQ(c.ulSpeechTxStatus, 4u);
         EXPECT_EQ(c.ulDeviceSsi, 123456u);
         EXPECT_EQ(c.ulPhoneCallNumber[0], static_cast<std::uint32_t>('5'));
         EXPECT_EQ((std::vector<std::uint32_t>{c.ulColourCode, c.ulModel, c.ulNet, c.ulSite}),
                   (std::vector<std::uint32_t>{3, 0, 511, 7}));
       }},
      {"model 2 with net 16", [](DmrConfigRequest& c) { c.ulModel = 2, c.ulNet = 16, c.ulSite = 0; },
       [](const DmrConfigRequest& c) {
         EXPECT_EQ((std::vector<std::uint32_t>{c.ulColourCode, c.ulModel, c.ulNet, c.ulSite}),
                   (std::vector<std::uint32_t>{15, 1, 65, 1}));
       }},
      {"model 3 at its limits", [](DmrConfigRequest& c) { c.ulModel = 3, c.ulNet = 3, c.ulSite = 1023; },
       [](const DmrConfigRequest& c) { EXPECT_EQ(c.ulSite, 1023u); }},
      {"colour code 16", [](DmrConfigRequest& c) { c.ulColourCode = 16; },
       [](const DmrConfigRequest& c) { EXPECT_EQ(c.ulColourCode, 15u); }},
      {"model 4", [](DmrConfigRequest& c) { c.ulModel = 4; },
       [](const DmrConfigRequest& c) { EXPECT_EQ(c.ulModel, 1u); }},
      {"short SSI and no number",
       [](DmrConfigRequest& c) {
         c.ulDeviceSsi = 1234;
         c.ulPhoneCallNumber[0] = 0;
         c.ulPhoneCallNumber[7] = '9';
       },
       [](const DmrConfigRequest& c) {
         EXPECT_EQ(c.ulDeviceSsi, 777777u);
         std::vector<std::uint32_t> number(std::begin(c.ulPhoneCallNumber), std::end(c.ulPhoneCallNumber));
         std::vector<std::uint32_t> expected(kPhoneNumberWords, 0);
         std::fill_n(expected.begin(), 6, static_cast<std::uint32_t>('7'));
         EXPECT_EQ(number, expected);
       }},
      {"number from a long SSI",
       [](DmrConfigRequest& c) {
         c.ulDeviceSsi = 1000203;
         c.ulPhoneCallNumber[0] = 0;
       },
       [](const DmrConfigRequest& c) {
         const char digits[] = "1000203";
         for (int k = 0; k < 7; ++k) EXPECT_EQ(c.ulPhoneCallNumber[k], static_cast<std::uint32_t>(digits[k]));
         EXPECT_EQ(c.ulPhoneCallNumber[7], 0u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DmrConfigRequest request = Config(0);
    c.edit(request);
    TetraConfigState state;
    ASSERT_TRUE(ConvertTetraConfig(request, state));
    c.check(state.config);
  }
}

TEST(TetraConversions, VoiceCallTypesPrioritiesAndHook) {
  const struct {
    std::uint32_t type, priority, hook, speech;
    std::uint32_t out_type, out_priority, out_hook, out_speech;
  } cases[] = {
      {1, 3, 1, 8, 1, 0, 1, 4},   {1, 4, 1, 2, 1, 1, 1, 2},  {1, 11, 0, 4, 1, 2, 0, 4},
      {1, 14, 0, 8, 1, 3, 0, 4},  {1, 15, 0, 8, 1, 4, 0, 4}, {2, 7, 1, 8, 2, 1, 0, 4},
      {3, 12, 0, 8, 2, 3, 1, 4},  {4, 14, 1, 8, 4, 0, 0, 4}, {4, 15, 1, 8, 4, 15, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " priority " << c.priority);
    DmrVoiceCallRequest r{1, 9, c.type, c.priority, 500, c.speech, c.hook, 0};
    ConvertTetraVoiceCall(r);
    EXPECT_EQ((std::vector<std::uint32_t>{r.ulCallType, r.ulCallPriority, r.ulP2P_Hook, r.ulSpeechTxStatus}),
              (std::vector<std::uint32_t>{c.out_type, c.out_priority, c.out_hook, c.out_speech}));
  }
}

TEST(TetraConversions, SdsTypesDgnaCodingAndTransmitStatus) {
  for (std::uint32_t type : {0u, 1u, 3u, 6u, 18u}) {
    DmrSdsSendRequest r{};
    r.ulSdsType = type;
    EXPECT_FALSE(ConvertTetraSds(r)) << type;
  }
  for (std::uint32_t type : {4u, 5u, 16u, 17u}) {
    DmrSdsSendRequest r{};
    r.ulSdsType = type;
    r.ulSdsPhoneType = 3;
    ASSERT_TRUE(ConvertTetraSds(r)) << type;
    EXPECT_EQ(r.ulSdsType, 4u);
    EXPECT_EQ(r.ulSdsPhoneType, 0u);
  }
  DmrDgnaRequest d{};
  d.ulGroupNameCodingScheme = 5;
  ConvertTetraDgna(d);
  EXPECT_EQ(d.ulGroupNameCodingScheme, 0u);
  d.ulGroupNameLength = 3;
  ConvertTetraDgna(d);
  EXPECT_EQ(d.ulGroupNameCodingScheme, 26u);
  DmrVoiceCallTxRequest t{1, 2, 8};
  ConvertTetraVoiceCallTx(t);
  EXPECT_EQ(t.ulSpeechTxStatus, 4u);
}

TEST(TetraConversions, StatusBackToTetra) {
  constexpr std::uint32_t FD = 0xFFFFFD, FE = 0xFFFFFE, FF = 0xFFFFFF;
  using Groups = std::vector<std::uint32_t>;
  const struct {
    const char* name;
    std::uint32_t selected;
    Groups scanned;
    std::uint32_t out_selected;
    Groups out_scanned;
  } groups[] = {
      {"no selected group", 0, {10, 11, 0, 0, 0, 0, 0}, 10, {11, FD, FE, FF, 0, 0, 0}},
      {"last place kept", 0, {1, 2, 3, 4, 5, 6, 7}, 1, {2, 3, 4, 5, 6, 7, 7}},
      {"all-call addresses already there", FE, {FD, 0, 0, 0, 0, 0, 0}, FE, {FD, FF, 0, 0, 0, 0, 0}},
      {"room for one", 9, {1, 2, 3, 4, 5, 6, 0}, 9, {1, 2, 3, 4, 5, 6, FD}},
  };
  for (const auto& c : groups) {
    SCOPED_TRACE(c.name);
    std::uint32_t s[kStatusWords] = {1};
    s[ulMobile_DataPresent] = 1;
    s[ulMobile_SelectedGroup] = c.selected;
    std::copy(c.scanned.begin(), c.scanned.end(), s + ulMobile_ScannedGroups);
    ConvertDmrStatusToTetra(s);
    EXPECT_EQ(s[ulMobile_SelectedGroup], c.out_selected);
    EXPECT_EQ(Groups(s + ulMobile_ScannedGroups, s + ulMobile_ScannedGroups + kScannedGroups), c.out_scanned);
  }
  const struct {
    std::uint32_t result;
    std::uint32_t present, handle, out;
  } results[] = {{0, 1, 44, 0}, {3, 1, 44, 3}, {4, 1, 44, 4}, {5, 1, 44, 4}, {7, 0, 0, 0}, {21, 0, 0, 0}, {22, 1, 44, 4}};
  for (const auto& c : results) {
    SCOPED_TRACE(c.result);
    std::uint32_t s[kStatusWords] = {1};
    s[ulResult_Present] = 1;
    s[ulResult_Handle] = 44;
    s[ulResult] = c.result;
    ConvertDmrStatusToTetra(s);
    EXPECT_EQ((std::vector<std::uint32_t>{s[ulResult_Present], s[ulResult_Handle], s[ulResult]}),
              (std::vector<std::uint32_t>{c.present, c.handle, c.out}));
  }
  std::uint32_t s[kStatusWords] = {1};
  s[ulWorkState] = 4;
  s[ulVoiceCall_SpeechTxStatus] = 4;
  s[ulMobile_ScannedGroups] = 0;
  ConvertDmrStatusToTetra(s);
  EXPECT_EQ(s[ulWorkState], 3u);
  EXPECT_EQ(s[ulVoiceCall_SpeechTxStatus], 8u);
  EXPECT_EQ(s[ulMobile_ScannedGroups], 0u) << "no mobile data: the groups stay";
}

// The TETRA-named entries on this process's copy: converted requests reach
// the application layer; refused ones queue nothing.
class TetraEntries : public test::LibraryCopyTest {};

TEST_F(TetraEntries, ConvertedRequestsReachTheApplicationLayerAndRefusedOnesNothing) {
  DmrSdsSendRequest sds{};
  sds.ulVersion = 1;
  sds.ulSdsType = 6;
  EXPECT_EQ(Ext_Write_SdsSendRequest_To_TetraDll(reinterpret_cast<const std::uint32_t*>(&sds)), DLL_FAILURE);
  DmrConfigRequest config = Config(7);
  EXPECT_EQ(Ext_Write_Config_To_TetraDll(reinterpret_cast<const std::uint32_t*>(&config)), DLL_FAILURE);
  EXPECT_EQ(Ext_Write_Config_To_TetraDll(nullptr), DLL_FAILURE);

  config = Config(0);
  config.ulModel = 2;
  config.ulNet = 16;
  ASSERT_EQ(Ext_Write_Config_To_TetraDll(reinterpret_cast<const std::uint32_t*>(&config)), DLL_SUCCESS);
  DmrVoiceCallRequest call{1, 9, 3, 12, 500, 8, 0, 0};
  ASSERT_EQ(Ext_Write_VoiceCallRequest_To_TetraDll(reinterpret_cast<const std::uint32_t*>(&call)), DLL_SUCCESS);
  const std::uint32_t dtmf[3] = {1, 7, 0};
  ASSERT_EQ(Ext_Write_DtmfRequest_To_TetraDll(dtmf), DLL_SUCCESS);
  ASSERT_TRUE(WaitUntil([] { return Api().dll_requests[9] == 1; }));
  const test::ApiDoubleArea api = Api();
  EXPECT_EQ(api.dll_requests[5], 0u) << "the refused SDS queued nothing";
  EXPECT_EQ(api.dll_requests[1], 1u);
  const std::uint32_t* sent = api.last_request[1].w + 2;
  EXPECT_EQ((std::vector<std::uint32_t>{sent[2], sent[3], sent[4], sent[5], sent[7], sent[8]}),
            (std::vector<std::uint32_t>{15, 1, 65, 1, 443000000, 620}));
  const std::uint32_t* voice = api.last_request[7].w + 2;
  EXPECT_EQ((std::vector<std::uint32_t>(voice, voice + 8)), (std::vector<std::uint32_t>{1, 9, 2, 3, 500, 4, 1, 0}));
  EXPECT_EQ(api.dtmf_digit, 7u);
}

TEST_F(TetraEntries, RfMeasurementsWithoutValidResultsAreQuietNaNs) {
  double v[4] = {1, 2, 3, 4};
  Opt_RFMeasurements(&v[0], &v[1], &v[2], &v[3]);
  for (double x : v) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    EXPECT_EQ(bits, kQuietNaN64);
  }
}

}  // namespace
}  // namespace bowline
