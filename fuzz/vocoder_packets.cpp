// The P25 vocoder's packet reader: the converter's receive queue holds the
// input, and the reader takes packets off it: the identity packet of the
// start, single packets, and the speech packets of each LDU (up-sampled for
// the audio queue). The converter is this file's own: every call the
// reader makes reads from or answers for the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "options/p25/p25_frame.h"
#include "options/p25/vocoder.h"

// The option's shared section, which the reader's source names: left
// unattached here, as before the option's start (the rest of the option is
// not linked).
namespace p25 {
constinit plat::SharedSection<P25Shared> g_shared;
}  // namespace p25

namespace {

struct Converter {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  int token = 0;
};
Converter g_converter;

bool g_sink_called = false;
int Sink(const double* samples, int count) {
  if (samples == nullptr || count != static_cast<int>(p25::kVocAudioSamples)) std::abort();
  g_sink_called = true;
  return 0;
}

}  // namespace

// The converter calls the reader makes.
namespace plat {
FT_STATUS FT_CreateDeviceInfoList(std::uint32_t* count) {
  *count = 1;
  return kFtOk;
}
FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* count) {
  if (*count > 0) {
    list[0] = {};
    std::snprintf(list[0].Description, sizeof list[0].Description, "fuzz");
    *count = 1;
  }
  return kFtOk;
}
FT_STATUS FT_Open(int, FT_HANDLE* handle) {
  *handle = &g_converter.token;
  return kFtOk;
}
FT_STATUS FT_Close(FT_HANDLE) { return kFtOk; }
FT_STATUS FT_SetFlowControl(FT_HANDLE, std::uint16_t, std::uint8_t, std::uint8_t) { return kFtOk; }
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE, std::uint8_t, std::uint8_t, std::uint8_t) { return kFtOk; }
FT_STATUS FT_SetRts(FT_HANDLE) { return kFtOk; }
FT_STATUS FT_ClrRts(FT_HANDLE) { return kFtOk; }
FT_STATUS FT_SetBaudRate(FT_HANDLE, std::uint32_t) { return kFtOk; }
FT_STATUS FT_SetLatencyTimer(FT_HANDLE, std::uint8_t) { return kFtOk; }
FT_STATUS FT_SetUSBParameters(FT_HANDLE, std::uint32_t, std::uint32_t) { return kFtOk; }
FT_STATUS FT_SetTimeouts(FT_HANDLE, std::uint32_t, std::uint32_t) { return kFtOk; }
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, std::uint32_t size, std::uint32_t* returned) {
  if (handle != &g_converter.token) return kFtInvalidHandle;
  const std::size_t n = std::min<std::size_t>(size, g_converter.size - g_converter.pos);
  if (n > 0) std::memcpy(buffer, g_converter.data + g_converter.pos, n);
  g_converter.pos += n;
  *returned = static_cast<std::uint32_t>(n);
  return kFtOk;
}
FT_STATUS FT_Write(FT_HANDLE handle, const void*, std::uint32_t size, std::uint32_t* written) {
  if (handle != &g_converter.token) return kFtInvalidHandle;
  *written = size;
  return kFtOk;
}
FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, std::uint32_t* rx_bytes) {
  if (handle != &g_converter.token) return kFtInvalidHandle;
  *rx_bytes = static_cast<std::uint32_t>(g_converter.size - g_converter.pos);
  return kFtOk;
}
}  // namespace plat

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* const console = std::fopen("/dev/null", "w");
  if (size == 0) return 0;
  const std::uint8_t plan = data[0];
  g_converter = {data + 1, size - 1, 0, 0};
  p25::VocDevice dev;
  dev.console = console;
  dev.sink = Sink;
  // Bits 0-1: the start (with its identity packet) or an open handle;
  // the rest: which call takes each next packet.
  if ((plan & 3) == 0) {
    p25::Voc_Start(dev, true);
  } else {
    plat::FT_Open(0, &dev.handle);
  }
  static std::uint8_t voice[p25::kVocLduVoiceBits];
  for (unsigned turn = 0; g_converter.pos < g_converter.size && turn < 64; ++turn) {
    const std::size_t before = g_converter.pos;
    const bool single = ((plan >> (2 + turn % 6)) & 1) != 0;
    if (single) {
      const int length = p25::Voc_ReadPacket(dev);
      if (length > static_cast<int>(dev.rx.size())) std::abort();
    } else {
      g_sink_called = false;
      const int frames = p25::Voc_DecodeVoice(dev, (turn & 1) != 0 ? voice : nullptr);
      if (frames < 0 || (frames > 0) != g_sink_called) std::abort();
    }
    if (g_converter.pos == before) break;  // nothing more taken: the reader waits for more
  }
  return 0;
}
