// Token files of a stack library: the one-shot threads that save them (one
// a request, joined before the pool goes), the path by the copy's side, and
// the pool image written as one consistent copy.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_semaphore.h"
#include "stacks/framework/mem_pool.h"
#include "stacks/framework/trace_token.h"
#include "stacks/framework/shell/names.h"
#include "stacks/framework/shell/wait_guard.h"

namespace stk::shell {

// The events that ask a copy's stack thread for a token file, by the
// name's last part: "SAVE_TOKEN" (either copy, set at unload when saving at
// exit is on), "SAVE_TOKEN_AT_EXIT" (the shared at-exit flag changed),
// "SAVE_TOKEN_EXT_TRIGGER_1" and "_2" (the other copy asks for its file).
inline constexpr char kSaveTokenEvent[] = "SAVE_TOKEN";
inline constexpr char kSaveTokenAtExitEvent[] = "SAVE_TOKEN_AT_EXIT";
inline constexpr char kSaveTokenTrigger1Event[] = "SAVE_TOKEN_EXT_TRIGGER_1";
inline constexpr char kSaveTokenTrigger2Event[] = "SAVE_TOKEN_EXT_TRIGGER_2";

// One-shot token-saving threads: each started for one request, the ended
// ones joined when the next starts, every one joined by JoinAll (before the
// pool, the shared mapping or the lock they read goes). The stack thread may
// start one while another thread joins them all: the list has a lock of its
// own, and JoinAll joins the threads it took from it outside that lock.
class TokenSaveThreads {
 public:
  explicit TokenSaveThreads(std::string thread_name) : thread_name_(std::move(thread_name)) {}
  ~TokenSaveThreads() { JoinAll(); }
  TokenSaveThreads(const TokenSaveThreads&) = delete;
  TokenSaveThreads& operator=(const TokenSaveThreads&) = delete;

  void Start(std::function<void()> save);
  void JoinAll();
  // Threads started and not yet joined.
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  struct Saving {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::string thread_name_;
  mutable std::mutex mutex_;
  std::vector<Saving> threads_;
};

// The path of a token file asked for under `name` by a copy on the stack
// side (`first`: "<base>_First.<ext>") or not ("_Second"); an empty name
// means the stack's private temporary folder and "<file_base>.token" in it.
// Empty when that folder cannot be used.
std::string TokenFilePath(const StackNames& names, const char* name, bool first);

// Writes the pool as one consistent image: copied under `lock` (the layers
// change their records only under it; the trace staging area flushed first
// and tracing paused meanwhile: writers write nothing and never wait for
// the copy; a field another thread stores atomically without the lock, a
// running flag or a ring position, is read atomically and copied whole),
// written to `path` after the lock is released, never through a link.
// False when the lock was not taken or a write was incomplete.
bool SavePoolImage(const MemPool& pool, const TokenBufferHandle* trace, const WaitReporter& reporter,
                   plat::NamedSemaphore* lock, const char* operation, const std::string& path);

// The two halves of SavePoolImage, for a stack that takes the image on the
// thread that runs its layers and writes it on another: the image copied
// under `lock` (empty when the lock was not taken), and an image written to
// `path`, never through a link.
std::vector<std::uint8_t> TakePoolImage(const MemPool& pool, const TokenBufferHandle* trace,
                                        const WaitReporter& reporter, plat::NamedSemaphore* lock,
                                        const char* operation);
bool WritePoolImage(const std::vector<std::uint8_t>& image, const std::string& path);

}  // namespace stk::shell
