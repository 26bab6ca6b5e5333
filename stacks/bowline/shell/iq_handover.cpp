// The streaming hand-over between the signal service's threads and the
// layers: queued through the two FIFOs (exchange mode 0) or direct on the
// calling thread (modes 1 and 2). The upper MAC is only ever run under the
// copy's instance lock, whichever thread runs it, so the system thread's
// FIFO steps, the transmit thread's own generation passes and the message
// handling never overlap on it.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "stacks/bowline/shell/bowline_system.h"
#include "stacks/bowline/shell/instance_lock.h"

namespace bowline {

void CBowline_System::SendBurstTrace(const SlotBurstRecord* burst) {
  // Called under the instance lock, right after the upper MAC gave the
  // burst out: the record and the current frequencies are the upper MAC's.
  if (burst == nullptr || layers_.umac == nullptr) return;
  stream_->SendBurstTrace(burst, layers_.umac->Current_Frequencies());
}

SampleExchange CBowline_System::exchange_mode() const {
  return static_cast<SampleExchange>(std::atomic_ref<std::uint8_t>(inst_->physical.sample_format).load());
}

bool CBowline_System::Protect_NewIqData(const void* samples, std::uint32_t count) {
  if (inst_ == nullptr || layers_.umac == nullptr || samples == nullptr || count == 0) {
    if (inst_ != nullptr) stk::Trace_WriteId(ShellId(kTraceNoIqData), &trace_);
    return false;
  }
  DecideSide(Side::kStack);
  if (exchange_mode() != SampleExchange::kQueued) {
    return DirectNewIqData(static_cast<const std::uint8_t*>(samples), count);
  }
  if (!rx_fifo_->Write(static_cast<const IqPair*>(samples), count)) {
    // The FIFO stayed busy past its wait: the block is dropped, not written unlocked.
    stk::Trace_WriteValue(ShellValue(kTraceFifoBusy), count, &trace_);
    return false;
  }
  rx_fifo_event_->Set();
  return true;
}

void CBowline_System::Raw_Thread_System_RxData() {
  while (inst_ != nullptr && layers_.umac != nullptr) {
    const std::uint32_t chunk = std::min(inst_->physical.rx_chunk, kFifoMaxBlock);
    const std::uint32_t n = rx_fifo_->TakePiece(rx_piece_.get(), chunk == 0 ? kFifoMaxBlock : chunk);
    if (n == 0) return;
    SemaphoreGuard lock(*this, instance_lock_.get(), "CBowline_System::Raw_Thread_System_RxData");
    if (!lock.taken()) continue;  // the piece is dropped (traced)
    // The transmission drives the slot clock: the upper MAC counts the
    // received slot as the transmit slot then on the air, from what either
    // FIFO still holds.
    if (tx_streaming_.load(std::memory_order_acquire)) {
      const std::int64_t tx_queued = tx_fifo_->Available(), rx_queued = rx_fifo_->Available();
      if (tx_queued >= 0 && rx_queued >= 0) {
        layers_.umac->Set_Air_Queues(static_cast<std::uint32_t>(tx_queued), static_cast<std::uint32_t>(rx_queued));
      }
    }
    const SlotBurstRecord* burst = nullptr;
    layers_.umac->Raw_Receive_Samples(rx_piece_.get(), n, &burst);
    SendBurstTrace(burst);
  }
}

bool CBowline_System::GenerateIntoFifo() {
  SemaphoreGuard lock(*this, instance_lock_.get(), "CBowline_System::Raw_Thread_System_TxData");
  if (!lock.taken()) return false;
  const std::uint32_t room = tx_fifo_->WriteRoom();
  if (room == 0) return false;
  std::uint32_t generated = room;
  const SlotBurstRecord* burst = nullptr;
  if (!layers_.umac->Raw_Generate_Slots(tx_block_.get(), &generated, &burst)) generated = 0;
  generated = std::min(generated, room);
  if (generated == 0) return false;
  tx_fifo_->Commit(tx_block_.get(), generated);
  SendBurstTrace(burst);
  return true;
}

void CBowline_System::Raw_Thread_System_TxData() {
  if (inst_ == nullptr || layers_.umac == nullptr) return;
  while (true) {
    const std::int64_t unread = tx_fifo_->Available();
    if (unread < 0 || unread >= std::atomic_ref<std::uint32_t>(inst_->physical.tx_queue_target).load()) return;
    if (!GenerateIntoFifo()) return;
  }
}

bool CBowline_System::Protect_GetIqData(void* samples, std::uint32_t* count) {
  if (count == nullptr) return false;
  if (inst_ == nullptr || layers_.umac == nullptr || samples == nullptr || *count == 0) {
    *count = 0;
    return false;
  }
  const bool first_call = pool_mode() != PoolMode::kStandalone && side() == Side::kUndecided;
  DecideSide(Side::kStack);
  if (exchange_mode() != SampleExchange::kQueued) {
    return DirectGetIqData(static_cast<std::uint8_t*>(samples), count);
  }
  const std::uint32_t requested = *count;
  tx_streaming_.store(true, std::memory_order_release);
  if (first_call) {
    std::atomic_ref<std::uint32_t>(inst_->physical.tx_queue_target).store(std::min(4 * inst_->physical.tx_block, requested));
    Raw_Thread_System_TxData();
  }
  auto* out = static_cast<IqPair*>(samples);
  std::uint32_t taken = 0;
  if (tx_fifo_->Available() == 0) GenerateIntoFifo();
  taken = tx_fifo_->Read(out, requested);
  // What the FIFO could not give is silence, never the stale rest of the
  // caller's buffer.
  std::fill(out + taken, out + requested, IqPair{0, 0});
  *count = taken;
  // The system thread refills the FIFO when it wakes for the next received
  // block; it is woken for the refill alone only when a read like this one
  // would no longer find its pairs queued, so a streaming pair of calls
  // costs it one wake-up, not two.
  if (tx_fifo_->Available() < static_cast<std::int64_t>(requested)) tx_fifo_event_->Set();
  return taken != 0;
}

bool CBowline_System::DirectNewIqData(const std::uint8_t* samples, std::uint32_t count) {
  SemaphoreGuard lock(*this, instance_lock_.get(), "CBowline_System::Protect_NewIqData");
  if (!lock.taken()) return false;
  const std::uint32_t size = SampleBytes(exchange_mode());
  const std::uint32_t chunk = std::max<std::uint32_t>(inst_->physical.rx_chunk, 1);
  std::uint32_t done = 0;
  while (done < count) {
    const std::uint32_t piece = std::min(chunk, count - done);
    const SlotBurstRecord* burst = nullptr;
    layers_.umac->Raw_Receive_Samples(samples + std::size_t{done} * size, piece, &burst);
    SendBurstTrace(burst);
    done += piece;
  }
  return true;
}

bool CBowline_System::DirectGetIqData(std::uint8_t* samples, std::uint32_t* count) {
  SemaphoreGuard lock(*this, instance_lock_.get(), "CBowline_System::Protect_GetIqData");
  const std::uint32_t requested = *count;
  const std::uint32_t size = SampleBytes(exchange_mode());
  *count = 0;
  if (!lock.taken()) {
    // Nothing generated: silence, never the stale rest of the caller's buffer.
    std::memset(samples, 0, std::size_t{requested} * size);
    return false;
  }
  const bool has_side = side() != Side::kUndecided;
  while (*count < requested) {
    std::uint32_t generated = requested - *count;
    const SlotBurstRecord* burst = nullptr;
    if (!layers_.umac->Raw_Generate_Slots(samples + std::size_t{*count} * size, &generated, &burst)) break;
    generated = std::min(generated, requested - *count);
    *count += generated;
    SendBurstTrace(burst);
    // A pass that generated nothing ends the call: another would not either.
    if (generated == 0 || !has_side) break;
  }
  std::memset(samples + std::size_t{*count} * size, 0, std::size_t{requested - *count} * size);
  return *count != 0;
}

}  // namespace bowline
