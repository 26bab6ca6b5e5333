// The UDT decoder (header and appended data: addresses, texts in every
// coding, IP, mixed, location reports, raw copies) as layer 3 and the short
// data store call it: the first byte picks the raw copy, the rest is the
// header's 80 bits and the appended blocks.
#include <cstdint>

#include "fuzz/dmr_pdu.h"
#include "stacks/bowline/air/pdu_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Cursor in(data, size);
  const bool raw = (in.Byte() & 1) != 0;
  // Header and up to four appended blocks of 96 bits, with room to spare.
  const fuzz::PduBits content = fuzz::TakePduBits(in, 80 + 4 * 96 + 64);
  if (content.bytes.empty()) return 0;
  bowline::CDmrPduCodec codec;
  bowline::DecodedPdu pdu{};
  codec.AnalyseUdt(pdu, content.bytes.data(), content.bits, raw);
  return 0;
}
