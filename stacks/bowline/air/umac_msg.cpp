#include "stacks/bowline/air/umac_msg.h"

#include <array>

#include "stacks/bowline/air/pdu_codec.h"

namespace bowline {

namespace {

// Most payload bits per PDU kind (index = kind), bounded by the request's
// area: 512 bits from byte 28 for kinds 1 to 4 (504 from byte 29 for an MBC),
// 256 bits from byte 32 for the voice kinds.
inline constexpr std::array<std::uint16_t, 12> kPayloadLimit = {
    0,    // 0: no kind
    96,   // CSBK: 64 content bits, or 96 raw
    76,   // USBD: 96-bit block less the 16-bit CRC and the 4-bit format
    504,  // MBC: the area from byte 29
    448,  // UDT: 80-bit header and at most 368 appended bits
    56,   // voice LC header: the LC after FLCO and FID
    216,  // voice burst: three 72-bit vocoder frames
    80,   // PI header
    0,    // generated voice: never in a request
    56,   // full LC of the embedded signalling
    11,   // reverse channel: 11 bits as they are, or a 4-bit command
    56,   // terminator with LC
};

inline constexpr std::uint16_t kCsbkContentBits = 64;
inline constexpr std::uint16_t kCsbkRawBits = 96;

}  // namespace

std::uint16_t ReqPduPayloadLimit(std::uint32_t kind) {
  return kind < kPayloadLimit.size() ? kPayloadLimit[kind] : 0;
}

bool ReqPduPayloadFits(const Req_Pdu& pdu) {
  const std::uint16_t limit = ReqPduPayloadLimit(pdu.kind);
  if (limit == 0 || pdu.bits > limit) return false;
  if (pdu.kind == PayLoadRequest_Csbk) return pdu.bits <= kCsbkContentBits || pdu.bits == kCsbkRawBits;
  if (pdu.kind == PayLoadRequest_Udt) {
    // No more than the blocks its header declares: bits 70-71 of the header
    // hold the appended blocks less one.
    if (pdu.bits < kUdtHeaderBits) return false;
    const std::uint32_t extra_blocks = pdu.data[8] & 0x03u;
    return pdu.bits <= kUdtHeaderBits + kUdtFirstBlockDataBits + kUdtBlockDataBits * extra_blocks;
  }
  return true;
}

}  // namespace bowline
