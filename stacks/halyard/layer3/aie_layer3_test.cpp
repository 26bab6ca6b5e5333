// Authentication exchanges a mobile starts or answers (EN 300 392-7 4.4):
// with no authentication algorithm in the system each ends in its failure
// handling, and the cell answers a response with D-AUTHENTICATION RESULT 0.
#include <gtest/gtest.h>

#include <algorithm>

#include "stacks/halyard/keystore/key_table.h"
#include "stacks/halyard/layer3/l3_fixture.h"
#include "stacks/halyard/layer3/l3_handlers.h"
#include "stacks/halyard/umac/umac_fixture.h"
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

class EncryptionService : public Authentication {
 protected:
  void AddKey(std::uint8_t kind, std::uint16_t number, std::uint16_t version) {
    AieKeyRecord k{};
    k.ucKind = kind;
    k.usNumber = number;
    k.usVersion = version;
    ASSERT_TRUE(keystore::Aie_SetKeyData(Table(), &k, nullptr));
  }
  keystore::StructAieKeyTable* Table() { return static_cast<keystore::StructAieKeyTable*>(l3_.AieKeyTable()); }
  // The upper MAC's key confirmation: (kind, number, version, entry) records.
  void KeyConfirm(const std::vector<std::array<std::uint32_t, 4>>& records) {
    StructBsTetraMsg m{};
    auto* b = reinterpret_cast<std::uint8_t*>(&m);
    b[0] = BsTetraMsgType_AieResetConfirm;
    b[1] = static_cast<std::uint8_t>(records.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
      std::uint8_t* rec = b + 4 + 20 * k;
      rec[0] = static_cast<std::uint8_t>(records[k][0]);
      const auto number = static_cast<std::uint16_t>(records[k][1]);
      const auto version = static_cast<std::uint16_t>(records[k][2]);
      std::memcpy(rec + 2, &number, 2);
      std::memcpy(rec + 4, &version, 2);
      std::memcpy(rec + 12, &records[k][3], 4);
    }
    l3_.HandleLlcMsg(m);
  }
  void SlotReport() {
    StructBsTetraMsg m{};
    m.ucType = BsTetraMsgType_StatusIndication;
    for (int i = 0; i < 4; ++i) reinterpret_cast<std::uint8_t*>(&m)[8 + i] = record_->astChannel[i].eStatus;
    l3_.HandleLlcMsg(m);
  }
};

TEST_F(EncryptionService, ResetClearsTheUpperMacsStore) {
  AddKey(1, 3, 7);
  Table()->astKey[0].ulMark = 9;
  record_->stAie.AieServiceState = 3;
  EXPECT_TRUE(l3_.Handlers().Raw_Aie_Cfg());
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].ucType, BsTetraMsgType_AieSignalRequest);
  EXPECT_EQ(sent_[0].aucBody[0], 0);  // signal 0: clear the whole store
  EXPECT_EQ(Table()->astKey[0].ulMark, keystore::kKeyMarkNew);
  EXPECT_EQ(record_->stAie.AieServiceState, 0);
  EXPECT_TRUE(Traced("No AIE service wanted!"));
}

// A configuration that restarts the cell sets its encryption service up
// anew: after the cell configuration the upper MAC is told to clear its key
// store, every key waits for a new confirmation and the service state is 0.
TEST_F(EncryptionService, RestartingConfigurationResetsTheService) {
  AddKey(1, 3, 7);
  Table()->astKey[0].ulMark = 9;
  record_->stAie.AieServiceState = 3;
  StructSimpleL3Config c = SimplifiedConfig();
  c.ulColourCode = 6;
  l3_.HandleApiMsg(ConfigRequest(c));
  const std::vector<std::uint8_t> types = SentTypes();
  const auto cell = std::find(types.begin(), types.end(), BsTetraMsgType_CellModeRequest);
  const auto reset = std::find(types.begin(), types.end(), BsTetraMsgType_AieSignalRequest);
  ASSERT_NE(cell, types.end());
  ASSERT_NE(reset, types.end());
  EXPECT_LT(cell, reset);
  EXPECT_EQ(sent_[static_cast<std::size_t>(reset - types.begin())].aucBody[0], 0);
  EXPECT_EQ(Table()->astKey[0].ulMark, keystore::kKeyMarkNew);
  EXPECT_EQ(record_->stAie.AieServiceState, 0);
  // The same configuration again restarts nothing.
  sent_.clear();
  record_->stAie.AieServiceState = 3;
  l3_.HandleApiMsg(ConfigRequest(c));
  const std::vector<std::uint8_t> again = SentTypes();
  EXPECT_EQ(std::count(again.begin(), again.end(), BsTetraMsgType_AieSignalRequest), 0);
  EXPECT_EQ(record_->stAie.AieServiceState, 3);
}

// Whether a registering mobile authenticates: by the encryption its class
// of MS supports (bits 5 to 7), its ciphering (mode 1 names a key-stream
// generator, none of which is supported; mode 0 is no ITSI attach), an
// earlier authentication and its authentication support (bit 9).
TEST_F(EncryptionService, NeedAuthenticationByClassAndCiphering) {
  struct Case {
    const char* what;
    std::uint32_t class_of_ms;
    std::uint8_t cipher_mode, authenticated;
    int need;
    std::uint8_t cause;
  } cases[] = {
      {"no encryption in the class of MS", 1u << 9, 2, 0, -1, 1},
      {"ciphering parameters given", 1u << 5 | 1u << 9, 1, 0, -1, 14},
      {"no ITSI attach", 1u << 6 | 1u << 9, 0, 0, -1, 18},
      {"authenticated before", 1u << 7 | 1u << 9, 2, 1, 0, 1},
      {"supports authentication", 1u << 7 | 1u << 9, 2, 0, 1, 1},
      {"no authentication support", 1u << 7, 2, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StructMsInstance ms{};
    ms.ClassOfMs = c.class_of_ms;
    ms.CipherMode = c.cipher_mode;
    ms.AuthenticationFlag = c.authenticated;
    std::uint8_t cause = 1;
    EXPECT_EQ(l3_.Handlers().Raw_Aie_NeedAuthentication(ms, cause), c.need);
    EXPECT_EQ(cause, c.cause);
  }
}

// A registration while the encryption service runs: a mobile without key
// material is accepted in clear; one with it is accepted, rejected with the
// cause of the check, or authenticated, which fails for want of the
// algorithm and rejects the registration (cause 6).
TEST_F(EncryptionService, RegistrationWhileTheServiceRuns) {
  struct Case {
    const char* what;
    bool k;
    std::uint32_t class_of_ms;
    unsigned answer;  // MM PDU type: 5 accept, 7 reject
    unsigned cause;
  } cases[] = {
      {"no key material", false, 1u << 5 | 1u << 9, 5, 0},
      {"no authentication support", true, 1u << 5, 5, 0},
      {"no encryption support", true, 1u << 9, 7, 1},
      {"authentication fails", true, 1u << 5 | 1u << 9, 7, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.k) GiveK();
    record_->stAie.AieServiceState = 3;
    tetra_radio::ULocationUpdateDemand d;
    d.class_of_ms = c.class_of_ms;
    Uplink(tetra_radio::BuildULocationUpdateDemand(d), kMobile, 0);
    ASSERT_EQ(sent_.size(), 1u);
    const Bits pdu = Pdu(sent_[0]);
    EXPECT_EQ(tetra_radio::Field(pdu, 3, 4), c.answer);
    if (c.answer == 7) {
      EXPECT_EQ(tetra_radio::Field(pdu, 10, 5), c.cause);
    }
    EXPECT_EQ(Traced("TA11 not supported!"), c.cause == 6);
    for (const std::uint8_t byte : record_->stAie.aucAuthentication[0]) ASSERT_EQ(byte, 0);  // no instance left
    texts_.clear();
  }
}

TEST_F(EncryptionService, KeyConfirmationsFileTheUpperMacsEntries) {
  AddKey(1, 3, 7);  // the cell's SCK
  AddKey(2, 0, 5);  // a CCK
  KeyConfirm({{1, 3, 7, 42}, {3, 99, 5, 43}});
  EXPECT_EQ(Table()->astKey[0].ulMark, 42u);
  EXPECT_EQ(Table()->astKey[1].ulMark, 43u);
  EXPECT_TRUE(sent_.empty());  // no service being set up: nothing made current
  // An unknown key stops the rest of the confirmation.
  KeyConfirm({{4, 1, 1, 50}, {1, 3, 7, 51}});
  EXPECT_TRUE(Traced("Unknown key!"));
  EXPECT_EQ(Table()->astKey[0].ulMark, 42u);
  // While the service is set up, the main key's confirmation makes it current.
  record_->stBroadcast.SecurityClass = 0;
  record_->stBroadcast.SckNumber = 3;
  record_->stBroadcast.KeyVersion = 7;
  record_->stAie.AieServiceState = 1;
  KeyConfirm({{1, 3, 7, 60}});
  EXPECT_EQ(record_->stAie.AieServiceState, 3);
  EXPECT_EQ(record_->stAie.IndividualSelector, 1);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].ucType, BsTetraMsgType_AieSetCurrentKeyRequest);
  std::uint32_t entry = 0;
  std::memcpy(&entry, reinterpret_cast<const std::uint8_t*>(&sent_[0]) + 4, 4);
  EXPECT_EQ(entry, 60u);
}

TEST_F(EncryptionService, CheckStateTimesOutKeysAndAuthentications) {
  AddKey(1, 3, 7);
  record_->stBroadcast.SckNumber = 3;
  record_->stBroadcast.KeyVersion = 7;
  record_->stAie.AieServiceState = 1;
  for (int pass = 0; pass < 5; ++pass) SlotReport();
  EXPECT_FALSE(Traced("Raw_Aie_CheckState(): BsAieState_NoKey: Timeout()"));
  SlotReport();  // the sixth pass: the main key is there, so AIE is set up again
  EXPECT_TRUE(Traced("Raw_Aie_CheckState(): BsAieState_NoKey: Timeout()"));
  EXPECT_EQ(record_->stAie.AieServiceState, 0);
  // A running service counts each authentication down and fails it at 0.
  record_->stAie.AieServiceState = 3;
  auto* a = reinterpret_cast<StructAuthInstance*>(record_->stAie.aucAuthentication);
  a[2].Kind = Authentication_SwmiAuthenticatesMs;
  a[2].Countdown = 2;
  a[2].Address = Mobile()->Address;
  SlotReport();
  EXPECT_EQ(a[2].Countdown, 1);
  SlotReport();
  EXPECT_EQ(a[2].Kind, Authentication_None);
  EXPECT_EQ(Mobile()->SecurityState, -1);
}

TEST_F(EncryptionService, DeliveredAcceptOfAnEncryptedMobileProvidesItsKey) {
  record_->stAie.AieServiceState = 3;
  auto accept = [&](std::uint32_t number) {
    Mobile()->SecurityState = 2;
    Mobile()->LastRequestType = TETRA_D_LOCATION_UPDATE_ACCEPT_REQUEST;
    Mobile()->LastRequestHandle = number;
    StructBsTetraMsg m{};
    auto* b = reinterpret_cast<std::uint8_t*>(&m);
    b[0] = BsTetraMsgType_DlPduConfirm;
    std::memcpy(b + 4, &number, 4);
    b[16] = 1;
    l3_.HandleLlcMsg(m);
  };
  // Security class 2 (an SCK): the mobile is linked to the common key.
  record_->stBroadcast.SecurityClass = 0;
  accept(777);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].ucType, BsTetraMsgType_AieAddCckRequest);
  std::uint32_t ssi = 0;
  std::memcpy(&ssi, reinterpret_cast<const std::uint8_t*>(&sent_[0]) + 4, 4);
  EXPECT_EQ(ssi, kMobile);
  // Security class 3: its derived cipher key, when the key material is there.
  sent_.clear();
  record_->stBroadcast.SecurityClass = 1;
  record_->stBroadcast.KeyAttribute = 0x15;
  GiveK();
  accept(778);
  EXPECT_TRUE(sent_.empty());  // no key material yet
  AieMobileRecord* entry = keystore::Aie_FindMobileData(*Table(), kMobile, l3_.CellMcc(), l3_.CellMnc());
  ASSERT_NE(entry, nullptr);
  entry->ucFlags = 1;
  for (std::uint8_t k = 0; k < 10; ++k) entry->aucKept[k] = static_cast<std::uint8_t>(0xD0 + k);
  accept(779);
  ASSERT_EQ(sent_.size(), 1u);
  const auto* b = reinterpret_cast<const std::uint8_t*>(&sent_[0]);
  EXPECT_EQ(b[0], BsTetraMsgType_AieResetRequest);
  EXPECT_EQ(b[1], 0);  // no reset
  EXPECT_EQ(b[2], 1);  // one record
  EXPECT_EQ(keystore::AieRequestEntryCount(b, sizeof sent_[0]), 1);
  EXPECT_EQ(b[4], 2);  // DCK
  std::memcpy(&ssi, b + 12, 4);
  EXPECT_EQ(ssi, kMobile);
  EXPECT_EQ(b[16], 0x15);
  EXPECT_EQ(b[17], 0xD0);
  EXPECT_EQ(b[26], 0xD9);
}

// A mobile of a class-3 cell whose derived key the upper MAC holds leaves
// the cell (U-ITSI DETACH): layer 3 has the upper MAC delete the key its
// address is linked to, so no later PDU is encrypted for it.
TEST_F(EncryptionService, DetachedMobilesKeyLinkIsDeleted) {
  record_->stAie.AieServiceState = 3;
  record_->stBroadcast.SecurityClass = 1;
  GiveK();
  AieMobileRecord* entry = keystore::Aie_FindMobileData(*Table(), kMobile, l3_.CellMcc(), l3_.CellMnc());
  ASSERT_NE(entry, nullptr);
  entry->ucFlags = 1;
  // The upper MAC and its key store, given the mobile's key as layer 3 hands it.
  umac::testing::UmacFixture mac;
  AieSupport store;
  mac.umac.SetBsAieSupport(&store);
  mac.umac.HandleMsg(umac::testing::CellModeRequest(umac::testing::CellConfig{}));
  Mobile()->SecurityState = 2;
  Mobile()->LastRequestType = TETRA_D_LOCATION_UPDATE_ACCEPT_REQUEST;
  Mobile()->LastRequestHandle = 779;
  StructBsTetraMsg delivered{};
  auto* d = reinterpret_cast<std::uint8_t*>(&delivered);
  d[0] = BsTetraMsgType_DlPduConfirm;
  const std::uint32_t number = 779;
  std::memcpy(d + 4, &number, 4);
  d[16] = 1;
  l3_.HandleLlcMsg(delivered);
  ASSERT_EQ(sent_.size(), 1u);
  mac.umac.HandleMsg(sent_[0]);
  ASSERT_TRUE(store.AieInstance_FindLink(kMobile).has_value());

  sent_.clear();
  Bits detach;
  PutField(detach, 1, 3);  // MM
  PutField(detach, 1, 4);  // U-ITSI DETACH
  PutField(detach, 0, 1);
  Uplink(detach, kMobile, 0);
  EXPECT_EQ(Mobile(), nullptr);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].ucType, BsTetraMsgType_AieDeleteKeyRequest);
  EXPECT_EQ(keystore::AieRequestEntryCount(reinterpret_cast<const std::uint8_t*>(&sent_[0]), sizeof sent_[0]), 1);
  mac.umac.HandleMsg(sent_[0]);
  EXPECT_FALSE(store.AieInstance_FindLink(kMobile).has_value());
}

}  // namespace aie_test
}  // namespace halyard::l3::testing
