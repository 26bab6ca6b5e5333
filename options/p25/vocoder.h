// The USB vocoder: a vocoder chip behind a USB-serial converter decodes the
// nine voice codewords of each received LDU into 160-sample speech frames at
// 8 kHz, which are interpolated to 48 kHz for the instrument's audio queue.
// The chip is reached through the converter calls of platform/d2xx.h.
// Runs on the signal service's receive thread only: the frame decoder hands
// each LDU's voice bits over while it holds the receive mutex, and the
// exchange with the chip runs after that mutex is released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "options/common/option_frame.h"
#include "platform/d2xx.h"

namespace p25 {

inline constexpr std::size_t kVocCodewords = 9;
inline constexpr std::size_t kVocCodewordBits = 144;
inline constexpr std::size_t kVocLduVoiceBits = kVocCodewords * kVocCodewordBits;  // 1296
inline constexpr std::size_t kVocChannelPacketBytes = 26;
inline constexpr std::size_t kVocSpeechPacketBytes = 328;
inline constexpr std::size_t kVocSpeechPayloadBytes = kVocSpeechPacketBytes - 4;  // 324
inline constexpr std::size_t kVocSpeechSamples = 160;
inline constexpr std::size_t kVocAudioSamples = 960;  // one speech frame at 48 kHz
inline constexpr std::size_t kVocPacketBufferBytes = 1024;

// Status returns of the start and the packet calls besides the converter's
// own codes: where in the start or the packet exchange a call failed.
enum VocError : int {
  kVocOk = 0,
  kVocNotPlugged = -1,
  kVocOpenFailed = 1,
  kVocDataCharacteristics = 20,
  kVocFlowControl = 30,
  kVocClearRts = 40,
  kVocBaudRate = 50,
  kVocLatency = 60,
  kVocUsbParameters = 70,
  kVocTimeouts = 80,
  kVocWriteFailed = 90,
  kVocShortWrite = 100,
  kVocHeaderReadFailed = 110,
  kVocShortHeader = 120,
  kVocNoStartByte = 130,
  kVocBodyReadFailed = 140,
  kVocShortBody = 150,
  kVocLengthTooLong = 160,  // the announced length does not fit the buffer
};

// Where the decoded speech goes: Ext_Write_Demod_Data of the shared-data
// library when it is bound.
using VocAudioSink = opt::ExtWriteDemodDataFn;

// Interpolation 8 kHz -> 48 kHz in two stages, with the filters' histories.
struct VocUpsampler {
  std::array<double, 90> history1;  // last inputs of the 91-tap filter at 24 kHz
  std::array<double, 14> history2;  // last inputs of the 15-tap filter at 48 kHz
};
void Voc_Upsample(VocUpsampler& state, std::span<const double, kVocSpeechSamples> in,
                  std::span<double, kVocAudioSamples> out);

// Per process: the converter handle, the last converter status, whether a
// device was listed, the receive packet buffer, and where messages go.
struct VocDevice {
  plat::FT_HANDLE handle = nullptr;
  plat::FT_STATUS status = plat::kFtOk;
  bool plugged_in = false;
  std::array<std::uint8_t, kVocPacketBufferBytes> rx{};
  std::FILE* console = stdout;
  VocUpsampler upsampler{};
  VocAudioSink sink = nullptr;
};

// The 26-byte channel packet of one 144-bit codeword (bits one a byte).
std::array<std::uint8_t, kVocChannelPacketBytes> Voc_ChannelPacket(
    std::span<const std::uint8_t, kVocCodewordBits> bits);

// The 1296 voice bits of an LDU from its frame bits (one a byte, 1728
// symbols' worth): nine codewords of 72 dibits each.
void Voc_TakeVoiceBits(const std::uint8_t* frame_bits, std::span<std::uint8_t, kVocLduVoiceBits> voice);

// Lists the converters, opens the first and brings the chip up: 0, -1 when
// none is listed, or where it failed. `option_enabled` is only reported.
int Voc_Start(VocDevice& dev, bool option_enabled);

// One packet into dev.rx: its total length, or where it failed. A length
// that does not fit the buffer empties the receive queue (resynchronising
// on the next packet) and reads nothing past the buffer.
int Voc_ReadPacket(VocDevice& dev);

// Writes n bytes: n, or where it failed.
int Voc_Write(VocDevice& dev, const std::uint8_t* bytes, std::uint32_t n);

// Sends the codewords of an LDU (when `voice` is given), then turns every
// complete speech packet waiting into 960 samples for the sink. A packet
// whose header is not a 324-byte speech packet empties the receive queue.
// Returns the number of speech frames passed on.
int Voc_DecodeVoice(VocDevice& dev, const std::uint8_t* voice);

// LDUs handed from the frame decoder to the vocoder service. The voice bits
// are copied out when the frame completes: the decoder's frame buffer holds
// the next frame by the time the service runs.
inline constexpr std::size_t kVocHeldLdus = 4;
struct VocHeldLdus {
  std::array<std::array<std::uint8_t, kVocLduVoiceBits>, kVocHeldLdus> voice{};
  std::uint32_t count = 0;
};

// A complete frame of nBits bits from the frame decoder: an LDU1's or
// LDU2's voice bits are held; other frames, and an LDU when all places are
// taken, are not.
void Voc_HoldFrame(VocHeldLdus& held, const std::uint8_t* frame, std::uint32_t nBits);

// The vocoder of one process: the device, whether its start ran and
// succeeded, and the LDUs waiting for it.
struct VocService {
  VocDevice dev;
  bool start_ran = false;
  bool ready = false;
  VocHeldLdus held;
};

// After a receive block: with the vocoder option on and the chip started,
// sends each held LDU's codewords and passes every speech frame waiting to
// the sink; otherwise only forgets the held LDUs. The speech frames passed on.
int Voc_Service(VocService& service, bool option_enabled);

// Library glue, in the signal service on its receive thread.
// The first receive call of the process: starts the vocoder once and, when it
// came up, binds the shared-data library's audio queue as its sink.
void P25_VocStartOnce();
// The frame decoder's offer of a complete frame (under the receive mutex).
void P25_VocOfferFrame(const std::uint8_t* frame, std::uint32_t nBits);
// After the receive mutex is released.
void P25_VocService();

}  // namespace p25
