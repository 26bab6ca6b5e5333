#include <gtest/gtest.h>

#include <memory>

#include "stacks/halyard/layer3/call_records.h"

namespace halyard::l3 {
namespace {

class SilentEvents : public MsTableEvents {
 public:
  void Replaced(std::uint32_t) override {}
  void Removing(const StructMsInstance&) override {}
};

class PartyAddressingTest : public ::testing::Test {
 protected:
  PartyAddressingTest() : table_(*store_, events_, [] { return std::int64_t{1000}; }), addressing_(table_) {
    table_.CellMcc = 262;
    table_.CellMnc = 1001;
    addressing_.SimplifiedConfiguration = true;
    addressing_.GatewayAddresses = {0x00F001, 0x00F002, 0x00F003};
  }
  SilentEvents events_;
  std::unique_ptr<MsInstanceTable> store_ = std::make_unique<MsInstanceTable>();
  CMsTable table_;
  CPartyAddressing addressing_;
};

TEST_F(PartyAddressingTest, DigitsToAGatewayWithoutAMatchingMobile) {
  const std::uint8_t dialled[] = {0, 1};
  const stSsi& party = addressing_.Raw_Call_GetPartyAddress({1, 0x00F002, 0, 0, 2, dialled});
  EXPECT_EQ(party.eAddressType & 0x80, 0x80);
  EXPECT_EQ(party.GatewayAddress, 0x00F002u);
  EXPECT_EQ(party.DigitCount, 2);
  EXPECT_EQ(party.Digits[1], 1);
  std::uint8_t count = 99;
  std::uint32_t digits[24]{};
  const GeneratedAddress& element = addressing_.Raw_Generate_Address(party, &count, digits);
  EXPECT_EQ(element.Type, 1);
  EXPECT_EQ(element.Ssi, 0x00F002u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(digits[0], 0u);
  EXPECT_EQ(digits[1], 1u);
  // Without the digit outputs the party's own address is used.
  const GeneratedAddress& own = addressing_.Raw_Generate_Address(party, nullptr, nullptr);
  EXPECT_EQ(own.Type, 1);
  EXPECT_EQ(own.Ssi, 0x00F002u);
}

TEST_F(PartyAddressingTest, DigitsOfADeclaredMobileReachItThroughTheGateway) {
  StructMsInstance* ms = table_.Raw_Instance_Get(0x4711, 262, 1001, true);
  ms->Address.DigitCount = 3;
  ms->Address.Digits[0] = 5;
  ms->Address.Digits[1] = 5;
  ms->Address.Digits[2] = 11;
  const std::uint8_t dialled[] = {5, 5, 11};
  const stSsi& party = addressing_.Raw_Call_GetPartyAddress({1, 0x00F003, 0, 0, 3, dialled});
  EXPECT_EQ(party.Ssi, 0x4711u);
  EXPECT_EQ(party.eAddressType, 0x80);
  EXPECT_EQ(party.GatewayAddress, 0x00F003u);
  EXPECT_EQ(ms->Address.eAddressType, 0);  // the mobile's own record is unchanged
  // Not a gateway: an external number behind that SSI.
  const stSsi& other = addressing_.Raw_Call_GetPartyAddress({1, 0x00F004, 0, 0, 3, dialled});
  EXPECT_EQ(other.Ssi, 0x00F004u);
  EXPECT_EQ(other.GatewayAddress, 0x00F004u);
}

TEST_F(PartyAddressingTest, RegisteredAndForeignParties) {
  StructMsInstance* local = table_.Raw_Instance_Get(0x100, 262, 1001, true);
  StructMsInstance* visitor = table_.Raw_Instance_Get(0x200, 1, 2, true);
  EXPECT_EQ(&addressing_.Raw_Call_GetPartyAddress({1, 0x100, 0, 0, 0, nullptr}), &local->Address);
  EXPECT_EQ(&addressing_.Raw_Call_GetPartyAddress({2, 0x200, 1, 2, 0, nullptr}), &visitor->Address);
  const stSsi& unknown = addressing_.Raw_Call_GetPartyAddress({2, 0x300, 7, 8, 0, nullptr});
  EXPECT_EQ(unknown.ItsiMcc, 7);
  EXPECT_EQ(unknown.ItsiMnc, 8);
  EXPECT_EQ(unknown.eAddressType, 0);
  const GeneratedAddress& home = addressing_.Raw_Generate_Address(local->Address, nullptr, nullptr);
  EXPECT_EQ(home.Type, 1);
  EXPECT_EQ(home.Ssi, 0x100u);
  const GeneratedAddress& away = addressing_.Raw_Generate_Address(visitor->Address, nullptr, nullptr);
  EXPECT_EQ(away.Type, 2);
  EXPECT_EQ(away.Ssi, 0x200u);
  EXPECT_EQ(away.Mcc, 1);
  EXPECT_EQ(away.Mnc, 2);
}

TEST_F(PartyAddressingTest, EnergyEconomyFramesOfTheHighestModeInTheGroup) {
  const auto sleeper = [&](std::uint32_t ssi, std::uint8_t mode, std::uint32_t start_slot, std::uint8_t scch) {
    StructMsInstance* ms = table_.Raw_Instance_Get(ssi, 262, 1001, true);
    ms->Groups[0] = 0x9000;
    ms->GroupCount = 1;
    ms->EnergySavingMode = mode;
    ms->EnergySavingStart = start_slot;
    ms->Scch = scch;
  };
  sleeper(1, 1, 0, 0);    // every second frame from frame 0
  sleeper(2, 3, 8, 2);    // every sixth frame from frame 2
  sleeper(3, 5, 40, 1);   // on another control channel
  EXPECT_EQ(Raw_Call_EnergyEconomyFrames(*store_, 1, 0x9000, 0), (1u << 2) | (1u << 8) | (1u << 14));
  EXPECT_EQ(Raw_Call_EnergyEconomyFrames(*store_, 1, 0x9000, 1), 1u << 10);
  EXPECT_EQ(Raw_Call_EnergyEconomyFrames(*store_, 1, 0x9001, 0), 0u);
  // Mode 2 (period 3) alone.
  (*store_)[1].EnergySavingMode = 0;
  (*store_)[0].EnergySavingMode = 2;
  (*store_)[0].EnergySavingStart = 4;  // frame 1
  EXPECT_EQ(Raw_Call_EnergyEconomyFrames(*store_, 1, 0x9000, 0), 0b010010010010010010u);
}

TEST_F(PartyAddressingTest, DestinationSlotsOfMobilesGroupsAndCalls) {
  auto channels = std::make_unique<std::array<StructSimpleL3Channel, 4>>();
  DestinationContext cell{*store_, *channels, 1, 3, 11, 22};
  StructMsInstance* clear = table_.Raw_Instance_Get(0x10, 262, 1001, true);
  StructMsInstance* encrypted = table_.Raw_Instance_Get(0x20, 262, 1001, true);
  for (StructMsInstance* ms : {clear, encrypted}) {
    ms->Groups[0] = 0x9000;
    ms->ClassOfUsage[0] = 4;
    ms->GroupCount = 1;
  }
  clear->Scch = 2;  // control channel 2 mod 2 = timeslot index 0
  encrypted->Scch = 1;
  encrypted->SecurityState = 2;
  (*channels)[0].eStatus = ChannelState_Control;
  (*channels)[2].eStatus = ChannelState_HangTime;
  (*channels)[2].stCall.stDestSsi.Address.Ssi = 0x9000;  // a group call of their group
  (*channels)[3].eStatus = ChannelState_TCH_SPEECH;
  (*channels)[3].stCall.stSrcSsi.Address.Ssi = 0x20;    // an individual call of the encrypted one

  // The group of a clear and an encrypted mobile: every common control
  // channel and the group call's channel, sent encrypted with a warning.
  DestinationSlots group = Raw_Instance_GetDestinationSlots(cell, 0x9000, 262, 1001);
  EXPECT_EQ(group.mask, 0x80 | 0b0111);
  EXPECT_TRUE(group.mixed);
  EXPECT_EQ(group.encryption, 22);
  // Individuals: their control channel, their groups' calls and their own calls.
  DestinationSlots one = Raw_Instance_GetDestinationSlots(cell, 0x10, 262, 1001);
  EXPECT_EQ(one.mask, 0b0101);
  EXPECT_EQ(one.encryption, 0);
  EXPECT_FALSE(one.mixed);
  DestinationSlots other = Raw_Instance_GetDestinationSlots(cell, 0x20, 262, 1001);
  EXPECT_EQ(other.mask, 0b1110);
  EXPECT_EQ(other.encryption, 11);
  // Other network codes reach nobody; without the encryption service all is clear.
  EXPECT_EQ(Raw_Instance_GetDestinationSlots(cell, 0x10, 1, 2).mask, 0);
  cell.aie_service_state = 0;
  EXPECT_EQ(Raw_Instance_GetDestinationSlots(cell, 0x9000, 262, 1001).encryption, 0);
}

TEST(CallRecords, ChannelUsageAndCallIdentifiers) {
  struct Case {
    std::uint32_t status;
    std::uint8_t duplex, hook, direct;
  };
  const Case cases[] = {{0, 3, 2, 2},   {1, 3, 2, 2},   {7, 3, 2, 2},  {8, 16, 4, 14}, {9, 17, 5, 2},
                        {10, 18, 6, 2}, {11, 19, 7, 2}, {12, 20, 8, 2}, {13, 21, 9, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(ChannelUsageOfCall(c.status, true, true), c.duplex);
    EXPECT_EQ(ChannelUsageOfCall(c.status, true, false), c.duplex);
    EXPECT_EQ(ChannelUsageOfCall(c.status, false, true), c.hook);
    EXPECT_EQ(ChannelUsageOfCall(c.status, false, false), c.direct);
  }
  std::uint16_t counter = 0x3FFE;
  EXPECT_EQ(NextCallIdentifier(counter), 0x3FFF);
  EXPECT_EQ(NextCallIdentifier(counter), 1);  // 0 is skipped
  EXPECT_EQ(counter, 1);
}

}  // namespace
}  // namespace halyard::l3
