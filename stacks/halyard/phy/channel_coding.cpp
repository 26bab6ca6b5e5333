#include "stacks/halyard/phy/channel_coding.h"

#include <algorithm>
#include <cstring>

#include "platform/tetra_coding.h"

namespace halyard::phy {

namespace tc = plat::tetra;

namespace {

// Block interleavers (K, a) and the speech full slot's matrix.
constexpr auto kInterleave168 = tc::BlockInterleavingTable<168>(13);
constexpr auto kInterleave432 = tc::BlockInterleavingTable<432>(103);
constexpr auto kInterleave216 = tc::BlockInterleavingTable<216>(101);
constexpr auto kInterleave120 = tc::BlockInterleavingTable<120>(11);
constexpr std::array<std::uint32_t, 432> kInterleaveMatrix = [] {
  std::array<std::uint32_t, 432> t{};
  for (std::uint32_t i = 0; i < t.size(); ++i) t[i] = tc::MatrixInterleavedPosition(i);
  return t;
}();

// Rate 2/3 serves every signalling channel as a prefix of its 432 entries.
constexpr auto kPuncture23 = tc::PuncturingTable<432>(tc::kRate23);
constexpr auto kPuncture292 = tc::PuncturingTable<432>(tc::kRate292_432);
constexpr auto kPuncture148 = tc::PuncturingTable<432>(tc::kRate148_432);
constexpr auto kSpeech1Full = tc::PuncturingTable<168>(tc::kSpeechClass1);
constexpr auto kSpeech2Full = tc::PuncturingTable<162>(tc::kSpeechClass2Full);
constexpr auto kSpeech2Half = tc::PuncturingTable<81>(tc::kSpeechClass2Half);

constexpr std::uint32_t kTailBits = 4;
constexpr std::uint32_t kCrcBits = 16;

// Speech block geometry: frames, classes and their trellis steps.
struct SpeechShape {
  std::uint32_t frames;
  std::uint32_t class0;
  std::uint32_t class1;
  std::uint32_t class2;
  std::uint32_t check;
  const tc::Puncturer* puncture2;
};
constexpr SpeechShape kFull{2, 102, 112, 60, 8, &tc::kSpeechClass2Full};
constexpr SpeechShape kHalf{1, 51, 56, 30, 4, &tc::kSpeechClass2Half};

const ChannelCodingRecord& Row(LogicalChannelCode code) {
  return ChannelCodingTable[code < kChannelCodeCount ? code : kChannelNone];
}

bool IsSignalling(LogicalChannelCode code) { return code >= kSchHu && code <= kBsch; }
bool IsConvolutional(LogicalChannelCode code) { return IsSignalling(code) || code == kTch48 || code == kTch24; }

// Sequences of the fixed extended colour codes, made at first use.
struct FixedSequences {
  std::uint8_t zero[kScramblingBits];
  std::uint8_t ones[kScramblingBits];
  FixedSequences() {
    tc::ScramblingSequence(0, zero, kScramblingBits);
    tc::ScramblingSequence(tc::kAllOnesColourCode, ones, kScramblingBits);
  }
};
const FixedSequences& Fixed() {
  static const FixedSequences kFixed;
  return kFixed;
}

const std::uint8_t* OrAllOnes(const std::uint8_t* sequence) {
  return sequence != nullptr ? sequence : AllOnesColourCodeSequence();
}

// Frame position list of a speech block's class: entry 2m + f of a full slot
// is frame f's bit at list position m.
std::uint32_t SpeechSource(const SpeechShape& s, const std::uint8_t* list, std::uint32_t entry) {
  if (s.frames == 1) return list[entry];
  return (entry & 1u) * static_cast<std::uint32_t>(tc::kSpeechFrameBits) + list[entry / 2];
}
// Frame bits in type-2 order: class 0, class 1, class 2.
std::uint32_t SpeechFramePosition(const SpeechShape& s, std::uint32_t index) {
  if (index < s.class0) return SpeechSource(s, tc::kSpeechClass0.data(), index);
  return SpeechSource(s, tc::kSpeechClass12.data(), index - s.class0);
}

}  // namespace

const std::array<ChannelCodingRecord, kChannelCodeCount> ChannelCodingTable = {{
    {nullptr, nullptr, nullptr, 0, 0, 0, 0, 0},
    {kInterleave168.data(), kPuncture23.data(), nullptr, 168, 112, 168, 0, 92},
    {kInterleave432.data(), kPuncture23.data(), nullptr, 432, 288, 432, 0, 268},
    {kInterleave216.data(), kPuncture23.data(), nullptr, 216, 144, 216, 0, 124},
    {kInterleave216.data(), kPuncture23.data(), nullptr, 216, 144, 216, 0, 124},
    {kInterleave120.data(), kPuncture23.data(), nullptr, 120, 80, 120, 0, 60},
    {nullptr, nullptr, nullptr, 30, 0, 0, 0, 14},
    {kInterleaveMatrix.data(), kSpeech1Full.data(), kSpeech2Full.data(), 432, 184, 168, 162, 274},
    {kInterleave216.data(), kSpeech1Full.data(), kSpeech2Half.data(), 216, 94, 84, 81, 137},
    {nullptr, nullptr, nullptr, 432, 432, 0, 0, 432},
    {kInterleave432.data(), kPuncture292.data(), nullptr, 432, 292, 432, 0, 288},
    {kInterleave432.data(), kPuncture148.data(), nullptr, 432, 148, 432, 0, 144},
    {nullptr, nullptr, nullptr, 510, 0, 0, 0, 510},
}};

const std::uint8_t* ZeroColourCodeSequence() { return Fixed().zero; }
const std::uint8_t* AllOnesColourCodeSequence() { return Fixed().ones; }

void UnpackBits(LogicalChannelCode code, const std::uint8_t* bytes, std::uint8_t* bits) {
  const std::uint32_t k1 = Row(code).k1;
  for (std::uint32_t i = 0; i < k1; ++i) bits[i] = static_cast<std::uint8_t>((bytes[i / 8] >> (7 - i % 8)) & 1u);
}

void PackBits(LogicalChannelCode code, const std::uint8_t* bits, std::uint8_t* bytes) {
  const std::uint32_t k1 = Row(code).k1;
  std::memset(bytes, 0, (k1 + 7) / 8);
  for (std::uint32_t i = 0; i < k1; ++i) bytes[i / 8] |= static_cast<std::uint8_t>((bits[i] & 1u) << (7 - i % 8));
}

void ScrambleBits(LogicalChannelCode code, const std::uint8_t* sequence, const std::uint8_t* in, std::uint8_t* out) {
  const std::uint8_t* p = OrAllOnes(sequence);
  const std::uint32_t k3 = std::min<std::uint32_t>(Row(code).k3, kScramblingBits);
  for (std::uint32_t i = 0; i < k3; ++i) out[i] = static_cast<std::uint8_t>((in[i] ^ p[i]) & 1u);
}

void DescrambleSoftBits(LogicalChannelCode code, const std::uint8_t* sequence, const std::int8_t* in,
                        std::int8_t* out) {
  const std::uint8_t* p = OrAllOnes(sequence);
  const std::uint32_t k3 = std::min<std::uint32_t>(Row(code).k3, kScramblingBits);
  // -(-128) does not fit: a flipped value saturates at 127.
  for (std::uint32_t i = 0; i < k3; ++i) {
    out[i] = (p[i] & 1u) != 0 ? static_cast<std::int8_t>(in[i] == -128 ? 127 : -in[i]) : in[i];
  }
}

void DeinterleaveSoftBits(LogicalChannelCode code, const std::int8_t* in, std::int8_t* out) {
  const ChannelCodingRecord& row = Row(code);
  if (row.interleaving == nullptr) return;
  for (std::uint32_t i = 0; i < row.k3; ++i) out[i] = in[row.interleaving[i]];
}

void DepunctureSoftBits(LogicalChannelCode code, const std::int8_t* in, std::int8_t* mother) {
  const ChannelCodingRecord& row = Row(code);
  std::memset(mother, 0, kMotherBufferSoft);
  if (row.puncturing == nullptr) return;
  for (std::uint32_t i = 0; i < row.puncturing_count; ++i) mother[row.puncturing[i]] = in[i];
}

void ConvEncode(LogicalChannelCode code, const std::uint8_t* in, std::uint8_t* out) {
  tc::ConvEncode(tc::kMotherCode13, in, Row(code).k2, out);
}

void ViterbiDecode(LogicalChannelCode code, const std::int8_t* mother, CoderWork& work, std::uint8_t* out) {
  tc::ViterbiDecode(tc::kMotherCode14, mother, Row(code).k2, {work.decisions}, out);
}

void ViterbiDecodeSpeech(LogicalChannelCode code, const std::int8_t* mother, CoderWork& work, std::uint8_t* out) {
  tc::ViterbiDecode(tc::kMotherCode13, mother, Row(code).k2, {work.decisions}, out);
}

void SpeechCrcAndTail(LogicalChannelCode code, std::uint8_t* bits) {
  const SpeechShape& s = code == kTchSFull ? kFull : kHalf;
  std::uint8_t* check = bits + s.class1 + s.class2;
  tc::SpeechClass2Check(bits + s.class1, s.class2, code == kTchSFull, check);
  std::fill(check + s.check, check + s.check + kTailBits, std::uint8_t{0});
}

bool EncodeLogicalChannel(CoderWork& work, const std::uint8_t* payload, LogicalChannelCode code,
                          const std::uint8_t* sequence, std::uint8_t* burst) {
  const ChannelCodingRecord& row = Row(code);
  if (code == kTchSFull || code == kTchSHalf) {
    EncodeSpeechBlock(work, payload, code, sequence, burst);
    return true;
  }
  if (code == kAach) {
    UnpackBits(code, payload, work.bits);
    std::uint32_t info = 0;
    for (std::uint32_t i = 0; i < 14; ++i) info = (info << 1) | work.bits[i];
    const std::uint32_t word = tc::Rm3014Encode(info);
    for (std::uint32_t i = 0; i < 30; ++i) work.bits[i] = static_cast<std::uint8_t>((word >> (29 - i)) & 1u);
    ScrambleBits(code, sequence, work.bits, burst);
    return true;
  }
  if (code == kTch72) {
    UnpackBits(code, payload, work.bits);
    ScrambleBits(code, sequence, work.bits, burst);
    return true;
  }
  if (!IsConvolutional(code)) return false;
  UnpackBits(code, payload, work.bits);
  std::uint32_t n = row.k1;
  if (IsSignalling(code)) {
    tc::AppendCrc16(work.bits, n);
    n += kCrcBits;
  }
  std::fill(work.bits + n, work.bits + row.k2, std::uint8_t{0});
  tc::ConvEncode(tc::kMotherCode14, work.bits, row.k2, work.bits2);
  // Kept bits, scattered through the interleaver, into bits.
  for (std::uint32_t i = 0; i < row.k3; ++i) work.bits[row.interleaving[i]] = work.bits2[row.puncturing[i]];
  ScrambleBits(code, sequence, work.bits, burst);
  return true;
}

void EncodeSpeechBlock(CoderWork& work, const std::uint8_t* payload, LogicalChannelCode code,
                       const std::uint8_t* sequence, std::uint8_t* burst) {
  const ChannelCodingRecord& row = Row(code);
  const SpeechShape& s = code == kTchSFull ? kFull : kHalf;
  // Frame bits unpacked into bits2, reordered by class into bits.
  UnpackBits(code, payload, work.bits2);
  const std::uint32_t type2 = s.class0 + s.class1 + s.class2;
  for (std::uint32_t i = 0; i < type2; ++i) work.bits[i] = work.bits2[SpeechFramePosition(s, i)];
  // Classes 1 and 2 with check and tail, encoded behind class 0's place.
  std::uint8_t* coded_classes = work.bits + s.class0;
  SpeechCrcAndTail(code, coded_classes);
  tc::ConvEncode(tc::kMotherCode13, coded_classes, row.k2, work.bits2);
  // The coded block: class 0, punctured class 1, punctured class 2.
  std::uint8_t block[432];
  std::copy(work.bits, work.bits + s.class0, block);
  std::uint32_t at = s.class0;
  for (std::uint32_t i = 0; i < row.puncturing_count; ++i) block[at++] = work.bits2[row.puncturing[i]];
  const std::uint8_t* class2_mother = work.bits2 + 3 * s.class1;
  for (std::uint32_t i = 0; i < row.puncturing2_count; ++i) block[at++] = class2_mother[row.puncturing2[i]];
  for (std::uint32_t i = 0; i < row.k3; ++i) work.bits[row.interleaving[i]] = block[i];
  ScrambleBits(code, sequence, work.bits, burst);
}

bool DecodeLogicalChannel(CoderWork& work, const std::int8_t* soft, LogicalChannelCode code,
                          const std::uint8_t* sequence, std::uint8_t* bytes) {
  const ChannelCodingRecord& row = Row(code);
  if (code == kTchSFull || code == kTchSHalf) return DecodeSpeechBlock(work, soft, code, sequence, bytes);
  if (code == kTch72) {
    DescrambleSoftBits(code, sequence, soft, work.soft);
    for (std::uint32_t i = 0; i < row.k3; ++i) work.bits[i] = work.soft[i] > 0 ? 1 : 0;
    PackBits(code, work.bits, bytes);
    return true;
  }
  if (!IsConvolutional(code)) return false;
  std::int8_t* descrambled = reinterpret_cast<std::int8_t*>(work.bits2);
  DescrambleSoftBits(code, sequence, soft, descrambled);
  DeinterleaveSoftBits(code, descrambled, work.soft);
  DepunctureSoftBits(code, work.soft, work.mother);
  ViterbiDecode(code, work.mother, work, work.bits);
  PackBits(code, work.bits, bytes);
  if (!IsSignalling(code)) return true;
  return tc::CheckCrc16(work.bits, row.k1);
}

bool DecodeSpeechBlock(CoderWork& work, const std::int8_t* soft, LogicalChannelCode code,
                       const std::uint8_t* sequence, std::uint8_t* bytes) {
  const ChannelCodingRecord& row = Row(code);
  const SpeechShape& s = code == kTchSFull ? kFull : kHalf;
  std::int8_t* descrambled = reinterpret_cast<std::int8_t*>(work.bits2);
  DescrambleSoftBits(code, sequence, soft, descrambled);
  DeinterleaveSoftBits(code, descrambled, work.soft);
  // Class 0 by hard decision; classes 1 and 2 through the mother code.
  std::uint8_t type2[274];
  for (std::uint32_t i = 0; i < s.class0; ++i) type2[i] = work.soft[i] > 0 ? 1 : 0;
  std::memset(work.mother, 0, kMotherBufferSoft);
  const std::int8_t* kept = work.soft + s.class0;
  for (std::uint32_t i = 0; i < row.puncturing_count; ++i) work.mother[row.puncturing[i]] = kept[i];
  kept += row.puncturing_count;
  std::int8_t* class2_mother = work.mother + 3 * s.class1;
  for (std::uint32_t i = 0; i < row.puncturing2_count; ++i) class2_mother[row.puncturing2[i]] = kept[i];
  ViterbiDecodeSpeech(code, work.mother, work, work.bits);
  std::copy(work.bits, work.bits + s.class1 + s.class2, type2 + s.class0);
  // Back to frame positions.
  const std::uint32_t total = s.class0 + s.class1 + s.class2;
  for (std::uint32_t i = 0; i < total; ++i) work.bits2[SpeechFramePosition(s, i)] = type2[i];
  PackBits(code, work.bits2, bytes);
  std::uint8_t check[8];
  tc::SpeechClass2Check(work.bits + s.class1, s.class2, code == kTchSFull, check);
  return std::equal(check, check + s.check, work.bits + s.class1 + s.class2);
}

}  // namespace halyard::phy
