// P25 frame decoding of the received bits: frame sync search (at most two
// bits wrong), NAC and DUID from the network identifier, collection of the
// frame by the length its DUID gives, and one comma-separated line of hex
// fields per frame (an LDU1 and the LDU2 after it share one line) on the
// cross-process queue "Global\P25_frame_decode" for the front end.
#pragma once

#include <array>
#include <cstdint>

#include "options/common/shm_queue.h"

namespace p25 {

// Frame sync: 5575F5FF77FF.
inline constexpr std::uint64_t kFrameSync = 0x5575F5FF77FFull;
inline constexpr std::uint32_t kFrameSyncBits = 48;
inline constexpr std::uint32_t kNidEnd = 64;  // sync, 12-bit NAC, 4-bit DUID
inline constexpr std::uint32_t kMaxFrameBits = 1728;

// Data unit identifiers.
enum class Duid : std::int32_t {
  kHeader = 0,
  kTerminator = 3,
  kLdu1 = 5,
  kTrunkingBlock = 7,
  kLdu2 = 10,
  kPacketData = 12,
  kTerminatorWithLc = 15,
};

// Frame length in bits by DUID, the initial contents of the shared table.
inline constexpr std::array<std::int32_t, 16> kFrameBitsByDuid = {
    792, 64, 64, 144, 64, 1728, 64, 316, 64, 64, 1728, 64, 64, 64, 64, 432};

// Decoder state of the signal service's process.
struct FrameDecoderState {
  bool in_sync = false;
  std::int32_t duid = -2;        // -2 while the NID is awaited
  std::uint32_t length = 0;      // bits of the current frame
  std::uint32_t fill = 0;        // bits of it received
  std::uint64_t window = 0;      // the last bits seen while searching
  std::uint32_t window_bits = 0; // how many of them (at most 48)
  std::int32_t frame_counter = 0;
  std::uint32_t pending_ldu1 = 0;  // length of the LDU1 text awaiting its LDU2
  std::uint32_t bits_since_frame = 0;
  std::uint8_t frame[kMaxFrameBits] = {};  // one bit a byte
  char text[256] = {};
};

// Clears the decoder (sync search from scratch, counter 0, nothing pending).
void Frame_DecoderReset(FrameDecoderState& st);

// Where a complete header, voice or terminator frame is offered (the voice
// loop): the frame buffer and the frame's length in bits.
using FrameOffer = void (*)(const std::uint8_t* frame, std::uint32_t nBits);

// Bits without a complete frame after which a call of the trunked-site
// emulation counts as lost (two seconds).
inline constexpr std::uint32_t kCallLostBits = 19200;

// Where the trunked-site emulation meets the decoder: each complete trunking
// block, whether it is in a voice call, the radio's terminator during a call
// and a call without frames for more than kCallLostBits.
struct TrunkHooks {
  void (*tsbk)(const std::uint8_t* frame);
  bool (*in_call)();
  void (*release)();
  void (*lost)();
};

// Runs the decoder over n bits (one a byte), queueing the frame lines on q
// and offering header, voice and terminator frames to `offer` when given.
// `frame_bits` is the 16-entry length table by DUID.
void Frame_Decode(FrameDecoderState& st, const std::int32_t* frame_bits, const std::uint8_t* bits,
                  std::uint32_t n, const opt::Shm_Queue& q, FrameOffer offer = nullptr,
                  const TrunkHooks* trunk = nullptr);

// Library glue: this process's decoder and queue.
void P25_FrameDecodeInit();
void P25_DecodeFrames(const std::uint8_t* bits, std::uint32_t n);
// Queued frame lines; 0 without the queue.
int P25_FramesReadyCount();
// Takes the oldest line into `line` (at most 256 bytes, always NUL-terminated);
// an empty queue or a null line leaves everything as it was.
void P25_TakeFrame(char* line);

}  // namespace p25
