// The test library's layers: stand-ins of layer 3 and the upper MAC that
// record what the shell hands them, the streaming entries reduced to what
// starts the stack thread and fills the uplink buffers (the library's own
// entries come with the upper MAC), and test entries that report the copy's state and load a
// configuration as a settings file would. Never installed.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/export.h"
#include "stacks/halyard/library/library.h"
#include "stacks/halyard/shell/streaming.h"
#include "stacks/halyard/shell/test_doubles/layers.h"
#include "streaming/iq_stream.h"

namespace halyard {
namespace {

// Layer 3 that writes what it applied and handled into the shared status
// record, four words a copy from ulResult_Reserved_ForFuture[0]: the Mcc it
// applied last, how many configurations it applied, how many requests it
// handled; so a front end sees the signal service's copy too. Each request
// it handles leaves a result (its handle word, its type) and goes back as
// an indication of the same type with the same words; a digit request
// also leaves its digit.
class RecordingLayer3 : public testing::Layer3Double {
 public:
  void SetCfgData(StructCfgData* cfg) override { cfg_.store(cfg); }
  bool SetExternalInstanceData(void* data) override {
    if (data == nullptr) return false;
    const auto* instance = reinterpret_cast<const StructInstance*>(static_cast<const std::uint8_t*>(data) -
                                                                   offsetof(StructInstance, aucL3Instance));
    copy_.store(instance->ucCopy);
    Attach();
    return true;
  }
  void SetSharedL3Status(StructStatusMessage* status, plat::NamedSemaphore* semaphore) override {
    status_.store(status);
    testing::Layer3Double::SetSharedL3Status(status, semaphore);
  }
  void TriggerNewCfg() override {
    StructCfgData* cfg = cfg_.load();
    if (cfg != nullptr) Word(0).store(static_cast<std::uint32_t>(cfg->Sync.Mcc));
    Word(1).fetch_add(1);
  }
  void Raw_SL3_Handle_ApiMsg(const StructTetraDllSap& request) override {
    Word(2).fetch_add(1);
    WriteStatus([&](StructStatusMessage& status) {
      status.ulResult_Present = 1;
      status.ulResult_Handle = request.aulWords[1];
      status.ulResult = request.ulType;
      if (request.ulType == SIMPLE_L3_DTMF_REQUEST) {
        status.ulDtmf_Present = 1;
        status.ulDtmf_Digit = request.aulWords[2];
      }
    });
    SendToApi(request);
  }
  void Raw_SL3_GenerateStatus() override {}

 private:
  std::atomic_ref<std::uint32_t> Word(std::size_t k) {
    static std::uint32_t spare = 0;
    StructStatusMessage* status = status_.load();
    const std::uint8_t copy = copy_.load();
    if (status == nullptr || copy < 1 || copy > 2) return std::atomic_ref<std::uint32_t>(spare);
    return std::atomic_ref<std::uint32_t>(status->ulResult_Reserved_ForFuture[(copy - 1) * 4 + k]);
  }
  std::atomic<StructCfgData*> cfg_{nullptr};
  std::atomic<StructStatusMessage*> status_{nullptr};
  std::atomic<std::uint8_t> copy_{0};
};

}  // namespace

LayerSet MakeLayerSet() {
  // The upper MAC's stand-in numbers the received slots and flags slot 5
  // (its burst 50 samples into the slot) and then one in a hundred for
  // measurement, so the measurement thread measures the captures cut around
  // them (silence: each measurement fails).
  auto umac = std::make_unique<testing::UmacDouble>();
  umac->script.resize(100000);
  for (std::size_t k = 0; k < umac->script.size(); ++k) {
    umac->script[k].slot = static_cast<std::uint32_t>(k);
    umac->script[k].flags = k == 5 || k % 100 == 50 ? 1 : 0;
  }
  return LayerSet{std::make_unique<RecordingLayer3>(), std::move(umac)};
}

}  // namespace halyard

using halyard::TheLibrary;

Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* samples, std::uint32_t count) noexcept {
  if (TheLibrary().ready() && !TheLibrary().copy().thread_running()) TheLibrary().copy().StartRunning();
  if (TheLibrary().ready() && samples != nullptr) {
    halyard::HalyardCopy& copy = TheLibrary().copy();
    halyard::WriteRxIqData(copy.iq_rings(), samples, count, copy.rx_data_event(), copy.trace());
  }
  return iq_stream::IQ_DONE;
}

Q4700_EXPORT int Ext_Read_TxIQ_Data(IqPair* samples, std::uint32_t* count) noexcept {
  if (TheLibrary().ready() && !TheLibrary().copy().thread_running()) TheLibrary().copy().StartRunning();
  if (samples != nullptr && count != nullptr) std::memset(samples, 0, *count * sizeof(IqPair));
  return iq_stream::IQ_DONE;
}

// "COPY RUNNING" of this process's copy, then per copy 1 and 2 the Mcc its
// layer 3 applied last and how many configurations it applied; "-1" when
// the copy did not start.
Q4700_EXPORT int HalyardTest_State(char* text, std::uint32_t bytes) noexcept {
  if (!TheLibrary().ready()) return std::snprintf(text, bytes, "-1");
  std::uint32_t* w = TheLibrary().copy().shared()->stStatusMessage.ulResult_Reserved_ForFuture;
  const auto word = [w](std::size_t k) { return std::atomic_ref<std::uint32_t>(w[k]).load(); };
  return std::snprintf(text, bytes, "%u %d %u %u %u %u", TheLibrary().copy().copy(),
                       TheLibrary().copy().thread_running() ? 1 : 0, word(0), word(1), word(4), word(5));
}

// A configuration as a settings load of this process leaves it: the copy's
// own with `mcc`, shared, both copies' take-over events set.
Q4700_EXPORT int HalyardTest_LoadMcc(std::int32_t mcc) noexcept {
  if (!TheLibrary().ready()) return -1;
  halyard::StructCfgData cfg = TheLibrary().copy().instance()->stCfgData;
  cfg.Sync.Mcc = mcc;
  TheLibrary().copy().ShareConfiguration(cfg);
  return 0;
}
