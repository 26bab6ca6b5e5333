// Authentication exchanges a mobile starts or answers (EN 300 392-7 4.4):
// with no authentication algorithm in the system each ends in its failure
// handling, and the cell answers a response with D-AUTHENTICATION RESULT 0.
#include <gtest/gtest.h>

#include "stacks/halyard/keystore/key_table.h"
#include "stacks/halyard/layer3/l3_fixture.h"
#include "stacks/halyard/layer3/l3_handlers.h"
#include "testing/tetra_radio/layer3_pdus.h"

namespace halyard::l3::testing {
namespace aie_test {

using tetra_radio::Bits;
using tetra_radio::PutField;

constexpr std::uint32_t kMobile = 0x5001;

// U-AUTHENTICATION (EN 300 392-7 4.4.1): MM, PDU type 0, the sub-type,
// then the sub-type's fields and the O-bit.
Bits UAuthentication(unsigned subtype, const std::vector<std::pair<std::uint64_t, unsigned>>& fields) {
  Bits b;
  PutField(b, 1, 3);
  PutField(b, 0, 4);
  PutField(b, subtype, 2);
  for (const auto& [value, width] : fields) PutField(b, value, width);
  PutField(b, 0, 1);
  return b;
}

class Authentication : public L3Fixture {
 protected:
  Authentication() : cfg_(DefaultSettings()) { l3_.SetCfgData(&cfg_); }
  void SetUp() override {
    StartCell();
    tetra_radio::ULocationUpdateDemand d;
    Uplink(tetra_radio::BuildULocationUpdateDemand(d), kMobile, 0);
    sent_.clear();
    texts_.clear();
  }
  StructMsInstance* Mobile() { return l3_.Mobiles().Raw_Instance_Get(kMobile, l3_.CellMcc(), l3_.CellMnc(), false); }
  void GiveK() {
    AieMobileRecord m{};
    m.ulAddress = kMobile;
    m.usIdentity1 = l3_.CellMcc();
    m.usIdentity2 = l3_.CellMnc();
    ASSERT_TRUE(keystore::Aie_SetMobileData(static_cast<keystore::StructAieKeyTable*>(l3_.AieKeyTable()), &m, nullptr));
  }
  StructCfgData cfg_;
};

TEST_F(Authentication, ResponseWithoutProcedureIsAnsweredWithFailure) {
  Uplink(UAuthentication(1, {{0xCAFEBABE, 32}, {0, 1}}), kMobile, 0);
  ASSERT_EQ(sent_.size(), 1u);
  const Bits pdu = Pdu(sent_[0]);
  EXPECT_EQ(tetra_radio::Field(pdu, 0, 3), 1u);  // MM
  EXPECT_EQ(tetra_radio::Field(pdu, 3, 4), 1u);  // D-AUTHENTICATION
  EXPECT_EQ(tetra_radio::Field(pdu, 7, 2), 2u);  // result
  EXPECT_EQ(tetra_radio::Field(pdu, 9, 1), 0u);  // failed
  EXPECT_EQ(Header(sent_[0]).ulAddress, kMobile);
  EXPECT_EQ(Mobile()->SecurityState, -1);
  EXPECT_TRUE(Traced("Authentication: Failed"));
}

TEST_F(Authentication, DemandEndsWithoutKeyOrWithoutAlgorithm) {
  for (const bool with_k : {false, true}) {
    SCOPED_TRACE(with_k);
    SetUp();
    if (with_k) GiveK();
    Uplink(UAuthentication(0, {{0x0102030405060708ULL, 64}, {0x090A, 16}}), kMobile, 0);
    EXPECT_EQ(Traced("No K data!"), !with_k);
    EXPECT_EQ(Traced("TA11 not supported!"), with_k);
    EXPECT_TRUE(Traced("Authentication: Failed"));
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(Mobile()->SecurityState, -1);
    for (const std::uint8_t byte : record_->stAie.aucAuthentication[0]) ASSERT_EQ(byte, 0);  // instance cleared
  }
}

TEST_F(Authentication, RejectOrPlainResultWithoutProcedure) {
  Uplink(UAuthentication(3, {{2, 3}}), kMobile, 0);
  EXPECT_TRUE(Traced("No running authentication!"));
  EXPECT_TRUE(sent_.empty());
  EXPECT_NE(Mobile()->SecurityState, -1);
  // A result without mutual authentication is not answered, and fails.
  Uplink(UAuthentication(2, {{1, 1}, {0, 1}}), kMobile, 0);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(Mobile()->SecurityState, -1);
}

}  // namespace aie_test
}  // namespace halyard::l3::testing
