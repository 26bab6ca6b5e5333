// The objects a Capstan copy shares with the other copy: the shared mapping
// with StructBsTestSharedMemory, the queues' semaphores, the events between
// the copies and the semaphores of the measurement results and the status
// record. Copy 1 creates each, copy 2 opens each, in the order of
// kSharedObjects; the first that fails ends the start-up. A mapping that
// copy 1 finds already there (the other copy lives on) is taken as it is,
// never cleared.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/named_event.h"
#include "platform/named_mapping.h"
#include "platform/named_semaphore.h"
#include "stacks/capstan/records.h"
#include "stacks/framework/shell/copy_role.h"
#include "stacks/framework/trace_token.h"

namespace capstan {

// The stack side's mark lies behind the shared record in the mapping.
inline constexpr std::size_t kStackSideMarkOffset = kSharedMemoryBytes;
static_assert(kStackSideMarkOffset % alignof(stk::shell::StackSideMark) == 0);
static_assert(kStackSideMarkOffset + sizeof(stk::shell::StackSideMark) <= kSharedMappingBytes);

struct SharedObjects {
  // The stack side's mark; null when the mapping is too short for it.
  stk::shell::StackSideMark* stack_side_mark() const {
    if (memory == nullptr || memory->size() < kStackSideMarkOffset + sizeof(stk::shell::StackSideMark)) {
      return nullptr;
    }
    return reinterpret_cast<stk::shell::StackSideMark*>(static_cast<std::uint8_t*>(memory->data()) +
                                                        kStackSideMarkOffset);
  }

  std::unique_ptr<plat::NamedMapping> memory;
  StructBsTestSharedMemory* shared = nullptr;
  bool mapping_existed = false;  // copy 1 found the mapping there
  std::unique_ptr<plat::NamedSemaphore> to_api_queue;
  std::unique_ptr<plat::NamedSemaphore> from_api_queue;
  std::unique_ptr<plat::NamedEvent> api_msg;
  std::unique_ptr<plat::NamedSemaphore> measure;
  std::unique_ptr<plat::NamedEvent> save_token;
  std::unique_ptr<plat::NamedEvent> save_token_at_exit;
  std::unique_ptr<plat::NamedEvent> save_token_trigger_1;
  std::unique_ptr<plat::NamedEvent> save_token_trigger_2;
  std::unique_ptr<plat::NamedEvent> save_iq_data_trigger_1;
  std::unique_ptr<plat::NamedSemaphore> l3_status;
};

inline constexpr int kSharedObjectsReady = -1;

// Creates (copy 1) or opens (copy 2) every shared object. Returns
// kSharedObjectsReady, or the row of kSharedObjects that failed.
int OpenSharedObjects(std::uint8_t copy, SharedObjects& out, const stk::TokenBufferHandle* trace);

// The measurement results as a copy starts them: all 0 but both power
// levels, -95 dB.
StructBsTestMeasurementResults DefaultMeasurementResults();

}  // namespace capstan
