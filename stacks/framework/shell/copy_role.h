// Which copy of a stack library a process holds, tied to the live process,
// and which process runs the stack side.
//
// A stack library is loaded by two processes at once (the front end and the
// signal service); each load is a copy. The first copy on the machine takes
// the first role, the next one the second; each role is a lock the kernel
// drops when its holder dies, so a killed copy never leaves its role taken,
// and a third copy gets none.
//
// The copy that runs the layers (the stack side, in the signal service)
// marks its process and a start count in the shared mapping; the other
// copy (the API side, in the front end) reads the mark to see that the stack
// side it configured has ended or that a new one has started.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/process_identity.h"
#include "platform/process_lock.h"
#include "stacks/framework/trace_token.h"

namespace stk::shell {

enum class CopyRole : std::uint8_t { kNone = 0, kFirst = 1, kSecond = 2 };

class CopyRoleLock {
 public:
  // The first role's lock, else the second's; null when both are held.
  static std::unique_ptr<CopyRoleLock> Take(std::string_view first_lock_name, std::string_view second_lock_name);

  CopyRole role() const { return role_; }

 private:
  CopyRoleLock(std::unique_ptr<plat::ProcessLock> lock, CopyRole role) : lock_(std::move(lock)), role_(role) {}
  std::unique_ptr<plat::ProcessLock> lock_;
  CopyRole role_;
};

// The stack side's mark, kept in the shared mapping (8-byte aligned, 24
// bytes); every field is read and written whole (atomically).
struct StackSideMark {
  std::uint32_t generation;  // raised by each copy that starts as the stack side
  std::uint32_t reserved;
  plat::ProcessIdentity process;  // empty after a clean stop
};
static_assert(sizeof(StackSideMark) == 24);

// The calling process starts running as the stack side: its identity, then
// a new generation.
void MarkStackSideRunning(StackSideMark& mark);
// The calling process stops being the stack side: the mark is emptied only
// when it is still this process's (a stack side started since keeps its).
void MarkStackSideStopped(StackSideMark& mark);
// Either of the two above, on a mark that may be missing (no shared mapping).
void MarkStackSide(StackSideMark* mark, bool running);

// Whether a stack side runs now: the mark names a process that is alive.
// A front end's copy shows no working stack while none runs.
bool StackSideRuns(const StackSideMark& mark);

// The API side's view of the stack side, looked at now and then.
class StackSideWatch {
 public:
  enum class Change { kNone, kLost, kStarted };

  // What changed since the last look: the stack side seen running has
  // ended (its process is gone, or `running_flag` says it stopped), or a
  // stack side of another generation runs than the one seen before. The
  // first stack side seen is no change: what was queued for it reaches it.
  Change Look(const StackSideMark& mark, bool running_flag);

  std::uint32_t generation() const { return generation_; }
  bool alive() const { return alive_; }

 private:
  std::uint32_t generation_ = 0;
  bool alive_ = false;
};

// The stack's trace ids for what its watch saw.
struct StackSideTraceIds {
  std::uint32_t lost;     // value: the generation of the stack side that ended
  std::uint32_t started;  // value: the generation of the new stack side
};

// One look of the API side at the stack side, the change traced; kNone
// without a mark. What the stack does about the change is its own.
StackSideWatch::Change WatchStackSide(StackSideWatch& watch, const StackSideMark* mark, bool running_flag,
                                      const StackSideTraceIds& ids, const TokenBufferHandle* trace);

}  // namespace stk::shell
