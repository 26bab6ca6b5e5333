// The parameter table: access rules, register copies, conversions of values
// from the front end, the register-63 word, sensor conversions, the
// register-31 sequence and the frequency counter, on the simulated card.
#include "signal_service/params.h"

#include <cmath>

#include <gtest/gtest.h>

#include "platform/card/card_sim.h"
#include "platform/clock.h"
#include "signal_service/card_access.h"
#include "signal_service/rx_chain.h"
#include "signal_service/service.h"
#include "signal_service/status_codes.h"
#include "signal_service/test_support.h"
#include "signal_service/tuning.h"

namespace sheave {
namespace {

using testing_support::Poke;
using testing_support::Reg;

TEST(ParamConversions, SensorsAndDetectorsAtWorkedValues) {
  EXPECT_DOUBLE_EQ(SensorCelsius(800), 25.0);               // 800 / 32
  EXPECT_DOUBLE_EQ(SensorCelsius(0xC000 | 800), 25.0);      // bits above 13 ignored
  EXPECT_DOUBLE_EQ(SensorCelsius(0x3FE0), -1.0);            // bit 13 is the sign
  EXPECT_DOUBLE_EQ(SensorCelsius(0x2000), -256.0);
  EXPECT_DOUBLE_EQ(TemperatureCelsius(500), 32.17578125);  // 500 x 0.6103515625 K, less 273
  EXPECT_NEAR(DetectorDbmReg85(1000), -14.508420138888894, 1e-12);
  EXPECT_NEAR(DetectorDbmReg84(2000), 3.691925260865795, 1e-12);
}

TEST(ParamConversions, FrontEndValuesHeldBeforeConversion) {
  EXPECT_EQ(ToInt32(1e20), 2147483647);
  EXPECT_EQ(ToInt32(-1e20), -2147483647 - 1);
  EXPECT_EQ(ToInt32(std::nan("")), 0);
  EXPECT_EQ(ToInt32(-2.9), -2);
  EXPECT_EQ(ToRegisterWord(4294967295.0), -1);
  EXPECT_EQ(ToRegisterWord(1e20), -1);
  EXPECT_EQ(ToRegisterWord(2147483648.0), -2147483647 - 1);
  EXPECT_EQ(ToRegisterWord(-1e20), -2147483647 - 1);
  EXPECT_EQ(ToRegisterWord(-INFINITY), -2147483647 - 1);
  EXPECT_EQ(ToRegisterWord(std::nan("")), 0);
}

TEST(ParamConversions, CounterReadingRoundsToTheResolution) {
  // 2000 events in 1 s at 0.01 Hz resolution: 2000 / 1e6 x 500000 = 1000 Hz.
  EXPECT_DOUBLE_EQ(CounterReading(2000, 1000000, 0.01), 1000.0);
  // 10 Hz resolution: steps of 1 Hz, half away from zero.
  EXPECT_DOUBLE_EQ(CounterReading(3, 1000000, 10.0), 2.0);  // 1.5 -> 2
  // The largest count: 4294967295 x 5 Hz, whole already.
  EXPECT_DOUBLE_EQ(CounterReading(0xFFFFFFFFu, 100000, 10.0), 21474836475.0);
  EXPECT_DOUBLE_EQ(CounterReading(5, 0, 1.0), 0.0);
}

TEST(ParamReg63, LevelFollowsHottestSensorOrReference) {
  EXPECT_EQ(Reg63Level(64, -100), 15);
  EXPECT_EQ(Reg63Level(0, 75), 15);
  EXPECT_EQ(Reg63Level(0, 72), 14);  // one step less per 3 degrees
  EXPECT_EQ(Reg63Level(0, 40), 3);
  EXPECT_EQ(Reg63Level(0, 20), 0);   // held at 0
  EXPECT_EQ(Reg63Level(1e9, 0), 15);  // held at 15
  EXPECT_EQ(Reg63Level(std::nan(""), std::nan("")), 0);
}

class ParamsOnCard : public testing_support::SimCardTest {
 protected:
  static double Get(int id) {
    double v[2] = {-1, -1};
    GetParameter(id, v);
    return v[0];
  }
};

TEST_F(ParamsOnCard, AccessRulesAndDefaults) {
  double v[2] = {7, 7};
  EXPECT_EQ(SetParameter(PARAM_COUNT, 3), 0);       // read-only
  EXPECT_EQ(SetParameter(PARAM_TEMPERATURE, 3), 0);
  EXPECT_EQ(SetParameter(86, 3), 0);
  EXPECT_EQ(SetParameter(-1, 3), 0);
  EXPECT_EQ(GetParameter(PARAM_EMPHASIS, v), 0);    // write-only
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(GetParameter(86, v), 0);
  EXPECT_EQ(GetParameter(PARAM_COUNT, v), 1);
  EXPECT_EQ(v[0], 85);
  EXPECT_EQ(Params()[PARAM_SPAN].Value.load(), 158000);
  EXPECT_EQ(Params()[PARAM_CF_VELOCITY_FACTOR].Value.load(), 0.88);
  EXPECT_EQ(Params()[PARAM_TEMPERATURE].Register, 83u);
  EXPECT_STREQ(Params()[PARAM_TEMPERATURE].Units, "'C");
  EXPECT_EQ(Params()[PARAM_REG39].Id, 53u);

  EXPECT_EQ(GetParameter(PARAM_AM_DEPTH_POS, v), 1);
  EXPECT_EQ(v[0], 10);
  EXPECT_EQ(v[1], -10);
  SetParameter(PARAM_DEVIATION_NEG, -3.5);
  GetParameter(PARAM_DEVIATION_POS, v);
  EXPECT_EQ(v[1], -3.5);
}

// Each write lands in its register: the reply and the register's word after.
TEST_F(ParamsOnCard, WritesLandInTheirRegister) {
  struct Case {
    const char* what;
    int param;
    double value;
    int reply;
    int reg;
    std::uint32_t word;
  };
  const Case cases[] = {
      {"plain row", PARAM_REG27, 1, WRITE_REG_DONE, 27, 1},
      {"plain row, held: no undefined cast", PARAM_REG27, 1e20, WRITE_REG_DONE, 27, 0xFFFFFFFFu},
      {"plain row, not a number", PARAM_REG27, std::nan(""), WRITE_REG_DONE, 27, 0},
      {"only the low 7 bits are the field", PARAM_REG68_LOW7, 0x1FF, WRITE_REG_DONE, 68, 0xFFFFFF7Fu},
      {"register 23", PARAM_REG23, 2, WRITE_REG_DONE, 23, 2},
      {"threshold reached", PARAM_REG29_THRESHOLD, 10, WRITE_REG_DONE, 29, 1},
      {"threshold not reached", PARAM_REG29_THRESHOLD, 9.9, WRITE_REG_DONE, 29, 0},
      {"scaled", PARAM_REG28_SCALED, 1000, 1, 28, 600},
      {"strobe of 58", PARAM_REG61_STROBE58, 1, WRITE_REG_DONE, 61, 1},
  };
  Poke(68, 0xFFFFFF00u);  // the bits above the field stay
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SetParameter(c.param, c.value), c.reply);
    EXPECT_EQ(Reg(c.reg), c.word);
  }
  EXPECT_EQ(ParamValue(PARAM_REG28_SCALED), 0.0);  // not stored
  EXPECT_EQ(SetParameter(PARAM_REG65_STROBE59, 1), WRITE_REG_DONE);
  EXPECT_EQ(SetParameter(PARAM_SPAN, std::nan("")), 0);
  EXPECT_EQ(ParamValue(PARAM_SPAN), 5591);
}

TEST_F(ParamsOnCard, PlainRegisterRowsReadTheirRegister) {
  Poke(80, 0xFFFFFFF0u);
  double v[2];
  EXPECT_EQ(GetParameter(PARAM_REG80, v), CARD_OK);
  EXPECT_EQ(v[0], 4294967280.0);  // unsigned
  cardkit::sim::FailReadsOf(RegMap[80].Offset);
  EXPECT_EQ(GetParameter(PARAM_REG80, v), CARD_REG_READ_FAILED);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(ParamValue(PARAM_REG80), 0.0);
}

TEST_F(ParamsOnCard, FailedRegisterReadsWriteNothing) {
  // Register 68 keeps its upper bits: a failed read writes nothing.
  Poke(68, 0x1234u);
  cardkit::sim::FailReadsOf(RegMap[68].Offset);
  EXPECT_EQ(SetParameter(PARAM_REG68_LOW7, 5), CARD_REG_READ_FAILED);
  EXPECT_EQ(Reg(68), 0x1234u);
  EXPECT_EQ(ParamValue(PARAM_REG68_LOW7), 0.0);

  // A sensor that cannot be read answers 0 and leaves its stored value and
  // register 63 alone.
  StoreParameter(PARAM_SENSOR_REG82, 75.0);
  Poke(REG_CONTROL_63, 0);
  cardkit::sim::FailReadsOf(RegMap[82].Offset);
  double v[2] = {-1, -1};
  EXPECT_EQ(GetParameter(PARAM_SENSOR_REG82, v), CARD_REG_READ_FAILED);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(ParamValue(PARAM_SENSOR_REG82), 75.0);
  EXPECT_EQ(Reg(REG_CONTROL_63), 0u);
}

TEST_F(ParamsOnCard, Register63ComposedFromFieldsAndSensors) {
  SetParameter(PARAM_REG63_BIT0, 3);  // lowest bit
  SetParameter(PARAM_REG63_BIT2, 1);
  SetParameter(PARAM_REG63_FIELD12, 0x1ABC);  // masked to 12 bits
  SetParameter(PARAM_REG63_BIT28, 1);
  EXPECT_EQ(Reg(REG_CONTROL_63), 1u | 4u | 0xABCu << 16 | 1u << 28);

  Poke(77, 72 * 32);  // 72 degrees: level 14
  EXPECT_EQ(Get(PARAM_SENSOR_REG77), 72.0);
  EXPECT_EQ(Reg(REG_CONTROL_63) >> 12 & 0xF, 14u);
  SetParameter(PARAM_REG63_LEVEL_REF, 64);  // the reference is higher
  EXPECT_EQ(Reg(REG_CONTROL_63) >> 12 & 0xF, 15u);
}

TEST_F(ParamsOnCard, RangeCorrectionIsClearedByItsGet) {
  StoreParameter(PARAM_RX_RANGE_CORRECTION, -12.5);
  EXPECT_EQ(Get(PARAM_RX_RANGE_CORRECTION), -12.5);
  EXPECT_EQ(Get(PARAM_RX_RANGE_CORRECTION), 0.0);
}

TEST_F(ParamsOnCard, KeyRequestAsksForAPulseUnlessKeyed) {
  KeyingState = 0;
  EXPECT_EQ(SetParameter(PARAM_KEY_REQUEST, 5), 1);
  EXPECT_EQ(KeyingState.load(), 2);
  KeyingState = 1;
  SetParameter(PARAM_KEY_REQUEST, 5);
  EXPECT_EQ(KeyingState.load(), 1);
}

TEST_F(ParamsOnCard, Register31SequenceCompletesAt100) {
  EXPECT_EQ(Get(PARAM_REG31_SEQUENCE), 0.0);  // started
  Poke(REG_SEQUENCE_STATUS, 40);
  EXPECT_EQ(Get(PARAM_REG31_SEQUENCE), 0.0);  // still running
  Poke(REG_SEQUENCE_STATUS, 100);
  EXPECT_EQ(Get(PARAM_REG31_SEQUENCE), 1.0);  // done
  EXPECT_EQ(Get(PARAM_REG31_SEQUENCE), 0.0);  // started again
  EXPECT_EQ(Reg(31), 0u);
  // Past 100 the last stage strobes register 4 until readings stop falling.
  Poke(REG_SEQUENCE_STATUS, 120);
  EXPECT_EQ(Get(PARAM_REG31_SEQUENCE), 0.0);
  const std::uint32_t strobes_before = cardkit::sim::ReadCount(RegMap[REG_SEQUENCE_STATUS].Offset);
  EXPECT_EQ(Get(PARAM_REG31_SEQUENCE), 0.0);
  EXPECT_EQ(cardkit::sim::ReadCount(RegMap[REG_SEQUENCE_STATUS].Offset), strobes_before + 1);
  EXPECT_EQ(Get(PARAM_REG31_SEQUENCE), 0.0);  // back at the start
  EXPECT_EQ(cardkit::sim::ReadCount(RegMap[REG_SEQUENCE_STATUS].Offset), strobes_before + 1);
}

TEST_F(ParamsOnCard, FrequencyCounterAcrossTheTimeBaseWrap) {
  double v[2];
  EXPECT_EQ(GetParameter(PARAM_FREQ_COUNTER, v), 1);  // disabled
  EXPECT_EQ(v[1], 0.0);
  SetParameter(PARAM_COUNTER_ENABLE, 1);
  SetParameter(PARAM_COUNTER_GATE, 4);  // 1 Hz resolution, 1 s gate
  Poke(37, 0xFFF00000u);
  Poke(38, 0xFFFFFF00u);
  EXPECT_EQ(GetParameter(PARAM_FREQ_COUNTER, v), CARD_OK);  // restart
  EXPECT_EQ(v[0], 0.0);
  Poke(37, 0xFFF00000u + 500000);  // half a gate: no fresh reading
  EXPECT_EQ(GetParameter(PARAM_FREQ_COUNTER, v), CARD_OK);
  EXPECT_EQ(v[1], 0.0);
  // Both registers wrap past 2^32: one gate later, 2000 more events.
  Poke(37, 0xFFF00000u + 1000000);
  Poke(38, 0xFFFFFF00u + 2000);
  EXPECT_EQ(GetParameter(PARAM_FREQ_COUNTER, v), CARD_OK);
  EXPECT_EQ(v[1], 1.0);
  EXPECT_DOUBLE_EQ(v[0], 1000.0);
  EXPECT_DOUBLE_EQ(ParamValue(PARAM_FREQ_COUNTER), 1000.0);
  // A mode change restarts the counter and is consumed.
  SetParameter(PARAM_COUNTER_MODE, 1);
  Poke(37, 0xFFF00000u + 3000000);
  GetParameter(PARAM_FREQ_COUNTER, v);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(ParamValue(PARAM_COUNTER_MODE), 0.0);
}

TEST(ParamsSimulation, DetectorsAndSequenceWithoutCard) {
  ResetServiceState();
  ResetParameters();
  State().Simulation = 1;
  StoreParameter(PARAM_RX_POWER_AVG, -47.5);
  double v[2];
  EXPECT_EQ(GetParameter(PARAM_DETECTOR_REG84, v), 0);
  EXPECT_EQ(v[0], -47.5);
  GetParameter(PARAM_REG31_SEQUENCE, v);
  const double first = v[0];
  GetParameter(PARAM_REG31_SEQUENCE, v);
  EXPECT_EQ(first + v[0], 1.0);
  State().SimLevel = 51;
  GetParameter(PARAM_REG79_RATIO, v);
  EXPECT_DOUBLE_EQ(v[0], 0.2);

  // The simulated counter at 10 Hz resolution (a 0.1 s gate, its simulated
  // end two gates after a reading): 0 at the restart and until that end,
  // then the resolution; never a fresh-reading flag.
  SetParameter(PARAM_COUNTER_ENABLE, 1);
  SetParameter(PARAM_COUNTER_GATE, 5);
  GetParameter(PARAM_FREQ_COUNTER, v);
  EXPECT_EQ(v[0], 0.0);
  GetParameter(PARAM_FREQ_COUNTER, v);
  EXPECT_EQ(v[0], 0.0);
  plat::SleepMs(250);
  GetParameter(PARAM_FREQ_COUNTER, v);
  EXPECT_EQ(v[0], 10.0);
  EXPECT_EQ(v[1], 0.0);
  EXPECT_EQ(ParamValue(PARAM_FREQ_COUNTER), 10.0);
}

}  // namespace
}  // namespace sheave
