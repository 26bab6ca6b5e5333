// The generator's output through the receive side of the library: 48000
// pairs/s interpolated to the receive rate of 208000 pairs/s and fed to the
// receive chain, which must measure the deviation the modulation defines,
// decode the frames the parameters built and count no bit errors.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "options/common/dsp_polyphase.h"
#include "options/p25/frame_lines_test_helper.h"
#include "options/p25/frame_sync.h"
#include "options/p25/rx_chain.h"
#include "options/p25/rx_cqpsk.h"
#include "options/p25/tx_frame_builder.h"
#include "options/p25/tx_test_fixture.h"

namespace p25 {
namespace {

// 48000 -> 208000 pairs/s: interpolate by 13, keep one in 3. Blackman-window
// low-pass at 624000/s, cut-off 12 kHz, 520 taps summing to 13.
constexpr std::uint32_t kUp = 13;
constexpr std::uint32_t kDown = 3;
// 520 taps over 13 phases give each phase 40 taps, the second size of UpStore.
constexpr std::uint32_t kUpTaps = 520;
using UpStore = opt::Dsp_PolyphaseStore<kUp, kUpTaps / kUp>;

// A Blackman-windowed sinc; t is measured from the middle, 259.5, so the taps are symmetric.
std::vector<double> UpPrototype() {
  std::vector<double> h(kUpTaps);
  double sum = 0.0;
  for (std::uint32_t n = 0; n < kUpTaps; ++n) {
    const double t = n - (kUpTaps - 1) / 2.0;
    // The cut-off as a fraction of the 624000/s rate, doubled so that the sinc argument x counts
    // in half-cycles.
    const double x = 2 * 12000.0 / 624000.0 * t;
    const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double w = 2 * std::numbers::pi * n / (kUpTaps - 1);
    h[n] = sinc * (0.42 - 0.5 * std::cos(w) + 0.08 * std::cos(2 * w));
    sum += h[n];
  }
  // Scaling the sum to 13 makes up for the 12 zeros inserted between inputs, so a constant input
  // comes out at about its own level.
  for (double& v : h) v *= kUp / sum;
  return h;
}

// The DUIDs of the frames the decoder offered.
std::vector<int>* g_offered = nullptr;
// The frame holds one bit per byte; bits 60 to 63, first bit highest, form the DUID, so 0,1,0,1
// gives 5.
void NoteOffer(const std::uint8_t* frame, std::uint32_t) {
  int duid = 0;
  for (int b = 60; b < 64; ++b) duid = (duid << 1) | frame[b];
  g_offered->push_back(duid);
}

// Points at the fixture's bits_ from SetUp onward; KeepBits appends every bit the receiver hands
// it.
std::vector<std::uint8_t>* g_bits = nullptr;
void KeepBits(const std::uint8_t* bits, std::uint32_t n) { g_bits->insert(g_bits->end(), bits, bits + n); }

class Loopback : public p25_test::Generator {
 protected:
  // Both channels use the same prototype, each with its own store; the sync reference is filled
  // before the receive state is reset.
  void SetUp() override {
    Generator::SetUp();
    const auto prototype = UpPrototype();
    ASSERT_TRUE(opt::Dsp_FirInit(up_i_->Ref(), kUp, prototype.data(), kUpTaps, kDown));
    ASSERT_TRUE(opt::Dsp_FirInit(up_q_->Ref(), kUp, prototype.data(), kUpTaps, kDown));
    Rx_FillSyncReference(shared_->rx);
    Rx_ResetState(shared_->rx);
    g_bits = &bits_;
  }

  // Runs `seconds` of the generator through the receiver, 3200 pairs at a
  // time; the received bits collect in bits_.
  void Run(double seconds) {
    // 15 blocks of 3200 pairs make one second at 48000 pairs/s.
    const int blocks = static_cast<int>(seconds * 15);
    std::vector<double> i(3200), q(3200), wide_i(14000), wide_q(14000);
    std::vector<IqPair> wide(14000);
    for (int b = 0; b < blocks; ++b) {
      const auto pairs = Fetch(3200);
      for (std::size_t k = 0; k < pairs.size(); ++k) {
        i[k] = pairs[k].I;
        q[k] = pairs[k].Q;
      }
      // 3200 pairs times 13 / 3 is about 13867, which fits the 14000-pair buffers.
      const std::uint32_t n =
          opt::Dsp_Resample(up_i_->Ref(), up_q_->Ref(), i.data(), q.data(), 3200, wide_i.data(), wide_q.data());
      ASSERT_GT(n, 13800u);
      for (std::uint32_t k = 0; k < n; ++k) {
        // Scaling by 0.3 brings pairs of magnitude about 29490 down to about 8850, well inside
        // int16.
        wide[k] = IqPair{static_cast<std::int16_t>(std::lround(wide_i[k] * 0.3)),
                         static_cast<std::int16_t>(std::lround(wide_q[k] * 0.3))};
      }
      // The last chunk of a block can be shorter than kRxBlockPairs.
      for (std::uint32_t at = 0; at < n; at += opt::kRxBlockPairs) {
        const std::uint32_t count = std::min(opt::kRxBlockPairs, n - at);
        const std::uint32_t m = Rx_ResampleBlock(shared_->rx, *work_, wide.data() + at, count);
        // The analysis uses the carrier offset measured so far, before Rx_ProcessBlock updates it.
        shared_->rx.modulation_figure =
            Rx_CqpskAnalyse(*cqpsk_, shared_->rx, work_->i, work_->q, m, shared_->rx.rf.carrier_offset_hz);
        Rx_ProcessBlock(shared_->rx, *work_, shared_->flags, m, KeepBits);
      }
    }
  }

  std::unique_ptr<UpStore> up_i_ = std::make_unique<UpStore>();
  std::unique_ptr<UpStore> up_q_ = std::make_unique<UpStore>();
  std::unique_ptr<RxBlockWork> work_ = std::make_unique<RxBlockWork>();
  std::unique_ptr<CqpskState> cqpsk_ = std::make_unique<CqpskState>();
  std::vector<std::uint8_t> bits_;
};

TEST_F(Loopback, C4fmToneMeasuresItsDeviationAndDecodesTheBuiltFrames) {
  ASSERT_TRUE(P25_ConfigureSlot(*shared_, kSlotNac, "2a5"));
  P25_ConfigGenerator(*shared_, kGenModePattern, 0, kModC4fm, kPlayRepeat);
  Run(3.0);
  const opt::RFMeasurements& rf = shared_->rx.rf;
  std::printf("C4FM: deviation %.1f Hz, FSK error %.3f %%, offset %.2f Hz\n", rf.deviation_hz,
              rf.fsk_error_percent, rf.carrier_offset_hz);
  // A steady +3 deviates 3 x 600 Hz.
  EXPECT_NEAR(rf.deviation_hz, 1800.0, 18.0);
  EXPECT_LT(rf.fsk_error_percent, 1.0);
  EXPECT_NEAR(rf.carrier_offset_hz, 0.0, 5.0);

  opt::Shm_Queue queue;
  opt::Shm_QueueCreate(&queue, "Global\\P25_frame_decode", 255, 16);
  ASSERT_NE(queue.view, nullptr);
  std::vector<int> offered;
  g_offered = &offered;
  const auto lines = p25_test::DecodedLines(bits_, queue, NoteOffer);
  // 3 s hold 8 superframe halves; the receiver settles within the first.
  EXPECT_GE(offered.size(), 12u);
  // Only DUIDs 5 and 10 may appear.
  EXPECT_EQ(std::set<int>(offered.begin(), offered.end()), (std::set<int>{5, 10}));
  // Characters 10 to 16 of each line must carry the NAC configured above.
  for (const std::string& line : lines) EXPECT_EQ(line.substr(10, 7), ",2A5,A,") << line;
  EXPECT_GE(lines.size(), 6u);
}

TEST_F(Loopback, C4fmStandardPatternHasNoBitErrors) {
  P25_ConfigGenerator(*shared_, kGenModePattern, 2, kModC4fm, kPlayRepeat);
  // Bit errors are counted only after this first run, once the timing has settled.
  Run(1.2);  // the receiver's timing settles
  ASSERT_TRUE(opt::Ber_LoadReference(shared_->rx.ber, shared_->data_files[2].text, 0));
  shared_->rx.ber.enabled = 1;
  Run(2.0);
  double counted = 0;
  // ring_bits holds the bits counted; at least 8000 show that counting took place.
  for (double b : shared_->rx.ber.ring_bits) counted += b;
  EXPECT_GE(counted, 8000.0);
  EXPECT_EQ(opt::Ber_Percent(shared_->rx.ber), 0.0);
}

TEST_F(Loopback, PhaseModulationsReadASmallModulationError) {
  // C4FM is no phase modulation: the analysis reads it far off.
  const struct {
    std::int32_t modulation;
    double low, high;
  } cases[] = {{kModLsm, 0.0, 5.0}, {kModCqpsk, 0.0, 5.0}, {kModC4fm, 10.0, 100.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modulation);
    // Running the set-up again gives each case fresh interpolators and a fresh receive state.
    SetUp();
    P25_ConfigGenerator(*shared_, kGenModePattern, 2, c.modulation, kPlayRepeat);
    Run(2.0);
    std::printf("modulation %d: error %.2f %%\n", c.modulation, shared_->rx.modulation_figure);
    EXPECT_GT(shared_->rx.modulation_figure, c.low);
    EXPECT_LT(shared_->rx.modulation_figure, c.high);
  }
}

}  // namespace
}  // namespace p25
