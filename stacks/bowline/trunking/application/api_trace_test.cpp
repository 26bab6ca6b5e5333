/*
 * Tests the trace text that polling, new settings and refused SDS requests write through the fake
 * port. `API_Poll_Status` traces a record only when it differs from the last one handed out, and
 * it clears the one-shot parts after tracing them. `NewSettingsLoaded` arms the reset only in mode
 * 32 outside the reset loop, and only when a compared setting changed. The armed reset then shows
 * as `Req_Disable` at the next slot tick.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "stacks/bowline/trunking/application/api_data.h"
#include "stacks/bowline/trunking/layer3/fake_port.h"

namespace bowline {
namespace {

struct PollTraceFixture : ::testing::Test {
  std::unique_ptr<ApiData> data = std::make_unique<ApiData>();
  stk::stBowlineSettings settings{};
  test::FakePort port;
  // Built with a settings record, so `NewSettingsLoaded` compares that record with the saved
  // configuration.
  CBowline_ApiSimple api{port, data.get(), &settings};

  PollTraceFixture() { api.Raw_Init_Api(false); }
  void Poll() {
    std::uint32_t out[kStatusWords];
    api.API_Poll_Status(out);
  }
  // Writes one character per status word, which is how the number and text fields are read.
  void Put(std::size_t first, const std::u32string& text) {
    for (std::size_t k = 0; k < text.size(); ++k) data->status.w[first + k] = text[k];
  }
};

TEST_F(PollTraceFixture, AChangedRecordIsTracedWithItsTextsAndItsOneShotPartsCleared) {
  data->status.w[ulResult_Present] = ResultKind_Paging;
  data->status.w[ulResult] = 2;
  data->status.w[ulVoiceCall_Present] = 2;  // a refusal with its number
  data->status.w[ulVoiceCall_PhoneCallType] = 1;
  // The test expects the number to trace as "12*#+__": the 'A' and U+0100 each appear as '_', and
  // the trace has no third '_'.
  Put(ulVoiceCall_PhoneCallNumber, U"12*#+A\u0100");
  data->status.w[ulSdsIndication_Present] = 1;
  data->status.w[ulSds_Type] = 4;
  data->status.w[ulSds_TextCodingScheme] = 26;
  // The text has 78 characters. The first seven ("Hi", é, space, 0x1F, '~', 0x7F) leave room for
  // 56 'x' within the 63-character limit; é, 0x1F and 0x7F show as '_'.
  const std::u32string text = U"Hi\u00E9 \x1F\x7E\x7F" + std::u32string(70, U'x');
  data->status.w[ulSds_TextLength] = static_cast<std::uint32_t>(text.size());
  Put(ulSds_Text, text);
  Poll();
  EXPECT_TRUE(port.Traced(0, "~#rCBowline_ApiSimple::API_Poll_Status( )~#+"));
  EXPECT_TRUE(port.Traced(0, "Number: 12*#+__"));
  EXPECT_FALSE(port.Traced(0, "Number: 12*#+___"));
  // At most 63 characters, outside 0x20 to 0x7E as '_'.
  EXPECT_TRUE(port.Traced(0, "Text: Hi_ _~_" + std::string(56, 'x')));
  EXPECT_FALSE(port.Traced(0, "Text: Hi_ _~_" + std::string(57, 'x')));
  EXPECT_TRUE(port.Traced(0, "Result read! Clear old Result!"));
  EXPECT_TRUE(port.Traced(0, "SDS Message read! Clear old Message!"));
  EXPECT_TRUE(port.Traced(0, "~#-CBowline_ApiSimple::API_Poll_Status(): End\n"));
  EXPECT_EQ(data->status.w[ulResult_Present], 0u);
  EXPECT_EQ(data->status.w[ulSdsIndication_Present], 0u);
  EXPECT_EQ(data->status.w[ulVoiceCall_Present], 0u);

  // The cleared record differs from the one handed out: traced once more,
  // without the cleared parts; then an unchanged record is not traced at all.
  port.traces.clear();
  // The record handed out still held the one-shot parts, so the cleared record differs and is
  // traced again, without "Result read!".
  Poll();
  EXPECT_TRUE(port.Traced(0, "API_Poll_Status( )"));
  EXPECT_FALSE(port.Traced(0, "Result read!"));
  port.traces.clear();
  // Now the record equals the last one handed out, so no trace is written.
  Poll();
  EXPECT_TRUE(port.traces.empty());
}

// Each case starts from a saved configuration with `reg_window` 3, `aloha_version` 4 and
// `t_emerg_timer` 100. The settings match except for the one change. The case sets
// `cfg_request[3]` to the mode and sets `in_loop`.
TEST_F(PollTraceFixture, NewSettingsArmTheResetOnlyForARunningTestModeConfiguration) {
  auto* cfg = reinterpret_cast<L3ReqCfg*>(data->saved_cfg);
  struct Case {
    const char* what;
    std::uint32_t mode;
    bool in_loop;
    void (*change)(stk::stBowlineSettings&);
    bool armed;
  };
  const Case cases[] = {
      {"unchanged", 32, false, [](stk::stBowlineSettings&) {}, false},
      {"Reg_Window", 32, false, [](stk::stBowlineSettings& s) { s.Mass_Req.Reg_Window = 9; }, true},
      {"Reg_Window while resynchronising", 100, false, [](stk::stBowlineSettings& s) { s.Mass_Req.Reg_Window = 9; },
       false},
      {"Reg_Window after a forced reset", 32, true, [](stk::stBowlineSettings& s) { s.Mass_Req.Reg_Window = 9; },
       false},
      {"T_EMERG_TIMER 512", 32, false,
       [](stk::stBowlineSettings& s) {
         // Only timer values marked as loaded take part. An emergency timer of 300 arms the reset,
         // while 512 does not.
         s.CallTimer_Parms.loaded = 0xFFFFFFFFu;
         s.CallTimer_Parms.T_EMERG_TIMER = 512;
       },
       false},
      {"T_EMERG_TIMER 300", 32, false,
       [](stk::stBowlineSettings& s) {
         s.CallTimer_Parms.loaded = 0xFFFFFFFFu;
         s.CallTimer_Parms.T_EMERG_TIMER = 300;
       },
       true},
      {"T_PACKET_TIMER 7 not from the file", 32, false,
       [](stk::stBowlineSettings& s) { s.CallTimer_Parms.T_PACKET_TIMER = 7; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Re-initialised for each case so no armed reset carries over.
    api.Raw_Init_Api(false);
    port.traces.clear();
    port.l3.clear();
    cfg->reg_window = 3;
    cfg->aloha_version = 4;
    cfg->t_emerg_timer = 100;
    settings = stk::stBowlineSettings{};
    settings.Mass_Req.Reg_Window = 3;
    settings.ALOHA.Version = 4;
    c.change(settings);
    data->cfg_request[3] = c.mode;
    data->in_loop = c.in_loop ? 1 : 0;
    api.NewSettingsLoaded(2);
    EXPECT_TRUE(port.Traced(0, "Client DLL"));
    EXPECT_EQ(port.Traced(0, "Reset is needed..."), c.armed);
    BowlineL3Msg tick{};
    tick.w[0] = BowlineL3MsgType_Ind_Timer;
    tick.w[2] = 10;
    // The armed reset acts at the slot tick, so only armed cases see `Req_Disable` first.
    api.L3_HandleMsg_L3(tick);
    const bool disabled = !port.l3.empty() && port.l3.front().w[0] == BowlineL3MsgType_Req_Disable;
    EXPECT_EQ(disabled, c.armed) << "the armed reset disables layer 3 at the next slot tick";
  }
}

// An SDS send with version 2, or with phone type 9 under version 1, is refused. The trace names
// the field and value, the result word is set to 4 and no layer 3 message is sent.
TEST_F(PollTraceFixture, RefusedInputsNameTheirValue) {
  struct Case {
    const char* what;
    DmrSdsSendRequest request;
    const char* text;
  };
  DmrSdsSendRequest wrong_version{};
  wrong_version.ulVersion = 2;
  DmrSdsSendRequest wrong_phone{};
  wrong_phone.ulVersion = 1;
  wrong_phone.ulSdsPhoneType = 9;
  const Case cases[] = {
      {"version", wrong_version, "### Raw_L3_Handle_DLL_SdsSendReq(): ulVersion 2"},
      {"phone type", wrong_phone, "### Raw_L3_Handle_DLL_SdsSendReq(): ulSdsPhoneType 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port.traces.clear();
    api.Raw_L3_Handle_DLL_SdsSendReq(c.request);
    EXPECT_TRUE(port.Traced(0, c.text));
    EXPECT_TRUE(port.Traced(0, "~#-Raw_L3_Handle_DLL_SdsSendReq(): End"));
    EXPECT_EQ(data->status.w[ulResult], 4u);
    EXPECT_TRUE(port.l3.empty());
  }
}

}  // namespace
}  // namespace bowline
