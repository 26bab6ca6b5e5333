#include "signal_service/cmd_table.h"

#include <algorithm>
#include <cmath>

#include "platform/shared_data/sheave_data.h"
#include "signal_service/cf_analyzer.h"
#include "signal_service/circ_buf.h"
#include "signal_service/fft_analysis.h"
#include "signal_service/library_binding.h"
#include "signal_service/params.h"
#include "signal_service/status_codes.h"
#include "signal_service/sweep.h"
#include "signal_service/tuning.h"

namespace sheave {

namespace {

constexpr int kFftBinsMax = 440;
constexpr int kFftBinsHeld = 439;
constexpr int kHwPointsMax = 600;
constexpr int kSweepPointsMax = 600;
constexpr int kMeterSamples = 100;
constexpr int kCfBlockValues = static_cast<int>(kCfBlockElements);
constexpr int kHwNothingMeasured = 6200;
constexpr int kHwCountOutOfRange = 6201;

int RowParam(const CmdContext& ctx) { return Commands()[ctx.Cmd].ParamId; }

int RowRxAttenuation(CmdContext, double* values, int*) { return Cmd_SetRxAttenuation(values[0]); }
int RowTxLevel(CmdContext, double* values, int*) { return Cmd_SetTxLevel(values[0]); }
int RowTxOutput(CmdContext, double* values, int*) { return Cmd_SetTxOutput(values[0]); }
int RowReg62(CmdContext, double* values, int*) { return Cmd_SetReg62(values[0]); }
int RowReg24(CmdContext, double* values, int*) { return Cmd_SetReg24(values[0]); }
int RowReg25(CmdContext, double* values, int*) { return Cmd_SetReg25(values[0]); }
int RowStrobe58(CmdContext, double*, int*) { return Cmd_StrobeReg58(); }
int RowStrobe59(CmdContext, double*, int*) { return Cmd_StrobeReg59(); }
int RowMeterSamples(CmdContext, double* values, int* count) { return Cmd_ReadMeterSamples(values, *count); }
int RowTestModeData(CmdContext, double* values, int*) { return Cmd_SetTestModeData(values[0]); }
int RowLoadTestLibrary(CmdContext, double*, int*) { return LoadTestLibrary(); }
int RowReserved(CmdContext, double*, int*) { return 0; }

// A count from the front end as an integer, NaN giving 0.
int CountOf(double value) { return ToInt32(value); }

int RowSpectrumFft(CmdContext, double* values, int*) {
  int bins = CountOf(values[0]);
  if (bins > kFftBinsHeld || bins < 0) bins = kFftBinsMax;
  if (bins == 0) {
    Set_FFT_Bins(0);
    return 0;
  }
  return Cmd_SpectrumFft(bins);
}

int RowSpectrumHw(CmdContext, double* values, int*) {
  const int asked = CountOf(values[0]);
  const int points = std::min(asked, kHwPointsMax);
  if (points <= 0) {
    Set_FFT_Bins(0);
    return kHwNothingMeasured;
  }
  const int result = Cmd_SpectrumHw(points);
  return result == 0 && asked > kHwPointsMax ? kHwCountOutOfRange : result;
}

int RowSpectrumSweep(CmdContext ctx, double* values, int*) {
  const int points = std::min(CountOf(values[0]), kSweepPointsMax);
  // The averaging exponent is one byte; a request without it asks for none.
  const bool has_option = ctx.Len >= 20 + 2 * sizeof(double);
  const int option = has_option ? CountOf(values[1]) & 0xFF : 0;
  if (points <= 0) {
    Set_FFT_Bins(0);
    return 0;
  }
  return Cmd_SpectrumSweep(points, option);
}

int RowCfBlock(CmdContext, double* values, int* count) { return Cmd_CfBlock(values, *count); }

constexpr CmdTableEntry Set(int param) { return {Cmd_SetParameter, 0, param, 1}; }
constexpr CmdTableEntry Get(int param, int reply = 1) { return {Cmd_GetParameter, reply, param, 0}; }
constexpr CmdTableEntry Run(CmdHandler handler, int values_in = 0, int reply = 0) {
  return {handler, reply, PARAM_COUNT, values_in};
}

constexpr CmdTable kCommands = {{
    Set(PARAM_RX_FREQUENCY),               // 0
    Set(PARAM_SPAN),                       // 1
    Set(PARAM_REG61_STROBE58),             // 2
    Run(RowRxAttenuation, 1),              // 3
    Set(PARAM_CHANNEL_BANDWIDTH),          // 4
    Set(PARAM_MODULATION_TYPE),            // 5
    Run(RowSpectrumFft, 1),                // 6
    Run(RowSpectrumHw, 1),                 // 7
    Get(PARAM_REG39),                      // 8
    Run(RowTestModeData, 1),               // 9
    Set(PARAM_REG63_LEVEL_REF),            // 10
    Run(RowSpectrumSweep, 1),              // 11
    Set(PARAM_SWEEP_68),                   // 12
    Get(PARAM_REG31_SEQUENCE),             // 13
    Set(PARAM_REG60),                      // 14
    Get(PARAM_FREQ_OFFSET),                // 15
    Get(PARAM_AM_DEPTH_POS, 2),            // 16
    Get(PARAM_DEVIATION_POS, 2),           // 17
    Get(PARAM_RX_POWER_AVG),               // 18
    Set(PARAM_OPERATION_MODE),             // 19
    Set(PARAM_REG65_STROBE59),             // 20
    Set(PARAM_TX_FREQUENCY),               // 21
    Run(RowTxLevel, 1),                    // 22
    Run(RowMeterSamples, 0, kMeterSamples),  // 23
    Set(PARAM_REG29_THRESHOLD),            // 24
    Set(PARAM_REG28_SCALED),               // 25
    Set(PARAM_REG26),                      // 26
    Run(RowReg24, 1),                      // 27
    Set(PARAM_REG23),                      // 28
    Run(RowReg25, 1),                      // 29
    Set(PARAM_REG27),                      // 30
    Get(PARAM_REG80),                      // 31
    Get(PARAM_REG88),                      // 32
    Get(PARAM_REG53),                      // 33
    Get(PARAM_REG40),                      // 34
    Get(PARAM_REG20),                      // 35
    Set(PARAM_REG68_LOW7),                 // 36
    Set(PARAM_REG64),                      // 37
    Run(RowTxOutput, 1),                   // 38
    Set(PARAM_AUDIO_FILTER1),              // 39
    Set(PARAM_AUDIO_FILTER2),              // 40
    Set(PARAM_DEVIATION_METER),            // 41
    Set(PARAM_COUNTER_ENABLE),             // 42
    Set(PARAM_MEASURE_44),                 // 43
    Set(PARAM_COUNTER_GATE),               // 44
    Get(PARAM_FREQ_COUNTER),               // 45
    Set(PARAM_REG30),                      // 46
    Set(PARAM_SPARE_0),                    // 47
    Get(PARAM_SPARE_1),                    // 48
    Get(PARAM_SENSOR_REG77),               // 49
    Get(PARAM_SENSOR_REG82),               // 50
    Get(PARAM_TEMPERATURE),                // 51
    Get(PARAM_POLLED_STATUS),              // 52
    Run(RowStrobe58),                      // 53
    Run(RowStrobe59),                      // 54
    Get(PARAM_REG79_RATIO),                // 55
    Get(PARAM_DETECTOR_REG85),             // 56
    Get(PARAM_DETECTOR_REG84),             // 57
    Set(PARAM_REG70),                      // 58
    Get(PARAM_REG78),                      // 59
    Get(PARAM_DETECTOR_REG86),             // 60
    Run(RowReg62, 1),                      // 61
    Set(PARAM_REG63_BIT0),                 // 62
    Set(PARAM_CF_FREQUENCY),               // 63
    Set(PARAM_CF_RANGE),                   // 64
    Set(PARAM_CF_LOSS),                    // 65
    Run(RowCfBlock, 0, kCfBlockValues),    // 66
    Get(PARAM_CF_PROGRESS),                // 67
    Set(PARAM_CF_RUN_MODE),                // 68
    Set(PARAM_CF_VELOCITY_FACTOR),         // 69
    Get(PARAM_REG12),                      // 70
    Get(PARAM_REG87),                      // 71
    Run(RowLoadTestLibrary),               // 72
    Set(PARAM_EMPHASIS),                   // 73
    Set(PARAM_METER_FILTER),               // 74
    Set(PARAM_AUDIO_WEIGHTING),            // 75
    Set(PARAM_COUNTER_MODE),               // 76
    Set(PARAM_REG63_BIT1),                 // 77
    Set(PARAM_KEY_REQUEST),                // 78
    Set(PARAM_TONE_ENABLE),                // 79
    Set(PARAM_TONE_FREQUENCY),             // 80
    Set(PARAM_TONE_DEVIATION_FM),          // 81
    Set(PARAM_TONE_DEPTH_AM),              // 82
    Set(PARAM_SPECTRUM_DETECTOR),          // 83
    Set(PARAM_REG63_BIT2),                 // 84
    Get(PARAM_RX_RANGE_CORRECTION),        // 85
    Set(PARAM_RX_RANGE_HIGH),              // 86
    Set(PARAM_RX_RANGE_LOW),               // 87
    Set(PARAM_REG63_FIELD12),              // 88
    Set(PARAM_REG63_BIT28),                // 89
    Get(PARAM_RX_POWER_PEAK),              // 90
    Run(RowReserved),                      // 91
    Run(RowReserved),                      // 92
    Run(RowReserved),                      // 93
    Run(RowReserved),                      // 94
    Run(RowReserved),                      // 95
}};

}  // namespace

const CmdTable& Commands() { return kCommands; }

int Cmd_SetParameter(CmdContext ctx, double* values, int*) { return SetParameter(RowParam(ctx), values[0]); }

int Cmd_GetParameter(CmdContext ctx, double* values, int*) {
  values[0] = 0.0;
  return GetParameter(RowParam(ctx), values);
}

int ReplyErrorOf(int result) {
  if (result >= 0) return 0;
  const long long r = result;
  return static_cast<int>(6250 + r - 110 * (r / 101));
}

void DispatchCommands(CmdContext* ctx, double* values, int values_in, int* count) {
  for (std::uint32_t bit = 0; bit < static_cast<std::uint32_t>(kCmdsPerBank); ++bit) {
    if ((ctx->BitMap >> bit & 1u) == 0) continue;
    const std::uint64_t cmd = static_cast<std::uint64_t>(ctx->Bank) * kCmdsPerBank + bit;
    if (cmd >= static_cast<std::uint64_t>(kCmdCount) || kCommands[cmd].handler == nullptr) {
      *count = 0;
      ctx->Error = ERR_BAD_COMMAND;
      continue;
    }
    const CmdTableEntry& row = kCommands[cmd];
    ctx->Cmd = static_cast<std::uint32_t>(cmd);
    if (values_in < row.ValuesIn) {
      // A set without its value is refused rather than applied with
      // whatever the values array held from an earlier message.
      *count = 0;
      ctx->Error = ERR_LENGTH;
      continue;
    }
    *count = row.ReplyCount;
    const int result = row.handler(*ctx, values, count);
    ctx->Error = static_cast<std::uint32_t>(ReplyErrorOf(result));
  }
}

}  // namespace sheave
