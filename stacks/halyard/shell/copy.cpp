#include "stacks/halyard/shell/copy.h"

#include <cstring>

#include "platform/thread.h"
#include "platform/wait_any.h"
#include "stacks/halyard/shell/names.h"
#include "stacks/halyard/shell/startup.h"

namespace halyard {
namespace {


// The words that stand for a copy's own objects in its instance block: each
// object's place in the start-up, so a token file tells which existed.
enum HandleWord : std::uint32_t {
  kStackThreadWord = 1,
  kStopWord,
  kThreadEndWord,
  kMsgWord,
  kApiMsgWord,
  kRxDataWord,
  kRunWord,
  kMeasureThreadWord,
  kMeasureStopWord,
  kMeasureEndWord,
  kMeasureWord,
  kToApiWord,
  kFromApiWord,
  kL3ToUmacWord,
  kUmacToL3Word,
  kSharedMemoryWord,
  kNewCfg1Word,
  kNewCfg2Word,
  kSaveTokenWord,
  kSaveTokenAtExitWord,
  kTrigger1Word,
  kTrigger2Word,
};

}  // namespace

HalyardCopy::HalyardCopy()
    : iq_rings_(std::make_unique<StructIqRings>()), capture_(std::make_unique<StructUplinkCapture>()) {}

HalyardCopy::~HalyardCopy() { DeInit(); }

InitStep HalyardCopy::Init(std::uint8_t copy, const CopyLayers& layers) {
  if (started() || (copy != 1 && copy != 2) || layers.l3 == nullptr || layers.umac == nullptr) {
    return InitStep::kTokenMapping;
  }
  copy_ = copy;
  layers_ = layers;

  // The copy's pool in its own mapping, with the trace header and the
  // instance block.
  token_mapping_ = plat::NamedMapping::Create(copy == 1 ? kTokenMappingName1 : kTokenMappingName2,
                                              kTokenMappingBytes);
  if (token_mapping_ == nullptr) {
    Release();
    return InitStep::kTokenMapping;
  }
  if (LayCopyPool(static_cast<std::uint8_t*>(token_mapping_->data()),
                  static_cast<std::uint32_t>(token_mapping_->size()), pool_) != PoolStep::kLaid) {
    Release();
    return InitStep::kPool;
  }
  instance_ = pool_.instance;
  stk::Trace_WriteTextNow(kTraceInit, "Halyard_Init()", trace());
  InitInstance(*instance_, copy, trace());

  if (OpenSharedObjects(copy, objects_, trace()) != kSharedObjectsReady) {
    Release();
    return InitStep::kSharedObjects;
  }
  // Every copy that starts resets the shared measurement results.
  std::memcpy(&objects_.shared->stMeasurementResults, &DefaultMeasurementResults(),
              sizeof(StructMeasurementResults));

  if (!own_.Create()) {
    stk::Trace_WriteText(kTraceHandlesFailed, "#### Halyard_Init(): Error can not create handle and semaphore...",
                         trace());
    Release();
    return InitStep::kOwnObjects;
  }
  StructInstance& in = *instance_;
  in.hStopEvent = kStopWord;
  in.hThreadEndEvent = kThreadEndWord;
  in.hMsgEvent = kMsgWord;
  in.hApiMsgEvent = kApiMsgWord;
  in.hRxDataEvent = kRxDataWord;
  in.hRunEvent = kRunWord;
  in.hMeasureStopEvent = kMeasureStopWord;
  in.hMeasureEndEvent = kMeasureEndWord;
  in.hMeasureEvent = kMeasureWord;
  in.hToApiQueueSem = kToApiWord;
  in.hFromApiQueueSem = kFromApiWord;
  in.hL3ToUmacSem = kL3ToUmacWord;
  in.hUmacToL3Sem = kUmacToL3Word;
  in.hSharedMemory = kSharedMemoryWord;
  in.hNewCfgLoaded1 = kNewCfg1Word;
  in.hNewCfgLoaded2 = kNewCfg2Word;
  in.hSaveToken = kSaveTokenWord;
  in.hSaveTokenAtExit = kSaveTokenAtExitWord;
  in.hSaveTokenExtTrigger1 = kTrigger1Word;
  in.hSaveTokenExtTrigger2 = kTrigger2Word;

  InitConfiguration(in, objects_.shared, copy);
  links_ = CopyLinks{instance_, objects_.shared, this, trace(),
                     [](void* owner) { static_cast<HalyardCopy*>(owner)->own_.msg->Set(); }, this};
  if (WireLayers(in, *objects_.shared, *layers_.l3, *layers_.umac, links_, objects_.l3_status.get(), layers_.aie,
                 trace()) != WireStep::kWired) {
    Release();
    return InitStep::kLayers;
  }
  objects_.shared->hL3StatusSem = kSharedMemoryWord;
  PrepareStreaming(*iq_rings_, *capture_, *layers_.umac, trace());

  // The stack side running as this copy arrives is the one it knows: only
  // one that starts after it is new.
  if (const stk::shell::StackSideMark* mark = objects_.stack_side_mark()) stack_side_.Look(*mark, true);
  stack_thread_ = plat::StartNamedThread("halyard stack", [this] {
    stack_thread_id_.store(std::this_thread::get_id());
    plat::SetCurrentThreadPriority(plat::ThreadPriority::kAboveNormal);
    RunStackThread(*this, copy_, trace());
  });
  in.hThreadBsUMacLcc = kStackThreadWord;
  measure_thread_ = plat::StartNamedThread("halyard measure", [this] {
    plat::SetCurrentThreadPriority(plat::ThreadPriority::kBelowNormal);
    MeasurementLoop();
  });
  in.hMeasureThread = kMeasureThreadWord;
  return InitStep::kReady;
}

void HalyardCopy::DeInit() {
  if (!started()) return;
  stk::shell::StopCopyThread(measure_thread_, own_.measure_stop.get(), own_.measure_end.get());
  instance_->hMeasureThread = 0;
  stk::shell::StopCopyThread(stack_thread_, own_.stop.get(), own_.thread_end.get());
  instance_->hThreadBsUMacLcc = 0;
  if (on_threads_stopped) on_threads_stopped();
  // Saving at exit: this process's flag, or the shared one (the other
  // copy's thread may have taken the change event that would have copied
  // it here).
  const bool save_at_exit =
      token_at_exit() || (objects_.shared != nullptr && objects_.shared->ucTokenAtExit != 0);
  if (save_at_exit && objects_.save_token != nullptr) objects_.save_token->Set();
  if (save_at_exit) {
    stk::Trace_WriteTextNow(kTraceDeInitSave, "Halyard_DeInit(): save token", trace());
    if (on_unload_save) on_unload_save(*this);
  }
  Release();
}

void HalyardCopy::Release() {
  stk::shell::StopCopyThread(stack_thread_, own_.stop.get(), own_.thread_end.get());
  stk::shell::StopCopyThread(measure_thread_, own_.measure_stop.get(), own_.measure_end.get());
  own_.Reset();
  objects_ = SharedObjects{};
  instance_ = nullptr;
  if (token_mapping_ != nullptr && pool_.pool.base != nullptr) {
    std::memset(pool_.pool.base, 0, pool_.pool.size);
  }
  pool_ = CopyPool{};
  token_mapping_.reset();
  links_ = CopyLinks{};
}

void HalyardCopy::StartRunning() {
  if (own_.run != nullptr) own_.run->Set();
}

void HalyardCopy::ShareConfiguration(const StructCfgData& cfg) {
  if (objects_.shared == nullptr) return;
  std::memcpy(&objects_.shared->stCfgData, &cfg, sizeof cfg);
  for (plat::NamedEvent* event : {objects_.new_cfg_loaded_1.get(), objects_.new_cfg_loaded_2.get()}) {
    if (event != nullptr) event->Set();
  }
}

IdleWaitList HalyardCopy::IdleObjects() {
  return {own_.stop.get(),
          own_.run.get(),
          objects_.save_token.get(),
          objects_.save_token_at_exit.get(),
          objects_.save_token_trigger_2.get(),
          objects_.NewCfgLoaded(copy_)};
}

RunningWaitList HalyardCopy::RunningObjects() {
  return {own_.stop.get(),
          own_.msg.get(),
          objects_.api_msg.get(),
          own_.rx_data.get(),
          objects_.save_token.get(),
          objects_.save_token_at_exit.get(),
          objects_.save_token_trigger_1.get(),
          objects_.NewCfgLoaded(copy_)};
}

void HalyardCopy::StartTokenThread() {
  if (on_token_request) on_token_request(*this);
}

void HalyardCopy::TakeTokenAtExitFlag() {
  if (objects_.shared != nullptr) set_token_at_exit(objects_.shared->ucTokenAtExit != 0);
}

void HalyardCopy::TakeOverCfg(bool idle) {
  struct NoStream : StreamControl {
    void Close() override {}
    void Open(const char*, std::uint16_t) override {}
  } none;
  halyard::TakeOverCfg(instance_->stCfgData, objects_.shared->stCfgData, idle, *layers_.l3, *layers_.umac,
                       layers_.stream != nullptr ? *layers_.stream : none);
}

void HalyardCopy::ApplySharedCfg() {
  halyard::ApplySharedCfg(instance_->stCfgData, objects_.shared->stCfgData, *layers_.l3, *layers_.umac);
}

void HalyardCopy::RequestCheckToken() {
  if (!started()) return;
  if (stack_thread_id_.load() == std::this_thread::get_id()) {
    if (on_check_token) on_check_token(*this, false);
    return;
  }
  check_token_pending_.store(true);
  if (own_.msg != nullptr) own_.msg->Set();
}

void HalyardCopy::MessageStep() {
  if (check_token_pending_.exchange(false) && on_check_token) on_check_token(*this, true);
  halyard::MessageStep(*instance_, objects_.shared, *layers_.l3, *layers_.umac, *this, trace());
}

void HalyardCopy::ReceiveStep() {
  if (halyard::ReceiveStep(*iq_rings_, *capture_, *layers_.umac, trace())) own_.measure->Set();
}

void HalyardCopy::SetRunning(bool running) {
  const bool was = std::atomic_ref<std::uint8_t>(instance_->bThreadRunning).exchange(running ? 1 : 0) != 0;
  if (running || was) stk::shell::MarkStackSide(objects_.stack_side_mark(), running);
}

void HalyardCopy::WatchStackSide() {
  if (objects_.shared == nullptr) return;
  if (stk::shell::WatchStackSide(stack_side_, objects_.stack_side_mark(), true,
                                 {kTraceStackSideLost, kTraceStackSideStarted},
                                 trace()) != stk::shell::StackSideWatch::Change::kStarted) {
    return;
  }
  // A stack side that started anew as copy 1 laid the defaults into the
  // shared record: it is handed the configuration this copy took over last,
  // unless that is what it has.
  if (std::memcmp(&objects_.shared->stCfgData, &instance_->stCfgData, sizeof(StructCfgData)) != 0) {
    ShareConfiguration(instance_->stCfgData);
  }
  if (on_stack_side_started) on_stack_side_started(*this);
}

void HalyardCopy::SignalEnd() { own_.thread_end->Set(); }

void HalyardCopy::MeasurementLoop() {
  const plat::Waitable list[] = {own_.measure_stop.get(), own_.measure.get()};
  for (;;) {
    const plat::WaitAnyResult result = plat::WaitForAny(list);
    if (result.status != plat::WaitStatus::kSignaled || result.index != 1) break;
    if (on_capture) on_capture(*this, *capture_);
  }
  own_.measure_end->Set();
}

plat::NamedSemaphore* HalyardCopy::RingSemaphore(RingId ring) const {
  switch (ring) {
    case RingId::kL3ToUmac: return own_.l3_to_lower.get();
    case RingId::kUmacToL3: return own_.lower_to_l3.get();
    case RingId::kFromApi: return objects_.from_api_queue.get();
    case RingId::kToApi: return objects_.to_api_queue.get();
  }
  return nullptr;
}

bool HalyardCopy::Take(RingId ring) {
  plat::NamedSemaphore* semaphore = RingSemaphore(ring);
  return semaphore != nullptr && semaphore->Wait(kRingWaitMs) == plat::WaitStatus::kSignaled;
}

void HalyardCopy::Release(RingId ring) {
  if (plat::NamedSemaphore* semaphore = RingSemaphore(ring)) semaphore->Release();
}

}  // namespace halyard
