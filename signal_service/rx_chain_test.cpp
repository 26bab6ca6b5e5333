// The receive chain: simulated and card blocks, their delivery to a bound
// library, the spectrum and "VLB IQ Stream" buffers, the meter and audio
// queues, keying, the level monitor and the running threads.
#include "signal_service/params.h"
#include "signal_service/run_states.h"
#include "signal_service/rx_chain.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/card_sim.h"
#include "platform/module.h"
#include "platform/shared_data/sheave_data.h"
#include "signal_service/card_access.h"
#include "signal_service/chain_common.h"
#include "signal_service/dma.h"
#include "signal_service/param_ids.h"
#include "signal_service/service.h"
#include "signal_service/service_buffers.h"
#include "signal_service/test_support.h"
#include "signal_service/threads.h"

namespace sheave {
namespace {

namespace fs = std::filesystem;

using testing_support::kChainOption;
using testing_support::Reg;

// The fixture library, bound through the shared-data library's path.
struct ChainOption {
  int (*rx_blocks)() = nullptr;
  std::int32_t (*rx_count)(int) = nullptr;
  std::uint32_t (*rx_first)(int) = nullptr;
  int (*tx_calls)() = nullptr;

  static ChainOption Bind() {
    Ext_Write_Test_Lib_Path(kChainOption.c_str());
    LoadTestLibrary();
    plat::ModuleHandle module = plat::LoadModule(kChainOption);
    EXPECT_NE(module, nullptr) << plat::LastModuleError();
    ChainOption o;
    o.rx_blocks = plat::BindEntryAs<int (*)()>(module, "ChainOption_RxBlocks");
    o.rx_count = plat::BindEntryAs<std::int32_t (*)(int)>(module, "ChainOption_RxCount");
    o.rx_first = plat::BindEntryAs<std::uint32_t (*)(int)>(module, "ChainOption_RxFirst");
    o.tx_calls = plat::BindEntryAs<int (*)()>(module, "ChainOption_TxCalls");
    // The library stays loaded: its counts start again for each test.
    const auto reset = plat::BindEntryAs<void (*)()>(module, "ChainOption_Reset");
    EXPECT_NE(reset, nullptr);
    if (reset != nullptr) reset();
    return o;
  }
};

std::uint32_t Word(std::int16_t i, std::int16_t q) {
  return static_cast<std::uint16_t>(i) | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(q)) << 16);
}

// A simulated service: no card, quiet simulation, parameters at rest.
class RxSimulation : public testing::Test {
 protected:
  void SetUp() override {
    ResetServiceState();
    State().Simulation = 1;
    State().SimNoise = 0;
    SetParameter(PARAM_TEST_MODE_DATA, 0);
    ASSERT_TRUE(chain_.SetUp());
  }
  void TearDown() override {
    chain_.TearDown();
    ClosePlaybackFile();
    FreeFilterSets();
  }

  // The pairs of the last `n` written into the "Rx FFT IQ Stream".
  std::vector<IqPair> LastSpectrumPairs(std::uint32_t n) {
    std::uint32_t written = 0;
    CircBufCount(&RxFftStream(), &written);
    std::vector<IqPair> pairs(n);
    std::uint32_t offset = written - n;
    EXPECT_EQ(CircBufRead(&offset, &RxFftStream(), pairs.data(), n), kCircOk);
    return pairs;
  }

  RxChain chain_;
};

TEST(RxPacing, SimulatedClockSettlesOnTheNominalRate) {
  struct Case {
    double rate;
    std::uint32_t count;
    int work_ms;              // processing time per block
    std::int32_t first_clock;  // clock reading at the first block
  };
  const Case cases[] = {
      {208000, 5120, 0, 0}, {208000, 5120, 3, 0}, {208000, 5120, 20, 123456789},
      {208000, 5120, 1, -5}, {240000, 16000, 2, 40000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.work_ms << " ms " << c.first_clock);
    PacingRecord record;
    std::int64_t now = c.first_clock;
    std::vector<std::int64_t> starts;
    for (int block = 0; block < 3000; ++block) {
      starts.push_back(now);
      now += PacingStep(record, c.rate, c.count, static_cast<std::int32_t>(now)) + c.work_ms;
    }
    auto rate_between = [&](int from, int to) {
      return (to - from) * static_cast<double>(c.count) / (starts[to] - starts[from]) * 1000.0;
    };
    // Never a flood at the start, whatever the clock's origin.
    EXPECT_LT(rate_between(0, 10), 1.1 * c.rate);
    EXPECT_LT(rate_between(0, 100), 1.1 * c.rate);
    EXPECT_NEAR(rate_between(1000, 2999), c.rate, 0.01 * c.rate);
  }
}

TEST(RxPacing, AnEmptyBlockLeavesTheFollowingSleepsAsTheyWere) {
  // A playback file a whole number of blocks long ends in a block of no
  // pairs. Two streams run alike, one of them with such a block every 40
  // blocks: the empty block sleeps nothing and every other block sleeps what
  // it sleeps in the stream without them.
  constexpr double kRate = 208000;
  constexpr std::uint32_t kCount = 5120;
  constexpr int kWorkMs = 2;
  PacingRecord plain, with_empty;
  std::int64_t now = 1000;
  for (int block = 0; block < 400; ++block) {
    SCOPED_TRACE(block);
    if (block % 40 == 39) {
      EXPECT_EQ(PacingStep(with_empty, kRate, 0, static_cast<std::int32_t>(now)), 0u);
    }
    const std::uint32_t sleep = PacingStep(plain, kRate, kCount, static_cast<std::int32_t>(now));
    ASSERT_EQ(PacingStep(with_empty, kRate, kCount, static_cast<std::int32_t>(now)), sleep);
    now += sleep + kWorkMs;
  }
  // The stream itself kept its rate: 24.6 ms a block, less the work.
  EXPECT_NEAR(with_empty.smoothed_ms, kCount / kRate * 1000.0, 0.5);
}

// The transmit blocks of the stream clock's cases: 40 ms each.
constexpr double kBlockMs = 40.0;

TEST(SimStreamClock, TheTransmitStreamKeepsItsLeadOverTheReceiveStream) {
  // 208,000 received pairs are one second of stream time. The transmit
  // stream's block of 40 ms goes on the air at the receive stream's place;
  // with no lead set the stream keeps that block's lead: ahead of it it
  // sleeps the difference, behind it it sleeps nothing.
  SimStreamClock clock;
  std::uint32_t sleep = 99;
  EXPECT_EQ(clock.TransmitSleep(40.0, kBlockMs, SimBlock::kIqPairs, 0, sleep), SimFollow::kPacesItself) << "no receive stream yet: pace alone";
  EXPECT_EQ(clock.Received(208000, 1000).run, SimReceive::kPlaysAgain) << "its first block";
  ASSERT_EQ(clock.TransmitSleep(1040.0, kBlockMs, SimBlock::kIqPairs, 1000, sleep), SimFollow::kTakesItsLead);
  EXPECT_EQ(sleep, 0u);
  const struct {
    double transmit_ms;
    std::uint32_t received;
    std::uint32_t sleep;
  } kSteps[] = {
      {1070.0, 0, 30},      // 30 ms ahead of its lead
      {1070.0, 20800, 0},   // the receive stream caught up by 100 ms
      {1200.0, 0, 60},      // 1200 - 1100 - 40
      {2000.0, 0, 200},     // far ahead: at most 200 ms a block
      {1150.0, 208000, 0},  // behind: no sleep, the lead is not taken anew
      {2250.0, 0, 110},     // 2250 - 2100 - 40
  };
  std::int32_t now = 1000;
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.transmit_ms);
    now += 10;
    EXPECT_EQ(clock.Received(step.received, now).run, SimReceive::kPlaysOn);
    ASSERT_EQ(clock.TransmitSleep(step.transmit_ms, kBlockMs, SimBlock::kIqPairs, now, sleep), SimFollow::kKeepsItsLead);
    EXPECT_EQ(sleep, step.sleep);
  }
  // A receive stream silent for over a second lets the transmit stream pace
  // itself; when it plays again the lead is taken anew.
  EXPECT_EQ(clock.TransmitSleep(5000.0, kBlockMs, SimBlock::kIqPairs, now + 1001, sleep), SimFollow::kPacesItself);
  EXPECT_EQ(clock.Received(20800, now + 1100).run, SimReceive::kPlaysAgain) << "after a second and more";
  ASSERT_EQ(clock.TransmitSleep(5000.0, kBlockMs, SimBlock::kIqPairs, now + 1100, sleep), SimFollow::kTakesItsLead);
  EXPECT_EQ(sleep, 0u);
  ASSERT_EQ(clock.TransmitSleep(5025.0, kBlockMs, SimBlock::kIqPairs, now + 1110, sleep), SimFollow::kKeepsItsLead);
  EXPECT_EQ(sleep, 25u);
  // A transmit stream stopped for two seconds while the receive stream
  // played takes its lead anew instead of running flat out to make it up.
  clock.Received(2 * 208000, now + 1120);
  ASSERT_EQ(clock.TransmitSleep(5050.0, kBlockMs, SimBlock::kIqPairs, now + 1120, sleep), SimFollow::kTakesItsLead);
  EXPECT_EQ(sleep, 0u);
  ASSERT_EQ(clock.TransmitSleep(5080.0, kBlockMs, SimBlock::kIqPairs, now + 1130, sleep), SimFollow::kKeepsItsLead);
  EXPECT_EQ(sleep, 30u);
  // A transmit thread that idled, however briefly, starts afresh: 300 ms
  // received meanwhile are not made up in one burst.
  clock.TransmitIdle();
  clock.Received(62400, now + 1430);
  ASSERT_EQ(clock.TransmitSleep(5100.0, kBlockMs, SimBlock::kIqPairs, now + 1430, sleep), SimFollow::kTakesItsLead);
  EXPECT_EQ(sleep, 0u);
  ASSERT_EQ(clock.TransmitSleep(5130.0, kBlockMs, SimBlock::kIqPairs, now + 1431, sleep), SimFollow::kKeepsItsLead);
  EXPECT_EQ(sleep, 30u);
}

TEST(SimStreamClock, ASetLeadIsTakenInsteadOfTheOneTheStreamsHad) {
  // With a lead of 333 ms set, the block the transmit stream reads when it
  // takes its lead goes on the air at the receive stream's place, whatever
  // the stream's own time; it reads on without sleeping until it is 333 ms
  // ahead, then keeps that. 208,000 received pairs are a second.
  constexpr auto kIq = SimBlock::kIqPairs;
  constexpr auto kTakes = SimFollow::kTakesItsLead;
  constexpr auto kKeeps = SimFollow::kKeepsItsLead;
  const struct {
    const char* what;
    bool idle_first;          // the transmit thread idled before the block
    std::uint32_t received;   // pairs the receive stream played first
    double transmit_ms;       // the stream time after the block
    std::int32_t now;
    SimBlock block;
    SimFollow follow;
    std::uint32_t sleep;
  } kSteps[] = {
      {"the first block, at 1000 ms received", false, 208000, 1040.0, 1000, kIq, kTakes, 0},
      {"reading on", false, 0, 1300.0, 1001, kIq, kKeeps, 0},
      {"40 ms beyond the lead", false, 0, 1373.0, 1002, kIq, kKeeps, 40},
      {"100 ms more received", false, 20800, 1453.0, 1010, kIq, kKeeps, 20},
      // The transmit stream paced itself three seconds on while no receive
      // stream played: when one plays again it reads on its lead, instead of
      // sleeping three seconds while the receive stream reads past the air
      // its blocks go to.
      {"a silent receive stream", false, 0, 4500.0, 2500, kIq, SimFollow::kPacesItself, 0},
      {"it plays again, at 1200 ms", false, 20800, 4540.0, 3000, kIq, kTakes, 0},
      {"air time 1533 ms: 333 ahead", false, 0, 4833.0, 3001, kIq, kKeeps, 0},
      {"40 ms beyond", false, 0, 4873.0, 3002, kIq, kKeeps, 40},
      // Five seconds received while the transmit thread idled: it takes its
      // lead once and reads on that far, instead of taking it anew with each
      // block until its own time has made up the five seconds.
      {"5 s received while it idled", true, 5 * 208000, 4913.0, 6000, kIq, kTakes, 0},
      {"333 ahead", false, 0, 5206.0, 6001, kIq, kKeeps, 0},
      {"40 ms beyond, again", false, 0, 5246.0, 6002, kIq, kKeeps, 40},
      // Blocks of the service's own modulation keep the lead; the first of
      // I/Q pairs after them starts a transmission, on the air now.
      {"a block not of I/Q pairs", false, 20800, 5286.0, 6010, SimBlock::kOther, kKeeps, 0},
      {"I/Q pairs again", false, 0, 5326.0, 6011, kIq, kTakes, 0},
      {"333 ahead of 6300 ms", false, 0, 5619.0, 6012, kIq, kKeeps, 0},
  };
  SimStreamClock clock;
  clock.SetLead(333.0);
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.what);
    if (step.idle_first) clock.TransmitIdle();
    clock.Received(step.received, step.now);
    std::uint32_t sleep = 99;
    EXPECT_EQ(clock.TransmitSleep(step.transmit_ms, kBlockMs, step.block, step.now, sleep), step.follow);
    EXPECT_EQ(sleep, step.sleep);
  }
}

TEST(SimStreamClock, TheReceiveStreamDoesNotRunAheadOfTheTransmitStream) {
  // 208,000 received pairs are one second of stream time; a receive block
  // of 5120 pairs is 24.6 ms. The transmit stream keeps a lead of 40 ms. A
  // receive stream catching up after a delay hands a block on only while it
  // ends at most 60 ms beyond the transmit stream's time less that lead, so
  // that the library never receives slots beyond those it has been asked to
  // send: it waits at most 20 ms at a time, then asks again.
  constexpr std::uint32_t kBlock = 5120;
  SimStreamClock clock;
  std::uint32_t sleep = 99;
  EXPECT_EQ(clock.ReceiveSleep(kBlock, 0), 0u) << "no transmit stream: no wait";
  clock.Received(208000, 1000);
  ASSERT_EQ(clock.TransmitSleep(1040.0, kBlockMs, SimBlock::kIqPairs, 1000, sleep), SimFollow::kTakesItsLead);  // the lead: 40 ms
  EXPECT_EQ(clock.ReceiveSleep(kBlock, 1000), 0u) << "to 1024.6 ms of 1000 + 60";
  clock.Received(2 * kBlock, 1001);
  EXPECT_EQ(clock.ReceiveSleep(kBlock, 1001), 14u) << "to 1073.8 ms: 13.8 ms too far";
  // The transmit stream reads a block of 66.7 ms and sleeps; the receive
  // stream goes on.
  ASSERT_EQ(clock.TransmitSleep(1040.0 + 200.0 / 3, kBlockMs, SimBlock::kIqPairs, 1002, sleep), SimFollow::kKeepsItsLead);
  EXPECT_EQ(sleep, 17u);
  EXPECT_EQ(clock.ReceiveSleep(kBlock, 1002), 0u);
  // 200 ms received at once while the transmit stream sleeps: the receive
  // stream waits for it, 20 ms at a time.
  clock.Received(41600, 1003);
  EXPECT_EQ(clock.ReceiveSleep(kBlock, 1003), 20u);
  // A transmit stream that has not read for over a second, or that stopped,
  // is not waited for.
  EXPECT_EQ(clock.ReceiveSleep(kBlock, 2003), 0u);
  EXPECT_EQ(clock.ReceiveSleep(kBlock, 1020), 20u);
  clock.TransmitIdle();
  EXPECT_EQ(clock.ReceiveSleep(kBlock, 1020), 0u);
}

// From 60 ms (the receive stream's own run ahead) to a second (beyond which
// the stream takes its lead anew with every block), both included.
TEST(SimStreamClock, TheLeadVariableIsANumberOfMillisecondsInItsRangeOrNothing) {
  const struct {
    const char* text;
    std::optional<double> lead;
  } kCases[] = {{"333", 333.0},          {"62.5", 62.5},          {"60", 60.0},           {"1000", 1000.0},
                {"59.99", std::nullopt}, {"1000.01", std::nullopt}, {"0", std::nullopt}, {"2000", std::nullopt},
                {nullptr, std::nullopt}, {"", std::nullopt},      {"-5", std::nullopt},  {"3x", std::nullopt},
                {"nan", std::nullopt},   {"inf", std::nullopt}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    EXPECT_EQ(SimTxLeadFromText(c.text), c.lead);
  }
}

// A recording of `count` pairs I = base + k, Q = -k, written beside and
// renamed over `file` (a new file, as a recorder replaces one).
void WriteRecording(const fs::path& file, int count, int base) {
  std::vector<IqPair> pairs(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    pairs[static_cast<std::size_t>(k)] = IqPair{static_cast<std::int16_t>(base + k), static_cast<std::int16_t>(-k)};
  }
  const fs::path part = file.string() + ".part";
  std::FILE* out = std::fopen(part.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(pairs.data(), sizeof(IqPair), pairs.size(), out);
  std::fclose(out);
  fs::rename(part, file);
}

TEST_F(RxSimulation, PlaybackFileArrivesInBlocksOf5120AndStartsAgain) {
  const fs::path file = fs::temp_directory_path() / ("rx_playback_" + std::to_string(getpid()) + ".bin");
  WriteRecording(file, 12000, 0);
  ChainOption option = ChainOption::Bind();
  State().Playback = 1;
  SetPlaybackFile(file.string());

  for (int pass = 0; pass < 3; ++pass) chain_.ProcessBlock(false);
  // The end of the file closed it: the next block opens the recording that
  // now carries the name and plays it from its beginning.
  WriteRecording(file, 12000, 7000);
  chain_.ProcessBlock(false);
  const std::int32_t counts[] = {5120, 5120, 1760, 5120};
  const std::int16_t firsts[] = {0, 5120, 10240, 7000};
  ASSERT_EQ(option.rx_blocks(), 4);
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(option.rx_count(n), counts[n]);
    EXPECT_EQ(option.rx_first(n), Word(firsts[n], static_cast<std::int16_t>(n < 3 ? -firsts[n] : 0)));
  }

  // A file that cannot be opened gives zero blocks at the full size.
  SetPlaybackFile((fs::temp_directory_path() / "no_such_playback.bin").string());
  ClosePlaybackFile();
  chain_.ProcessBlock(false);
  EXPECT_EQ(option.rx_count(4), 5120);
  EXPECT_EQ(option.rx_first(4), 0u);
  fs::remove(file);
}

TEST_F(RxSimulation, SynthesizedLevelFollowsAttenuationAndGainWithoutWrapping) {
  struct Case {
    double attenuation_db;
    int gain_db;
    int peak;  // largest |I| of a block, 2 x SimAmplitude at 0 dB
  };
  const Case cases[] = {{0, 0, 4000}, {6, 0, 2000}, {12, 0, 1000}, {18, 6, 1000}, {0, 50, 32767}};
  std::vector<IqPair> reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.attenuation_db << " dB, gain " << c.gain_db);
    SimulatedReceiver receiver;  // the same samples for every case
    SetParameter(PARAM_RX_ATTENUATION, c.attenuation_db);
    State().SimGain = static_cast<std::int8_t>(c.gain_db);
    std::vector<IqPair> block(kRxBlockPairs);
    ASSERT_EQ(receiver.NextBlock(block.data(), kRxBlockPairs), kRxBlockPairs);
    int peak = 0;
    for (const IqPair& p : block) peak = std::max(peak, std::abs(static_cast<int>(p.I)));
    EXPECT_NEAR(peak, c.peak, 2);
    if (reference.empty()) reference = block;
    // Held at full scale, a sample keeps its sign.
    for (std::size_t k = 0; k < block.size(); ++k) {
      if (std::abs(reference[k].I) > 100) {
        ASSERT_EQ(block[k].I > 0, reference[k].I > 0) << k;
      }
    }
  }
}

// The capture file gets every block as the receive stream has it, level
// applied, emptied at open.
TEST_F(RxSimulation, TheCaptureHoldsTheBlocksAsReceived) {
  const fs::path file = fs::temp_directory_path() / ("rx_capture_" + std::to_string(::getpid()) + ".bin");
  std::ofstream(file) << "stale";
  SetParameter(PARAM_RX_ATTENUATION, 6);
  std::vector<IqPair> blocks(2 * kRxBlockPairs);
  {
    SimulatedReceiver receiver;
    ASSERT_TRUE(receiver.CaptureTo(file.c_str()));
    ASSERT_EQ(receiver.NextBlock(blocks.data(), kRxBlockPairs), kRxBlockPairs);
    ASSERT_EQ(receiver.NextBlock(blocks.data() + kRxBlockPairs, kRxBlockPairs), kRxBlockPairs);
    EXPECT_FALSE(receiver.CaptureTo("/nonexistent-folder/rx.bin"));
  }
  std::ifstream in(file, std::ios::binary);
  std::vector<IqPair> captured(3 * kRxBlockPairs);
  in.read(reinterpret_cast<char*>(captured.data()), static_cast<std::streamsize>(captured.size() * sizeof(IqPair)));
  captured.resize(static_cast<std::size_t>(in.gcount()) / sizeof(IqPair));
  fs::remove(file);
  ASSERT_EQ(captured.size(), blocks.size());
  EXPECT_EQ(std::memcmp(captured.data(), blocks.data(), blocks.size() * sizeof(IqPair)), 0);
}

TEST_F(RxSimulation, WideSpanFeedsOnlyTheSpectrumStream) {
  ChainOption option = ChainOption::Bind();
  SetParameter(PARAM_SPAN, 200000);
  chain_.ProcessBlock(false);
  std::uint32_t written = 0;
  CircBufCount(&RxFftStream(), &written);
  EXPECT_EQ(written, kRxBlockPairs);
  EXPECT_EQ(option.rx_blocks(), 0);
  EXPECT_TRUE(std::isnan(ParamValue(PARAM_RX_POWER_AVG)));

  SetParameter(PARAM_SPAN, 158000);
  chain_.ProcessBlock(false);
  EXPECT_EQ(option.rx_blocks(), 1);
  // Analogue operation: nothing reaches the library.
  SetParameter(PARAM_TEST_MODE_DATA, 1);
  chain_.ProcessBlock(false);
  EXPECT_EQ(option.rx_blocks(), 1);
}

TEST_F(RxSimulation, AnalogueAudioAndStreamPairsLeaveAt48000PerSecond) {
  SetParameter(PARAM_MODULATION_TYPE, 1);  // AM, 33 %, 2000 amplitude
  // Demodulated audio: 5120 pairs at 208000 are 1181.5 samples at 48000.
  SetParameter(PARAM_TEST_MODE_DATA, 1);
  Ext_Flush_Demod_Data();
  for (int pass = 0; pass < 4; ++pass) chain_.ProcessBlock(false);
  std::vector<double> audio(sheave_data::kDemodQueueSamples);
  int got = static_cast<int>(audio.size());
  Ext_Read_Demod_Data(audio.data(), &got);
  EXPECT_NEAR(got, 4 * 1181.5, 2);

  // I/Q streaming with the stream's receive switch on.
  SetParameter(PARAM_TEST_MODE_DATA, 0);
  VLB_Set_ConfigRx(1);
  for (int pass = 0; pass < 4; ++pass) chain_.ProcessBlock(false);
  CircBuf* stream = VLB_Get_Stream_Ptr();
  std::uint32_t written = 0;
  ASSERT_EQ(CircBufCount(stream, &written), kCircOk);
  EXPECT_NEAR(written, 4 * 1181.5, 2);
  std::vector<IqPair> pairs(written);
  std::uint32_t offset = 0;
  ASSERT_EQ(CircBufRead(&offset, stream, pairs.data(), written), kCircOk);
  // The AM envelope, 2000 x (1 +/- 0.33), passes the decimation unchanged.
  for (std::uint32_t k = 200; k < written; ++k) {
    const double magnitude = std::hypot(pairs[k].I, pairs[k].Q);
    ASSERT_GT(magnitude, 1250.0) << k;
    ASSERT_LT(magnitude, 2750.0) << k;
  }
  VLB_Set_ConfigRx(0);
}

TEST_F(RxSimulation, LevelMonitorProposesACorrectionEvery15Blocks) {
  struct Case {
    double high, low;
    std::int16_t amplitude;  // constant I of the blocks
    double correction;
  };
  const Case cases[] = {
      {-10, -20, 328, -40.0 + 15.0},      // 40 dB down: below the range
      {-10, -20, 5827, 0.0},              // 15 dB down: within it
      {-30, -20, 328, -40.0 + 30.5},      // low above high: taken as high - 1
      {-30, -40, 32767, 0.0 + 35.0},      // full scale: above the range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.amplitude << " in " << c.low << ".." << c.high);
    RxChain chain;
    SetParameter(PARAM_RX_RANGE_HIGH, c.high);
    SetParameter(PARAM_RX_RANGE_LOW, c.low);
    std::vector<IqPair> block(kRxBlockPairs, IqPair{c.amplitude, 0});
    StoreParameter(PARAM_RX_RANGE_CORRECTION, 99.0);
    for (int pass = 0; pass < 10; ++pass) chain.IqPath(block.data(), kRxBlockPairs);
    // A correction read restarts the count.
    RestartLevelMonitor();
    for (int pass = 0; pass < 14; ++pass) chain.IqPath(block.data(), kRxBlockPairs);
    EXPECT_EQ(ParamValue(PARAM_RX_RANGE_CORRECTION), 99.0);
    chain.IqPath(block.data(), kRxBlockPairs);
    EXPECT_NEAR(ParamValue(PARAM_RX_RANGE_CORRECTION), c.correction, 0.05);
  }
}

// The card's side: the simulated card through the device kit.
using RxCard = testing_support::ChainOnCardTest<RxChain>;

TEST_F(RxCard, IqBlocksReachTheLibraryAndMeterBlocksTheMeterQueue) {
  ChainOption option = ChainOption::Bind();
  // The card counts its pairs: I = n, Q = -n.
  chain_.ProcessBlock(false);
  chain_.ProcessBlock(false);
  ASSERT_EQ(option.rx_blocks(), 2);
  EXPECT_EQ(option.rx_count(0), 5120);
  EXPECT_EQ(option.rx_first(0), Word(0, 0));
  EXPECT_EQ(option.rx_first(1), Word(5120, -5120));
  EXPECT_EQ(Reg(REG_RX_SAMPLE_MODE), 0u);

  // Meter only and no meter samples waiting: no transfer at all.
  chain_.ProcessBlock(true);
  EXPECT_EQ(cardkit::sim::ReceiveTransfers(), 2u);

  // 3072 or more in the FIFO: a meter block of 3072 samples at 100000 per
  // second, resampled to 48000 and scaled.
  cardkit::sim::SetReceiveWords({1000});
  cardkit::sim::PokeWord(RegMap[REG_RX_FIFO_LEVEL].Offset, 3072);
  Ext_Flush_Meter_Data();
  chain_.ProcessBlock(true);
  EXPECT_EQ(Reg(REG_RX_SAMPLE_MODE), 1u);
  EXPECT_EQ(option.rx_blocks(), 2);
  std::vector<double> meter(sheave_data::kMeterQueueSamples);
  int got = static_cast<int>(meter.size());
  Ext_Read_Meter_Data(meter.data(), &got);
  EXPECT_NEAR(got, 3072 * 0.48, 2);
  EXPECT_NEAR(meter[got - 1], 1000 * 0.008780606828027343, 1e-6);
}

TEST_F(RxCard, FailedTransferPassesAZeroBlockOn) {
  ChainOption option = ChainOption::Bind();
  cardkit::sim::SetReceiveWords({Word(7, 7)});
  cardkit::sim::FailWritesOf(RegMap[REG_RX_SAMPLE_MODE].Offset);
  testing::internal::CaptureStdout();
  chain_.ProcessBlock(false);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Problem with Rx DMA!  -96\n\n"), std::string::npos);
  ASSERT_EQ(option.rx_blocks(), 1);
  EXPECT_EQ(option.rx_count(0), 5120);
  EXPECT_EQ(option.rx_first(0), 0u);
}

TEST_F(RxCard, KeyingStateDrivesRegisterFive) {
  struct Step {
    std::int32_t state;
    std::uint32_t reg5;
    std::uint8_t keyed;
    std::int32_t state_after;
  };
  // A pulse (2) from unkeyed raises and drops the register in one turn.
  const Step steps[] = {{kKeyingKeyed, 1, 1, kKeyingKeyed},
                        {kKeyingIdle, 0, 0, kKeyingIdle},
                        {kKeyingPulse, 0, 0, kKeyingIdle},
                        {kKeyingKeyed, 1, 1, kKeyingKeyed},
                        {kKeyingPulse, 0, 0, kKeyingIdle}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.state);
    KeyingState = s.state;
    chain_.KeyingTurn();
    EXPECT_EQ(Reg(REG_RX_KEY), s.reg5);
    EXPECT_EQ(ReceiverKeyed.load(), s.keyed);
    EXPECT_EQ(KeyingState.load(), s.state_after);
  }
}

TEST(RxTxThreads, SimulatedStreamsRunAtTheirPacedRates) {
  ResetServiceState();
  testing_support::ResetRunStates();
  State().Simulation = 1;
  SetParameter(PARAM_TEST_MODE_DATA, 0);
  ChainOption option = ChainOption::Bind();
  SetRxFirstBlockDelayForTests(0);
  testing::internal::CaptureStdout();
  LaunchThreads();
  ThdRun[TI_RX] = kRunProcess;
  ThdRun[TI_TX] = kRunProcess;
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  StopThreads();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string out = testing::internal::GetCapturedStdout();
  for (const char* line : {"Started the receive function\n", "Stopped the receive function\n",
                           "Started the transmit function\n", "Stopped the transmit function\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
  const int blocks = option.rx_blocks();
  for (int n = 0; n < blocks; ++n) ASSERT_EQ(option.rx_count(n), 5120) << n;
  // 40.6 receive blocks and 15 transmit blocks a second, within wide bounds.
  EXPECT_GT(blocks, 0.5 * seconds * 208000 / 5120);
  EXPECT_LT(blocks, 1.5 * seconds * 208000 / 5120);
  EXPECT_GT(option.tx_calls(), 0.5 * seconds * 15);
  EXPECT_LT(option.tx_calls(), 1.5 * seconds * 15);
}

}  // namespace
}  // namespace sheave
