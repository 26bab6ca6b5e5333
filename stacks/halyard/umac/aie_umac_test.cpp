// Encryption support in the upper MAC: layer 3's key requests on the key
// store with the reset's confirm, the key a PDU would take by the cell's
// security class, the time tag and the XOR of a cached key-stream segment.
#include "stacks/halyard/umac/aie_umac.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "stacks/halyard/umac/umac_fixture.h"
#include "testing/tetra_radio/llc_pdus.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace halyard::umac {
namespace aie_test {

using namespace aie;

AieKeyRequest Key(std::uint8_t kind, std::uint16_t number, std::uint16_t version, std::uint32_t address = 0) {
  AieKeyRequest k{};
  k.ucKind = kind;
  k.usNumber = number;
  k.usVersion = version;
  k.ulAddress = address;
  k.ucFlags = 3;
  for (int i = 0; i < 10; ++i) k.aucValue[i] = static_cast<std::uint8_t>(0x10 + i);
  return k;
}

StructBsTetraMsg Reset(bool clear, const std::vector<AieKeyRequest>& keys, std::uint8_t count_override = 0) {
  StructBsTetraMsg m{};
  auto* b = reinterpret_cast<std::uint8_t*>(&m);
  b[0] = BsTetraMsgType_AieResetRequest;
  b[1] = clear ? 1 : 0;
  b[2] = count_override != 0 ? count_override : static_cast<std::uint8_t>(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) std::memcpy(b + 4 + 28 * k, &keys[k], 28);
  return m;
}

struct Cell : testing::UmacFixture {
  explicit Cell(bool cell_mode = true) {
    if (cell_mode) umac.HandleMsg(testing::CellModeRequest(testing::CellConfig{}));
    umac.SetBsAieSupport(&store);
    to_l3.clear();
  }
  // The results of the confirms layer 3 got.
  std::vector<std::vector<std::int32_t>> Confirms() const {
    std::vector<std::vector<std::int32_t>> out;
    for (const auto& m : to_l3) {
      if (m.ucType != BsTetraMsgType_AieResetConfirm) continue;
      const auto* b = reinterpret_cast<const std::uint8_t*>(&m);
      std::vector<std::int32_t> results;
      for (int k = 0; k < b[1]; ++k) {
        std::int32_t r;
        std::memcpy(&r, b + 4 + 20 * k + 12, 4);
        results.push_back(r);
      }
      out.push_back(results);
    }
    return out;
  }
  AieSupport store;
};

TEST(HalyardAieUmac, ResetRequestsAreConfirmedEntryByEntry) {
  Cell cell;
  cell.umac.HandleMsg(Reset(false, {Key(AieKey_Sck, 3, 1), Key(AieKey_Cck, 0, 7)}));
  ASSERT_EQ(cell.Confirms().size(), 1u);
  const std::vector<std::int32_t> stored = cell.Confirms()[0];
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_GE(stored[0], 1);
  EXPECT_GE(stored[1], 1);
  EXPECT_EQ(cell.store.Store()->astEntry[stored[0]].ucKind, AieKey_Sck);
  // Cleared with no entries: a confirm of none, and the keys are gone.
  cell.umac.HandleMsg(Reset(true, {}));
  ASSERT_EQ(cell.Confirms().size(), 2u);
  EXPECT_TRUE(cell.Confirms()[1].empty());
  EXPECT_EQ(cell.store.Store()->astEntry[stored[0]].ucKind, AieKey_Free);
  // More entries than the message holds: refused, no confirm.
  cell.umac.HandleMsg(Reset(false, {}, 93));
  EXPECT_EQ(cell.Confirms().size(), 2u);
  // Outside cell mode every entry answers -1 and nothing is stored.
  Cell idle(false);
  idle.umac.HandleMsg(Reset(false, {Key(AieKey_Sck, 3, 1)}));
  ASSERT_EQ(idle.Confirms().size(), 1u);
  EXPECT_EQ(idle.Confirms()[0], std::vector<std::int32_t>{-1});
  EXPECT_EQ(idle.store.Store()->astEntry[1].ucKind, AieKey_Free);
}

TEST(HalyardAieUmac, MainKeyAndTheKeyAPduTakesByClass) {
  AieSupport store;
  AieCell cell;
  cell.cell_mode = true;
  cell.encryption_offered = true;
  const std::int32_t sck = store.AieInstance_Add(Key(AieKey_Sck, 3, 1));
  const std::int32_t gck = store.AieInstance_Add(Key(AieKey_Gck, 5, 2));
  store.AieInstance_Add(Key(AieKey_Dck, 0, 0, 4242));
  ASSERT_GE(sck, 1);
  ASSERT_GE(gck, 1);
  StructBsTetraMsg main{};
  main.ucType = BsTetraMsgType_AieSetCurrentKeyRequest;
  const auto set_main = [&](std::uint32_t reference) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&main) + 4, &reference, 4);
    Raw_Aie_SetMainKey(&store, cell, main, nullptr);
  };
  set_main(static_cast<std::uint32_t>(gck));  // a GCK cannot be the main key
  set_main(513);
  EXPECT_FALSE(store.AieInstance_GetMainKey().has_value());
  set_main(static_cast<std::uint32_t>(sck));
  ASSERT_TRUE(store.AieInstance_GetMainKey().has_value());
  EXPECT_EQ(store.AieInstance_GetMainKey()->usNumber, 3);

  // Class 2: a linked mobile's PDU takes the main key, whatever it is linked to.
  AieParams p;
  cell.security_class = 0;
  Raw_Aie_GetData(&store, cell, 4242, p, nullptr);
  EXPECT_EQ(p.ucKind, AieKey_Sck);
  EXPECT_FALSE(Raw_Aie_GetData(&store, cell, 999, p, nullptr)) << "no link";
  cell.encryption_offered = false;
  EXPECT_FALSE(Raw_Aie_GetData(&store, cell, 4242, p, nullptr));
  // Class 3: the mobile's own key.
  cell.encryption_offered = true;
  cell.security_class = 1;
  p = AieParams{};
  Raw_Aie_GetData(&store, cell, 4242, p, nullptr);
  EXPECT_EQ(p.ucKind, AieKey_Dck);
}

TEST(HalyardAieUmac, TimeTagsAndTheKeyStreamSegment) {
  EXPECT_EQ(AieTimeTag(0, true), 0x10000084u);
  EXPECT_EQ(AieTimeTag(4319, false), 0x00001E4Bu);
  StructKssCache cache;
  InitKssCache(cache);
  AieParams p;
  p.ucKind = AieKey_Sck;
  p.ulKeyReference = 1;
  p.ucKsg = 2;
  AieSupport store;
  EXPECT_FALSE(Raw_Aie_GenerateKss(&store, p, false, 100, cache, nullptr)) << "nothing generates a segment";
  cache.ucKind = AieKey_Sck, cache.ulKeyReference = 1, cache.ucKsg = 2, cache.ulTimeTag = AieTimeTag(100, false);
  EXPECT_TRUE(Raw_Aie_GenerateKss(&store, p, false, 100, cache, nullptr));
  EXPECT_FALSE(Raw_Aie_GenerateKss(&store, p, true, 100, cache, nullptr)) << "the other direction";
  // 40 bits from bit 3 against the segment from bit 216; bits 0..2 and 43
  // onward stay.
  std::memset(cache.aucSegment, 0, sizeof cache.aucSegment);
  std::memset(cache.aucSegment + 27, 0xFF, 5);  // bits 216..255
  std::uint8_t pdu[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
  Raw_Aie_ApplyKss(cache, 3, 43, 216, pdu);
  const std::uint8_t expected[8] = {0xBA, 0x5A, 0x5A, 0x5A, 0x5A, 0xA5 ^ 0xE0, 0xA5, 0xA5};
  EXPECT_EQ(std::vector<std::uint8_t>(pdu, pdu + 8), std::vector<std::uint8_t>(expected, expected + 8));
}

// An encrypted MAC-DATA on the uplink: its TM-SDU is decrypted with the
// cached key-stream segment of its slot (direction uplink) before the LLC
// reads it; without that segment the PDU is dropped.
TEST(HalyardAieUmac, EncryptedUplinkSduIsDecryptedWithTheSlotsSegment) {
  constexpr std::uint32_t kSsi = 0x0F4242, kSlot = 4 * 9;
  testing::CellConfig config;
  config.bs_service_details = 0xF02;  // air-interface encryption offered
  const tetra_radio::Bits tl = tetra_radio::LlcMmLocationUpdateDemand(1, 3);
  const tetra_radio::Bits plain = tetra_radio::MacData(kSsi, tl, 268);
  constexpr std::size_t kSduStart = 37;  // after the MAC-DATA header
  struct Case {
    const char* what;
    bool key, cached;
    std::uint32_t cache_slot;
    bool delivered;
    std::uint8_t address_type = 2;  // USSI: an SSI (type 0) would be an encrypted short identity
  } cases[] = {
      {"segment of this slot", true, true, kSlot, true},
      {"segment of another slot", true, true, kSlot + 4, false},
      {"no segment", true, false, kSlot, false},
      {"no key for the mobile", false, true, kSlot, false},
      {"encrypted short identity linked to nothing", true, true, kSlot, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::UmacFixture cell;
    cell.umac.HandleMsg(testing::CellModeRequest(config));
    cell.data->stModeParams[44] = 1;  // security class 3
    AieSupport store;
    cell.umac.SetBsAieSupport(&store);
    std::uint32_t dck = 0;
    if (c.key) {
      store.AieInstance_Add(Key(AieKey_Dck, 0, 0, kSsi));
      dck = *store.AieInstance_FindLink(kSsi);
      store.Store()->astEntry[dck].ucFlags |= kAieKeyEckGenerated;
    }
    StructKssCache& cache = cell.data->stKssCache;
    tetra_radio::Bits sent = plain;
    sent[3] = 1;  // encrypted flag
    sent[4] = c.address_type >> 1, sent[5] = c.address_type & 1;
    for (std::size_t i = 0; i < 456; ++i) {
      const std::uint8_t k = static_cast<std::uint8_t>((i * 5 / 3 + i / 7) & 1u);
      if (k != 0) cache.aucSegment[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
      if (i < tl.size()) sent[kSduStart + i] ^= k;  // segment bit 0 goes with the SDU's first bit
    }
    if (c.cached) {
      cache.ucKind = AieKey_Dck, cache.ulKeyReference = dck, cache.ucKsg = 3;
      cache.ulTimeTag = AieTimeTag(c.cache_slot, true);
    }
    cell.to_l3.clear();
    phy::SlotBlock b{};
    b.slot_counter = kSlot;
    b.burst_kind = phy::kBurstSchF;
    b.check_flags = phy::kCheckBlock1;
    const auto bytes = tetra_radio::BytesOfBits(sent);
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), phy::kPayloadBytes), b.payload);
    cell.umac.HandleDecodedUplink(b);
    std::vector<tetra_radio::Bits> sdus;
    for (const auto& m : cell.to_l3) {
      if (m.ucType != BsTetraMsgType_DataIndication) continue;
      const auto length = cell.Word(m, 24);
      tetra_radio::Bits bits = tetra_radio::BitsOfBytes(reinterpret_cast<const std::uint8_t*>(&m) + 28, (length + 7) / 8);
      bits.resize(length);
      sdus.push_back(bits);
    }
    if (c.delivered) {
      ASSERT_EQ(sdus.size(), 1u);
      EXPECT_EQ(sdus[0], tetra_radio::Bits(tl.begin() + 5, tl.end()));
    } else {
      EXPECT_TRUE(sdus.empty());
    }
  }
}

// A PDU takes a key only while its entry holds a generated encrypted cipher
// key (flag 0x40); making a key current clears that flag again.
TEST(HalyardAieUmac, PduKeyNeedsAGeneratedEck) {
  AieSupport store;
  AieCell cell;
  cell.cell_mode = true;
  cell.encryption_offered = true;
  cell.security_class = 1;
  const std::int32_t sck = store.AieInstance_Add(Key(AieKey_Sck, 3, 1));
  store.AieInstance_Add(Key(AieKey_Dck, 0, 0, 4242));
  const std::uint32_t dck = *store.AieInstance_FindLink(4242);
  AieParams p;
  EXPECT_FALSE(Raw_Aie_GetData(&store, cell, 4242, p, nullptr)) << "no ECK generated yet";
  store.Store()->astEntry[dck].ucFlags |= kAieKeyEckGenerated;  // as an ECK derivation would
  p = AieParams{};
  ASSERT_TRUE(Raw_Aie_GetData(&store, cell, 4242, p, nullptr));
  EXPECT_EQ(p.ucKind, AieKey_Dck);
  EXPECT_EQ(p.ulKeyReference, dck);
  EXPECT_EQ(p.ucKsg, 3);
  EXPECT_EQ(p.aucCipherKey[9], 0x19);
  StructBsTetraMsg main{};
  main.ucType = BsTetraMsgType_AieSetCurrentKeyRequest;
  std::memcpy(reinterpret_cast<std::uint8_t*>(&main) + 4, &sck, 4);
  Raw_Aie_SetMainKey(&store, cell, main, nullptr);
  EXPECT_FALSE(Raw_Aie_GetData(&store, cell, 4242, p, nullptr)) << "a new current key voids the ECK";
}

// Making a key current on the stack thread while another thread of the
// process works on the store: every view taken under the store's lock shows
// the main entry and the current key description of the same key.
TEST(HalyardAieUmac, MainKeyChangesAreWholeForOtherThreads) {
  AieSupport store;
  AieCell cell;
  cell.cell_mode = true;
  AieKeyRequest k1 = Key(AieKey_Sck, 3, 11), k2 = Key(AieKey_Sck, 4, 22);
  k2.aucValue[9] = 0x99;
  const std::int32_t refs[2] = {store.AieInstance_Add(k1), store.AieInstance_Add(k2)};
  ASSERT_GE(refs[0], 1);
  ASSERT_GE(refs[1], 1);
  std::atomic<bool> done{false};
  std::thread stack([&] {
    StructBsTetraMsg main{};
    main.ucType = BsTetraMsgType_AieSetCurrentKeyRequest;
    for (int i = 0; i < 3000; ++i) {
      std::memcpy(reinterpret_cast<std::uint8_t*>(&main) + 4, &refs[i % 2], 4);
      Raw_Aie_SetMainKey(&store, cell, main, nullptr);
    }
    done = true;
  });
  int torn = 0, seen = 0;
  do {
    store.AieInstance_Add(Key(AieKey_Gck, 7, 1));  // an export thread filing a key
    const AieSupport::StoreLock lock(store);
    const AieKeyStore& s = *lock.store();
    if (s.astEntry[0].ucKind == AieKey_Free) continue;
    ++seen;
    const AieKeyRequest& want = s.astEntry[0].usNumber == 3 ? k1 : k2;
    if (s.stCurrent.alReference[0] != want.usVersion || s.astEntry[0].usVersion != want.usVersion ||
        std::memcmp(s.astEntry[0].aucValue, want.aucValue, 10) != 0) {
      ++torn;
    }
  } while (!done);
  stack.join();
  EXPECT_GT(seen, 0);
  EXPECT_EQ(torn, 0);
}

}  // namespace aie_test
}  // namespace halyard::umac
