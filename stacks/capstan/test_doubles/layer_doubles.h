// Stand-ins of the layers the Capstan shell hosts, for the tests only: a T1
// engine that numbers its uplink pairs and records the downlink it is
// given, a layer 3 that records what reaches it, and a physical-layer front
// end that converts slots as the engine's receive and transmit paths do.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "stacks/capstan/layers.h"
#include "stacks/capstan/resampler.h"
#include "stacks/capstan/slot_ring.h"

namespace capstan::testing {

// Uplink pair i of slot s: I = low 15 bits of s, Q = i. Downlink pairs are
// kept as given, with the slot number and count of every call.
class T1EngineDouble final : public T1Engine {
 public:
  struct DownlinkCall {
    std::uint32_t slot;
    std::uint32_t count;
  };
  // One scripted answer of AddDownlinkData (used in turn, then zeros).
  struct Answer {
    std::int32_t downlink_shift = 0;
    DownlinkSlotReport report{};
    float burst_value = 0.0f;  // every burst sample gets (value, -value)
  };

  bool SetExternalInstanceData(void* data) override {
    return data != nullptr && *static_cast<std::uint32_t*>(data) == 1;
  }
  void SetCallBackForMsgStatusIndication(StatusCallback callback, void* context) override {
    callback_ = callback;
    context_ = context;
  }
  void HandleMsg(const StructBsTestMsg* msg) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (msg != nullptr) handled.push_back(*msg);
  }
  std::uint32_t GenerateNextUplinkSlot(IqPair* out, std::uint32_t slot) override {
    if (while_generating) {
      const std::function<void()> meanwhile = std::move(while_generating);
      while_generating = nullptr;
      meanwhile();
    }
    std::lock_guard<std::mutex> hold(mutex_);
    generated.push_back(slot);
    for (std::uint32_t i = 0; i < uplink_pairs; ++i) {
      out[i] = IqPair{static_cast<std::int16_t>(slot & 0x7FFF), static_cast<std::int16_t>(i)};
    }
    return uplink_pairs;
  }
  std::int32_t AddDownlinkData(std::uint32_t slot, const IqPair* pairs, std::uint32_t count,
                               stk::ComplexSample* burst, DownlinkSlotReport& report) override {
    if (while_reading) {
      const std::function<void()> meanwhile = std::move(while_reading);
      while_reading = nullptr;
      meanwhile();
    }
    std::lock_guard<std::mutex> hold(mutex_);
    ++downlink_calls;
    calls.push_back({slot, count});
    received.insert(received.end(), pairs, pairs + count);
    Answer answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    report = answer.report;
    if (burst != nullptr) {
      for (std::uint32_t i = 0; i < kBurstSamples; ++i) burst[i] = {answer.burst_value, -answer.burst_value};
    }
    return answer.downlink_shift;
  }

  void SetFaultAction(FaultCallback fault, void* context) override {
    std::lock_guard<std::mutex> hold(mutex_);
    fault_ = fault;
    fault_context_ = context;
  }
  // A failed check of the engine, as from its own lock.
  void FailCheck() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (fault_ != nullptr) fault_(fault_context_);
  }

  std::uint32_t uplink_pairs = kUplinkSlotPairs;
  std::atomic<int> downlink_calls{0};
  std::deque<Answer> answers;
  // Run once, at the start of the next AddDownlinkData or
  // GenerateNextUplinkSlot: what other threads do while the engine reads a
  // record or generates a slot.
  std::function<void()> while_reading;
  std::function<void()> while_generating;
  std::vector<std::uint32_t> generated;
  std::vector<DownlinkCall> calls;
  std::vector<IqPair> received;
  std::vector<StructBsTestMsg> handled;
  StatusCallback callback_ = nullptr;
  void* context_ = nullptr;

 private:
  std::mutex mutex_;
  FaultCallback fault_ = nullptr;
  void* fault_context_ = nullptr;
};

class Layer3Double final : public Layer3 {
 public:
  bool SetExternalInstanceData(void* data) override {
    attached = data != nullptr && *static_cast<std::uint32_t*>(data) == 1;
    return attached;
  }
  void SetCallBackForLlc(LlcCallback callback, void* context) override {
    llc = callback;
    llc_context = context;
  }
  void SetCallBackForApi(ApiCallback callback, void* context) override {
    api = callback;
    api_context = context;
  }
  void HandleLlcMsg(const StructBsTestMsg* msg) override {
    if (msg != nullptr) llc_messages.push_back(*msg);
  }
  void HandleApiMsg(const StructTetraDllSapBs* msg) override {
    if (msg != nullptr) api_messages.push_back(*msg);
    ++api_count;
  }
  bool GetL3Status(std::uint32_t* out, std::uint32_t size_bytes) override {
    if (size_bytes >= sizeof(StructBsTestStatusMessage)) {
      for (std::size_t i = 0; i < kStatusWords; ++i) out[i] = i == 0 ? 1 : 0;
      out[offsetof(StructBsTestStatusMessage, ulWorkState) / 4] = work_state;
    }
    return true;
  }
  bool SetSharedL3Status(StructBsTestStatusMessage* s, plat::NamedSemaphore*) override {
    status = s;
    return true;
  }
  bool HasInstanceData() const override { return attached; }

  bool attached = false;
  std::uint32_t work_state = 0;  // what the status record shows
  std::atomic<int> api_count{0};
  LlcCallback llc = nullptr;
  void* llc_context = nullptr;
  ApiCallback api = nullptr;
  void* api_context = nullptr;
  StructBsTestStatusMessage* status = nullptr;
  std::vector<StructBsTestMsg> llc_messages;
  std::vector<StructTetraDllSapBs> api_messages;
};

// The physical layer's rate conversions with the library's own resampler:
// each received slot (208 kS/s) to 72 kS/s through a continuous 9/26 stage,
// and 255 symbols of an uplink slot (18 kS/s) to 48 kS/s through a
// continuous 8/3 stage. Windowed-sinc taps of the stated lengths and gains
// stand in for the layer's designed ones.
class PhyDouble {
 public:
  PhyDouble();
  ~PhyDouble();
  PhyDouble(const PhyDouble&) = delete;
  PhyDouble& operator=(const PhyDouble&) = delete;

  // One received slot of `count` pairs: its samples at 72 kS/s join the
  // carry, and the slot handed on is 1,020 samples plus the carry (0 or 1;
  // a carry that would leave that range is clamped and counted).
  std::uint32_t ReceiveSlot(const IqPair* pairs, std::uint32_t count);
  std::uint32_t clamped() const { return clamped_; }
  // Samples at 48 kS/s of one uplink slot of 255 symbols.
  std::uint32_t TransmitSlot();

  static std::vector<float> LowPass(std::size_t taps, double cutoff, double gain);

 private:
  std::vector<float> receive_taps_;
  std::vector<float> transmit_taps_;
  Resampler* receive_ = nullptr;
  Resampler* transmit_ = nullptr;
  std::vector<stk::ComplexSample> in_;
  std::vector<stk::ComplexSample> out_;
  std::int64_t carry_ = 0;
  std::uint32_t clamped_ = 0;
};

}  // namespace capstan::testing
