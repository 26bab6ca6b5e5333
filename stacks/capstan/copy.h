// One copy of Capstan in its process: the copy's pool in its token mapping,
// the objects it shares with the other copy, its own events and semaphores,
// the layers wired through the shell's rings, the slot ring, and the stack
// and measurement threads. Start-up and shutdown follow one order; a
// start-up step that fails undoes what was taken. The threads use the
// copy's pool: shutdown joins them before the pool is cleared and unmapped.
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
#include "stacks/capstan/front_end.h"
#include "stacks/capstan/layers.h"
#include "stacks/capstan/pool.h"
#include "stacks/capstan/shared_objects.h"
#include "stacks/capstan/slot_ring.h"
#include "stacks/capstan/stack_step.h"
#include "stacks/framework/shell/token_files.h"

namespace capstan {

// The layers a copy runs (owned by the caller).
struct CopyLayers {
  T1Engine* engine = nullptr;
  Layer3* layer3 = nullptr;
};

// Where a copy's start-up stopped.
enum class InitStep : std::uint8_t {
  kReady,
  kTokenMapping,
  kPool,
  kSharedObjects,
  kOwnObjects,
  kLayers,
  kThreads,
};

inline constexpr std::uint32_t kRingWaitMs = 500;
inline constexpr std::uint32_t kMeasureWaitMs = 200;

class CapstanCopy final : private StreamHost, private ShellPort {
 public:
  CapstanCopy();
  ~CapstanCopy();
  CapstanCopy(const CapstanCopy&) = delete;
  CapstanCopy& operator=(const CapstanCopy&) = delete;

  // Start-up as copy 1 or 2; anything but kReady has been undone.
  InitStep Init(std::uint8_t copy, const CopyLayers& layers);
  // Shutdown; nothing when not started.
  void DeInit();

  bool started() const { return instance_ != nullptr; }
  std::uint8_t copy() const { return copy_; }
  StructBsTestInstance* instance() const { return instance_; }
  StructBsTestSharedMemory* shared() const { return objects_.shared; }
  const stk::TokenBufferHandle* trace() const {
    return pool_.trace.header != nullptr ? &pool_.trace : nullptr;
  }
  const CopyPool& pool() const { return pool_; }
  BsTestStreamRing& ring() { return *ring_; }
  ShellPort& port() { return *this; }
  bool thread_running() const { return running_.load(); }
  // The run event is set (this copy streams).
  bool streaming() const;

  // Capstan_WriteToken: this copy's pool saved under `name` (its _First or
  // _Second form by whether it streams), then the name left in the shared
  // mapping and the other copy asked to save its own. 0 saved, -1 not.
  int WriteToken(const char* name);
  // Capstan_WriteToken_AtExit: the flag, shared with the other copy.
  void WriteTokenAtExit(bool on);

  // The measurement run on a capture. Set before Init.
  std::function<void(CapstanCopy&, const BsTestBurstCapture&)> on_capture;
  // On the idle copy's stack thread, when it sees a stack side that started
  // anew (a signal service started again). Set before Init.
  std::function<void(CapstanCopy&)> on_stack_side_started;

  bool token_at_exit() const { return token_at_exit_.load(); }
  void set_token_at_exit(bool on) { token_at_exit_.store(on); }

 private:
  // StreamHost
  bool Running() const override { return running_.load(); }
  void Run() override;
  void NewDownlinkData() override;
  void Measure() override;
  // ShellPort
  StructBsTestSharedMemory* Shared() override { return objects_.shared; }
  bool HasRequestPath() override;
  bool HasIndicationPath() override;
  bool TakeFromApiQueue() override;
  void GiveFromApiQueue() override;
  bool TakeToApiQueue() override;
  void GiveToApiQueue() override;
  bool TakeMeasure() override;
  void GiveMeasure() override;
  void SignalApiMsg() override;
  void ReadStatus(std::uint32_t (&out)[kStatusWords]) override;
  const stk::TokenBufferHandle* Trace() override { return trace(); }

  class SemaphoreLock;
  // A token request of the other copy (or at its unload): saved on a
  // one-shot thread under the name it left, if any.
  void StartTokenThread();
  void ArmIqCapture();
  int SavePool(const char* name);
  void StackThread();
  // The idle copy's look at the stack side (once a second).
  void WatchStackSide();
  // This copy runs as the stack side, or no longer.
  void MarkStackSide(bool running);
  void MessageStep();
  void MeasurementLoop();
  void Release();

  std::uint8_t copy_ = 0;
  CopyLayers layers_;
  std::unique_ptr<plat::NamedMapping> token_mapping_;
  CopyPool pool_;
  StructBsTestInstance* instance_ = nullptr;
  SharedObjects objects_;
  stk::shell::CopyOwnObjects own_;
  std::unique_ptr<BsTestStreamRing> ring_;
  std::thread stack_thread_;
  std::thread measure_thread_;
  stk::shell::TokenSaveThreads savers_{"capstan token"};
  // Token saves of this copy one at a time (asked for by the front end, by
  // the other copy, at unload).
  std::unique_ptr<plat::NamedSemaphore> save_lock_ = plat::NamedSemaphore::Create("", 1, 1);
  std::atomic<bool> running_{false};
  // A failed check of the engine asked for the pool to be saved; the stack
  // thread's saver writes it.
  std::atomic<bool> engine_fault_{false};
  std::atomic<bool> token_at_exit_{false};
  stk::shell::StackSideWatch stack_side_;
};

}  // namespace capstan
