// Synthesizer words, the attenuator stage split and the generator level,
// worked from the tuning formulas; register effects on the simulated card.
#include "signal_service/tuning.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/card/card_sim.h"
#include "signal_service/card_access.h"
#include "signal_service/params.h"
#include "signal_service/run_states.h"
#include "signal_service/rx_chain.h"
#include "signal_service/service.h"
#include "signal_service/service_clock.h"
#include "signal_service/status_codes.h"
#include "signal_service/test_support.h"

namespace sheave {
namespace {

using testing_support::Poke;
using testing_support::Reg;

struct SynthCase {
  const char* name;
  bool tx;
  bool fractional;
  double f_hz;
  std::uint32_t word;
  std::uint32_t nco;
};

TEST(SynthesizerWord, ExamplesAndWorkedFrequencies) {
  // 450 MHz receive: word 450 + 3970, nco = trunc(10 MHz / 30 MHz x 2^32).
  // The others are worked from M = round(f in MHz), K = M + 3970 (receive) or
  // 3973 (transmit), nco = trunc((IF - (f - M MHz - e)) / C x 2^32), and in
  // fractional mode word = I << 24 | round(frac(K / 60) x 2^24).
  const SynthCase cases[] = {
      {"rx 450 MHz", false, false, 450e6, 4420, 1431655765u},
      {"tx 1000 MHz", true, false, 1000e6, 4973, 930576247u},
      {"tx 1000.3 MHz, 300 kHz through the NCO", true, false, 1000.3e6, 4973, 909101410u},
      {"rx 136.4 MHz rounds down to 136", false, false, 136.4e6, 4106, 1374389534u},
      {"rx 0 Hz", false, false, 0.0, 3970, 1431655765u},
      {"rx 450 MHz fractional", false, true, 450e6, 1235921579u, 1431655936u},
      {"tx 851.0125 MHz fractional", true, true, 851.0125e6, 1348888166u, 929681360u},
  };
  for (const SynthCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SynthesizerWord w = ComputeSynthesizerWord(c.tx, c.fractional, c.f_hz);
    EXPECT_EQ(w.word, c.word);
    EXPECT_EQ(w.nco, c.nco);
  }
}

TEST(SynthesizerWord, ValuesOutsideTheTuningRangeAreHeld) {
  // No undefined conversion: NaN and huge values are held to 0..3 GHz.
  EXPECT_EQ(ComputeSynthesizerWord(kReceive, false, std::nan("")).word, 3970u);
  EXPECT_EQ(ComputeSynthesizerWord(kReceive, false, -1e30).word, 3970u);
  EXPECT_EQ(ComputeSynthesizerWord(kTransmit, true, 1e300).word,
            ComputeSynthesizerWord(kTransmit, true, 3e9).word);
}

TEST(Attenuator, ReceiveStageSplit) {
  struct Case {
    double a;
    std::uint32_t code;
  };
  const Case cases[] = {
      {0, 0},          {31, 31},     {31.9, 31},    {32, 31 | 1 << 5}, {40, 319},
      {62, 31 | 31 << 5}, {63, 31 | 31 << 5 | 1 << 10}, {93, 31 | 31 << 5 | 31 << 10},
      {94, 0x7FFF},    {124.9, 0x7FFF}, {125, 0},  {1e9, 0},       {-3, 0},
      {std::nan(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(AttenuatorCode(c.a), c.code);
  }
}

TEST(Attenuator, GeneratorCoarseSplitAndFineWords) {
  EXPECT_EQ(SplitAttenuation(0), 0u);
  EXPECT_EQ(SplitAttenuation(14), 14u);
  EXPECT_EQ(SplitAttenuation(30), 30u);
  EXPECT_EQ(SplitAttenuation(31), 30u | 1u << 5);
  EXPECT_EQ(SplitAttenuation(90), 30u | 20u << 5 | 20u << 10 | 20u << 15);
  EXPECT_EQ(SplitAttenuation(93), SplitAttenuation(90));  // above 90 is not served
  EXPECT_EQ(SplitAttenuation(-4), 0u);
  const std::uint32_t fine[] = {1023, 1007, 991, 975, 960, 944, 929, 914, 899, 885};
  for (int tenth = 0; tenth < 10; ++tenth) EXPECT_EQ(TxFineWord(20 + tenth / 10.0 + 0.01), fine[tenth]);
  EXPECT_EQ(Reg24Word(1), 169);
  EXPECT_EQ(Reg24Word(-2), -338);
  EXPECT_EQ(Reg24Word(1000), static_cast<std::int16_t>(169024 & 0xFFFF));
  EXPECT_EQ(Reg24Word(std::nan("")), 0);
}

// The simulated card, opened for register effects.
class TuningOnCard : public testing_support::SimCardTest {
 protected:
  void SetUp() override {
    SimCardTest::SetUp();
    KeyingState = kKeyingIdle;
  }
};

TEST_F(TuningOnCard, ReceiveFrequencyWritesSynthesizerAndDefersThePoll) {
  EXPECT_EQ(SetParameter(PARAM_RX_FREQUENCY, 450e6), 1);
  // No SetFrequency mutex before start-up: only the value is stored.
  EXPECT_EQ(Reg(REG_RX_SYNTH), 0u);
  EXPECT_EQ(ParamValue(PARAM_RX_FREQUENCY), 450e6);

  EXPECT_EQ(SetParameter(PARAM_TX_FREQUENCY, 1000.3e6), 1);
  EXPECT_EQ(Reg(REG_TX_SYNTH), 4973u);
  EXPECT_EQ(Reg(REG_TX_NCO), 909101410u);
  EXPECT_GT(ClockDiffMs(NextPollTime.load(), ServiceClockMs()), 0);

  StoreParameter(PARAM_REG87, 4);  // fractional mode
  SetParameter(PARAM_TX_FREQUENCY, 851.0125e6);
  EXPECT_EQ(Reg(REG_TX_SYNTH), 1348888166u);
}

TEST_F(TuningOnCard, SpanHeldAndWidebandPath) {
  EXPECT_EQ(SetParameter(PARAM_SPAN, 1000), 0);
  EXPECT_EQ(ParamValue(PARAM_SPAN), 5591);
  EXPECT_EQ(Reg(REG_WIDEBAND), 0u);

  EXPECT_EQ(SetParameter(PARAM_SPAN, 200000), 1);
  EXPECT_EQ(Reg(REG_WIDEBAND), 1u);
  EXPECT_EQ(KeyingState.load(), kKeyingIdle);
  EXPECT_EQ(SetParameter(PARAM_SPAN, 150000), 1);
  EXPECT_EQ(Reg(REG_WIDEBAND), 0u);
  EXPECT_EQ(KeyingState.load(), kKeyingPulse);  // register 5 pulses once

  // Keyed: the path goes off without a pulse.
  SetParameter(PARAM_SPAN, 200000);
  KeyingState = kKeyingKeyed;
  SetParameter(PARAM_SPAN, 150000);
  EXPECT_EQ(KeyingState.load(), kKeyingKeyed);
  EXPECT_EQ(SetParameter(PARAM_SPAN, std::nan("")), 0);
  EXPECT_EQ(ParamValue(PARAM_SPAN), 5591);
}

TEST_F(TuningOnCard, GeneratorLevelAndOutput) {
  EXPECT_EQ(Cmd_SetTxLevel(45.5), 1);  // output off: only stored
  EXPECT_EQ(Reg(REG_TX_LEVEL_COARSE), 0u);
  EXPECT_EQ(Cmd_SetTxOutput(1), 1);  // re-applies 45.5 dB
  EXPECT_EQ(Reg(REG_TX_OUTPUT), 1u);
  EXPECT_EQ(Reg(REG_TX_LEVEL_COARSE), 14u);
  EXPECT_EQ(Reg(REG_TX_LEVEL_STEP), 31u);
  EXPECT_EQ(Reg(REG_TX_LEVEL_FINE), 944u);

  EXPECT_EQ(Cmd_SetTxLevel(12.3), 1);
  EXPECT_EQ(Reg(REG_TX_LEVEL_COARSE), 0u);
  EXPECT_EQ(Reg(REG_TX_LEVEL_STEP), 12u);
  EXPECT_EQ(Reg(REG_TX_LEVEL_FINE), 975u);

  EXPECT_EQ(Cmd_SetTxLevel(-5), 1);
  EXPECT_EQ(ParamValue(PARAM_TX_LEVEL), 0.0);
  EXPECT_EQ(Cmd_SetTxLevel(1e12), 1);  // held for the conversion, no undefined cast
  EXPECT_EQ(Reg(REG_TX_LEVEL_STEP), 31u);

  EXPECT_EQ(Cmd_SetTxOutput(0), 1);
  EXPECT_EQ(Reg(REG_TX_LEVEL_COARSE), 0xFFFFFFFFu);
  EXPECT_EQ(Reg(REG_TX_LEVEL_STEP), 0xFFFFFFFFu);
  EXPECT_EQ(Cmd_SetTxOutput(0x1234), 1);
  EXPECT_EQ(Reg(REG_TX_OUTPUT), 0x34u);  // the low byte
}

TEST_F(TuningOnCard, ReceiveAttenuationAndRegisterHandlers) {
  EXPECT_EQ(Cmd_SetRxAttenuation(40), 1);
  EXPECT_EQ(Reg(REG_RX_ATTENUATOR), 319u);
  EXPECT_EQ(ParamValue(PARAM_RX_ATTENUATION), 40);
  EXPECT_EQ(Cmd_SetReg24(-2), 1);
  EXPECT_EQ(Reg(24), static_cast<std::uint32_t>(-338));
  EXPECT_EQ(Cmd_StrobeReg58(), 1);
  EXPECT_EQ(Reg(REG_STROBE_58), 0u);
}

TEST_F(TuningOnCard, OperationModesDriveThreadsAndKeying) {
  struct Case {
    int mode;
    std::int8_t rx;
    std::int8_t tx;
    std::int32_t keying;
    std::uint32_t reg69;
  };
  const Case cases[] = {{1, 1, 1, kKeyingKeyed, 1}, {0, 1, 0, kKeyingIdle, 0}, {3, 0, 1, kKeyingKeyed, 0},
                        {2, 1, 1, kKeyingIdle, 0},  {9, 0, 1, kKeyingKeyed, 0}, {4, 1, 1, kKeyingIdle, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ReceiverKeyed = 1;
    Poke(REG_RX_KEY, 1);
    EXPECT_EQ(SetParameter(PARAM_OPERATION_MODE, c.mode), 1);
    EXPECT_EQ(ThdRun[TI_RX].load(), c.rx);
    EXPECT_EQ(ThdRun[TI_TX].load(), c.tx);
    EXPECT_EQ(KeyingState.load(), c.keying);
    EXPECT_EQ(Reg(REG_OPERATION_MODE), c.reg69);
    EXPECT_EQ(Reg(REG_RX_KEY), c.keying == kKeyingIdle ? 0u : 1u);
    EXPECT_EQ(ParamValue(PARAM_OPERATION_MODE), c.mode);
  }
  // A wanted key pulse survives an unkeyed mode.
  KeyingState = kKeyingPulse;
  SetParameter(PARAM_OPERATION_MODE, 0);
  EXPECT_EQ(KeyingState.load(), kKeyingPulse);
}

TEST_F(TuningOnCard, MeterSamplesFromTheCard) {
  // The low 16 bits of register 15 as a signed number.
  Poke(REG_METER_SAMPLE, 0xABCD8000u);
  double values[100];
  EXPECT_EQ(Cmd_ReadMeterSamples(values, 100), CARD_OK);
  for (double v : values) EXPECT_DOUBLE_EQ(v, -32768 * 0.005916297802734374);
  EXPECT_EQ(Reg(REG_SAMPLE_STROBE), 1u);

  // A failed read stops the loop and zeroes what is left.
  cardkit::sim::FailReadsOf(RegMap[REG_METER_SAMPLE].Offset);
  EXPECT_EQ(Cmd_ReadMeterSamples(values, 100), CARD_REG_READ_FAILED);
  for (double v : values) EXPECT_EQ(v, 0.0);
}

TEST(MeterSamples, SimulationAlternatesSignsAroundTheIndex) {
  ResetServiceState();
  State().Simulation = 1;
  double values[100];
  EXPECT_EQ(Cmd_ReadMeterSamples(values, 100), 0);
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    const double magnitude = 100 - i - 1;
    EXPECT_GE(std::fabs(values[i]), magnitude);
    EXPECT_LE(std::fabs(values[i]), magnitude + 1.0);
    if (magnitude > 0) {
      EXPECT_EQ(values[i] > 0, (100 - i) % 2 == 0);
    }
  }
}

}  // namespace
}  // namespace sheave
