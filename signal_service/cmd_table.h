// The command table of the command ports: 96 commands over three banks of a
// 32-bit bitmap, each row a handler with its reply count and the parameter a
// generic handler uses.
#pragma once

#include <array>
#include <cstdint>

namespace sheave {

// What a handler knows of the message it runs for, filled from the header.
struct CmdContext {
  std::uint32_t Port;    // 1..3
  std::uint32_t Bank;    // 0..2 (others select no command)
  std::uint32_t Error;   // the reply's error code
  std::uint32_t Cmd;     // Bank x 32 + bit of the command being run
  std::uint32_t BitMap;
  std::uint32_t Len;     // whole message in bytes
  std::uint32_t Seq;
};

// A handler reads the request's values from `values` and leaves the reply's
// there; *count is the row's ReplyCount on entry and the number of reply
// values on return.
using CmdHandler = int (*)(CmdContext ctx, double* values, int* count);

struct CmdTableEntry {
  CmdHandler handler;
  int ReplyCount;  // values the reply carries
  int ParamId;     // parameter of a generic handler, 85 = none
  int ValuesIn;    // values the request must carry
};

inline constexpr int kCmdCount = 96;
inline constexpr int kCmdsPerBank = 32;
using CmdTable = std::array<CmdTableEntry, kCmdCount>;
const CmdTable& Commands();

// Values a request or reply may carry (65536 bytes).
inline constexpr int kCmdMaxValues = 8192;

// Command numbers (Bank x 32 + bit).
enum CmdId : int {
  CMD_SET_RX_FREQUENCY = 0,
  CMD_SET_SPAN,
  CMD_SET_REG61_STROBE58,
  CMD_SET_RX_ATTENUATION,
  CMD_SET_CHANNEL_BANDWIDTH,
  CMD_SET_MODULATION_TYPE,
  CMD_SPECTRUM_FFT,
  CMD_SPECTRUM_HW,
  CMD_GET_REG39,
  CMD_SET_TEST_MODE_DATA,
  CMD_SET_REG63_LEVEL_REF,
  CMD_SPECTRUM_SWEEP,
  CMD_SET_SWEEP_68,
  CMD_GET_REG31_SEQUENCE,
  CMD_SET_REG60,
  CMD_GET_FREQ_OFFSET,
  CMD_GET_AM_DEPTH_POS,
  CMD_GET_DEVIATION_POS,
  CMD_GET_RX_POWER_AVG,
  CMD_SET_OPERATION_MODE,
  CMD_SET_REG65_STROBE59,
  CMD_SET_TX_FREQUENCY,
  CMD_SET_TX_LEVEL,
  CMD_READ_METER_SAMPLES,
  CMD_SET_REG29_THRESHOLD,
  CMD_SET_REG28_SCALED,
  CMD_SET_REG26,
  CMD_SET_REG24,
  CMD_SET_REG23,
  CMD_SET_REG25,
  CMD_SET_REG27,
  CMD_GET_REG80,
  CMD_GET_REG88,  // bank 1
  CMD_GET_REG53,
  CMD_GET_REG40,
  CMD_GET_REG20,
  CMD_SET_REG68_LOW7,
  CMD_SET_REG64,
  CMD_SET_TX_OUTPUT,
  CMD_SET_AUDIO_FILTER1,
  CMD_SET_AUDIO_FILTER2,
  CMD_SET_DEVIATION_METER,
  CMD_SET_COUNTER_ENABLE,
  CMD_SET_MEASURE_44,
  CMD_SET_COUNTER_GATE,
  CMD_GET_FREQ_COUNTER,
  CMD_SET_REG30,
  CMD_SET_SPARE_0,
  CMD_GET_SPARE_1,
  CMD_GET_SENSOR_REG77,
  CMD_GET_SENSOR_REG82,
  CMD_GET_TEMPERATURE,
  CMD_GET_POLLED_STATUS,
  CMD_STROBE_REG58,
  CMD_STROBE_REG59,
  CMD_GET_REG79_RATIO,
  CMD_GET_DETECTOR_REG85,
  CMD_GET_DETECTOR_REG84,
  CMD_SET_REG70,
  CMD_GET_REG78,
  CMD_GET_DETECTOR_REG86,
  CMD_SET_REG62,
  CMD_SET_REG63_BIT0,
  CMD_SET_CF_FREQUENCY,
  CMD_SET_CF_RANGE,  // bank 2
  CMD_SET_CF_LOSS,
  CMD_CF_BLOCK,
  CMD_GET_CF_PROGRESS,
  CMD_SET_CF_RUN_MODE,
  CMD_SET_CF_VELOCITY_FACTOR,
  CMD_GET_REG12,
  CMD_GET_REG87,
  CMD_LOAD_TEST_LIBRARY,
  CMD_SET_EMPHASIS,
  CMD_SET_METER_FILTER,
  CMD_SET_AUDIO_WEIGHTING,
  CMD_SET_COUNTER_MODE,
  CMD_SET_REG63_BIT1,
  CMD_SET_KEY_REQUEST,
  CMD_SET_TONE_ENABLE,
  CMD_SET_TONE_FREQUENCY,
  CMD_SET_TONE_DEVIATION_FM,
  CMD_SET_TONE_DEPTH_AM,
  CMD_SET_SPECTRUM_DETECTOR,
  CMD_SET_REG63_BIT2,
  CMD_GET_RX_RANGE_CORRECTION,
  CMD_SET_RX_RANGE_HIGH,
  CMD_SET_RX_RANGE_LOW,
  CMD_SET_REG63_FIELD12,
  CMD_SET_REG63_BIT28,
  CMD_GET_RX_POWER_PEAK,
  CMD_RESERVED_91,
  CMD_RESERVED_92,
  CMD_RESERVED_93,
  CMD_RESERVED_94,
  CMD_RESERVED_95,
};
static_assert(CMD_RESERVED_95 == kCmdCount - 1);

// Generic handlers: set the row's parameter from values[0]; get it into
// values[0] (and values[1] for the pairs).
int Cmd_SetParameter(CmdContext ctx, double* values, int* count);
int Cmd_GetParameter(CmdContext ctx, double* values, int* count);

// The reply's error code for a handler result: 0 for results of 0 or above,
// else 6250 + r - 110 x trunc(r / 101).
int ReplyErrorOf(int result);

// Runs the handler of every set bit of ctx->BitMap from bit 0 upward on the
// same values array; ctx->Error and *count are those of the last command.
// `values_in` is the number of values the request carried.
void DispatchCommands(CmdContext* ctx, double* values, int values_in, int* count);

}  // namespace sheave
