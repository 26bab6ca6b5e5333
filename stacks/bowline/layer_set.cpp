// The layers the delivered library runs, each over its area of the copy's
// Instance block: the lower MAC, the upper MAC with the physical sample
// area, layer 3, the application layer and the burst measurement. The
// trunking layers reach the shell's queues, handles and trace through one
// port; the upper MAC through its host.
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "stacks/bowline/air/burst_measurement.h"
#include "stacks/bowline/air/lmac_trace.h"
#include "stacks/bowline/air/lower_mac.h"
#include "stacks/bowline/air/upper_mac.h"
#include "stacks/bowline/shell/bowline_system.h"
#include "stacks/bowline/shell/layers.h"
#include "stacks/bowline/trunking/application/api_data.h"
#include "stacks/bowline/trunking/application/config_load.h"
#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/trunking_port.h"

namespace bowline {
namespace {

static_assert(sizeof(LMacInstance) <= kLMacAreaBytes, "the lower MAC's record fits its area of the Instance block");
static_assert(sizeof(UMacInstance) <= kUMacAreaBytes, "the upper MAC's record fits its area of the Instance block");
static_assert(sizeof(L3Instance) <= kL3AreaBytes, "layer 3's record fits its area of the Instance block");
static_assert(sizeof(ApiData) <= kApiAreaBytes, "the application layer's record fits its area of the Instance block");
static_assert(alignof(LMacInstance) <= 8 && alignof(UMacInstance) <= 8 && alignof(L3Instance) <= 8 &&
              alignof(ApiData) <= 8);

// Message number of the text records of the upper MAC, layer 3 and the
// application layer.
constexpr std::uint32_t kTextMessage = 1;

void WriteText(stk::TokenModule module, const char* text, const stk::TokenBufferHandle* trace) {
  if (trace == nullptr || text == nullptr) return;
  stk::Trace_WriteText(stk::MakeTokenId(module, kTextMessage, stk::TokenKind::kText, false), text, trace);
}

// An area holds a record's bytes (kept in the token file); its lifetime as a
// record starts here, the bytes unchanged.
template <class Record>
Record* AreaRecord(std::uint8_t* area) {
  return area == nullptr ? nullptr : ::new (static_cast<void*>(area)) Record;
}

// The lower MAC over its area, tracing into the copy's token buffer.
class LowerMacLayer final : public LowerMac {
 public:
  LowerMacLayer(BowlineInstance* instance, const stk::TokenBufferHandle* trace)
      : trace_(trace), mac_(instance == nullptr ? nullptr : AreaRecord<LMacInstance>(instance->lmac_area), &trace_) {}
  void Raw_Init_LMac(bool reinit) override { mac_.Raw_Init_LMac(reinit); }
  CBowline_LMac& mac() { return mac_; }

 private:
  LMacTokenTrace trace_;
  CBowline_LMac mac_;
};

// What the upper MAC uses of the shell.
class UMacShellHost final : public UMacHost {
 public:
  explicit UMacShellHost(CBowline_System& system) : system_(system) {}
  bool AddToMsgQueue_L3Ind(const UMacMsg& msg) override { return system_.AddToMsgQueue_L3Ind(msg); }
  void Text(const char* text) override { WriteText(stk::TokenModule::kUMac, text, system_.Trace()); }
  const stk::TokenBufferHandle* TokenTrace() override { return system_.Trace(); }
  std::time_t Now() override { return std::time(nullptr); }
  // The clock work writes the offset and the answer counter under the
  // instance lock, which the upper MAC's caller holds.
  bool SntpState(std::int64_t& offset_s) override {
    BowlineInstance* inst = system_.Instance();
    if (inst == nullptr) {
      offset_s = 0;
      return false;
    }
    offset_s = std::atomic_ref<std::int64_t>(inst->clock_offset_s).load();
    return std::atomic_ref<std::uint8_t>(inst->sntp_answers).load() > 0;
  }
  // A received burst's capture goes into the results the measurement
  // thread reads, while that thread runs.
  DmrMeasResults* MeasurementRecord() override {
    return system_.MeasurementRunning() ? system_.Results() : nullptr;
  }
  bool SignalMeasurement() override { return system_.SignalMeasurement(); }

 private:
  CBowline_System& system_;
};

// The upper MAC over its area and the physical sample area behind it.
class UpperMacLayer final : public UpperMac {
 public:
  UpperMacLayer(CBowline_System& system, CBowline_LMac* lmac)
      : host_(system),
        mac_(system.Instance() == nullptr ? nullptr : AreaRecord<UMacInstance>(system.Instance()->umac_area),
             system.Instance() == nullptr ? nullptr : &system.Instance()->physical, lmac,
             system.Instance() == nullptr ? nullptr : &system.Instance()->settings, &host_) {}

  void Raw_Init_Instance(bool keep) override { mac_.Raw_Init_Instance(keep); }
  bool Set_Physical_Option(const std::uint32_t words[3]) override {
    if (words == nullptr) return mac_.Set_Physical_Option(nullptr);
    std::uint32_t record[kPhysicalOptionWords] = {};
    std::memcpy(record, words, 3 * sizeof(std::uint32_t));
    return mac_.Set_Physical_Option(record);
  }
  bool Raw_Generate_Slots(void* out, std::uint32_t* count, const SlotBurstRecord** burst) override {
    return mac_.Raw_Generate_Slots(out, *count, burst);
  }
  bool Raw_Receive_Samples(const void* samples, std::uint32_t count, const SlotBurstRecord** burst) override {
    return mac_.Raw_Receive_Samples(samples, count, burst);
  }
  void Set_Air_Queues(std::uint32_t tx_queued, std::uint32_t rx_queued) override {
    mac_.Set_Air_Queues(tx_queued, rx_queued);
  }
  void UMac_HandleMsg(const UMacMsg& msg) override { mac_.UMac_HandleMsg(msg); }
  CurrentFrequencies Current_Frequencies() override {
    CurrentFrequencies f{};
    mac_.Current_Frequencies(f.uplink_hz, f.downlink_hz);
    return f;
  }

 private:
  // The physical-option record the upper MAC takes: 24 words.
  static constexpr std::size_t kPhysicalOptionWords = 24;

  UMacShellHost host_;
  CBowline_UMac mac_;
};

// The shell's queues, handles and trace as layer 3 and the application layer see them.
class ShellTrunkingPort final : public TrunkingPort {
 public:
  explicit ShellTrunkingPort(CBowline_System& system) : system_(system) {}
  bool AddToMsgQueue_UMac(const UMacMsg& msg) override { return system_.AddToMsgQueue_UMac(msg); }
  bool AddToMsgQueue_L3(const BowlineL3Msg& msg) override { return system_.AddToMsgQueue_L3(msg); }
  bool AddToMsgQueue_Api(const BowlineL3Msg& msg) override { return system_.AddToMsgQueue_Api(msg); }
  std::uint32_t Next_Handle() override { return system_.Next_Handle(); }
  void TraceText(std::uint32_t module, const char* text) override {
    WriteText(static_cast<stk::TokenModule>(module), text, system_.Trace());
  }

 private:
  CBowline_System& system_;
};

class Layer3Layer final : public Layer3 {
 public:
  explicit Layer3Layer(CBowline_System& system)
      : port_(system),
        l3_(port_, system.Instance() == nullptr ? nullptr : AreaRecord<L3Instance>(system.Instance()->l3_area)) {
    // Layer 3 reads the copy's settings record, as the other layers do: its
    // retry and repeat counts are the loaded settings', not its fallbacks.
    if (system.Instance() != nullptr) l3_.SetSettings(&system.Instance()->settings);
  }
  void Raw_Init_L3(bool keep_tick) override { l3_.Raw_Init_L3(keep_tick); }
  void L3_HandleMsg_API(const BowlineL3Msg& msg) override { l3_.L3_HandleMsg_API(msg); }
  void L3_HandleMsg_UMac(const UMacMsg& msg) override { l3_.L3_HandleMsg_UMac(msg); }

 private:
  ShellTrunkingPort port_;
  CBowline_L3 l3_;
};

class ApplicationLayerLayer final : public ApplicationLayer {
 public:
  explicit ApplicationLayerLayer(CBowline_System& system)
      : system_(system),
        port_(system),
        api_(port_, system.Instance() == nullptr ? nullptr : AreaRecord<ApiData>(system.Instance()->api_area),
             system.Instance() == nullptr ? nullptr : &system.Instance()->settings) {}

  void Raw_Init_Api(bool keep_tick) override { api_.Raw_Init_Api(keep_tick); }
  void L3_HandleMsg_L3(const BowlineL3Msg& msg) override { api_.L3_HandleMsg_L3(msg); }
  void API_Poll_Status(std::uint32_t status[kStatusWords]) override { api_.API_Poll_Status(status); }

  void Raw_L3_Handle_DLL_ConfigReq(const DllRequestMsg& msg) override { api_.Raw_L3_Handle_DLL_ConfigReq(msg.w); }
  void Raw_L3_Handle_DLL_CommandReg(const DllRequestMsg& msg) override { api_.Raw_L3_Handle_DLL_CommandReg(msg.w); }
  void Raw_L3_Handle_DLL_PagingReq(const DllRequestMsg& msg) override { api_.Raw_L3_Handle_DLL_PagingReq(msg.w); }
  void Raw_L3_Handle_DLL_SdsSendReq(const DllRequestMsg& msg) override { api_.Raw_L3_Handle_DLL_SdsSendReq(msg.w); }
  void Raw_L3_Handle_DLL_DgnaReq(const DllRequestMsg& msg) override { api_.Raw_L3_Handle_DLL_DgnaReq(msg.w); }
  void Raw_L3_Handle_DLL_VoiceCallReq(const DllRequestMsg& msg) override {
    api_.Raw_L3_Handle_DLL_VoiceCallReq(DllRequestWords(msg.w));
  }
  void Raw_L3_Handle_DLL_VoiceCallTxReq(const DllRequestMsg& msg, std::uint32_t flags) override {
    api_.Raw_L3_Handle_DLL_VoiceCallTxReq(DllRequestWords(msg.w), flags);
  }
  // The result of a DTMF request carries the front end's handle, word 1 of its array.
  void Raw_L3_Handle_DLL_DtmfReq(const DllRequestMsg& msg) override {
    api_.Raw_L3_Handle_DLL_DtmfReq(msg.w[kRequestWord0 + 1]);
  }

  // The settings record the application layer reads is the copy's own, so
  // the new values are in force already; a running configuration in
  // mobile-testing mode that only a new configuration of layer 3 can bring
  // up to date is reset at the next slot tick.
  void NewSettingsLoaded() override { api_.NewSettingsLoaded(static_cast<std::uint8_t>(system_.pool_mode())); }
  void StackSideLost() override { api_.StackSideLost(); }
  void StackSideStarted() override { api_.StackSideStarted(); }

 private:
  // Word k of the front end's array is word k + 2 of its request message.
  static constexpr std::size_t kRequestWord0 = 2;


  CBowline_System& system_;
  ShellTrunkingPort port_;
  CBowline_ApiSimple api_;
};

// The burst measurement, tracing as module 6.
class MeasurementLayer final : public Measurement {
 public:
  explicit MeasurementLayer(const stk::TokenBufferHandle* trace) : trace_(trace, stk::TokenModule::kMeas) {}
  void AttachResults(DmrMeasurementResults* results) override { meas_.Raw_Init_Meas(results, &trace_); }
  void MeasureDmr(std::uint32_t* validity) override { meas_.MeasureDmr(validity); }

 private:
  LMacTokenTrace trace_;
  CBowline_Meas meas_;
};

}  // namespace

LayerSet MakeLayerSet(CBowline_System& system) {
  LayerSet set;
  auto lmac = std::make_unique<LowerMacLayer>(system.Instance(), system.Trace());
  CBowline_LMac* lower = &lmac->mac();
  set.lmac = std::move(lmac);
  set.umac = std::make_unique<UpperMacLayer>(system, lower);
  set.l3 = std::make_unique<Layer3Layer>(system);
  set.api = std::make_unique<ApplicationLayerLayer>(system);
  set.meas = std::make_unique<MeasurementLayer>(system.Trace());
  return set;
}

}  // namespace bowline
