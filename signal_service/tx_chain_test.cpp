// The transmit chain on the simulated card: what the card receives from the
// option library, the stream, the carrier and the analogue modulators.
#include "signal_service/params.h"
#include "signal_service/run_states.h"
#include "signal_service/tx_chain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/card_sim.h"
#include "platform/module.h"
#include "platform/shared_data/sheave_data.h"
#include "signal_service/card_access.h"
#include "signal_service/circ_buf.h"
#include "signal_service/dma.h"
#include "signal_service/param_ids.h"
#include "signal_service/playback.h"
#include "signal_service/selectors.h"
#include "signal_service/service.h"
#include "signal_service/sim_loopback.h"
#include "signal_service/test_support.h"

namespace sheave {
namespace {


using testing_support::kChainOption;
constexpr double kPi = 3.141592653589793;

IqPair PairOf(std::uint32_t word) {
  return IqPair{static_cast<std::int16_t>(word & 0xFFFFu), static_cast<std::int16_t>(word >> 16)};
}

// The unmodulated carrier: I at 0.9 of full scale (29490), Q 0.
bool IsCarrier(const IqPair& p) { return p.I == 29490 && p.Q == 0; }

// Power of `f_hz` in the card's pairs (240000 per second), from `from` on.
double ToneLevel(const std::vector<IqPair>& pairs, double f_hz, std::size_t from) {
  std::complex<double> sum = 0.0;
  for (std::size_t k = from; k < pairs.size(); ++k) {
    const double w = -2.0 * kPi * f_hz * static_cast<double>(k) / kCardTxRate;
    sum += std::complex<double>(pairs[k].I, pairs[k].Q) * std::polar(1.0, w);
  }
  return std::abs(sum) / static_cast<double>(pairs.size() - from);
}

class TxCard : public testing_support::ChainOnCardTest<TxChain> {
 protected:
  void SetUp() override {
    ChainOnCardTest::SetUp();
    if (HasFatalFailure()) return;
    Ext_Write_Test_Lib_Path("");
    LoadTestLibrary();
  }

  void BindOption() {
    Ext_Write_Test_Lib_Path(kChainOption.c_str());
    LoadTestLibrary();
    plat::ModuleHandle module = plat::LoadModule(kChainOption);
    ASSERT_NE(module, nullptr);
    set_tx_ = plat::BindEntryAs<void (*)(int, int, int, double)>(module, "ChainOption_SetTx");
    tx_calls_ = plat::BindEntryAs<int (*)()>(module, "ChainOption_TxCalls");
    tx_last_count_ = plat::BindEntryAs<std::uint32_t (*)()>(module, "ChainOption_TxLastCount");
    // The library stays loaded: its counts start again for each test.
    const auto reset = plat::BindEntryAs<void (*)()>(module, "ChainOption_Reset");
    ASSERT_NE(reset, nullptr);
    reset();
  }

  // Sends one block; answers what the card received.
  std::vector<IqPair> Send() {
    EXPECT_EQ(chain_.ProcessBlock(), 0);
    std::vector<IqPair> pairs;
    for (std::uint32_t word : cardkit::sim::LastTransmitWords()) pairs.push_back(PairOf(word));
    EXPECT_EQ(pairs.size(), kCardBlockPairs);
    return pairs;
  }

  // Queues `count` modulating samples of value `x` in the shared-data library.
  static void QueueModulation(double x, unsigned count) {
    std::vector<double> samples(count, x);
    Ext_Write_Mod_Data(samples.data(), &count);
  }

  void (*set_tx_)(int, int, int, double) = nullptr;
  int (*tx_calls_)() = nullptr;
  std::uint32_t (*tx_last_count_)() = nullptr;
};

TEST_F(TxCard, LibraryResultsDecideWhichPairsAreCarrier) {
  struct Case {
    const char* name;
    bool bind;
    int result, fill, count_back;
    std::uint32_t first_carrier;  // first source pair holding the carrier
  };
  const Case cases[] = {
      {"unbound", false, 0, -1, -1, 0},
      {"full block", true, 0, -1, -1, kTxBlockPairs},
      {"2 with 1000 of 3200", true, 2, 1000, 1000, 1000},
      {"2 writing back more than asked", true, 2, -1, 90000, kTxBlockPairs},
      {"error 1", true, 1, -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bind) {
      BindOption();
      set_tx_(c.result, c.fill, c.count_back, 0.0);
    }
    const std::vector<IqPair> card = Send();
    const IqPair* source = chain_.SourcePairs();
    for (std::uint32_t k = 0; k < kTxBlockPairs; ++k) {
      if (k >= c.first_carrier) {
        ASSERT_TRUE(IsCarrier(source[k])) << k;
      } else {
        ASSERT_EQ(source[k].I, 1000 + static_cast<int>(k)) << k;
      }
    }
    // The card gets 16000 pairs, interpolated from the 3200: a carrier tail
    // settles on the carrier within the filter's ripple and residual images.
    if (c.first_carrier == 0) {
      EXPECT_NEAR(card.back().I, 29490, 0.02 * 29490);
    }
    for (const IqPair& p : card) {
      ASSERT_GE(p.I, -32767);
      ASSERT_GE(p.Q, -32767);
    }
  }
}

TEST_F(TxCard, CarrierFromAClearedFilterIsHeldAtFullScaleNotWrapped) {
  // The interpolation filter overshoots a step by about 23 %: 29490 would
  // reach 36361 and wrap to a negative sample.
  const std::vector<IqPair> card = Send();
  int largest = 0;
  for (const IqPair& p : card) {
    ASSERT_GE(p.I, 0);
    largest = std::max(largest, static_cast<int>(p.I));
  }
  EXPECT_EQ(largest, 32767);
}

TEST_F(TxCard, StreamSupplyingTheWholeBlockStillCallsTheLibraryWithZero) {
  BindOption();
  set_tx_(0, -1, -1, 0.0);
  CircBuf* stream = VLB_Get_Stream_Ptr();
  ASSERT_EQ(CircBufOpen(stream, kVlbStreamCapacity, sizeof(IqPair), kCircNoTimeout, kVlbStreamName), kCircOk);
  VLB_Set_ConfigTx(1);
  std::vector<IqPair> pairs(kTxBlockPairs, IqPair{0, 500});
  ASSERT_EQ(CircBufWrite(kTxBlockPairs, stream, pairs.data()), kCircOk);
  Send();
  EXPECT_EQ(tx_calls_(), 1);
  EXPECT_EQ(tx_last_count_(), 0u);
  // The stream's pairs, brought to the fixed level.
  EXPECT_EQ(chain_.SourcePairs()[kTxBlockPairs - 1].Q, 29490);
  VLB_Set_ConfigTx(0);
  CircBufFree(stream);
}

// In simulation no card takes the block: the capture file gets each I/Q
// block's source pairs (the library's, at 48000 per second), emptied at
// open; analogue blocks are not I/Q and are left out.
TEST_F(TxCard, SimulationCapturesTheStreamedSourcePairs) {
  const std::string file = ::testing::TempDir() + "tx_capture_" + std::to_string(::getpid()) + ".bin";
  { std::FILE* old = std::fopen(file.c_str(), "wb"); std::fputs("stale", old); std::fclose(old); }
  BindOption();
  set_tx_(0, -1, -1, 0.0);
  State().Simulation = 1;
  ASSERT_TRUE(chain_.CaptureTo(file.c_str()));
  EXPECT_EQ(chain_.ProcessBlock(), 0);
  EXPECT_EQ(chain_.ProcessBlock(), 0);
  SetParameter(PARAM_TEST_MODE_DATA, 1);
  EXPECT_EQ(chain_.ProcessBlock(), 0);
  SetParameter(PARAM_TEST_MODE_DATA, 0);
  ASSERT_TRUE(chain_.CaptureTo(nullptr));
  State().Simulation = 0;
  std::FILE* in = std::fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::vector<IqPair> pairs(3 * kTxBlockPairs);
  pairs.resize(std::fread(pairs.data(), sizeof(IqPair), pairs.size(), in));
  std::fclose(in);
  std::remove(file.c_str());
  ASSERT_EQ(pairs.size(), 2 * kTxBlockPairs);
  for (std::uint32_t k : {0u, kTxBlockPairs - 1}) {
    EXPECT_EQ(pairs[k].I, 1000 + static_cast<int>(k));
    EXPECT_EQ(pairs[kTxBlockPairs + k].I, 1000 + static_cast<int>(k));
  }
  EXPECT_FALSE(chain_.CaptureTo("/nonexistent-folder/tx.bin"));
}

// The RF loop-back of the simulation: the library's transmitted tone comes
// back in the simulated receive block at 208,000 pairs per second, added to
// the receive samples, at the set attenuation, from the receive stream's
// place when it was sent.
TEST_F(TxCard, SimulationLoopsTheTransmittedPairsBackToTheReceiver) {
  BindOption();
  set_tx_(0, -1, -1, 5000.0);  // a complex 5 kHz tone at 48000 per second, 20000 peak
  State().Simulation = 1;
  SimRfLoopBack().Configure(SimLoopBackFromText("0,6.0206,0"));
  const std::uint8_t playback = State().Playback;
  const std::int16_t noise = State().SimNoise;
  State().Playback = 0;
  State().SimNoise = 0;
  SetParameter(PARAM_MODULATION_TYPE, static_cast<int>(ModulationType::USB));  // no synthesized tone
  SimulatedReceiver receiver;
  std::vector<IqPair> block(8192);
  // The receive stream plays first, for a while, as the service's does.
  SimClock().TransmitIdle();
  for (int read = 0; read < 3; ++read) receiver.NextBlock(block.data(), static_cast<std::uint32_t>(block.size()));
  EXPECT_EQ(chain_.ProcessBlock(), 0);
  const std::uint32_t pairs = receiver.NextBlock(block.data(), static_cast<std::uint32_t>(block.size()));
  SimRfLoopBack().Configure(std::nullopt);
  State().Simulation = 0;
  State().Playback = playback;
  State().SimNoise = noise;
  ASSERT_EQ(pairs, block.size());
  std::complex<double> sum = 0.0;
  for (std::size_t k = 100; k < block.size(); ++k) {
    const double w = -2.0 * kPi * 5000.0 * static_cast<double>(k) / kSimRxRate;
    sum += std::complex<double>(block[k].I, block[k].Q) * std::polar(1.0, w);
  }
  EXPECT_NEAR(std::abs(sum) / static_cast<double>(block.size() - 100), 10000.0, 200.0);
}

TEST_F(TxCard, InterpolationKeepsTheToneAndRejectsItsImages) {
  BindOption();
  set_tx_(0, -1, -1, 5000.0);  // a complex 5 kHz tone at 48000 per second, 20000 peak
  Send();
  const std::vector<IqPair> card = Send();
  const double tone = ToneLevel(card, 5000.0, 0);
  EXPECT_NEAR(tone, 20000.0, 20000.0 * 0.02);
  // Zero-stuffing repeats the spectrum every 48 kHz; the filter keeps those
  // images about 60 dB down.
  for (double image : {53000.0, -43000.0, 101000.0, -91000.0}) {
    SCOPED_TRACE(image);
    EXPECT_LT(ToneLevel(card, image, 0), tone * 2e-3);
  }
}

struct ModulationCase {
  const char* name;
  int type;
  double x;  // constant modulating sample
};

TEST_F(TxCard, AnalogueModulatorsFollowTheirType) {
  SetParameter(PARAM_TEST_MODE_DATA, 1);
  SetParameter(PARAM_OPERATION_MODE, 1);

  // FM, 1000 Hz: the phase turns 2 pi x 1000 / 240000 per pair on a circle
  // of 29490 (within the interpolation's ripple and residual images).
  SetParameter(PARAM_MODULATION_TYPE, 0);
  QueueModulation(1000.0, 2 * kTxBlockPairs);
  Send();
  std::vector<IqPair> card = Send();
  for (std::size_t k = 1; k < card.size(); ++k) {
    const std::complex<double> a(card[k - 1].I, card[k - 1].Q);
    const std::complex<double> b(card[k].I, card[k].Q);
    ASSERT_NEAR(std::abs(b), 29490.0, 2.0) << k;
    ASSERT_NEAR(std::arg(b / a), 2.0 * kPi * 1000.0 / kCardTxRate, 2.0 * kPi * 25.0 / kCardTxRate) << k;
  }

  // AM: I = (1 + x / 100) x 14745.15 within 0..32767, Q = 0.
  SetParameter(PARAM_MODULATION_TYPE, 1);
  const ModulationCase am_cases[] = {{"AM -150 %", 1, -150.0}, {"AM 0 %", 1, 0.0}, {"AM 50 %", 1, 50.0},
                                     {"AM 200 %", 1, 200.0}};
  const int expected_i[] = {0, 14745, 22117, 32767};
  for (std::size_t n = 0; n < std::size(am_cases); ++n) {
    SCOPED_TRACE(am_cases[n].name);
    QueueModulation(am_cases[n].x, 2 * kTxBlockPairs);
    Send();
    card = Send();
    EXPECT_NEAR(card.back().I, expected_i[n], 0.02 * 14745.15 + 1);
    EXPECT_EQ(card.back().Q, 0);
  }

  // A short read: the samples after the count written back are zero, so
  // the block ends on the unmodulated carrier.
  Ext_Flush_Mod_Data();
  QueueModulation(50.0, 1000);
  card = Send();
  EXPECT_NEAR(card[4000].I, 22117, 0.02 * 22117);
  EXPECT_NEAR(card.back().I, 14745, 0.02 * 14745);
}

TEST_F(TxCard, SingleSidebandPutsTheToneOnItsSide) {
  SetParameter(PARAM_TEST_MODE_DATA, 1);
  SetParameter(PARAM_OPERATION_MODE, 1);
  for (int type : {3, 4}) {
    SCOPED_TRACE(type == 3 ? "USB" : "LSB");
    SetParameter(PARAM_MODULATION_TYPE, type);
    // A 1 kHz modulating tone of 100 peak, through the test tone.
    SetParameter(PARAM_TONE_ENABLE, 1);
    SetParameter(PARAM_TONE_FREQUENCY, 1000);
    SetParameter(PARAM_TONE_DEPTH_AM, 100);
    Ext_Flush_Mod_Data();
    for (int block = 0; block < 2; ++block) Send();
    const std::vector<IqPair> card = Send();
    const double wanted = ToneLevel(card, type == 3 ? 1000.0 : -1000.0, 0);
    const double other = ToneLevel(card, type == 3 ? -1000.0 : 1000.0, 0);
    EXPECT_GT(wanted, 3000.0);
    EXPECT_LT(other, wanted * 0.03);
  }
}

TEST_F(TxCard, OperationModesThreeAndFourSendCarrierAndSquareWave) {
  SetParameter(PARAM_TEST_MODE_DATA, 1);
  SetParameter(PARAM_OPERATION_MODE, 3);
  for (const IqPair& p : Send()) ASSERT_TRUE(IsCarrier(p));

  // The square wave flips after every 3011 samples, across blocks.
  SetParameter(PARAM_OPERATION_MODE, 4);
  std::vector<IqPair> wave = Send();
  const std::vector<IqPair> second = Send();
  wave.insert(wave.end(), second.begin(), second.end());
  for (std::size_t k = 0; k < wave.size(); ++k) {
    const int expected = (k / 3011) % 2 == 0 ? 32767 : -32767;
    ASSERT_EQ(wave[k].I, expected) << k;
    ASSERT_EQ(wave[k].Q, 0) << k;
  }
}

TEST_F(TxCard, CarrierModeSendsOneBlockThenTheThreadIdles) {
  SetParameter(PARAM_TEST_MODE_DATA, 1);
  SetParameter(PARAM_OPERATION_MODE, 3);
  ThdRun[TI_TX] = kRunProcess;
  std::thread thread(TxThread);
  for (int waited = 0; waited < 2000 && ThdRun[TI_TX].load() != kRunIdle; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ThdRun[TI_TX] = kRunStop;
  thread.join();
  EXPECT_EQ(cardkit::sim::TransmitTransfers(), 1u);
  for (std::uint32_t word : cardkit::sim::LastTransmitWords()) ASSERT_TRUE(IsCarrier(PairOf(word)));
}

TEST_F(TxCard, FailedTransferIsPrintedAndReturned) {
  cardkit::sim::FailDmaRegisters(true);
  testing::internal::CaptureStdout();
  const int result = chain_.ProcessBlock();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, DMA_COMMAND_FAILED);
  EXPECT_NE(out.find("Problem with Tx DMA!  -198\n\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace sheave
