#include "stacks/capstan/slot_ring.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "stacks/capstan/trace_ids.h"

namespace capstan {

namespace {

constexpr std::uint8_t NextIndex(std::uint8_t index) {
  return static_cast<std::uint8_t>((index + 1) % kSlotRecords);
}
constexpr std::uint8_t PreviousIndex(std::uint8_t index) {
  return static_cast<std::uint8_t>((index + kSlotRecords - 1) % kSlotRecords);
}

std::uint32_t PairWord(const IqPair& pair) {
  std::uint32_t word;
  std::memcpy(&word, &pair, sizeof word);
  return word;
}

}  // namespace

void BsTestStreamRing::Attach(T1Engine* engine, StreamHost* host,
                              const stk::TokenBufferHandle* trace) {
  engine_ = engine;
  host_ = host;
  trace_ = trace;
}

void BsTestStreamRing::Trace(std::uint32_t id) const {
  if (trace_ != nullptr) stk::Trace_WriteId(id, trace_);
}

void BsTestStreamRing::TraceValue(std::uint32_t id, std::uint32_t value) const {
  if (trace_ != nullptr) stk::Trace_WriteValue(id, value, trace_);
}

void BsTestStreamRing::Reset() {
  std::lock_guard<std::mutex> hold(uplink_lock_);
  for (SlotRecord& record : records_) {
    record.uplink_slot_number.store(0, std::memory_order_relaxed);
    record.uplink_pair_count = 0;
    record.uplink_read_position = 0;
    record.downlink_count.store(0, std::memory_order_release);
    std::memset(record.uplink, 0, sizeof record.uplink);
    std::memset(record.downlink, 0, sizeof record.downlink);
  }
  uplink_counter_ = 0;
  ul_write_ = ul_read_ = 0;
  ul_correction_ = 0;
  std::memset(spare_, 0, sizeof spare_);
  dl_write_ = dl_read_ = 0;
  dl_dropped_ = 0;
  dl_correction_.store(0, std::memory_order_release);
  std::memset(burst_, 0, sizeof burst_);
  std::memset(capture_ring_, 0, sizeof capture_ring_);
  capture_start_ = 0;
  capture_words_[0] = capture_words_[1] = 0;
  std::memset(&capture_, 0, sizeof capture_);
  capture_ready_.store(false, std::memory_order_release);
}

// ---- Uplink ----------------------------------------------------------------------

void BsTestStreamRing::AdvanceUplink() {
  uplink_counter_ = NextSlotNumber(uplink_counter_);
  ul_write_ = NextIndex(ul_write_);
}

// Stamps the record with the counter and generates that slot into it.
std::uint32_t BsTestStreamRing::GenerateInto(SlotRecord& record) {
  record.uplink_slot_number.store(uplink_counter_, std::memory_order_relaxed);
  record.uplink_read_position = 0;
  const std::uint32_t n =
      engine_ != nullptr ? engine_->GenerateNextUplinkSlot(record.uplink, uplink_counter_) : 0;
  record.uplink_pair_count = std::min(n, kUplinkSlotPairs);
  return record.uplink_pair_count;
}

void BsTestStreamRing::PreGenerate() {
  std::lock_guard<std::mutex> hold(uplink_lock_);
  ul_write_ = 0;
  for (std::uint32_t i = 0; i < kUplinkSlotsAtStart; ++i) {
    GenerateInto(records_[ul_write_]);
    AdvanceUplink();
  }
}

std::uint32_t BsTestStreamRing::uplink_ready() const {
  std::lock_guard<std::mutex> hold(uplink_lock_);
  return static_cast<std::uint32_t>(std::count_if(
      std::begin(records_), std::end(records_),
      [](const SlotRecord& r) { return r.uplink_pair_count == kUplinkSlotPairs; }));
}

std::uint32_t BsTestStreamRing::uplink_slot_counter() const {
  std::lock_guard<std::mutex> hold(uplink_lock_);
  return uplink_counter_;
}

int BsTestStreamRing::ReadTxIq(IqPair* samples, std::uint32_t* count) {
  if (samples == nullptr || count == nullptr) return iq_stream::IQ_BAD_ARGUMENT;
  if (host_ != nullptr && !host_->Running()) host_->Run();
  const std::uint32_t wanted = *count;
  std::uint32_t delivered = 0;
  {
    std::unique_lock<std::mutex> hold(uplink_lock_);
    while (delivered < wanted) {
      SlotRecord& record = records_[ul_read_];
      if (record.uplink_pair_count != kUplinkSlotPairs) {
        if (refilling_) {
          // The stack thread is generating the slot at the write index, the
          // next one due: it is waited for, not generated twice.
          refilled_.wait(hold, [this] { return !refilling_; });
          continue;
        }
        // The reserve has run out: this slot is generated here, and the
        // refill goes on behind it (never into the record being read).
        TraceValue(kTraceUplinkUnderrun, ul_read_);
        if (record.uplink_pair_count != 0 && ul_read_ == ul_write_) {
          // The slot the refill has begun holds the head of the stream as
          // an uplink correction moved it: it is completed, not started
          // again from pair 0, so the correction holds.
          CompleteUplinkLocked();
          if (record.uplink_pair_count != kUplinkSlotPairs) {
            // An engine that gives nothing: the rest of the block is silence.
            std::memset(samples + delivered, 0, (wanted - delivered) * sizeof(IqPair));
            delivered = wanted;
            break;
          }
          continue;
        }
        ul_write_ = ul_read_;
        const std::uint32_t n = GenerateInto(record);
        AdvanceUplink();
        if (n == 0) {
          // An engine that gives nothing: the rest of the block is silence.
          std::memset(samples + delivered, 0, (wanted - delivered) * sizeof(IqPair));
          delivered = wanted;
          break;
        }
      }
      const std::uint32_t take =
          std::min(record.uplink_pair_count - record.uplink_read_position, wanted - delivered);
      std::memcpy(samples + delivered, record.uplink + record.uplink_read_position,
                  take * sizeof(IqPair));
      record.uplink_read_position += take;
      delivered += take;
      if (record.uplink_read_position >= record.uplink_pair_count) {
        record.uplink_pair_count = 0;
        record.uplink_read_position = 0;
        ul_read_ = NextIndex(ul_read_);
      }
    }
  }
  if (trace_ != nullptr && wanted >= 344) {
    stk::Trace_WriteValues(kTraceTxPairs, PairWord(samples[0]), PairWord(samples[1]),
                           PairWord(samples[2]), PairWord(samples[3]), trace_);
    stk::Trace_WriteValues(kTraceTxPairs, PairWord(samples[340]), PairWord(samples[341]),
                           PairWord(samples[342]), PairWord(samples[343]), trace_);
  }
  Trace(kTraceTxEnd);
  return iq_stream::IQ_DONE;
}

// The stack thread's refill generates its slot without the uplink lock, so
// that the transmit thread reads the slots ready meanwhile however long the
// generation takes (the engine may be busy, the stack thread preempted);
// the transmit thread waits for it only when it needs that very slot.
bool BsTestStreamRing::FillTxBuffer() {
  Trace(kTraceFillTx);
  std::uint32_t slot = 0;
  bool refill = false;
  {
    std::lock_guard<std::mutex> hold(uplink_lock_);
    const auto ready = std::count_if(std::begin(records_), std::end(records_), [](const SlotRecord& r) {
      return r.uplink_pair_count == kUplinkSlotPairs;
    });
    if (ready < static_cast<long>(kUplinkSlotsAhead)) {
      // The record is stamped first and the engine given that number, as
      // the other two producers do.
      slot = uplink_counter_;
      records_[ul_write_].uplink_slot_number.store(slot, std::memory_order_relaxed);
      refilling_ = refill = true;
    }
  }
  if (refill) {
    const std::uint32_t n =
        std::min(engine_ != nullptr ? engine_->GenerateNextUplinkSlot(spare_, slot) : 0u, kUplinkSlotPairs);
    {
      std::lock_guard<std::mutex> hold(uplink_lock_);
      StoreGeneratedLocked(n);
      refilling_ = false;
    }
    refilled_.notify_all();
  }
  Trace(kTraceFillTxEnd);
  return false;
}

void BsTestStreamRing::CompleteUplinkLocked() {
  // The record is stamped first and the engine given that number, as the
  // other two producers do.
  records_[ul_write_].uplink_slot_number.store(uplink_counter_, std::memory_order_relaxed);
  const std::uint32_t n = std::min(
      engine_ != nullptr ? engine_->GenerateNextUplinkSlot(spare_, uplink_counter_) : 0u,
      kUplinkSlotPairs);
  StoreGeneratedLocked(n);
}

void BsTestStreamRing::StoreGeneratedLocked(std::uint32_t n) {
  SlotRecord* record = &records_[ul_write_];

  // A pending correction counts pairs that were never generated: the
  // stream moves on by that many, sent as silence (what the record held
  // there is an old slot's burst).
  if (ul_correction_ != 0) {
    const std::int64_t u = ul_correction_;
    const std::uint32_t have = record->uplink_pair_count;
    const std::int64_t d = std::int64_t{n} - have;
    if (d >= u) {
      const auto grown = static_cast<std::uint32_t>(std::clamp<std::int64_t>(have + u, 0, kUplinkSlotPairs));
      if (grown > have) std::memset(record->uplink + have, 0, (grown - have) * sizeof(IqPair));
      record->uplink_pair_count = grown;
    } else {
      if (n > have) std::memset(record->uplink + have, 0, (n - have) * sizeof(IqPair));
      record->uplink_pair_count = n;
      record->uplink_read_position = 0;
      AdvanceUplink();
      record = &records_[ul_write_];
      record->uplink_read_position = 0;
      record->uplink_pair_count =
          static_cast<std::uint32_t>(std::clamp<std::int64_t>(u - d, 0, kUplinkSlotPairs));
      std::memset(record->uplink, 0, record->uplink_pair_count * sizeof(IqPair));
    }
    ul_correction_ = 0;
  }

  record->uplink_slot_number.store(uplink_counter_, std::memory_order_relaxed);
  const std::uint32_t fit = std::min(kUplinkSlotPairs - record->uplink_pair_count, n);
  std::memcpy(record->uplink + record->uplink_pair_count, spare_, fit * sizeof(IqPair));
  record->uplink_pair_count += fit;
  if (n > fit) {
    record->uplink_read_position = 0;
    AdvanceUplink();
    record = &records_[ul_write_];
    const std::uint32_t left = std::min(n - fit, kUplinkSlotPairs);
    std::memcpy(record->uplink, spare_ + fit, left * sizeof(IqPair));
    record->uplink_read_position = 0;
    record->uplink_pair_count = left;
  }
  if (n != 0 && n == record->uplink_pair_count) {
    record->uplink_slot_number.store(uplink_counter_, std::memory_order_relaxed);
    record->uplink_read_position = 0;
    AdvanceUplink();
  }
}

// ---- Downlink --------------------------------------------------------------------

int BsTestStreamRing::WriteRxIq(const IqPair* samples, std::uint32_t count) {
  if (samples == nullptr) return iq_stream::IQ_BAD_ARGUMENT;
  if (host_ != nullptr && !host_->Running()) host_->Run();
  std::uint32_t done = 0;
  while (done < count) {
    SlotRecord* record = &records_[dl_write_];
    const std::uint32_t full = DownlinkSlotFull(dl_write_);
    if (dl_dropped_ != 0) {
      DropDownlinkPairs(count - done, done);
      continue;
    }
    std::uint32_t have = record->downlink_count.load(std::memory_order_acquire);
    if (have != kRecordInUse && have >= full) {
      // The stack thread is a whole ring behind: the record still holds the
      // slot received a ring ago. The slot that belongs at this place
      // overwrites it (the older one is lost), so that every received slot
      // keeps its own place in the ring and its number.
      TraceValue(kTraceDownlinkOverwritten, dl_write_);
      if (record->downlink_count.compare_exchange_strong(have, 0, std::memory_order_acq_rel)) have = 0;
    }
    if (have == kRecordInUse) {
      // The stack thread is a whole ring behind and reads this record: the
      // slot that belongs here is dropped rather than written under it.
      DropDownlinkPairs(count - done, done);
      continue;
    }
    const std::uint32_t n = std::min(full - have, count - done);
    std::memcpy(record->downlink + have, samples + done, n * sizeof(IqPair));
    record->downlink_count.store(have + n, std::memory_order_release);
    done += n;
    if (have + n == full) dl_write_ = NextIndex(dl_write_);
  }
  ApplyDownlinkCorrection();
  Trace(kTraceRxEnd);
  if (host_ != nullptr) host_->NewDownlinkData();
  return iq_stream::IQ_DONE;
}

// Drops up to `available` pairs of the slot at the write index, as many as
// it still lacks, and adds them to `done`; the write index moves on once the
// slot's pairs are all dropped, as it does once they are all written, so
// that the following slots keep their records and numbers.
void BsTestStreamRing::DropDownlinkPairs(std::uint32_t available, std::uint32_t& done) {
  const std::uint32_t n = std::min(DownlinkSlotFull(dl_write_) - dl_dropped_, available);
  TraceValue(kTraceDownlinkDropped, n);
  dl_dropped_ += n;
  done += n;
  if (dl_dropped_ == DownlinkSlotFull(dl_write_)) {
    dl_dropped_ = 0;
    dl_write_ = NextIndex(dl_write_);
  }
}

// A negative correction discards received pairs, a positive one counts
// pairs that were never written; either moves the cut of the following
// slots. Records the stack thread holds are left alone.
void BsTestStreamRing::ApplyDownlinkCorrection() {
  std::int32_t s = dl_correction_.exchange(0, std::memory_order_acq_rel);
  if (s == 0) return;
  if (dl_dropped_ != 0) {
    // The slot at the write index is being dropped: its record is the stack
    // thread's, as below.
    TraceValue(kTraceCorrectionSkipped, static_cast<std::uint32_t>(s));
    return;
  }
  const std::uint8_t current = dl_write_;
  const std::uint32_t full = DownlinkSlotFull(current);
  SlotRecord& record = records_[current];
  std::uint32_t c = record.downlink_count.load(std::memory_order_acquire);
  if (c == full) {
    // The stack thread is a whole ring behind: the record still holds the
    // slot received a ring ago, none of this lap's pairs. It is taken as
    // empty, the older slot lost, as the writer takes it (WriteRxIq), so
    // that the correction moves this lap's cut. If the stack thread took
    // the record meanwhile, the failed exchange leaves c at its count now
    // (in use: the correction is skipped below).
    TraceValue(kTraceDownlinkOverwritten, current);
    if (record.downlink_count.compare_exchange_strong(c, 0, std::memory_order_acq_rel)) c = 0;
  }
  if (c == kRecordInUse || c > full) {
    TraceValue(kTraceCorrectionSkipped, static_cast<std::uint32_t>(s));
    return;
  }
  const std::uint32_t magnitude = static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(s)));
  if (magnitude > full) s = (s < 0 ? -1 : 1) * static_cast<std::int32_t>(magnitude % full);
  const std::int64_t v = std::int64_t{c} + s;
  // A correction that completes the record moves the writer on as a full
  // slot of pairs does (below): a full record at the write index is one the
  // stack thread is a whole ring behind on.
  if (v >= 0 && v < full) {
    record.downlink_count.compare_exchange_strong(c, static_cast<std::uint32_t>(v),
                                                  std::memory_order_acq_rel);
    return;
  }
  if (v < 0) {
    const std::uint8_t previous = PreviousIndex(current);
    std::uint32_t had = records_[previous].downlink_count.load(std::memory_order_acquire);
    const auto wanted = static_cast<std::uint32_t>(DownlinkSlotFull(previous) + v);
    if (had == kRecordInUse ||
        !records_[previous].downlink_count.compare_exchange_strong(had, wanted,
                                                                   std::memory_order_acq_rel)) {
      TraceValue(kTraceCorrectionSkipped, static_cast<std::uint32_t>(s));
      return;
    }
    record.downlink_count.store(0, std::memory_order_release);
    dl_write_ = previous;
    return;
  }
  const std::uint8_t next = NextIndex(current);
  std::uint32_t had = records_[next].downlink_count.load(std::memory_order_acquire);
  const auto wanted = static_cast<std::uint32_t>(std::min<std::int64_t>(v - full, DownlinkSlotFull(next)));
  if (had == kRecordInUse ||
      !records_[next].downlink_count.compare_exchange_strong(had, wanted, std::memory_order_acq_rel)) {
    TraceValue(kTraceCorrectionSkipped, static_cast<std::uint32_t>(s));
    return;
  }
  record.downlink_count.store(full, std::memory_order_release);
  dl_write_ = next;
}

void BsTestStreamRing::ProcessDownlink() {
  Trace(kTraceNewDownlinkData);
  if (trace_ != nullptr) {
    for (std::uint32_t i = 0; i < kSlotRecords; ++i) {
      stk::Trace_WriteValues(kTraceSlotRecord, i,
                             records_[i].uplink_slot_number.load(std::memory_order_relaxed),
                             records_[i].downlink_count.load(std::memory_order_relaxed), 0, trace_);
    }
  }
  const std::uint8_t first = dl_read_;
  for (std::uint32_t k = 0; k < kSlotRecords; ++k) {
    const auto index = static_cast<std::uint8_t>((first + k) % kSlotRecords);
    SlotRecord& record = records_[index];
    std::uint32_t full = DownlinkSlotFull(index);
    if (!record.downlink_count.compare_exchange_strong(full, kRecordInUse,
                                                       std::memory_order_acq_rel)) {
      continue;  // below its full size (or beyond it after a correction)
    }
    DownlinkSlotReport report;
    const std::int32_t correction =
        engine_ != nullptr
            ? engine_->AddDownlinkData(record.uplink_slot_number.load(std::memory_order_relaxed),
                                       record.downlink, DownlinkSlotFull(index), burst_, report)
            : 0;
    // The record goes back to the writer before the correction is published,
    // so the writer never moves counts of a record still being read.
    record.downlink_count.store(0, std::memory_order_release);
    if (correction != 0) dl_correction_.store(correction, std::memory_order_release);
    {
      std::lock_guard<std::mutex> hold(uplink_lock_);
      if (report.uplink_shift != 0) ul_correction_ = report.uplink_shift;
    }
    dl_read_ = index;
    FillTxBuffer();
    CollectBurst(report);
  }
  Trace(kTraceNewDownlinkDataEnd);
}

// Each burst goes to capture slot (burst slot number mod 8). A delivered
// burst in capture slot 0 or 4 starts a capture; two slots later the four
// bursts from the one before it are handed to the measurement.
void BsTestStreamRing::CollectBurst(const DownlinkSlotReport& report) {
  const std::uint32_t index = report.burst_slot & 7u;
  std::memcpy(capture_ring_[index], burst_, sizeof burst_);
  if (report.delivered != 0 && (index == 0 || index == 4)) {
    capture_start_ = index + 1;
    capture_words_[0] = report.burst_start;
    capture_words_[1] = report.burst_position;
  }
  if (capture_start_ == 0) return;
  const std::uint32_t start = capture_start_ - 1;
  if (index != (start + 2) % kCaptureSlots) return;
  if (capture_ready_.load(std::memory_order_acquire)) {
    // The measurement still reads the last capture; this one is let go.
    TraceValue(kTraceCaptureSkipped, start);
  } else {
    for (std::uint32_t b = 0; b < kCaptureBursts; ++b) {
      const std::uint32_t from = (start + kCaptureSlots - 1 + b) % kCaptureSlots;
      std::memcpy(capture_.astBurst[b], capture_ring_[from], sizeof capture_.astBurst[b]);
    }
    capture_.ulTimingOffset = capture_words_[0];
    capture_.ulTraced = capture_words_[1];
    capture_ready_.store(true, std::memory_order_release);
    if (host_ != nullptr) host_->Measure();
  }
  capture_start_ = 0;
  capture_words_[0] = capture_words_[1] = 0;
}

}  // namespace capstan
