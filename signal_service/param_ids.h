// Parameter ids: the rows of the service's parameter table, numbered as the
// front end, the console and the command ports address them.
#pragma once

namespace sheave {

inline constexpr int PARAM_SPARE_0 = 0;
inline constexpr int PARAM_SPARE_1 = 1;
inline constexpr int PARAM_AM_DEPTH_NEG = 2;
inline constexpr int PARAM_AM_DEPTH_POS = 3;
inline constexpr int PARAM_RX_RANGE_CORRECTION = 4;
inline constexpr int PARAM_RX_RANGE_HIGH = 5;
inline constexpr int PARAM_RX_RANGE_LOW = 6;
inline constexpr int PARAM_REG63_BIT0 = 7;
inline constexpr int PARAM_REG63_FIELD12 = 8;
inline constexpr int PARAM_RX_FREQUENCY = 9;
inline constexpr int PARAM_CF_LOSS = 10;
inline constexpr int PARAM_CF_FREQUENCY = 11;
inline constexpr int PARAM_CF_RANGE = 12;
inline constexpr int PARAM_CF_RUN_MODE = 13;
inline constexpr int PARAM_CF_PROGRESS = 14;
inline constexpr int PARAM_CF_VELOCITY_FACTOR = 15;
inline constexpr int PARAM_REG27 = 16;
inline constexpr int PARAM_DEMOD_RATE = 17;
inline constexpr int PARAM_SPECTRUM_DETECTOR = 18;
inline constexpr int PARAM_DEVIATION_METER = 19;
inline constexpr int PARAM_REG63_BIT1 = 20;
inline constexpr int PARAM_DEVIATION_NEG = 21;
inline constexpr int PARAM_DEVIATION_POS = 22;
inline constexpr int PARAM_EMPHASIS = 23;
inline constexpr int PARAM_FREQ_COUNTER = 24;
inline constexpr int PARAM_FREQ_OFFSET = 25;
inline constexpr int PARAM_SPAN = 26;
inline constexpr int PARAM_REG68_LOW7 = 27;
inline constexpr int PARAM_REG63_BIT2 = 28;
inline constexpr int PARAM_TX_FREQUENCY = 29;
inline constexpr int PARAM_REG65_STROBE59 = 30;
inline constexpr int PARAM_AUDIO_FILTER1 = 31;
inline constexpr int PARAM_REG28_SCALED = 32;
inline constexpr int PARAM_CHANNEL_BANDWIDTH = 33;
inline constexpr int PARAM_COUNTER_ENABLE = 34;
inline constexpr int PARAM_REG30 = 35;
inline constexpr int PARAM_RX_POWER_AVG = 36;
inline constexpr int PARAM_RX_POWER_PEAK = 37;
inline constexpr int PARAM_AUDIO_WEIGHTING = 38;
inline constexpr int PARAM_AUDIO_FILTER2 = 39;
inline constexpr int PARAM_SENSOR_REG77 = 40;
inline constexpr int PARAM_METER_FILTER = 41;
inline constexpr int PARAM_COUNTER_MODE = 42;
inline constexpr int PARAM_COUNTER_GATE = 43;
inline constexpr int PARAM_MEASURE_44 = 44;
inline constexpr int PARAM_REG70 = 45;
inline constexpr int PARAM_MODULATION_TYPE = 46;
inline constexpr int PARAM_REG61_STROBE58 = 47;
inline constexpr int PARAM_REG80 = 48;
inline constexpr int PARAM_REG60 = 49;
inline constexpr int PARAM_REG78 = 50;
inline constexpr int PARAM_REG64 = 51;
inline constexpr int PARAM_REG39 = 52;
inline constexpr int PARAM_TX_OUTPUT = 53;
inline constexpr int PARAM_POLLED_STATUS = 54;
inline constexpr int PARAM_RX_ATTENUATION = 55;
inline constexpr int PARAM_KEY_REQUEST = 56;
inline constexpr int PARAM_DETECTOR_REG85 = 57;
inline constexpr int PARAM_DETECTOR_REG84 = 58;
inline constexpr int PARAM_SENSOR_REG82 = 59;
inline constexpr int PARAM_REG31_SEQUENCE = 60;
inline constexpr int PARAM_REG79_RATIO = 61;
inline constexpr int PARAM_OPERATION_MODE = 62;
inline constexpr int PARAM_TEST_MODE_DATA = 63;
inline constexpr int PARAM_TONE_DEPTH_AM = 64;
inline constexpr int PARAM_TONE_DEVIATION_FM = 65;
inline constexpr int PARAM_TONE_FREQUENCY = 66;
inline constexpr int PARAM_TONE_ENABLE = 67;
inline constexpr int PARAM_SWEEP_68 = 68;
inline constexpr int PARAM_REG26 = 69;
inline constexpr int PARAM_REG24_OFFSET = 70;
inline constexpr int PARAM_REG23 = 71;
inline constexpr int PARAM_REG25 = 72;
inline constexpr int PARAM_TX_LEVEL = 73;
inline constexpr int PARAM_DETECTOR_REG86 = 74;
inline constexpr int PARAM_TEMPERATURE = 75;
inline constexpr int PARAM_REG88 = 76;
inline constexpr int PARAM_REG20 = 77;
inline constexpr int PARAM_REG40 = 78;
inline constexpr int PARAM_REG53 = 79;
inline constexpr int PARAM_REG12 = 80;
inline constexpr int PARAM_REG87 = 81;
inline constexpr int PARAM_REG29_THRESHOLD = 82;
inline constexpr int PARAM_REG63_LEVEL_REF = 83;
inline constexpr int PARAM_REG63_BIT28 = 84;
inline constexpr int PARAM_COUNT = 85;

// Rows of the table.
inline constexpr int kParamRows = 86;

}  // namespace sheave
