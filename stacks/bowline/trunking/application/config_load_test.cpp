/*
 * Checks how call timer tokens convert to seconds, the site configuration message that LoadConfig
 * builds, the change bits it reports against a configuration in force, and ConfigCallTimer, then
 * runs the same paths through the application layer object. The token tests walk kTimeOutTable and
 * the edges of each coding segment. The LoadConfigTest fixture keeps the settings and message in
 * force in fields that every Load passes as the comparison base, so a case sets them before it
 * loads. Records start from the site fixture's record with the dispatcher device, voice group and
 * speech Tx status cleared.
 */
#include "stacks/bowline/trunking/application/config_load.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "stacks/bowline/trunking/application/api_data.h"
#include "stacks/bowline/trunking/application/site_fixture.h"
#include "stacks/bowline/trunking/layer3/fake_port.h"

namespace bowline {
namespace {

using stk::stBowlineSettings;

// ---- Timer tokens (ETSI TS 102 361-4 Annex A) ----

TEST(CallTimerTokens, EveryTimeOutRowEncodesItsDuration) {
  // Each row must give back its own seconds through every converter, so a table entry that drifts
  // onto a neighbouring token fails here, and the trace names the row.
  for (std::size_t k = 0; k < kTimeOutRows; ++k) {
    const CallTimerTokens& row = kTimeOutTable[k];
    SCOPED_TRACE("row " + std::to_string(k));
    EXPECT_EQ(EmergTimerSeconds(row.t_emerg_timer), row.seconds);
    EXPECT_EQ(MsMsTimerSeconds(row.t_ms_ms_timer), row.seconds);
    // T_MS_LINE_TIMER shares the 12-bit coding of T_MS_MS_TIMER, so the same converter checks it.
    EXPECT_EQ(MsMsTimerSeconds(row.t_ms_line_timer), row.seconds);
    // T_PACKET_TIMER has no 720 s token: row 11 carries the 900 s one.
    EXPECT_EQ(PacketTimerSeconds(row.t_packet_timer), k == 11 ? 900u : row.seconds);
  }
  // Pinning two tokens by value catches a table whose conversions agree but which sits on other
  // tokens. For example, emergency tokens 29 to 40 run from 210 to 540 s in 30 s steps, so token
  // 30 is 240 s.
  EXPECT_EQ(kTimeOutTable[14].t_emerg_timer, 53);
  EXPECT_EQ(kTimeOutTable[6].t_emerg_timer, 30);
}

// Each case sits where a coding segment changes its step. For T_EMERG_TIMER, tokens 0 to 10 are
// whole seconds and 11 jumps to 15 s. Both 510 and 511 read as unlimited (0), so tokens above the
// last finite one must not wrap into small values.
TEST(CallTimerTokens, SegmentEdgesConvertToTheAnnexDurations) {
  struct Case {
    std::uint32_t (*convert)(std::uint32_t);
    std::uint32_t token;
    std::uint32_t seconds;
  };
  const Case cases[] = {
      {EmergTimerSeconds, 0, 0},         {EmergTimerSeconds, 10, 10},     {EmergTimerSeconds, 11, 15},
      {EmergTimerSeconds, 20, 60},       {EmergTimerSeconds, 21, 75},     {EmergTimerSeconds, 28, 180},
      {EmergTimerSeconds, 29, 210},      {EmergTimerSeconds, 40, 540},    {EmergTimerSeconds, 41, 600},
      {EmergTimerSeconds, 51, 1200},     {EmergTimerSeconds, 52, 1500},   {EmergTimerSeconds, 509, 138600},
      {EmergTimerSeconds, 510, 0},       {EmergTimerSeconds, 511, 0},     {MsMsTimerSeconds, 59, 59},
      {MsMsTimerSeconds, 60, 60},        {MsMsTimerSeconds, 107, 295},    {MsMsTimerSeconds, 108, 300},
      {MsMsTimerSeconds, 137, 1170},     {MsMsTimerSeconds, 138, 1200},   {MsMsTimerSeconds, 4094, 238560},
      {MsMsTimerSeconds, 4095, 0},       {PacketTimerSeconds, 5, 5},      {PacketTimerSeconds, 6, 10},
      {PacketTimerSeconds, 10, 30},      {PacketTimerSeconds, 11, 45},    {PacketTimerSeconds, 12, 60},
      {PacketTimerSeconds, 13, 90},      {PacketTimerSeconds, 20, 300},   {PacketTimerSeconds, 21, 360},
      {PacketTimerSeconds, 25, 600},     {PacketTimerSeconds, 26, 900},   {PacketTimerSeconds, 30, 2100},
      {PacketTimerSeconds, 31, 0},
  };
  // Streaming the token into the message names the failing case, since the table holds three
  // converters mixed together.
  for (const Case& c : cases) EXPECT_EQ(c.convert(c.token), c.seconds) << "token " << c.token;
}

// Strict growth is checked for every token between 0 and the unlimited one, which catches a
// segment whose start falls at or below the end of the one before it.
TEST(CallTimerTokens, DurationsGrowWithTheTokenUpToUnlimited) {
  const struct {
    std::uint32_t (*convert)(std::uint32_t);
    std::uint32_t unlimited;
  } codings[] = {{EmergTimerSeconds, 510}, {MsMsTimerSeconds, 4095}, {PacketTimerSeconds, 31}};
  for (const auto& c : codings) {
    // ASSERT ends the test at the first token that does not grow, so one bad segment reports once
    // instead of failing for every later token.
    for (std::uint32_t v = 1; v < c.unlimited; ++v) ASSERT_GT(c.convert(v), c.convert(v - 1)) << "token " << v;
  }
}

// ---- The configuration message ----

// The test site without a dispatcher device, voice group or speech Tx status.
DmrConfigRecord DefaultRecord() {
  DmrConfigRecord r = test::SiteRecord();
  r.ulDeviceSsi = 0;
  r.ulVoiceGroupAddress = 0;
  r.ulSpeechTxStatus = 0;
  return r;
}

// A failing default load is reported by the EXPECT in whichever test called this, but the partly
// filled settings are still returned.
stBowlineSettings DefaultSettings() {
  stBowlineSettings s{};
  stk::CLoadBowlineSettings reader;
  EXPECT_TRUE(reader.Default_Settings(&s));
  return s;
}

// `was` and `in_force` are the comparison base handed to LoadConfig. Both start zeroed, so a first
// Load reports the cell and layer-3 parts as new.
struct LoadConfigTest : ::testing::Test {
  stBowlineSettings was{};  // settings in force
  L3ReqCfg in_force{};

  // Each build goes into a fresh zeroed message, so fields LoadConfig leaves alone read 0. The
  // change bits are written out only when the caller asks for them.
  L3ReqCfg Load(const DmrConfigRecord& r, const stBowlineSettings* s, std::uint8_t* bits = nullptr) {
    L3ReqCfg m{};
    const std::uint8_t b = LoadConfig({r, s, was, in_force}, m);
    if (bits != nullptr) *bits = b;
    return m;
  }
};

TEST_F(LoadConfigTest, DefaultRecordFillsEveryField) {
  std::uint8_t bits = 0;
  const L3ReqCfg m = Load(DefaultRecord(), nullptr, &bits);
  // Read with the layout of the widest-cell checks below (net shifted left by 5 and site in the
  // low 5 bits for model 1), the expected value is model 1, net 65, site 1.
  EXPECT_EQ(m.system_code, 1 << 12 | 65 << 5 | 1);
  EXPECT_EQ(m.colour_code, 1);
  EXPECT_EQ(m.control_lcn, 10);
  EXPECT_EQ(m.flags, 1);
  EXPECT_EQ(m.downlink_hz[0], 440'000'000u);
  EXPECT_EQ(m.uplink_hz[0], 430'000'000u);
  // Only the first frequency pair comes from the record; all 23 later slots hold all-ones.
  for (int k = 1; k < 24; ++k) {
    EXPECT_EQ(m.downlink_hz[k], 0xFFFFFFFFu);
    EXPECT_EQ(m.uplink_hz[k], 0xFFFFFFFFu);
  }
  EXPECT_EQ(m.nonzero[0], 0x10010001u);
  EXPECT_EQ(m.nonzero[1], 0xF0000000u);
  EXPECT_EQ(m.nonzero[2], 0x0FFF0000u);
  EXPECT_EQ(m.nonzero[3], 0x0000FFFFu);
  EXPECT_EQ(m.nrand_wait, 0x0F);
  EXPECT_EQ(m.backoff, 0x07);
  EXPECT_EQ(m.aloha_offset, 0);
  EXPECT_EQ(m.flag227, 0);
  // The record's 60 s time-out goes through the table: emergency token 20, MS tokens 60 and packet
  // token 12 each stand for 60 s by the edge cases above.
  EXPECT_EQ(m.t_emerg_timer, 20);
  EXPECT_EQ(m.t_ms_ms_timer, 60);
  EXPECT_EQ(m.t_ms_line_timer, 60);
  EXPECT_EQ(m.t_packet_timer, 12);
  EXPECT_EQ(m.reg, 1);
  EXPECT_EQ(m.reg_window, 9);
  EXPECT_EQ(m.bcast_flag, 0);
  EXPECT_EQ(m.byte238, 0);
  EXPECT_EQ(m.word240, 0u);
  EXPECT_EQ(m.word244, 0u);
  EXPECT_EQ(m.self_sync, 0);
  EXPECT_EQ(m.aloha_ts_sync, 1);
  EXPECT_EQ(m.aloha_version, 4);
  EXPECT_EQ(m.aloha_active, 1);
  // Against an empty configuration in force the cell and the layer-3 parts are new.
  EXPECT_EQ(bits & (ConfigChange_Layer3 | ConfigChange_Cell), ConfigChange_Layer3 | ConfigChange_Cell);
  EXPECT_EQ(bits & (ConfigChange_Broadcast | ConfigChange_CallTiming), 0) << "no settings, no settings bits";
}

TEST_F(LoadConfigTest, EditedRecordAndSettingsFillEveryField) {
  DmrConfigRecord r = DefaultRecord();
  r.ulMode = kConfigModeResync;
  r.ulColourCode = 99;
  r.ulModel = 2;
  r.ulNet = 15;
  r.ulSite = 255;
  r.ulDownlinkFrequency = 1;
  r.ulUplinkFrequency = 2'000'000'000;
  r.ulChannelNumber = 5000;
  r.ulVoiceCallTimeOut = 14;
  r.ulBsMode = 1;
  stBowlineSettings s = DefaultSettings();
  s.ALOHA.Version = 3;
  s.ALOHA.TSCCAS = 1;
  s.Mass_Req.Reg_Window = 4;
  s.Gen_Site_Params.Reg_Tg_Subscription = 1;
  s.CallTimer_Parms.loaded = 0xFFFFFFFFu;  // every key of the section read from the file
  s.CallTimer_Parms.T_EMERG_TIMER = 41;
  s.CallTimer_Parms.T_MS_MS_TIMER = 4096;  // the file's way of asking for the default
  s.CallTimer_Parms.T_MS_LINE_TIMER = 200;
  s.CallTimer_Parms.T_PACKET_TIMER = -1;  // outside the range: default

  const L3ReqCfg m = Load(r, &s);
  // Model 2 with net 15 and site 255 is the widest large-model cell, the same 0x2FFF the refusal
  // test accepts.
  EXPECT_EQ(m.system_code, 0x2FFF);
  // Colour code 99 is held to 15 rather than masked (99 & 15 would give 3). Channel 5000 is
  // likewise held to 4094.
  EXPECT_EQ(m.colour_code, 15);
  EXPECT_EQ(m.control_lcn, 4094);
  EXPECT_EQ(m.flags, 0x11);
  // Frequencies outside the accepted span are held to its edges: 1 Hz becomes 50 MHz and 2 GHz
  // becomes 1 GHz.
  EXPECT_EQ(m.downlink_hz[0], 50'000'000u);
  EXPECT_EQ(m.uplink_hz[0], 1'000'000'000u);
  // The loaded emergency token 41 and line token 200 are taken as given. T_MS_MS_TIMER 4096 and
  // T_PACKET_TIMER -1 fall back to row 14 of the time-out table, giving tokens 148 and 29.
  EXPECT_EQ(m.t_emerg_timer, 41);
  EXPECT_EQ(m.t_ms_ms_timer, 148);
  EXPECT_EQ(m.t_ms_line_timer, 200);
  EXPECT_EQ(m.t_packet_timer, 29);
  EXPECT_EQ(m.reg_window, 4);
  EXPECT_EQ(m.bcast_flag, 1);
  // Resync mode in ulMode is expected to turn self synchronisation on.
  EXPECT_EQ(m.self_sync, 1);
  EXPECT_EQ(m.aloha_version, 3);
  EXPECT_EQ(m.aloha_active, 0);

  // The same tokens that are not marked as read from the file are not taken.
  s.CallTimer_Parms.loaded = 0;
  // With `loaded` cleared, every token comes from time-out row 14, so the emergency token drops
  // from 41 to 53's row value and the line token from 200 to 148.
  const L3ReqCfg d = Load(r, &s);
  EXPECT_EQ(d.t_emerg_timer, 53);
  EXPECT_EQ(d.t_ms_line_timer, 148);
}

TEST_F(LoadConfigTest, CellOutsideItsModelOrTimeOutOutsideTheTableIsRefused) {
  const struct {
    const char* what;
    std::function<void(DmrConfigRecord&)> edit;
  } cases[] = {
      {"model 4", [](DmrConfigRecord& r) { r.ulModel = 4, r.ulNet = 0, r.ulSite = 0; }},
      {"large net 16", [](DmrConfigRecord& r) { r.ulModel = 2, r.ulNet = 16, r.ulSite = 0; }},
      {"tiny site 8", [](DmrConfigRecord& r) { r.ulModel = 0, r.ulNet = 0, r.ulSite = 8; }},
      {"huge net 4", [](DmrConfigRecord& r) { r.ulModel = 3, r.ulNet = 4, r.ulSite = 0; }},
      {"small site 32", [](DmrConfigRecord& r) { r.ulModel = 1, r.ulNet = 0, r.ulSite = 32; }},
      {"time-out 15", [](DmrConfigRecord& r) { r.ulVoiceCallTimeOut = 15; }},
  };
  // Each case starts from a clean record, so only its own edit can cause the refusal. Time-out 15
  // is one past the last of the table's 15 rows.
  for (const auto& c : cases) {
    DmrConfigRecord r = DefaultRecord();
    c.edit(r);
    std::uint8_t bits = 0;
    Load(r, nullptr, &bits);
    EXPECT_EQ(bits, kConfigRefused) << c.what;
  }
  // The widest cell of each model is accepted.
  const std::uint16_t widest[] = {0x0FFF, 0x1FFF, 0x2FFF, 0x3FFF};
  // These are the top net and site of each model. One more in either is refused, as the net 16
  // (model 2) and site 8 (model 0) cases above show.
  const std::uint32_t net[] = {511, 127, 15, 3}, site[] = {7, 31, 255, 1023};
  for (std::uint32_t model = 0; model < 4; ++model) {
    DmrConfigRecord r = DefaultRecord();
    r.ulModel = model, r.ulNet = net[model], r.ulSite = site[model];
    std::uint8_t bits = 0;
    EXPECT_EQ(Load(r, nullptr, &bits).system_code, widest[model]);
    EXPECT_NE(bits, kConfigRefused);
  }
}

TEST_F(LoadConfigTest, EachChangedFieldSetsItsChangeBit) {
  const stBowlineSettings base_settings = DefaultSettings();
  const struct {
    const char* what;
    std::function<void(DmrConfigRecord&, stBowlineSettings&)> edit;
    std::uint8_t bits;
  } cases[] = {
      {"nothing", [](DmrConfigRecord&, stBowlineSettings&) {}, 0},
      {"ulColourCode", [](DmrConfigRecord& r, stBowlineSettings&) { r.ulColourCode = 2; }, ConfigChange_Cell},
      {"ulNet", [](DmrConfigRecord& r, stBowlineSettings&) { r.ulNet = 66; }, ConfigChange_Cell},
      {"ulChannelNumber", [](DmrConfigRecord& r, stBowlineSettings&) { r.ulChannelNumber = 11; }, ConfigChange_Cell},
      {"ulDownlinkFrequency", [](DmrConfigRecord& r, stBowlineSettings&) { r.ulDownlinkFrequency += 12500; },
       ConfigChange_Cell},
      {"ulUplinkFrequency", [](DmrConfigRecord& r, stBowlineSettings&) { r.ulUplinkFrequency += 12500; },
       ConfigChange_Cell},
      {"ulVoiceCallTimeOut", [](DmrConfigRecord& r, stBowlineSettings&) { r.ulVoiceCallTimeOut = 4; },
       ConfigChange_Layer3},
      {"ulBsMode", [](DmrConfigRecord& r, stBowlineSettings&) { r.ulBsMode = 1; }, ConfigChange_Layer3},
      {"ulMode resync", [](DmrConfigRecord& r, stBowlineSettings&) { r.ulMode = kConfigModeResync; },
       ConfigChange_Frequency},
      {"ulVoiceCallHangTime (not in the message)",
       [](DmrConfigRecord& r, stBowlineSettings&) { r.ulVoiceCallHangTime = 9; }, 0},
      {"Version", [](DmrConfigRecord&, stBowlineSettings& s) { s.ALOHA.Version = 2; }, ConfigChange_Cell},
      {"TSCCAS", [](DmrConfigRecord&, stBowlineSettings& s) { s.ALOHA.TSCCAS = 1; }, ConfigChange_Cell},
      {"Reg_Window", [](DmrConfigRecord&, stBowlineSettings& s) { s.Mass_Req.Reg_Window = 3; },
       ConfigChange_Layer3},
      {"Reg_Tg_Subscription",
       [](DmrConfigRecord&, stBowlineSettings& s) { s.Gen_Site_Params.Reg_Tg_Subscription = 1; }, ConfigChange_Layer3},
      {"T_PACKET_TIMER loaded",
       [](DmrConfigRecord&, stBowlineSettings& s) {
         // Only with `loaded` set does packet token 5 (5 s) replace the row's token 12 (60 s),
         // which changes the layer-3 part.
         s.CallTimer_Parms.loaded = 0xFFFFFFFFu, s.CallTimer_Parms.T_PACKET_TIMER = 5;
       },
       ConfigChange_Layer3},
      {"Par", [](DmrConfigRecord&, stBowlineSettings& s) { s.ALOHA.Par = 1; }, ConfigChange_Broadcast},
      {"Mask", [](DmrConfigRecord&, stBowlineSettings& s) { s.ALOHA.Mask = 1; }, ConfigChange_Broadcast},
      {"Local_Time Send_Periode", [](DmrConfigRecord&, stBowlineSettings& s) { s.Local_Time.Send_Periode += 1; },
       ConfigChange_Broadcast},
      {"Manufacturer_Specific_4 Send_Option",
       [](DmrConfigRecord&, stBowlineSettings& s) { s.Manufacturer_Specific[3].Send_Option ^= 1; },
       ConfigChange_Broadcast},
      {"last Data byte", [](DmrConfigRecord&, stBowlineSettings& s) { s.Manufacturer_Specific[2].Data[25] ^= 1; },
       ConfigChange_Broadcast},
      {"TV_Inactive", [](DmrConfigRecord&, stBowlineSettings& s) { s.Timer.TV_Inactive += 1; },
       ConfigChange_CallTiming},
      {"T_Call_Late_Entry", [](DmrConfigRecord&, stBowlineSettings& s) { s.Timer.T_Call_Late_Entry += 1; },
       ConfigChange_CallTiming},
      {"Call_Clear_Nr", [](DmrConfigRecord&, stBowlineSettings& s) { s.Constants.Call_Clear_Nr += 1; },
       ConfigChange_CallTiming},
      {"T_ALS (not compared)", [](DmrConfigRecord&, stBowlineSettings& s) { s.Timer.T_ALS += 1; }, 0},
  };
  for (const auto& c : cases) {
    // The configuration in force is the one the unedited record and settings give.
    was = base_settings;
    // Zeroing first gives every pass the same starting base. Replacing it with the unedited build
    // means the "nothing" case must report exactly 0.
    in_force = L3ReqCfg{};
    in_force = Load(DefaultRecord(), &base_settings);
    DmrConfigRecord r = DefaultRecord();
    stBowlineSettings s = base_settings;
    c.edit(r, s);
    std::uint8_t bits = 0xEE;
    Load(r, &s, &bits);
    EXPECT_EQ(bits, c.bits) << c.what;
  }
}

TEST_F(LoadConfigTest, FrequencyPairsBeyondTheFirstCountOnlyWhereStored) {
  in_force = Load(DefaultRecord(), nullptr);
  // A later slot counts only when both its frequencies are stored. So a downlink alone still
  // matches the all-ones slot the new build gives, and no bit is set.
  in_force.downlink_hz[5] = 441'000'000;  // half set: not a stored pair
  std::uint8_t bits = 0xEE;
  Load(DefaultRecord(), nullptr, &bits);
  EXPECT_EQ(bits, 0);
  // With the uplink stored too, the pair in force differs from the all-ones slot, so only the
  // frequency bit is set.
  in_force.uplink_hz[5] = 431'000'000;
  Load(DefaultRecord(), nullptr, &bits);
  EXPECT_EQ(bits, ConfigChange_Frequency);
}

// ---- Call timers ----

TEST(ConfigCallTimer, WithoutSettingsFromTheRecord) {
  const struct {
    unsigned index;
    std::uint32_t timeout, hang, seconds;
  } cases[] = {
      {0, 0, 5, 60},    {0, 1, 5, 30},     {0, 5, 5, 60},    {0, 15, 5, 60},   {1, 1, 5, 30},
      {2, 14, 5, 1800}, {3, 15, 5, 1800},  {6, 0, 5, 0},     {7, 0, 0, 1},     {7, 0, 61, 60},
      {8, 0, 20, 20},   {9, 0, 5, 5},      {10, 0, 5, 3},    {11, 0, 5, 4},    {12, 0, 5, 4},
      {13, 0, 5, 30},
  };
  // Index 0 follows the record's time-out: 1 gives 30 s, while 0, 5 and 15 all give 60 s. Index 7
  // is the hang time held between 1 and 60 s, so 0 becomes 1 and 61 becomes 60.
  for (const auto& c : cases) {
    DmrConfigRecord r = DefaultRecord();
    r.ulVoiceCallTimeOut = c.timeout;
    r.ulVoiceCallHangTime = c.hang;
    EXPECT_EQ(ConfigCallTimer(c.index, r, nullptr), c.seconds) << "index " << c.index << " time-out " << c.timeout;
  }
}

TEST(ConfigCallTimer, LoadedSettingsInsideTheirRangeTakeOver) {
  stBowlineSettings s = DefaultSettings();
  // Each section's `loaded` mask must be set, or its values are ignored, as the end of the test
  // shows.
  s.Timer.loaded = s.CallTimer_Parms.loaded = s.Constants.loaded = 0xFFFFFFFFu;
  s.Timer.TV_Item = 20;
  s.Timer.TV_Hangtime = 0;
  s.Timer.PV_Hangtime = 61;  // out of range: the record's hang time
  s.Timer.T_ALS = 300;
  s.Timer.T_ALS_E = 14401;  // out of range
  s.Timer.T_Call_Device_Ring_Time = 7;
  s.Constants.Page_Request_Retries = 5;
  s.CallTimer_Parms.T_EMERG_TIMER = 30;
  s.CallTimer_Parms.T_MS_MS_TIMER = 138;
  s.CallTimer_Parms.T_MS_LINE_TIMER = 4096;  // out of range
  s.CallTimer_Parms.T_PACKET_TIMER = 31;     // unlimited
  const DmrConfigRecord r = DefaultRecord();  // 60 s time-out, 5 s hang time
  // Index 2 reads 1200 s, the seconds of MS token 138. Index 3 falls back to the row's 60 s
  // because 4096 is out of range. Index 4 is 0 for the unlimited packet token. Index 8 keeps the
  // record's 5 s because PV_Hangtime 61 is refused. An in-range 0 is taken as it stands:
  // TV_Hangtime 0 gives index 7 a value of 0, although the record path holds it to at least 1.
  const std::uint32_t expected[] = {20, 240, 1200, 60, 0, 300, 60, 0, 5, 20, 7, 6, 4};
  for (unsigned k = 0; k < std::size(expected); ++k) EXPECT_EQ(ConfigCallTimer(k, r, &s), expected[k]) << k;
  s.Timer.loaded = 0;  // not read from the file: the record decides
  EXPECT_EQ(ConfigCallTimer(0, r, &s), 60u);
  EXPECT_EQ(ConfigCallTimer(5, r, &s), 60u);
  EXPECT_EQ(ConfigCallTimer(7, r, &s), 5u);
}

// ---- Through the application layer ----

class TimerApi : public CBowline_ApiSimple {
 public:
  using CBowline_ApiSimple::CBowline_ApiSimple;
  using CBowline_ApiSimple::Raw_Config_CallTimer;
};

// Raw_Load_Config compares with the copy in data->saved_cfg, not with the fixture's fields. Before
// anything is saved, the cell part counts as new.
TEST(ApiConfigLoad, ComparesWithTheSavedConfigurationAndReadsTheRequestCopy) {
  auto data = std::make_unique<ApiData>();
  test::FakePort port;
  TimerApi api{port, data.get()};
  api.Raw_Init_Api(false);
  DmrConfigRecord r = DefaultRecord();
  L3ReqCfg m{};
  EXPECT_EQ(api.Raw_Load_Config(r, m) & ConfigChange_Cell, ConfigChange_Cell) << "first configuration";
  // Storing the built message as the saved configuration makes it the base, so the same record
  // then gives 0 and a colour-code edit gives only the cell bit.
  std::memcpy(data->saved_cfg, &m, sizeof m);
  L3ReqCfg again{};
  EXPECT_EQ(api.Raw_Load_Config(r, again), 0);
  r.ulColourCode = 7;
  EXPECT_EQ(api.Raw_Load_Config(r, again), ConfigChange_Cell);

  r.ulVoiceCallTimeOut = 1;
  r.ulVoiceCallHangTime = 12;
  // Raw_Config_CallTimer reads the record from the request copy, from word 2 on as in a
  // DllRequestMsg, not from the record given to Raw_Load_Config.
  std::memcpy(data->cfg_request + 2, &r, sizeof r);
  // Time-out row 1 is 30 s, and a hang time of 12 s lies within 1 to 60, so both come through
  // unchanged.
  EXPECT_EQ(api.Raw_Config_CallTimer(0), 30u);
  EXPECT_EQ(api.Raw_Config_CallTimer(7), 12u);
}

}  // namespace
}  // namespace bowline
