#include "stacks/capstan/t1/broadcast.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "stacks/capstan/records.h"
#include "stacks/capstan/t1/t1_records.h"

namespace capstan {

namespace {

constexpr std::uint8_t kEvidenceMax = 10;
constexpr std::uint8_t kConfidenceMax = 3;
constexpr std::uint32_t kSystemCodeMax = 7;
constexpr std::uint32_t kBnchTCarrierMax = 3999;
constexpr std::size_t kSb2Bit = kLMacBlock2Bit;
// The T1 burst types this engine tests (EN 300 394-1).
constexpr std::array<std::uint8_t, 6> kSupportedBurstTypes = {7, 8, 9, 11, 16, 20};

// Reads a block's bit area field after field.
class Cursor {
 public:
  Cursor(const LMacBurst& block, std::size_t at) : block_(block), at_(at) {}
  std::uint8_t U8(unsigned width) { return static_cast<std::uint8_t>(Take(width)); }
  std::uint16_t U16(unsigned width) { return static_cast<std::uint16_t>(Take(width)); }
  void Skip(unsigned width) { at_ += width; }

 private:
  std::uint32_t Take(unsigned width) {
    const std::uint32_t v = GetBits(block_, at_, width);
    at_ += width;
    return v;
  }
  const LMacBurst& block_;
  std::size_t at_;
};

void TraceValue(const stk::TokenBufferHandle* trace, std::uint32_t id, std::uint32_t value) {
  if (trace != nullptr) stk::Trace_WriteValue(id, value, trace);
}

void Lower(std::uint8_t& counter, std::uint8_t by) { counter = counter > by ? counter - by : 0; }
void Raise(std::uint8_t& counter, std::uint8_t cap) { counter = std::min<std::uint8_t>(counter + 1, cap); }

// The SYNC PDU's fields (EN 300 392-2 21.4.4.2) into either record.
template <class Info>
void ReadSync(Cursor& c, Info& out) {
  out.ucSystemCode = c.U8(4);
  out.ucColourCode = c.U8(6);
  out.ucTimeslot = c.U8(2);
  out.ucFrame = c.U8(5);
  out.ucMultiframe = c.U8(6);
  out.ucSharingMode = c.U8(2);
  out.ucTsReservedFrames = c.U8(3);
  out.ucUPlaneDtx = c.U8(1);
  out.ucFrame18Extension = c.U8(1);
  out.ucReserved = c.U8(1);
  out.usMcc = c.U16(10);
  out.usMnc = c.U16(14);
  out.ucNeighbourCellBroadcast = c.U8(2);
  out.ucCellServiceLevel = c.U8(2);
  out.ucLateEntry = c.U8(1);
}

// The SYSINFO fields up to RADIO_DOWNLINK_TIMEOUT, shared by both SB2 kinds.
template <class Info>
void ReadSysinfoHead(Cursor& c, Info& out) {
  out.usMainCarrier = c.U16(12);
  out.ucFrequencyBand = c.U8(4);
  out.ucOffset = c.U8(2);
  out.ucDuplexSpacing = c.U8(3);
  out.ucReverseOperation = c.U8(1);
  out.ucSecondaryControlChannels = c.U8(2);
  out.ucMsTxPwrMaxCell = c.U8(3);
  out.ucRxLevAccessMin = c.U8(4);
  out.ucAccessParameter = c.U8(4);
  out.ucRadioDownlinkTimeout = c.U8(4);
}

constexpr std::int32_t kHalfModulus = static_cast<std::int32_t>(kSlotNumberModulus / 2);

std::int32_t Normalised(std::int64_t difference) {
  if (difference > kHalfModulus) difference -= kSlotNumberModulus;
  if (difference < -kHalfModulus) difference += kSlotNumberModulus;
  return static_cast<std::int32_t>(difference);
}

std::uint32_t SlotOf(std::uint32_t tn_index, std::uint32_t fn, std::uint32_t mn, std::uint32_t hn) {
  return tn_index + 4 * (fn - 1) + 72 * (mn - 1) + 4320 * hn;
}

}  // namespace

int Raw_DL_Read_BschBnch_VOV(const LMacBurst& block, BsBroadcastInfo& out, const stk::TokenBufferHandle* trace) {
  Cursor sync(block, 0);
  BsBroadcastInfo read{};
  ReadSync(sync, read);
  if (read.ucSystemCode > kSystemCodeMax) {
    TraceValue(trace, kTraceSystemCode, read.ucSystemCode);
    return 0;
  }
  Cursor sb2(block, kSb2Bit);
  const std::uint8_t pdu_type = sb2.U8(2);
  const std::uint8_t broadcast_type = sb2.U8(2);
  if (pdu_type != 2 || broadcast_type != 0) {
    if (trace != nullptr) stk::Trace_WriteId(kTraceNoSysinfo, trace);
    return 0;
  }
  ReadSysinfoHead(sb2, read);
  sb2.Skip(39);  // hyperframe or cipher key, optional field
  read.usLocationArea = sb2.U16(14);
  read.usSubscriberClass = sb2.U16(16);
  read.usBsServiceDetails = sb2.U16(12);
  out = read;
  return 2;
}

int Raw_DL_Read_BschBnchT(const LMacBurst& block, BsBnchTInfo& out, bool allow_timeslot3,
                          const stk::TokenBufferHandle* trace) {
  Cursor sync(block, 0);
  BsBnchTInfo read{};
  ReadSync(sync, read);
  if (read.ucSystemCode > kSystemCodeMax) {
    TraceValue(trace, kTraceSystemCode, read.ucSystemCode);
    return 0;
  }
  const bool t1_slot = read.ucFrame == 18 && read.ucMultiframe == 60 &&
                       (read.ucTimeslot == 0 || (allow_timeslot3 && read.ucTimeslot == 2));
  if (!t1_slot) {
    if (trace != nullptr) stk::Trace_WriteValues(kTraceBnchTSlot, read.ucTimeslot, read.ucFrame, read.ucMultiframe, 0, trace);
    return 0;
  }
  Cursor sb2(block, kSb2Bit);
  read.ucMacPduType = sb2.U8(2);
  read.ucBroadcastType = sb2.U8(2);
  if (read.ucMacPduType != 2 || read.ucBroadcastType != 0) {
    if (trace != nullptr) stk::Trace_WriteId(kTraceNoSysinfoT, trace);
    return 0;
  }
  ReadSysinfoHead(sb2, read);
  if (read.usMainCarrier > kBnchTCarrierMax) {
    TraceValue(trace, kTraceBnchTCarrier, read.usMainCarrier);
    return 0;
  }
  read.ucTxOn = sb2.U8(1);
  read.ucSecondT1Flag = sb2.U8(1);
  read.ucT1BurstType = sb2.U8(5);
  read.ucLoopBack = sb2.U8(1);
  read.ucThirdT1Flag = sb2.U8(1);
  read.ucLastField = sb2.U8(5);
  if (trace != nullptr) {
    stk::Trace_WriteValues(kTraceBnchTRead, read.ucTxOn, read.ucT1BurstType, read.ucLoopBack,
                           (std::uint32_t{read.ucThirdT1Flag} << 8) | read.ucLastField, trace);
  }
  out = read;
  return 1;
}

bool Raw_T1SignalDiffers(const BsBnchTInfo& b, const BsT1Signal& s, const stk::TokenBufferHandle* trace) {
  // A burst type forced by the front end stands in for the announced one:
  // the announced type is not compared (else a forced type could never be
  // proven, every BNCH/T announcing another).
  const bool forced = (s.ucT1_T4_burst_type & kT1BurstTypeForced) != 0;
  const bool differs[] = {b.ucColourCode != s.ucColourCode,
                          b.usMcc != s.usMcc,
                          b.usMnc != s.usMnc,
                          !forced && T1BurstType(b.ucT1BurstType) != T1BurstType(s.ucT1_T4_burst_type),
                          b.ucTxOn != s.ucTxOn,
                          b.ucSecondT1Flag != s.ucSecondT1Flag};
  bool any = false;
  for (std::uint32_t i = 0; i < std::size(differs); ++i) {
    if (differs[i]) TraceValue(trace, kTraceSignalDiffers, i);
    any = any || differs[i];
  }
  return any;
}

bool Raw_BnchTDiffers(const BsBnchTInfo& a, const BsBnchTInfo& b) {
  return a.ucColourCode != b.ucColourCode || a.usMcc != b.usMcc || a.usMnc != b.usMnc ||
         T1BurstType(a.ucT1BurstType) != T1BurstType(b.ucT1BurstType) || a.ucTxOn != b.ucTxOn ||
         a.ucSecondT1Flag != b.ucSecondT1Flag;
}

bool Raw_BroadcastDiffers(const BsBroadcastInfo& a, const BsBroadcastInfo& b) {
  BsBroadcastInfo x = a;
  BsBroadcastInfo y = b;
  x.ucTimeslot = y.ucTimeslot = 0;
  x.ucFrame = y.ucFrame = 0;
  x.ucMultiframe = y.ucMultiframe = 0;
  x.ucPad1 = y.ucPad1 = 0;
  x.ucPad2 = y.ucPad2 = 0;
  return std::memcmp(&x, &y, sizeof(x)) != 0;
}

void Raw_DL_UpdateT1Signal(BsBroadcastState& st, const BsBnchTInfo& b, const stk::TokenBufferHandle* trace) {
  BsT1Signal& s = st.stT1Signal;
  if (s.eHaveData == BsT1Signal_UnprovenT1 && !Raw_T1SignalDiffers(b, s, trace)) {
    s.eHaveData = BsT1Signal_SignalT1;
    s.ucConfidence = kConfidenceMax;
    TraceValue(trace, kTraceSignalState, s.eHaveData);
    return;
  }
  if (s.eHaveData == BsT1Signal_SignalT1) {
    if (!Raw_T1SignalDiffers(b, s, trace)) {
      Raise(s.ucConfidence, kConfidenceMax);
    } else {
      Lower(s.ucConfidence, 1);
      if (s.ucConfidence == 0) {
        s.eHaveData = BsT1Signal_UnprovenT1;
        TraceValue(trace, kTraceSignalState, s.eHaveData);
      }
    }
    return;
  }
  s.ucColourCode = b.ucColourCode;
  s.usMcc = b.usMcc;
  s.usMnc = b.usMnc;
  s.usMainCarrier = b.usMainCarrier;
  s.ucFrequencyBand = b.ucFrequencyBand;
  s.ucOffset = b.ucOffset;
  s.ucDuplexSpacing = b.ucDuplexSpacing;
  s.ucReverseOperation = b.ucReverseOperation;
  s.ucMsTxPwrMaxCell = b.ucMsTxPwrMaxCell;
  s.ucRxLevAccessMin = b.ucRxLevAccessMin;
  s.ucAccessParameter = b.ucAccessParameter;
  s.ucTxOn = b.ucTxOn;
  s.ucSecondT1Flag = b.ucSecondT1Flag;
  s.ucLoopBack = b.ucLoopBack;
  const bool forced = st.ucForcedBurstType != 0 &&
                      T1BurstType(st.ucForcedBurstType) != T1BurstType(b.ucT1BurstType);
  s.ucT1_T4_burst_type = forced ? static_cast<std::uint8_t>(st.ucForcedBurstType | kT1BurstTypeForced)
                                : b.ucT1BurstType;
  // A base station measured in its test transmit mode is taken whatever its
  // burst type; otherwise only the burst types tested here.
  const bool transmit_test = (st.ucForce_BsTest_Mode == 0 && b.ucTxOn == 1) ||
                             (st.ucForce_BsTest_Mode == 1 && b.ucTxOn == 0) || st.ucForce_BsTest_Mode == 8;
  const std::uint8_t type = T1BurstType(s.ucT1_T4_burst_type);
  const bool supported =
      std::find(kSupportedBurstTypes.begin(), kSupportedBurstTypes.end(), type) != kSupportedBurstTypes.end();
  s.eHaveData = transmit_test || supported ? BsT1Signal_UnprovenT1 : BsT1Signal_Unsupported;
  TraceValue(trace, kTraceSignalState, s.eHaveData);
}

int Raw_DL_ReadBroadcast(BsBroadcastState& st, const LMacBurst& block, std::uint32_t slot,
                         const stk::TokenBufferHandle* trace) {
  Cursor c(block, 0);
  const std::uint8_t system_code = c.U8(4);
  if (system_code > kSystemCodeMax) {
    TraceValue(trace, kTraceSystemCode, system_code);
    return Broadcast_Nothing;
  }
  c.Skip(6);
  const std::uint8_t t = c.U8(2);
  const std::uint8_t f = c.U8(5);
  const std::uint8_t m = c.U8(6);
  BsBnchTInfo bnch_t{};
  if (t == 0 && f == 18 && m == 60) {
    if (Raw_DL_Read_BschBnchT(block, bnch_t, false, trace) == 1) {
      if (st.ucT1Evidence == 0) {
        st.ucT1Evidence = 1;
        Lower(st.ucVovEvidence, 2);
      } else if (Raw_BnchTDiffers(bnch_t, st.stBnchT)) {
        Lower(st.ucT1Evidence, 1);
      } else {
        Raise(st.ucT1Evidence, kEvidenceMax);
        Lower(st.ucVovEvidence, 2);
      }
      st.stBnchT = bnch_t;
    } else {
      Lower(st.ucT1Evidence, 1);
    }
    return st.ucT1Evidence > 1 ? Broadcast_T1 : Broadcast_Nothing;
  }
  if (t == 2 && f == 18 && m == 60 && st.ucT1Evidence != 0) {
    // The timeslot-3 copy of the BNCH/T adds no evidence.
    if (Raw_DL_Read_BschBnchT(block, bnch_t, true, trace) == 1 && !Raw_BnchTDiffers(bnch_t, st.stBnchT)) {
      return Broadcast_Nothing;
    }
  }
  BsBroadcastInfo broadcast{};
  if (Raw_DL_Read_BschBnch_VOV(block, broadcast, trace) == 2) {
    if (st.ucVovEvidence == 0) {
      st.ucVovEvidence = 1;
      Lower(st.ucT1Evidence, 1);
    } else if (Raw_BroadcastDiffers(broadcast, st.stBroadcast)) {
      Lower(st.ucVovEvidence, 1);
    } else {
      Raise(st.ucVovEvidence, kEvidenceMax);
      Lower(st.ucT1Evidence, 1);
    }
    st.stBroadcast = broadcast;
    Raw_AlignToSync(st, slot, broadcast);
  } else {
    Lower(st.ucVovEvidence, 1);
  }
  return st.ucVovEvidence > 3 ? Broadcast_Vov : Broadcast_Nothing;
}

void Raw_AlignToSync(BsBroadcastState& st, std::uint32_t slot, const BsBroadcastInfo& b) {
  const std::uint32_t tn_index = slot % 4;
  const std::uint32_t fn = (slot % 72) / 4 + 1;
  const std::uint32_t mn = (slot % 4320) / 72 + 1;
  if (tn_index == b.ucTimeslot && fn == b.ucFrame && mn == b.ucMultiframe) return;
  std::uint32_t hn = slot / 4320;
  if (mn > b.ucMultiframe) hn = (hn + 1) % 65536;
  const std::uint32_t target = SlotOf(b.ucTimeslot & 3u, std::max<std::uint32_t>(b.ucFrame, 1),
                                      std::max<std::uint32_t>(b.ucMultiframe, 1), hn) % kSlotNumberModulus;
  st.lOffset = Normalised(std::int64_t{target} - st.ulLastSlot);
}

void Raw_AlignToBnchT(BsBroadcastState& st, std::uint32_t slot) {
  const std::uint32_t tn_index = slot % 4;
  const std::uint32_t fn = (slot % 72) / 4 + 1;
  std::uint32_t mn = (slot % 4320) / 72 + 1;
  if (tn_index == 0 && fn == 18) return;
  std::uint32_t hn = slot / 4320;
  if (fn == 18) {
    if (++mn > 60) {
      mn = 1;
      hn = (hn + 1) % 65536;
    }
  }
  st.lOffset = Normalised(std::int64_t{SlotOf(0, 18, mn, hn)} - st.ulLastSlot);
}

}  // namespace capstan
