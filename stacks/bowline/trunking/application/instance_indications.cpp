// A mobile station asks the site for a service (registration, de-registration,
// group attachment, an IP address, or any other service of the 64-bit set):
// layer 3 asks the application layer, which keeps the authoritative mobile and
// talkgroup tables, updates them and answers with the mobile's instance data
// and its talkgroups.
#include <cstring>
#include <string>

#include "stacks/bowline/trunking/application/api_data.h"
#include "stacks/bowline/trunking/application/api_services.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"

namespace bowline {

namespace {

// Names of the service bits 0 to 52 (bit 40 names no service).
constexpr const char* kServiceNames[53] = {
    "BowlineService1_Reg",           "BowlineService1_DeReg",        "BowlineService1_Auth",
    "BowlineService1_GroupA",        "BowlineService1_IpA",          "BowlineService1_PowerSave",
    "BowlineService1_Stun",          "BowlineService1_Kill",         "BowlineService1_Dgna",
    "BowlineService1_Call_Indiv",    "BowlineService1_Call_IndivD",  "BowlineService1_Call_Group",
    "BowlineService1_Call_AllMsL",   "BowlineService1_Call_AllMsZ",  "BowlineService1_Call_AllMs",
    "BowlineService1_Call_Pstn",     "BowlineService1_Call_Pabx",    "BowlineService1_Call_Line",
    "BowlineService1_Call_Dispatcher", "BowlineService1_Call_IpI",   "BowlineService1_Call_PstnD",
    "BowlineService1_Call_PabxD",    "BowlineService1_Call_LineD",   "BowlineService1_Call_DispatcherD",
    "BowlineService1_Call_IpD",      "BowlineService1_Call_Ms",      "BowlineService1_Call_Gp",
    "BowlineService1_Call_Divert",   "BowlineService1_Call_Privacy", "BowlineService1_Call_ALS",
    "BowlineService1_Call_TIS",      "BowlineService1_Call_DeKey",   "BowlineService1_Call_E_Alarm",
    "BowlineService1_UsbdA",         "BowlineService1_Usbd_Lip",     "BowlineService1_Usbd_Manu",
    "BowlineService1_Usbd_Res1",     "BowlineService1_Usbd_Res2",    "BowlineService1_Usbd_Res3",
    "BowlineService1_Usbd_Res4",     nullptr,                        "BowlineService1_Sdm_TG",
    "BowlineService1_Sdm_IP",        "BowlineService1_Sdm_Address",  "BowlineService1_Sdm_Text",
    "BowlineService1_Sdm_Lip",       "BowlineService1_Sdm_Manu",     "BowlineService1_Sdm_Binary",
    "BowlineService1_Sdm_Status",    "BowlineService1_Sdm_Res1",     "BowlineService1_Sdm_Res2",
    "BowlineService1_Sdm_Res3",      "BowlineService1_Sdm_Res4",
};

constexpr std::uint32_t kGroupWordEmpty = 0xFFFFFFFFu;  // also: the first word replaces the old list
// Bit 31 of a group word marks the mobile's selected group; the low 24 bits are the group id.
constexpr std::uint32_t kGroupWordSelected = 0x80000000u;
constexpr std::uint32_t kGroupIdMask = 0xFFFFFFu;
// Ids from this value up are never stored as mobile groups, because Raw_Mobile_AddGroup drops
// them.
constexpr std::uint32_t kFirstGatewayId = 0xFFFEC0;
// Flag values are compared whole: 3 marks a group attached over the air, and 1 a static group once
// masked with kGroupFlagAttachedMask.
constexpr std::uint8_t kFlagsAttached = 3;
constexpr std::uint8_t kFlagsStatic = 1;

// `high` supplies bits 32 to 63, so bit n of the result is service bit n.
std::uint64_t ToMask(const ServiceSet& s) { return (static_cast<std::uint64_t>(s.high) << 32) | s.low; }

}  // namespace

// The set bits of a service set by name, in ascending bit order.
std::string ServiceSetText(const ServiceSet& set) {
  const std::uint64_t mask = ToMask(set);
  if (mask == 0) return "BowlineService1_None";
  std::string text;
  // Only bits 0 to 52 have names. A set holding only bit 40 or bits above 52 gives an empty
  // string, not the None name.
  for (unsigned bit = 0; bit < std::size(kServiceNames); ++bit) {
    if ((mask >> bit & 1u) == 0 || kServiceNames[bit] == nullptr) continue;
    if (!text.empty()) text += ' ';
    text += kServiceNames[bit];
  }
  return text;
}

// Looks up or adds the mobile and applies de-registration or registration (with group and IP
// updates). It then queues a Res_Instance built from the updated record and up to kMobileGroups
// group records, and updates the poll status last.
void CBowline_ApiSimple::Raw_L3_Handle_L3_IndInstance(const BowlineL3Msg& msg) {
  // Without the shared data there is no outgoing buffer, so the indication goes unanswered.
  if (d_ == nullptr) return;
  const auto ind = L3MsgAs<L3IndInstance>(msg);
  DmrAddress address{};
  std::memcpy(&address, ind.address_head, sizeof ind.address_head);
  const std::uint64_t requested = ToMask(ind.requested);
  Trace("Raw_L3_Handle_L3_IndInstance( ) handle %u %s", ind.handle, AddressText(address, OwnNetwork()).c_str());
  for (std::uint32_t w : ind.group_words) {
    if (w != 0 && w != kGroupWordEmpty) Trace("Group word 0x%08X", w);
  }
  Trace("IP count %u: %u %u %u %u", ind.ip_count, ind.ip_info[0], ind.ip_info[1], ind.ip_info[2], ind.ip_info[3]);
  if (requested == 0) {
    Trace("BowlineService1_None: Assume two level request in L3, so resulting indication will following");
  } else {
    Trace("%s", ServiceSetText(ind.requested).c_str());
  }

  ApiMobileRecord* mobile = Raw_Mobile_Search(address);
  // Any request, even de-registration, adds an unknown mobile so there is a record to answer from.
  // The pointer can still be null when the table is full.
  if (mobile == nullptr) mobile = Raw_Mobile_Add(address);

  BowlineL3Msg& out = d_->outgoing;
  // Clearing the shared buffer keeps words that L3MsgFrom does not write from carrying an earlier
  // message.
  std::memset(out.w, 0, sizeof out.w);
  L3ResInstance res{};
  res.type = BowlineL3MsgType_Res_Instance;
  res.handle = ind.handle;
  static_assert(sizeof res.indication_tail == sizeof(L3IndInstance) - offsetof(L3IndInstance, requested));
  // Everything in the indication from `requested` to its end is echoed back. The static_assert
  // keeps the tail field the exact size of that span.
  std::memcpy(res.indication_tail, reinterpret_cast<const std::byte*>(&ind) + offsetof(L3IndInstance, requested),
              sizeof res.indication_tail);
  if (mobile == nullptr) {
    // No record to be had: the answer names an unknown mobile, which layer 3 refuses.
    Trace("No space in mobile DB");
    // Only the address is filled in here; the rest of res.data stays zero.
    std::memcpy(&res.data.address, ind.address_head, sizeof ind.address_head);
    L3MsgFrom(out, res);
    port_.AddToMsgQueue_L3(out);
    Raw_Call_UpdatePollStatus_Mobile(nullptr);
    return;
  }

  // De-registration takes precedence: when both Reg and DeReg are set, only the DeReg branch runs.
  const bool deregister = (requested & BowlineService1_DeReg) != 0;
  if (deregister) {
    Trace(mobile->eMobileRegState == RegisterState_RegisteredState
              ? "pstCurrentMobile->eMobileRegState: RegisterState_UnregisteredState (getting now)"
              : "pstCurrentMobile->eMobileRegState: RegisterState_UnregisteredState (is already)");
    mobile->data.ulMobileStatus &= ~MobileStatus_Type_MsRegistered;
    mobile->eMobileRegState = RegisterState_UnregisteredState;
    Raw_Mobile_StopAllActions(mobile, true);
    Raw_SdsMessages_Init();
  } else if ((requested & BowlineService1_Reg) != 0) {
    Trace(mobile->eMobileRegState != RegisterState_RegisteredState
              ? "pstCurrentMobile->eMobileRegState: RegisterState_RegisteredState (getting now)"
              : "pstCurrentMobile->eMobileRegState: RegisterState_RegisteredState (is already)");
    mobile->data.ulMobileStatus |= MobileStatus_Type_MsRegistered;
    mobile->eMobileRegState = RegisterState_RegisteredState;
    // Group and IP updates happen only with Reg, so a request carrying GroupA or IpA without Reg
    // leaves them as they are.
    if ((requested & BowlineService1_GroupA) != 0) Raw_L3_Change_Groups(msg, *mobile);
    if ((requested & BowlineService1_IpA) != 0) {
      mobile->data.ip_count = ind.ip_count;
      std::memcpy(mobile->data.ip_info, ind.ip_info, sizeof ind.ip_info);
    }
  }

  // Built after the updates, the answer reports the new state. A de-registering mobile is still
  // present here and is removed only after the answer is queued.
  res.data = mobile->data;
  for (std::uint32_t id : mobile->data.groups) {
    // Zero entries are empty slots, and the count check keeps res.groups in bounds. Groups missing
    // from the table are left out, so group_count can be lower than the mobile's entries.
    if (id == 0 || res.group_count >= kMobileGroups) continue;
    DmrAddress g{};
    g.kind = DmrAddressKind_Group;
    g.network = OwnNetwork();
    g.id = id & kGroupIdMask;
    if (const ApiGroupRecord* record = Raw_Group_Search(g)) {
      res.groups[res.group_count++] = record->group;
    } else {
      Trace("### Group %u of the mobile is not in the group table", g.id);
    }
  }
  L3MsgFrom(out, res);
  port_.AddToMsgQueue_L3(out);
  Trace("ulMobileStatus: %u", mobile->data.ulMobileStatus & kMobileStatusTypeMask);
  Trace((mobile->data.ulMobileStatus & MobileStatus_Type_MsRegistered) != 0
            ? "ulMobileStatus: MobileStatus_Type_MsRegistered"
            : "ulMobileStatus: NOT MobileStatus_Type_MsRegistered!!");
  Trace("%s", ServiceSetText(mobile->data.originate).c_str());
  for (unsigned k = 0; k < res.group_count; ++k) Trace("Group entry %u", res.groups[k].address.id);

  if (deregister) {
    // Removal waits until the answer and the traces have used the record. Clearing the pointer
    // hands the poll status update no mobile.
    Raw_Mobile_Remove(*mobile);
    mobile = nullptr;
  }
  Raw_Call_UpdatePollStatus_Mobile(mobile);
}

// The old list is copied before anything changes, because clearing it on a replace would otherwise
// lose the static entries that are restored further down.
void CBowline_ApiSimple::Raw_L3_Change_Groups(const BowlineL3Msg& msg, ApiMobileRecord& mobile) {
  const auto ind = L3MsgAs<L3IndInstance>(msg);
  MobileInstanceData& md = mobile.data;
  std::uint32_t old_groups[kMobileGroups];
  std::uint8_t old_flags[kMobileGroups];
  std::memcpy(old_groups, md.groups, sizeof old_groups);
  std::memcpy(old_flags, md.group_flags, sizeof old_flags);
  // An all-ones first word replaces the list. Otherwise the new groups are pushed in front of the
  // existing ones.
  if (ind.group_words[0] == kGroupWordEmpty) {
    Trace("Clear old groups");
    std::memset(md.groups, 0, sizeof md.groups);
    std::memset(md.group_flags, 0, sizeof md.group_flags);
  }
  Trace("Add new attached group from air interface:");
  std::uint32_t candidate = 0;
  for (std::uint32_t w : ind.group_words) {
    if (w == 0 || w == kGroupWordEmpty) continue;
    const std::uint32_t id = w & kGroupIdMask;
    DmrAddress g{};
    g.kind = DmrAddressKind_Group;
    g.network = OwnNetwork();
    g.id = id;
    // A group unknown to the table is first created with defaults. If that fails, the word is
    // skipped and cannot become the candidate.
    if (Raw_Group_Search(g) == nullptr && Raw_Group_AddDefault(id) == nullptr) {
      Trace("### Group %u not created", id);
      continue;
    }
    // The first accepted group is the candidate until a word with the selected bit arrives, and a
    // later selected word overrides an earlier one. For example, words 5, 0x80000007, 9 give
    // candidate 7.
    if ((w & kGroupWordSelected) != 0 || candidate == 0) candidate = id;
    Raw_Mobile_AddGroup(mobile, id, kFlagsAttached);
  }
  Trace("Ensure Static groups:");
  for (std::size_t k = 0; k < kMobileGroups; ++k) {
    // Static entries from the old list go back in with their own flags. Since each addition goes
    // to the front, they end up ahead of the groups attached over the air, in reverse order.
    if ((old_flags[k] & kGroupFlagAttachedMask) == kFlagsStatic) Raw_Mobile_AddGroup(mobile, old_groups[k], old_flags[k]);
  }
  Trace("Move selected to first place:");
  // All selected bits are cleared, and then the candidate is re-added to index 0. That leaves it
  // the only selected group, keeping its own flags if it was static.
  for (std::uint8_t& f : md.group_flags) f &= static_cast<std::uint8_t>(~kGroupFlagSelected);
  if (candidate != 0) {
    Raw_Mobile_AddGroup(mobile, candidate, kFlagsAttached);
    md.group_flags[0] |= kGroupFlagSelected;
  }
  Trace("~#-Raw_L3_Change_Groups(): End");
}

// Puts `id` at index 0 and moves other entries down by one. When the list is full and the id is
// new, the last entry drops off.
void CBowline_ApiSimple::Raw_Mobile_AddGroup(ApiMobileRecord& mobile, std::uint32_t id, std::uint8_t flags) {
  id &= kGroupIdMask;
  // Id 0 marks an empty slot, so it is ignored, and ids from kFirstGatewayId on are refused.
  if (id == 0 || id >= kFirstGatewayId) return;
  MobileInstanceData& md = mobile.data;
  std::uint8_t used = flags;
  for (std::size_t i = 0; i < kMobileGroups; ++i) {
    if ((md.groups[i] & kGroupIdMask) != id) continue;
    // An entry attached over the air takes the new flags; a static or DGNA one keeps its own.
    used = md.group_flags[i] == kFlagsAttached ? flags : md.group_flags[i];
    // The existing entry is taken out first, so the shift below does not leave the same id twice.
    for (std::size_t j = i; j + 1 < kMobileGroups; ++j) {
      md.groups[j] = md.groups[j + 1];
      md.group_flags[j] = md.group_flags[j + 1];
    }
    md.groups[kMobileGroups - 1] = 0;
    md.group_flags[kMobileGroups - 1] = 0;
    Trace("Group %u moved to the front", id);
    break;
  }
  // The last slot is overwritten: after a removal it is the zero slot just freed, otherwise it
  // holds the oldest entry.
  for (std::size_t j = kMobileGroups - 1; j > 0; --j) {
    md.groups[j] = md.groups[j - 1];
    md.group_flags[j] = md.group_flags[j - 1];
  }
  md.groups[0] = id;
  md.group_flags[0] = used;
}

}  // namespace bowline
