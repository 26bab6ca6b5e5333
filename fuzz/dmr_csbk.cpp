// The CSBK decoder of the upper MAC's receive side (C_RAND, C_ACKU, P_MAINT
// and any other opcode): opcode, FID, then the content bits after the FID.
#include <cstdint>

#include "fuzz/dmr_pdu.h"
#include "stacks/bowline/air/pdu_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Cursor in(data, size);
  const std::uint8_t opcode = in.Byte();
  const std::uint8_t fid = in.Byte();
  const fuzz::PduBits content = fuzz::TakePduBits(in, 96);
  bowline::CDmrPduCodec codec;
  bowline::DecodedPdu pdu{};
  codec.AnalyseCsbk(pdu, opcode, fid, content.bytes.empty() ? nullptr : content.bytes.data(), content.bits);
  return 0;
}
