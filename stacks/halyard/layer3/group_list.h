// The talk groups a registered mobile listens to: the group list of its
// StructMsInstance kept up to date from U-ATTACH/DETACH GROUP IDENTITY and
// the group identity location demand of a registration, with the
// configuration's accepted and refused groups and the background-scanning
// group forced on every mobile; and the D-ATTACH/DETACH GROUP IDENTITY ACK
// that answers the mobile (EN 300 392-2 16.9.2.1, 16.10.22, 16.10.23).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "stacks/halyard/layer3/l3_log.h"
#include "stacks/halyard/layer3/ms_instance.h"
#include "stacks/halyard/layer3/tetra_sap.h"
#include "stacks/halyard/shell/cfg_data.h"

namespace halyard::l3 {

inline constexpr std::size_t kMaxGroups = 32;
inline constexpr std::size_t kMaxGroupResults = 63;
inline constexpr std::uint32_t kAllGroupsAddress = 0xFFFFFF;
inline constexpr std::uint8_t kClassOfUsageSelected = 4;  // class of usage 5 on the air coding 4
inline constexpr std::uint8_t kClassOfUsageBackground = 7;  // class of usage 8

// A group identity uplink entry as the analyser gives it (7 words).
struct GroupIdentityUplink {
  std::uint32_t AttachDetach;  // 0 attach, 1 detach
  std::uint32_t ClassOfUsage;
  std::uint32_t DetachmentUplink;
  std::uint32_t AddressType;  // 0 GSSI, 1 with extension, 2 visitor GSSI, 3 both
  std::uint32_t Gssi;
  std::uint32_t Extension;
  std::uint32_t VisitorGssi;
};
static_assert(sizeof(GroupIdentityUplink) == 28);

// A group identity downlink entry in the writers' layout (8 words).
struct GroupIdentityDownlink {
  std::uint32_t AttachDetach;
  std::uint32_t AttachmentLifetime;
  std::uint32_t ClassOfUsage;
  std::uint32_t DetachmentDownlink;
  std::uint32_t AddressType;
  std::uint32_t Gssi;
  std::uint32_t Extension;
  std::uint32_t VisitorGssi;
};
static_assert(sizeof(GroupIdentityDownlink) == 32);

// The `[GROUP_CFG]` settings the group handling reads.
struct GroupSettings {
  std::uint32_t AddCou8Group = 0;  // background group given to every mobile, 0 none
  // Bits 0-23 the GSSI (0 no entry); bit 24 refuse; refused: bits 25-26 the
  // detachment downlink; accepted: bits 25-27 the class of usage.
  std::array<std::uint32_t, 8> ExtGroupCfg{};
};

// The `[GROUP_CFG]` settings of a configuration; all 0 without one.
GroupSettings GroupSettingsOf(const StructCfgData* cfg);

class CGroupList {
 public:
  CGroupList(const GroupSettings* settings, const L3Log* log) : settings_(settings), log_(log) {}

  // Applies one entry to the list and fills its answer; false when the
  // group is one of the configured ones (the answer's accept/reject flag is
  // then set by the caller).
  bool Raw_DetachAttachGroup(StructMsInstance& instance, const GroupIdentityUplink& entry,
                             GroupIdentityDownlink& result);
  void Raw_DetachAttachGroup_Remove(StructMsInstance& instance, std::uint32_t gssi);
  void Raw_DetachAttachGroup_Add_BkGroup(StructMsInstance& instance);

  // The handling of a TETRA_GROUP_ATTACH_DETACH_INDICATION of a known
  // mobile: its list updated, `ack` filled with the
  // TETRA_D_ATTACH_DETACH_GROUP_IDENTITY_ACK_REQUEST to send back, and
  // `results` (63 entries) with one answer per uplink entry.
  void Raw_Handle_GroupAttachDetach(StructMsInstance& instance, const StructTetraDllSap& indication,
                                    std::array<GroupIdentityDownlink, kMaxGroupResults>& results,
                                    std::uint8_t& result_count, StructTetraDllSap& ack);

 private:
  int Find(const StructMsInstance& instance, std::uint32_t gssi) const;
  void RemoveAt(StructMsInstance& instance, std::size_t index);

  const GroupSettings* settings_;
  const L3Log* log_;
};

}  // namespace halyard::l3
