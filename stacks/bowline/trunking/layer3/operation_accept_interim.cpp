// Acceptance of the status, short-data and group-assignment operations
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

BOWLINE_REFUSING_ACCEPT(Raw_MobileOperation_OprAccept_StatusTransportS)
BOWLINE_REFUSING_ACCEPT(Raw_MobileOperation_OprAccept_StatusTransportR)
BOWLINE_REFUSING_ACCEPT(Raw_MobileOperation_OprAccept_SdmS)
BOWLINE_REFUSING_ACCEPT(Raw_MobileOperation_OprAccept_SdmR)
BOWLINE_REFUSING_ACCEPT(Raw_MobileOperation_OprAccept_Dgna)

#undef BOWLINE_REFUSING_ACCEPT

}  // namespace bowline
