// Layer 3's mobile and talkgroup records brought up to date from the
// application layer's answers, with the move of a mobile between the Temp
// and the Permanent table when its status says it belongs in the other.
#include <cstring>

#include "stacks/bowline/trunking/layer3/l3_instance.h"

namespace bowline {

namespace {

constexpr std::uint32_t kMovedTimers[] = {Timer_L3_MsOp_Wait_Resp_Api, Timer_L3_MsOp_SendRec,
                                          Timer_L3_MsOp_Next_Operation};

// A mobile the application layer knows (any status but MsUnknown) is kept
// in the Permanent table, one it does not know in the Temp table.
L3DataType TableFor(const MobileInstanceData& data) {
  return (data.ulMobileStatus & kMobileStatusTypeMask) != MobileStatus_Type_MsUnknown ? DataType_Permanent
                                                                                      : DataType_Temp;
}

constexpr std::uint32_t TimerKindOf(std::uint8_t data_type) {
  return data_type == DataType_Temp ? L3TimerKind_TempMobile : L3TimerKind_PermanentMobile;
}

// A talkgroup the application layer sent: its record overwritten, or a new one.
void WriteGroup(CBowline_L3& l3, const GroupEntry& entry, RecordTable& table) {
  L3GroupRecord* r = l3.Raw_Group_Search(entry, table);
  if (r != nullptr) {
    r->group = entry;
  } else {
    r = l3.Raw_Group_Add(entry, table);
  }
  if (r != nullptr) {
    l3.Trace("Group: index %u, %s, flags 0x%02X", r->index, PartyText(r->group.address, l3.OwnNetwork()).c_str(),
             r->group.flags);
  }
}

}  // namespace

L3MobileRecord* CBowline_L3::Raw_Mobile_Update(const MobileInstanceData& data, L3MobileRecord* mobile) {
  // Raw_Mobile_Get restarts the live time of a Temp record it finds or enters.
  if (mobile == nullptr) mobile = Raw_Mobile_Get(data.address, true);
  if (mobile == nullptr) return nullptr;
  const L3DataType wanted = TableFor(data);
  if (mobile->data_type != wanted) {
    Trace("Raw_Mobile_Update(): move to %s", wanted == DataType_Temp ? "DataType_Temp" : "DataType_Permanent");
    RecordTable& table = wanted == DataType_Temp ? inst_->temp_table : inst_->permanent_table;
    L3MobileRecord* moved = Raw_Mobile_Add(mobile->data.address, table);
    if (moved == nullptr) return nullptr;
    // The whole record moves but for the new place's own marker, index,
    // table type and list links; the timers are started anew below.
    const std::uint32_t marker = moved->marker, index = moved->index, prev = moved->prev, next = moved->next;
    const std::uint8_t type = moved->data_type;
    std::memcpy(static_cast<void*>(moved), mobile, sizeof *moved);
    moved->marker = marker;
    moved->index = index;
    moved->prev = prev;
    moved->next = next;
    moved->data_type = type;
    for (stL3Timer& t : moved->timers) t = stL3Timer{};
    for (std::uint32_t id : kMovedTimers) {
      const std::uint32_t frames = Raw_Timer_Remaining(mobile->timers[id], false);
      if (frames != 0) Raw_Timer_Start(moved->timers[id], id, frames, TimerKindOf(type), moved);
    }
    if (type == DataType_Temp) {
      Raw_Timer_Start(moved->timers[Timer_L3_Ms_Temp_LiveTime], Timer_L3_Ms_Temp_LiveTime, kTempLiveFrames,
                      L3TimerKind_TempMobile, moved);
    }
    // The operation went with the record, and so do the requests it waits
    // for: their ring entries name the record by its handle, which moved too.
    mobile->operation.ulUMacHandle = 0;
    mobile->operation.ulApiHandle = 0;
    Raw_Mobile_Clear(*mobile);
    mobile = moved;
  } else {
    Trace("Raw_Mobile_Update(): table kept, %s", PartyText(mobile->data.address, OwnNetwork()).c_str());
  }
  mobile->data = data;
  const MobileInstanceData& d = mobile->data;
  for (std::size_t k = 0; k < kMobileGroups; ++k) {
    if (d.groups[k] != 0) Trace("Group %zu: 0x%08X, flags 0x%02X", k, d.groups[k], d.group_flags[k]);
  }
  Trace("IP count %u, status 0x%08X, originate 0x%08X 0x%08X, supported 0x%08X 0x%08X", d.ip_count, d.ulMobileStatus,
        d.originate.low, d.originate.high, d.supported.low, d.supported.high);
  return mobile;
}

L3MobileRecord* CBowline_L3::Raw_Update_Instance(const BowlineL3Msg& msg, L3MobileRecord* mobile) {
  const auto answer = L3MsgAs<L3ResInstance>(msg);
  mobile = Raw_Mobile_Update(answer.data, mobile);
  if (mobile == nullptr) return nullptr;
  const std::size_t count = answer.group_count < kMobileGroups ? answer.group_count : kMobileGroups;
  for (std::size_t k = 0; k < count; ++k) WriteGroup(*this, answer.groups[k], inst_->group_table);
  return mobile;
}

void CBowline_L3::Raw_Group_Update(const BowlineL3Msg& msg) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(msg.w);
  if (msg.w[0] != BowlineL3MsgType_Res_Group_Call || bytes[l3msg::kGroupCallRefused] != 0) return;
  GroupEntry entry;
  std::memcpy(&entry, bytes + l3msg::kGroupCallEntry, sizeof entry);
  WriteGroup(*this, entry, inst_->group_table);
}

}  // namespace bowline
