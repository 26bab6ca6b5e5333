/*
 * Each of these request handlers answers its front-end request at once with result -1, taking the
 * handle from msg.w[1], and does nothing more.
 */
#include "stacks/bowline/trunking/layer3/l3_instance.h"
namespace bowline {
void CBowline_L3::Raw_Handle_Req_ShortData(const BowlineL3Msg& msg) { Raw_SendApi_Confirm(msg.w[1], -1, 0, nullptr, nullptr); }
void CBowline_L3::Raw_Handle_Req_P2P_Call(const BowlineL3Msg& msg) { Raw_SendApi_Confirm(msg.w[1], -1, 0, nullptr, nullptr); }
void CBowline_L3::Raw_Handle_Setup_P2P_Call(const BowlineL3Msg& msg) { Raw_SendApi_Confirm(msg.w[1], -1, 0, nullptr, nullptr); }
void CBowline_L3::Raw_Handle_Req_Paging_Ms(const BowlineL3Msg& msg) { Raw_SendApi_Confirm(msg.w[1], -1, 0, nullptr, nullptr); }
void CBowline_L3::Raw_Handle_Req_DGNA(const BowlineL3Msg& msg) { Raw_SendApi_Confirm(msg.w[1], -1, 0, nullptr, nullptr); }
}
