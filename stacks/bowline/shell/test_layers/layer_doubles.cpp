#include "stacks/bowline/shell/test_layers/layer_doubles.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/clock.h"
#include "stacks/bowline/shell/bowline_system.h"

namespace bowline::test {

static_assert(sizeof(UMacDoubleArea) <= kUMacAreaBytes);
static_assert(sizeof(L3DoubleArea) <= kL3AreaBytes - 8);
static_assert(sizeof(ApiDoubleArea) <= kApiAreaBytes);

UMacDoubleArea& UMacArea(BowlineInstance& instance) {
  return *reinterpret_cast<UMacDoubleArea*>(instance.umac_area);
}
L3DoubleArea& L3Area(BowlineInstance& instance) { return *reinterpret_cast<L3DoubleArea*>(instance.l3_area); }
ApiDoubleArea& ApiArea(BowlineInstance& instance) { return *reinterpret_cast<ApiDoubleArea*>(instance.api_area); }

namespace {

std::atomic<std::uint32_t> g_measurement_bits{0};

// Sample format / transmit drives the clock / bytes per sample / transmit
// queue target / transmit block / receive chunk of physical modes 0 to 3.
struct PhysicalRow {
  SampleExchange mode;
  std::uint8_t flag;
  std::uint32_t factor, tx_fill_target, tx_block, rx_chunk;
};
constexpr PhysicalRow kPhysicalRows[4] = {
    {SampleExchange::kQueued, 1, 8, 3200, 1440, 6240},
    {SampleExchange::kDirectFloat, 1, 8, 7344, 7344, 7344},
    {SampleExchange::kDirectFloat, 0, 8, 12240, 12240, 12240},
    {SampleExchange::kDirectSoft, 0, 1, 289, 289, 289},
};

void Log(std::uint32_t (&log)[kPieceLog], std::uint32_t calls, std::uint32_t value) {
  if (calls < kPieceLog) log[calls] = value;
}

class LowerMacDouble final : public LowerMac {
 public:
  explicit LowerMacDouble(CBowline_System& system) : system_(system) {}
  void Raw_Init_LMac(bool) override {
    std::memset(system_.Instance()->lmac_area + 4, 0, 64);
  }

 private:
  CBowline_System& system_;
};

class UpperMacDouble final : public UpperMac {
 public:
  explicit UpperMacDouble(CBowline_System& system) : system_(system) {}
  UMacDoubleArea& area() { return UMacArea(*system_.Instance()); }

  void Raw_Init_Instance(bool reinit) override {
    if (!reinit) {
      std::memset(system_.Instance()->umac_area + 4, 0, sizeof(UMacDoubleArea) - 4);
      area().generate_limit = 0xFFFFFFFEu;
      area().uplink_hz = kDoubleUplinkHz;
      area().downlink_hz = kDoubleDownlinkHz;
    } else {
      ++area().disabled;
    }
  }

  bool Set_Physical_Option(const std::uint32_t words[3]) override {
    PhySampleArea& p = system_.Instance()->physical;
    std::memset(&p, 0, sizeof p);
    const bool known = words != nullptr && words[1] < 4;
    const PhysicalRow& row = kPhysicalRows[known ? words[1] : 0];
    p.sample_format = static_cast<std::uint8_t>(row.mode);
    p.tx_drives_clock = row.flag;
    p.bytes_per_sample = row.factor;
    p.tx_queue_target = row.tx_fill_target;
    p.tx_block = row.tx_block;
    p.rx_chunk = row.rx_chunk;
    area().physical_option = known ? words[1] : 0;
    return known;
  }

  bool Raw_Generate_Slots(void* out, std::uint32_t* count, const SlotBurstRecord** burst) override {
    UMacDoubleArea& a = area();
    *burst = nullptr;
    Log(a.tx_requests, a.tx_calls, *count);
    ++a.tx_calls;
    a.tx_largest_request = std::max(a.tx_largest_request, *count);
    if (a.generate_limit == kGenerateFails) {
      *count = 0;
      return false;
    }
    const std::uint32_t n = std::min(*count, a.generate_limit);
    const auto mode = static_cast<SampleExchange>(system_.Instance()->physical.sample_format);
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::uint32_t v = a.next_value++;
      switch (mode) {
        case SampleExchange::kQueued:
          static_cast<IqPair*>(out)[k] = IqPair{static_cast<std::int16_t>(v), static_cast<std::int16_t>(~v)};
          break;
        case SampleExchange::kDirectFloat:
          static_cast<float*>(out)[2 * k] = static_cast<float>(v);
          static_cast<float*>(out)[2 * k + 1] = -static_cast<float>(v);
          break;
        case SampleExchange::kDirectSoft:
          static_cast<std::uint8_t*>(out)[k] = static_cast<std::uint8_t>(v);
          break;
      }
    }
    a.tx_samples += n;
    *count = n;
    return true;
  }

  void Set_Air_Queues(std::uint32_t tx_queued, std::uint32_t rx_queued) override {
    UMacDoubleArea& a = area();
    a.air_tx_queued = tx_queued;
    if (a.rx_calls < kPieceLog) a.air_rx_queued[a.rx_calls] = rx_queued + 1;
  }
  bool Raw_Receive_Samples(const void*, std::uint32_t count, const SlotBurstRecord** burst) override {
    UMacDoubleArea& a = area();
    const std::int64_t now_ms = plat::UnixTimeMs();
    a.burst = SlotBurstRecord{};
    a.burst.source0 = 1;
    a.burst.source1 = 2;
    a.burst.time_s = static_cast<std::uint64_t>(now_ms / 1000);
    a.burst.time_ms = static_cast<std::uint16_t>(now_ms % 1000);
    a.burst.stPayLoad.eLogicalChannel = LogicalChannel::kVoice;
    a.burst.stPayLoad.bits = 16;
    a.burst.stPayLoad.ucLogicalChannelCrc = 1;
    a.burst.stPayLoad.data[0] = 0xAB;
    a.burst.stPayLoad.data[1] = 0xCD;
    *burst = &a.burst;
    Log(a.rx_pieces, a.rx_calls, count);
    ++a.rx_calls;
    a.rx_samples += count;
    a.rx_largest = std::max(a.rx_largest, count);
    // A slot tick for layer 3 with the counts; new data for the measurement.
    UMacMsg tick{};
    tick.w[0] = UMacMsgType_Ind_Slot;
    system_.AddToMsgQueue_L3Ind(tick);
    if (DmrMeasurementResults* results = system_.Results()) {
      MeasurementReady(*results).store(1);
      system_.SignalMeasurement();
    }
    return true;
  }

  CurrentFrequencies Current_Frequencies() override { return {area().uplink_hz, area().downlink_hz}; }

  void UMac_HandleMsg(const UMacMsg& msg) override {
    switch (msg.w[0]) {
      case UMacMsgType_Disable:
        area().cleared_slots |= 3u;
        Raw_Init_Instance(true);
        break;
      case UMacMsgType_Req_Cfg:
      case UMacMsgType_Req_Channel:
      case UMacMsgType_Req_Pdu:
        ++area().handled[msg.w[0] & 7];
        break;
      default:
        break;
    }
  }

 private:
  CBowline_System& system_;
};

class Layer3Double final : public Layer3 {
 public:
  explicit Layer3Double(CBowline_System& system) : system_(system) {}
  L3DoubleArea& area() { return L3Area(*system_.Instance()); }

  void Raw_Init_L3(bool) override { std::memset(system_.Instance()->l3_area + 4, 0, sizeof(L3DoubleArea) - 4); }
  void L3_HandleMsg_API(const BowlineL3Msg& msg) override {
    ++area().api_requests;
    area().last_api_word2 = msg.w[2];
    area().last_api = msg;
    if (area().echo != 0) system_.AddToMsgQueue_Api(msg);
    if (msg.w[2] == kEchoToUMac) {
      UMacMsg request{};
      request.w[0] = UMacMsgType_Req_Pdu;
      system_.AddToMsgQueue_UMac(request);
    }
    if (msg.w[2] == kPing) {
      BowlineL3Msg pong{};
      pong.w[0] = 7;
      pong.w[2] = kPong;
      pong.w[3] = msg.w[3];
      system_.AddToMsgQueue_Api(pong);
    }
  }
  void L3_HandleMsg_UMac(const UMacMsg& msg) override {
    switch (msg.w[0]) {
      case UMacMsgType_Confirm:
        ++area().confirms;
        break;
      case UMacMsgType_Ind_Pdu:
        if (msg.w[3] == PayLoadRequest_Csbk) ++area().csbks;
        if (msg.w[3] == PayLoadRequest_Udt) ++area().udts;
        if (msg.w[3] >= PayLoadRequest_Voice_Header && msg.w[3] <= PayLoadRequest_Voice_Terminator) ++area().voices;
        break;
      case UMacMsgType_Ind_Slot:
        Raw_Handle_Timer();
        break;
      default:
        break;
    }
  }
  void Raw_Handle_Timer() {
    ++area().timers;
    BowlineInstance& inst = *system_.Instance();
    const UMacDoubleArea& umac = UMacArea(inst);
    BowlineL3Msg counts{};
    counts.w[0] = kCountsMsgType;
    counts.w[2] = static_cast<std::uint32_t>(system_.pool_mode());
    counts.w[3] = static_cast<std::uint32_t>(system_.side());
    counts.w[4] = umac.rx_calls;
    counts.w[5] = umac.rx_samples;
    counts.w[6] = umac.rx_largest;
    counts.w[7] = umac.tx_calls;
    counts.w[8] = umac.tx_samples;
    counts.w[9] = umac.tx_largest_request;
    system_.AddToMsgQueue_Api(counts);
  }

 private:
  CBowline_System& system_;
};

class ApplicationDouble final : public ApplicationLayer {
 public:
  explicit ApplicationDouble(CBowline_System& system) : system_(system) {}
  ApiDoubleArea& area() { return ApiArea(*system_.Instance()); }

  void Raw_Init_Api(bool) override {
    std::memset(&area(), 0, sizeof(ApiDoubleArea));
    area().status[ulVersion] = 1;
  }
  void L3_HandleMsg_L3(const BowlineL3Msg& msg) override {
    ++area().l3_messages;
    if (area().echo != 0) system_.AddToMsgQueue_L3(msg);
    if (msg.w[2] == kPong) {
      ++area().pongs;
      if (msg.w[3] > 0) {
        BowlineL3Msg ping{};
        ping.w[0] = 5;
        ping.w[2] = kPing;
        ping.w[3] = msg.w[3] - 1;
        system_.AddToMsgQueue_L3(ping);
      }
    }
    if (msg.w[0] == kCountsMsgType) std::memcpy(&area().status[kStackPoolMode], &msg.w[2], 8 * sizeof(std::uint32_t));
  }
  void Request(const DllRequestMsg& msg) {
    ++area().dll_requests[msg.w[0] % 10];
    area().last_handle = msg.w[1];
    area().last_request[msg.w[0] % 10] = msg;
  }
  void Raw_L3_Handle_DLL_ConfigReq(const DllRequestMsg& msg) override { Request(msg); }
  void Raw_L3_Handle_DLL_CommandReg(const DllRequestMsg& msg) override { Request(msg); }
  void Raw_L3_Handle_DLL_PagingReq(const DllRequestMsg& msg) override { Request(msg); }
  void Raw_L3_Handle_DLL_SdsSendReq(const DllRequestMsg& msg) override { Request(msg); }
  void Raw_L3_Handle_DLL_DgnaReq(const DllRequestMsg& msg) override { Request(msg); }
  void Raw_L3_Handle_DLL_VoiceCallReq(const DllRequestMsg& msg) override { Request(msg); }
  void Raw_L3_Handle_DLL_VoiceCallTxReq(const DllRequestMsg& msg, std::uint32_t flags) override {
    Request(msg);
    area().last_tx_flags = flags;
  }
  void Raw_L3_Handle_DLL_DtmfReq(const DllRequestMsg& msg) override {
    ++area().dll_requests[9];
    area().dtmf_digit = msg.w[3];
    area().dtmf_state = 4;
  }
  void API_Poll_Status(std::uint32_t status[kStatusWords]) override {
    area().status[kApiPoolMode] = static_cast<std::uint32_t>(system_.pool_mode());
    area().status[kApiSide] = static_cast<std::uint32_t>(system_.side());
    std::memcpy(status, area().status, sizeof area().status);
  }
  void NewSettingsLoaded() override { ++area().settings_loaded; }
  void StackSideLost() override { ++area().stack_lost; }
  void StackSideStarted() override { ++area().stack_started; }

 private:
  CBowline_System& system_;
};

class MeasurementDouble final : public Measurement {
 public:
  void AttachResults(DmrMeasurementResults* results) override { results_ = results; }
  void MeasureDmr(std::uint32_t* validity) override {
    const std::uint32_t bits = g_measurement_bits.load();
    results_->level_db = 1.5f;
    results_->frequency_error_hz = 2.5f;
    results_->frame_alignment_us = 5.5f;
    for (std::size_t k = 0; k < kPowerProfileValues; ++k) results_->power_per_symbol[k] = static_cast<float>(k);
    for (std::size_t k = 0; k < kEyeDataValues; ++k) results_->eye_diagram_hz[k] = 0.25 * static_cast<double>(k);
    for (std::size_t k = 0; k < kDistributionValues; ++k) results_->deviation_histogram[k] = static_cast<float>(k);
    for (std::size_t k = 0; k < kQualityProfileValues; ++k) results_->symbol_deviations_hz[k] = static_cast<double>(k);
    for (std::size_t k = 0; k < kSymbolRecords; ++k) {
      for (std::size_t v = 0; v < 4; ++v) (results_->*kSymbolRecordFields[k])[v] = static_cast<float>(10 * k + v);
    }
    for (std::size_t k = 0; k < 3; ++k) results_->*kQualityFields[k] = static_cast<float>(k + 1);
    *validity = bits;
  }

 private:
  DmrMeasurementResults* results_ = nullptr;
};

}  // namespace

void SetMeasurement(std::uint32_t validity) { g_measurement_bits.store(validity); }

}  // namespace bowline::test

namespace bowline {

LayerSet MakeLayerSet(CBowline_System& system) {
  LayerSet set;
  set.lmac = std::make_unique<test::LowerMacDouble>(system);
  set.umac = std::make_unique<test::UpperMacDouble>(system);
  set.l3 = std::make_unique<test::Layer3Double>(system);
  set.api = std::make_unique<test::ApplicationDouble>(system);
  set.meas = std::make_unique<test::MeasurementDouble>();
  return set;
}

}  // namespace bowline
