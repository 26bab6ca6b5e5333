// The location information decoder (short and long reports, backlog
// requests and responses, and the type-5 elements): the first byte picks the
// element reader and its maximum, the rest is the PDU after the UDT header.
#include <cstdint>
#include <cstdlib>

#include "fuzz/dmr_pdu.h"
#include "stacks/bowline/air/pdu_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Cursor in(data, size);
  const std::uint8_t pick = in.Byte();
  const fuzz::PduBits content = fuzz::TakePduBits(in, 4 * 96 + 64);
  if (content.bytes.empty()) return 0;
  bowline::CDmrPduCodec codec;
  codec.ReadData = content.bytes.data();
  codec.ReadSize = content.bits;
  codec.ReadPos = 0;
  if ((pick & 0x80) == 0) {
    bowline::DecodedPdu pdu{};
    codec.Analyse_Lip(pdu);
  } else {
    bowline::LipElement elements[16] = {};
    const std::uint8_t max = pick % 17;
    std::uint8_t count = 0;
    std::uint32_t flags = 0;
    try {
      codec.Read_LipElements(elements, max, count, flags);
    } catch (const stk::CAnalyseDataException&) {
    }
    if (count > max) std::abort();
  }
  return 0;
}
