#include "stacks/framework/shell/copy_role.h"

#include <atomic>

namespace stk::shell {

std::unique_ptr<CopyRoleLock> CopyRoleLock::Take(std::string_view first_lock_name, std::string_view second_lock_name) {
  if (auto lock = plat::ProcessLock::TryAcquire(first_lock_name)) {
    return std::unique_ptr<CopyRoleLock>(new CopyRoleLock(std::move(lock), CopyRole::kFirst));
  }
  if (auto lock = plat::ProcessLock::TryAcquire(second_lock_name)) {
    return std::unique_ptr<CopyRoleLock>(new CopyRoleLock(std::move(lock), CopyRole::kSecond));
  }
  return nullptr;
}

void MarkStackSideRunning(StackSideMark& mark) {
  const plat::ProcessIdentity self = plat::SelfIdentity();
  std::atomic_ref<std::uint64_t>(mark.process.start_time).store(self.start_time);
  std::atomic_ref<std::int32_t>(mark.process.pid).store(self.pid);
  std::atomic_ref<std::uint32_t>(mark.generation).fetch_add(1);
}

void MarkStackSideStopped(StackSideMark& mark) {
  std::int32_t expected = plat::SelfIdentity().pid;
  std::atomic_ref<std::int32_t>(mark.process.pid).compare_exchange_strong(expected, 0);
}

void MarkStackSide(StackSideMark* mark, bool running) {
  if (mark == nullptr) return;
  if (running) {
    MarkStackSideRunning(*mark);
  } else {
    MarkStackSideStopped(*mark);
  }
}

namespace {

plat::ProcessIdentity MarkedProcess(const StackSideMark& mark) {
  auto& m = const_cast<StackSideMark&>(mark);
  plat::ProcessIdentity process;
  process.pid = std::atomic_ref<std::int32_t>(m.process.pid).load();
  process.start_time = std::atomic_ref<std::uint64_t>(m.process.start_time).load();
  return process;
}

}  // namespace

bool StackSideRuns(const StackSideMark& mark) { return plat::IsRunning(MarkedProcess(mark)); }

StackSideWatch::Change StackSideWatch::Look(const StackSideMark& mark, bool running_flag) {
  auto& m = const_cast<StackSideMark&>(mark);
  const std::uint32_t generation = std::atomic_ref<std::uint32_t>(m.generation).load();
  const bool alive = running_flag && plat::IsRunning(MarkedProcess(mark));
  if (!alive) {
    const bool was = alive_;
    alive_ = false;
    return was ? Change::kLost : Change::kNone;
  }
  const bool anew = generation_ != 0 && generation != generation_;
  generation_ = generation;
  alive_ = true;
  return anew ? Change::kStarted : Change::kNone;
}

StackSideWatch::Change WatchStackSide(StackSideWatch& watch, const StackSideMark* mark, bool running_flag,
                                      const StackSideTraceIds& ids, const TokenBufferHandle* trace) {
  if (mark == nullptr) return StackSideWatch::Change::kNone;
  const std::uint32_t seen = watch.generation();
  const StackSideWatch::Change change = watch.Look(*mark, running_flag);
  switch (change) {
    case StackSideWatch::Change::kLost:
      Trace_WriteValue(ids.lost, seen, trace);
      break;
    case StackSideWatch::Change::kStarted:
      Trace_WriteValue(ids.started, watch.generation(), trace);
      break;
    case StackSideWatch::Change::kNone:
      break;
  }
  return change;
}

}  // namespace stk::shell
