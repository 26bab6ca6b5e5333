// Test doubles of layer 3 and the upper MAC for the shell's tests (never
// shipped): they record what the shell hands them and answer through the
// callbacks the shell registered, as the real layers do.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/named_semaphore.h"
#include "stacks/halyard/shell/front_requests.h"
#include "stacks/halyard/shell/layer3.h"
#include "stacks/halyard/shell/umac.h"

namespace halyard::testing {

class Layer3Double : public IBsSimpleL3 {
 public:
  void SetCfgData(StructCfgData* cfg) override { cfg_ = cfg; }
  bool SetExternalInstanceData(void* data) override {
    if (refuse_attach || data == nullptr) return false;
    attached_ = true;
    return true;
  }
  bool IsAttached() const override { return attached_; }
  void SetBsAieSupport(AieSupport* aie) override { aie_ = aie; }
  void SetCallBackForLlc(L3LlcCallback callback, void* context) override {
    llc_ = callback;
    llc_context_ = context;
  }
  void SetCallBackForApi(ApiCallback callback, void* context) override {
    api_ = callback;
    api_context_ = context;
  }
  void HandleLlcMsg(const StructBsTetraMsg& message) override {
    from_umac.push_back(message.ucType);
    if (on_llc) on_llc(message);
  }
  void Raw_SL3_Handle_ApiMsg(const StructTetraDllSap& request) override {
    requests.push_back(request.ulType);
  }
  void Raw_SL3_GenerateStatus() override { ++status_updates; }
  void TriggerNewCfg() override { order.push_back('L'); }
  void SetSharedL3Status(StructStatusMessage* status, plat::NamedSemaphore* semaphore) override {
    status_ = status;
    status_semaphore_ = semaphore;
  }
  // Layer 3's copy rule, under the status semaphore as layer 3 takes it.
  bool GetSharedL3Status(void* destination, std::uint32_t size) override {
    if (size < kStatusWords * 4) return true;
    if (status_semaphore_ != nullptr) status_semaphore_->Wait();
    CopySharedStatus(status_, static_cast<std::uint32_t*>(destination));
    if (status_semaphore_ != nullptr) status_semaphore_->Release();
    return true;
  }
  void LockCfg() override {}
  void UnlockCfg() override {}
  bool Aie_SetKeyData(const AieKeyRecord* key) override { return key != nullptr; }
  bool Aie_SetMobileData(const AieMobileRecord* mobile) override { return mobile != nullptr; }
  void* AieKeyTable() override { return attached_ ? key_table_ : nullptr; }

  // Sends a message to the upper MAC as layer 3 does: through the callback.
  void SendToUmac(std::uint8_t type) {
    StructBsTetraMsg message{};
    message.ucType = type;
    llc_(message, llc_context_);
  }
  void Attach() { attached_ = true; }
  // Hands an indication to the front end as layer 3 does: through the
  // callback.
  void SendToApi(const StructTetraDllSap& indication) {
    if (api_ != nullptr) api_(indication, api_context_);
  }
  // Changes the shared status record under its semaphore.
  template <class Change>
  void WriteStatus(Change&& change) {
    if (status_ == nullptr) return;
    if (status_semaphore_ != nullptr) status_semaphore_->Wait();
    change(*status_);
    if (status_semaphore_ != nullptr) status_semaphore_->Release();
  }

  bool refuse_attach = false;
  std::vector<std::uint8_t> from_umac;
  std::vector<std::uint32_t> requests;
  int status_updates = 0;
  std::vector<char> order;  // 'L' layer 3's and 'U' the upper MAC's TriggerNewCfg, shared
  std::function<void(const StructBsTetraMsg&)> on_llc;

 private:
  bool attached_ = false;
  StructCfgData* cfg_ = nullptr;
  AieSupport* aie_ = nullptr;
  StructStatusMessage* status_ = nullptr;
  plat::NamedSemaphore* status_semaphore_ = nullptr;
  alignas(4) std::uint8_t key_table_[2208] = {};
  L3LlcCallback llc_ = nullptr;
  void* llc_context_ = nullptr;
  ApiCallback api_ = nullptr;
  void* api_context_ = nullptr;
};

// The upper MAC: messages it took, and the uplink slots it was given, each
// answered from a script (flags and slot numbers in order).
class UmacDouble : public IBsUmacLlc {
 public:
  explicit UmacDouble(std::vector<char>* order = nullptr) : order_(order) {}

  bool SetExternalInstanceData(void* data) override { return data != nullptr; }
  void SetCallBackForMsgStatusIndication(LlcCallback callback, void* context) override {
    status_ = callback;
    status_context_ = context;
  }
  void SetCfgData(StructCfgData*) override {}
  void SetBsAieSupport(AieSupport*) override {}
  void HandleMsg(const StructBsTetraMsg& message) override {
    from_l3.push_back(message.ucType);
    if (on_msg) on_msg(message);
  }
  void TriggerNewCfg() override {
    if (order_ != nullptr) order_->push_back('U');
  }
  std::int32_t AddUplinkData(std::uint32_t stamp, const IqPair* samples, std::uint32_t count,
                             UplinkSlotResult& result, ComplexSample* processed) override {
    const Answer answer = next < script.size() ? script[next] : Answer{};
    ++next;
    stamps.push_back(stamp);
    counts.push_back(count);
    first_pairs.push_back(samples[0]);
    if (on_uplink) on_uplink();
    result.ucCheckFlags = answer.flags;
    result.ulSlotNumber = answer.slot;
    result.ulBurstStart = answer.slot * 10;
    result.ulBurstFinePosition = answer.slot * 10 + 1;
    // The processed slot carries the slot number and the first sample.
    for (std::uint32_t s = 0; s < kProcessedSamples; ++s) {
      processed[s] = ComplexSample{static_cast<float>(answer.slot), static_cast<float>(samples[0].I)};
    }
    return answer.correction;
  }
  std::uint32_t GenerateNextDownlinkSlot(IqPair* pairs, std::uint32_t& count) override {
    std::memset(pairs, 0, kDownlinkSlotPairs * sizeof(IqPair));
    count = kDownlinkSlotPairs;
    return slot_counter++;
  }

  void SendToL3(std::uint8_t type) {
    StructBsTetraMsg message{};
    message.ucType = type;
    status_(message, status_context_);
  }

  struct Answer {
    std::uint8_t flags = 0;
    std::uint32_t slot = 0;
    std::int32_t correction = 0;
  };
  std::vector<Answer> script;
  std::size_t next = 0;
  std::vector<std::uint32_t> stamps;
  std::vector<std::uint32_t> counts;
  std::vector<std::uint8_t> from_l3;
  std::function<void(const StructBsTetraMsg&)> on_msg;
  std::vector<IqPair> first_pairs;   // of each uplink slot given
  std::function<void()> on_uplink;  // called while a slot is taken
  std::uint32_t slot_counter = 0;

 private:
  std::vector<char>* order_;
  LlcCallback status_ = nullptr;
  void* status_context_ = nullptr;
};

}  // namespace halyard::testing
