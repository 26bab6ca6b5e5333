#include "stacks/bowline/shell/iq_fifo.h"

#include <gtest/gtest.h>

#include <vector>

namespace bowline {
namespace {

std::vector<IqPair> Ramp(std::uint32_t n, std::int16_t from) {
  std::vector<IqPair> v(n);
  for (std::uint32_t k = 0; k < n; ++k) v[k] = IqPair{static_cast<std::int16_t>(from + k), 0};
  return v;
}

TEST(IqFifo, BlockSizeFromCreation) {
  const struct {
    std::int64_t asked;
    std::uint32_t block;
  } cases[] = {{1440, 1440}, {6239, 6239}, {6240, 6240}, {100000, 6240}, {-1, 6240}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(IqFifo(c.asked).block_size(), c.block);
  }
}

// The signal service's blocks of 5120 pairs arrive packed into 6240-sample
// blocks and leave in pieces that never cross a block end.
TEST(IqFifo, ReceiveBlocksArePackedAndLeaveWithinBlockEnds) {
  IqFifo fifo(kRxFifoBlock);
  const auto first = Ramp(5120, 0);
  const auto second = Ramp(5120, 5120);
  std::vector<IqPair> piece(kRxFifoBlock);

  ASSERT_TRUE(fifo.Write(first.data(), 5120));
  EXPECT_EQ(fifo.Available(), 5120);
  EXPECT_EQ(fifo.TakePiece(piece.data(), kRxFifoBlock), 5120u);
  EXPECT_EQ(piece[5119].I, 5119);

  ASSERT_TRUE(fifo.Write(second.data(), 5120));
  EXPECT_EQ(fifo.current_block(), 1u);
  EXPECT_EQ(fifo.TakePiece(piece.data(), kRxFifoBlock), 1120u);
  EXPECT_EQ(piece[0].I, 5120);
  EXPECT_EQ(fifo.TakePiece(piece.data(), kRxFifoBlock), 4000u);
  EXPECT_EQ(piece[0].I, 6240);
  EXPECT_EQ(fifo.TakePiece(piece.data(), kRxFifoBlock), 0u);
}

TEST(IqFifo, TwoWritesBeforeAnyReadFillTheFirstBlockThenTheNext) {
  IqFifo fifo(kRxFifoBlock);
  const auto block = Ramp(5120, 0);
  fifo.Write(block.data(), 5120);
  fifo.Write(block.data(), 5120);
  std::vector<IqPair> piece(kRxFifoBlock);
  EXPECT_EQ(fifo.TakePiece(piece.data(), kRxFifoBlock), 6240u);
  EXPECT_EQ(fifo.TakePiece(piece.data(), kRxFifoBlock), 4000u);
}

TEST(IqFifo, AWriterEightBlocksAheadReplacesTheOldestUnreadSamples) {
  IqFifo fifo(1440);
  for (std::int16_t b = 0; b < 9; ++b) {
    const auto block = Ramp(1440, static_cast<std::int16_t>(b * 100));
    fifo.Write(block.data(), 1440);
  }
  EXPECT_EQ(fifo.Available(), 8 * 1440);
  std::vector<IqPair> piece(1440);
  ASSERT_EQ(fifo.TakePiece(piece.data(), 1440), 1440u);
  EXPECT_EQ(piece[0].I, 100) << "block 0 was replaced by block 8";
}

TEST(IqFifo, TransmitReadCrossesBlocksInOrderAndRoomMovesOnWhenFull) {
  IqFifo fifo(kTxFifoBlock);
  std::int16_t value = 0;
  for (int b = 0; b < 3; ++b) {
    ASSERT_EQ(fifo.WriteRoom(), 1440u);
    const auto block = Ramp(1440, value);
    value = static_cast<std::int16_t>(value + 1440);
    ASSERT_TRUE(fifo.Commit(block.data(), 1440));
  }
  std::vector<IqPair> out(3200);
  EXPECT_EQ(fifo.Read(out.data(), 3200), 3200u);
  for (std::int16_t k = 0; k < 3200; ++k) ASSERT_EQ(out[k].I, k);
  EXPECT_EQ(fifo.Available(), 4320 - 3200);
  EXPECT_EQ(fifo.Read(out.data(), 3200), 1120u);
}

}  // namespace
}  // namespace bowline
