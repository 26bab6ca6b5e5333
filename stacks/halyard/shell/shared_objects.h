// The objects a copy shares with the other copy: the shared mapping with
// StructSharedMemory, the request and indication rings' semaphores, the
// events between the copies and the status record's semaphore. Copy 1
// creates each (the shared view zero-filled), copy 2 opens each, in the
// order of kSharedObjects; the first that fails ends the start-up.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/named_event.h"
#include "platform/named_mapping.h"
#include "platform/named_semaphore.h"
#include "stacks/framework/shell/copy_role.h"
#include "stacks/framework/trace_token.h"
#include "stacks/halyard/shell/records.h"

namespace halyard {

// Where the stack side's mark lies in the shared mapping.
inline constexpr std::size_t kStackSideMarkOffset = kSharedMemoryBytes;
static_assert(kStackSideMarkOffset % alignof(stk::shell::StackSideMark) == 0);
static_assert(kStackSideMarkOffset + sizeof(stk::shell::StackSideMark) <= kSharedMappingBytes);

struct SharedObjects {
  std::unique_ptr<plat::NamedMapping> memory;
  StructSharedMemory* shared = nullptr;
  std::unique_ptr<plat::NamedSemaphore> to_api_queue;
  std::unique_ptr<plat::NamedSemaphore> from_api_queue;
  std::unique_ptr<plat::NamedEvent> api_msg;
  std::unique_ptr<plat::NamedSemaphore> measure;
  std::unique_ptr<plat::NamedEvent> save_token;
  std::unique_ptr<plat::NamedEvent> new_cfg_loaded_1;
  std::unique_ptr<plat::NamedEvent> new_cfg_loaded_2;
  std::unique_ptr<plat::NamedEvent> save_token_at_exit;
  std::unique_ptr<plat::NamedEvent> save_token_trigger_1;
  std::unique_ptr<plat::NamedEvent> save_token_trigger_2;
  std::unique_ptr<plat::NamedSemaphore> l3_status;

  // This copy's new-configuration event.
  plat::NamedEvent* NewCfgLoaded(std::uint8_t copy) const {
    return copy == 1 ? new_cfg_loaded_1.get() : new_cfg_loaded_2.get();
  }
  // The other copy's.
  plat::NamedEvent* OtherNewCfgLoaded(std::uint8_t copy) const { return NewCfgLoaded(copy == 1 ? 2 : 1); }

  // The stack side's mark: which process runs the layers, and how many
  // have started doing so. It lies in the mapping behind StructSharedMemory,
  // where copy 1's clearing of the record does not reach, so a stack side
  // that starts anew is told from the one before.
  stk::shell::StackSideMark* stack_side_mark() const {
    if (memory == nullptr || memory->size() < kStackSideMarkOffset + sizeof(stk::shell::StackSideMark)) {
      return nullptr;
    }
    return reinterpret_cast<stk::shell::StackSideMark*>(static_cast<std::uint8_t*>(memory->data()) +
                                                        kStackSideMarkOffset);
  }
};


inline constexpr int kSharedObjectsReady = -1;

// Creates (copy 1) or opens (copy 2) every shared object. Returns
// kSharedObjectsReady, or the row of kSharedObjects that failed (traced as a
// value record with the row's id for this copy and the system error).
int OpenSharedObjects(std::uint8_t copy, SharedObjects& out, const stk::TokenBufferHandle* trace);

}  // namespace halyard
