// The layer-3 object: attach, the synchronisation gate's two ends, the
// downlink messages' numbering, the configuration modes and the upper MAC's
// cell configuration.
#include <gtest/gtest.h>

#include "stacks/halyard/layer3/l3_fixture.h"

namespace halyard::l3::testing {
namespace {

using Spine = L3Fixture;

TEST_F(Spine, RefusesAnUnmarkedRecordAndStaysInertUntilAttached) {
  EXPECT_FALSE(l3_.SetExternalInstanceData(nullptr));
  record_->ulValid = 0;
  EXPECT_FALSE(l3_.SetExternalInstanceData(record_.get()));
  EXPECT_FALSE(l3_.IsAttached());
  l3_.HandleApiMsg(ConfigRequest(SimplifiedConfig()));
  Synced();
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(ReadStatus().ulWorkState, 0u);
  EXPECT_EQ(ReadStatus().ulVersion, 1u);
}

TEST_F(Spine, SynchronisationAloneEndsIdle) {
  Attach();
  StructTetraDllSap sync{};
  sync.ulType = TETRA_ACTIVATE_DL_UL_SYNC;
  l3_.HandleApiMsg(sync);
  ASSERT_EQ(SentTypes(), (std::vector<std::uint8_t>{BsTetraMsgType_SyncModeRequest}));
  EXPECT_EQ(record_->astChannel[3].eStatus, 5);
  EXPECT_EQ(ReadStatus().ulWorkState, 1u);  // synchronising
  Synced();
  EXPECT_EQ(SentTypes(), (std::vector<std::uint8_t>{BsTetraMsgType_SyncModeRequest, BsTetraMsgType_DisableRequest}));
  sent_.clear();
  Synced();  // outside the synchronisation: only traced
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(Traced("TriggerSynced( Not in SYNC state )"));
}

TEST_F(Spine, T1ModeHeldOverTheSynchronisationStaysInForce) {
  Attach();
  StructSimpleL3Config t1 = SimplifiedConfig();
  t1.ulMode = kConfigModeT1;
  t1.ulT1_MsTestMode = 2;
  l3_.HandleApiMsg(ConfigRequest(t1));
  Synced();
  // The T1 mode request alone: no cell configuration replayed after it.
  EXPECT_EQ(SentTypes(), (std::vector<std::uint8_t>{BsTetraMsgType_SyncModeRequest, BsTetraMsgType_T1ModeRequest}));
  for (const StructSimpleL3Channel& c : record_->astChannel) EXPECT_EQ(c.eStatus, 4);
  EXPECT_EQ(ReadStatus().ulWorkState, 2u);
}

TEST_F(Spine, ConfigurationIsHeldUntilTheSynchronisationEnds) {
  Attach();
  l3_.HandleApiMsg(ConfigRequest(SimplifiedConfig()));
  ASSERT_EQ(SentTypes(), (std::vector<std::uint8_t>{BsTetraMsgType_SyncModeRequest}));
  EXPECT_EQ(record_->stConfig.ulVersion, 0u);
  Synced();
  // The held configuration (a new cell: its encryption service reset), then
  // the cell configuration again with the network broadcast words kept over
  // the synchronisation.
  ASSERT_EQ(SentTypes(), (std::vector<std::uint8_t>{BsTetraMsgType_SyncModeRequest, BsTetraMsgType_CellModeRequest,
                                                    BsTetraMsgType_AieSignalRequest,
                                                    BsTetraMsgType_CellModeRequest}));
  EXPECT_EQ(record_->stConfig.ulDeviceSsi, 9000u);
  EXPECT_EQ(record_->astChannel[0].eStatus, ChannelState_Control);
  EXPECT_EQ(record_->astChannel[1].eStatus, ChannelState_Idle);
  EXPECT_EQ(ReadStatus().ulWorkState, 3u);
  // The device instance stands in the mobile table but is never shown.
  ASSERT_NE(l3_.Mobiles().Raw_Instance_Get(kDeviceAddress, 262, 1001, false), nullptr);
  EXPECT_EQ(ReadStatus().ulMobile_DataPresent, 0u);
}

TEST_F(Spine, ConfigurationWithModeKeptInWorkStartsANewSynchronisation) {
  StartCell();
  StructSimpleL3Config keep = SimplifiedConfig();
  keep.ulMode = 100;
  keep.ulVoiceCallHangTime = 9;
  l3_.HandleApiMsg(ConfigRequest(keep));
  ASSERT_EQ(SentTypes(), (std::vector<std::uint8_t>{BsTetraMsgType_SyncModeRequest}));
  Synced();
  EXPECT_EQ(record_->stConfig.ulMode, kConfigModeSimplified);
  EXPECT_EQ(record_->stConfig.ulVoiceCallHangTime, 9u);
}

TEST_F(Spine, MessageNumbersCountOnAndSkipZero) {
  StartCell();
  StructMsInstance& ms = *l3_.Mobiles().Raw_Instance_Get(0x123, 262, 1001, true);
  record_->ulMessageNumber = 0xFFFFFFFE;
  l3_.NewRequest(TETRA_D_LOCATION_UPDATE_COMMAND_REQUEST);
  ASSERT_TRUE(l3_.Raw_BuildL2Msg(ms, 255));
  l3_.NewRequest(TETRA_D_LOCATION_UPDATE_COMMAND_REQUEST);
  ASSERT_TRUE(l3_.Raw_BuildL2Msg(ms, 255));
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(Header(sent_[0]).ulHandle, 0xFFFFFFFFu);
  EXPECT_EQ(Header(sent_[1]).ulHandle, 1u);
  EXPECT_EQ(Header(sent_[1]).ulAddress, 0x123u);
  // A refused request sends nothing and keeps the counter.
  l3_.NewRequest(TETRA_D_LOCATION_UPDATE_ACCEPT_REQUEST);
  W(record_->stRequest, 2) = 1;
  W(record_->stRequest, 3) = 0x1000000;  // beyond 24 bits
  EXPECT_FALSE(l3_.Raw_BuildL2Msg(ms, 0));
  EXPECT_TRUE(TracedPart("): CBsSimpleL3::Raw_BuildL2Msg"));
  EXPECT_EQ(record_->ulMessageNumber, 1u);
  EXPECT_FALSE(l3_.Raw_BuildL2ChannelMsg(4, 3));
  EXPECT_EQ(sent_.size(), 2u);
  EXPECT_TRUE(l3_.Raw_BuildL2ChannelMsg(2, 3));
  EXPECT_EQ(Header(sent_.back()).ucSendOption, 5);
  EXPECT_EQ(Header(sent_.back()).ulAddress, 0xFFFFFFu);
}

TEST_F(Spine, InstanceFormSendsOnTheMobilesSecondaryControlChannel) {
  StructCfgData cfg = DefaultSettings();
  cfg.SysInfo.NumbeOfCommonControlChannels = 2;
  l3_.SetCfgData(&cfg);
  StartCell();
  EXPECT_EQ(record_->astChannel[2].eStatus, ChannelState_Control);
  EXPECT_EQ(record_->astChannel[3].eStatus, ChannelState_Idle);
  StructMsInstance& ms = *l3_.Mobiles().Raw_Instance_Get(0x123, 262, 1001, true);
  ms.Scch = 5;
  l3_.NewRequest(TETRA_D_LOCATION_UPDATE_COMMAND_REQUEST);
  ASSERT_TRUE(l3_.Raw_BuildL2Msg(ms, 255));
  EXPECT_EQ(Header(sent_.back()).ucTimeslot, 2);
}

// ---- Configuration ---------------------------------------------------------

using Config = L3Fixture;

TEST_F(Config, CellConfigurationCarriesTheMessageAndTheSettings) {
  StructCfgData cfg = DefaultSettings();
  cfg.Sync.ColourCode = 64;  // keep the front end's
  cfg.Sync.Mcc = 901;        // override
  cfg.SysInfo.ACCESS_PARAMETER = 7;
  l3_.SetCfgData(&cfg);
  Attach();
  l3_.HandleApiMsg(ConfigRequest(SimplifiedConfig()));
  Synced();
  ASSERT_EQ(sent_.size(), 4u);  // sync, cell, encryption reset, cell
  const StructBsTetraMsg& m = sent_[1];
  EXPECT_EQ(m.ucType, BsTetraMsgType_CellModeRequest);
  EXPECT_EQ(Byte(m, 3), 5);      // colour code of the message
  EXPECT_EQ(Half(m, 8), 901);    // MCC of the settings
  EXPECT_EQ(Half(m, 10), 1001);  // MNC of the message
  EXPECT_EQ(Half(m, 16), 3600);  // 390,012,500 Hz: carrier 3600, band 3, offset code 3
  EXPECT_EQ(Byte(m, 18), 3);
  EXPECT_EQ(Byte(m, 19), 3);
  EXPECT_EQ(Byte(m, 20), 2);
  EXPECT_EQ(Byte(m, 23), 6);  // power class 4
  EXPECT_EQ(Byte(m, 25), 7);
  EXPECT_EQ(Half(m, 28), 77);
  EXPECT_EQ(Half(m, 32), 0x800 | 0x400 | 0x100 | 0x40 | 0x20);
  EXPECT_EQ(Byte(m, 43), 1);  // security class 1
  EXPECT_EQ(record_->stBroadcast.Mcc, 901);
  EXPECT_EQ(record_->stBroadcast.LocationArea, 77);
  EXPECT_EQ(record_->stBroadcast.ServiceFlags[0], 1u);  // registration
  EXPECT_EQ(record_->stConfig.ulMcc, 901u);
}

TEST_F(Config, T1ModeLiftsZeroCodesAndMarksEveryChannel) {
  StartCell();
  StructSimpleL3Config t1 = SimplifiedConfig();
  t1.ulMode = kConfigModeT1Recording;
  t1.ulColourCode = 0;
  t1.ulMcc = 0;
  t1.ulT1_MsTestMode = 2;
  t1.ulT1_BurstType = 9;  // not a burst type: 1
  l3_.HandleApiMsg(ConfigRequest(t1));
  ASSERT_EQ(sent_.size(), 1u);
  const StructBsTetraMsg& m = sent_[0];
  EXPECT_EQ(m.ucType, BsTetraMsgType_T1ModeRequest);
  EXPECT_EQ(Byte(m, 1), 1);
  EXPECT_EQ(Byte(m, 2), 1);
  EXPECT_EQ(Half(m, 4), 1);
  EXPECT_EQ(Half(m, 8), 3600);
  EXPECT_EQ(Byte(m, 19), 1);
  EXPECT_EQ(Byte(m, 20), 1);
  for (const StructSimpleL3Channel& c : record_->astChannel) EXPECT_EQ(c.eStatus, 4);
  EXPECT_EQ(ReadStatus().ulWorkState, 2u);
}

TEST_F(Config, UnknownModeDisablesTheCellAndForgetsItsMobiles) {
  StartCell();
  l3_.Mobiles().Raw_Instance_Get(0x123, 262, 1001, true);
  StructSimpleL3Config off = SimplifiedConfig();
  off.ulMode = 5;
  l3_.HandleApiMsg(ConfigRequest(off));
  EXPECT_EQ(SentTypes(), (std::vector<std::uint8_t>{BsTetraMsgType_DisableRequest}));
  EXPECT_EQ(l3_.m_SyncState, SYNC_STATE_IDLE);
  EXPECT_EQ(l3_.Mobiles().Raw_Instance_Get(0x123, 262, 1001, false), nullptr);
  EXPECT_EQ(ReadStatus().ulWorkState, 0u);
}

TEST_F(Config, ChangeOfHangTimeAloneKeepsTheCell) {
  StructCfgData cfg = DefaultSettings();
  l3_.SetCfgData(&cfg);
  StartCell();
  l3_.Mobiles().Raw_Instance_Get(0x123, 262, 1001, true);
  StructSimpleL3Config c = SimplifiedConfig();
  c.ulVoiceCallHangTime = 500;  // limited to 120 in the working copy
  l3_.HandleApiMsg(ConfigRequest(c));
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(record_->stConfig.ulVoiceCallHangTime, 120u);
  EXPECT_EQ(record_->stConfigReceived.ulVoiceCallHangTime, 500u);
  EXPECT_NE(l3_.Mobiles().Raw_Instance_Get(0x123, 262, 1001, false), nullptr);
  // Another MCC restarts the cell: the mobiles are forgotten.
  c.ulMcc = 263;
  l3_.HandleApiMsg(ConfigRequest(c));
  EXPECT_EQ(SentTypes(),
            (std::vector<std::uint8_t>{BsTetraMsgType_CellModeRequest, BsTetraMsgType_AieSignalRequest}));
  EXPECT_EQ(l3_.Mobiles().Raw_Instance_Get(0x123, 262, 1001, false), nullptr);
}

TEST_F(Config, ChangedLaTimerCommandsEveryRadioToRegisterAgain) {
  StructCfgData cfg = DefaultSettings();
  l3_.SetCfgData(&cfg);
  StartCell();
  for (std::uint32_t ssi : {0x201u, 0x202u}) {
    StructMsInstance* ms = l3_.Mobiles().Raw_Instance_Get(ssi, 262, 1001, true);
    ms->LaTimerCode = 8;
  }
  cfg.MobileCfg.MsAddress = 0xFFFFFF;
  cfg.MobileCfg.LaTimer = 3;
  l3_.HandleApiMsg(ConfigRequest(SimplifiedConfig()));
  ASSERT_EQ(sent_.size(), 2u);  // not the device instance
  for (const StructBsTetraMsg& m : sent_) {
    EXPECT_EQ(tetra_radio::Field(Pdu(m), 3, 4), 6u);  // D-LOCATION UPDATE COMMAND
  }
  EXPECT_EQ(Header(sent_[0]).ulAddress, 0x201u);
  EXPECT_EQ(Header(sent_[1]).ulAddress, 0x202u);
}

TEST(KeyTable, KeysAndMobilesOfTheFrontEndAreStoredInThisProcess) {
  CBsSimpleL3 l3;
  AieKeyRecord key{};
  key.ucKind = 1;
  key.usNumber = 3;
  EXPECT_TRUE(l3.Aie_SetKeyData(&key));
  EXPECT_FALSE(l3.Aie_SetKeyData(nullptr));
  AieMobileRecord mobile{};
  mobile.ulAddress = 0x123;
  EXPECT_TRUE(l3.Aie_SetMobileData(&mobile));
  EXPECT_EQ(l3.KeyTable()->ulKeyCount, 1u);
  EXPECT_EQ(l3.KeyTable()->astKey[0].usNumber, 3);
  EXPECT_EQ(l3.KeyTable()->ulMobileCount, 1u);
  EXPECT_EQ(l3.KeyTable()->astMobile[0].ulAddress, 0x123u);
}

TEST(ConvertDigits, DialCharactersAndTheFirstInvalidCode) {
  CBsSimpleL3 l3;
  struct Case {
    std::vector<std::uint32_t> codes;
    bool ok;
    std::vector<std::uint8_t> digits;
  };
  const Case cases[] = {
      {{'1', '2', '#', 0, '5'}, true, {1, 2, 11}},
      {{'*', '+', '0', '9'}, true, {10, 12, 0, 9}},
      {{'1', 65, '2'}, false, {}},
  };
  for (const Case& c : cases) {
    std::uint8_t count = 99;
    std::uint8_t digits[24]{};
    std::vector<std::uint32_t> codes = c.codes;
    codes.resize(24, 0);
    EXPECT_EQ(l3.Raw_SL3_ConvertDigits(count, digits, 24, codes.data(), 24), c.ok);
    EXPECT_EQ(std::vector<std::uint8_t>(digits, digits + count), c.digits);
  }
}

}  // namespace
}  // namespace halyard::l3::testing
