// Channel coding of the cell's logical channels: the coding table and the
// steps of each channel over the platform's TETRA coding engine (CRC-16,
// mother codes, puncturing, interleaving, scrambling, Reed-Muller, Viterbi).
// Bit buffers hold one bit a byte; soft buffers one signed value a bit,
// positive for a 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace halyard::phy {

enum LogicalChannelCode : std::uint32_t {
  kChannelNone = 0,
  kSchHu = 1,      // control uplink
  kSchF = 2,
  kSchHd = 3,      // also BNCH and the second STCH
  kStch = 4,
  kBsch = 5,
  kAach = 6,
  kTchSFull = 7,   // two speech frames
  kTchSHalf = 8,   // one speech frame
  kTch72 = 9,
  kTch48 = 10,     // N = 1
  kTch24 = 11,     // N = 1
  kRawBurst = 12,
  kChannelCodeCount = 13,
};

struct ChannelCodingRecord {
  const std::uint32_t* interleaving;  // K3 positions, or none
  const std::uint32_t* puncturing;    // kept mother positions (speech: class 1)
  const std::uint32_t* puncturing2;   // speech class 2, or none
  std::uint32_t k3;                   // coded bits in the burst
  std::uint32_t k2;                   // trellis steps
  std::uint32_t puncturing_count;
  std::uint32_t puncturing2_count;
  std::uint32_t k1;                   // payload bits
};

extern const std::array<ChannelCodingRecord, kChannelCodeCount> ChannelCodingTable;

// Work buffers of the coder, part of the PHY object: nothing is allocated per block.
inline constexpr std::size_t kCoderBitBuffer = 1172;
inline constexpr std::size_t kMotherBufferSoft = 1168;  // 4 x 292
inline constexpr std::size_t kMaxTrellisSteps = 292;
struct CoderWork {
  std::uint8_t bits[kCoderBitBuffer];
  std::uint8_t bits2[kCoderBitBuffer];  // mother code, interleaving, speech reordering
  std::int8_t soft[kCoderBitBuffer];        // descrambled, deinterleaved
  std::int8_t mother[kMotherBufferSoft];    // depunctured
  std::uint16_t decisions[kMaxTrellisSteps];
};

inline constexpr std::size_t kScramblingBits = 432;
// The sequences of the all-zero and the all-ones extended colour code.
const std::uint8_t* ZeroColourCodeSequence();
const std::uint8_t* AllOnesColourCodeSequence();

void UnpackBits(LogicalChannelCode code, const std::uint8_t* bytes, std::uint8_t* bits);
void PackBits(LogicalChannelCode code, const std::uint8_t* bits, std::uint8_t* bytes);
// Null sequence: the all-ones extended colour code's.
void ScrambleBits(LogicalChannelCode code, const std::uint8_t* sequence, const std::uint8_t* in, std::uint8_t* out);
void DescrambleSoftBits(LogicalChannelCode code, const std::uint8_t* sequence, const std::int8_t* in,
                        std::int8_t* out);
void DeinterleaveSoftBits(LogicalChannelCode code, const std::int8_t* in, std::int8_t* out);
void DepunctureSoftBits(LogicalChannelCode code, const std::int8_t* in, std::int8_t* mother);
// The rate-1/3 speech mother code over the row's K2 input bits.
void ConvEncode(LogicalChannelCode code, const std::uint8_t* in, std::uint8_t* out);
void ViterbiDecode(LogicalChannelCode code, const std::int8_t* mother, CoderWork& work, std::uint8_t* out);
void ViterbiDecodeSpeech(LogicalChannelCode code, const std::int8_t* mother, CoderWork& work, std::uint8_t* out);
// Appends the class-2 check bits and 4 zero tail bits behind the class-1 and
// class-2 bits of a speech block (code 7 or 8).
void SpeechCrcAndTail(LogicalChannelCode code, std::uint8_t* bits);

// Channel-codes `payload` (K1 bits, most significant bit first) into K3 burst
// bits at `burst`. False for codes other than 1 to 11.
bool EncodeLogicalChannel(CoderWork& work, const std::uint8_t* payload, LogicalChannelCode code,
                          const std::uint8_t* sequence, std::uint8_t* burst);
void EncodeSpeechBlock(CoderWork& work, const std::uint8_t* payload, LogicalChannelCode code,
                       const std::uint8_t* sequence, std::uint8_t* burst);
// Decodes K3 soft values into K1 payload bits packed into `bytes`; true when
// the block passed its check (codes 9, 10, 11: whenever decoded).
bool DecodeLogicalChannel(CoderWork& work, const std::int8_t* soft, LogicalChannelCode code,
                          const std::uint8_t* sequence, std::uint8_t* bytes);
bool DecodeSpeechBlock(CoderWork& work, const std::int8_t* soft, LogicalChannelCode code,
                       const std::uint8_t* sequence, std::uint8_t* bytes);

}  // namespace halyard::phy
