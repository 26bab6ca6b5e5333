// The cell library's layers: the real upper MAC, and a layer 3 of the test
// tree that does what the cell's layer 3 does for the broadcast: it keeps
// the front end's cell parameters (a broadcast-data request through the
// shared request ring) and asks the upper MAC to synchronise to its own
// downlink; it answers the synchronised indication with the cell-mode
// request, and sends that again after every new configuration (the
// settings' [SYNC] values that are not "keep" replacing the front end's).
// Its work state in the shared status record: 1 synchronising, 3 working.
// With the library's own streaming entries and two test entries: the
// copy's state, and the front end's cell parameters queued as a request.
// Never installed.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/export.h"
#include "stacks/halyard/library/library.h"
#include "stacks/halyard/shell/test_doubles/layers.h"
#include "stacks/halyard/umac/bs_umac_llc.h"

namespace halyard {
namespace {

// Byte positions of the fields of a broadcast-data request.
constexpr std::size_t kReqColourCode = 4, kReqMcc = 6, kReqMnc = 8, kReqCarrier = 10, kReqBand = 12,
                      kReqOffset = 16, kReqDuplex = 20, kReqLocationArea = 48;

template <class T>
T Get(const void* record, std::size_t at) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(record) + at, sizeof value);
  return value;
}
template <class T>
void Put(void* record, std::size_t at, T value) {
  std::memcpy(static_cast<std::uint8_t*>(record) + at, &value, sizeof value);
}

class CellLayer3 final : public testing::Layer3Double {
 public:
  void SetCfgData(StructCfgData* cfg) override { cfg_ = cfg; }
  bool SetExternalInstanceData(void* data) override {
    if (data == nullptr) return false;
    Attach();
    return true;
  }
  void SetCallBackForLlc(L3LlcCallback callback, void* context) override {
    llc_ = callback;
    llc_context_ = context;
  }
  // On the running copy's stack thread, as every entry below.
  void SetSharedL3Status(StructStatusMessage* status, plat::NamedSemaphore*) override { status_ = status; }
  void Raw_SL3_Handle_ApiMsg(const StructTetraDllSap& request) override {
    if (request.ulType != TETRA_BROADCAST_DATA_REQUEST || llc_ == nullptr) return;
    request_ = request;
    configured_ = true;
    working_ = false;
    StructBsTetraMsg sync{};
    sync.ucType = BsTetraMsgType_SyncModeRequest;
    sync.aucBody[0] = 2;  // the I/Q recording left as it is
    llc_(sync, llc_context_);
    SetWorkState(kSynchronising);
  }
  void TriggerNewCfg() override {
    if (working_) SendCellMode();
  }
  void HandleLlcMsg(const StructBsTetraMsg& message) override {
    if (message.ucType != BsTetraMsgType_SyncedIndication || !configured_ || working_) return;
    working_ = true;
    SendCellMode();
    SetWorkState(kWorking);
  }

 private:
  static constexpr std::uint32_t kSynchronising = 1, kWorking = 3;
  void SetWorkState(std::uint32_t state) {
    if (status_ != nullptr) std::atomic_ref<std::uint32_t>(status_->ulWorkState).store(state);
  }

  // The cell-mode request by its byte map: the front end's cell, the
  // settings' broadcast values, the key store's keys.
  void SendCellMode() {
    if (llc_ == nullptr || cfg_ == nullptr) return;
    const StructCfgData& c = *cfg_;
    const auto keep = [](std::int32_t setting, std::int32_t keep_value, auto front) {
      return setting >= 0 && setting < keep_value ? static_cast<decltype(front)>(setting) : front;
    };
    StructBsTetraMsg m{};
    auto* b = reinterpret_cast<std::uint8_t*>(&m);
    b[0] = BsTetraMsgType_CellModeRequest;
    b[1] = 2;  // the I/Q recording left as it is
    b[2] = static_cast<std::uint8_t>(c.Sync.SystemCode);
    b[3] = keep(c.Sync.ColourCode, 64, Get<std::uint8_t>(&request_, kReqColourCode));
    b[4] = static_cast<std::uint8_t>(c.Sync.SharingMode);
    b[5] = static_cast<std::uint8_t>(c.Sync.TsReservedFrames);
    b[6] = static_cast<std::uint8_t>(c.Sync.UPlaneDTX);
    b[7] = static_cast<std::uint8_t>(c.Sync.Frame18Extension);
    Put<std::uint16_t>(b, 8, keep(c.Sync.Mcc, 1024, Get<std::uint16_t>(&request_, kReqMcc)));
    Put<std::uint16_t>(b, 10, keep(c.Sync.Mnc, 16384, Get<std::uint16_t>(&request_, kReqMnc)));
    b[12] = static_cast<std::uint8_t>(c.Sync.NeighbourCellBroadcast);
    b[13] = static_cast<std::uint8_t>(c.Sync.CellLoadCA);
    b[14] = static_cast<std::uint8_t>(c.Sync.LateEntryInformation);
    Put<std::uint16_t>(b, 16, Get<std::uint16_t>(&request_, kReqCarrier));
    b[18] = static_cast<std::uint8_t>(Get<std::uint32_t>(&request_, kReqBand));
    b[19] = static_cast<std::uint8_t>(Get<std::uint32_t>(&request_, kReqOffset));
    b[20] = Get<std::uint8_t>(&request_, kReqDuplex);
    b[22] = static_cast<std::uint8_t>(c.SysInfo.NumbeOfCommonControlChannels);
    b[23] = keep(c.SysInfo.MS_TXPWR_MAX_CELL, 8, std::uint8_t{5});
    b[24] = static_cast<std::uint8_t>(c.SysInfo.RXLEV_ACCESS_MIN);
    b[25] = static_cast<std::uint8_t>(c.SysInfo.ACCESS_PARAMETER);
    b[26] = static_cast<std::uint8_t>(c.SysInfo.RADIO_DOWNLINK_TIMEOUT);
    Put<std::uint16_t>(b, 28, keep(c.SysInfo.LocationArea, 16384, Get<std::uint16_t>(&request_, kReqLocationArea)));
    Put<std::uint16_t>(b, 30, static_cast<std::uint16_t>(c.SysInfo.SubscriberClass));
    Put<std::uint16_t>(b, 32, keep(c.SysInfo.BsServiceDetails, 4096, std::uint16_t{0xF00}));
    const std::int32_t access[6] = {c.AccessCodeA.IMM, c.AccessCodeA.WT, c.AccessCodeA.Nu,
                                    c.AccessCodeA.FrameLengthFactor, c.AccessCodeA.TimeslotPointer,
                                    c.AccessCodeA.MinimumPduPriority};
    for (std::size_t k = 0; k < 6; ++k) b[34 + k] = static_cast<std::uint8_t>(access[k]);
    b[40] = static_cast<std::uint8_t>(c.ExtendedService.SdsTlAddressingMethod);
    b[41] = static_cast<std::uint8_t>(c.ExtendedService.GckSupported);
    b[42] = static_cast<std::uint8_t>(c.ExtendedService.Authentication);
    b[43] = static_cast<std::uint8_t>(c.ExtendedService.SecurityClass1);
    b[44] = static_cast<std::uint8_t>(c.ExtendedService.SecurityClass2or3);
    std::memset(b + 56, 0xFF, 12);  // the key store's keys
    llc_(m, llc_context_);
  }

  StructCfgData* cfg_ = nullptr;
  L3LlcCallback llc_ = nullptr;
  void* llc_context_ = nullptr;
  StructStatusMessage* status_ = nullptr;
  StructTetraDllSap request_{};
  bool configured_ = false;
  bool working_ = false;
};

}  // namespace

LayerSet MakeLayerSet() {
  auto umac = std::make_unique<umac::CBsUmacLlc>();
  umac::CBsUmacLlc* own = umac.get();
  LayerSet set{std::make_unique<CellLayer3>(), std::move(umac), {}};
  set.started = [own](Library& library) {
    own->SetTrace(library.copy().trace(), [](void* context) { static_cast<Library*>(context)->SaveCheckToken(); },
                  &library);
  };
  return set;
}

}  // namespace halyard

using halyard::TheLibrary;

// "COPY RUNNING WORKSTATE": this process's copy, whether it runs, and the
// work state the running copy's layer 3 left in the shared status record;
// "-1" when the copy did not start.
Q4700_EXPORT int HalyardTest_State(char* text, std::uint32_t bytes) noexcept {
  if (!TheLibrary().ready()) return std::snprintf(text, bytes, "-1");
  halyard::HalyardCopy& copy = TheLibrary().copy();
  const std::uint32_t state = std::atomic_ref<std::uint32_t>(copy.shared()->stStatusMessage.ulWorkState).load();
  return std::snprintf(text, bytes, "%u %d %u", copy.copy(), copy.thread_running() ? 1 : 0, state);
}

// The front end's cell parameters as a broadcast-data request, queued in the
// shared request ring for the running copy: 0, or -1 when not queued.
Q4700_EXPORT int HalyardTest_Cell(std::uint32_t mcc, std::uint32_t mnc, std::uint32_t colour_code,
                                  std::uint32_t carrier, std::uint32_t band, std::uint32_t offset,
                                  std::uint32_t location_area) noexcept {
  if (!TheLibrary().ready()) return -1;
  halyard::StructTetraDllSap request{};
  request.ulType = halyard::TETRA_BROADCAST_DATA_REQUEST;
  halyard::Put<std::uint8_t>(&request, halyard::kReqColourCode, static_cast<std::uint8_t>(colour_code));
  halyard::Put<std::uint16_t>(&request, halyard::kReqMcc, static_cast<std::uint16_t>(mcc));
  halyard::Put<std::uint16_t>(&request, halyard::kReqMnc, static_cast<std::uint16_t>(mnc));
  halyard::Put<std::uint16_t>(&request, halyard::kReqCarrier, static_cast<std::uint16_t>(carrier));
  halyard::Put<std::uint32_t>(&request, halyard::kReqBand, band);
  halyard::Put<std::uint32_t>(&request, halyard::kReqOffset, offset);
  halyard::Put<std::uint16_t>(&request, halyard::kReqLocationArea, static_cast<std::uint16_t>(location_area));
  halyard::HalyardCopy& copy = TheLibrary().copy();
  if (!halyard::QueueMessage(copy.locks(), halyard::RingId::kFromApi, copy.shared()->FromApiQueue, request,
                             copy.trace())) {
    return -1;
  }
  copy.api_msg_event()->Set();
  return 0;
}
