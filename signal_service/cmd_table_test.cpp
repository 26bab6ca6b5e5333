// The command table's dispatch: bits to commands, reply counts, error codes,
// and requests that lack the value a command needs.
#include "signal_service/cmd_table.h"

#include <gtest/gtest.h>

#include "signal_service/params.h"
#include "signal_service/service.h"
#include "signal_service/status_codes.h"

namespace sheave {
namespace {

TEST(CmdTable, HandlerResultsToReplyErrors) {
  const struct {
    int result;
    int error;
  } cases[] = {{0, 0}, {1, 0}, {6201, 0}, {-1, 6249}, {-97, 6153}, {-100, 6150}, {-197, 6163}, {-200, 6160}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(ReplyErrorOf(c.result), c.error);
  }
}

TEST(CmdTable, DispatchRunsEveryBitAndKeepsTheLast) {
  ResetServiceState();
  ResetParameters();
  double values[kCmdMaxValues] = {};
  int count = -1;
  CmdContext ctx{1, 0, 0, 0, 1u << CMD_GET_FREQ_OFFSET | 1u << CMD_GET_AM_DEPTH_POS, 20, 5};
  DispatchCommands(&ctx, values, 0, &count);
  EXPECT_EQ(ctx.Error, 0u);
  EXPECT_EQ(ctx.Cmd, static_cast<std::uint32_t>(CMD_GET_AM_DEPTH_POS));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(values[0], 10.0);
  EXPECT_EQ(values[1], -10.0);

  // Command 96 and beyond: no handler.
  ctx = CmdContext{1, 3, 0, 0, 1u, 20, 6};
  DispatchCommands(&ctx, values, 0, &count);
  EXPECT_EQ(ctx.Error, static_cast<std::uint32_t>(ERR_BAD_COMMAND));
  EXPECT_EQ(count, 0);
  // Reserved commands answer 0 without values.
  ctx = CmdContext{1, 2, 0, 0, 1u << 27 | 1u << 31, 20, 7};
  DispatchCommands(&ctx, values, 0, &count);
  EXPECT_EQ(ctx.Error, 0u);
  EXPECT_EQ(count, 0);
}

TEST(CmdTable, SetWithoutItsValueIsRefusedAndNotApplied) {
  ResetServiceState();
  ResetParameters();
  double values[kCmdMaxValues] = {};
  values[0] = 55.0;  // left over from an earlier message
  int count = -1;
  CmdContext ctx{2, 0, 0, 0, 1u << CMD_SET_REG63_LEVEL_REF, 20, 1};
  DispatchCommands(&ctx, values, 0, &count);
  EXPECT_EQ(ctx.Error, static_cast<std::uint32_t>(ERR_LENGTH));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ParamValue(PARAM_REG63_LEVEL_REF), 0.0);

  ctx = CmdContext{2, 0, 0, 0, 1u << CMD_SET_REG63_LEVEL_REF, 28, 2};
  DispatchCommands(&ctx, values, 1, &count);
  EXPECT_EQ(ParamValue(PARAM_REG63_LEVEL_REF), 55.0);
}

TEST(CmdTable, EveryRowHasAHandlerAndGetsAnswerValues) {
  for (int cmd = 0; cmd < kCmdCount; ++cmd) {
    SCOPED_TRACE(cmd);
    const CmdTableEntry& row = Commands()[cmd];
    EXPECT_NE(row.handler, nullptr);
    if (row.handler == Cmd_GetParameter) {
      EXPECT_GE(row.ReplyCount, 1);
      EXPECT_LT(row.ParamId, PARAM_COUNT);
    }
    if (row.handler == Cmd_SetParameter) {
      EXPECT_EQ(row.ValuesIn, 1);
    }
  }
}

}  // namespace
}  // namespace sheave
