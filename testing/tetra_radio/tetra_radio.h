// A test-side TETRA radio, written from EN 300 392-2 (clauses 5, 8, 9, 21)
// and independent of the product's coders and tables, so that tests hold the
// product to the standard rather than to itself:
// - coding: CRC-16, the rate-1/4 mother code with rate-2/3 puncturing, block
//   interleaving, scrambling, Reed-Muller (30,14) and a soft Viterbi decoder;
//   the speech traffic channel TCH/S (EN 300 395-2 channel coding: the
//   ACELP frames' sensitivity classes, the class-2 check bits, the
//   rate-compatible punctured rate-1/3 code, the 24 x 18 matrix);
// - a mobile: control and normal uplink bursts (MAC-ACCESS, MAC-DATA with an
//   LLC and MM PDU), rendered as I/Q at any rate with timing and frequency
//   offsets and noise;
// - a downlink reader: finds the synchronisation burst, reads every slot's
//   AACH, BSCH (SYNC), BNCH (SYSINFO), SCH/F, SCH/HD and STCH, and
//   MAC-RESOURCE headers.
// Bits are vectors of 0/1 in the order sent; soft values are positive for 1.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "streaming/iq_stream.h"

namespace tetra_radio {

using Bits = std::vector<std::uint8_t>;
using Soft = std::vector<double>;

// ---- Bit fields --------------------------------------------------------------
void PutField(Bits& bits, std::uint64_t value, unsigned width);  // appends, most significant first
std::uint64_t Field(const Bits& bits, std::size_t at, unsigned width);
Bits BitsOfBytes(const std::uint8_t* bytes, std::size_t count);
std::vector<std::uint8_t> BytesOfBits(const Bits& bits);  // padded with zero bits

// ---- Coding (clause 8) -------------------------------------------------------
// The logical channels this radio codes: K1 payload bits, K3 coded bits,
// interleaver parameter a.
enum class Channel { kSchHu, kSchF, kSchHd, kBsch };
struct ChannelShape {
  std::size_t k1;
  std::size_t k3;
  std::size_t a;
};
ChannelShape ShapeOf(Channel channel);

Bits ScramblingSequence(std::uint32_t mcc, std::uint32_t mnc, std::uint32_t colour_code, std::size_t count);
// Payload -> CRC -> tail -> mother code -> rate 2/3 -> interleave -> scramble.
Bits EncodeChannel(Channel channel, const Bits& payload, const Bits& scrambling);
// The reverse; `crc_ok` tells whether the check bits agree.
Bits DecodeChannel(Channel channel, const Soft& soft, const Bits& scrambling, bool& crc_ok);
Bits EncodeAach(std::uint32_t info14, const Bits& scrambling);  // 30 bits
std::uint32_t DecodeAach(const Soft& soft, const Bits& scrambling, unsigned& errors);

// ---- Speech traffic channel TCH/S (EN 300 392-2 8.3.1, EN 300 395-2 5) --------
// A full slot carries two ACELP frames (274 bits: frame 1 then frame 2, 137
// each) in 432 bits; a half slot (the other half stolen) one frame in 216.
constexpr std::size_t kSpeechFrameBits = 137;
Bits EncodeSpeech(const Bits& frames, const Bits& scrambling);      // 274 -> 432
Bits EncodeSpeechHalf(const Bits& frame, const Bits& scrambling);   // 137 -> 216
// The reverse: class 0 by hard decision, classes 1 and 2 by the Viterbi
// decoder ending in state 0; `crc_ok` tells whether the class-2 check bits
// agree.
Bits DecodeSpeech(const Soft& soft, const Bits& scrambling, bool& crc_ok);
Bits DecodeSpeechHalf(const Soft& soft, const Bits& scrambling, bool& crc_ok);

// ---- Modulation (clause 5) ---------------------------------------------------
// pi/4-DQPSK symbols of `bits` (pairs), the first symbol one step from
// `start_phase` (radians).
std::vector<std::complex<double>> DqpskSymbols(const Bits& bits, double start_phase = 0.0);

struct RenderSpec {
  double rate = 208000.0;          // output samples per second
  double first_symbol_at = 0.0;    // output sample (fractional) of the first symbol's peak
  double amplitude = 8000.0;       // of a symbol
  double frequency_hz = 0.0;
  double phase = 0.3;              // carrier phase, radians
  // The pulse as a receiver's matched filter gives it (raised cosine, no
  // intersymbol interference at the symbol instants) instead of the
  // transmitted root-raised-cosine one.
  bool matched = false;
};
// Adds root-raised-cosine pulses of the symbols into `out`.
void Render(const std::vector<std::complex<double>>& symbols, const RenderSpec& spec,
            std::vector<std::complex<double>>& out);
// White noise of the given power per complex sample.
void AddNoise(std::vector<std::complex<double>>& out, double power, std::mt19937& random);
std::vector<IqPair> ToPairs(const std::vector<std::complex<double>>& signal);

// ---- The mobile (clauses 9 and 21) --------------------------------------------
// Control uplink burst: tail, 84 coded bits, extended training sequence, 84,
// tail (206 bits). `sch_hu` is the 92-bit MAC PDU.
Bits ControlUplinkBurst(const Bits& sch_hu, const Bits& scrambling);
// Normal uplink burst: tail, 216, normal training sequence 1 (full slot) or
// 2 (stolen), 216, tail (462 bits). Full slot: one SCH/F PDU of 268 bits;
// stolen: two 124-bit STCH blocks.
Bits NormalUplinkBurstSchF(const Bits& sch_f, const Bits& scrambling);
Bits NormalUplinkBurstStch(const Bits& stch1, const Bits& stch2, const Bits& scrambling);
// A full traffic slot of speech: two ACELP frames (274 bits) as TCH/S with
// normal training sequence 1.
Bits NormalUplinkBurstSpeech(const Bits& frames, const Bits& scrambling);

// MAC-ACCESS (21.4.2.2), 92 bits: SSI address, an optional length
// indication, the TM-SDU, fill bits.
Bits MacAccess(std::uint32_t ssi, const Bits& tm_sdu);
// MAC-ACCESS without the optional field: the TM-SDU runs to the end of the
// block (62 bits at most), closed by fill bits.
Bits MacAccessWhole(std::uint32_t ssi, const Bits& tm_sdu);
// MAC-DATA (21.4.2.3) of `total_bits` (268 SCH/F, 124 STCH) with a length
// indication, or (length 0) a capacity request with the fragmentation flag.
Bits MacData(std::uint32_t ssi, const Bits& tm_sdu, std::size_t total_bits);
// MAC-DATA whose length indication says "second half slot stolen" (62) or
// with any given length field.
Bits MacDataWithLength(std::uint32_t ssi, unsigned length_field, std::size_t total_bits);
// An LLC BL-DATA (N(S)) carrying an MLE PDU for MM: U-LOCATION UPDATE DEMAND
// (registration, location update type `update_type`).
Bits LlcMmLocationUpdateDemand(unsigned ns, unsigned update_type);

// ---- The downlink reader ---------------------------------------------------------
struct SyncPdu {
  unsigned system_code, colour_code, timeslot, frame, multiframe;
  unsigned mcc, mnc;
};
struct SysinfoPdu {
  unsigned main_carrier, band, offset, duplex_spacing, reverse;
  bool hyperframe_present;
  unsigned hyperframe;
};
struct MacResourceHeader {
  unsigned fill_bit, position_of_grant, encryption_mode, random_access_flag, length, address_type;
  std::uint32_t address;
};
struct DownlinkSlot {
  enum class Kind { kSync, kNormal1, kNormal2 } kind;
  Soft soft;                    // 510 burst bits
  unsigned aach_errors = 0;
  std::uint32_t aach = 0;       // 14 bits
  bool block1_ok = false, block2_ok = false;
  Bits block1, block2;          // BSCH / SCH/F / first STCH; SCH/HD / second STCH
};
struct DownlinkReading {
  bool synchronised = false;
  double symbol_offset = 0.0;   // input samples to the first slot's first symbol
  std::vector<DownlinkSlot> slots;
  std::optional<SyncPdu> sync;
};
// Reads a cell's downlink at `rate` (48,000 pairs a second): finds the
// synchronisation burst, takes the cell's code from its SYNC PDU, then reads
// every whole slot of the stream; the AACH only when `read_aach` (its
// maximum-likelihood decoder is most of a reading's time).
DownlinkReading ReadDownlink(const std::vector<IqPair>& iq, double rate = 48000.0, bool read_aach = true);
// The speech a downlink slot carries: a full slot (training sequence 1) read
// as TCH/S (274 bits), or the second half of a stolen slot (training
// sequence 2) as one frame (137 bits). Nothing for a synchronisation burst.
std::optional<Bits> DownlinkSpeech(const DownlinkSlot& slot, const Bits& scrambling, bool& crc_ok);
SyncPdu ParseSync(const Bits& bsch);
SysinfoPdu ParseSysinfo(const Bits& bnch);
MacResourceHeader ParseMacResource(const Bits& block);
// Builders the tests use to give the cell its broadcasts.
Bits SyncPduBits(const SyncPdu& sync);
Bits SysinfoPduBits(const SysinfoPdu& sysinfo);
Bits MacResourceBits(std::uint32_t ssi, const Bits& tm_sdu, std::size_t total_bits);

}  // namespace tetra_radio
