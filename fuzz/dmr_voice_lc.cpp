// The voice link control decoder (voice channel user, talker alias header
// and blocks, GPS info, data terminator) for each carrier: FLCO, FID,
// carrier, then the content bits.
#include <cstdint>

#include "fuzz/dmr_pdu.h"
#include "stacks/bowline/air/pdu_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Cursor in(data, size);
  const std::uint8_t flco = in.Byte();
  const std::uint8_t fid = in.Byte();
  constexpr std::uint8_t kCarriers[] = {bowline::kLcCarrierEmbedded, bowline::kLcCarrierVoiceHeader,
                                        bowline::kLcCarrierTerminator, 0};
  const std::uint8_t carrier = kCarriers[in.Byte() % 4];
  const fuzz::PduBits content = fuzz::TakePduBits(in, 128);
  bowline::CDmrPduCodec codec;
  bowline::DecodedPdu pdu{};
  codec.AnalyseVoiceLc(pdu, flco, fid, content.bytes.empty() ? nullptr : content.bytes.data(), content.bits,
                       carrier);
  return 0;
}
