#include "stacks/halyard/umac/uplink_pdu.h"

#include <algorithm>

#include "stacks/framework/analyse_data.h"

namespace halyard::umac {
namespace {

constexpr std::uint32_t kRestOfBlock = 2632;  // "the rest": longest reassembled TM-SDU
constexpr std::uint32_t kHalfSlotPdu = 268;

// Header fields in order; a read past the block's end leaves `ok` false and
// every later read 0.
class HeaderReader {
 public:
  HeaderReader(const std::uint8_t* bits, std::uint32_t pos, std::uint32_t end) : pos_(pos) {
    codec_.ReadData = bits;
    codec_.ReadSize = static_cast<std::uint16_t>(end);
  }
  std::uint32_t Get(std::uint8_t width) {
    std::uint32_t v = 0;
    if (!ok || !codec_.Peek_Bits32(v, width, static_cast<std::uint16_t>(pos_))) {
      ok = false;
      return 0;
    }
    pos_ += width;
    return v;
  }
  std::uint32_t Pos() const { return pos_; }
  bool ok = true;

 private:
  stk::CAnalyseData codec_;
  std::uint32_t pos_;
};

bool Bit(const std::uint8_t* bits, std::uint32_t p) { return ((bits[p / 8] >> (7 - p % 8)) & 1u) != 0; }

// Places the TM-SDU after a header ending at `pos` and moves `pos` past the
// PDU. Fill bits (every trailing 0, then the 1 before them) come off the end.
UplinkHeaderResult Finish(const std::uint8_t* bits, std::uint32_t& pos, std::uint32_t end, std::uint32_t start,
                          StructUplinkPdu& pdu) {
  const std::uint32_t header = pos - start;
  if (pdu.ulPduLength < header) return UplinkHeaderResult::kBadLength;
  pdu.pBits = bits;
  pdu.ulSduStartPos = std::min(pos, end);
  std::uint32_t sdu_end = start + pdu.ulPduLength;
  if (pdu.ulFillBits != 0) {
    while (sdu_end > pdu.ulSduStartPos && !Bit(bits, sdu_end - 1)) --sdu_end;
    if (sdu_end > pdu.ulSduStartPos) --sdu_end;
  }
  pdu.ulSduLength = sdu_end - pdu.ulSduStartPos;
  pos = start + pdu.ulPduLength;
  return UplinkHeaderResult::kPdu;
}

// The length from a length indication, or the rest of the block without one.
UplinkHeaderResult Length(const std::uint8_t* bits, std::uint32_t& pos, std::uint32_t end, std::uint32_t start,
                          bool has_li, StructUplinkPdu& pdu) {
  if (has_li) {
    pdu.ulPduLength = Raw_Handle_Uplink__GetPduLength(pdu.ucPduType, pdu.ulLengthIndication, end, start);
    if (pdu.ulPduLength == 0) return UplinkHeaderResult::kBadLength;
  } else {
    pdu.ulPduLength = end - start;
  }
  return Finish(bits, pos, end, start, pdu);
}

void Address(HeaderReader& r, StructUplinkPdu& pdu) {
  pdu.ulEncrypted = r.Get(1);
  pdu.ulAddressType = r.Get(2);
  pdu.ulAddress = r.Get(pdu.ulAddressType == 1 ? 10 : 24);  // type 1: event label
}

}  // namespace

std::uint32_t Raw_Handle_Uplink__GetPduLength(std::uint32_t kind, std::uint32_t li, std::uint32_t end,
                                              std::uint32_t start) {
  std::uint32_t x = 0;
  switch (kind) {
    case UplinkPdu_MacAccess:
      x = li <= 28 ? li * 8 : li == 31 ? kHalfSlotPdu : 0;
      break;
    case UplinkPdu_MacEndHu:
      x = li * 8;
      break;
    case UplinkPdu_MacData:
      // 57..61 are reserved (61 is a length only under QAM); 62 (second
      // half slot stolen) and 63 (start of fragmentation) fill the block.
      x = li >= 2 && li <= 56 ? li * 8 : li == 62 || li == 63 ? kRestOfBlock : 0;
      break;
    case UplinkPdu_MacFrag:
      x = kRestOfBlock;
      break;
    case UplinkPdu_MacEnd:
      x = li <= 46 ? li * 8 : 0;
      break;
    case UplinkPdu_HalfSlot:
      x = kHalfSlotPdu;
      break;
    case UplinkPdu_MacResource:
      // A PDU that fills a full slot (265..268 bits) carries its octet
      // count, 34; 59..61 are reserved.
      x = li >= 2 && li <= 58 ? li * 8 : li == 62 || li == 63 ? kRestOfBlock : 0;
      break;
    default:
      return 0;
  }
  const std::uint32_t room = end > start ? end - start : 0;
  return std::min(x, room);
}

UplinkHeaderResult Raw_Handle_Uplink_MacAccess(const std::uint8_t* bits, std::uint32_t& pos, std::uint32_t end,
                                               StructUplinkPdu& pdu) {
  pdu = StructUplinkPdu{};
  pdu.ucPduType = UplinkPdu_MacAccess;
  const std::uint32_t start = pos - 1;
  HeaderReader r(bits, pos, end);
  pdu.ulFillBits = r.Get(1);
  Address(r, pdu);
  bool has_li = false;
  if (r.Get(1) != 0) {  // optional field
    if (r.Get(1) == 0) {
      pdu.ulLengthIndication = r.Get(5);
      has_li = true;
    } else {
      pdu.ulFragmentation = r.Get(1);
      pdu.ulReservation = r.Get(4) + 1;
    }
  }
  if (!r.ok) return UplinkHeaderResult::kShort;
  pos = r.Pos();
  if (has_li && pdu.ulLengthIndication == 0) {
    pos = end;
    return UplinkHeaderResult::kNullPdu;
  }
  return Length(bits, pos, end, start, has_li, pdu);
}

UplinkHeaderResult Raw_Handle_Uplink_MacEndHu(const std::uint8_t* bits, std::uint32_t& pos, std::uint32_t end,
                                              StructUplinkPdu& pdu) {
  pdu = StructUplinkPdu{};
  pdu.ucPduType = UplinkPdu_MacEndHu;
  const std::uint32_t start = pos - 1;
  HeaderReader r(bits, pos, end);
  pdu.ulFillBits = r.Get(1);
  const bool has_li = r.Get(1) == 0;
  if (has_li) {
    pdu.ulLengthIndication = r.Get(4);
  } else {
    pdu.ulReservation = r.Get(4) + 1;
  }
  if (!r.ok) return UplinkHeaderResult::kShort;
  pos = r.Pos();
  return Length(bits, pos, end, start, has_li, pdu);
}

UplinkHeaderResult Raw_Handle_Uplink_MacData(const std::uint8_t* bits, std::uint32_t& pos, std::uint32_t end,
                                             StructUplinkPdu& pdu) {
  pdu = StructUplinkPdu{};
  pdu.ucPduType = UplinkPdu_MacData;
  const std::uint32_t start = pos - 2;
  HeaderReader r(bits, pos, end);
  pdu.ulFillBits = r.Get(1);
  Address(r, pdu);
  const bool has_li = r.Get(1) == 0;
  if (has_li) {
    pdu.ulLengthIndication = r.Get(6);
    pdu.ulFragmentation = pdu.ulLengthIndication == 63 ? 1 : 0;
  } else {
    pdu.ulFragmentation = r.Get(1);
    pdu.ulReservation = r.Get(4) + 1;
    r.Get(1);  // reserved
  }
  if (!r.ok) return UplinkHeaderResult::kShort;
  pos = r.Pos();
  if (has_li && pdu.ulLengthIndication == 0) {
    pos = end;
    return UplinkHeaderResult::kNullPdu;
  }
  return Length(bits, pos, end, start, has_li, pdu);
}

UplinkHeaderResult Raw_Handle_Uplink_MacFrag(const std::uint8_t* bits, std::uint32_t& pos, std::uint32_t end,
                                             StructUplinkPdu& pdu) {
  pdu = StructUplinkPdu{};
  pdu.ucPduType = UplinkPdu_MacFrag;
  const std::uint32_t start = pos - 3;
  HeaderReader r(bits, pos, end);
  pdu.ulFillBits = r.Get(1);
  if (!r.ok) return UplinkHeaderResult::kShort;
  pos = r.Pos();
  return Length(bits, pos, end, start, false, pdu);
}

UplinkHeaderResult Raw_Handle_Uplink_MacEnd(const std::uint8_t* bits, std::uint32_t& pos, std::uint32_t end,
                                            bool second_half, StructUplinkPdu& pdu) {
  pdu = StructUplinkPdu{};
  pdu.ucPduType = UplinkPdu_MacEnd;
  pdu.ulSecondHalf = second_half ? 1 : 0;
  const std::uint32_t start = pos - 3;
  HeaderReader r(bits, pos, end);
  pdu.ulFillBits = r.Get(1);
  const std::uint32_t top = r.Get(2);
  const bool has_li = top != 3;
  if (has_li) {
    pdu.ulLengthIndication = top << 4 | r.Get(4);
  } else {
    pdu.ulReservation = r.Get(4) + 1;
  }
  if (!r.ok) return UplinkHeaderResult::kShort;
  pos = r.Pos();
  return Length(bits, pos, end, start, has_li, pdu);
}

}  // namespace halyard::umac
