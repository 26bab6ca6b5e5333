// Uplink reception: each received slot either aligns the receiver's slot
// numbering with the generated downlink (working mode 1) or is decoded by the
// PHY and dispatched by the kind of its timeslot: the MAC PDUs of control
// blocks go to the PDU handling, traffic into the channel's traffic ring and
// end-to-end record.
#include <cstring>

#include "stacks/halyard/phy/rx_burst.h"
#include "stacks/halyard/umac/bs_umac_llc.h"

namespace halyard::umac {
namespace {

using phy::SlotBlock;

constexpr std::int32_t kSyncWindow = 19;  // received pairs either side
constexpr std::uint32_t kSyncSkip = 12;

// Block sizes in bits by block type.
constexpr std::uint32_t kBlockBits[11] = {0, 60, 268, 432, 288, 144, 274, 124, 124, 92, 92};
std::uint32_t Raw_GetLogicalChannelSize(std::uint8_t kind) { return kind < 11 ? kBlockBits[kind] : 0; }

std::uint32_t ReadBits(const std::uint8_t* bits, std::uint32_t pos, std::uint32_t width) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < width; ++i) v = v << 1 | ((bits[(pos + i) / 8] >> (7 - (pos + i) % 8)) & 1u);
  return v;
}

// The end-to-end record inside a channel's echo area: write position,
// count, the wait-for-U-plane flag, then 170 entries of 37 bytes.
constexpr std::uint32_t kE2eEntries = 170;
constexpr std::uint32_t kE2eEntry = 37;
constexpr std::uint32_t kE2eHeader = 8;
static_assert(kE2eHeader + kE2eEntries * kE2eEntry <= sizeof(StructUmacChannel::aucEchoRing));
constexpr std::uint8_t kOptionE2eRecord = 0x10;

std::uint32_t SlotAdd(std::uint32_t n, std::int64_t k) {
  std::int64_t v = (static_cast<std::int64_t>(n) + k) % kSlotModulo;
  if (v < 0) v += kSlotModulo;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::int32_t CBsUmacLlc::AddUplinkData(std::uint32_t stamp, const IqPair* samples, std::uint32_t count,
                                       UplinkSlotResult& result, ComplexSample* processed) {
  static_assert(sizeof(ComplexSample) == sizeof(stk::ComplexSample));
  std::lock_guard<std::mutex> hold(lock_);
  result = UplinkSlotResult{};
  result.ulSlotNumber = stamp;
  if (data_ == nullptr) return 0;
  UmacInstanceData& d = *data_;
  RecordIq(samples, count);
  const std::uint32_t corrected = SlotAdd(stamp, -static_cast<std::int64_t>(d.lRxSlotOffset));
  result.ulSlotNumber = corrected;
  if (d.ulUmacMode == UmacMode_Sync) return Raw_UplinkSync(stamp, corrected, samples, count);

  const std::uint32_t u = (d.ulUplinkSlotCounter + 1) % kSlotModulo;
  d.ulUplinkSlotCounter = u;
  const TdmaTime t = TdmaOf(u);
  TraceValues(0x800800C2, t.hn, t.mn, t.fn, t.tn);
  SlotBlock& block = d.astSlotBlock[0];
  std::memset(&block, 0, sizeof block);
  block.slot_counter = u;
  const StructUmacChannel& ch = d.astChannel[u % 4];
  const bool frame18 = IsFrame18(u);
  switch (ch.ucChannelKind) {
    case UmacChannel_TchSpeech:
      block.burst_kind = frame18 && ch.ucTchDirection != 2 ? phy::kBurstSchF : phy::kBurstTchS;
      break;
    case UmacChannel_T1:
      block.burst_kind = frame18 ? phy::kBurstSchF : phy::kBurstTch72;
      break;
    default:
      block.burst_kind = phy::kBurstSchF;
      break;
  }
  std::int32_t fine = 0;
  if (phy_ == nullptr || samples == nullptr) return 0;
  phy::ProcessRxUplink(*phy_, samples, count, block, reinterpret_cast<stk::ComplexSample*>(processed), fine, &ch);
  result.ucCheckFlags = block.check_flags;
  result.ulBurstStart = block.uplink_timing;
  result.ulBurstFinePosition = static_cast<std::uint32_t>(fine);
  // The record keeps the timing in hundredths of a symbol.
  if (block.uplink_timing != 0 && block.uplink_timing != 0xFFFFFFFFu) {
    if (block.burst_kind == phy::kBurstControlBoth) {
      std::uint32_t lo = block.uplink_timing & 0xFFFF, hi = block.uplink_timing >> 16;
      if (lo != 0 && lo != 0xFFFF) lo = (lo * 25) & 0xFFFF;
      if (hi != 0 && hi != 0xFFFF) hi = (hi * 25) & 0xFFFF;
      block.uplink_timing = hi << 16 | lo;
    } else {
      block.uplink_timing *= 25;
    }
  }
  const std::uint8_t kind = block.burst_kind;
  TraceValue(kind <= 10 ? 0x020800C3 + kind : 0x020800CE, block.check_flags);
  if (kind <= phy::kBurstSync || kind == phy::kBurstControlFirst || kind >= phy::kBurstControlSecond)
    result.ucCheckFlags = 0;
  Raw_Handle_Uplink(block);
  result.ulSlotNumber = block.slot_counter;
  return 0;
}

std::int32_t CBsUmacLlc::Raw_UplinkSync(std::uint32_t stamp, std::uint32_t corrected, const IqPair* samples,
                                        std::uint32_t count) {
  UmacInstanceData& d = *data_;
  const TdmaTime t = TdmaOf(stamp);
  TraceValues(0x030800B9, t.hn, t.mn, t.fn, t.tn);
  TraceValues(0x030800BA, stamp, corrected, static_cast<std::uint32_t>(d.lRxSlotOffset), 0);
  if (d.ucSyncState == 1) {
    TraceText(0x010800BC, "DL<->UL Sync mode: Verify");
  } else {
    TraceText(0x010800BD, "DL<->UL Sync mode: Search Sync");
  }
  if (d.ulSyncSkip != 0) {
    TraceValue(0x020800BE, d.ulSyncSkip);
    d.ulUplinkSlotCounter = (d.ulUplinkSlotCounter + 1) % kSlotModulo;
    d.ulSyncSkip -= 1;
    return 0;
  }
  std::uint32_t s = 0, offset = 0;
  if (phy_ == nullptr || samples == nullptr) return 0;
  const bool found = phy::ProcessRxDownlinkSync(*phy_, samples, count, d.bSyncRestart, s, offset);
  const std::int32_t delta = static_cast<std::int32_t>(offset);
  if (!found) {
    d.bSyncRestart = 0;
    return delta;
  }
  TraceValues(0x030800BF, s, stamp, offset, 0);
  if (d.ucSyncState == 0) {
    d.ucSyncState = 1;
    d.ulSyncSkip = kSyncSkip;
    d.bSyncRestart = 1;
    d.lRxSlotOffset = 0;
    return delta;
  }
  if (delta < -kSyncWindow || delta > kSyncWindow) {
    TraceText(0x010800C1, "Need to resync");
    d.ucSyncState = 0;
    d.ulSyncSkip = kSyncSkip;
    d.bSyncRestart = 1;
    return delta;
  }
  d.ulSyncSkip = 0xFFFFFFFFu;
  d.bSyncRestart = 0;
  if (SlotDifference(corrected, s) == 0) {
    TraceValue(0x020800C0, offset);
    d.ulUplinkSlotCounter = SlotAdd(s, -2);
    StructBsTetraMsg& out = d.stMsgOut;
    std::memset(&out, 0, sizeof out);
    auto* b = reinterpret_cast<std::uint8_t*>(&out);
    b[0] = BsTetraMsgType_SyncedIndication;
    std::memcpy(b + 4, &delta, 4);
    SendToL3();
  } else {
    d.lRxSlotOffset = SlotDifference(stamp, s);
    d.ucSyncState = 1;
    d.ulSyncSkip = kSyncSkip;
    d.bSyncRestart = 1;
  }
  return delta;
}

void CBsUmacLlc::HandleDecodedUplink(SlotBlock& block) {
  std::lock_guard<std::mutex> hold(lock_);
  if (data_ != nullptr) Raw_Handle_Uplink(block);
}

void CBsUmacLlc::Raw_Handle_Uplink(SlotBlock& block) {
  UmacInstanceData& d = *data_;
  const std::uint32_t n = block.slot_counter % kSlotModulo;
  StructUmacChannel& ch = d.astChannel[n % 4];
  const TdmaTime t = TdmaOf(n);
  TraceId(0x010800D6);
  TraceValues(0x030800D7, block.burst_kind, block.check_flags, block.uplink_timing, 0);
  TraceValues(0x030800D8, t.hn, t.mn, t.fn, t.tn);
  if (block.check_flags != 0) echo_.EchoStorage_WriteSlot(block, false, trace_);
  if (block.check_flags != 0 && observer_ != nullptr && ch.ucChannelKind != UmacChannel_Sync) {
    const bool speech = ch.ucChannelKind == UmacChannel_TchSpeech && ch.ucTchDirection != 2;
    observer_(observer_context_, block, speech ? 6 : 1);
  }
  d.ucPendingSwitchCount = 0;
  const std::uint8_t kind = block.burst_kind;
  bool signalling = false;
  switch (ch.ucChannelKind) {
    case UmacChannel_Ccch:
    case UmacChannel_TchFacch:
      if (kind >= phy::kBurstTch72 && kind <= phy::kBurstTchS) {
        TraceText(0x010800DF, "Raw_Handle_Uplink( Type not for channel)");
      } else {
        signalling = true;
      }
      break;
    case UmacChannel_TchSpeech:
      if (kind == phy::kBurstNone || (kind >= phy::kBurstTch72 && kind <= phy::kBurstTchS)) {
        Raw_Handle_Uplink_Tch(ch, block, 1);
        TraceText(0x010800DE, "Raw_Handle_Uplink( TCH )");
      } else {
        Raw_Handle_Uplink_Tch(ch, block, 3);
        signalling = true;
      }
      break;
    case UmacChannel_T1:
      // The T1 test mode reads its own slots.
      Raw_Handle_Uplink_T1(block);
      TraceText(0x010800DC, "Raw_Handle_Uplink( T1 )");
      break;
    case UmacChannel_Sync:
      TraceText(0x010800DD, "Raw_Handle_Uplink( SYNC )");
      break;
    default:
      TraceText(0x010800D9, "Unallocated channel, ignore request...");
      if (block.check_flags != 0) {
        TraceValue(0x800800DA, block.check_flags);
      } else {
        TraceText(0x010800DB, "Raw_Handle_Uplink( UNALLOCATED )");
      }
      break;
  }
  if (signalling) {
    // Control bursts in both halves: each half is read as its own SCH/HU
    // block.
    if (kind == phy::kBurstControlBoth) {
      for (std::uint8_t half = 0; half < 2; ++half) {
        if ((block.check_flags & (1u << half)) == 0) continue;
        SlotBlock one = block;
        one.burst_kind = half == 0 ? phy::kBurstControlFirst : phy::kBurstControlSecond;
        one.check_flags = half == 0 ? phy::kCheckBlock1 : phy::kCheckBlock1;
        if (half == 1) {
          std::memset(one.payload, 0, sizeof one.payload);
          std::memcpy(one.payload, block.payload + phy::kBlock2Byte, sizeof one.payload - phy::kBlock2Byte);
        }
        Raw_Handle_Uplink_Signalling(ch, one);
      }
    } else {
      Raw_Handle_Uplink_Signalling(ch, block);
    }
  }
  // Switches planned for after a PDU of this slot (a BL-DATA acknowledged).
  Raw_Switch_RunPending(ch.ucTimeslot, false);
  TraceText(0x010800E0, "~#-Raw_Handle_Uplink() End");
}

void CBsUmacLlc::Raw_Handle_Uplink_Signalling(StructUmacChannel& ch, const SlotBlock& block) {
  const std::uint8_t kind = block.burst_kind;
  const bool sch_hu = kind == phy::kBurstControlFirst || kind == phy::kBurstControlSecond;
  const bool stch = kind == phy::kBurstStchTchS || kind == phy::kBurstStchStch;
  const std::uint32_t room = sch_hu ? 36 : 37;
  const std::uint32_t blocks = kind == phy::kBurstStchStch ? 2 : 1;
  const std::uint32_t size = Raw_GetLogicalChannelSize(kind);
  const std::uint8_t* bits = block.payload;
  StructMobileInstance* remembered = nullptr;
  for (std::uint32_t b = 0; b < blocks; ++b) {
    if ((block.check_flags & (1u << b)) == 0) continue;
    const std::uint32_t start = 216 * b;
    const std::uint32_t end = start + size;
    const bool second_half = b == 1;
    std::uint32_t pos = start;
    while (pos + room <= end) {
      StructUplinkPdu pdu;
      UplinkHeaderResult read = UplinkHeaderResult::kShort;
      const std::uint32_t at = pos;
      if (stch) {
        const std::uint32_t type = ReadBits(bits, pos, 2);
        pos += 2;
        if (type == 0) {
          read = Raw_Handle_Uplink_MacData(bits, pos, end, pdu);
          if (read == UplinkHeaderResult::kPdu) {
            remembered = Raw_Handle_Uplink_ProcessMsg(nullptr, ch, block, pdu, second_half);
            continue;
          }
        } else if (type == 1) {
          const std::uint32_t sub = ReadBits(bits, pos, 1);
          pos += 1;
          // MAC-END only where it begins the second half; no MAC-FRAG on STCH.
          if (sub != 1 || pos != 219) break;
          read = Raw_Handle_Uplink_MacEnd(bits, pos, end, true, pdu);
          if (read == UplinkHeaderResult::kPdu) {
            Raw_Handle_Uplink_ProcessMsg(remembered, ch, block, pdu, second_half);
            continue;
          }
        } else {
          break;
        }
      } else if (sch_hu) {
        const std::uint32_t type = ReadBits(bits, pos, 1);
        pos += 1;
        read = type == 0 ? Raw_Handle_Uplink_MacAccess(bits, pos, end, pdu)
                         : Raw_Handle_Uplink_MacEndHu(bits, pos, end, pdu);
        if (read == UplinkHeaderResult::kPdu) {
          Raw_Handle_Uplink_ProcessMsg(nullptr, ch, block, pdu, second_half);
          continue;
        }
      } else {
        const std::uint32_t type = ReadBits(bits, pos, 2);
        pos += 2;
        if (type == 0) {
          read = Raw_Handle_Uplink_MacData(bits, pos, end, pdu);
        } else if (type == 1) {
          const std::uint32_t sub = ReadBits(bits, pos, 1);
          pos += 1;
          read = sub == 0 ? Raw_Handle_Uplink_MacFrag(bits, pos, end, pdu)
                          : Raw_Handle_Uplink_MacEnd(bits, pos, end, false, pdu);
        } else {
          break;
        }
        if (read == UplinkHeaderResult::kPdu) {
          Raw_Handle_Uplink_ProcessMsg(nullptr, ch, block, pdu, second_half);
          continue;
        }
      }
      // A header that gives no PDU drops the rest of the block.
      if (read == UplinkHeaderResult::kBadLength) {
        static constexpr std::uint32_t kIds[5] = {0x000800FA, 0x000800FB, 0x000800F8, 0x000800F8, 0x000800F9};
        TraceValues(kIds[pdu.ucPduType % 5], at, pdu.ulLengthIndication, pdu.ulAddress, pdu.ulReservation);
      }
      pos = end;
    }
  }
}

// ---- Traffic ------------------------------------------------------------------

std::uint8_t* CBsUmacLlc::Raw_Build__GetWriteTchBuffer(StructUmacChannel& ch) {
  ch.ucTrafficIndex = static_cast<std::uint8_t>((ch.ucTrafficIndex + 1) % 5);
  TraceValue(0x020800E6, ch.ucTrafficIndex);
  return reinterpret_cast<std::uint8_t*>(&ch.astTraffic[ch.ucTrafficIndex]);
}

std::uint8_t* CBsUmacLlc::Raw_Handle_Uplink_Tch(StructUmacChannel& ch, const SlotBlock& block, std::uint8_t wanted) {
  const std::uint32_t n = block.slot_counter;
  if (IsFrame18(n)) {
    TraceText(0x010800E5, "Frame 18, not wanted for TCH");
    return nullptr;
  }
  const std::uint8_t kind = block.burst_kind;
  const bool full = kind >= phy::kBurstTch72 && kind <= phy::kBurstTchS;
  const bool stolen = kind == phy::kBurstStchTchS || kind == phy::kBurstStchStch;
  const bool pass1 = (block.check_flags & phy::kCheckBlock1) != 0;
  const bool pass2 = (block.check_flags & phy::kCheckBlock2) != 0;
  if (full && (wanted & 1) != 0 && pass1) ch.ulLastTchActivity = n;
  const bool uplane1 = ReadBits(block.payload, 0, 2) == 3;
  const bool uplane2 = ReadBits(block.payload, 216, 2) == 3;

  if ((ch.ucTchOptions & kOptionE2eRecord) != 0) {
    std::uint8_t* e2e = ch.aucEchoRing;
    std::uint16_t position, fill;
    std::memcpy(&position, e2e, 2);
    std::memcpy(&fill, e2e + 2, 2);
    bool record = true;
    if (e2e[4] != 0 && fill == 0) {
      if (!stolen) {
        TraceText(0x010800EB, "E2E record: No stealing");
        record = false;
      } else if (!pass1) {
        TraceText(0x010800EA, "E2E record: Block 1 not decoded");
        record = false;
      } else if (!uplane1) {
        TraceText(0x010800E9, "E2E record: No starting UPlane");
        record = false;
      } else {
        TraceText(0x010800E8, "E2E record: Starting UPlane found :-)");
        e2e[4] = 0;
      }
    }
    if (record) {
      std::uint8_t* entry = e2e + kE2eHeader + (position % kE2eEntries) * kE2eEntry;
      if (kind == phy::kBurstTchS) {
        entry[0] = 1;
        entry[1] = block.check_flags & phy::kCheckBlock1;
        std::memcpy(entry + 2, block.payload, 35);
      } else if (stolen) {
        entry[0] = kind == phy::kBurstStchTchS ? 2 : 3;
        entry[1] = block.check_flags;
        std::memcpy(entry + 2, block.payload, 16);
        std::memcpy(entry + 19, block.payload + phy::kBlock2Byte, kind == phy::kBurstStchTchS ? 18 : 16);
        if (pass1 && !uplane1) {
          TraceText(0x010800EC, "Delete C-Plane, slot 1");
          entry[1] &= static_cast<std::uint8_t>(~phy::kCheckBlock1);
        }
        if (kind == phy::kBurstStchStch && pass2 && !uplane2) {
          TraceText(0x010800ED, "Delete C-Plane, slot 2");
          entry[1] &= static_cast<std::uint8_t>(~phy::kCheckBlock2);
        }
      } else {
        std::memset(entry, 0, kE2eEntry);
      }
      position = static_cast<std::uint16_t>((position + 1) % kE2eEntries);
      fill = static_cast<std::uint16_t>(fill + 1u < kE2eEntries ? fill + 1u : kE2eEntries);
      std::memcpy(e2e, &position, 2);
      std::memcpy(e2e + 2, &fill, 2);
    }
  }

  // The traffic goes to the timeslot the record names, else stays here.
  StructUmacChannel* target = &ch;
  if (ch.ucTchFlags != 0 && (ch.ucTchFlags & 0x20) == 0) {
    target = &data_->astChannel[ch.ucTchFlags & 3];
    if (target->ucTchFlags == 0) {
      target = nullptr;
      for (std::uint32_t k = 1; k < 4 && target == nullptr; ++k) {
        StructUmacChannel& other = data_->astChannel[(ch.ucTimeslot + k) % 4];
        if (other.ucTchFlags != 0) {
          target = &other;
          ch.ucTchFlags = static_cast<std::uint8_t>(ch.ucTchFlags + other.ucTimeslot);
        }
      }
      if (target == nullptr) {
        TraceText(0x010800F1, "TCH: No TCH channel");
        return nullptr;
      }
    }
  }
  std::uint8_t* out = Raw_Build__GetWriteTchBuffer(*target);
  if ((out[0] & 0x80) != 0) TraceText(0x010800F2, "TCH: Clean old block data");
  out[0] = 0x80;
  out[1] = out[2] = 0;
  if (full && (wanted & 1) != 0 && pass1) {
    TraceText(0x010800F3, "TCH: Add full burst");
    out[0] |= 1;
    out[1] = out[2] = kind;
    std::memcpy(out + 3, block.payload, 54);
  } else if (stolen) {
    if ((wanted & 1) != 0 && pass1 && uplane1) {
      TraceText(0x010800F4, "TCH: Add STCH block 1");
      out[1] = phy::kBurstStchStch;
      out[0] |= 1;
      std::memcpy(out + 3, block.payload, 16);
    }
    if ((wanted & 2) != 0 && pass2) {
      if (kind == phy::kBurstStchTchS) {
        TraceText(0x010800F5, "TCH: Add TCH block 2");
        out[2] = phy::kBurstTchS;
        out[0] |= 2;
        std::memcpy(out + 30, block.payload + phy::kBlock2Byte, 18);
      } else if (uplane2) {
        TraceText(0x010800F6, "TCH: Add STCH block 2");
        out[2] = phy::kBurstStchStch;
        out[0] |= 2;
        std::memcpy(out + 30, block.payload + phy::kBlock2Byte, 16);
      }
    }
  }
  return out;
}

std::uint8_t* CBsUmacLlc::Raw_Build__GetReadTchBuffer(StructUmacChannel& ch) {
  // The oldest used block, scanning back from the current index.
  std::uint8_t* oldest = nullptr;
  for (std::uint32_t k = 0; k < 5; ++k) {
    auto* b = reinterpret_cast<std::uint8_t*>(&ch.astTraffic[(ch.ucTrafficIndex + 5 - k) % 5]);
    if ((b[0] & 0x80) != 0) oldest = b;
  }
  // Switch codes 5..9 and 17..21 send one of five fixed speech blocks in
  // place of the received traffic (a downlink test signal).
  const std::uint8_t code = ch.ucSwitchCode & 0x3F;
  if ((code >= 5 && code <= 9) || (code >= 17 && code <= 21)) {
    const std::uint32_t pattern = code <= 9 ? code - 5u : code - 17u;
    if (oldest != nullptr) oldest[0] = oldest[1] = oldest[2] = 0;
    auto* block = reinterpret_cast<std::uint8_t*>(&ch.astTraffic[0]);
    block[0] = 0x81;  // used, block 1 valid
    block[1] = block[2] = phy::kBurstTchS;
    // Each pattern: a fixed run of coded speech bits, distinct per pattern.
    for (std::uint32_t k = 0; k < 54; ++k)
      block[3 + k] = static_cast<std::uint8_t>((k * 37 + pattern * 71 + 0x5B) ^ (pattern << 5));
    block[3 + 34] &= 0xC0;  // 274 bits
    for (std::uint32_t k = 35; k < 54; ++k) block[3 + k] = 0;
    return block;
  }
  if (oldest == nullptr) {
    TraceText(0x010800F7, "Raw_Build__GetReadTchBuffer(): No TCH data");
    return reinterpret_cast<std::uint8_t*>(&ch.astTraffic[ch.ucTrafficIndex]);
  }
  return oldest;
}

}  // namespace halyard::umac
