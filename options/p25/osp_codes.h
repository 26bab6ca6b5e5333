// Control-channel signalling blocks of the trunked site the library
// emulates: the outbound packets (OSPs) it queues and their byte layouts, the
// broadcast blocks it repeats when idle, the two CRCs, the rate-1/2 trellis
// code with its Viterbi decoder, the 98-dibit interleave, the framing of one
// to three blocks with the frame sync, the NID and the status symbols, and
// the status text reported for every OSP sent.
//
// A block is 12 bytes: 10 bytes of packet and the CRC-16 in bytes 10-11. A
// multi-block OSP is 24 bytes: a header block and a data block whose last
// four bytes carry the CRC-32 of bytes 12-19.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "platform/crc.h"

namespace p25 {

inline constexpr std::size_t kTsbkBytes = 12;
inline constexpr std::size_t kTsbkPayloadBytes = 10;
inline constexpr std::size_t kMultiBlockBytes = 24;
inline constexpr std::size_t kTsbkDataDibits = 48;   // 96 bits of a block
inline constexpr std::size_t kTsbkCodedDibits = 98;  // 49 trellis points of two dibits

using TsbkBlock = std::array<std::uint8_t, kTsbkBytes>;

// ---- CRCs ------------------------------------------------------------------

// The CRCs over whole bytes, most significant bit first.
using ByteCrc = plat::Crc;
// x^16 + x^12 + x^5 + 1, initial 0, inverted.
inline constexpr const ByteCrc& kTsbkCrc16 = plat::kCrc16Gsm;
// The Ethernet polynomial, initial 0, inverted, no length appended.
inline constexpr const ByteCrc& kMultiBlockCrc32 = plat::kCrc32Cksum;

std::uint32_t Crc_Compute(const ByteCrc& crc, std::span<const std::uint8_t> bytes);

// CRC-16 of bytes 0-9 written high byte first into bytes 10-11.
void P25Trk_SealBlock(std::span<std::uint8_t, kTsbkBytes> block);
bool P25Trk_BlockCrcOk(std::span<const std::uint8_t, kTsbkBytes> block);
// CRC-32 of bytes 12-19 written high byte first into bytes 20-23.
void P25Trk_SealMultiBlock(std::span<std::uint8_t, kMultiBlockBytes> record);
bool P25Trk_MultiBlockCrcOk(std::span<const std::uint8_t, kMultiBlockBytes> record);

// ---- Bit packing -----------------------------------------------------------

// Writes the low `count` bits of `value` most significant first at bit
// `bit_pos` of `bytes` (bit 0 is the top bit of byte 0) and advances it.
void P25Trk_PutBits(std::span<std::uint8_t> bytes, unsigned& bit_pos, std::uint32_t value,
                    unsigned count);

// ---- OSP records -----------------------------------------------------------

// One entry of the emulation's 16-entry OSP queue: sent `repeat` times.
struct OspRecord {
  std::int32_t repeat;
  std::uint8_t bytes[kMultiBlockBytes];
};
static_assert(sizeof(OspRecord) == 28);
static_assert(offsetof(OspRecord, bytes) == 4);
static_assert(std::is_trivially_copyable_v<OspRecord>);

// Opcodes: the low 6 bits of byte 0.
enum OspOpcode : std::uint8_t {
  kOpGroupVoiceGrant = 0x00,
  kOpCallAlert = 0x1F,
  kOpAcknowledge = 0x20,
  kOpDenyResponse = 0x27,
  kOpAffiliationResponse = 0x28,
  kOpRegistrationResponse = 0x2C,
  kOpDeregistrationAck = 0x2F,
  kOpIdentifierUpdateVu = 0x34,
  kOpNetworkStatus = 0x3A,
  kOpRfssStatus = 0x3B,
  kOpIdentifierUpdate = 0x3D,
};
// The multi-block header's first byte (alternate format, outbound).
inline constexpr std::uint8_t kMultiBlockHeader = 0x37;

// The 20-bit W and 12-bit S of the site identity.
struct SiteIdentity {
  std::uint32_t w;  // 20 bits
  std::uint16_t s;  // 12 bits
};

// The opcode 0x20 acknowledge forms of the emulation's requests 0 to 2, 6,
// 7 and 11, and the responses. U unit (24 bits), G group (16 bits), R the
// requester's source (24 bits), B the configured source (24 bits). Each
// record carries its first repeat count; the bytes are not sealed.
OspRecord Osp_RegistrationAck(SiteIdentity site, std::uint32_t r);
OspRecord Osp_AffiliationAck(std::uint32_t u);
OspRecord Osp_DeregistrationAckShort(std::uint32_t u);
OspRecord Osp_VoiceAck(std::uint32_t u);
// Request 6 acknowledges source FFFFFD, request 7 the configured source B.
OspRecord Osp_Acknowledge(std::uint32_t source, std::uint32_t u);
OspRecord Osp_RegistrationResponse(std::uint16_t s, std::uint32_t r, std::uint32_t u);
OspRecord Osp_AffiliationResponse(std::uint16_t g, std::uint32_t u);
OspRecord Osp_DeregistrationAck(SiteIdentity site, std::uint32_t r);
OspRecord Osp_CallAlert(std::uint32_t u, std::uint32_t b);
OspRecord Osp_DenyResponse(std::uint16_t g, std::uint32_t r);

// Channel words: 4-bit identifier, 12-bit channel number.
struct GrantChannels {
  std::uint16_t c1, c2, c4;
};
// Group voice grant to source `r` (already plus 1 for request 10); sent
// twice when C1 and C2 differ.
OspRecord Osp_GroupVoiceGrant(const GrantChannels& ch, std::uint16_t g, std::uint32_t r,
                              bool emergency);
// Multi-block form, its CRC-32 in place.
OspRecord Osp_GroupVoiceGrantMulti(const GrantChannels& ch, std::uint16_t g, std::uint32_t r);

// Source of acknowledges of request 6.
inline constexpr std::uint32_t kSourceSystem = 0xFFFFFD;

// ---- Broadcast set -----------------------------------------------------------

// Frequency-plan form: none, the other plan (9-bit bandwidth word), the
// VHF/UHF plan (4-bit bandwidth word, 14-bit offset word).
enum class PlanForm : std::uint8_t { kNone = 0, kOther = 1, kVhfUhf = 2 };

struct BroadcastWords {
  SiteIdentity site;
  std::uint8_t r1, r2;     // site bytes
  std::uint16_t c1, c3;    // channel words
  PlanForm plan;
  std::uint16_t bandwidth_word;
  std::uint16_t offset_word;
  std::uint16_t spacing_word;    // 125 Hz units, 10 bits
  std::uint32_t base_word;       // 5 Hz units
  bool multi_block;
};

// The idle broadcast: single-block form two or three 12-byte blocks (in
// bytes 0-11 of each entry); multi-block form two multi-block sets with
// their CRC-32 and the plan block. Blocks are not sealed.
struct BroadcastSet {
  std::uint8_t count;
  bool multi_block;
  std::array<std::array<std::uint8_t, kMultiBlockBytes>, 3> sets;
};
BroadcastSet P25Trk_BuildBroadcast(const BroadcastWords& words);

// ---- Trellis code and interleave -----------------------------------------

// Points of the rate-1/2 trellis code by state (previous input dibit) and
// input dibit.
inline constexpr std::uint8_t kTrellisPoints[4][4] = {
    {2, 12, 1, 15}, {14, 0, 13, 3}, {9, 7, 10, 4}, {5, 11, 6, 8}};

// Coded dibit i is data dibit kTsbkInterleave[i].
inline constexpr std::array<std::uint8_t, kTsbkCodedDibits> kTsbkInterleave = {
    0,  1,  8,  9,  16, 17, 24, 25, 32, 33, 40, 41, 48, 49, 56, 57, 64, 65, 72, 73,
    80, 81, 88, 89, 96, 97, 2,  3,  10, 11, 18, 19, 26, 27, 34, 35, 42, 43, 50, 51,
    58, 59, 66, 67, 74, 75, 82, 83, 90, 91, 4,  5,  12, 13, 20, 21, 28, 29, 36, 37,
    44, 45, 52, 53, 60, 61, 68, 69, 76, 77, 84, 85, 92, 93, 6,  7,  14, 15, 22, 23,
    30, 31, 38, 39, 46, 47, 54, 55, 62, 63, 70, 71, 78, 79, 86, 87, 94, 95};

// 48 data dibits to 98 coded dibits (a 49th step of input 0 flushes).
void P25_TrellisEncode(std::span<const std::uint8_t, kTsbkDataDibits> in,
                       std::span<std::uint8_t, kTsbkCodedDibits> out);
// Viterbi decoding of 98 coded dibits (least Hamming cost, ties to the
// lower predecessor, traced back from state 0) to 48 data dibits.
void P25_TrellisDecode(std::span<const std::uint8_t, kTsbkCodedDibits> in,
                       std::span<std::uint8_t, kTsbkDataDibits> out);

void P25Trk_Interleave(std::span<const std::uint8_t, kTsbkCodedDibits> in,
                       std::span<std::uint8_t, kTsbkCodedDibits> out);
void P25Trk_Deinterleave(std::span<const std::uint8_t, kTsbkCodedDibits> in,
                         std::span<std::uint8_t, kTsbkCodedDibits> out);

// ---- Frames ----------------------------------------------------------------

inline constexpr std::uint32_t kTsbkFrameSymbols[4] = {0, 180, 288, 360};
inline constexpr std::uint32_t kMultiBlockFrameSymbols = 288;
inline constexpr std::uint32_t kTsbkFirstDataSymbol = 57;

// A block of 12 bytes as 98 interleaved channel symbols.
void P25Trk_MakeTsbkSymbols(std::span<const std::uint8_t, kTsbkBytes> block,
                            std::span<std::int8_t, kTsbkCodedDibits> symbols);

// Frames `count` (1 to 3) blocks with DUID `duid` ('7' TSBK, 'C'
// multi-block) and the NAC's 3 hex digits; writes kTsbkFrameSymbols[count]
// symbols. The blocks go in as given (sealed by the caller).
void P25Trk_MakeTsbkFrame(std::int8_t* frame, const char* nac, char duid, const TsbkBlock* blocks,
                          unsigned count);

// Frames one OSP: a single block as a TSBK frame (last-block bit set,
// sealed), a multi-block record as a DUID "C" frame of its header (sealed)
// and data block. Returns the frame's symbol count.
std::uint32_t P25Trk_MakeOspFrame(std::int8_t* frame, const char* nac, const OspRecord& record);

// Frames the broadcast set: the single-block form as one TSBK frame of two
// or three blocks (the last with its last-block bit); the multi-block form
// as two multi-block frames and one TSBK frame, one after the other.
// Returns the symbol count written (at most 864).
std::uint32_t P25Trk_MakeBroadcastFrames(std::int8_t* frames, const char* nac,
                                         const BroadcastSet& set);

// Block `index` of a received frame decoded back to 12 bytes.
TsbkBlock P25Trk_ReadFrameBlock(const std::int8_t* frame, unsigned index);

// ---- Status texts ----------------------------------------------------------

// The opcode reported for a record sent: the low 6 bits of byte 0, or of
// byte 7 where a multi-block header carries it.
std::uint8_t P25Trk_OspOpcode(const OspRecord& record);

// The text reported for an OSP sent, by its first byte; null for an opcode
// the emulation never sends.
const char* P25Trk_OspStatusText(std::uint8_t first_byte);

// Counts repeats of the same opcode across the OSPs sent.
struct OspReportState {
  std::int32_t last_opcode;  // -1 before the first
  std::int32_t repeats;
};
// Reports an OSP sent: its status text, and whether a group voice grant
// has now been sent as often as its record repeats (`grant_repeats`, 1 or
// 2), when the voice-call-granted flag is to be set and the count restarts.
struct OspReport {
  const char* text;
  bool grant_complete;
};
OspReport P25Trk_ReportOsp(OspReportState& state, std::uint8_t opcode,
                           std::int32_t grant_repeats);

}  // namespace p25
