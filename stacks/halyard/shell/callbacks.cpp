#include "stacks/halyard/shell/callbacks.h"

namespace halyard {
namespace {

bool QueueLayer(const StructBsTetraMsg& message, void* context, RingId id,
                StructLayerQueue StructInstance::*ring) {
  auto* links = static_cast<CopyLinks*>(context);
  if (links == nullptr || links->instance == nullptr || links->locks == nullptr) return false;
  const bool queued = QueueMessage(*links->locks, id, links->instance->*ring, message, links->trace);
  if (links->wake_stack_thread != nullptr) links->wake_stack_thread(links->owner);
  return queued;
}

}  // namespace

bool OnLlcMsg(const StructBsTetraMsg& message, void* links) {
  return QueueLayer(message, links, RingId::kL3ToUmac, &StructInstance::L3ToUmacQueue);
}

void OnMsgStatusIndication(const StructBsTetraMsg& message, void* links) {
  QueueLayer(message, links, RingId::kUmacToL3, &StructInstance::UmacToL3Queue);
}

bool OnApiMsg(const StructTetraDllSap& message, void* context) {
  auto* links = static_cast<CopyLinks*>(context);
  if (links == nullptr || links->shared == nullptr || links->locks == nullptr) return false;
  return QueueMessage(*links->locks, RingId::kToApi, links->shared->ToApiQueue, message, links->trace);
}

}  // namespace halyard
