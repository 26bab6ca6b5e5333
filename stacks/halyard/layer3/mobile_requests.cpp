// The front end's requests that act on the mobile the status record shows:
// a command to register again (D-LOCATION UPDATE COMMAND), a page that
// proves the mobile reachable (D-MM STATUS, delivered by the link layer),
// and the assignment or withdrawal of one group over the air (SS-DGNA in
// D-FACILITY). Each leaves a pending front-end request, or reports its
// failure at once.
#include <algorithm>
#include <array>
#include <cstring>

#include "stacks/halyard/layer3/bs_simple_l3.h"
#include "stacks/halyard/layer3/l3_handlers.h"
#include "stacks/halyard/layer3/pending_user_requests.h"
#include "stacks/halyard/layer3/sds_text.h"
#include "stacks/halyard/layer3/tetra_sap.h"

namespace halyard::l3 {
namespace {

// Words of the requests (from ulVersion).
constexpr std::size_t kVersion = 0, kHandle = 1;
constexpr std::size_t kAssignDeAssign = 2, kGssi = 3, kNameScheme = 4, kNameLength = 5, kName = 6;

constexpr std::uint32_t kAssign = 1, kDeassign = 2;

// The page: a D-MM STATUS with status downlink 8 and both its fields 0. It
// asks nothing of the mobile; its delivery by the link layer proves the
// mobile reachable.
constexpr std::uint32_t kMmStatusPage = 8;

// The group entry of an assignment (26 words from word 2) and the one-bit
// field behind the entries.
constexpr std::size_t kEntry = 2;
constexpr std::size_t kEntryGssi = 0, kEntryLifetimeField = 3, kEntryLifetimePresent = 4, kEntryLifetime = 5,
                      kEntryNamePresent = 6, kEntryNameScheme = 7, kEntryNameCount = 8;
constexpr std::size_t kAssignTrailer = 808, kDeassignTrailer = 95;
constexpr std::size_t kNameChars = 15;
constexpr std::uint32_t kSchemeUcs2 = 26;

// Pending request data of a group assignment.
enum DgnaData : std::size_t { kDataSsi = 0, kDataOperation = 1, kDataGssi = 2, kDataClassOfUsage = 3 };
// The class of usage an accepted assigned group is attached with: the
// selected group.
constexpr std::uint32_t kAssignedClassOfUsage = 4;

std::uint8_t HighestSlot(std::uint8_t mask) {
  for (std::uint8_t ts = 4; ts-- > 0;) {
    if ((mask & (1u << ts)) != 0) return ts;
  }
  return 0;
}

std::uint8_t LowestSlot(std::uint8_t mask) {
  for (std::uint8_t ts = 0; ts < 4; ++ts) {
    if ((mask & (1u << ts)) != 0) return ts;
  }
  return 0;
}

// The name's 16-bit characters, from the high half of the entry's count word.
void PutNameCharacter(StructTetraDllSap& q, std::size_t index, std::uint16_t value) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(&q);
  std::memcpy(bytes + 4 * (kEntry + kEntryNameCount) + 2 + 2 * index, &value, sizeof value);
}

// A request to the mobile the status record shows: the mobile with the
// timeslot mask and key it is reached with; `ms` null when it is unknown.
struct Addressee {
  StructMsInstance* ms = nullptr;
  std::uint8_t mask = 0;
  std::uint8_t key = 0;
};

Addressee FindAddressee(CBsSimpleL3& l3) {
  Addressee a;
  a.ms = l3.Raw_SL3_Handle_ApiMsg_GetDest(a.mask, a.key, 0);
  return a;
}

// The request of `kind` failed: `text` (when given) traced and its result
// reported to the front end at once.
void FailRequest(CBsSimpleL3& l3, std::uint8_t kind, std::uint32_t handle, const char* text) {
  if (text != nullptr) l3.TraceText(text);
  l3.Raw_SL3_GenerateStatus_AddResult(kind, handle, UserResult_Failed);
}

// The request's pending record, waiting on the mobile; null, the failure
// reported, when none is free.
StructPendingUserRequest* PendRequest(CBsSimpleL3& l3, std::uint8_t kind, std::uint32_t handle, StructMsInstance& ms) {
  StructPendingUserRequest* pending = l3.Handlers().Requests().Raw_SL3_NewPendingUserRequest(kind, handle, &ms);
  if (pending == nullptr) FailRequest(l3, kind, handle, nullptr);
  return pending;
}

}  // namespace

void CBsSimpleL3::Raw_SL3_Handle_ApiMsg_CmdRegReq(const std::uint32_t* words) {
  if (m_pstInstance == nullptr) return;
  const std::uint32_t handle = words[kHandle];
  TraceValues(words[kVersion], handle, 0, 0);
  const auto fail = [&](const char* text) { FailRequest(*this, UserRequest_CommandRegistration, handle, text); };
  const Addressee to = FindAddressee(*this);
  if (to.ms == nullptr) return fail("Raw_SL3_Handle_ApiMsg_CmdRegReq(): Unknown instance");
  if (!Raw_Instance_CommandRegistrationRequest(*to.ms, HighestSlot(to.mask))) {
    return fail("Raw_SL3_Handle_ApiMsg_CmdRegReq(): Raw_Instance_CommandRegistrationRequest failed");
  }
  if (PendRequest(*this, UserRequest_CommandRegistration, handle, *to.ms) == nullptr) return;
  to.ms->PendingActionHandle = to.ms->LastRequestHandle;
  TraceValue(to.ms->PendingActionHandle);
}

void CBsSimpleL3::Raw_SL3_Handle_ApiMsg_PageReq(const std::uint32_t* words) {
  if (m_pstInstance == nullptr) return;
  const std::uint32_t handle = words[kHandle];
  TraceValues(words[kVersion], handle, 0, 0);
  const auto fail = [&](const char* text) { FailRequest(*this, UserRequest_Page, handle, text); };
  const Addressee to = FindAddressee(*this);
  if (to.ms == nullptr) return fail("Raw_SL3_Handle_ApiMsg_PageReq(): Unknown instance");
  StructMsInstance* ms = to.ms;
  if (to.key != 0) Handlers().Aie_ProvideKeyForAddress(ms->Address.Ssi, false);
  StructTetraDllSap& q = NewRequest(TETRA_D_MM_STATUS_REQUEST);
  W(q, 1) = kMmStatusPage;
  W(q, 2) = 0;
  W(q, 3) = 0;
  if (!Raw_BuildL2Msg(*ms, LowestSlot(to.mask))) return fail("Raw_SL3_Handle_ApiMsg_PageReq(): Can not send");
  const std::uint32_t number = LastMessageNumber();
  if (PendRequest(*this, UserRequest_Page, handle, *ms) == nullptr) return;
  ms->PendingActionHandle = number;
  TraceValue(number);
}

void CBsSimpleL3::Raw_SL3_Handle_ApiMsg_DgnaReq(const std::uint32_t* words) {
  if (m_pstInstance == nullptr) return;
  const std::uint32_t handle = words[kHandle];
  const std::uint32_t operation = words[kAssignDeAssign];
  const std::uint32_t gssi = words[kGssi];
  TraceValues(handle, operation, gssi, 0);
  const auto fail = [&](const char* text) { FailRequest(*this, UserRequest_Dgna, handle, text); };
  const Addressee to = FindAddressee(*this);
  StructMsInstance* ms = to.ms;
  if (ms == nullptr) return fail("Raw_SL3_Handle_ApiMsg_DgnaReq(): Unknown instance");
  const std::uint8_t timeslot = LowestSlot(to.mask);

  if (operation == kAssign) {
    StructTetraDllSap& q = NewRequest(TETRA_DGNA_ASSIGN_REQUEST);
    W(q, 1) = 1;
    W(q, kEntry + kEntryGssi) = gssi;
    W(q, kEntry + kEntryLifetimeField) = 2;
    W(q, kEntry + kEntryLifetimePresent) = 1;
    W(q, kEntry + kEntryLifetime) = 4;
    W(q, kAssignTrailer) = 1;
    const std::uint32_t length = words[kNameLength];
    if (length != 0) {
      const std::uint32_t scheme = words[kNameScheme];
      TraceValue(scheme);
      const std::uint32_t asked = std::min<std::uint32_t>(length, kNameChars);
      std::array<std::uint16_t, kNameChars> name{};
      std::uint32_t count = 0;
      if (scheme == kSchemeUcs2) {
        count = asked;
        for (std::uint32_t i = 0; i < count; ++i) name[i] = static_cast<std::uint16_t>(words[kName + i] & 0xFFFF);
      } else {
        std::array<std::uint8_t, kSdsMaxTextChars> coded{};
        std::uint32_t replaced = 0;
        std::uint32_t converted = 0;
        if (!Raw_SL3_ConvertText(scheme, asked, words + kName, coded.data(), replaced, converted)) {
          return fail("Raw_SL3_Handle_ApiMsg_DgnaReq(): Text conversion failed");
        }
        count = std::min<std::uint32_t>(converted, kNameChars);
        for (std::uint32_t i = 0; i < count; ++i) name[i] = coded[i];
      }
      W(q, kEntry + kEntryNamePresent) = 1;
      W(q, kEntry + kEntryNameScheme) = scheme & 0x7F;
      W(q, kEntry + kEntryNameCount) = count;
      for (std::uint32_t i = 0; i < count; ++i) {
        TraceValue(name[i]);
        PutNameCharacter(q, i, name[i]);
      }
    }
  } else if (operation == kDeassign) {
    StructTetraDllSap& q = NewRequest(TETRA_DGNA_DEASSIGN_REQUEST);
    W(q, 1) = 1;
    W(q, kEntry + kEntryGssi) = gssi;
    W(q, kDeassignTrailer) = 1;
  } else {
    return fail("Raw_SL3_Handle_ApiMsg_DgnaReq(): ulAssignDeAssign unknown");
  }

  if (ms->SecurityState != 1) Handlers().Aie_ProvideKeyForAddress(ms->Address.Ssi, false);
  if (!Raw_BuildL2Msg(*ms, timeslot)) return fail("Raw_SL3_Handle_ApiMsg_DgnaReq(): Can not send");
  const std::uint32_t number = LastMessageNumber();
  StructPendingUserRequest* pending = PendRequest(*this, UserRequest_Dgna, handle, *ms);
  if (pending == nullptr) return;
  pending->RequestData[kDataSsi] = ms->Address.Ssi;
  pending->RequestData[kDataOperation] = operation;
  pending->RequestData[kDataGssi] = gssi;
  pending->RequestData[kDataClassOfUsage] = kAssignedClassOfUsage;
  ms->PendingActionHandle = number;
  TraceValue(number);
}

}  // namespace halyard::l3
