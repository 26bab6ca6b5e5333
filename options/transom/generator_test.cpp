// The packet waveforms and their playback, on the generator's own record.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "options/transom/generator.h"
#include "options/transom/transom_frame.h"

namespace transom {
namespace {

// Burst lengths: taps + (symbols + 1) x samples per symbol, held to the
// 3200-sample waveform.
TEST(TransomGenerator, BurstLengthFollowsTheClosedForm) {
  struct Case {
    int bits;
    int rate16k;
    int samples;
  };
  const Case cases[] = {
      {200, 0, 727},    // 100 symbols at 8000 symbols/s
      {200, 1, 370},    // 67 + 3 x 101
      {2000, 0, 3199},  // 1000 symbols cut to the 512 that fit
      {2000, 1, 3070},  // 67 + 3 x 1001
      {1, 0, 127},      // no whole symbol: the first point alone
  };
  std::vector<std::uint8_t> bits(2000, 1);
  std::vector<double> wi(kMaxWaveSamples), wq(kMaxWaveSamples);
  for (const Case& c : cases) {
    EXPECT_EQ(Transom_ModulatePattern(bits.data(), c.bits, c.rate16k != 0, wi.data(), wq.data()), c.samples)
        << c.bits << " bits, rate " << c.rate16k;
  }
}

// Each packet's burst opens its 2400-sample period and zero pairs fill the
// rest; the packets follow in turn.
TEST(TransomGenerator, PlaysOnePacketPerPeriod) {
  auto tx = std::make_unique<TransomTxShared>();
  const int symbols[kPackets] = {100, 50, 30, 20};
  for (int p = 0; p < kPackets; ++p) {
    std::vector<std::uint8_t> bits(2 * symbols[p]);
    for (std::size_t k = 0; k < bits.size(); ++k) bits[k] = static_cast<std::uint8_t>((k * 7 + p) % 3 == 0);
    tx->wave_length[p] = Transom_ModulatePattern(bits.data(), static_cast<int>(bits.size()), false, tx->wave_i[p],
                                                 tx->wave_q[p]);
  }
  tx->packet_count = kPackets;
  tx->ready = 1;
  tx->on = 1;
  std::vector<IqPair> out(5 * kPacketPeriod);
  Transom_TxFeed(*tx, out.data(), static_cast<std::uint32_t>(out.size()));
  for (int period = 0; period < 5; ++period) {
    const int p = period % kPackets;
    const int length = 121 + 6 * (symbols[p] + 1);
    const IqPair* at = &out[static_cast<std::size_t>(period * kPacketPeriod)];
    int last_nonzero = -1;
    for (int k = 0; k < kPacketPeriod; ++k) {
      if (at[k].I != 0 || at[k].Q != 0) last_nonzero = k;
    }
    EXPECT_LT(last_nonzero, length) << "period " << period;
    EXPECT_GT(last_nonzero, length - 70) << "period " << period;
    // Full scale: the burst's points reach about 14843.
    int peak = 0;
    for (int k = 0; k < length; ++k) peak = std::max({peak, std::abs(int{at[k].I}), std::abs(int{at[k].Q})});
    EXPECT_GT(peak, 12000);
    EXPECT_LT(peak, 20000);
  }
}

}  // namespace
}  // namespace transom
