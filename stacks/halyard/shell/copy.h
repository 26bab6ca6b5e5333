// One copy of Halyard in its process: the copy's pool in its token mapping,
// the objects it shares with the other copy, its own events and semaphores,
// the layers wired through the shell's rings, the streaming records, and the
// stack and measurement threads. Start-up and shutdown follow one order;
// a start-up step that fails undoes what was taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/named_event.h"
#include "platform/named_mapping.h"
#include "platform/named_semaphore.h"
#include "stacks/framework/shell/copy_objects.h"
#include "stacks/framework/shell/copy_role.h"
#include "stacks/halyard/shell/callbacks.h"
#include "stacks/halyard/shell/layer3.h"
#include "stacks/halyard/shell/records.h"
#include "stacks/halyard/shell/shared_objects.h"
#include "stacks/halyard/shell/stack_steps.h"
#include "stacks/halyard/shell/stack_thread.h"
#include "stacks/halyard/shell/trace.h"
#include "stacks/halyard/shell/umac.h"

namespace halyard {

// The protocol objects a copy runs (owned by the caller).
struct CopyLayers {
  IBsSimpleL3* l3 = nullptr;
  IBsUmacLlc* umac = nullptr;
  AieSupport* aie = nullptr;
  StreamControl* stream = nullptr;  // null: no protocol stream
};

// Where a copy's start-up stopped.
enum class InitStep : std::uint8_t {
  kReady,
  kTokenMapping,
  kPool,
  kSharedObjects,
  kOwnObjects,
  kLayers,
  kStackThread,
  kMeasurementThread,
};

class HalyardCopy final : private StackThreadHost, private RingLocks {
 public:
  HalyardCopy();
  ~HalyardCopy() override;
  HalyardCopy(const HalyardCopy&) = delete;
  HalyardCopy& operator=(const HalyardCopy&) = delete;

  // Start-up as copy 1 or 2; anything but kReady has been undone.
  InitStep Init(std::uint8_t copy, const CopyLayers& layers);
  // Shutdown; nothing when not started.
  void DeInit();

  // The process's first streaming call releases the stack thread.
  void StartRunning();
  // A settings load of this process: the shared configuration replaced,
  // both copies' take-over events set.
  void ShareConfiguration(const StructCfgData& cfg);

  bool started() const { return instance_ != nullptr; }
  std::uint8_t copy() const { return copy_; }
  StructInstance* instance() const { return instance_; }
  StructSharedMemory* shared() const { return objects_.shared; }
  const stk::TokenBufferHandle* trace() const { return pool_.trace.header != nullptr ? &pool_.trace : nullptr; }
  const CopyPool& pool() const { return pool_; }
  const SharedObjects& objects() const { return objects_; }
  StructIqRings& iq_rings() { return *iq_rings_; }
  plat::NamedEvent& rx_data_event() { return *own_.rx_data; }
  bool thread_running() const {
    return instance_ != nullptr && std::atomic_ref<std::uint8_t>(instance_->bThreadRunning).load() != 0;
  }
  RingLocks& locks() { return *this; }
  // The front end's request event (queued into the shared request ring).
  plat::NamedEvent* api_msg_event() const { return objects_.api_msg.get(); }

  // Whether this copy's process has streamed (its stack thread runs or is
  // about to): its token files end in _First.
  bool runs() const { return own_.run != nullptr && own_.run->Wait(0) == plat::WaitStatus::kSignaled; }

  // What the stack thread does on a token request; the save at unload (the
  // pool still laid); the measurement run on a capture. Set before Init.
  std::function<void(HalyardCopy&)> on_token_request;
  std::function<void(HalyardCopy&)> on_unload_save;
  // Called at shutdown once the stack thread has ended and before the pool
  // goes: whatever it started (token saves) must end here.
  std::function<void()> on_threads_stopped;
  std::function<void(HalyardCopy&, const StructUplinkCapture&)> on_capture;
  // On the idle copy's stack thread, when it sees a stack side that started
  // anew, after handing it the settings in force.
  std::function<void(HalyardCopy&)> on_stack_side_started;

  // A failed internal check of the layers asks for the check token. The
  // pool is copied on the stack thread, the only one that writes layer 3's
  // state and the rings: a check on the stack thread runs `on_check_token`
  // at once (`deferred` false: the upper MAC's lock is held by the check's
  // caller); a check on any other thread (the transmit thread's slot
  // builder) leaves it to the stack thread's next message step (`deferred`
  // true: the pool is copied with the upper MAC's lock taken there).
  void RequestCheckToken();
  std::function<void(HalyardCopy&, bool deferred)> on_check_token;

  // The token-at-exit flag of this process.
  bool token_at_exit() const { return token_at_exit_.load(); }
  void set_token_at_exit(bool on) { token_at_exit_.store(on); }

 private:
  // StackThreadHost
  IdleWaitList IdleObjects() override;
  RunningWaitList RunningObjects() override;
  void StartTokenThread() override;
  void TakeTokenAtExitFlag() override;
  void TakeOverCfg(bool idle) override;
  void ApplySharedCfg() override;
  void MessageStep() override;
  void ReceiveStep() override;
  void SetRunning(bool running) override;
  void WatchStackSide() override;
  void SignalEnd() override;
  // RingLocks
  bool Take(RingId ring) override;
  void Release(RingId ring) override;

  plat::NamedSemaphore* RingSemaphore(RingId ring) const;
  void MeasurementLoop();
  void Release();

  std::uint8_t copy_ = 0;
  CopyLayers layers_;
  std::unique_ptr<plat::NamedMapping> token_mapping_;
  CopyPool pool_;
  StructInstance* instance_ = nullptr;
  SharedObjects objects_;
  stk::shell::CopyOwnObjects own_;
  std::unique_ptr<StructIqRings> iq_rings_;
  std::unique_ptr<StructUplinkCapture> capture_;
  CopyLinks links_;
  std::thread stack_thread_;
  std::thread measure_thread_;
  std::atomic<bool> token_at_exit_{false};
  std::atomic<bool> check_token_pending_{false};
  std::atomic<std::thread::id> stack_thread_id_{};
  // The idle copy's view of the stack side (its stack thread's alone).
  stk::shell::StackSideWatch stack_side_;
};

}  // namespace halyard
