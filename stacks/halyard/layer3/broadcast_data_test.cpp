// The cell's configuration from the front end's broadcast data (the normal
// interface) and from a new settings file (the simplified interface): the
// upper MAC's cell-configuration message, byte by byte, the channels'
// restart and the confirm to the front end.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stacks/halyard/layer3/l3_fixture.h"
#include "testing/tetra_radio/layer3_pdus.h"

namespace halyard::l3 {
namespace broadcast_data_test {

using testing::ConfigRequest;
using testing::DefaultSettings;
using testing::L3Fixture;
using testing::SimplifiedConfig;

constexpr std::uint32_t kMobile = 0x4321;

class BroadcastData : public L3Fixture {
 protected:
  BroadcastData() : cfg_(DefaultSettings()) {
    l3_.SetCfgData(&cfg_);
    l3_.SetCallBackForApi(
        [](const StructTetraDllSap& m, void* self) {
          static_cast<BroadcastData*>(self)->to_front_.push_back(m);
          return true;
        },
        this);
  }

  static StructCellBroadcast Cell() { return testing::CellBroadcast(); }
  // The broadcast data as the front end queues them; the first application
  // goes through the cell's synchronisation.
  void Broadcast(const StructCellBroadcast& d) {
    StructTetraDllSap r{};
    r.ulType = TETRA_BROADCAST_DATA_REQUEST;
    std::memcpy(r.aulWords, &d, sizeof d);
    sent_.clear();
    to_front_.clear();
    l3_.HandleApiMsg(r);
    if (!synced_) {
      Synced();
      synced_ = true;
    }
  }
  // The last cell-configuration message sent.
  const StructBsTetraMsg& CellMode() {
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
      if (it->ucType == BsTetraMsgType_CellModeRequest) return *it;
    }
    ADD_FAILURE() << "no cell configuration sent";
    static const StructBsTetraMsg none{};
    return none;
  }
  std::vector<std::uint8_t> ChannelStates() const {
    std::vector<std::uint8_t> s;
    for (const StructSimpleL3Channel& ch : record_->astChannel) s.push_back(ch.eStatus);
    return s;
  }

  StructCfgData cfg_;
  std::vector<StructTetraDllSap> to_front_;
  bool synced_ = false;
};

TEST_F(BroadcastData, FieldsAreLimitedAndTheStoredDataKeptAsReceived) {
  Attach();
  struct Case {
    const char* name;
    StructCellBroadcast d;
    std::vector<std::pair<std::size_t, std::uint32_t>> bytes;   // offset, value (one byte)
    std::vector<std::pair<std::size_t, std::uint32_t>> halves;  // offset, 16-bit value
  };
  StructCellBroadcast zeros = Cell();
  zeros.ColourCode = 0;
  zeros.Mcc = zeros.Mnc = zeros.LocationArea = zeros.SubscriberClass = zeros.MainCarrierNumber = 0;
  StructCellBroadcast large = Cell();
  large.ColourCode = 200;
  large.Mcc = 2000;
  large.Mnc = 20000;
  large.MainCarrierNumber = 5000;
  large.LocationArea = 20000;
  large.FrequencyBand = 20;
  large.Offset = 9;
  large.DuplexSpacing = 9;
  large.ReverseOperation = 2;
  large.MsTxpwrMaxCell = 9;
  large.RxlevAccessMin = large.AccessParameter = large.RadioDownlinkTimeout = 20;
  large.SdsTlAddressingMethod = 5;
  const Case cases[] = {
      {"as given", Cell(),
       {{3, 7}, {18, 3}, {19, 1}, {20, 2}, {21, 0}, {22, 1}, {23, 5}, {24, 3}, {25, 6}, {26, 9}, {40, 2}},
       {{8, 262}, {10, 1001}, {16, 3600}, {28, 77}, {30, 0xFFFF}}},
      {"zeros sent as 1, carrier 0 kept", zeros, {{3, 1}}, {{8, 1}, {10, 1}, {16, 0}, {28, 1}, {30, 1}}},
      {"limited", large,
       {{3, 63}, {18, 15}, {19, 3}, {20, 7}, {21, 1}, {23, 7}, {24, 15}, {25, 15}, {26, 15}, {40, 3}},
       {{8, 1023}, {10, 16383}, {16, 3999}, {28, 16383}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Broadcast(c.d);
    const StructBsTetraMsg& m = CellMode();
    for (const auto& [at, value] : c.bytes) EXPECT_EQ(Byte(m, at), value) << "byte " << at;
    for (const auto& [at, value] : c.halves) EXPECT_EQ(Half(m, at), value) << "bytes " << at;
    // The constant bytes, and no key numbers.
    EXPECT_EQ(Byte(m, 2), 1);
    EXPECT_EQ(Byte(m, 34), 15);
    EXPECT_EQ(Byte(m, 35), 8);
    EXPECT_EQ(Byte(m, 36), 5);
    EXPECT_EQ(Byte(m, 43), 1);
    for (std::size_t at = 56; at < 68; ++at) EXPECT_EQ(Byte(m, at), 0xFF) << at;
    EXPECT_EQ(std::memcmp(&record_->stBroadcast, &c.d, sizeof c.d), 0) << "kept as received";
    EXPECT_EQ(l3_.CellMcc(), c.d.Mcc) << "mobiles are looked up with the received code";
    ASSERT_FALSE(to_front_.empty());
    EXPECT_EQ(to_front_.back().ulType, static_cast<std::uint32_t>(TETRA_BROADCAST_DATA_CONFIRM));
    EXPECT_EQ(to_front_.back().aulWords[0], 1u);
    EXPECT_EQ(to_front_.back().aulWords[1], 0u);
  }
}

TEST_F(BroadcastData, ServiceDetailsOfferOnlyTheCellsServices) {
  Attach();
  StructCellBroadcast all = Cell();
  for (std::uint32_t& flag : all.ServiceFlags) flag = 1;
  StructCellBroadcast none = Cell();
  cfg_.SysInfo.BsServiceDetails = 0;  // the settings leave the encryption service to the front end
  Broadcast(all);
  EXPECT_EQ(Half(CellMode(), 32), 0xFE2);
  Broadcast(none);
  EXPECT_EQ(Half(CellMode(), 32), 0x100);
  // With the settings' default the cell offers no air-interface encryption.
  cfg_.SysInfo.BsServiceDetails = 4096;
  Broadcast(all);
  const StructBsTetraMsg& m = CellMode();
  EXPECT_EQ(Half(m, 32), 0xFE0);
  const std::uint8_t no_security[] = {0, 0, 1, 0, 0, 0, 0};
  for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(Byte(m, 41 + k), no_security[k]) << 41 + k;
}

TEST_F(BroadcastData, EveryApplicationRestartsTheChannels) {
  Attach();
  StructCellBroadcast d = Cell();
  d.NumbeOfCommonControlChannels = 0;
  Broadcast(d);
  EXPECT_EQ(ChannelStates(), (std::vector<std::uint8_t>{1, 0, 0, 0}));
  record_->astChannel[2].eStatus = ChannelState_TCH_SPEECH;
  record_->astChannel[2].stCall.CallIdentifier = 5;
  d.NumbeOfCommonControlChannels = 7;
  Broadcast(d);
  EXPECT_EQ(Byte(CellMode(), 22), 3);
  EXPECT_EQ(ChannelStates(), (std::vector<std::uint8_t>{1, 1, 1, 1}));
  EXPECT_EQ(record_->astChannel[2].stCall.CallIdentifier, 0) << "the call is dropped";
}

// Byte 12 follows the neighbour cells of the last D-NWRK request; byte 14
// the settings' late-entry period.
TEST_F(BroadcastData, NeighbourCellsAndLateEntry) {
  Attach();
  cfg_.VoiceCfg.P2mpLateEntryPeriod = 4;
  Broadcast(Cell());
  EXPECT_EQ(Byte(CellMode(), 12), 0);
  EXPECT_EQ(Byte(CellMode(), 14), 1);
  StructTetraDllSap dnwrk{};
  dnwrk.ulType = SIMPLE_L3_DNWRK_REQUEST;
  reinterpret_cast<std::uint8_t*>(dnwrk.aulWords)[9] = 2;  // two neighbour cells
  sent_.clear();
  l3_.HandleApiMsg(dnwrk);
  EXPECT_EQ(Byte(CellMode(), 12), 2);
  EXPECT_EQ(Half(CellMode(), 8), 262) << "the stored broadcast data again";
  reinterpret_cast<std::uint8_t*>(dnwrk.aulWords)[9] = 0;
  sent_.clear();
  l3_.HandleApiMsg(dnwrk);
  EXPECT_EQ(Byte(CellMode(), 12), 0);
  l3_.SetCfgData(nullptr);
  Broadcast(Cell());
  EXPECT_EQ(Byte(CellMode(), 14), 0);
}

// ---- A new settings file ---------------------------------------------------------

class CellSettings : public L3Fixture {
 protected:
  StructCfgData cfg_ = DefaultSettings();

  const StructBsTetraMsg* LastCellMode() const {
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
      if (it->ucType == BsTetraMsgType_CellModeRequest) return &*it;
    }
    return nullptr;
  }
};

TEST_F(CellSettings, WithoutSettingsNothingIsReapplied) {
  StartCell();
  l3_.TriggerNewCfg();
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(texts_, (std::vector<std::string>{"~#rTriggerNewCfg()~#+", "~#-TriggerNewCfg: End\n"}));
}

TEST_F(CellSettings, ColourCodeSettingRestartsTheCellBothWays) {
  l3_.SetCfgData(&cfg_);
  StartCell();  // the front end's colour code 5
  cfg_.Sync.ColourCode = 9;
  l3_.TriggerNewCfg();
  const StructBsTetraMsg* m = LastCellMode();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Byte(*m, 3), 9);
  cfg_.Sync.ColourCode = 64;  // the front end's value again
  sent_.clear();
  l3_.TriggerNewCfg();
  m = LastCellMode();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Byte(*m, 3), 5);
}

TEST_F(CellSettings, OtherModesTakeNothingFromANewFile) {
  l3_.SetCfgData(&cfg_);
  for (const std::uint32_t mode : {kConfigModeT1, kConfigModeNormal}) {
    SCOPED_TRACE(mode);
    StructSimpleL3Config c = SimplifiedConfig();
    c.ulMode = mode;
    StartCell(c);
    cfg_.Sync.ColourCode = 9;
    l3_.TriggerNewCfg();
    EXPECT_TRUE(sent_.empty());
    cfg_.Sync.ColourCode = 64;
  }
}

TEST_F(CellSettings, NewRejectCauseRejectsTheRegisteredMobile) {
  l3_.SetCfgData(&cfg_);
  StartCell();
  tetra_radio::ULocationUpdateDemand demand;
  Uplink(tetra_radio::BuildULocationUpdateDemand(demand), kMobile);
  sent_.clear();
  cfg_.MobileCfg.MsAddress = kMobile;
  cfg_.MobileCfg.RejectCause = 4;
  l3_.TriggerNewCfg();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(Header(sent_[0]).ulAddress, kMobile);
  EXPECT_EQ(tetra_radio::Field(Pdu(sent_[0]), 3, 4), 6u) << "D-LOCATION UPDATE COMMAND";
  sent_.clear();
  Uplink(tetra_radio::BuildULocationUpdateDemand(demand), kMobile);
  ASSERT_EQ(sent_.size(), 1u);
  const tetra_radio::Bits reject = Pdu(sent_[0]);
  EXPECT_EQ(tetra_radio::Field(reject, 3, 4), 7u) << "D-LOCATION UPDATE REJECT";
  EXPECT_EQ(tetra_radio::Field(reject, 10, 5), 4u);
}

// A background group set in a new settings file reaches the mobiles
// already registered (class of usage 8, coded 7, kept last), not only those
// that register later; a changed one replaces it, 0 takes it away.
TEST_F(CellSettings, NewBackgroundGroupReachesRegisteredMobiles) {
  l3_.SetCfgData(&cfg_);
  StartCell();
  tetra_radio::ULocationUpdateDemand demand;
  Uplink(tetra_radio::BuildULocationUpdateDemand(demand), kMobile);
  const StructMsInstance* ms = l3_.Mobiles().Raw_Instance_Get(kMobile, l3_.CellMcc(), l3_.CellMnc(), false);
  ASSERT_NE(ms, nullptr);
  ASSERT_EQ(ms->GroupCount, 0);
  for (const std::uint32_t background : {0xF123u, 0xF124u, 0u}) {
    SCOPED_TRACE(background);
    cfg_.GroupCfg.AddCou8Group = static_cast<std::int32_t>(background);
    l3_.TriggerNewCfg();
    const std::vector<std::uint32_t> groups(ms->Groups, ms->Groups + ms->GroupCount);
    EXPECT_EQ(groups, background != 0 ? std::vector<std::uint32_t>{background} : std::vector<std::uint32_t>{});
    EXPECT_EQ(ms->BackgroundGroup, background);
    if (background != 0) {
      EXPECT_EQ(ms->ClassOfUsage[0], 7);
    }
  }
}

}  // namespace broadcast_data_test
}  // namespace halyard::l3
