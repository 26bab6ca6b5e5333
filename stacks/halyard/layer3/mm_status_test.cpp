#include "stacks/halyard/layer3/mm_status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "stacks/halyard/layer3/formatter.h"
#include "testing/tetra_radio/layer3_pdus.h"

namespace halyard::l3 {
namespace {

using tetra_radio::Bits;

// U-MM STATUS (EN 300 392-2 16.9.3.5) as the mobile sends it: MM, PDU type
// 3, status uplink, and for a change of energy saving mode the mode.
StructTetraDllSap UMmStatus(unsigned status, unsigned mode) {
  Bits bits;
  tetra_radio::PutField(bits, 1, 3);
  tetra_radio::PutField(bits, 3, 4);
  tetra_radio::PutField(bits, status, 6);
  if (status == 1 || status == 2) tetra_radio::PutField(bits, mode, 3);
  if (status == 6) tetra_radio::PutField(bits, 0, 12);  // no DM-MS address, no options
  tetra_radio::PutField(bits, 0, 1);
  const auto bytes = tetra_radio::BytesOfBits(bits);
  CTetraFormatter formatter;
  StructTetraDllSap ind{};
  EXPECT_EQ(formatter.Read_TetraDllIndication(&ind, bytes.data(), static_cast<std::uint16_t>(bits.size())),
            REPORT_SUCCESS);
  return ind;
}

// The D-MM STATUS answer as the mobile reads it: status downlink, energy
// saving mode, frame number, multiframe number.
std::vector<unsigned> ReadDMmStatus(const StructTetraDllSap& request) {
  CTetraFormatter formatter;
  std::vector<std::uint8_t> out(64, 0);
  std::uint16_t pos = 0;
  EXPECT_EQ(formatter.Write_TetraDllRequest(&request, out.data(), pos, 512), REPORT_SUCCESS);
  const Bits bits = tetra_radio::BitsOfBytes(out.data(), out.size());
  EXPECT_EQ(tetra_radio::Field(bits, 0, 3), 1u);
  return {static_cast<unsigned>(tetra_radio::Field(bits, 7, 6)), static_cast<unsigned>(tetra_radio::Field(bits, 13, 3)),
          static_cast<unsigned>(tetra_radio::Field(bits, 16, 5)), static_cast<unsigned>(tetra_radio::Field(bits, 21, 6))};
}

struct EnergySetup {
  std::uint32_t ssi;
  unsigned mode, scch;
  std::uint32_t start;
};
EnergySetup ReadEnergySetup(const StructBsTetraMsg& m) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&m);
  EXPECT_EQ(b[0], BsTetraMsgType_EgModeRequest);
  EnergySetup e{};
  std::memcpy(&e.ssi, b + 12, 4);
  e.mode = b[16];
  e.scch = b[17];
  std::memcpy(&e.start, b + 20, 4);
  return e;
}

class MmStatus : public ::testing::Test {
 protected:
  MmStatus() : ms_(std::make_unique<StructMsInstance>()) {
    ms_->Address.Ssi = 0x123;
    ms_->Scch = 2;
    ms_->EnergySavingStart = kNoEnergySavingStart;
  }
  MmStatusAction Run(unsigned status, unsigned mode, std::int32_t slot = 1000) {
    return Raw_Handle_MmStatusUplink(*ms_, UMmStatus(status, mode), slot, reply_, energy_, nullptr);
  }
  std::unique_ptr<StructMsInstance> ms_;
  StructTetraDllSap reply_{};
  StructBsTetraMsg energy_{};
};

TEST_F(MmStatus, ModeRequestIsGrantedFromTheNextMultiframe) {
  const MmStatusAction a = Run(1, 2);
  ASSERT_TRUE(a.reply);
  ASSERT_TRUE(a.energy_setup);
  EXPECT_EQ(ReadDMmStatus(reply_), (std::vector<unsigned>{2, 2, 7, 15}));
  const EnergySetup e = ReadEnergySetup(energy_);
  EXPECT_EQ(e.ssi, 0x123u);
  EXPECT_EQ(e.mode, 2u);
  EXPECT_EQ(e.scch, 2u);
  EXPECT_EQ(e.start, 1032u);
  EXPECT_EQ(ms_->EnergySavingMode, 2);
}

TEST_F(MmStatus, ModeZeroEndsEnergySaving) {
  Run(1, 2);
  const MmStatusAction a = Run(1, 0);
  ASSERT_TRUE(a.reply && a.energy_setup);
  EXPECT_EQ(ReadDMmStatus(reply_), (std::vector<unsigned>{2, 0, 0, 0}));
  const EnergySetup e = ReadEnergySetup(energy_);
  EXPECT_EQ(e.mode, 0u);
  EXPECT_EQ(e.start, 0xFFFFFFFFu);
}

TEST_F(MmStatus, ResponseTellsTheUpperMacOnlyOfAChange) {
  ms_->EnergySavingMode = 3;
  ms_->EnergySavingStart = 4000;
  MmStatusAction a = Run(2, 3);
  EXPECT_FALSE(a.reply || a.energy_setup);
  a = Run(2, 5);
  EXPECT_FALSE(a.reply);
  ASSERT_TRUE(a.energy_setup);
  EXPECT_EQ(ReadEnergySetup(energy_).mode, 5u);
  EXPECT_EQ(ReadEnergySetup(energy_).start, 4000u);
}

TEST_F(MmStatus, DirectModeRemovesTheMobile) {
  const MmStatusAction a = Run(6, 0);
  EXPECT_TRUE(a.remove_instance);
  EXPECT_FALSE(a.reply || a.energy_setup);
}

}  // namespace
}  // namespace halyard::l3
