// Acceptance of the registration, command (mass) registration and paging
// operations.
#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"

namespace bowline {

void CBowline_L3::Raw_MobileOperation_OprAccept_Register(L3MobileRecord& mobile, eSequenceReason reason) {
  Trace("### Raw_MobileOperation_OprAccept_Register(): not provided yet (RequestDecision_Fail)");
  StepDecided(mobile, RequestDecision_Fail, reason, mobile.operation.ucFailReason, false);
}

void CBowline_L3::Raw_MobileOperation_OprAccept_Paging(L3MobileRecord& mobile, eSequenceReason reason) {
  Trace("### Raw_MobileOperation_OprAccept_Paging(): not provided yet (RequestDecision_Fail)");
  StepDecided(mobile, RequestDecision_Fail, reason, mobile.operation.ucFailReason, false);
}

void CBowline_L3::Raw_MobileOperation_OprAccept_MassRequest(L3MobileRecord& mobile, eSequenceReason reason) {
  Trace("### Raw_MobileOperation_OprAccept_MassRequest(): not provided yet (RequestDecision_Fail)");
  StepDecided(mobile, RequestDecision_Fail, reason, mobile.operation.ucFailReason, false);
}


}  // namespace bowline
