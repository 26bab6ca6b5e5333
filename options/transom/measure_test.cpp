// The receiver's measurements on a packet placed in the stream by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "options/transom/generator.h"
#include "options/transom/loopback_signal.h"
#include "options/transom/transom_frame.h"

namespace transom {
namespace {

// A packet at 16000 symbols/s opening with the sync sequence, its burst at
// `at` pairs of a stream of four receive blocks.
std::vector<IqPair> PacketAt(int at) {
  std::vector<std::uint8_t> bits(400);
  for (int k = 0; k < kSyncSymbols; ++k) {
    const int v = kSyncSteps[static_cast<std::size_t>(k)];
    bits[2 * k] = v < 0;
    bits[2 * k + 1] = std::abs(v) == 3;
  }
  for (std::size_t k = 2 * kSyncSymbols; k < bits.size(); ++k) bits[k] = (k * 7) % 3 == 0;
  std::vector<double> wi(kMaxWaveSamples), wq(kMaxWaveSamples);
  const int length = Transom_ModulatePattern(bits.data(), static_cast<int>(bits.size()), true, wi.data(), wq.data());
  std::vector<IqPair> sent(static_cast<std::size_t>(length));
  for (int k = 0; k < length; ++k) {
    sent[k] = IqPair{static_cast<std::int16_t>(std::lround(wi[k] * 10000)),
                     static_cast<std::int16_t>(std::lround(wq[k] * 10000))};
  }
  const std::vector<IqPair> burst = testing::To208k(sent);
  std::vector<IqPair> stream(static_cast<std::size_t>(at), IqPair{0, 0});
  stream.insert(stream.end(), burst.begin(), burst.end());
  stream.resize(4 * iq_stream::kRxBlockPairs);
  return stream;
}

// A sync whose first symbols lie up to 415 samples back in the previous
// block is found; the eye takes the symbols whose window lies in the kept
// samples and nothing from before them.
TEST(TransomMeasure, EyeOfASyncFoundFarBackInThePreviousBlock) {
  Opt_DllAttach(1);
  TransomShared& s = g_shared.get();
  // Bursts at these offsets put the first decided symbol of the third block
  // from the sync found in it 414 to 400 samples before its first sample.
  for (int at = 9565; at <= 9579; at += 2) {
    SCOPED_TRACE(at);
    const std::vector<IqPair> stream = PacketAt(at);
    Transom_RxInit(s.rx);
    s.rx.rate16k = 1;
    g_process.receiver.RequestRestart();
    for (std::size_t b = 0; b < 4; ++b) {
      g_process.receiver.Block(s.rx, g_process.measure, &stream[b * iq_stream::kRxBlockPairs], iq_stream::kRxBlockPairs,
                               b * iq_stream::kRxBlockPairs);
    }
    EXPECT_EQ(s.rx.eye_fresh, 1);
    // The smoothed discriminator stays within +-10.4 units of 10 kHz.
    for (double v : s.rx.eye) EXPECT_LT(std::fabs(v), 110000.0);
  }
  Transom_RxInit(s.rx);
}

}  // namespace
}  // namespace transom
