// The per-process slot ring between the signal service's streaming threads
// and the copy's stack thread. Received pairs (208,000 a second) are cut
// into downlink slots of the base station's timing, 2,947, 2,947 and 2,946
// pairs in turn (three slots = 8,840 pairs = 3 x 85/6 ms), which the stack
// thread hands to the T1 engine; uplink slots of 680 pairs (48,000 a second)
// are kept generated ahead, up to 16, and the transmit thread generates one
// itself only when that reserve has run out. Bursts that the engine cuts out
// of the downlink are collected, four around a delivered one, for the
// burst measurement.
//
// Hand-over between the threads: a downlink record's pair count is the
// token (release by its writer, acquire by its reader; the stack thread
// holds a full record as "in use" while the engine reads it). Every uplink
// index, the slot counter and the filling of uplink records are under one
// lock, taken by both uplink producers (the transmit thread's underrun path
// and the stack thread's refill) and by the transmit thread's reads; the
// refill generates its slot outside it, and meanwhile the transmit thread
// waits for that slot instead of generating it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "stacks/capstan/layers.h"
#include "stacks/framework/dsp_types.h"
#include "stacks/framework/trace_token.h"
#include "streaming/iq_stream.h"

namespace capstan {

inline constexpr std::size_t kSlotRecords = 24;
inline constexpr std::uint32_t kUplinkSlotPairs = 680;     // 85/6 ms at 48,000 pairs/s
inline constexpr std::uint32_t kDownlinkSlotPairs = 2947;  // the longer slot at 208,000 pairs/s
inline constexpr std::uint32_t kBurstSamples = 1020;       // one slot at 72,000 samples/s
inline constexpr std::size_t kCaptureSlots = 8;
inline constexpr std::size_t kCaptureBursts = 4;
inline constexpr std::uint32_t kUplinkSlotsAhead = 16;
inline constexpr std::uint32_t kUplinkSlotsAtStart = 13;

// Pairs that complete downlink record `index`.
constexpr std::uint32_t DownlinkSlotFull(std::size_t index) {
  return index % 3 == 2 ? kDownlinkSlotPairs - 1 : kDownlinkSlotPairs;
}
static_assert(DownlinkSlotFull(0) + DownlinkSlotFull(1) + DownlinkSlotFull(2) == 8840);
static_assert(kSlotRecords % 3 == 0, "the 2,947/2,947/2,946 pattern repeats around the ring");

// Four consecutive bursts around a delivered one, for the measurement.
struct BsTestBurstCapture {
  stk::ComplexSample astBurst[kCaptureBursts][kBurstSamples];
  std::uint32_t ulTimingOffset;  // samples; checked by the measurement
  std::uint32_t ulTraced;        // traced beside it
};
static_assert(sizeof(BsTestBurstCapture) == 32648);

// What the ring asks of the copy's shell.
class StreamHost {
 public:
  virtual bool Running() const = 0;    // the stack thread is in its running loop
  virtual void Run() = 0;              // set the run event
  virtual void NewDownlinkData() = 0;  // set the new-downlink-data event
  virtual void Measure() = 0;          // set the measure event
 protected:
  ~StreamHost() = default;
};

class BsTestStreamRing {
 public:
  // A downlink record held by the stack thread while the engine reads it.
  static constexpr std::uint32_t kRecordInUse = 0xFFFFFFFFu;

  BsTestStreamRing() = default;
  BsTestStreamRing(const BsTestStreamRing&) = delete;
  BsTestStreamRing& operator=(const BsTestStreamRing&) = delete;

  // `trace` may be null (nothing traced).
  void Attach(T1Engine* engine, StreamHost* host, const stk::TokenBufferHandle* trace);
  // Every record, index, counter, correction and capture cleared.
  void Reset();
  // Uplink slots 0..12 generated, the counter and write index at 13.
  void PreGenerate();

  // Ext_Write_RxIQ_Data: queues the pairs into downlink slots; 0, or
  // IQ_BAD_ARGUMENT for a null block.
  int WriteRxIq(const IqPair* samples, std::uint32_t count);
  // Ext_Read_TxIQ_Data: delivers exactly *count pairs and leaves *count as
  // it was; 0, or IQ_BAD_ARGUMENT for a null argument.
  int ReadTxIq(IqPair* samples, std::uint32_t* count);
  // The stack thread's work on new downlink data: each full record to the
  // engine, then the uplink refill and the burst collection.
  void ProcessDownlink();
  // Capstan_FillTxBuffer: tops the uplink reserve up by one slot; false.
  bool FillTxBuffer();

  // The measurement thread's side of the capture: runs `measure` on a
  // handed-over capture and frees it for the next; false when none waits.
  template <class F>
  bool MeasureCapture(F&& measure) {
    if (!capture_ready_.load(std::memory_order_acquire)) return false;
    measure(static_cast<const BsTestBurstCapture&>(capture_));
    capture_ready_.store(false, std::memory_order_release);
    return true;
  }

  // Inspection, for the trace and the tests.
  std::uint8_t downlink_write_index() const { return dl_write_; }
  std::uint8_t downlink_read_index() const { return dl_read_; }
  std::uint32_t downlink_count(std::size_t index) const {
    return records_[index].downlink_count.load(std::memory_order_acquire);
  }
  std::uint32_t uplink_ready() const;
  std::uint32_t uplink_slot_counter() const;
  // A downlink sample correction as the engine's result sets it.
  void SetDownlinkCorrection(std::int32_t samples) {
    dl_correction_.store(samples, std::memory_order_release);
  }

 private:
  struct SlotRecord {
    std::atomic<std::uint32_t> uplink_slot_number{0};  // stamped under the uplink lock
    std::uint32_t uplink_pair_count = 0;     // 680 when ready, 0 when consumed
    std::uint32_t uplink_read_position = 0;  // pairs already delivered
    std::atomic<std::uint32_t> downlink_count{0};
    IqPair uplink[kUplinkSlotPairs];
    IqPair downlink[kDownlinkSlotPairs];
  };

  void Trace(std::uint32_t id) const;
  void TraceValue(std::uint32_t id, std::uint32_t value) const;
  void ApplyDownlinkCorrection();
  void DropDownlinkPairs(std::uint32_t available, std::uint32_t& done);
  void CollectBurst(const DownlinkSlotReport& report);
  // Closes the record at the uplink write index: counter and index advance.
  void AdvanceUplink();
  std::uint32_t GenerateInto(SlotRecord& record);
  // Generates the next slot behind the stream's end, under the uplink lock.
  void CompleteUplinkLocked();
  // Puts the `n` pairs generated into the spare slot behind the stream's
  // end, after a pending correction.
  void StoreGeneratedLocked(std::uint32_t n);

  T1Engine* engine_ = nullptr;
  StreamHost* host_ = nullptr;
  const stk::TokenBufferHandle* trace_ = nullptr;

  SlotRecord records_[kSlotRecords];

  // Uplink: all under uplink_lock_ (the spare slot also while the refill
  // generates into it, refilling_ set).
  mutable std::mutex uplink_lock_;
  std::condition_variable refilled_;  // refilling_ cleared
  bool refilling_ = false;            // the refill generates the slot at the write index
  std::uint32_t uplink_counter_ = 0;  // slot number of the next generated uplink slot
  std::uint8_t ul_write_ = 0;
  std::uint8_t ul_read_ = 0;
  std::int32_t ul_correction_ = 0;    // pairs at 48 kS/s, from the engine
  IqPair spare_[kUplinkSlotPairs];

  // Downlink: the write index is the receive thread's, the read index the
  // stack thread's; the correction passes from the stack thread to the
  // receive thread.
  std::uint8_t dl_write_ = 0;
  std::uint8_t dl_read_ = 0;
  std::uint32_t dl_dropped_ = 0;  // pairs dropped of the slot at the write index (its record was in use)
  std::atomic<std::int32_t> dl_correction_{0};

  // Burst collection (stack thread) and its hand-over to the measurement.
  stk::ComplexSample burst_[kBurstSamples];
  stk::ComplexSample capture_ring_[kCaptureSlots][kBurstSamples];
  std::uint32_t capture_start_ = 0;  // capture index of the first burst + 1; 0 none
  std::uint32_t capture_words_[2] = {};
  BsTestBurstCapture capture_{};
  std::atomic<bool> capture_ready_{false};
};

}  // namespace capstan
