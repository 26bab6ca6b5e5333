// The ACSES UDP slot interface: the datagrams the outside equipment sends
// (slot polls and packet reports), each into the interface's zeroed
// 154-byte receive buffer and handled as the interface thread hands them
// over, with the slot statistics read back now and then. The first byte
// sets the reply settings; then each datagram is its length byte and bytes.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "fuzz/fuzz_input.h"
#include "options/common/rx_kernels.h"
#include "platform/fft.h"
#include "options/gunwale/gunwale_frame.h"
#include "options/gunwale/slot_interface.h"

// The receive kernels and the platform's FFT are written for g++ alone
// (vector shuffles) and serve the option's receiver, which no datagram
// reaches: here they stop the target if anything ever calls them.
namespace plat {
void FftFromBitReversed(double*, double*, unsigned) { std::abort(); }
}  // namespace plat
namespace opt {
bool Dsp_SymmetricFirPairs(const double*, std::size_t, double*, double*, const IqPair*, std::size_t, double*,
                           double*) {
  std::abort();
}
void Dsp_FastPhasesPlanar(const double*, const double*, double*, std::size_t) { std::abort(); }
bool Dsp_SymmetricFirPairsSingle(const double*, std::size_t, double*, double*, const IqPair*, std::size_t, double*,
                                 double*) {
  std::abort();
}
void Dsp_FastPhasesSingle(const double*, const double*, double*, std::size_t) { std::abort(); }
}  // namespace opt

namespace {

using namespace gunwale;

void ReadStatistics() {
  float pct48[kSlots] = {};
  std::uint32_t bad = 0, good = 0, windows = 0;
  int lost = 0;
  float pct_bad = 0, pct_bit_err = 0;
  Acses_SlotMap(0, pct48, static_cast<char>(kSlots), &bad, &good, &lost, &windows, &pct_bad, &pct_bit_err);
  for (float p : pct48) {
    if (std::isnan(p)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The section as the option creates it (it is too large for the stack).
  static const bool attached =
      g_shared.Attach("FuzzAcses" + std::to_string(::getpid()), [](GunwaleShared& s) { Gunwale_InitShared(s); });
  if (!attached) std::abort();
  fuzz::Cursor in(data, size);
  Acses_SlotMap(-1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  const std::uint8_t settings = in.Byte();
  {
    std::lock_guard lock(g_process.udp_lock);
    g_process.udp.replies_on = settings & 1;
    g_process.udp.answered_parity = (settings >> 1) & 1;
    g_process.udp.slot_share = (settings & 0x0C) == 0 ? 100 : (settings & 0x0C) == 4 ? 50 : 25;
  }
  while (in.RestSize() > 0) {
    const std::size_t length = in.Byte() % (kReplyBytes + 1);
    std::uint8_t d[kReplyBytes] = {};
    for (std::size_t k = 0; k < length; ++k) d[k] = in.Byte();
    if (d[0] == 0x00 && length == 1) {
      ReadStatistics();  // takes the interface's lock itself
      continue;
    }
    std::lock_guard lock(g_process.udp_lock);
    if (length == kPollBytes && d[0] == kPollMark) {
      const int slot = d[6];
      if (Acses_Answers(slot)) {
        std::uint8_t reply[kReplyBytes];
        Acses_BuildSlotReply(slot, reply);
        ++g_process.udp.reply_sequence;
      } else {
        std::uint8_t status[kStatusBytes];
        Acses_BuildStatus(slot, status);
      }
    } else if (d[0] == kReportMark) {
      Acses_HandleReport(d);
    }
  }
  ReadStatistics();
  return 0;
}
