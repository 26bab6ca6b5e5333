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

// Layer 3's signal request: 0 clears the whole key store (its encryption
// service set up anew), 1 only the address links of the CCK and GCK
// entries; a DCK's own link stays.
TEST(HalyardAieUmac, SignalRequestClearsTheStoreOrTheCckLinks) {
  Cell cell;
  const std::int32_t cck = cell.store.AieInstance_Add(Key(AieKey_Cck, 0, 7));
  ASSERT_GE(cck, 1);
  cell.store.AieInstance_Add(Key(AieKey_Dck, 0, 0, 4242));
  {
    AieSupport::StoreLock lock(cell.store);
    lock.store()->astEntry[0] = lock.store()->astEntry[cck];  // the CCK is the main key
  }
  StructBsTetraMsg links{};
  auto* b = reinterpret_cast<std::uint8_t*>(&links);
  b[0] = BsTetraMsgType_AieAddCckRequest, b[2] = 1;
  const std::uint32_t ssi = 5005;
  std::memcpy(b + 4, &ssi, 4);
  cell.umac.HandleMsg(links);
  ASSERT_TRUE(cell.store.AieInstance_FindLink(ssi).has_value());
  StructBsTetraMsg signal{};
  signal.ucType = BsTetraMsgType_AieSignalRequest;
  signal.aucBody[0] = 1;
  cell.umac.HandleMsg(signal);
  EXPECT_FALSE(cell.store.AieInstance_FindLink(ssi).has_value()) << "the CCK link removed";
  EXPECT_TRUE(cell.store.AieInstance_FindLink(4242).has_value()) << "the DCK's link stays";
  EXPECT_EQ(cell.store.Store()->astEntry[cck].ucKind, AieKey_Cck);
  signal.aucBody[0] = 0;
  cell.umac.HandleMsg(signal);
  EXPECT_EQ(cell.store.Store()->astEntry[cck].ucKind, AieKey_Free);
  EXPECT_FALSE(cell.store.AieInstance_FindLink(4242).has_value());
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

// A cell of security class 3 on `config`, its key store attached.
struct SecureCell : testing::UmacFixture {
  explicit SecureCell(const testing::CellConfig& config) {
    umac.HandleMsg(testing::CellModeRequest(config));
    data->stModeParams[44] = 1;  // security class 3
    umac.SetBsAieSupport(&store);
  }
  // The mobile's DCK, its ECK generated; its entry.
  std::uint32_t AddMobileKey(std::uint32_t ssi) {
    store.AieInstance_Add(Key(AieKey_Dck, 0, 0, ssi));
    const std::uint32_t dck = *store.AieInstance_FindLink(ssi);
    store.Store()->astEntry[dck].ucFlags |= kAieKeyEckGenerated;
    return dck;
  }
  AieSupport store;
};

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
    SecureCell cell(config);
    const std::uint32_t dck = c.key ? cell.AddMobileKey(kSsi) : 0;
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

// The key-stream segment a generator would make for a key and slot: a
// pattern of both, so that a segment of another slot or key differs.
void FillSegment(StructKssCache& cache, std::uint8_t kind, std::uint32_t reference, std::uint8_t ksg,
                 std::uint32_t slot, bool uplink) {
  cache.ucKind = kind, cache.ulKeyReference = reference, cache.ucKsg = ksg;
  cache.ulTimeTag = AieTimeTag(slot, uplink);
  for (std::size_t i = 0; i < sizeof cache.aucSegment; ++i)
    cache.aucSegment[i] = static_cast<std::uint8_t>((i * 37 + slot * 11 + reference * 5) ^ 0x5A);
}
std::uint8_t SegmentBit(const StructKssCache& cache, std::size_t i) {
  return static_cast<std::uint8_t>((cache.aucSegment[i / 8] >> (7 - i % 8)) & 1u);
}

// An encrypted TM-SDU sent in fragments (MAC-DATA starting it, a MAC-FRAG
// and a MAC-END in the slots granted to the mobile): each piece is decrypted
// with the key parameters the start took and the segment of its own slot,
// and layer 3 gets the plain SDU. A piece whose slot's segment belongs to
// another key, generator or slot, or has none, ends the fragmentation.
TEST(HalyardAieUmac, EncryptedFragmentedUplinkIsDecryptedPieceByPiece) {
  constexpr std::uint32_t kSsi = 0x0F4242;
  constexpr std::uint32_t kSlots[3] = {8, 12, 16};
  testing::CellConfig config;
  config.bs_service_details = 0xF02;  // air-interface encryption offered
  tetra_radio::Bits sdu;
  for (std::size_t i = 0; i < 700; ++i) sdu.push_back(static_cast<std::uint8_t>(((i * 7) / 3 + i / 5) & 1u));
  const tetra_radio::Bits llc = tetra_radio::BlPdu(tetra_radio::BlKind::kUdata, true, 0, 0, sdu);  // 736 bits
  enum Fault { kNone, kOtherKey, kOtherGenerator, kOtherSlot, kNoSegment };
  struct Case {
    const char* what;
    int piece;  // the piece whose segment is wrong
    Fault fault;
  } cases[] = {
      {"every piece with its slot's segment", -1, kNone},
      {"continuation: segment of another key", 1, kOtherKey},
      {"continuation: segment of another generator", 1, kOtherGenerator},
      {"end: segment of the continuation's slot", 2, kOtherSlot},
      {"end: no segment", 2, kNoSegment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SecureCell cell(config);
    const std::uint32_t dck = cell.AddMobileKey(kSsi);
    StructKssCache& cache = cell.data->stKssCache;

    // The three pieces in clear: header, SDU bits (where they start), rest.
    std::vector<tetra_radio::Bits> pieces(3);
    std::size_t sdu_start[3] = {37, 4, 10}, sdu_length[3] = {};
    tetra_radio::Bits& first = pieces[0];
    tetra_radio::PutField(first, 0, 2);  // MAC-DATA
    tetra_radio::PutField(first, 0, 1);
    tetra_radio::PutField(first, 1, 1);  // encrypted
    tetra_radio::PutField(first, 2, 2);  // USSI
    tetra_radio::PutField(first, kSsi, 24);
    tetra_radio::PutField(first, 0, 1);
    tetra_radio::PutField(first, 63, 6);  // start of fragmentation
    std::size_t at = 268 - first.size();
    sdu_length[0] = at;
    first.insert(first.end(), llc.begin(), llc.begin() + static_cast<std::ptrdiff_t>(at));
    tetra_radio::Bits& frag = pieces[1];
    tetra_radio::PutField(frag, 1, 2);  // MAC-FRAG
    tetra_radio::PutField(frag, 0, 1);
    tetra_radio::PutField(frag, 0, 1);
    sdu_length[1] = 264;
    frag.insert(frag.end(), llc.begin() + static_cast<std::ptrdiff_t>(at),
                llc.begin() + static_cast<std::ptrdiff_t>(at + 264));
    at += 264;
    const std::size_t rest = llc.size() - at;
    tetra_radio::Bits& end = pieces[2];
    tetra_radio::PutField(end, 1, 2);  // MAC-END
    tetra_radio::PutField(end, 1, 1);
    tetra_radio::PutField(end, 1, 1);  // fill bits
    tetra_radio::PutField(end, (10 + rest + 7) / 8, 6);
    sdu_length[2] = rest;
    end.insert(end.end(), llc.begin() + static_cast<std::ptrdiff_t>(at), llc.end());
    end.push_back(1);
    end.resize(268, 0);

    cell.to_l3.clear();
    for (int k = 0; k < 3; ++k) {
      // The generator's segment of this slot, encrypting the piece's SDU bits.
      FillSegment(cache, AieKey_Dck, dck, 3, kSlots[k], true);
      tetra_radio::Bits sent = pieces[static_cast<std::size_t>(k)];
      for (std::size_t i = 0; i < sdu_length[k]; ++i) sent[sdu_start[k] + i] ^= SegmentBit(cache, i);
      if (k == c.piece) {
        switch (c.fault) {
          case kOtherKey: FillSegment(cache, AieKey_Dck, dck + 1, 3, kSlots[k], true); break;
          case kOtherGenerator: FillSegment(cache, AieKey_Dck, dck, 4, kSlots[k], true); break;
          case kOtherSlot: FillSegment(cache, AieKey_Dck, dck, 3, kSlots[k - 1], true); break;
          case kNoSegment: InitKssCache(cache); break;
          case kNone: break;
        }
      }
      phy::SlotBlock b{};
      b.slot_counter = kSlots[k];
      b.burst_kind = phy::kBurstSchF;
      b.check_flags = phy::kCheckBlock1;
      const auto bytes = tetra_radio::BytesOfBits(sent);
      std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), phy::kPayloadBytes), b.payload);
      cell.umac.HandleDecodedUplink(b);
      if (k == 0) {
        // The grants the slot granting gives the mobile: slots 12 and 16.
        const StructMobileInstance* m = nullptr;
        for (const auto& x : cell.data->astMobileInstance)
          if (x.bUsed != 0 && x.ulAddress == kSsi) m = &x;
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m->pstUplinkFragment, 0u);
        StructUplinkReassembly& r = cell.data->astUplinkFragment[m->pstUplinkFragment - 1].stReassembly;
        EXPECT_EQ(r.ucEncrypted, 1);
        EXPECT_EQ(r.stAieParams.ulKeyReference, dck);
        r.ucGrantIndex = 1;
        r.aucGrantOpen[0] = 3, r.aulGrantSlot[0] = kSlots[1];
        r.aucGrantOpen[1] = 3, r.aulGrantSlot[1] = kSlots[2];
      }
    }
    std::vector<tetra_radio::Bits> delivered;
    for (const auto& m : cell.to_l3) {
      if (m.ucType != BsTetraMsgType_DataIndication) continue;
      const auto length = cell.Word(m, 24);
      tetra_radio::Bits bits =
          tetra_radio::BitsOfBytes(reinterpret_cast<const std::uint8_t*>(&m) + 28, (length + 7) / 8);
      bits.resize(length);
      delivered.push_back(bits);
      EXPECT_EQ(cell.Byte(m, 18), 2) << "encrypted, class 3";
    }
    if (c.fault == kNone) {
      ASSERT_EQ(delivered.size(), 1u);
      EXPECT_EQ(delivered[0], sdu);
    } else {
      EXPECT_TRUE(delivered.empty());
    }
    for (const auto& f : cell.data->astUplinkFragment) EXPECT_EQ(f.bUsed, 0) << "released either way";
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
  std::atomic<int> seen{0};
  // The stack thread goes on switching until the other thread has looked at
  // the store a hundred times while it does (a loaded machine may keep that
  // thread off the processor for all of the first 3,000 switches); a main
  // entry never set still ends it, after a million.
  std::thread stack([&] {
    StructBsTetraMsg main{};
    main.ucType = BsTetraMsgType_AieSetCurrentKeyRequest;
    for (int i = 0; i < 3000 || (seen.load() < 100 && i < 1000000); ++i) {
      std::memcpy(reinterpret_cast<std::uint8_t*>(&main) + 4, &refs[i % 2], 4);
      Raw_Aie_SetMainKey(&store, cell, main, nullptr);
      if (i >= 3000) std::this_thread::yield();
    }
    done = true;
  });
  int torn = 0;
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
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(torn, 0);
}

}  // namespace aie_test
}  // namespace halyard::umac
