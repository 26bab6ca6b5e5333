// The system thread of a copy: idle until the copy's side is decided, then
// it hands every queued message to its layer, serves the I/Q FIFOs, runs the
// once-a-second tick and answers token requests.
#include <atomic>
#include <cstring>
#include <vector>

#include "stacks/bowline/shell/bowline_system.h"
#include "stacks/bowline/shell/instance_lock.h"
#include "stacks/bowline/shell/trace_ids.h"

namespace bowline {

namespace {

using stk::TokenModule;

// The running wait's objects, lowest index first.
enum RunningWait : int {
  kStop = 0,
  kLocalMessage = 1,
  kTxFifo = 2,
  kRxFifo = 3,
  kTimer = 4,
  kSaveToken = 5,
  kSharedMessage = 6,
  kChangeCfg = 7,
  kSaveTokenTrigger = 8,
};

enum IdleWait : int { kIdleStop = 0, kIdleStart = 1, kIdleSaveToken = 2, kIdleTimer = 3 };

void StoreFlag(std::uint8_t& flag, std::uint8_t value) { std::atomic_ref<std::uint8_t>(flag).store(value); }

}  // namespace

int CBowline_System::Raw_Thread_System() {
  const stk::TokenBufferHandle* trace = &trace_;
  {
    const plat::Waitable idle[] = {system_stop_.get(), start_event_.get(), save_token_.get(), timer_.get()};
    bool stop = false;
    const stk::shell::LoopEnd end = stk::shell::RunWaitAnyLoop(idle, [&](int index) {
      if (index == kIdleSaveToken) StartSaveTokenThread();
      stop = index == kIdleStop;
      return index == kIdleStop || index == kIdleStart ? stk::shell::LoopStep::kLeave : stk::shell::LoopStep::kGoOn;
    });
    if (end == stk::shell::LoopEnd::kWaitFailed) stk::Trace_WriteId(ShellId(kTraceIdleWaitFailed), trace);
    if (end == stk::shell::LoopEnd::kWaitFailed || stop) {
      system_ended_->Set();
      return 0;
    }
  }

  // Running set-up: the shared queue, change event and save trigger of the side.
  const Side my_side = side();
  std::vector<plat::Waitable> running = {system_stop_.get(), local_msg_.get(), tx_fifo_event_.get(),
                                         rx_fifo_event_.get(), timer_.get(), save_token_.get()};
  std::uint8_t* running_flag = nullptr;
  if (shared_ != nullptr && my_side == Side::kStack) {
    running_flag = &shared_->stack_side_running;
    running.insert(running.end(), {ext_l3_msg_.get(), change_cfg_1_.get(), save_token_trigger_1_.get()});
  } else if (shared_ != nullptr && my_side == Side::kApi) {
    running_flag = &shared_->api_side_running;
    running.insert(running.end(), {ext_api_msg_.get(), change_cfg_2_.get(), save_token_trigger_2_.get()});
  }
  if (running_flag != nullptr) StoreFlag(*running_flag, 1);
  if (shared_ != nullptr && my_side == Side::kStack) MarkStackSide(true);
  // Messages the other copy queued for this side before it ran are served
  // at once.
  if (shared_ != nullptr) local_msg_->Set();
  if (timer_->Start(0, 1000)) {
    system_running_.store(true);
    SetRunningFlag(1);
    if (stk::shell::RunWaitAnyLoop(running, [this](int index) { return RunningStep(index); }) ==
        stk::shell::LoopEnd::kWaitFailed) {
      stk::Trace_WriteId(ShellId(kTraceRunningWaitFailed), trace);
    }
  }
  if (running_flag != nullptr) StoreFlag(*running_flag, 0);
  if (shared_ != nullptr && my_side == Side::kStack) MarkStackSide(false);
  SetRunningFlag(0);
  system_running_.store(false);
  system_ended_->Set();
  return 0;
}

stk::shell::LoopStep CBowline_System::RunningStep(int index) {
  switch (index) {
    case kStop:
      return stk::shell::LoopStep::kLeave;
    case kLocalMessage:
    case kSharedMessage:
      Raw_Thread_System_HandleMsg();
      break;
    case kTxFifo:
      Raw_Thread_System_TxData();
      break;
    case kRxFifo:
      // Once the transmit side streams, its FIFO is topped up in the same
      // wake-up (it wakes this thread for that alone only when it runs
      // low), before the block is received: the slots generated are those a
      // refill right after the last read would have generated, so the
      // site's answers keep their place on the air.
      if (tx_streaming_.load(std::memory_order_acquire)) Raw_Thread_System_TxData();
      Raw_Thread_System_RxData();
      break;
    case kTimer:
      Raw_Thread_System_Timer();
      WatchStackSide();
      break;
    case kChangeCfg:
      Raw_Thread_System_SaveNewValues();
      break;
    case kSaveToken:
    case kSaveTokenTrigger:
      StartSaveTokenThread();
      break;
    default:
      break;
  }
  return stk::shell::LoopStep::kGoOn;
}

StackSideMark& CBowline_System::Mark() const {
  return *reinterpret_cast<StackSideMark*>(static_cast<std::uint8_t*>(shared_mapping_->data()) + kStackSideMarkOffset);
}

void CBowline_System::MarkStackSide(bool running) { stk::shell::MarkStackSide(&Mark(), running); }

void CBowline_System::WatchStackSide() {
  if (shared_ == nullptr || side() != Side::kApi || layers_.api == nullptr) return;
  SemaphoreGuard lock(*this, instance_lock_.get(), "CBowline_System::WatchStackSide");
  if (lock.taken()) WatchStackSideLocked();
}

void CBowline_System::WatchStackSideLocked() {
  if (shared_ == nullptr || side() != Side::kApi || layers_.api == nullptr) return;
  const bool running = std::atomic_ref<std::uint8_t>(shared_->stack_side_running).load() == 1;
  switch (stk::shell::WatchStackSide(stack_watch_, &Mark(), running,
                                     {ShellValue(kTraceStackSideLost), ShellValue(kTraceStackSideStarted)}, &trace_)) {
    case stk::shell::StackSideWatch::Change::kLost:
      layers_.api->StackSideLost();
      break;
    case stk::shell::StackSideWatch::Change::kStarted:
      // The first stack side this copy saw took what was queued for it; a
      // later one is handed the configuration in force again.
      layers_.api->StackSideStarted();
      break;
    case stk::shell::StackSideWatch::Change::kNone:
      break;
  }
}

void CBowline_System::SetRunningFlag(std::uint8_t value) {
  // The flag lives in the Instance block, which a token save copies under
  // the instance lock; a failed wait (traced) still stores it.
  SemaphoreGuard lock(*this, instance_lock_.get(), "CBowline_System::Raw_Thread_System");
  StoreFlag(inst_->system_thread_running, value);
}

template <class Slots, class Handler>
bool CBowline_System::ServeQueue(Slots& slots, std::uint8_t& write_index, Handler&& handler) {
  // From the write index (the oldest slot of a full ring) on, until 16 free
  // slots in a row were seen. Each message is copied out and its slot freed
  // before the layer sees it, so a layer that posts into the same ring never
  // has its new message freed unread.
  bool handled = false;
  std::size_t free_run = 0;
  for (std::size_t k = write_index % kQueueSlots; free_run < kQueueSlots; k = (k + 1) % kQueueSlots) {
    std::uint32_t* slot = slots[k];
    if (slot[0] == 0) {
      ++free_run;
      continue;
    }
    free_run = 0;
    std::memcpy(msg_scratch_->w, slot, sizeof msg_scratch_->w);
    slot[0] = 0;
    handler(*msg_scratch_);
    handled = true;
  }
  return handled;
}

void CBowline_System::HandleUMac(const UMacMsg& msg) {
  UpperMac* umac = layers_.umac.get();
  if (umac == nullptr) return;
  stk::Trace_WriteValue(LayerValue(TokenModule::kUMac, 5), msg.w[1], &trace_);
  umac->UMac_HandleMsg(msg);
  stk::Trace_WriteId(LayerId(TokenModule::kUMac, 6), &trace_);
}

void CBowline_System::HandleL3Ind(const UMacMsg& msg) {
  Layer3* l3 = layers_.l3.get();
  if (l3 == nullptr) return;
  stk::Trace_WriteValue(LayerValue(TokenModule::kL3, 8), msg.w[1], &trace_);
  // Layer 3 resets its per-message context and dispatches by type and PDU kind.
  l3->L3_HandleMsg_UMac(msg);
  stk::Trace_WriteId(LayerId(TokenModule::kL3, 9), &trace_);
}

void CBowline_System::HandleDllRequest(const DllRequestMsg& msg) {
  ApplicationLayer* api = layers_.api.get();
  if (api == nullptr) return;
  stk::Trace_WriteValue(LayerValue(TokenModule::kApiSimple, 99), msg.w[1], &trace_);
  switch (msg.w[0]) {
    case 1:
      api->Raw_L3_Handle_DLL_ConfigReq(msg);
      break;
    case 3:
      api->Raw_L3_Handle_DLL_CommandReg(msg);
      break;
    case 4:
      api->Raw_L3_Handle_DLL_PagingReq(msg);
      break;
    case 5:
      api->Raw_L3_Handle_DLL_SdsSendReq(msg);
      break;
    case 6:
      api->Raw_L3_Handle_DLL_DgnaReq(msg);
      break;
    case 7:
      api->Raw_L3_Handle_DLL_VoiceCallReq(msg);
      break;
    case 8:
      api->Raw_L3_Handle_DLL_VoiceCallTxReq(msg, 0);
      break;
    case 9:
      stk::Trace_WriteValues(LayerValue(TokenModule::kApiSimple, 453, false), msg.w[1], msg.w[2], msg.w[3],
                             msg.w[4], &trace_);
      api->Raw_L3_Handle_DLL_DtmfReq(msg);
      stk::Trace_WriteId(LayerId(TokenModule::kApiSimple, 454, false), &trace_);
      break;
    default:
      break;
  }
  stk::Trace_WriteId(LayerId(TokenModule::kApiSimple, 100), &trace_);
}

bool CBowline_System::ServeSharedQueue(bool l3) {
  // The pending messages are copied out under the queue's semaphore, which
  // is released before the layer sees them: a layer answering into the
  // other shared queue then never holds one semaphore while waiting for the
  // other, which the other copy's system thread may hold the same way.
  std::size_t pending = 0;
  {
    MutexGuard guard(*this, l3 ? ext_l3_queue_.get() : ext_api_queue_.get(),
                         "CBowline_System::Raw_Thread_System_HandleMsg");
    if (!guard.taken()) return false;
    auto& slots = l3 ? shared_->l3_queue : shared_->api_queue;
    const std::uint8_t write_index = l3 ? shared_->l3_write_index : shared_->api_write_index;
    for (std::size_t step = 0, k = write_index % kQueueSlots; step < kQueueSlots; ++step, k = (k + 1) % kQueueSlots) {
      if (slots[k][0] == 0) continue;
      std::memcpy(shared_scratch_[pending++].w, slots[k], sizeof(BowlineL3Msg));
      slots[k][0] = 0;
    }
  }
  for (std::size_t k = 0; k < pending; ++k) {
    if (l3 && layers_.l3 != nullptr) layers_.l3->L3_HandleMsg_API(shared_scratch_[k]);
    if (!l3 && layers_.api != nullptr) layers_.api->L3_HandleMsg_L3(shared_scratch_[k]);
  }
  return pending > 0;
}

void CBowline_System::Raw_Thread_System_HandleMsg() {
  SemaphoreGuard lock(*this, instance_lock_.get(), "CBowline_System::Raw_Thread_System_HandleMsg");
  if (!lock.taken()) {
    // The messages stay queued: the step is tried again at the next wake-up,
    // which the local message event makes immediate.
    if (local_msg_ != nullptr) local_msg_->Set();
    return;
  }
  const auto ring = [this](LocalQueue queue) -> MsgQueue& { return inst_->queues[static_cast<int>(queue)]; };
  bool handled = true;
  while (handled) {
    const LayerMode mode = layer_mode();
    handled = false;
    MsgQueue& umac = ring(LocalQueue::kUMac);
    handled |= ServeQueue(umac.slot, umac.write_index, [this](const BowlineL3Msg& m) {
      HandleUMac(reinterpret_cast<const UMacMsg&>(m));
    });
    if (mode != LayerMode::kFrontIsL3) {
      MsgQueue& ind = ring(LocalQueue::kL3Ind);
      handled |= ServeQueue(ind.slot, ind.write_index, [this](const BowlineL3Msg& m) {
        HandleL3Ind(reinterpret_cast<const UMacMsg&>(m));
      });
    }
    if (mode != LayerMode::kRequestsHeld) {
      MsgQueue& req = ring(LocalQueue::kL3Req);
      handled |= ServeQueue(req.slot, req.write_index, [this](const BowlineL3Msg& m) {
        if (layers_.l3 != nullptr) layers_.l3->L3_HandleMsg_API(m);
      });
    }
    if (mode != LayerMode::kFrontIsApi) {
      MsgQueue& api = ring(LocalQueue::kApi);
      handled |= ServeQueue(api.slot, api.write_index, [this](const BowlineL3Msg& m) {
        if (layers_.api != nullptr) layers_.api->L3_HandleMsg_L3(m);
      });
    }
    if (mode != LayerMode::kRequestsHeld) {
      MsgQueue& dll = ring(LocalQueue::kDllReq);
      handled |= ServeQueue(dll.slot, dll.write_index, [this](const BowlineL3Msg& m) {
        HandleDllRequest(reinterpret_cast<const DllRequestMsg&>(m));
      });
    }
    if (shared_ != nullptr && side() == Side::kStack) handled |= ServeSharedQueue(true);
    if (shared_ != nullptr && side() == Side::kApi) handled |= ServeSharedQueue(false);
  }
}

}  // namespace bowline
