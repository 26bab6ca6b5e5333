// The cell on the air: the upper MAC's slots, modulated by the PHY, read
// back by the test radio's downlink reader written from EN 300 392-2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "stacks/halyard/keystore/aie_support.h"
#include "stacks/halyard/umac/umac_fixture.h"
#include "testing/tetra_radio/downlink_sdus.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace {
namespace downlink_test {

using namespace halyard;
using namespace halyard::umac;
using namespace halyard::umac::testing;
namespace radio = tetra_radio;

struct Read {
  radio::DownlinkReading reading;
  std::vector<std::uint32_t> numbers;  // slot number of each generated slot
  std::size_t first = 0;               // generated slot of reading.slots[0]
};

// Generates `slots` slots and reads them; the reader's slots are matched to
// the generated ones through the first SYNC it decodes.
Read GenerateAndRead(UmacFixture& f, std::uint32_t slots) {
  Read r;
  const std::vector<IqPair> iq = f.Generate(slots, &r.numbers);
  r.reading = radio::ReadDownlink(iq);
  EXPECT_TRUE(r.reading.synchronised);
  for (std::size_t i = 0; i < r.reading.slots.size(); ++i) {
    const radio::DownlinkSlot& s = r.reading.slots[i];
    if (s.kind != radio::DownlinkSlot::Kind::kSync || !s.block1_ok) continue;
    const radio::SyncPdu p = radio::ParseSync(s.block1);
    for (std::size_t g = 0; g < r.numbers.size(); ++g) {
      const TdmaTime t = TdmaOf(r.numbers[g]);
      if (t.tn - 1 == p.timeslot && t.fn == p.frame && t.mn == p.multiframe && g >= i) {
        r.first = g - i;
        return r;
      }
    }
  }
  ADD_FAILURE() << "no SYNC matched";
  return r;
}

std::uint32_t AachOf(std::uint32_t header, std::uint32_t f1, std::uint32_t f2) {
  return header << 12 | f1 << 6 | f2;
}

// A cell with one control channel on timeslot 1 and three idle timeslots,
// over a whole multiframe and a bit: every SYNC carries the cell's code and
// the slot's own time; frame 18 carries BSCH where (MN + TN) mod 4 = 3 and
// two SYSINFO half slots where it is 1; SYSINFO names the configured
// carrier; every slot's AACH is the one its channel and frame ask for.
TEST(HalyardDownlink, TheCellsBroadcastReadByTheTestRadio) {
  UmacFixture f;
  CellConfig cell;
  // 390,006,250 Hz: band 3, carrier 3600, offset +6.25 kHz (code 1).
  f.umac.HandleMsg(CellModeRequest(cell));
  const Read r = GenerateAndRead(f, 72 + 40);
  ASSERT_TRUE(r.reading.sync.has_value());
  EXPECT_EQ(r.reading.sync->mcc, cell.mcc);
  EXPECT_EQ(r.reading.sync->mnc, cell.mnc);
  EXPECT_EQ(r.reading.sync->colour_code, cell.colour_code);

  int syncs = 0, sysinfos = 0, frame18 = 0;
  for (std::size_t i = 0; i < r.reading.slots.size(); ++i) {
    const radio::DownlinkSlot& s = r.reading.slots[i];
    const std::uint32_t n = r.numbers[r.first + i];
    const TdmaTime t = TdmaOf(n);
    const bool control = t.tn == 1;
    const bool f18 = t.fn == 18;
    const std::uint32_t pos = (t.mn + t.tn) % 4;
    SCOPED_TRACE(::testing::Message() << "slot " << n << " TN " << t.tn << " FN " << t.fn << " MN " << t.mn);
    EXPECT_EQ(s.aach_errors, 0u);
    // ACCESS-ASSIGN: control channel frames 1-17 and BNCH: both access
    // fields A with base frame-length 2; BSCH frame: CLCH first.
    std::uint32_t aach = 0;
    if (control) {
      aach = f18 && pos == 3 ? AachOf(0, 1, 2) : AachOf(0, 2, 2);
    } else {
      aach = f18 ? AachOf(0, 1, 0) : AachOf(3, 0, 0);
    }
    EXPECT_EQ(s.aach, aach);

    const bool expect_sync = control ? f18 && pos == 3 : !(f18 && pos == 1);
    const bool expect_two_sysinfo = (f18 && pos == 1) || (control && t.fn % 3 == 0);
    if (expect_sync) {
      ASSERT_EQ(s.kind, radio::DownlinkSlot::Kind::kSync);
      ASSERT_TRUE(s.block1_ok && s.block2_ok);
      const radio::SyncPdu p = radio::ParseSync(s.block1);
      EXPECT_EQ(p.timeslot, t.tn - 1);
      EXPECT_EQ(p.frame, t.fn);
      EXPECT_EQ(p.multiframe, t.mn);
      EXPECT_EQ(p.mcc, cell.mcc);
      EXPECT_EQ(p.mnc, cell.mnc);
      EXPECT_EQ(p.colour_code, cell.colour_code);
      ++syncs;
      frame18 += f18 ? 1 : 0;
    } else if (expect_two_sysinfo) {
      ASSERT_EQ(s.kind, radio::DownlinkSlot::Kind::kNormal2);
      ASSERT_TRUE(s.block1_ok && s.block2_ok);
    } else {
      // A null PDU on SCH/F (length indication 2 octets, address type 0).
      ASSERT_EQ(s.kind, radio::DownlinkSlot::Kind::kNormal1);
      ASSERT_TRUE(s.block1_ok);
      const radio::MacResourceHeader h = radio::ParseMacResource(s.block1);
      EXPECT_EQ(h.length, 2u);
      EXPECT_EQ(h.address_type, 0u);
      EXPECT_EQ(radio::Field(s.block1, 0, 2), 0u);
      continue;
    }
    for (const radio::Bits* b : {&s.block2, &s.block1}) {
      if (b == &s.block1 && s.kind == radio::DownlinkSlot::Kind::kSync) continue;
      ASSERT_EQ(radio::Field(*b, 0, 4), 0b1000u);  // broadcast, SYSINFO
      const radio::SysinfoPdu si = radio::ParseSysinfo(*b);
      // EN 300 392-2 21.4.4.1: carrier = band x 100 MHz + carrier x 25 kHz + offset.
      static constexpr int kOffsetHz[4] = {0, 6250, -6250, 12500};
      const std::int64_t hz = std::int64_t{si.band} * 100000000 + std::int64_t{si.main_carrier} * 25000 +
                              kOffsetHz[si.offset];
      EXPECT_EQ(hz, 390006250);
      EXPECT_EQ(si.main_carrier, cell.main_carrier);
      EXPECT_TRUE(si.hyperframe_present);
      EXPECT_EQ(si.hyperframe, 0u);
      // The TM-SDU's location area at bit 82.
      EXPECT_EQ(radio::Field(*b, 82, 14), cell.location_area);
      ++sysinfos;
    }
  }
  EXPECT_GT(syncs, 70);
  EXPECT_GE(frame18, 2);  // the BSCH slot of frame 18 in each multiframe read
  EXPECT_GT(sysinfos, 80);
}

// Two SYSINFO of one frame class in a row alternate between the access
// code A and the extended services variant (optional field flag at bit 60).
TEST(HalyardDownlink, SysinfoAlternatesItsOptionalField) {
  UmacFixture f;
  f.umac.HandleMsg(CellModeRequest(CellConfig{}));
  const Read r = GenerateAndRead(f, 40);
  std::vector<std::uint64_t> flags;  // idle timeslot 2, frames 1-17
  for (std::size_t i = 0; i < r.reading.slots.size(); ++i) {
    const TdmaTime t = TdmaOf(r.numbers[r.first + i]);
    const radio::DownlinkSlot& s = r.reading.slots[i];
    if (t.tn == 2 && t.fn != 18 && s.block2_ok) flags.push_back(radio::Field(s.block2, 60, 2));
  }
  ASSERT_GE(flags.size(), 6u);
  for (std::size_t i = 1; i < flags.size(); ++i) {
    EXPECT_NE(flags[i], flags[i - 1]);
    EXPECT_TRUE(flags[i] == 2 || flags[i] == 3);
  }
}

// In synchronisation mode every timeslot carries the fixed SYNC (system
// code 1, colour code 0, MCC and MNC 0) and the fixed SYSINFO (carrier
// 4095), scrambled by the all-ones code so that no mobile camps on it.
TEST(HalyardDownlink, SyncModeSendsTheFixedSynchronisationBurst) {
  UmacFixture f;
  f.umac.HandleMsg(ModeRequest(BsTetraMsgType_SyncModeRequest));
  std::vector<std::uint32_t> numbers;
  const radio::DownlinkReading reading = radio::ReadDownlink(f.Generate(24, &numbers));
  ASSERT_TRUE(reading.synchronised);
  ASSERT_GT(reading.slots.size(), 20u);
  const radio::Bits ones = radio::ScramblingSequence(1023, 16383, 63, 432);
  auto slice = [](const radio::Soft& soft, std::size_t at, std::size_t count) {
    return radio::Soft(soft.begin() + static_cast<long>(at), soft.begin() + static_cast<long>(at + count));
  };
  std::uint32_t previous_tn = 99;
  for (const radio::DownlinkSlot& s : reading.slots) {
    ASSERT_EQ(s.kind, radio::DownlinkSlot::Kind::kSync);
    bool ok1 = false, ok2 = false;
    const radio::Bits sync = radio::DecodeChannel(radio::Channel::kBsch, slice(s.soft, 94, 120), ones, ok1);
    const radio::Bits sysinfo = radio::DecodeChannel(radio::Channel::kSchHd, slice(s.soft, 282, 216), ones, ok2);
    ASSERT_TRUE(ok1 && ok2);
    const radio::SyncPdu p = radio::ParseSync(sync);
    EXPECT_EQ(p.system_code, 1u);
    EXPECT_EQ(p.colour_code, 0u);
    EXPECT_EQ(p.mcc, 0u);
    EXPECT_EQ(p.multiframe, 1u);
    if (previous_tn != 99) {
      EXPECT_EQ(p.timeslot, (previous_tn + 1) % 4);
    }
    previous_tn = p.timeslot;
    EXPECT_EQ(radio::ParseSysinfo(sysinfo).main_carrier, 4095u);
  }
}

// D-NWRK-BROADCAST as EN 300 392-2 18.4.1.4.1 and 18.5.17 give it (MLE
// protocol discriminator 5, PDU type 2), read from a TL-SDU.
struct NeighbourCell {
  std::uint32_t id, reselection, synchronised, load, carrier, location_area;
  bool operator==(const NeighbourCell&) const = default;
};
struct NwrkBroadcast {
  std::uint32_t reselect_parameters = 0, cell_load = 0;
  std::vector<NeighbourCell> cells;
  bool complete = false;  // every field present
};
NwrkBroadcast ParseNwrk(const radio::Bits& sdu) {
  NwrkBroadcast out;
  std::size_t at = 0;
  auto take = [&](unsigned width) {
    const std::uint64_t v = at + width <= sdu.size() ? radio::Field(sdu, at, width) : 0;
    at += width;
    return static_cast<std::uint32_t>(v);
  };
  if (take(3) != 5 || take(3) != 2) return out;
  out.reselect_parameters = take(16);
  out.cell_load = take(2);
  std::uint32_t count = 0;
  if (take(1) != 0) {  // O-bit
    if (take(1) != 0) take(48);  // TETRA network time
    if (take(1) != 0) count = take(3);
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    NeighbourCell c{};
    c.id = take(5), c.reselection = take(2), c.synchronised = take(1), c.load = take(2), c.carrier = take(12);
    if (take(1) != 0) {  // O-bit, then the optional elements with their widths
      static constexpr unsigned kWidths[10] = {10, 10, 14, 14, 3, 4, 16, 12, 5, 6};
      for (unsigned i = 0; i < 10; ++i) {
        if (take(1) == 0) continue;
        const std::uint32_t v = take(kWidths[i]);
        if (i == 3) c.location_area = v;
      }
    }
    out.cells.push_back(c);
  }
  out.complete = at <= sdu.size();
  return out;
}

// A neighbour's setting: bits 29..30 reselection types, 28 synchronised,
// 26..27 cell load, 14..25 main carrier, 0..13 location area.
std::int32_t CellSetting(const NeighbourCell& c) {
  return static_cast<std::int32_t>(c.reselection << 29 | c.synchronised << 28 | c.load << 26 | c.carrier << 14 |
                                   c.location_area);
}

// The configured neighbour cells read back by the test radio from the
// D-NWRK-BROADCAST of frame 2: every field where the standard puts it, no
// neighbour with the cell's own location area, none twice in one PDU, and
// the last cell of a full slot (265 bits, length indication 34) whole.
TEST(HalyardDownlink, NeighbourCellBroadcastCarriesTheConfiguredCells) {
  const CellConfig cell;
  const std::vector<NeighbourCell> configured = {
      {1, 1, 1, 2, 1234, 0x0101},
      {2, 3, 0, 1, 4000, 0x3FFF},
      {3, 2, 1, 3, 7, 0x0002},
      {4, 0, 0, 0, 4095, 0x2000},
  };
  struct Case {
    const char* name;
    std::int32_t send_frame;
    std::uint32_t own_la_index;  // the neighbour given the cell's own location area; 4: none
    std::size_t cells_per_pdu;
  };
  const Case cases[] = {
      {"SCH/F, four cells", 1 << 1, 4, 4},
      {"two half slots, one cell each", 1 << 1 | 1 << 18, 4, 1},
      {"SCH/F, one neighbour in the cell's own area", 1 << 1, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<NeighbourCell> cells = configured;
    if (c.own_la_index < 4) cells[c.own_la_index].location_area = cell.location_area;
    StructCfgData cfg{};
    cfg.UmacChannelCfg.StartTetraFrame = static_cast<std::int32_t>(kSlotModulo);
    cfg.Dnwrk.SendFrame = c.send_frame;
    cfg.Dnwrk.SendModulo = 0;
    cfg.Dnwrk.CellParameter = 0x2ABCD;
    cfg.Dnwrk.Cell_1 = CellSetting(cells[0]);
    cfg.Dnwrk.Cell_2 = CellSetting(cells[1]);
    cfg.Dnwrk.Cell_3 = CellSetting(cells[2]);
    cfg.Dnwrk.Cell_4 = CellSetting(cells[3]);
    UmacFixture f;
    f.umac.SetCfgData(&cfg);
    f.umac.HandleMsg(CellModeRequest(cell));
    const Read r = GenerateAndRead(f, 4 * 4);
    int pdus = 0;
    for (const radio::DownlinkSdu& sdu : radio::ReadDownlinkSdus(r.reading)) {
      const TdmaTime t = TdmaOf(r.numbers[r.first + sdu.slot]);
      if (t.fn != 2) continue;
      SCOPED_TRACE(::testing::Message() << "TN " << t.tn);
      EXPECT_EQ(sdu.address_type, 1u);
      EXPECT_EQ(sdu.address, 0xFFFFFFu);
      const std::optional<radio::Bits> tl = radio::LlcTlSdu(sdu.tm_sdu);
      ASSERT_TRUE(tl.has_value());
      const NwrkBroadcast nwrk = ParseNwrk(*tl);
      EXPECT_TRUE(nwrk.complete);
      EXPECT_EQ(nwrk.reselect_parameters, 0x2ABCDu >> 2);
      EXPECT_EQ(nwrk.cell_load, 0x2ABCDu & 3);
      ASSERT_EQ(nwrk.cells.size(), c.cells_per_pdu);
      std::vector<std::uint32_t> ids;
      for (const NeighbourCell& n : nwrk.cells) {
        ASSERT_GE(n.id, 1u);
        ASSERT_LE(n.id, 4u);
        EXPECT_EQ(n, cells[n.id - 1]);
        EXPECT_NE(n.location_area, cell.location_area);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), n.id), 0);
        ids.push_back(n.id);
      }
      ++pdus;
    }
    // Frame 2 of all four timeslots; two PDUs a slot in half slots.
    EXPECT_EQ(pdus, (c.send_frame & 1 << 18) != 0 ? 8 : 4);
  }
}

// The frame bitmaps of the idle and the control channel sets: each bitmap
// with only frame 2's bit set gives frame 2 of its channel the burst and
// block contents its name says, read by the test radio (SYSINFO: MAC PDU
// type 2, broadcast type 0; a null PDU: MAC-RESOURCE, address type 0).
TEST(HalyardDownlink, FrameBitmapsChooseEachFramesBroadcast) {
  enum class Block { kNone, kNull, kSysinfo };
  struct Case {
    const char* name;
    unsigned index;  // the bitmap within its set of seven
    radio::DownlinkSlot::Kind kind;
    Block block1, block2;
  };
  using K = radio::DownlinkSlot::Kind;
  const Case bitmaps[] = {
      {"Sync_BKN2_Null", 0, K::kSync, Block::kNone, Block::kNull},
      {"Sync_BKN2_Sysinfo", 1, K::kSync, Block::kNone, Block::kSysinfo},
      {"Nts1_Null", 2, K::kNormal1, Block::kNull, Block::kNone},
      {"Nts2_BKN1_Null", 3, K::kNormal2, Block::kNull, Block::kSysinfo},
      {"Nts2_BKN1_Sysinfo", 4, K::kNormal2, Block::kSysinfo, Block::kSysinfo},
      {"Nts2_BKN2_Null", 5, K::kNormal2, Block::kNull, Block::kNull},
      {"Nts2_BKN2_Sysinfo", 6, K::kNormal2, Block::kNull, Block::kSysinfo},
  };
  const auto content = [](const radio::Bits& b) {
    if (radio::Field(b, 0, 4) == 0b1000) return Block::kSysinfo;
    if (radio::Field(b, 0, 2) == 0 && radio::ParseMacResource(b).address_type == 0) return Block::kNull;
    return Block::kNone;
  };
  for (const bool control : {false, true}) {
    for (const Case& c : bitmaps) {
      SCOPED_TRACE(::testing::Message() << (control ? "Ccch_" : "Idle_") << c.name);
      StructCfgData cfg{};
      cfg.UmacChannelCfg.StartTetraFrame = static_cast<std::int32_t>(kSlotModulo);
      auto& u = cfg.UmacChannelCfg;
      std::int32_t* idle[7] = {&u.Idle_Sync_BKN2_Null,    &u.Idle_Sync_BKN2_Sysinfo, &u.Idle_Nts1_Null,
                               &u.Idle_Nts2_BKN1_Null,    &u.Idle_Nts2_BKN1_Sysinfo, &u.Idle_Nts2_BKN2_Null,
                               &u.Idle_Nts2_BKN2_Sysinfo};
      std::int32_t* ccch[7] = {&u.Ccch_Sync_BKN2_Null,    &u.Ccch_Sync_BKN2_Sysinfo, &u.Ccch_Nts1_Null,
                               &u.Ccch_Nts2_BKN1_Null,    &u.Ccch_Nts2_BKN1_Sysinfo, &u.Ccch_Nts2_BKN2_Null,
                               &u.Ccch_Nts2_BKN2_Sysinfo};
      *(control ? ccch : idle)[c.index] = 1 << 1;  // frame 2
      UmacFixture f;
      f.umac.SetCfgData(&cfg);
      f.umac.HandleMsg(CellModeRequest(CellConfig{}));
      const Read r = GenerateAndRead(f, 4 * 4);
      int seen = 0;
      for (std::size_t i = 0; i < r.reading.slots.size(); ++i) {
        const TdmaTime t = TdmaOf(r.numbers[r.first + i]);
        if (t.fn != 2 || (t.tn == 1) != control) continue;
        const radio::DownlinkSlot& s = r.reading.slots[i];
        SCOPED_TRACE(::testing::Message() << "TN " << t.tn);
        ASSERT_EQ(s.kind, c.kind);
        if (c.block1 != Block::kNone) {
          ASSERT_TRUE(s.block1_ok);
          EXPECT_EQ(content(s.block1), c.block1);
        }
        if (c.block2 != Block::kNone) {
          ASSERT_TRUE(s.block2_ok);
          EXPECT_EQ(content(s.block2), c.block2);
        }
        ++seen;
      }
      EXPECT_EQ(seen, control ? 1 : 3);
    }
  }
}

// A cell offering encryption broadcasts its main key from the key store (no
// overrides in the cell parameters): SYSINFO's extended-services variant
// names the cipher key identifier in place of the hyperframe number and the
// security information by class; the BS service details keep the
// encryption bit; null PDUs are marked with the identifier's mode when the
// signalling flag asks. A main key of the wrong kind for the class counts
// as none.
TEST(HalyardDownlink, SysinfoAndNullPdusBroadcastTheKeyStoresMainKey) {
  struct Case {
    const char* name;
    std::uint8_t security_class23;
    AieKeyKind kind;
    std::uint16_t number, version;
    std::int32_t store_gck;  // the store's current GCK version, -1 none
    bool ck_known;
    std::uint32_t security_info;  // the 8 bits at 62 of the extended-services variant
    unsigned null_mode;
  };
  const Case cases[] = {
      // Authentication 0, class 1 (1), class 2 (0), SCK number 3.
      {"class 2, SCK", 0, AieKey_Sck, 3, 5, -1, true, 0b01000011, 3},
      // Class 3 (1), DCK retrievals 0, linked GCK 0, GCK version's low bits 2.
      {"class 3, CCK and the store's GCK", 1, AieKey_Cck, 0, 8, 6, true, 0b01100010, 2},
      {"class 2, a CCK as main key", 0, AieKey_Cck, 0, 7, -1, false, 0b01000000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellConfig cell;
    cell.bs_service_details = 0xF02;  // air interface encryption offered
    StructBsTetraMsg mode = CellModeRequest(cell);
    auto* m = reinterpret_cast<std::uint8_t*>(&mode);
    m[43] = 1;  // security class 1
    m[44] = c.security_class23;
    m[41] = 1;  // GCK supported
    std::memset(m + 64, 0xFF, 4);  // no GCK override either
    StructCfgData cfg{};
    cfg.UmacChannelCfg.StartTetraFrame = static_cast<std::int32_t>(kSlotModulo);
    cfg.UmacChannelCfg.SignallingFlags = 1;  // null PDUs marked encrypted
    UmacFixture f;
    AieSupport store;
    f.umac.SetCfgData(&cfg);
    f.umac.SetBsAieSupport(&store);
    f.umac.HandleMsg(mode);
    AieKeyRequest key{};
    key.ucKind = c.kind, key.usNumber = c.number, key.usVersion = c.version;
    const std::int32_t reference = store.AieInstance_Add(key);
    ASSERT_GE(reference, 1);
    StructBsTetraMsg main{};
    main.ucType = BsTetraMsgType_AieSetCurrentKeyRequest;
    std::memcpy(reinterpret_cast<std::uint8_t*>(&main) + 4, &reference, 4);
    f.umac.HandleMsg(main);
    {
      AieSupport::StoreLock lock(store);
      lock.store()->stCurrent.alReference[2] = c.store_gck;
    }
    const Read r = GenerateAndRead(f, 4 * 8);
    int extended = 0, access_a = 0, nulls = 0;
    for (std::size_t i = 0; i < r.reading.slots.size(); ++i) {
      const radio::DownlinkSlot& s = r.reading.slots[i];
      const TdmaTime t = TdmaOf(r.numbers[r.first + i]);
      if (t.tn == 1 && s.kind == radio::DownlinkSlot::Kind::kNormal1 && s.block1_ok) {
        EXPECT_EQ(radio::ParseMacResource(s.block1).encryption_mode, c.null_mode);
        ++nulls;
      }
      if (t.tn == 1 || s.kind != radio::DownlinkSlot::Kind::kSync || !s.block2_ok) continue;
      const radio::Bits& si = s.block2;
      EXPECT_EQ(radio::Field(si, 112, 12) & 2, c.ck_known ? 2u : 0u) << "BS service details' encryption bit";
      if (radio::Field(si, 60, 2) == 3) {
        EXPECT_EQ(radio::Field(si, 43, 1), c.ck_known ? 1u : 0u);
        if (c.ck_known) {
          EXPECT_EQ(radio::Field(si, 44, 16), c.version);
        }
        EXPECT_EQ(radio::Field(si, 62, 8), c.security_info);
        EXPECT_EQ(radio::Field(si, 72, 1), c.store_gck >= 0 ? 1u : 0u) << "GCK supported";
        ++extended;
      } else {
        EXPECT_EQ(radio::Field(si, 43, 1), 0u) << "access code A: the hyperframe number";
        ++access_a;
      }
    }
    EXPECT_GT(extended, 4);
    EXPECT_GT(access_a, 4);
    EXPECT_GT(nulls, 2);
  }
}

}  // namespace downlink_test
}  // namespace
