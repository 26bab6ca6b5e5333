#include "stacks/halyard/layer3/group_list.h"

#include <algorithm>
#include <cstring>

namespace halyard::l3 {

namespace {

enum Trace : std::uint16_t {
  kAllGroupsAttach = 0x0B20,
  kEntry,
  kNoFreeInstance,
  kStored,
  kDeselected,
  kRemoved,
  kEnd,
  kBackground,
  kBackgroundEnd,
  kDetachAll,
  kReportResponse,
  kSelectedFirst,
};

constexpr std::uint32_t kGssiMask = 0xFFFFFF;
// EN 300 392-2 16.10.4: 3 = attachment for next location update required.
constexpr std::uint32_t kAttachmentLifetime = 3;

std::uint32_t GroupAddress(const GroupIdentityUplink& e) { return e.AddressType == 2 ? e.VisitorGssi : e.Gssi; }

GroupIdentityUplink UplinkEntry(const StructTetraDllSap& r, std::size_t at) {
  return {W(r, at), W(r, at + 1), W(r, at + 2), W(r, at + 3), W(r, at + 4), W(r, at + 5), W(r, at + 6)};
}

void PutDownlink(StructTetraDllSap& r, std::size_t at, const GroupIdentityDownlink& e) {
  std::memcpy(&W(r, at), &e, sizeof e);
}

}  // namespace

int CGroupList::Find(const StructMsInstance& instance, std::uint32_t gssi) const {
  const std::size_t count = std::min<std::size_t>(instance.GroupCount, kMaxGroups);
  for (std::size_t i = 0; i < count; ++i) {
    if (instance.Groups[i] == gssi) return static_cast<int>(i);
  }
  return -1;
}

void CGroupList::RemoveAt(StructMsInstance& instance, std::size_t index) {
  const std::size_t count = std::min<std::size_t>(instance.GroupCount, kMaxGroups);
  for (std::size_t i = index; i + 1 < count; ++i) {
    instance.Groups[i] = instance.Groups[i + 1];
    instance.ClassOfUsage[i] = instance.ClassOfUsage[i + 1];
  }
  instance.Groups[count - 1] = 0;
  instance.ClassOfUsage[count - 1] = 0;
  instance.GroupCount = static_cast<std::uint8_t>(count - 1);
  if (log_) log_->Values(kRemoved, static_cast<std::uint32_t>(index), instance.GroupCount);
}

bool CGroupList::Raw_DetachAttachGroup(StructMsInstance& instance, const GroupIdentityUplink& entry,
                                       GroupIdentityDownlink& result) {
  const std::uint32_t g = GroupAddress(entry);
  const bool all_groups = entry.AttachDetach == 0 && g == kAllGroupsAddress;
  if (all_groups && log_) log_->Value(kAllGroupsAttach, g);
  bool detach = entry.AttachDetach != 0 || all_groups;
  if (log_) log_->Values(kEntry, entry.AttachDetach, entry.ClassOfUsage, entry.AddressType, g);

  result = {all_groups ? 1u : entry.AttachDetach, kAttachmentLifetime, entry.ClassOfUsage, 3,
            entry.AddressType, entry.Gssi, entry.Extension, entry.VisitorGssi};

  bool value = true;
  if (settings_ != nullptr) {
    for (const std::uint32_t cfg : settings_->ExtGroupCfg) {
      if ((cfg & kGssiMask) == 0 || (cfg & kGssiMask) != g) continue;
      value = false;
      if ((cfg >> 24 & 1) != 0) {
        result.AttachDetach = 1;
        result.DetachmentDownlink = cfg >> 25 & 3;
        detach = true;
      } else {
        result.ClassOfUsage = cfg >> 25 & 7;
      }
      break;
    }
  }

  const int found = Find(instance, g);
  if (!detach) {
    if (found < 0 && instance.GroupCount >= kMaxGroups) {
      if (log_) log_->Text(kNoFreeInstance, "~#-Raw_DetachAttachGroup(): Failed, no free instance");
      result.AttachDetach = 1;
      result.DetachmentDownlink = 1;
    } else {
      const std::size_t index = found >= 0 ? static_cast<std::size_t>(found) : instance.GroupCount;
      instance.Groups[index] = g;
      instance.ClassOfUsage[index] = static_cast<std::uint8_t>(result.ClassOfUsage);
      instance.GroupCount = static_cast<std::uint8_t>(std::max<std::size_t>(instance.GroupCount, index + 1));
      if (log_) log_->Values(kStored, static_cast<std::uint32_t>(index), g, result.ClassOfUsage, instance.GroupCount);
      if (entry.ClassOfUsage == kClassOfUsageSelected) {
        // One selected group only: the others fall back to class of usage 2.
        for (std::size_t i = 0; i < instance.GroupCount; ++i) {
          if (i != index && instance.ClassOfUsage[i] == kClassOfUsageSelected) {
            instance.ClassOfUsage[i] = 1;
            if (log_) log_->Value(kDeselected, instance.Groups[i]);
          }
        }
      }
    }
  } else if (found >= 0) {
    RemoveAt(instance, static_cast<std::size_t>(found));
  }
  Raw_DetachAttachGroup_Add_BkGroup(instance);
  if (log_) log_->Text(kEnd, "~#-Raw_DetachAttachGroup()");
  return value;
}

void CGroupList::Raw_DetachAttachGroup_Remove(StructMsInstance& instance, std::uint32_t gssi) {
  const int found = Find(instance, gssi);
  if (found >= 0) {
    if (log_) log_->Value(kRemoved, gssi);
    RemoveAt(instance, static_cast<std::size_t>(found));
  }
  if (gssi == instance.BackgroundGroup) instance.BackgroundGroup = 0;
}

void CGroupList::Raw_DetachAttachGroup_Add_BkGroup(StructMsInstance& instance) {
  const std::uint32_t b = settings_ != nullptr ? settings_->AddCou8Group & kGssiMask : 0;
  if (b != 0) {
    if (instance.BackgroundGroup != 0 && instance.BackgroundGroup != b) {
      Raw_DetachAttachGroup_Remove(instance, instance.BackgroundGroup);
    }
    const int at = instance.BackgroundGroup != 0 ? Find(instance, instance.BackgroundGroup) : -1;
    if (at >= 0 && at + 1 == instance.GroupCount) {
      if (log_) log_->Text(kBackgroundEnd, "~#-Raw_DetachAttachGroup_Add_BkGroup(): End");
      return;
    }
    if (at >= 0) RemoveAt(instance, static_cast<std::size_t>(at));
    if (instance.GroupCount < kMaxGroups) {
      instance.Groups[instance.GroupCount] = b;
      instance.ClassOfUsage[instance.GroupCount] = kClassOfUsageBackground;
      ++instance.GroupCount;
      instance.BackgroundGroup = b;
      if (log_) log_->Values(kBackground, b, instance.GroupCount);
    }
  } else if (instance.BackgroundGroup != 0) {
    if (log_) log_->Value(kBackground, instance.BackgroundGroup);
    Raw_DetachAttachGroup_Remove(instance, instance.BackgroundGroup);
  }
  if (log_) log_->Text(kBackgroundEnd, "~#-Raw_DetachAttachGroup_Add_BkGroup(): End");
}

void CGroupList::Raw_Handle_GroupAttachDetach(StructMsInstance& instance, const StructTetraDllSap& indication,
                                              std::array<GroupIdentityDownlink, kMaxGroupResults>& results,
                                              std::uint8_t& result_count, StructTetraDllSap& ack) {
  if (W(indication, 2) == 1) {
    if (log_) log_->Text(kDetachAll, "Detach all groups");
    instance.GroupCount = 0;
  }
  if (Flag(indication, 3)) {
    if (log_) log_->Text(kReportResponse, "GroupReportResponsePresent");
    instance.GroupCount = 0;
  }
  if (instance.GroupCount == 0) Raw_DetachAttachGroup_Add_BkGroup(instance);

  bool group_flag = false;
  std::size_t entries = 0;
  if (Flag(indication, 5)) {
    results.fill({});
    entries = std::min<std::size_t>(W(indication, 6), kMaxGroupResults);
    for (std::size_t k = 0; k < entries; ++k) {
      if (!Raw_DetachAttachGroup(instance, UplinkEntry(indication, 7 + 7 * k), results[k])) group_flag = true;
    }
    result_count = static_cast<std::uint8_t>(entries);
  }

  std::memset(&ack, 0, sizeof ack);
  ack.ulType = TETRA_D_ATTACH_DETACH_GROUP_IDENTITY_ACK_REQUEST;
  W(ack, 1) = group_flag ? 1 : 0;
  std::size_t count = 0;
  auto selected = [&](std::uint32_t g) {
    const int at = Find(instance, g);
    return at >= 0 && instance.ClassOfUsage[at] == kClassOfUsageSelected;
  };
  for (std::size_t k = 0; k < entries; ++k) {
    const GroupIdentityUplink e = UplinkEntry(indication, 7 + 7 * k);
    if (!selected(GroupAddress(e))) continue;
    PutDownlink(ack, 4, {0, kAttachmentLifetime, kClassOfUsageSelected, 0, e.AddressType, e.Gssi, e.Extension,
                         e.VisitorGssi});
    if (log_) log_->Value(kSelectedFirst, e.Gssi);
    count = 1;
    break;
  }
  if (group_flag) {
    for (std::size_t k = 0; k < entries && count < kMaxGroupResults; ++k) {
      const GroupIdentityDownlink& r = results[k];
      if (selected(r.AddressType == 2 ? r.VisitorGssi : r.Gssi)) continue;
      PutDownlink(ack, 4 + 8 * count, r);
      ++count;
    }
  }
  W(ack, 2) = count > 0 ? 1 : 0;
  W(ack, 3) = static_cast<std::uint32_t>(count);
}

}  // namespace halyard::l3
