// A ring of 8 sample blocks between a streaming thread of the signal service
// and the copy's system thread. A block read out is emptied when the reader
// passes it, except the block being written, which keeps filling behind
// what was read. Counts and every copy into or out of a block
// are made under the FIFO's semaphore, so a writer that laps the reader never
// changes samples the reader is working on.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/named_semaphore.h"
#include "streaming/iq_stream.h"

namespace bowline {

inline constexpr std::uint32_t kFifoBlocks = 8;
inline constexpr std::uint32_t kFifoMaxBlock = 6240;
inline constexpr std::uint32_t kTxFifoBlock = 1440;  // one 30 ms slot at 48000 samples/s
inline constexpr std::uint32_t kRxFifoBlock = 6240;  // 30 ms at 208000 samples/s
inline constexpr std::uint32_t kFifoWaitMs = 50;

class IqFifo {
 public:
  // Blocks of `block_size` samples when it lies in 0..6239, else 6240.
  explicit IqFifo(std::int64_t block_size);

  std::uint32_t block_size() const { return block_size_; }
  bool valid() const { return semaphore_ != nullptr; }

  // Samples written and not yet read; -1 when the semaphore could not be
  // taken.
  std::int64_t Available();

  // Receive side: appends all `count` samples behind the current block's
  // fill, going on in the next blocks (what they held unread is replaced).
  // False, with nothing written, when the semaphore could not be taken.
  bool Write(const IqPair* samples, std::uint32_t count);

  // Copies out at most `max` unread samples of the oldest block that holds
  // any (never across a block end) and marks them read. 0 when there are
  // none or the semaphore could not be taken.
  std::uint32_t TakePiece(IqPair* out, std::uint32_t max);

  // Transmit side: copies out at most `max` unread samples, block by block
  // from the oldest. 0 when none or the semaphore could not be taken.
  std::uint32_t Read(IqPair* out, std::uint32_t max);

  // Free room of the current block; a full current block gives way to the
  // next one, emptied. 0 when the semaphore could not be taken.
  std::uint32_t WriteRoom();
  // Appends `count` generated samples to the current block (at most to its end).
  bool Commit(const IqPair* samples, std::uint32_t count);

  std::uint32_t current_block() const { return current_; }

 private:
  struct Block {
    std::uint32_t fill;  // samples written
    std::uint32_t read;  // samples already taken
    IqPair samples[kFifoMaxBlock];
  };
  bool Lock();
  void Unlock();
  void Reset(Block& block) { block.fill = block.read = 0; }
  std::uint32_t Oldest() const { return (current_ + 1) % kFifoBlocks; }

  std::uint32_t block_size_;
  std::uint32_t current_ = 0;
  std::unique_ptr<plat::NamedSemaphore> semaphore_;
  std::unique_ptr<Block[]> blocks_;
};

}  // namespace bowline
