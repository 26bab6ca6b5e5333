#include "stacks/bowline/shell/iq_fifo.h"

#include <algorithm>
#include <cstring>

namespace bowline {

IqFifo::IqFifo(std::int64_t block_size)
    : block_size_(block_size >= 0 && block_size < kFifoMaxBlock ? static_cast<std::uint32_t>(block_size)
                                                                 : kFifoMaxBlock),
      semaphore_(plat::NamedSemaphore::Create("", 1, 100)),
      blocks_(std::make_unique<Block[]>(kFifoBlocks)) {
  for (std::uint32_t k = 0; k < kFifoBlocks; ++k) Reset(blocks_[k]);
}

bool IqFifo::Lock() { return semaphore_ != nullptr && semaphore_->Wait(kFifoWaitMs) == plat::WaitStatus::kSignaled; }

void IqFifo::Unlock() { semaphore_->Release(); }

std::int64_t IqFifo::Available() {
  if (!Lock()) return -1;
  std::int64_t unread = 0;
  for (std::uint32_t k = 0; k < kFifoBlocks; ++k) unread += blocks_[k].fill - blocks_[k].read;
  Unlock();
  return unread;
}

bool IqFifo::Write(const IqPair* samples, std::uint32_t count) {
  if (!Lock()) return false;
  Block* block = &blocks_[current_];
  std::uint32_t n = std::min(count, block_size_ - std::min(block->fill, block_size_));
  std::memcpy(block->samples + block->fill, samples, n * sizeof(IqPair));
  block->fill += n;
  std::uint32_t done = n;
  while (done < count) {
    current_ = (current_ + 1) % kFifoBlocks;
    block = &blocks_[current_];
    n = std::min(count - done, block_size_);
    block->fill = n;
    block->read = 0;
    std::memcpy(block->samples, samples + done, n * sizeof(IqPair));
    done += n;
  }
  Unlock();
  return true;
}

std::uint32_t IqFifo::TakePiece(IqPair* out, std::uint32_t max) {
  if (!Lock()) return 0;
  std::uint32_t taken = 0;
  for (std::uint32_t step = 0, k = Oldest(); step < kFifoBlocks; ++step, k = (k + 1) % kFifoBlocks) {
    Block& block = blocks_[k];
    if (block.fill > block.read) {
      taken = std::min(block.fill - block.read, max);
      std::memcpy(out, block.samples + block.read, taken * sizeof(IqPair));
      block.read += taken;
      if (block.read >= block.fill && k != current_) Reset(block);
      break;
    }
    if (k != current_) Reset(block);
  }
  Unlock();
  return taken;
}

std::uint32_t IqFifo::Read(IqPair* out, std::uint32_t max) {
  if (!Lock()) return 0;
  std::uint32_t taken = 0;
  for (std::uint32_t step = 0, k = Oldest(); step < kFifoBlocks && taken < max; ++step, k = (k + 1) % kFifoBlocks) {
    Block& block = blocks_[k];
    const std::uint32_t n = std::min(block.fill - block.read, max - taken);
    std::memcpy(out + taken, block.samples + block.read, n * sizeof(IqPair));
    block.read += n;
    taken += n;
    if (block.read >= block.fill && k != current_) Reset(block);
  }
  Unlock();
  return taken;
}

std::uint32_t IqFifo::WriteRoom() {
  if (!Lock()) return 0;
  if (blocks_[current_].fill >= block_size_) {
    current_ = (current_ + 1) % kFifoBlocks;
    Reset(blocks_[current_]);
  }
  const std::uint32_t room = block_size_ - blocks_[current_].fill;
  Unlock();
  return room;
}

bool IqFifo::Commit(const IqPair* samples, std::uint32_t count) {
  if (!Lock()) return false;
  Block& block = blocks_[current_];
  const std::uint32_t n = std::min(count, block_size_ - block.fill);
  std::memcpy(block.samples + block.fill, samples, n * sizeof(IqPair));
  block.fill += n;
  Unlock();
  return true;
}

}  // namespace bowline
