#include "stacks/capstan/copy.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/thread.h"
#include "platform/wait_any.h"
#include "stacks/capstan/names.h"
#include "stacks/capstan/queues.h"
#include "stacks/framework/shell/temp_folder.h"
#include "stacks/framework/shell/wait_loop.h"

namespace capstan {
namespace {

constexpr std::uint32_t kTraceInit = 0x84080001;            // text "Capstan_Init()"
constexpr std::uint32_t kTraceHandlesFailed = 0x04080002;   // text
constexpr std::uint32_t kTraceT1Refused = 0x04080003;       // text
constexpr std::uint32_t kTraceL3Refused = 0x04080004;       // text
constexpr std::uint32_t kTraceStackThread = 0x81080005;     // "Capstan_ThreadBsUMacLcc()"
constexpr std::uint32_t kTraceRunningWaitFailed = 0x01080006;  // "while failed..."
constexpr std::uint32_t kTraceDeInitSave = 0x81080007;       // "Capstan_DeInit(): save token"
constexpr std::uint32_t kTraceStackThreadFailed = 0x04080008;    // text
constexpr std::uint32_t kTraceMeasureThreadFailed = 0x04080009;  // text
// The generation of the stack side that ended, and of the new one.
constexpr stk::shell::StackSideTraceIds kStackSideTraceIds{0x8208000A, 0x8208000B};
// How often the idle copy looks at the stack side.
constexpr std::uint32_t kStackSideLookMs = 1000;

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
  kL3ToT1Word,
  kT1ToL3Word,
  kSharedMemoryWord,
  kSaveTokenWord,
  kSaveTokenAtExitWord,
  kTrigger1Word,
  kTrigger2Word,
  kIqTriggerWord,
};

bool TakeSemaphore(plat::NamedSemaphore* semaphore, std::uint32_t wait_ms) {
  if (semaphore == nullptr) return false;
  const plat::WaitStatus status = semaphore->Wait(wait_ms);
  return status == plat::WaitStatus::kSignaled || status == plat::WaitStatus::kAbandoned;
}

}  // namespace

// A semaphore of the copy as the message step takes it (500 ms).
class CapstanCopy::SemaphoreLock final : public BoundedLock {
 public:
  explicit SemaphoreLock(plat::NamedSemaphore* semaphore) : semaphore_(semaphore) {}
  bool Take() override { return TakeSemaphore(semaphore_, kRingWaitMs); }
  void Give() override { semaphore_->Release(); }

 private:
  plat::NamedSemaphore* semaphore_;
};

CapstanCopy::CapstanCopy() : ring_(std::make_unique<BsTestStreamRing>()) {}

CapstanCopy::~CapstanCopy() { DeInit(); }

InitStep CapstanCopy::Init(std::uint8_t copy, const CopyLayers& layers) {
  if (started() || (copy != 1 && copy != 2) || layers.engine == nullptr || layers.layer3 == nullptr) {
    return InitStep::kTokenMapping;
  }
  copy_ = copy;
  layers_ = layers;

  // The copy's pool in its own mapping. The role is this live process's, so
  // no other copy uses this mapping: it is cleared and laid afresh.
  token_mapping_ =
      plat::NamedMapping::Create(copy == 1 ? kTokenMapping1Name : kTokenMapping2Name, kTokenMappingBytes);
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
  stk::Trace_WriteTextNow(kTraceInit, "Capstan_Init()", trace());
  instance_->ucCopy = copy;

  if (OpenSharedObjects(copy, objects_, trace()) != kSharedObjectsReady) {
    Release();
    return InitStep::kSharedObjects;
  }
  // Every copy that starts resets the shared measurement results.
  const StructBsTestMeasurementResults defaults = DefaultMeasurementResults();
  std::memcpy(&objects_.shared->stMeasurementResults, &defaults, sizeof defaults);

  if (!own_.Create()) {
    stk::Trace_WriteText(kTraceHandlesFailed, "#### Capstan_Init(): Error can not create handle and semaphore...",
                         trace());
    Release();
    return InitStep::kOwnObjects;
  }
  StructBsTestInstance& in = *instance_;
  in.hStopEvent = kStopWord;
  in.hThreadEndEvent = kThreadEndWord;
  in.hMsgEvent = kMsgWord;
  in.hApiMsgEvent = kApiMsgWord;
  in.hNewDownlinkDataEvent = kRxDataWord;
  in.hRunEvent = kRunWord;
  in.hMeasureStopEvent = kMeasureStopWord;
  in.hMeasureEndEvent = kMeasureEndWord;
  in.hMeasureEvent = kMeasureWord;
  in.hToApiQueueSem = kToApiWord;
  in.hFromApiQueueSem = kFromApiWord;
  in.hL3ToT1Sem = kL3ToT1Word;
  in.hT1ToL3Sem = kT1ToL3Word;
  in.hSharedMemory = kSharedMemoryWord;
  in.hSaveToken = kSaveTokenWord;
  in.hSaveTokenAtExit = kSaveTokenAtExitWord;
  in.hSaveTokenExtTrigger1 = kTrigger1Word;
  in.hSaveTokenExtTrigger2 = kTrigger2Word;
  in.hSaveIqDataTrigger1 = kIqTriggerWord;

  // The layers over their records in the instance block.
  std::uint32_t valid = 1;
  std::memcpy(in.aucT1Instance, &valid, sizeof valid);
  layers_.engine->SetTrace(trace());
  if (!layers_.engine->SetExternalInstanceData(in.aucT1Instance)) {
    stk::Trace_WriteText(kTraceT1Refused, "#### Capstan_Init(): Error can not set BsUMacLlc instance data",
                         trace());
    Release();
    return InitStep::kLayers;
  }
  layers_.engine->SetCallBackForMsgStatusIndication(
      [](const StructBsTestMsg* msg, void* context) {
        auto* self = static_cast<CapstanCopy*>(context);
        SemaphoreLock lock(self->own_.lower_to_l3.get());
        if (QueueLayerMessage(self->instance_->T1ToL3Ring, lock, msg)) self->own_.msg->Set();
      },
      this);
  // A failed check of the engine (on the stack or the transmit thread, the
  // engine's lock held) only asks for the save: the stack thread's saver
  // writes the pool as layer 3's checks do.
  layers_.engine->SetFaultAction(
      [](void* context) {
        auto* self = static_cast<CapstanCopy*>(context);
        self->engine_fault_.store(true);
        if (self->own_.msg != nullptr) self->own_.msg->Set();
      },
      this);
  // A failed consistency check of layer 3 saves this copy's pool in the
  // private folder (as "Capstan_First.token" or "..._Second.token").
  layers_.layer3->SetShellServices(
      trace(), [](void* context) { static_cast<CapstanCopy*>(context)->SavePool(""); }, this);
  std::memcpy(in.aucL3Instance, &valid, sizeof valid);
  if (!layers_.layer3->SetExternalInstanceData(in.aucL3Instance)) {
    stk::Trace_WriteText(kTraceL3Refused, "#### Capstan_Init(): Error can not set BsSimpleL3 instance data",
                         trace());
    Release();
    return InitStep::kLayers;
  }
  layers_.layer3->SetCallBackForLlc(
      [](const StructBsTestMsg* msg, void* context) {
        auto* self = static_cast<CapstanCopy*>(context);
        SemaphoreLock lock(self->own_.l3_to_lower.get());
        if (QueueLayerMessage(self->instance_->L3ToT1Ring, lock, msg)) self->own_.msg->Set();
      },
      this);
  layers_.layer3->SetCallBackForApi(
      [](const StructTetraDllSapBs* msg, void* context) {
        auto* self = static_cast<CapstanCopy*>(context);
        if (msg == nullptr || !TakeSemaphore(self->objects_.to_api_queue.get(), kRingWaitMs)) return;
        QueueToApi(*self->objects_.shared, *msg);
        self->objects_.to_api_queue->Release();
      },
      this);
  layers_.layer3->SetSharedL3Status(&objects_.shared->stStatusMessage, objects_.l3_status.get());
  objects_.shared->hL3StatusSem = kSharedMemoryWord;

  // The slot ring, with the first uplink slots generated ahead.
  ring_->Reset();
  ring_->Attach(layers_.engine, this, trace());
  ring_->PreGenerate();

  // The stack side running as this copy arrives is the one it knows: only
  // one that starts after it is new.
  if (const stk::shell::StackSideMark* mark = objects_.stack_side_mark()) stack_side_.Look(*mark, true);
  try {
    stack_thread_ = plat::StartNamedThread("capstan stack", [this] {
      plat::SetCurrentThreadPriority(plat::ThreadPriority::kAboveNormal);
      StackThread();
    });
  } catch (const std::system_error&) {
    stk::Trace_WriteText(kTraceStackThreadFailed, "#### Capstan_Init(): Error can create bs thread...", trace());
    Release();
    return InitStep::kThreads;
  }
  in.hThreadBsUMacLcc = kStackThreadWord;
  try {
    measure_thread_ = plat::StartNamedThread("capstan measure", [this] {
      plat::SetCurrentThreadPriority(plat::ThreadPriority::kBelowNormal);
      MeasurementLoop();
    });
  } catch (const std::system_error&) {
    stk::Trace_WriteText(kTraceMeasureThreadFailed, "#### Capstan_Init():\t Error can create measurement thread...",
                         trace());
    Release();
    return InitStep::kThreads;
  }
  in.hMeasureThread = kMeasureThreadWord;
  return InitStep::kReady;
}

void CapstanCopy::DeInit() {
  if (!started()) return;
  stk::shell::StopCopyThread(measure_thread_, own_.measure_stop.get(), own_.measure_end.get());
  stk::shell::StopCopyThread(stack_thread_, own_.stop.get(), own_.thread_end.get());
  // Token files being written read the pool: they end before it changes or
  // goes.
  savers_.JoinAll();
  instance_->hMeasureThread = 0;
  instance_->hThreadBsUMacLcc = 0;
  // The flag as either copy set it last: the one notification may have been
  // taken by the setter's own stack thread, so the shared byte decides.
  const bool save_at_exit = objects_.shared != nullptr
                                ? std::atomic_ref<std::uint8_t>(objects_.shared->ucTokenAtExit).load() != 0
                                : token_at_exit();
  if (save_at_exit) {
    // The other copy saves its own pool; this one saves before it goes.
    if (objects_.save_token != nullptr) objects_.save_token->Set();
    stk::Trace_WriteId(kTraceDeInitSave, trace());
    SavePool("");
  }
  Release();
}

void CapstanCopy::Release() {
  stk::shell::StopCopyThread(stack_thread_, own_.stop.get(), own_.thread_end.get());
  stk::shell::StopCopyThread(measure_thread_, own_.measure_stop.get(), own_.measure_end.get());
  savers_.JoinAll();
  if (layers_.engine != nullptr) {
    layers_.engine->SetCallBackForMsgStatusIndication(nullptr, nullptr);
    layers_.engine->SetFaultAction(nullptr, nullptr);
    layers_.engine->SetExternalInstanceData(nullptr);  // its record lies in the pool too
  }
  if (layers_.layer3 != nullptr) {
    layers_.layer3->SetCallBackForLlc(nullptr, nullptr);
    layers_.layer3->SetCallBackForApi(nullptr, nullptr);
    layers_.layer3->SetSharedL3Status(nullptr, nullptr);
    // Its record lies in the pool, which goes now.
    layers_.layer3->SetExternalInstanceData(nullptr);
    layers_.layer3->SetShellServices(nullptr, nullptr, nullptr);
  }
  ring_->Attach(nullptr, nullptr, nullptr);
  own_.Reset();
  // Only this copy's own handles go; the shared mapping stays for the other
  // copy (the objects are closed here, never cleared).
  objects_ = SharedObjects{};
  instance_ = nullptr;
  if (token_mapping_ != nullptr && pool_.pool.base != nullptr) {
    std::memset(pool_.pool.base, 0, pool_.pool.size);
  }
  pool_ = CopyPool{};
  token_mapping_.reset();
  running_.store(false);
}

bool CapstanCopy::streaming() const {
  return own_.run != nullptr && own_.run->Wait(0) == plat::WaitStatus::kSignaled;
}

void CapstanCopy::Run() {
  if (own_.run != nullptr) own_.run->Set();
}
void CapstanCopy::NewDownlinkData() {
  if (own_.rx_data != nullptr) own_.rx_data->Set();
}
void CapstanCopy::Measure() {
  if (own_.measure != nullptr) own_.measure->Set();
}

// ---- Stack thread ------------------------------------------------------------------

void CapstanCopy::MessageStep() {
  SemaphoreLock l3_to_t1(own_.l3_to_lower.get());
  SemaphoreLock t1_to_l3(own_.lower_to_l3.get());
  SemaphoreLock from_api(objects_.from_api_queue.get());
  StackRings rings{instance_->L3ToT1Ring, l3_to_t1, instance_->T1ToL3Ring, t1_to_l3, objects_.shared, from_api};
  HandleMessages(rings, *layers_.engine, *layers_.layer3);
  if (engine_fault_.exchange(false)) savers_.Start([this] { SavePool(""); });
}

void CapstanCopy::StackThread() {
  stk::Trace_WriteId(kTraceStackThread, trace());
  using stk::shell::LoopStep;
  // Idle: only the token events are served until the first streaming call.
  bool run = false;
  const std::array<plat::Waitable, 5> idle{own_.stop.get(), own_.run.get(), objects_.save_token.get(),
                                           objects_.save_token_at_exit.get(),
                                           objects_.save_token_trigger_2.get()};
  stk::shell::RunWaitAnyLoop(
      idle,
      [&](int index) {
        switch (index) {
          case 0: return LoopStep::kLeave;
          case 1: run = true; return LoopStep::kLeave;
          case 2:
          case 4:
            StartTokenThread();
            return LoopStep::kGoOn;
          case 3:
            set_token_at_exit(std::atomic_ref<std::uint8_t>(objects_.shared->ucTokenAtExit).load() != 0);
            return LoopStep::kGoOn;
        }
        return LoopStep::kGoOn;
      },
      kStackSideLookMs, [this] { WatchStackSide(); });
  if (run) {
    // A token file of the idle loop is written before the pool changes.
    savers_.JoinAll();
    // The mark goes up first, so whoever sees the thread running also reads
    // the stack side's work state through the mark.
    MarkStackSide(true);
    running_.store(true);
    instance_->bThreadRunning = 1;
    const std::array<plat::Waitable, 8> running{own_.stop.get(), own_.msg.get(), objects_.api_msg.get(),
                                                own_.rx_data.get(), objects_.save_token.get(),
                                                objects_.save_token_at_exit.get(),
                                                objects_.save_token_trigger_1.get(),
                                                objects_.save_iq_data_trigger_1.get()};
    // Requests queued before the first streaming call are taken now.
    MessageStep();
    const stk::shell::LoopEnd end = stk::shell::RunWaitAnyLoop(running, [&](int index) {
      switch (index) {
        case 0: return LoopStep::kLeave;
        case 1:
        case 2: MessageStep(); return LoopStep::kGoOn;
        case 3:
          ring_->ProcessDownlink();
          MessageStep();
          return LoopStep::kGoOn;
        case 4:
        case 6:
          StartTokenThread();
          return LoopStep::kGoOn;
        case 5:
          set_token_at_exit(std::atomic_ref<std::uint8_t>(objects_.shared->ucTokenAtExit).load() != 0);
          return LoopStep::kGoOn;
        case 7:
          ArmIqCapture();
          return LoopStep::kGoOn;
      }
      return LoopStep::kGoOn;
    });
    if (end == stk::shell::LoopEnd::kWaitFailed) stk::Trace_WriteId(kTraceRunningWaitFailed, trace());
  }
  savers_.JoinAll();
  if (run) MarkStackSide(false);
  instance_->bThreadRunning = 0;
  running_.store(false);
  own_.thread_end->Set();
}

void CapstanCopy::MeasurementLoop() {
  const plat::Waitable list[] = {own_.measure_stop.get(), own_.measure.get()};
  for (;;) {
    const plat::WaitAnyResult result = plat::WaitForAny(list);
    if (result.status != plat::WaitStatus::kSignaled || result.index != 1) break;
    ring_->MeasureCapture([&](const BsTestBurstCapture& capture) {
      if (on_capture) on_capture(*this, capture);
    });
  }
  own_.measure_end->Set();
}

// ---- Token files -------------------------------------------------------------------

namespace {

// A save's wait for the copy's save lock that failed, in the copy's trace.
class SaveWaitReporter final : public stk::shell::WaitReporter {
 public:
  explicit SaveWaitReporter(const stk::TokenBufferHandle* trace) : trace_(trace) {}
  void TraceWaitFailure(plat::WaitStatus status, const char*) const override {
    if (trace_ != nullptr) stk::Trace_WriteValue(kTraceSaveWaitFailed, static_cast<std::uint32_t>(status), trace_);
  }
  void TraceReleaseFailure(int error, const char*) const override {
    if (trace_ != nullptr) stk::Trace_WriteValue(kTraceSaveReleaseFailed, static_cast<std::uint32_t>(error), trace_);
  }

 private:
  const stk::TokenBufferHandle* trace_;
};

}  // namespace

int CapstanCopy::SavePool(const char* name) {
  std::string path;
  if (name[0] == 0) {
    // No name: the library's private folder, "Capstan_First.token" or
    // "Capstan_Second.token".
    static constexpr stk::shell::StackNames kNames{"CAPSTAN", "Capstan", "capstan"};
    path = stk::shell::TokenFilePath(kNames, "", streaming());
  } else {
    char named[stk::kTokenPathBytes];
    TokenFilePath(name, streaming(), named);
    path = named;
  }
  if (path.empty()) return -1;
  // While the engine records the downlink continuously, the recording is the token file.
  if (layers_.engine != nullptr) {
    const int recording = layers_.engine->SaveRecording(path.c_str());
    if (recording != 1) return recording;
  }
  // The image is copied with the trace writers kept out (the staging area
  // flushed first), one save of this copy at a time, and written afterwards.
  const SaveWaitReporter reporter(trace());
  return stk::shell::SavePoolImage(pool_.pool, trace(), reporter, save_lock_.get(), "Capstan token save", path)
             ? 0
             : -1;
}

void CapstanCopy::ArmIqCapture() {
  // Three slots into "CAPSTAN_IQDATA.bin" of the library's private folder.
  const std::string folder = stk::shell::StackTempFolder("capstan");
  if (folder.empty() || layers_.engine == nullptr) return;
  layers_.engine->ArmIqCapture((folder + "/" + kIqCaptureFileName).c_str());
}

void CapstanCopy::StartTokenThread() {
  // The name left by the other copy, taken whole and the field emptied.
  char name[kTokenNameBytes] = {};
  if (objects_.shared != nullptr && objects_.shared->acTokenName[0] != 0) {
    std::memcpy(name, objects_.shared->acTokenName, kTokenNameBytes - 1);
    objects_.shared->acTokenName[0] = 0;
  }
  savers_.Start([this, saved = std::string(name)] { SavePool(saved.c_str()); });
}

int CapstanCopy::WriteToken(const char* name) {
  if (!started() || name == nullptr) return -1;
  const int result = SavePool(name);
  if (objects_.shared != nullptr) {
    const std::size_t length = ::strnlen(name, kTokenNameBytes);
    if (length < kTokenNameBytes) {
      std::memcpy(objects_.shared->acTokenName, name, length + 1);
      plat::NamedEvent* trigger =
          streaming() ? objects_.save_token_trigger_2.get() : objects_.save_token_trigger_1.get();
      if (trigger != nullptr) trigger->Set();
    }
  }
  return result;
}

void CapstanCopy::WriteTokenAtExit(bool on) {
  set_token_at_exit(on);
  if (objects_.shared == nullptr || objects_.save_token_at_exit == nullptr) return;
  std::atomic_ref<std::uint8_t>(objects_.shared->ucTokenAtExit).store(on ? 1 : 0);
  objects_.save_token_at_exit->Set();
}

// ---- The front end's view ------------------------------------------------------------

bool CapstanCopy::HasRequestPath() {
  return instance_ != nullptr && objects_.from_api_queue != nullptr && objects_.api_msg != nullptr;
}
bool CapstanCopy::HasIndicationPath() { return instance_ != nullptr && objects_.to_api_queue != nullptr; }
bool CapstanCopy::TakeFromApiQueue() { return TakeSemaphore(objects_.from_api_queue.get(), kRingWaitMs); }
void CapstanCopy::GiveFromApiQueue() { objects_.from_api_queue->Release(); }
bool CapstanCopy::TakeToApiQueue() { return TakeSemaphore(objects_.to_api_queue.get(), kRingWaitMs); }
void CapstanCopy::GiveToApiQueue() { objects_.to_api_queue->Release(); }
bool CapstanCopy::TakeMeasure() { return TakeSemaphore(objects_.measure.get(), kMeasureWaitMs); }
void CapstanCopy::GiveMeasure() { objects_.measure->Release(); }
void CapstanCopy::SignalApiMsg() {
  if (objects_.api_msg != nullptr) objects_.api_msg->Set();
}
void CapstanCopy::ReadStatus(std::uint32_t (&out)[kStatusWords]) {
  std::memset(out, 0, sizeof out);
  out[0] = 1;
  if (layers_.layer3 != nullptr) layers_.layer3->GetL3Status(out, sizeof out);
  // The record is the last a stack side wrote: one that no longer runs (its
  // signal service stopped or killed) works nothing.
  const stk::shell::StackSideMark* mark = objects_.stack_side_mark();
  if (mark != nullptr && !stk::shell::StackSideRuns(*mark)) {
    out[offsetof(StructBsTestStatusMessage, ulWorkState) / 4] = 0;
  }
}

void CapstanCopy::MarkStackSide(bool running) { stk::shell::MarkStackSide(objects_.stack_side_mark(), running); }

void CapstanCopy::WatchStackSide() {
  if (objects_.shared == nullptr) return;
  if (stk::shell::WatchStackSide(stack_side_, objects_.stack_side_mark(), true, kStackSideTraceIds, trace()) ==
          stk::shell::StackSideWatch::Change::kStarted &&
      on_stack_side_started) {
    on_stack_side_started(*this);
  }
}

}  // namespace capstan
