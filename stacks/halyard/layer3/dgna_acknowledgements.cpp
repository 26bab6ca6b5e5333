// The mobile's acknowledgements of a group assignment or withdrawal
// (U-FACILITY with SS-DGNA): its group list brought in line with what it
// accepted, and the front end's assignment request that waits for them
// completed. A group the configured group entries govern makes the cell
// command a new registration, so that the mobile and the cell agree again.
#include <algorithm>

#include "stacks/halyard/layer3/bs_simple_l3.h"
#include "stacks/halyard/layer3/group_list.h"
#include "stacks/halyard/layer3/l3_handlers.h"
#include "stacks/halyard/layer3/tetra_sap.h"

namespace halyard::l3 {
namespace {

// Indication words: the group count, then per group the GSSI, the address
// extension flag and extension, the 2-bit and (assignment only) the 1-bit
// acknowledgement field.
constexpr std::size_t kCount = 1, kFirst = 2;
constexpr std::size_t kAssignEntryWords = 5, kDeassignEntryWords = 4;
constexpr std::size_t kGssi = 0, kAck2 = 3, kAck1 = 4;
constexpr std::uint32_t kMaxEntries = 31;

// Pending request data of a group assignment (mobile_requests.cpp).
constexpr std::size_t kDataOperation = 1, kDataGssi = 2, kDataClassOfUsage = 3;
constexpr std::uint32_t kAssign = 1, kDeassign = 2;
constexpr std::uint8_t kClassOfUsageDefault = 2;

// What both handlers share: the sender, its assignment request waiting
// for this operation's acknowledgement, the timeslot it was heard on and
// whether it must register again.
struct DgnaAcknowledgement {
  StructMsInstance* ms = nullptr;
  StructPendingUserRequest* request = nullptr;
  std::uint8_t timeslot = 0;
  bool reregister = false;
};

DgnaAcknowledgement BeginAcknowledgement(CBsSimpleL3& l3, std::uint32_t operation) {
  DgnaAcknowledgement a;
  const StructL2Header h = l3.ReceivedHeader();
  a.timeslot = h.ucTimeslot;
  a.ms = l3.Mobiles().Raw_Instance_Get(h.ulAddress, l3.CellMcc(), l3.CellMnc(), false);
  if (a.ms == nullptr) {
    l3.TraceText("Unknown instance");
    return a;
  }
  if (a.ms->PendingUserAction != 0) {
    StructPendingUserRequest* r = l3.Handlers().Requests().Raw_SL3_GetPendingUserRequest(a.ms->PendingRequestId);
    if (r != nullptr && r->Kind == UserRequest_Dgna && r->RequestData[kDataOperation] == operation) a.request = r;
  }
  return a;
}

// Runs `each(acknowledgement, list, indication, entry's first word, gssi,
// requested)` for every group entry of the acknowledgement of `operation`
// (entries of `entry_words` words) from a known mobile, then commands the new
// registration an entry asked for.
template <class Each>
void ForEachAcknowledgedGroup(CBsSimpleL3& l3, const L3Log& log, std::uint32_t operation, std::size_t entry_words,
                              Each each) {
  DgnaAcknowledgement a = BeginAcknowledgement(l3, operation);
  if (a.ms == nullptr) return;
  StructMsInstance& ms = *a.ms;
  const StructTetraDllSap& ind = l3.Instance()->stIndication;
  const GroupSettings settings = GroupSettingsOf(l3.Cfg());
  CGroupList list(l3.Cfg() != nullptr ? &settings : nullptr, &log);
  const std::uint32_t count = std::min<std::uint32_t>(W(ind, kCount), kMaxEntries);
  l3.TraceValues(ms.Address.Ssi, count, a.request != nullptr ? a.request->RequestHandle : 0, 0);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::size_t at = kFirst + entry_words * k;
    const std::uint32_t gssi = W(ind, at + kGssi) & 0xFFFFFF;
    const bool requested = a.request != nullptr && gssi == a.request->RequestData[kDataGssi];
    each(a, list, ind, at, gssi, requested);
  }
  if (a.reregister) l3.Raw_Instance_CommandRegistrationRequest(ms, a.timeslot);
}

}  // namespace

GroupSettings GroupSettingsOf(const StructCfgData* cfg) {
  GroupSettings s{};
  if (cfg == nullptr) return s;
  s.AddCou8Group = static_cast<std::uint32_t>(cfg->GroupCfg.AddCou8Group);
  for (std::size_t k = 0; k < s.ExtGroupCfg.size(); ++k) {
    s.ExtGroupCfg[k] = static_cast<std::uint32_t>(cfg->GroupCfg.ExtGroupCfg[k]);
  }
  return s;
}


void CBsSimpleL3::Raw_Handle_DgnaAssignConfirm() {
  const L3Log log{trace_, [this](const char* text) { TraceText(text); }};
  ForEachAcknowledgedGroup(
      *this, log, kAssign, kAssignEntryWords,
      [&](DgnaAcknowledgement& a, CGroupList& list, const StructTetraDllSap& ind, std::size_t at, std::uint32_t gssi,
          bool requested) {
        StructMsInstance& ms = *a.ms;
        if (W(ind, at + kAck2) != 1 || W(ind, at + kAck1) != 1) {
          TraceValue(gssi);
          if (requested) {
            Handlers().Requests().Raw_SL3_SetPendingUserRequestResult(*a.request, ucResult_L3ResultPduReject, 0);
            a.request = nullptr;
          }
          return;
        }
        // Each accepted group is attached with its own class of usage: the
        // requested one with the request's, any other with the default.
        const auto usage =
            requested ? static_cast<std::uint8_t>(a.request->RequestData[kDataClassOfUsage]) : kClassOfUsageDefault;
        if (usage == kClassOfUsageSelected) {
          for (std::size_t i = 0; i < ms.GroupCount && i < kMaxGroups; ++i) {
            if (ms.ClassOfUsage[i] != kClassOfUsageSelected) continue;
            ms.ClassOfUsage[i] = kClassOfUsageDefault;
            TraceValue(ms.Groups[i]);
          }
        }
        const GroupIdentityUplink entry{0, usage, 0, 0, gssi, 0, 0};
        GroupIdentityDownlink work{};
        if (!list.Raw_DetachAttachGroup(ms, entry, work)) {
          a.reregister = true;
        } else if (requested) {
          Handlers().Requests().Raw_SL3_SetPendingUserRequestResult(*a.request, ucResult_L3ResultPduOk, 0);
          a.request = nullptr;
        }
      });
}

void CBsSimpleL3::Raw_Handle_DgnaDeassignConfirm() {
  const L3Log log{trace_, [this](const char* text) { TraceText(text); }};
  ForEachAcknowledgedGroup(*this, log, kDeassign, kDeassignEntryWords,
                           [&](DgnaAcknowledgement& a, CGroupList& list, const StructTetraDllSap& ind, std::size_t at,
                               std::uint32_t gssi, bool requested) {
                             std::uint8_t result = ucResult_L3ResultPduOk;
                             if (W(ind, at + kAck2) == 0) {
                               TraceValue(gssi);
                               result = ucResult_L3ResultPduReject;
                             } else {
                               const GroupIdentityUplink entry{1, 0, 0, 0, gssi, 0, 0};
                               GroupIdentityDownlink work{};
                               if (!list.Raw_DetachAttachGroup(*a.ms, entry, work)) a.reregister = true;
                             }
                             if (requested) {
                               Handlers().Requests().Raw_SL3_SetPendingUserRequestResult(*a.request, result, 0);
                               a.request = nullptr;
                             }
                           });
}

}  // namespace halyard::l3
