// The test library's layers: a T1 engine that generates silent uplink slots
// and counts the downlink slots it is handed, and a layer 3 that records
// what it handled in the shared status record, so that the front end's
// process reads, through the status entry, what the signal service's copy
// did: word 4 the mobile country code of the last configuration it took,
// word 19 how many requests it handled, word 20 how many downlink slots the
// engine was handed. A test entry reports this process's copy. Never
// installed.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/export.h"
#include "stacks/capstan/library/library.h"

namespace capstan {
namespace {

constexpr std::size_t kMccWord = 4;
constexpr std::size_t kHandledWord = 19;
constexpr std::size_t kSlotsWord = 20;

std::atomic<std::uint32_t*> g_status{nullptr};

void Bump(std::size_t word) {
  std::uint32_t* status = g_status.load();
  if (status != nullptr) std::atomic_ref<std::uint32_t>(status[word]).fetch_add(1);
}

class SilentT1Engine final : public T1Engine {
 public:
  bool SetExternalInstanceData(void* data) override {
    return data != nullptr && *static_cast<std::uint32_t*>(data) == 1;
  }
  void SetCallBackForMsgStatusIndication(StatusCallback, void*) override {}
  void HandleMsg(const StructBsTestMsg*) override {}
  std::uint32_t GenerateNextUplinkSlot(IqPair* out, std::uint32_t) override {
    std::memset(out, 0, kUplinkSlotPairs * sizeof(IqPair));
    return kUplinkSlotPairs;
  }
  std::int32_t AddDownlinkData(std::uint32_t, const IqPair*, std::uint32_t, stk::ComplexSample*,
                               DownlinkSlotReport& report) override {
    report = DownlinkSlotReport{};
    Bump(kSlotsWord);
    return 0;
  }
};

class RecordingLayer3 final : public Layer3 {
 public:
  bool SetExternalInstanceData(void* data) override {
    attached_ = data != nullptr && *static_cast<std::uint32_t*>(data) == 1;
    return attached_;
  }
  void SetCallBackForLlc(LlcCallback, void*) override {}
  void SetCallBackForApi(ApiCallback, void*) override {}
  void HandleLlcMsg(const StructBsTestMsg*) override {}
  void HandleApiMsg(const StructTetraDllSapBs* msg) override {
    std::uint32_t* status = g_status.load();
    if (msg == nullptr || status == nullptr) return;
    if (msg->BsTestDataType == BSTEST_SIMPLE_L3_CONFIG_MESSAGE) {
      std::atomic_ref<std::uint32_t>(status[kMccWord]).store(msg->aulPayload[8]);
    }
    Bump(kHandledWord);
  }
  bool GetL3Status(std::uint32_t* out, std::uint32_t size_bytes) override {
    const std::uint32_t* status = g_status.load();
    if (status == nullptr || size_bytes < kStatusWordsUsed * 4) return false;
    for (std::size_t i = 1; i < kStatusWordsUsed; ++i) {
      out[i] = std::atomic_ref<const std::uint32_t>(status[i]).load();
    }
    return true;
  }
  bool SetSharedL3Status(StructBsTestStatusMessage* status, plat::NamedSemaphore*) override {
    g_status.store(reinterpret_cast<std::uint32_t*>(status));
    return true;
  }
  bool HasInstanceData() const override { return attached_; }

 private:
  bool attached_ = false;
};

struct TestLayers {
  SilentT1Engine engine;
  RecordingLayer3 layer3;
};

}  // namespace

LayerSet MakeLayerSet() {
  auto layers = std::make_shared<TestLayers>();
  return LayerSet{layers, &layers->engine, &layers->layer3};
}

}  // namespace capstan

// "COPY RUNNING" of this process's copy; "-1" when it did not start.
Q4700_EXPORT int CapstanTest_State(char* text, std::uint32_t bytes) noexcept {
  capstan::Library& library = capstan::TheLibrary();
  if (!library.ready()) return std::snprintf(text, bytes, "-1");
  return std::snprintf(text, bytes, "%u %d", library.copy().copy(), library.copy().thread_running() ? 1 : 0);
}
