// Broadcast, synchronisation and null bursts of the downlink, and the AACH.
#include "stacks/halyard/umac/slot_builder.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "stacks/halyard/keystore/aie_support.h"

namespace halyard::umac {
namespace {

constexpr std::uint32_t kTraceSysinfoA = 0x0108017A;
constexpr std::uint32_t kTraceSysinfoExt = 0x0108017C;
constexpr std::uint32_t kTraceNoAieData = 0x01080179;
constexpr std::uint32_t kTraceNullSchF = 0x0108017D;
constexpr std::uint32_t kTraceNullSchHd = 0x0108017E;
constexpr std::uint32_t kTraceNullStch = 0x0108017F;
constexpr std::uint32_t kTraceAachReserved = 0x01080208;
// Bits 18 and 19 sit just above the eighteen frame bits that Broadcast derives as 1u << (fn - 1).
// In frame 18 they stand in for frame 18 when the BCCH position is 3 (kBitBsch) or 1 (kBitBnch).
// In the D-NWRK SendFrame word, the same bits choose two half-slot blocks and one neighbour cell
// per block.
constexpr std::uint32_t kBitBsch = 1u << 18;
constexpr std::uint32_t kBitBnch = 1u << 19;

// Masks the value to the field width so that high bits cannot spill into neighbouring fields. A
// width of 32 is handled apart because 1u << 32 is undefined. The write is an OR into the payload
// at pos, so the block must be zeroed first, which is why every builder calls ClearData before its
// first Put.
void Put(std::uint32_t value, std::uint32_t width, phy::SlotBlock& block, std::uint32_t& pos) {
  const std::uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  CBsUmacLlc::Raw_WriteBits_Or(value & mask, width, block.payload, &pos);
}

// Needed before any Put, because Put only ORs bits in and would otherwise mix with the previous
// slot's contents.
void ClearData(phy::SlotBlock& block) { std::memset(block.payload, 0, sizeof block.payload); }

// The seven frame bitmaps of a channel kind's set, in the order of the names.
struct Bitmaps {
  // Each field is a bit set over frame bits (bit fn-1, or kBitBsch or kBitBnch in frame 18).
  // Broadcast tests them in this order, and the first match wins.
  std::uint32_t sync_null, sync_sysinfo, nts1_null, nts2_b1_null, nts2_b1_sysinfo, nts2_b2_null,
      nts2_b2_sysinfo;
};
// The configured values are signed ints and are reinterpreted as bit sets. TchSpeech and TchFacch
// share the Tch set. Any other kind returns false, which sends Broadcast straight to the standard
// mapping.
bool BitmapsOf(const StructCfgData& c, std::uint8_t kind, Bitmaps& out) {
  const auto& u = c.UmacChannelCfg;
  auto u32 = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  switch (kind) {
    case UmacChannel_Idle:
      out = {u32(u.Idle_Sync_BKN2_Null),    u32(u.Idle_Sync_BKN2_Sysinfo), u32(u.Idle_Nts1_Null),
             u32(u.Idle_Nts2_BKN1_Null),    u32(u.Idle_Nts2_BKN1_Sysinfo), u32(u.Idle_Nts2_BKN2_Null),
             u32(u.Idle_Nts2_BKN2_Sysinfo)};
      return true;
    case UmacChannel_Ccch:
      out = {u32(u.Ccch_Sync_BKN2_Null),    u32(u.Ccch_Sync_BKN2_Sysinfo), u32(u.Ccch_Nts1_Null),
             u32(u.Ccch_Nts2_BKN1_Null),    u32(u.Ccch_Nts2_BKN1_Sysinfo), u32(u.Ccch_Nts2_BKN2_Null),
             u32(u.Ccch_Nts2_BKN2_Sysinfo)};
      return true;
    case UmacChannel_TchSpeech:
    case UmacChannel_TchFacch:
      out = {u32(u.Tch_Sync_BKN2_Null),    u32(u.Tch_Sync_BKN2_Sysinfo), u32(u.Tch_Nts1_Null),
             u32(u.Tch_Nts2_BKN1_Null),    u32(u.Tch_Nts2_BKN1_Sysinfo), u32(u.Tch_Nts2_BKN2_Null),
             u32(u.Tch_Nts2_BKN2_Sysinfo)};
      return true;
    default:
      return false;
  }
}

// Reads four possibly unaligned bytes in host byte order from the mode parameters. Callers treat
// 0xFFFFFFFF as "no override".
std::uint32_t Override(const std::uint8_t* params, unsigned at) {
  std::uint32_t v;
  std::memcpy(&v, params + at, 4);
  return v;
}

// MAC-RESOURCE completion of a whole PDU from `start` to `pos`: fill bits up
// to the octet (or the block's end), the fill bit indication and the length
// indication in octets rounded up. Gives the end of the occupied bits.
std::uint32_t CompleteMacResource(phy::SlotBlock& block, std::uint32_t start, std::uint32_t pos,
                                  std::uint32_t block_end) {
  // The header of a MAC-RESOURCE is 2+1+1+2+1 = 7 bits before its 6-bit length indication. That is
  // why the indication is written at start + 7 and the fill bit indication at start + 2.
  const std::uint32_t length = pos - start;
  const MacPduLength l = MacPduLengthOf(length, block_end - start);
  // When the PDU must be padded to its occupied size, a 1 bit is placed right after the data as
  // the first fill bit, and the fill bit indication at start + 2 is set.
  if (l.occupied > length) {
    std::uint32_t p = pos;
    Put(1, 1, block, p);
    p = start + 2;
    Put(1, 1, block, p);
  }
  std::uint32_t p = start + 7;
  // Unlike Put, this write does not OR, so it replaces whatever the caller left in the length
  // field. The caller can therefore leave those bits zero while building.
  CBsUmacLlc::Raw_WriteBits(l.indication, 6, block.payload, &p);
  return start + l.occupied;
}

}  // namespace

// Nothing is known unless the cell's service details have bit 1 (encryption offered) set. The AIE
// main key is taken only if its kind matches the security class. The mode-parameter overrides then
// win over the store, and they apply even without an AIE instance. An unknown SCK number is forced
// to 0, and the cipher key is cut to the 16 bits SYSINFO carries. For example, an override of
// 0x12345 becomes ck 0x2345.
SlotBuilder::BroadcastKey SlotBuilder::MainKey() const {
  const CellParams c = Cell();
  BroadcastKey key;
  if ((c.u16(cell::kBsServiceDetails) & 2) == 0) return key;
  bool sck_known = false;
  if (umac.aie_ != nullptr) {
    // Class 3 broadcasts a CCK's identifier, class 2 an SCK's number and version.
    const bool class3 = c.u8(cell::kSecurityClass23) != 0;
    const std::optional<AieKeyEntry> main = umac.aie_->AieInstance_GetMainKey();
    if (main && main->ucKind == (class3 ? AieKey_Cck : AieKey_Sck)) {
      key.ck_known = true;
      key.ck = main->usVersion;
      if (!class3) {
        sck_known = true;
        key.sck = main->usNumber;
      }
    }
  }
  const std::uint32_t ck_over = Override(d.stModeParams, cell::kCipherKeyOverride);
  if (ck_over != 0xFFFFFFFFu) key.ck_known = true, key.ck = ck_over;
  const std::uint32_t sck_over = Override(d.stModeParams, cell::kSckOverride);
  if (sck_over != 0xFFFFFFFFu) sck_known = true, key.sck = sck_over;
  if (!sck_known) key.sck = 0;
  key.ck &= 0xFFFF;
  return key;
}

// The store is read under its lock. Reference slot 2 holds the GCK version, and -1 there means
// none. A mode-parameter value other than 0xFFFFFFFF overrides it. gck is written only when the
// result is true, so callers must initialise it.
bool SlotBuilder::GckVersion(std::uint32_t& gck) const {
  bool known = false;
  if (umac.aie_ != nullptr) {
    AieSupport::StoreLock lock(*umac.aie_);
    if (lock.store() != nullptr && lock.store()->stCurrent.alReference[2] != -1) {
      known = true;
      gck = static_cast<std::uint32_t>(lock.store()->stCurrent.alReference[2]);
    }
  }
  if (d.ulModeParamsExt != 0xFFFFFFFFu) known = true, gck = d.ulModeParamsExt;
  return known;
}

// Gives 0 unless bit 0 of the signalling flags is set and a cipher key is known. Otherwise the low
// bit of the key selects the value: ck 5 gives 3, ck 4 gives 2.
std::uint8_t SlotBuilder::NullEncryptionMode() const {
  if (cfg == nullptr || (cfg->UmacChannelCfg.SignallingFlags & 1) == 0) return 0;
  const BroadcastKey key = MainKey();
  if (!key.ck_known) return 0;
  return (key.ck & 1) != 0 ? 3 : 2;
}

// Frame 18 and the other frames keep separate counters. (v - 1) & 1 maps 0 to 1 and 1 to 0, so the
// variant alternates with each call. Any stored value lands back in 0..1; for example, 2 gives 1.
std::uint8_t SlotBuilder::NextVariant(StructUmacChannel& channel) {
  std::uint8_t& v = channel.ucSysinfoVariant[Frame18() ? 1 : 0];
  v = static_cast<std::uint8_t>((v - 1) & 1);
  return v;
}

// Writes one 124-bit SYSINFO at pos and advances it. The fixed fields take 43 bits, and the key or
// hyperframe field takes 17. Both variant branches take 22 bits (6 + 16 for variant 0, 2 + 8 + 3 +
// 9 for variant 1), and the trailing fields take 42. Variant 1 sends the extended services; any
// other value sends access code A.
void SlotBuilder::BuildSysinfo(std::uint8_t variant, phy::SlotBlock& block, std::uint32_t& pos) {
  const CellParams c = Cell();
  const std::uint32_t start = pos;
  Put(2, 2, block, pos);  // MAC PDU type: broadcast
  Put(0, 2, block, pos);  // SYSINFO
  Put(c.u16(cell::kMainCarrier), 12, block, pos);
  Put(c.u8(cell::kBand), 4, block, pos);
  Put(c.u8(cell::kOffset), 2, block, pos);
  Put(c.u8(cell::kDuplexSpacing), 3, block, pos);
  Put(c.u8(cell::kReverse), 1, block, pos);
  Put(c.u8(cell::kCommonScch), 2, block, pos);
  Put(c.u8(cell::kMsTxPwrMaxCell), 3, block, pos);
  Put(c.u8(cell::kRxLevAccessMin), 4, block, pos);
  Put(c.u8(cell::kAccessParameter), 4, block, pos);
  Put(c.u8(cell::kRadioDownlinkTimeout), 4, block, pos);

  const bool offers_encryption = (c.u16(cell::kBsServiceDetails) & 2) != 0;
  const BroadcastKey key = MainKey();
  const bool ck_known = key.ck_known;
  const std::uint32_t ck = key.ck;
  if (offers_encryption && !ck_known) umac.TraceText(kTraceNoAieData, "Can not send wanted AIE supported, because missing data!");

  // The cipher key version replaces the hyperframe number only on odd variants. With a known key
  // and variants alternating, mobiles therefore see the hyperframe in every other SYSINFO.
  if (ck_known && (variant & 1) != 0) {
    Put(1, 1, block, pos);
    Put(ck, 16, block, pos);
  } else {
    Put(0, 1, block, pos);
    Put(TdmaOf(n).hn, 16, block, pos);
  }
  // A variant above 1 is reported but still built, taking the access code A branch.
  if (variant > 1) umac.Assertion("!\"CBsUmacLlc::Raw_GenerateSlotBurst_SyncSysinfo()\"");
  if (variant != 1) {
    umac.TraceText(kTraceSysinfoA, "Raw_GenerateSlotBurst_BuildSysinfo( Access code A )");
    Put(2, 2, block, pos);
    Put(c.u8(cell::kImm), 4, block, pos);
    Put(c.u8(cell::kWt), 4, block, pos);
    Put(c.u8(cell::kNu), 4, block, pos);
    Put(c.u8(cell::kFrameLengthFactor), 1, block, pos);
    Put(c.u8(cell::kTimeslotPointer), 4, block, pos);
    Put(c.u8(cell::kMinimumPduPriority), 3, block, pos);
  } else {
    Put(3, 2, block, pos);
    bool gck_known = false;
    std::uint32_t gck = 0;
    // Security class 2 (class-2/3 flag zero) sends the SCK number in 5 bits. Class 3 sends the DCK
    // flags and, when its version is known, the linked flag and the two low bits of the GCK
    // version. Without encryption, a fixed 8-bit pattern is sent.
    if (ck_known && offers_encryption && c.u8(cell::kSecurityClass23) == 0) {
      umac.Raw_TraceCheckpoint("CBsUmacLlc::Raw_GenerateSlotBurst_BuildSysinfo", __LINE__);
      Put(c.u8(cell::kAuthentication), 1, block, pos);
      Put(c.u8(cell::kSecurityClass1), 1, block, pos);
      Put(0, 1, block, pos);
      Put(key.sck, 5, block, pos);
    } else if (ck_known && offers_encryption) {
      if (c.u8(cell::kGckSupported) != 0) gck_known = GckVersion(gck);
      if (c.u8(cell::kGckSupported) != 0 && !gck_known)
        umac.TraceText(0x0108017B, "Can not send wanted GCK supported, because missing data!");
      Put(c.u8(cell::kAuthentication), 1, block, pos);
      Put(c.u8(cell::kSecurityClass1), 1, block, pos);
      Put(1, 1, block, pos);
      Put(c.u8(cell::kDckInitial), 1, block, pos);
      Put(c.u8(cell::kDckReselection), 1, block, pos);
      if (gck_known) {
        Put(c.u8(cell::kLinkedGck), 1, block, pos);
        Put(gck & 3, 2, block, pos);
      } else {
        Put(0, 3, block, pos);
      }
    } else {
      Put(0, 1, block, pos);
      Put(1, 1, block, pos);
      Put(0, 1, block, pos);
      Put(0, 5, block, pos);
    }
    Put(c.u8(cell::kSdsTlAddressing), 2, block, pos);
    // GCK support is announced only when a version could actually be found, even if the cell is
    // configured for it.
    Put(gck_known ? c.u8(cell::kGckSupported) : 0, 1, block, pos);
    umac.TraceText(kTraceSysinfoExt, "Raw_GenerateSlotBurst_BuildSysinfo( Extended Service 1 )");
    Put(0, 2, block, pos);  // section 0
    Put(c.u8(cell::kDataPriority), 1, block, pos);
    Put(c.u8(cell::kExtAdvancedLinks), 1, block, pos);
    Put(c.u8(cell::kQosNegotiation), 1, block, pos);
    Put(c.u8(cell::kD8psk), 1, block, pos);
    Put(c.u8(cell::kSections), 3, block, pos);
  }
  Put(c.u16(cell::kLocationArea), 14, block, pos);
  Put(c.u16(cell::kSubscriberClass), 16, block, pos);
  std::uint32_t details = c.u16(cell::kBsServiceDetails);
  // Bit 1 of the service details is dropped when no cipher key is known. The broadcast then does
  // not offer encryption that the key data cannot back.
  if (!ck_known) details &= ~2u;
  Put(details, 12, block, pos);
  // The PDU must take exactly 124 bits and end at bit 124 or bit 340, matching a start in block 1
  // or block 2.
  if (pos - start != 124 || (pos != 124 && pos != 340))
    umac.Assertion("(124) == ulDataLength || ((216+124) == ulDataLength)");
}

// Block 1 carries the 60-bit synchronisation PDU, with the timeslot number sent zero-based in 2
// bits. Block 2 carries either a null PDU or the next SYSINFO variant of this channel.
void SlotBuilder::Sync(std::uint32_t ts, bool null_in_block2) {
  phy::SlotBlock& block = Block(ts);
  const CellParams c = Cell();
  const TdmaTime t = TdmaOf(n);
  block.burst_kind = phy::kBurstSync;
  ClearData(block);
  std::uint32_t pos = 0;
  Put(c.u8(cell::kSystemCode), 4, block, pos);
  Put(c.u8(cell::kColourCode), 6, block, pos);
  Put(t.tn - 1, 2, block, pos);
  Put(t.fn, 5, block, pos);
  Put(t.mn, 6, block, pos);
  Put(c.u8(cell::kSharingMode), 2, block, pos);
  Put(c.u8(cell::kTsReservedFrames), 3, block, pos);
  Put(c.u8(cell::kUPlaneDtx), 1, block, pos);
  Put(c.u8(cell::kFrame18Extension), 1, block, pos);
  Put(0, 1, block, pos);
  Put(c.u16(cell::kMcc), 10, block, pos);
  Put(c.u16(cell::kMnc), 14, block, pos);
  Put(c.u8(cell::kNeighbourCellBroadcast), 2, block, pos);
  Put(c.u8(cell::kCellServiceLevel), 2, block, pos);
  Put(c.u8(cell::kLateEntry), 1, block, pos);
  // The fields add up to 4+6+2+5+6+2+3+1+1+1+10+14+2+2+1 = 60 bits.
  if (pos != 60) umac.Assertion("60 == ulDataLength");
  pos = phy::kBlock2Bit;
  if (null_in_block2) {
    BuildNullPdu(block, pos, kHalf2End, false);
  } else {
    BuildSysinfo(NextVariant(Channel(ts)), block, pos);
  }
}

// A single variant is drawn per slot. Block 1 gets the other variant (v ^ 1) and block 2 gets v,
// so both SYSINFO variants go out in one slot. A null block 1 on a speech channel announces that
// the second half is stolen.
void SlotBuilder::Nts2Sysinfo(std::uint32_t ts, bool null_in_block1) {
  phy::SlotBlock& block = Block(ts);
  block.burst_kind = phy::kBurstStchStch;
  ClearData(block);
  const std::uint8_t v = NextVariant(Channel(ts));
  std::uint32_t pos = 0;
  if (null_in_block1) {
    BuildNullPdu(block, 0, kHalf1End, Channel(ts).ucChannelKind == UmacChannel_TchSpeech);
  } else {
    BuildSysinfo(static_cast<std::uint8_t>(v ^ 1), block, pos);
  }
  pos = phy::kBlock2Bit;
  BuildSysinfo(v, block, pos);
}

// pos is taken by value, so the caller's position is not moved. Fewer than 16 bits left get only a
// single 1 fill bit, and false is returned; no room at all also returns false. Otherwise a 16-bit
// null PDU is written (2+1+1+2+1+6+3 bits), with length indication 62 instead of 2 when the second
// half is stolen.
bool SlotBuilder::BuildNullPdu(phy::SlotBlock& block, std::uint32_t pos, std::uint32_t block_end,
                               bool second_half_stolen) {
  if (pos >= block_end) return false;
  const std::uint32_t r = block_end - pos;
  if (r < 16) {
    std::uint32_t p = pos;
    Put(1, 1, block, p);
    return false;
  }
  std::uint32_t p = pos;
  Put(0, 2, block, p);  // MAC-RESOURCE
  Put(0, 1, block, p);  // fill bit indication
  Put(0, 1, block, p);  // position of grant
  Put(NullEncryptionMode(), 2, block, p);
  Put(0, 1, block, p);  // random access flag
  Put(second_half_stolen ? 62 : 2, 6, block, p);
  Put(0, 3, block, p);  // null PDU
  // With exactly 16 bits left, no fill is needed. With more, the fill bit indication at pos + 2
  // and the first fill bit right after the 16 bits are set.
  if (second_half_stolen && r > 16) {
    std::uint32_t f = pos + 2;
    Put(1, 1, block, f);
    f = pos + 16;
    Put(1, 1, block, f);
  }
  return true;
}

// Type 0 is a full-slot SCH/F null. Type 1 is two half-slot nulls. Type 2 is the same pair with
// block 1 announcing the stolen second half. Larger types are reported and then treated as 2.
void SlotBuilder::NullPdu(std::uint32_t type, std::uint32_t ts) {
  phy::SlotBlock& block = Block(ts);
  ClearData(block);
  if (type > 2) {
    umac.Assertion("!\"Raw_GenerateSlotBurst_NullPdu(): ucType\"");
    type = 2;
  }
  if (type == 0) {
    umac.TraceText(kTraceNullSchF, "Raw_GenerateSlotBurst_NullPdu( SCH/F )");
    block.burst_kind = phy::kBurstSchF;
    BuildNullPdu(block, 0, kSchFEnd, false);
    return;
  }
  block.burst_kind = phy::kBurstStchStch;
  umac.TraceText(type == 1 ? kTraceNullSchHd : kTraceNullStch,
                       type == 1 ? "Raw_GenerateSlotBurst_NullPdu( SCH/HD )" : "Raw_GenerateSlotBurst_NullPdu( STCH )");
  BuildNullPdu(block, 0, kHalf1End, type == 2);
  BuildNullPdu(block, phy::kBlock2Bit, kHalf2End, false);
}

// SendFrame bit 18 splits the PDU into two half-slot blocks, and bit 19 allows only one neighbour
// cell per block. Neighbour slots are taken round-robin through ucDnwrkNextCell, which persists
// across blocks and slots. Empty settings, cells repeated within one block and cells in the own
// location area are skipped. The cursor still advances on a skip, but not when space runs out, so
// that cell is tried first next time.
void SlotBuilder::DNwrk(StructUmacChannel& channel, phy::SlotBlock& block) {
  const auto& dn = cfg->Dnwrk;
  const std::uint32_t send_frame = static_cast<std::uint32_t>(dn.SendFrame);
  const bool halves = (send_frame & kBitBsch) != 0;
  const bool one_cell = (send_frame & kBitBnch) != 0;
  block.burst_kind = halves ? phy::kBurstStchStch : phy::kBurstSchF;
  ClearData(block);
  const std::int32_t cells[4] = {dn.Cell_1, dn.Cell_2, dn.Cell_3, dn.Cell_4};
  const std::uint32_t own_la = Cell().u16(cell::kLocationArea) & 0x3FFF;
  const int blocks = halves ? 2 : 1;
  for (int b = 0; b < blocks; ++b) {
    const std::uint32_t s = b == 0 ? 0 : phy::kBlock2Bit;
    const std::uint32_t end = !halves ? kSchFEnd : (b == 0 ? kHalf1End : kHalf2End);
    // The first 13 bits are the MAC-RESOURCE header. They stay zero from ClearData until
    // CompleteMacResource writes the fill and length fields.
    std::uint32_t pos = s + 13;
    Put(1, 3, block, pos);          // address type SSI
    Put(0xFFFFFF, 24, block, pos);  // all mobiles
    Put(0, 3, block, pos);          // power control, slot granting, channel allocation
    Put(2, 4, block, pos);          // BL-UDATA without FCS
    Put(5, 3, block, pos);          // MLE
    Put(2, 3, block, pos);          // D-NWRK-BROADCAST
    Put(static_cast<std::uint32_t>(dn.CellParameter), 18, block, pos);
    bool taken[4] = {false, false, false, false};
    std::uint32_t written = 0, count_at = 0;
    for (int k = 0; k < 4; ++k) {
      // Each neighbour entry takes 5+17+1+3+1+14+6 = 47 bits, so fewer than 47 bits left ends the
      // list.
      if (end - pos < 47) break;
      if (one_cell && written == 1) break;
      const std::uint32_t i = channel.ucDnwrkNextCell & 3;
      channel.ucDnwrkNextCell = static_cast<std::uint8_t>((i + 1) & 3);
      const std::uint32_t setting = static_cast<std::uint32_t>(cells[i]);
      if (setting == 0 || taken[i] || (setting & 0x3FFF) == own_la) continue;
      taken[i] = true;
      if (written == 0) {
        Put(1, 1, block, pos);  // O-bit
        Put(0, 1, block, pos);  // no network time
        Put(1, 1, block, pos);  // number of neighbour cells follows
        // The 3-bit neighbour count is left as a gap and written once the loop knows how many
        // entries went in.
        count_at = pos;
        pos += 3;
      }
      Put(i + 1, 5, block, pos);
      Put((setting >> 14) & 0x1FFFF, 17, block, pos);  // bits 14..30: reselection, synchronised, load, carrier
      Put(1, 1, block, pos);
      Put(0, 3, block, pos);
      Put(1, 1, block, pos);
      Put(setting & 0x3FFF, 14, block, pos);
      Put(0, 6, block, pos);
      ++written;
    }
    // If no neighbour fitted in block 1, the PDU is still completed there without neighbour
    // information.
    if (written != 0) {
      std::uint32_t p = count_at;
      Put(written, 3, block, p);
    } else if (b == 1) {
      // Nothing for the second half slot: clear it and send it empty.
      std::memset(block.payload + phy::kBlock2Byte, 0, sizeof block.payload - phy::kBlock2Byte);
      BuildNullPdu(block, s, end, false);
      continue;
    }
    // The PDU is padded and its length set, and a null PDU or fill bit closes any space left in
    // the block.
    const std::uint32_t next = CompleteMacResource(block, s, pos, end);
    BuildNullPdu(block, next, end, false);
  }
}

// Frames 1 to 17 map to bits 0 to 16, and frame 18 maps to bit 17, or to kBitBnch or kBitBsch when
// the BCCH position is 1 or 3. With configured bitmaps for this kind, D-NWRK is tried first, then
// the bitmaps in Bitmaps order. When nothing matches, or there is no configuration, the standard
// mapping follows.
void SlotBuilder::Broadcast(std::uint32_t ts) {
  StructUmacChannel& channel = Channel(ts);
  phy::SlotBlock& block = Block(ts);
  const TdmaTime t = TdmaOf(n);
  const std::uint32_t bcch = BcchPosition();
  std::uint32_t frame_bit = 1u << (t.fn - 1);
  if (Frame18() && bcch == 1) frame_bit = kBitBnch;
  if (Frame18() && bcch == 3) frame_bit = kBitBsch;

  Bitmaps maps{};
  if (cfg != nullptr && channel.ucChannelKind <= UmacChannel_TchFacch && BitmapsOf(*cfg, channel.ucChannelKind, maps)) {
    const std::uint32_t send_frame = static_cast<std::uint32_t>(cfg->Dnwrk.SendFrame);
    // D-NWRK is never scheduled on the BSCH or BNCH pseudo-frames.
    if (send_frame != 0 && frame_bit != kBitBsch && frame_bit != kBitBnch && (send_frame & frame_bit) != 0) {
      const std::uint32_t modulo = static_cast<std::uint32_t>(cfg->Dnwrk.SendModulo);
      // The low 6 bits of the modulo give the period (at most 60), and the next 6 bits give the
      // phase (at most 59). A period of 0 sends in every multiframe. For example, (2 << 6) | 5
      // sends when (mn - 1) % 5 == 2, that is in multiframes 3, 8 and 13.
      const std::uint32_t m = std::min<std::uint32_t>(modulo & 0x3F, 60);
      const std::uint32_t c = std::min<std::uint32_t>((modulo >> 6) & 0x3F, 59);
      if (m == 0 || (t.mn - 1) % m == c) {
        DNwrk(channel, block);
        return;
      }
    }
    if ((maps.sync_null & frame_bit) != 0) return Sync(ts, true);
    if ((maps.sync_sysinfo & frame_bit) != 0) return Sync(ts, false);
    if ((maps.nts1_null & frame_bit) != 0) return NullPdu(0, ts);
    if (((maps.nts2_b1_null | maps.nts2_b1_sysinfo | maps.nts2_b2_null | maps.nts2_b2_sysinfo) & frame_bit) != 0) {
      block.burst_kind = phy::kBurstStchStch;
      ClearData(block);
      const bool b1_sysinfo = (maps.nts2_b1_sysinfo & frame_bit) != 0;
      const bool b2_null = (maps.nts2_b2_null & frame_bit) != 0;
      std::uint32_t pos = 0;
      std::uint8_t v = 0;
      // With SYSINFO in block 1 and a null in block 2, block 1 takes the new variant. With SYSINFO
      // in both halves, block 1 takes v ^ 1 and block 2 takes v, as in Nts2Sysinfo. A null block 1
      // leaves block 2 to draw its own variant.
      if (b1_sysinfo) {
        v = NextVariant(channel);
        BuildSysinfo(b2_null ? v : static_cast<std::uint8_t>(v ^ 1), block, pos);
      } else {
        BuildNullPdu(block, 0, kHalf1End, channel.ucChannelKind == UmacChannel_TchSpeech);
      }
      pos = phy::kBlock2Bit;
      if (b2_null) {
        BuildNullPdu(block, pos, kHalf2End, false);
      } else {
        BuildSysinfo(b1_sysinfo ? v : NextVariant(channel), block, pos);
      }
      return;
    }
  }
  // The standard mapping of the broadcast channels.
  if (Frame18() && bcch == 1) return Nts2Sysinfo(ts, false);
  if (Frame18() && bcch == 3) return Sync(ts, false);
  // SYSINFO goes in frames 3, 6, 9 and so on.
  const bool sysinfo_frame = t.fn % 3 == 0;
  switch (channel.ucChannelKind) {
    case UmacChannel_Ccch:
    case UmacChannel_TchFacch:
      if (sysinfo_frame) return Nts2Sysinfo(ts, false);
      // This full-slot null neither clears the block nor sets its burst kind. It relies on the
      // caller having done both, as SendData does before falling back here.
      BuildNullPdu(block, 0, kSchFEnd, false);
      return;
    case UmacChannel_TchSpeech:
      if (Frame18()) return Nts2Sysinfo(ts, false);
      if (sysinfo_frame) return Nts2Sysinfo(ts, true);
      BuildNullPdu(block, 0, kSchFEnd, false);
      return;
    default:
      return Sync(ts, false);
  }
}

// In frame 18 with the BCCH at position 1 or 3, the whole slot goes to broadcast. Speech channels
// outside frame 18, whose direction is not 1, steal from the speech path. Any other slot is first
// offered to the signalling queue.
void SlotBuilder::SendData(std::uint32_t ts) {
  d.ucPendingSwitchCount = 0;
  const std::uint32_t bcch = BcchPosition();
  if (Frame18() && (bcch == 1 || bcch == 3)) {
    umac.TraceText(bcch == 1 ? 0x01080186 : 0x01080187,
                         bcch == 1 ? "Raw_GenerateSlotBurst_SendData( Mapping of BCCH: BNCH )"
                                   : "Raw_GenerateSlotBurst_SendData( Mapping of BCCH: BSCH )");
    return Broadcast(ts);
  }
  phy::SlotBlock& block = Block(ts);
  ClearData(block);
  block.burst_kind = phy::kBurstSchF;
  block.slot_counter = n;
  StructUmacChannel& channel = d.astChannel[ts];
  if (channel.ucChannelKind == UmacChannel_TchSpeech && !Frame18() && channel.ucTchDirection != 1)
    return StealFromSpeech(ts);
  // A full slot of signalling; with nothing sent it carries the broadcast.
  std::uint32_t end = 0;
  if (umac.Raw_SendData_Queue(ts, block, end)) {
    // The queue reports where its PDUs end, and the rest of the full slot is closed with a null
    // PDU or a fill bit.
    if (end < kSchFEnd) BuildNullPdu(block, end, kSchFEnd, false);
    return;
  }
  Broadcast(ts);
}

void SlotBuilder::StealFromSpeech(std::uint32_t ts) {
  StructUmacChannel& channel = Channel(ts);
  phy::SlotBlock& block = Block(ts);
  block.burst_kind = phy::kBurstStchStch;
  // The slot's traffic information, taken from the ring.
  std::uint8_t traffic[57];
  // The record is 57 bytes: a flags byte (0x80 present, 0x01 and 0x02 block valid), the burst
  // kinds of the two halves, then 54 bytes of bits. Clearing the first three bytes in the ring
  // drops the present flag and the kinds there, so the slot's record is not taken twice.
  std::uint8_t* t = umac.Raw_Build__GetReadTchBuffer(channel);
  std::memcpy(traffic, t, sizeof traffic);
  t[0] = t[1] = t[2] = 0;
  const bool valid1 = (traffic[0] & 0x81) == 0x81, valid2 = (traffic[0] & 0x82) == 0x82;
  // The second half will carry speech when block 2 is valid speech, or when a full-slot speech
  // record has a valid block 1.
  const bool speech2 = (traffic[2] == phy::kBurstTchS && valid2) ||
                       (traffic[1] == phy::kBurstTchS && traffic[2] == phy::kBurstTchS && valid1);
  // Uplink signalling in either half is relayed as it stands, so both halves are left to Tch and
  // no downlink signalling is queued.
  if ((valid1 && traffic[1] == phy::kBurstStchStch) || (valid2 && traffic[2] == phy::kBurstStchStch)) {
    umac.TraceText(0x01080188, "Raw_GenerateSlotBurst_SendData(): Uplane signalling");
    return Tch(ts, traffic, 3);
  }
  std::uint32_t p = 0;
  if (!umac.Raw_SendData_Queue(ts, block, p, traffic)) return Tch(ts, traffic, 3);
  if (block.burst_kind != phy::kBurstStchStch) {
    umac.Assertion("!\"No signalling TS\"");
    block.burst_kind = phy::kBurstStchStch;
  }
  // The queue filled only part of block 1. Tch is then told that only the second half is free.
  if (p < phy::kBlock2Bit) {
    umac.TraceValue(0x02080199, speech2 ? 1 : 0);
    // Block 1 closed: by a null PDU that tells whether the second half is
    // stolen too, or, where none fits, by marking its last PDU.
    if (speech2) {
      BuildNullPdu(block, p, kHalf1End, false);
    } else if (!BuildNullPdu(block, p, kHalf1End, true)) {
      umac.Raw_Build_MarkSecondHalfStolen(block);
    }
    return Tch(ts, traffic, 2);
  }
  // Block 1 is exactly full, so it can carry no null PDU. Its last PDU is marked instead when the
  // second half will not be speech.
  if (p == phy::kBlock2Bit) {
    umac.TraceValue(0x0208019A, p);
    if (!speech2) umac.Raw_Build_MarkSecondHalfStolen(block);
    return Tch(ts, traffic, 2);
  }
  // The signalling ran into block 2, so both halves are taken and Tch gets no free half.
  umac.Raw_Build_MarkSecondHalfStolen(block);
  BuildNullPdu(block, p, kHalf2End, false);
  Tch(ts, traffic, 0);
}

void SlotBuilder::EchoReplay(StructUmacChannel& channel, std::uint8_t* traffic, std::uint8_t free) {
  // The end-to-end record: write index, entry count, the wait-for-U-plane
  // flag, read index, then 170 entries of 37 bytes (kind, check flags,
  // block 1 from byte 2, block 2 from byte 19).
  constexpr std::uint32_t kEntries = 170, kEntryBytes = 37, kHeader = 8;
  std::uint8_t* ring = channel.aucEchoRing;
  std::uint16_t write, count, read;
  std::memcpy(&write, ring, 2);
  std::memcpy(&count, ring + 2, 2);
  std::memcpy(&read, ring + 6, 2);
  // An empty record leaves the traffic untouched. The count is capped at the ring size, and both
  // indices wrap modulo the count, not the ring size.
  if (count == 0) return;
  if (count > kEntries) count = kEntries;
  umac.TraceValues(0x0008019D, read, count, ring[4], 0);
  bool searched = false;
  // Header byte 4 holds the wait-for-U-plane flag; with it set and the read index equal to the
  // write index, the search picks the first entry with signalling in block 1 and block 1 valid.
  if (ring[4] != 0 && read == write) {
    // A replay scheduled to begin with the U-plane: at the first stolen
    // slot whose first half was recorded.
    umac.TraceText(0x0108019E, "Echo storage: E2E vector search");
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t i = (read + k) % count;
      const std::uint8_t* e = ring + kHeader + i * kEntryBytes;
      if ((e[0] == 2 || e[0] == 3) && (e[1] & 1) != 0) {
        read = static_cast<std::uint16_t>(i);
        break;
      }
    }
    searched = true;
  }
  // When the search ran, or replay is at index 0 of a ring that is not full, replay starts only in
  // a slot whose first half is free (bit 0 of free). Until then, only the read index is stored.
  if ((searched || (read == 0 && count != kEntries)) && (free & 1) == 0) {
    umac.TraceText(0x010801A1, "Scheduled beginning");
    std::memcpy(ring + 6, &read, 2);
    return;
  }
  const std::uint8_t* e = ring + kHeader + (read % count) * kEntryBytes;
  umac.TraceValue(0x000801A0, e[0]);
  // The index is stored advanced before the traffic is rebuilt. A kind that matches no case still
  // uses up its entry and leaves the traffic zeroed, which Tch sends as having no traffic.
  read = static_cast<std::uint16_t>((read + 1) % count);
  std::memcpy(ring + 6, &read, 2);
  std::memset(traffic, 0, 57);
  std::uint8_t* bits = traffic + 3;
  // Kind 1 becomes a full-slot speech record with block 1 valid. Kind 2 becomes signalling plus
  // speech, and kind 3 becomes two signalling halves, with validity from the two low check flags.
  // Block 2 goes 27 bytes into the bits, where Tch reads it.
  if (e[0] == 1 && (e[1] & 1) != 0) {
    traffic[0] = 0x81;
    traffic[1] = traffic[2] = phy::kBurstTchS;
    std::memcpy(bits, e + 2, 35);
  } else if (e[0] == 2 && (e[1] & 1) != 0) {
    traffic[0] = 0x83;
    traffic[1] = phy::kBurstStchStch;
    traffic[2] = phy::kBurstTchS;
    std::memcpy(bits, e + 2, 16);
    std::memcpy(bits + 27, e + 19, 18);
  } else if (e[0] == 3 && (e[1] & 3) != 0) {
    traffic[0] = static_cast<std::uint8_t>(0x80 | (e[1] & 3));
    traffic[1] = traffic[2] = phy::kBurstStchStch;
    std::memcpy(bits, e + 2, 16);
    std::memcpy(bits + 27, e + 19, 16);
  } else {
    umac.TraceText(0x010801A1, "Scheduled beginning");
  }
}

// free says which halves are still unfilled: bit 0 for block 1 and bit 1 for block 2. The callers
// pass 3, 2 or 0. The bits are copied out and the record zeroed before the slot is built.
void SlotBuilder::Tch(std::uint32_t ts, std::uint8_t* traffic, std::uint8_t free) {
  // A channel that replays its end-to-end record sends it in place of the
  // received traffic.
  if ((Channel(ts).ucTchOptions & 0x40) != 0) EchoReplay(Channel(ts), traffic, free);
  const std::uint8_t flags = traffic[0], kind1 = traffic[1], kind2 = traffic[2];
  std::uint8_t bits[54];
  std::memcpy(bits, traffic + 3, sizeof bits);
  std::memset(traffic, 0, 57);  // taken
  umac.TraceValues(0x000801A2, kind1, kind2, free, flags);
  phy::SlotBlock& block = Block(ts);
  const bool present = (flags & 0x80) != 0;
  const bool valid1 = present && (flags & 1) != 0;
  const bool valid2 = present && (flags & 2) != 0;
  // Both halves free with no traffic, or with the same kind in both halves, are handled as one
  // full slot.
  if (free == 3 && (!present || kind1 == kind2)) {
    FullSlotTraffic(ts, kind1, present, valid1, valid2, bits);
    return;
  }
  // Different kinds in the two halves (a stolen uplink slot): each half
  // takes what its half of the traffic holds. The second half carries
  // speech when the traffic's block 2 is valid speech.
  const bool speech2 = valid2 && kind2 == phy::kBurstTchS;
  if ((free & 1) != 0) {
    ClearData(block);
    if (speech2) {
      umac.TraceText(0x010801B0, "TCH: Send STCH+TCH/S block1");
      block.burst_kind = phy::kBurstStchTchS;
    } else {
      umac.TraceText(0x010801B1, "TCH: Send STCH+STCH block1");
      block.burst_kind = phy::kBurstStchStch;
    }
    if (valid1 && kind1 == phy::kBurstStchStch) {
      umac.TraceText(0x010801A6, "TCH: Send NTS2 STCH1");
      std::memcpy(block.payload, bits, 16);
      // A relayed MAC-U-SIGNAL tells whether the second half is stolen too.
      if ((block.payload[0] >> 6) == 3) {
        // Bit 0x20 of the relayed first byte is set exactly when the second half is not speech.
        block.payload[0] = static_cast<std::uint8_t>((block.payload[0] & ~0x20u) | (speech2 ? 0u : 0x20u));
      }
    } else {
      umac.TraceText(0x010801B2, "TCH: Send NTS2, no data so STCH1");
      BuildNullPdu(block, 0, kHalf1End, !speech2);
    }
  }
  if ((free & 2) == 0) return;  // the data sender filled the second half
  // The second half: speech where the traffic has it, else signalling or a
  // null PDU, block 1 then announcing the stolen second half.
  if (valid2 && kind2 == phy::kBurstStchStch) {
    umac.TraceText(0x010801AB, "TCH: Send STCH+STCH block2");
    block.burst_kind = phy::kBurstStchStch;
    std::memcpy(block.payload + phy::kBlock2Byte, bits + 27, 16);
    umac.Raw_Build_MarkSecondHalfStolen(block);
  } else if (speech2) {
    umac.TraceText(0x010801AC, "TCH: Send STCH+TCH/S block2");
    block.burst_kind = phy::kBurstStchTchS;
    std::memcpy(block.payload + phy::kBlock2Byte, bits + 27, 18);
  } else if (valid1 && kind1 == phy::kBurstTchS && kind2 == phy::kBurstTchS) {
    // The second speech frame of a full-slot TCH/S: its bits 137 to 273.
    umac.TraceText(0x010801AD, "TCH: Send STCH+TCH/S block2 (from fullslot TCH)");
    block.burst_kind = phy::kBurstStchTchS;
    std::memset(block.payload + phy::kBlock2Byte, 0, sizeof block.payload - phy::kBlock2Byte);
    // Bit 137 does not start on a byte boundary (137 = 17 × 8 + 1), so the bits are copied one at
    // a time, MSB first, into a block 2 cleared beforehand.
    for (std::uint32_t i = 0; i < 137; ++i) {
      const std::uint32_t from = 137 + i, to = phy::kBlock2Bit + i;
      if (((bits[from / 8] >> (7 - from % 8)) & 1u) != 0)
        block.payload[to / 8] |= static_cast<std::uint8_t>(0x80u >> (to % 8));
    }
  } else {
    umac.TraceText(0x010801AE, "TCH: Send STCH(data)+STCH(NULL-PDU)");
    block.burst_kind = phy::kBurstStchStch;
    BuildNullPdu(block, phy::kBlock2Bit, kHalf2End, false);
    umac.Raw_Build_MarkSecondHalfStolen(block);
  }
}

// A missing or blank record sends the stolen null pair. Signalling relays each valid half and puts
// a null in an invalid one. Any other kind is copied as a whole 54-byte slot only if block 1 is
// valid.
void SlotBuilder::FullSlotTraffic(std::uint32_t ts, std::uint8_t kind, bool present, bool valid1, bool valid2,
                                  const std::uint8_t* bits) {
  phy::SlotBlock& block = Block(ts);
  if (!present) {
    umac.TraceText(0x010801A3, "TCH: Send: No TCH data present, send stealing");
    NullPdu(2, ts);
    return;
  }
  if (kind == phy::kBurstNone) {
    umac.TraceText(0x010801A4, "TCH: Send: Blank burst data present, send stealing");
    NullPdu(2, ts);
    return;
  }
  if (kind == phy::kBurstStchStch) {
    umac.TraceText(0x010801AA, "TCH: Send NTS2 Block 1 + Block 2");
    ClearData(block);
    block.burst_kind = phy::kBurstStchStch;
    if (valid1) {
      umac.TraceText(0x010801A6, "TCH: Send NTS2 STCH1");
      std::memcpy(block.payload, bits, 16);
    } else {
      umac.TraceText(0x010801A7, "TCH: Send NTS2 STCH1(NULL)");
      BuildNullPdu(block, 0, kHalf1End, true);
    }
    if (valid2) {
      umac.TraceText(0x010801A8, "TCH: Send NTS2 Block2");
      std::memcpy(block.payload + phy::kBlock2Byte, bits + 27, 16);
    } else {
      umac.TraceText(0x010801A9, "TCH: Send NTS2 STCH2(NULL)");
      BuildNullPdu(block, phy::kBlock2Bit, kHalf2End, false);
    }
    return;
  }
  if (valid1) {
    umac.TraceText(0x010801A5, "TCH: Send NTS1 fullslot (TCH)");
    ClearData(block);
    block.burst_kind = kind;
    std::memcpy(block.payload, bits, 54);
    return;
  }
  umac.TraceText(0x010801AF, "TCH: Send NTS1, but no data send STCH+STCH");
  NullPdu(2, ts);
}

bool CBsUmacLlc::Raw_Build_NullPdu(phy::SlotBlock& block, std::uint32_t pos, std::uint32_t block_end,
                                   bool second_half_stolen) {
  // A temporary builder over this object's data gives callers outside SlotBuilder the null-PDU
  // writer. It is handed the configuration only when one is present, and the current slot counter.
  SlotBuilder build{*this, *data_, cfg_present_ ? &cfg_taken_ : nullptr, data_->ulSlotCounter};
  return build.BuildNullPdu(block, pos, block_end, second_half_stolen);
}

// A synchronisation burst and a SYSINFO built from fixed values instead of the cell parameters,
// laid out like Sync and the access code A variant of BuildSysinfo, with the hyperframe always
// sent.
void SlotBuilder::FixedSync(std::uint32_t ts) {
  phy::SlotBlock& block = Block(ts);
  const TdmaTime t = TdmaOf(n);
  block.burst_kind = phy::kBurstSync;
  ClearData(block);
  std::uint32_t pos = 0;
  Put(1, 4, block, pos);
  Put(0, 6, block, pos);
  Put(t.tn - 1, 2, block, pos);
  Put(t.fn, 5, block, pos);
  Put(t.mn, 6, block, pos);
  Put(0, 2, block, pos);
  Put(1, 3, block, pos);
  // The 28 bits written leave 32 zero bits, already cleared, to reach the 60-bit end.
  pos += 32;
  if (pos != 60) umac.Assertion("60 == ulDataLength");
  pos = phy::kBlock2Bit;
  Put(2, 2, block, pos);
  Put(0, 2, block, pos);
  Put(4095, 12, block, pos);
  Put(0, 4, block, pos);
  Put(0, 2, block, pos);
  Put(0, 3, block, pos);
  Put(0, 1, block, pos);
  Put(0, 2, block, pos);
  Put(1, 3, block, pos);
  Put(15, 4, block, pos);
  Put(15, 4, block, pos);
  Put(1, 4, block, pos);
  Put(0, 1, block, pos);
  Put(t.hn, 16, block, pos);
  Put(2, 2, block, pos);
  Put(15, 4, block, pos);
  Put(1, 4, block, pos);
  Put(0, 4, block, pos);
  Put(0, 1, block, pos);
  Put(0, 4, block, pos);
  Put(7, 3, block, pos);
  Put(0, 14, block, pos);
  Put(0, 16, block, pos);
  Put(0xF00, 12, block, pos);
  if (pos != 216 + 124) umac.Assertion("(216+124) == ulDataLength");
  // This path, like SendData, resets the pending switch count that Aach checks.
  d.ucPendingSwitchCount = 0;
}

void SlotBuilder::Aach(std::uint32_t ts) {
  StructUmacChannel& channel = Channel(ts);
  phy::SlotBlock& block = Block(ts);
  // The half slots granted to mobiles are reserved.
  const std::uint32_t reserved = umac.Raw_Grant_UseSlot(channel, n);
  block.aach[0] = block.aach[1] = 0;
  const bool f18 = Frame18();
  const bool bsch = f18 && BcchPosition() == 3;
  // Without a configuration the base frame length is 2; otherwise it is the low 4 bits of the
  // configured value.
  auto base = [&](std::int32_t configured) -> std::uint32_t {
    return cfg == nullptr ? 2u : static_cast<std::uint32_t>(configured) & 0xF;
  };
  auto access = [&](std::uint32_t half, std::uint32_t frame_length) -> std::uint32_t {
    return (reserved & (1u << half)) != 0 ? 0 : frame_length;  // access code A
  };
  std::uint32_t header = 0, f1 = 0, f2 = 0;
  const auto* u = cfg != nullptr ? &cfg->UmacChannelCfg : nullptr;
  const std::uint32_t marker = channel.ucTchUsageMarker;
  const bool traffic = channel.ucChannelKind == UmacChannel_TchSpeech || channel.ucChannelKind == UmacChannel_TchFacch;
  // On traffic channels the usage marker must be at least 4, since it goes directly into the 6-bit
  // fields.
  if (traffic && marker < 4) umac.Assertion("4 <= pstCh->ucTchUsageMarker");
  switch (channel.ucChannelKind) {
    case UmacChannel_Ccch:
      if (bsch) {
        header = 0, f1 = 1, f2 = access(1, base(u ? u->Ccch_BaseFrameLength_A_2 : 0));
      } else {
        header = 0, f1 = access(0, base(u ? u->Ccch_BaseFrameLength_A_1 : 0)),
        f2 = access(1, base(u ? u->Ccch_BaseFrameLength_A_2 : 0));
      }
      break;
    case UmacChannel_TchSpeech:
    case UmacChannel_TchFacch:
      if (f18) {
        header = 2;
        f1 = bsch ? 1 : access(0, base(u ? u->Tch_Sacch_BaseFrameLength_A_1 : 0));
        f2 = access(1, base(u ? u->Tch_Sacch_BaseFrameLength_A_2 : 0));
      } else if (channel.ucChannelKind == UmacChannel_TchFacch) {
        header = 2, f1 = 1, f2 = access(1, base(u ? u->Tch_Fach_BaseFrameLength_A : 0));
      } else if (channel.ucTchDirection == 1) {
        header = 3, f1 = 1, f2 = marker;
        umac.TraceValue(0x02080206, marker);
      } else if (channel.ucTchDirection == 2) {
        header = 2, f1 = marker, f2 = access(1, base(u ? u->Tch_Fach_BaseFrameLength_A : 0));
        umac.TraceValue(0x02080207, marker);
      } else {
        header = 3, f1 = marker, f2 = marker;
        umac.TraceValue(0x02080205, marker);
      }
      break;
    case UmacChannel_T1:
      if (f18) {
        header = 0, f1 = 1, f2 = 0;
      } else {
        // Byte 19 of the mode parameters set to 2 or 3 gives 1 in the first field; any other value
        // gives 4.
        const std::uint8_t loop = d.stModeParams[19];
        header = 3, f1 = (loop == 2 || loop == 3) ? 1 : 4, f2 = 4;
      }
      break;
    default:  // idle and Sync
      if (reserved != 0) umac.Assertion("0 == ucReserverd");
      if (f18) {
        header = 0, f1 = 1, f2 = 0;
      } else {
        header = 3, f1 = 0, f2 = 0;
      }
      break;
  }
  // The AACH is 2 header bits and two 6-bit fields, built separately and then copied into the
  // block.
  std::uint8_t bits[2] = {0, 0};
  std::uint32_t pos = 0;
  CBsUmacLlc::Raw_WriteBits_Or(header & 3, 2, bits, &pos);
  CBsUmacLlc::Raw_WriteBits_Or(f1 & 0x3F, 6, bits, &pos);
  CBsUmacLlc::Raw_WriteBits_Or(f2 & 0x3F, 6, bits, &pos);
  block.aach[0] = bits[0];
  block.aach[1] = bits[1];
  if (reserved != 0) umac.TraceText(kTraceAachReserved, "Raw_Build_Aach(): Reserverd slot");
  // Switches queued while the slot was built take effect after it.
  if (d.ucPendingSwitchCount != 0) umac.Raw_Switch_RunPending(ts, false);
  d.ucPendingSwitchCount = 0;
  if (channel.bSwitchToIdlePending != 0) umac.Raw_Switch_Channel(ts, UmacChannel_Idle);
  if (pos != 14) umac.Assertion("14 == ulDataLength");
}

}  // namespace halyard::umac
