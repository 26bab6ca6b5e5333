// Acceptance of the call, status, short-data and group-assignment operations
// until their own handlers are in place: each refuses the operation, so the
// program goes on with its failure step.
#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"

namespace bowline {

#define BOWLINE_REFUSING_ACCEPT(name)                                                              \
  void CBowline_L3::name(L3MobileRecord& mobile, eSequenceReason reason) {                         \
    Trace("### " #name "(): acceptance not provided (RequestDecision_Fail)");                      \
    CheckFailed();                                                                                 \
    StepDecided(mobile, RequestDecision_Fail, reason, mobile.operation.ucFailReason, false);       \
  }

BOWLINE_REFUSING_ACCEPT(Raw_MobileOperation_OprAccept_Group_Call)
BOWLINE_REFUSING_ACCEPT(Raw_MobileOperation_OprAccept_P2P_Call_S)
BOWLINE_REFUSING_ACCEPT(Raw_MobileOperation_OprAccept_P2P_Call_R)

#undef BOWLINE_REFUSING_ACCEPT

}  // namespace bowline
