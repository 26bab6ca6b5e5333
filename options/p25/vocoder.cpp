/*
 * Drives a vocoder chip behind a USB-serial converter. Voc_Start lists the converters, opens the
 * first, sets up its port and exchanges the chip's start-up packets. After that, the frame decoder
 * offers complete frames, and Voc_HoldFrame copies each LDU's 1296 voice bits into a list of at
 * most four. Voc_Service later sends each held LDU as nine 26-byte channel packets and reads back
 * 328-byte speech packets. Each one's 160 samples are scaled, interpolated by 3 and then by 2
 * through symmetric FIR filters that keep their history between frames, and handed to the sink as
 * 960 samples. One process-wide VocService, made on first use, holds all of this state.
 */
#include "options/p25/vocoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "options/common/option_frame.h"
#include "options/p25/frame_sync.h"
#include "options/p25/p25_frame.h"

namespace p25 {
namespace {

using namespace plat;

// ---- Packets of the chip -----------------------------------------------------

constexpr std::uint8_t kStartByte = 0x61;
// The byte at rx[3] that Voc_DecodeVoice requires of a speech packet, together with the start byte
// and a 324-byte length.
constexpr std::uint8_t kTypeSpeech = 0x02;
// Fixed start-up packets, sent as they stand; of the replies, only the rate reply is compared,
// byte for byte.
constexpr std::uint8_t kIdentityQuery[] = {0x61, 0x00, 0x04, 0x00, 0x30, 0x31, 0x2F, 0x2A};
constexpr std::uint8_t kControlA[] = {0x61, 0x00, 0x04, 0x00, 0x0B, 0x03, 0x2F, 0x23};
constexpr std::uint8_t kRateSetting[] = {0x61, 0x00, 0x0F, 0x00, 0x0A, 0x05, 0x58, 0x08, 0x6B, 0x10,
                                         0x30, 0x00, 0x00, 0x00, 0x00, 0x01, 0x90, 0x2F, 0xA5};
constexpr std::uint8_t kRateReply[] = {0x61, 0x00, 0x04, 0x00, 0x0A, 0x00, 0x2F, 0x21};
constexpr std::uint8_t kControlB[] = {0x61, 0x00, 0x05, 0x00, 0x15, 0x00, 0x10, 0x2F, 0x2F};
constexpr std::uint8_t kControlC[] = {0x61, 0x00, 0x05, 0x00, 0x16, 0x00, 0x04, 0x2F, 0x38};
// The first six bytes of every channel packet; Voc_ChannelPacket puts the 144 codeword bits in
// bytes 6 to 23 after it.
constexpr std::uint8_t kChannelHead[] = {0x61, 0x00, 0x16, 0x01, 0x01, 0x90};

constexpr const char kFtdiFailed[] = "\ncall to FTDI function <%s> failed with error %04x\n";
constexpr const char kStars[] = "***********************************************\n";

// Runs of LDU dibits holding the nine voice codewords, three runs each.
struct DibitRun {
  std::uint16_t first, last;
};
// Inclusive ranges of dibit indices into an LDU's frame bits; dibits between the runs, such as 71
// and 107, are left out. The first codeword's runs hold 14 + 35 + 23 = 72 dibits.
constexpr DibitRun kVoiceRuns[kVocCodewords][3] = {
    {{57, 70}, {72, 106}, {108, 130}},   {{131, 142}, {144, 178}, {180, 204}},
    {{226, 250}, {252, 286}, {288, 299}}, {{320, 322}, {324, 358}, {360, 393}},
    {{415, 430}, {432, 466}, {468, 488}}, {{510, 538}, {540, 574}, {576, 583}},
    {{604, 610}, {612, 646}, {648, 677}}, {{699, 718}, {720, 754}, {756, 772}},
    {{789, 790}, {792, 826}, {828, 862}}};
// Checked at compile time, so that Voc_TakeVoiceBits writes exactly kVocLduVoiceBits bits (9 × 72
// dibits × 2) and never runs past the span.
constexpr bool EachCodewordIs72Dibits() {
  for (const auto& runs : kVoiceRuns) {
    unsigned n = 0;
    for (const DibitRun& r : runs) n += r.last - r.first + 1u;
    if (n != kVocCodewordBits / 2) return false;
  }
  return true;
}
static_assert(EachCodewordIs72Dibits());

// ---- Interpolation filters ---------------------------------------------------

// First halves up to the centre tap; both filters are symmetric.
constexpr double kHalf91[46] = {
    -0.00669803, -0.00339992, 0.00087513,  0.00687443,  0.0101896,   0.0075594,  0.000172133, -0.00638877,
    -0.00632397, 0.00111074,  0.00999559,  0.0120455,   0.00391202,  -0.00880019, -0.0151727, -0.00824769,
    0.00776861,  0.0195084,   0.0153189,   -0.00363047, -0.0222762,  -0.0233116, -0.00289082, 0.0236332,
    0.0327065,   0.0130056,   -0.0220695,  -0.0426392,  -0.0271014,  0.0165006,  0.0527116,   0.0463911,
    -0.00484779, -0.0621757,  -0.0730126,  -0.0164816,  0.0704058,   0.11287,    0.0567791,   -0.0767815,
    -0.18706,    -0.152697,   0.0808197,   0.44711,     0.782373,    0.917804};
constexpr double kHalf15[8] = {0.0064603, -0.00971246, -0.0500872, -0.067243,
                               0.0254059, 0.255171,    0.516404,   0.632669};

// Tap k and tap N-1-k both get half[k]. For 91 taps, half[45] lands only on taps[45], the centre.
// The static_assert ties N to 2*Half-1.
template <std::size_t N, std::size_t Half>
constexpr std::array<double, N> Symmetric(const double (&half)[Half]) {
  static_assert(2 * Half - 1 == N);
  std::array<double, N> taps{};
  for (std::size_t k = 0; k < Half; ++k) taps[k] = taps[N - 1 - k] = half[k];
  return taps;
}
constexpr std::array<double, 91> kTaps91 = Symmetric<91>(kHalf91);
constexpr std::array<double, 15> kTaps15 = Symmetric<15>(kHalf15);

// FIR over `in` with the last N-1 inputs of the previous call in `history`.
template <std::size_t N>
void FirWithHistory(const std::array<double, N>& taps, std::array<double, N - 1>& history,
                    std::span<const double> in, std::span<double> out) {
  // Output n sums taps[k] times the input k places back. Places before this call's first input
  // come from history, whose last element is the previous call's final input: at = -1 maps to
  // history[N-2].
  for (std::size_t n = 0; n < in.size(); ++n) {
    double acc = 0.0;
    for (std::size_t k = 0; k < N; ++k) {
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(n) - static_cast<std::ptrdiff_t>(k);
      const double x = at >= 0 ? in[static_cast<std::size_t>(at)] : history[static_cast<std::size_t>(at + N - 1)];
      acc += taps[k] * x;
    }
    out[n] = acc;
  }
  // Keep the newest N-1 inputs, oldest first.
  const std::size_t keep = N - 1;
  // Voc_Upsample passes 480 and 960 inputs, so only this branch runs there. The other branch
  // shifts history left by in.size() and appends `in`. For N = 15 and 5 inputs, history[5..13]
  // move to [0..8] and the inputs fill [9..13].
  if (in.size() >= keep) {
    std::copy(in.end() - static_cast<std::ptrdiff_t>(keep), in.end(), history.begin());
  } else {
    std::copy(history.begin() + static_cast<std::ptrdiff_t>(in.size()), history.end(), history.begin());
    std::copy(in.begin(), in.end(), history.end() - static_cast<std::ptrdiff_t>(in.size()));
  }
}

// ---- Converter calls with their messages --------------------------------------

bool Failed(VocDevice& dev, FT_STATUS status, const char* call) {
  // Every status, including success, is kept in dev.status. Only a failure is printed, with the
  // call's name and code. Returns true on failure.
  dev.status = status;
  if (status == kFtOk) return false;
  std::fprintf(dev.console, kFtdiFailed, call, static_cast<unsigned>(status));
  return true;
}

// If fewer than N bytes went out, returns the write's own result (an error code). Otherwise
// returns what reading the reply packet returns.
template <std::size_t N>
int WriteAndRead(VocDevice& dev, const std::uint8_t (&packet)[N]) {
  const int written = Voc_Write(dev, packet, N);
  if (written != static_cast<int>(N)) return written;
  return Voc_ReadPacket(dev);
}

void PrintDevices(VocDevice& dev, std::uint32_t count) {
  std::fprintf(dev.console, "\n\n%s", kStars);
  std::fprintf(dev.console, "Number of devices is %d\n", static_cast<int>(count));
  std::fprintf(dev.console, "%s", kStars);
  if (count == 0) {
    std::fprintf(dev.console, "Number of VOCODER devices is %d\n", 0);
    return;
  }
  // At most 16 entries are queried. n goes in as the capacity and comes back as the count filled.
  // If the query fails, only the device count has been printed.
  FT_DEVICE_LIST_INFO_NODE nodes[16]{};
  std::uint32_t n = std::min<std::uint32_t>(count, 16);
  if (FT_GetDeviceInfoList(nodes, &n) != kFtOk) return;
  for (std::uint32_t k = 0; k < n; ++k) {
    const FT_DEVICE_LIST_INFO_NODE& d = nodes[k];
    std::fprintf(dev.console, "Dev %d:\n", static_cast<int>(k));
    std::fprintf(dev.console, " Flags=0x%x\n", d.Flags);
    std::fprintf(dev.console, " Type=0x%x\n", d.Type);
    std::fprintf(dev.console, " ID=0x%x\n", d.ID);
    std::fprintf(dev.console, " LocId=0x%x\n", d.LocId);
    std::fprintf(dev.console, " SerialNumber=%s\n", d.SerialNumber);
    std::fprintf(dev.console, " Description=%s\n", d.Description);
    std::fprintf(dev.console, " ftHandle=0x%x\n",
                 static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(d.ftHandle)));
  }
}

// The port settings and the identity query: the code of the first that
// failed (its failure printed), 0 when all took.
int Voc_Init(VocDevice& dev) {
  FT_HANDLE h = dev.handle;
  // Each setting in turn; the first that fails ends the list.
  const auto run = [&](FT_STATUS s, const char* call, int error) { return Failed(dev, s, call) ? error : 0; };
  if (int e = run(FT_SetDataCharacteristics(h, kFtBits8, kFtStopBits1, kFtParityNone), "FT_SetDataCharacteristics", kVocDataCharacteristics)) return e;
  if (int e = run(FT_SetFlowControl(h, kFtFlowRtsCts, 0x11, 0x13), "FT_SetFlowControl", kVocFlowControl)) return e;
  if (int e = run(FT_ClrRts(h), "FT_ClrRts", kVocClearRts)) return e;
  if (int e = run(FT_SetBaudRate(h, 460800), "FT_SetBaudRate", kVocBaudRate)) return e;
  if (int e = run(FT_SetLatencyTimer(h, 4), "FT_SetLatencyTimer", kVocLatency)) return e;
  if (int e = run(FT_SetUSBParameters(h, 1024, 1024), "FT_SetUSBParameters", kVocUsbParameters)) return e;
  if (int e = run(FT_SetTimeouts(h, 200, 100), "FT_SetTimeouts", kVocTimeouts)) return e;
  // A failed or short write returns Voc_Write's code, and the reply is then not read.
  const int written = Voc_Write(dev, kIdentityQuery, sizeof kIdentityQuery);
  if (written != static_cast<int>(sizeof kIdentityQuery)) return written;
  // Flow control is set a second time between the identity query and the read of its reply.
  if (int e = run(FT_SetFlowControl(h, kFtFlowRtsCts, 0x11, 0x13), "FT_SetFlowControl", kVocFlowControl)) return e;
  // A failed reply read still yields 0. A reply is printed twice: as hex bytes, then as text with
  // zero bytes shown as spaces.
  const int length = Voc_ReadPacket(dev);
  if (length > 0) {
    for (int k = 0; k < length; ++k) std::fprintf(dev.console, "rxpacket[%d]=0x%02x\n", k, dev.rx[static_cast<std::size_t>(k)]);
    for (int k = 0; k < length; ++k) std::fputc(dev.rx[static_cast<std::size_t>(k)] == 0 ? ' ' : dev.rx[static_cast<std::size_t>(k)], dev.console);
  }
  return 0;
}

// Empties the receive queue so the next read starts at a packet boundary.
void DropQueued(VocDevice& dev) {
  std::uint32_t queued = 0;
  std::uint8_t scrap[256];
  while (FT_GetQueueStatus(dev.handle, &queued) == kFtOk && queued > 0) {
    std::uint32_t got = 0;
    // Drains at most 256 bytes a pass until the queue reports empty. A failed read, or one that
    // got nothing, ends the loop so it cannot spin.
    if (FT_Read(dev.handle, scrap, std::min<std::uint32_t>(queued, sizeof scrap), &got) != kFtOk || got == 0) return;
  }
}

}  // namespace

// 160 samples at 8 kHz are zero-stuffed by 3 into 480 and filtered with 91 taps. The result is
// stuffed by 2 into 960 and filtered with 15 taps. Because the histories carry over, consecutive
// frames give the same samples as one convolution over the whole signal.
void Voc_Upsample(VocUpsampler& state, std::span<const double, kVocSpeechSamples> in,
                  std::span<double, kVocAudioSamples> out) {
  std::array<double, 3 * kVocSpeechSamples> stuffed{};
  for (std::size_t k = 0; k < in.size(); ++k) stuffed[3 * k] = in[k];
  std::array<double, 3 * kVocSpeechSamples> at24k{};
  FirWithHistory(kTaps91, state.history1, stuffed, at24k);
  std::array<double, kVocAudioSamples> stuffed2{};
  for (std::size_t k = 0; k < at24k.size(); ++k) stuffed2[2 * k] = at24k[k];
  FirWithHistory(kTaps15, state.history2, stuffed2, out);
}

// Only the low bit of each input byte counts. Bit k sets mask 0x80 >> (k % 8) in byte 6 + k/8, so
// bit 0 becomes 0x80 of byte 6 and bit 15 becomes 0x01 of byte 7.
std::array<std::uint8_t, kVocChannelPacketBytes> Voc_ChannelPacket(
    std::span<const std::uint8_t, kVocCodewordBits> bits) {
  std::array<std::uint8_t, kVocChannelPacketBytes> p{};
  std::copy(std::begin(kChannelHead), std::end(kChannelHead), p.begin());
  for (std::size_t k = 0; k < kVocCodewordBits; ++k) {
    if ((bits[k] & 1u) != 0) p[6 + k / 8] |= static_cast<std::uint8_t>(0x80u >> (k % 8));
  }
  p[24] = 0x2F;
  std::uint8_t check = 0;
  // The check byte is the XOR of bytes 1 to 24, so the start byte is not included.
  for (std::size_t k = 1; k < 25; ++k) check ^= p[k];
  p[25] = check;
  return p;
}

// frame_bits holds one bit per byte, and dibit d is bytes 2d and 2d+1. The highest dibit read is
// 862, so at least 1726 bytes must be readable. Bits come out in codeword order, 144 each.
void Voc_TakeVoiceBits(const std::uint8_t* frame_bits, std::span<std::uint8_t, kVocLduVoiceBits> voice) {
  std::size_t b = 0;
  for (const auto& runs : kVoiceRuns) {
    for (const DibitRun& r : runs) {
      for (unsigned d = r.first; d <= r.last; ++d) {
        voice[b++] = frame_bits[2 * d];
        voice[b++] = frame_bits[2 * d + 1];
      }
    }
  }
}

int Voc_Write(VocDevice& dev, const std::uint8_t* bytes, std::uint32_t n) {
  std::uint32_t written = 0;
  // A converter failure gives kVocWriteFailed and a short write gives kVocShortWrite. Each full
  // write is logged.
  if (Failed(dev, FT_Write(dev.handle, bytes, n, &written), "FT_Write")) return kVocWriteFailed;
  if (written != n) {
    std::fprintf(dev.console, "failed writing to device\n");
    return kVocShortWrite;
  }
  std::fprintf(dev.console, "[EX1 CHAN PKT] Successfully sent a %d  byte channel packet for DECODING\n",
               static_cast<int>(n));
  return static_cast<int>(n);
}

int Voc_ReadPacket(VocDevice& dev) {
  std::uint32_t got = 0;
  // The 4-byte header is read first, since it holds the body length.
  if (Failed(dev, FT_Read(dev.handle, dev.rx.data(), 4, &got), "FT_Read")) return kVocHeaderReadFailed;
  if (got < 4) {
    std::fprintf(dev.console, "failed to read packet header\n");
    return kVocShortHeader;
  }
  if (dev.rx[0] != kStartByte) {
    std::fprintf(dev.console, "expected to receive header byte\n");
    return kVocNoStartByte;
  }
  // The body length is big-endian in bytes 1 and 2 and does not count the header. For example,
  // 0x01 and 0x44 give 324, so the packet returns 328.
  const std::uint32_t length = static_cast<std::uint32_t>(dev.rx[1]) << 8 | dev.rx[2];
  std::fprintf(dev.console, "len=%d\n", static_cast<int>(length));
  // Checked before the body read, so the read never goes past rx's 1024 bytes. Emptying the queue
  // makes the next read start at a fresh packet.
  if (length > dev.rx.size() - 4) {
    std::fprintf(dev.console, "packet length %d does not fit the buffer\n", static_cast<int>(length));
    DropQueued(dev);
    return kVocLengthTooLong;
  }
  if (Failed(dev, FT_Read(dev.handle, dev.rx.data() + 4, length, &got), "FT_Read")) return kVocBodyReadFailed;
  if (got < length) {
    std::fprintf(dev.console, "failed to read the rest of packet (read %d, expected %d)\n", static_cast<int>(got),
                 static_cast<int>(length));
    return kVocShortBody;
  }
  std::fprintf(dev.console, "Successfully read  packet (read %d, expected %d)\n", static_cast<int>(got),
               static_cast<int>(length));
  return static_cast<int>(length + 4);
}

int Voc_Start(VocDevice& dev, bool option_enabled) {
  std::uint32_t count = 0;
  // A failed device-list call counts as no devices.
  if (FT_CreateDeviceInfoList(&count) != kFtOk) count = 0;
  PrintDevices(dev, count);
  dev.plugged_in = count > 0;
  if (!dev.plugged_in) {
    std::fprintf(dev.console, "\nNo vocoder installed!");
    return kVocNotPlugged;
  }
  const FT_STATUS opened = FT_Open(0, &dev.handle);
  if (opened != kFtOk) {
    char text[64];
    std::snprintf(text, sizeof text, "\nFailed to open! with errp %d....\n", static_cast<int>(opened));
    // The formatted message itself is passed as the call name, so it is printed inside
    // kFtdiFailed, and the open status is kept in dev.status.
    Failed(dev, opened, text);
    dev.handle = nullptr;
    return kVocOpenFailed;
  }
  // Flow control is set before Voc_Init. A failure here is only remembered until Voc_Init and
  // kControlA have gone out.
  const int flow_error =
      Failed(dev, FT_SetFlowControl(dev.handle, kFtFlowRtsCts, 0x11, 0x13), "FT_SetFlowControl")
          ? kVocFlowControl
          : 0;
  // The port settings' own failures are printed where they happen; only a
  // failed flow control ends the start.
  Voc_Init(dev);
  Voc_Write(dev, kControlA, sizeof kControlA);
  if (flow_error != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "\nFailed initialize vocoder [TX]! with err %d....\n", flow_error);
    // dev.status now holds whatever status the converter calls after the flow control recorded
    // last.
    std::fprintf(dev.console, kFtdiFailed, text, static_cast<unsigned>(dev.status));
    return flow_error;
  }
  // Reads the reply to kControlA. Its result, and those of the control B and C exchanges, do not
  // affect the return.
  Voc_ReadPacket(dev);
  // The reply must be at least eight bytes and start with kRateReply. When it doesn't, only the
  // message is left out, and the start still returns kVocOk.
  if (WriteAndRead(dev, kRateSetting) >= static_cast<int>(sizeof kRateReply) &&
      std::equal(std::begin(kRateReply), std::end(kRateReply), dev.rx.begin())) {
    std::fprintf(dev.console, "\n Vocoder Rate Index Set correctly");
  }
  WriteAndRead(dev, kControlB);
  WriteAndRead(dev, kControlC);
  std::fprintf(dev.console, "\n VOCODER ENABLED and PLUGGLED IN");
  std::fprintf(dev.console, "\n gIsVocoderOptionEnabled=%d", option_enabled ? 1 : 0);
  std::fprintf(dev.console, "\n gIsVocoderPluggedIn=%d", dev.plugged_in ? 1 : 0);
  std::fprintf(dev.console, "\n Playing MICROPHONE AUDIO tone through Speaker");
  return kVocOk;
}

int Voc_DecodeVoice(VocDevice& dev, const std::uint8_t* voice) {
  // With no open handle, for example after a start that found no device, nothing is sent and 0
  // frames are returned.
  if (dev.handle == nullptr) return 0;
  if (voice != nullptr) {
    for (std::size_t c = 0; c < kVocCodewords; ++c) {
      const auto packet = Voc_ChannelPacket(std::span<const std::uint8_t, kVocCodewordBits>(voice + c * kVocCodewordBits, kVocCodewordBits));
      std::uint32_t written = 0;
      const FT_STATUS s = FT_Write(dev.handle, packet.data(), kVocChannelPacketBytes, &written);
      // A failed or short write of one codeword is printed, and the remaining codewords are still
      // sent.
      if (s != kFtOk || written != kVocChannelPacketBytes) {
        std::fprintf(dev.console, "\n%d=FT_Write(,,,%d)", static_cast<int>(s), static_cast<int>(written));
      }
    }
  }
  int frames = 0;
  for (;;) {
    std::uint32_t queued = 0;
    const FT_STATUS q = FT_GetQueueStatus(dev.handle, &queued);
    if (q != kFtOk) {
      std::fprintf(dev.console, "\n%d=FT_GetQueueStatus()", static_cast<int>(q));
      return frames;
    }
    // Fewer bytes than a whole speech packet are left queued for a later call. This keeps each
    // read aligned to a packet.
    if (queued < kVocSpeechPacketBytes) return frames;
    std::uint32_t got = 0;
    const FT_STATUS r = FT_Read(dev.handle, dev.rx.data(), kVocSpeechPacketBytes, &got);
    if (r != kFtOk || got != kVocSpeechPacketBytes) {
      std::fprintf(dev.console, "\n%d=FT_Read(,,,%d)", static_cast<int>(r), static_cast<int>(got));
      return frames;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(dev.rx[1]) << 8 | dev.rx[2];
    // A speech packet needs the start byte, the speech type and a length of exactly 324 (328 bytes
    // in all).
    if (dev.rx[0] != kStartByte || dev.rx[3] != kTypeSpeech || length != kVocSpeechPayloadBytes) {
      // Not where a speech packet starts: drop what is queued and start
      // again at the next packet.
      std::fprintf(dev.console, "\nspeech packet expected, got length %d type %d: resynchronising",
                   static_cast<int>(length), dev.rx[3]);
      DropQueued(dev);
      return frames;
    }
    std::array<double, kVocSpeechSamples> speech{};
    for (std::size_t k = 0; k < kVocSpeechSamples; ++k) {
      // Each sample is big-endian signed 16-bit, starting at byte 6, and the 160 samples end at
      // byte 325. Scaling by 1/32768 maps 8000 to about 0.244.
      const auto v = static_cast<std::int16_t>(dev.rx[6 + 2 * k] << 8 | dev.rx[7 + 2 * k]);
      speech[k] = v / 32768.0;
    }
    std::array<double, kVocAudioSamples> audio{};
    Voc_Upsample(dev.upsampler, speech, audio);
    // The frame is counted even when no sink is bound.
    if (dev.sink != nullptr) dev.sink(audio.data(), static_cast<int>(kVocAudioSamples));
    ++frames;
  }
}

void Voc_HoldFrame(VocHeldLdus& held, const std::uint8_t* frame, std::uint32_t nBits) {
  // Null frames, frames shorter than kMaxFrameBits, and frames arriving once four LDUs are held
  // are all ignored.
  if (frame == nullptr || nBits < kMaxFrameBits || held.count >= kVocHeldLdus) return;
  std::uint32_t duid = 0;
  // The DUID is read MSB-first from frame bits 60 up to kNidEnd and compared with the LDU1 and
  // LDU2 values.
  for (std::uint32_t b = 60; b < kNidEnd; ++b) duid = (duid << 1) | (frame[b] & 1u);
  if (duid != static_cast<std::uint32_t>(Duid::kLdu1) && duid != static_cast<std::uint32_t>(Duid::kLdu2)) return;
  Voc_TakeVoiceBits(frame, held.voice[held.count++]);
}

int Voc_Service(VocService& service, bool option_enabled) {
  // With the option off or the chip not started, held LDUs are dropped unsent, so they never pile
  // up.
  if (!option_enabled || !service.ready) {
    service.held.count = 0;
    return 0;
  }
  int frames = 0;
  for (std::uint32_t k = 0; k < service.held.count; ++k) {
    frames += Voc_DecodeVoice(service.dev, service.held.voice[k].data());
  }
  // With nothing held, one call without voice still collects speech packets left queued from
  // earlier sends.
  if (service.held.count == 0) frames += Voc_DecodeVoice(service.dev, nullptr);
  service.held.count = 0;
  return frames;
}

namespace {

// This process's vocoder, made at its first use on the receive thread.
VocService& ProcessVocoder() {
  // A function-local static, made on the first call; the three glue functions below all share it.
  static VocService service;
  return service;
}

bool VocoderOptionEnabled() {
  // Reads the front end's option byte with an atomic load. It is false when the shared section is
  // not attached.
  return g_shared.attached() && std::atomic_ref<std::uint8_t>(g_shared->tx.vocoder_option).load() != 0;
}

}  // namespace

void P25_VocStartOnce() {
  VocService& s = ProcessVocoder();
  if (s.start_ran) return;
  // Set before the start, so a start that failed is not tried again.
  s.start_ran = true;
  s.ready = Voc_Start(s.dev, VocoderOptionEnabled()) == kVocOk;
  // The sink is bound only after a successful start; until then the device has no sink.
  if (s.ready) s.dev.sink = opt::Opt_BindSharedDataEntry<opt::ExtWriteDemodDataFn>(opt::kExtWriteDemodData);
}

void P25_VocOfferFrame(const std::uint8_t* frame, std::uint32_t nBits) {
  VocService& s = ProcessVocoder();
  // Frames offered before the start, or after a failed one, are dropped.
  if (s.ready) Voc_HoldFrame(s.held, frame, nBits);
}

// Reads the option afresh on each call, so turning it off drops any LDUs already held.
void P25_VocService() { Voc_Service(ProcessVocoder(), VocoderOptionEnabled()); }

}  // namespace p25
