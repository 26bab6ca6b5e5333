#include "stacks/capstan/phy/channel_coding.h"

#include <array>
#include <cstring>

namespace capstan {

namespace {

using plat::tetra::kRate148_432;
using plat::tetra::kRate23;
using plat::tetra::kRate292_432;

// EN 300 392-2 8.3: K1 + 16 CRC + 4 tail through the rate-1/4 mother code,
// punctured to K3, block interleaved (K3, a).
constexpr std::array<ChannelShape, 12> kShapes = {{
    {0, 0, 0, false, nullptr, 0},
    {92, 112, 168, true, &kRate23, 13},        // control uplink (SCH/HU)
    {268, 288, 432, true, &kRate23, 103},      // SCH/F
    {124, 144, 216, true, &kRate23, 101},      // SCH/HD, SB2 block
    {124, 144, 216, true, &kRate23, 101},      // STCH
    {60, 80, 120, true, &kRate23, 11},         // BSCH
    {14, 0, 30, false, nullptr, 0},            // access assignment: Reed-Muller
    {0, 0, 0, false, nullptr, 0},              // speech: not coded here
    {0, 0, 0, false, nullptr, 0},
    {432, 0, 432, false, nullptr, 0},          // TCH/7.2: scrambling only
    {288, 292, 432, false, &kRate292_432, 103},  // TCH/4.8, N = 1
    {144, 148, 432, false, &kRate148_432, 103},  // TCH/2.4, N = 1
}};

// A speech block: frames, bits of each class and check bits, the class-2
// puncturer, and the interleaving of its coded bits.
struct SpeechShape {
  std::uint32_t frames, class0, class1, class2, check, coded;
  const plat::tetra::Puncturer* puncture2;
  bool matrix;  // full slot: the matrix interleaver; half slot: block (216, 101)
};
constexpr SpeechShape kSpeechFull{2, 102, 112, 60, 8, 432, &plat::tetra::kSpeechClass2Full, true};
constexpr SpeechShape kSpeechHalf{1, 51, 56, 30, 4, 216, &plat::tetra::kSpeechClass2Half, false};

// The frame bit sent at position `index` of the block in class order; a
// full slot takes its two frames' bits of each class alternately.
std::uint32_t SpeechFramePosition(const SpeechShape& s, std::uint32_t index) {
  const bool class0 = index < s.class0;
  const std::uint8_t* list = class0 ? plat::tetra::kSpeechClass0.data() : plat::tetra::kSpeechClass12.data();
  const std::uint32_t entry = class0 ? index : index - s.class0;
  if (s.frames == 1) return list[entry];
  return (entry & 1u) * static_cast<std::uint32_t>(plat::tetra::kSpeechFrameBits) + list[entry / 2];
}

}  // namespace

bool EncodeSpeechBlock(const std::uint8_t* packed, std::uint32_t entry, const std::uint8_t* sequence,
                       std::uint8_t* out, CodingWork& w) {
  if (entry != kCodingTchS2 && entry != kCodingTchS1) return false;
  const SpeechShape& s = entry == kCodingTchS2 ? kSpeechFull : kSpeechHalf;
  std::uint8_t frame[2 * plat::tetra::kSpeechFrameBits];
  const std::uint32_t bits = s.frames * static_cast<std::uint32_t>(plat::tetra::kSpeechFrameBits);
  UnpackBits(packed, bits, frame);
  // Class order into w.bits: class 0, class 1, class 2, check, tail.
  for (std::uint32_t i = 0; i < bits; ++i) w.bits[i] = frame[SpeechFramePosition(s, i)];
  std::uint8_t* coded_classes = w.bits + s.class0;
  plat::tetra::SpeechClass2Check(coded_classes + s.class1, s.class2, s.frames == 2, coded_classes + s.class1 + s.class2);
  const std::uint32_t steps = s.class1 + s.class2 + s.check + 4;
  std::memset(coded_classes + s.class1 + s.class2 + s.check, 0, 4);
  plat::tetra::ConvEncode(plat::tetra::kMotherCode13, coded_classes, steps, w.mother);
  std::uint32_t at = 0;
  for (std::uint32_t i = 0; i < s.class0; ++i) w.punctured[at++] = w.bits[i];
  const std::uint32_t kept1 = 3 * s.class1 / 2;  // rate 2/3 of the class-1 mother bits
  for (std::uint32_t j = 0; j < kept1; ++j) {
    w.punctured[at++] = w.mother[plat::tetra::PuncturedPosition(plat::tetra::kSpeechClass1, j)];
  }
  const std::uint8_t* class2_mother = w.mother + 3 * s.class1;
  for (std::uint32_t j = 0; at < s.coded; ++j) {
    w.punctured[at++] = class2_mother[plat::tetra::PuncturedPosition(*s.puncture2, j)];
  }
  for (std::uint32_t i = 0; i < s.coded; ++i) {
    const std::uint32_t k = s.matrix ? plat::tetra::MatrixInterleavedPosition(i)
                                     : plat::tetra::BlockInterleavedPosition(s.coded, 101, i);
    out[k] = (w.punctured[i] ^ sequence[k]) & 1u;
  }
  return true;
}

const ChannelShape* ShapeOfEntry(std::uint32_t entry) {
  if (entry >= kShapes.size() || kShapes[entry].coded == 0) return nullptr;
  return &kShapes[entry];
}

// Each bit shifted into place whatever its value: a branch on the bit would
// be mispredicted on every other bit of a scrambled block.
void PackBits(const std::uint8_t* bits, std::size_t count, std::uint8_t* out) {
  std::memset(out, 0, (count + 7) / 8);
  for (std::size_t i = 0; i < count; ++i) out[i >> 3] |= static_cast<std::uint8_t>((bits[i] & 1u) << (7 - (i & 7)));
}

void UnpackBits(const std::uint8_t* bytes, std::size_t count, std::uint8_t* bits) {
  for (std::size_t i = 0; i < count; ++i) bits[i] = (bytes[i >> 3] >> (7 - (i & 7))) & 1u;
}

bool EncodeChannel(const std::uint8_t* packed, std::uint32_t entry, const std::uint8_t* sequence,
                   std::uint8_t* out, CodingWork& w) {
  const ChannelShape* shape = ShapeOfEntry(entry);
  if (shape == nullptr || entry == kCodingAccessAssign) return false;
  if (shape->puncturer == nullptr) {  // TCH/7.2
    UnpackBits(packed, shape->info, out);
    for (std::uint32_t i = 0; i < shape->coded; ++i) out[i] = (out[i] ^ sequence[i]) & 1u;
    return true;
  }
  UnpackBits(packed, shape->info, w.bits);
  std::uint32_t n = shape->info;
  if (shape->crc) {
    plat::tetra::AppendCrc16(w.bits, n);
    n += 16;
  }
  std::memset(w.bits + n, 0, 4);  // tail
  plat::tetra::ConvEncode(plat::tetra::kMotherCode14, w.bits, shape->mother_in, w.mother);
  for (std::uint32_t j = 0; j < shape->coded; ++j) {
    w.punctured[j] = w.mother[plat::tetra::PuncturedPosition(*shape->puncturer, j)];
  }
  for (std::uint32_t i = 0; i < shape->coded; ++i) {
    const std::uint32_t k = plat::tetra::BlockInterleavedPosition(shape->coded, shape->interleave_a, i);
    out[k] = (w.punctured[i] ^ sequence[k]) & 1u;
  }
  return true;
}

bool DecodeChannel(const std::int8_t* soft, std::uint32_t entry, const std::uint8_t* sequence,
                   std::uint8_t* packed, CodingWork& w) {
  const ChannelShape* shape = ShapeOfEntry(entry);
  if (shape == nullptr || entry == kCodingAccessAssign) return false;
  if (shape->puncturer == nullptr) {  // TCH/7.2: hard decisions of the descrambled bits
    std::uint8_t bits[432];
    for (std::uint32_t i = 0; i < shape->coded; ++i) bits[i] = static_cast<std::uint8_t>((soft[i] > 0) ^ (sequence[i] & 1u));
    PackBits(bits, shape->coded, packed);
    return true;
  }
  // Descramble and deinterleave: coded bit i sits at burst position I(i).
  for (std::uint32_t i = 0; i < shape->coded; ++i) {
    const std::uint32_t k = plat::tetra::BlockInterleavedPosition(shape->coded, shape->interleave_a, i);
    const std::int8_t v = soft[k];
    w.soft[i] = (sequence[k] & 1u) ? static_cast<std::int8_t>(v == -128 ? 127 : -v) : v;
  }
  std::memset(w.soft_mother, 0, 4u * shape->mother_in);
  for (std::uint32_t j = 0; j < shape->coded; ++j) {
    w.soft_mother[plat::tetra::PuncturedPosition(*shape->puncturer, j)] = w.soft[j];
  }
  plat::tetra::ViterbiDecode(plat::tetra::kMotherCode14, w.soft_mother, shape->mother_in,
                             plat::tetra::ViterbiWork{w.decisions}, w.bits);
  PackBits(w.bits, shape->info, packed);
  return !shape->crc || plat::tetra::CheckCrc16(w.bits, shape->info);
}

void EncodeAccessAssign(std::uint32_t info14, const std::uint8_t* sequence, std::uint8_t* out) {
  const std::uint32_t word = plat::tetra::Rm3014Encode(info14);
  for (std::uint32_t i = 0; i < 30; ++i) out[i] = static_cast<std::uint8_t>(((word >> (29 - i)) ^ sequence[i]) & 1u);
}

bool DecodeAccessAssign(const std::int8_t* soft, const std::uint8_t* sequence, std::uint32_t& info14) {
  std::uint32_t word = 0;
  for (std::uint32_t i = 0; i < 30; ++i) word = (word << 1) | ((soft[i] > 0 ? 1u : 0u) ^ (sequence[i] & 1u));
  std::uint32_t distance = 0;
  info14 = plat::tetra::Rm3014Decode(word, &distance);
  // Minimum distance 8: up to three wrong bits are corrected; more are not
  // trusted.
  return distance <= 3;
}

}  // namespace capstan
