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
#include "stacks/halyard/layer3/sds_text.h"
#include "stacks/halyard/layer3/tetra_sap.h"

namespace halyard::l3 {
namespace {

// Words of the requests (from ulVersion).
constexpr std::size_t kVersion = 0, kHandle = 1;
constexpr std::size_t kAssignDeAssign = 2, kGssi = 3, kNameScheme = 4, kNameLength = 5, kName = 6;

constexpr std::uint32_t kFailed = 2;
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

}  // namespace

void CBsSimpleL3::Raw_SL3_Handle_ApiMsg_CmdRegReq(const std::uint32_t* words) {
  if (m_pstInstance == nullptr) return;
  const std::uint32_t handle = words[kHandle];
  TraceValues(words[kVersion], handle, 0, 0);
  std::uint8_t mask = 0;
  std::uint8_t key = 0;
  StructMsInstance* ms = Raw_SL3_Handle_ApiMsg_GetDest(mask, key, 0);
  if (ms == nullptr) {
    TraceText("Raw_SL3_Handle_ApiMsg_CmdRegReq(): Unknown instance");
    Raw_SL3_GenerateStatus_AddResult(UserRequest_CommandRegistration, handle, kFailed);
    return;
  }
  if (!Raw_Instance_CommandRegistrationRequest(*ms, HighestSlot(mask))) {
    TraceText("Raw_SL3_Handle_ApiMsg_CmdRegReq(): Raw_Instance_CommandRegistrationRequest failed");
    Raw_SL3_GenerateStatus_AddResult(UserRequest_CommandRegistration, handle, kFailed);
    return;
  }
  if (Handlers().Requests().Raw_SL3_NewPendingUserRequest(UserRequest_CommandRegistration, handle, ms) == nullptr) {
    Raw_SL3_GenerateStatus_AddResult(UserRequest_CommandRegistration, handle, kFailed);
    return;
  }
  ms->PendingActionHandle = ms->LastRequestHandle;
  TraceValue(ms->PendingActionHandle);
}

void CBsSimpleL3::Raw_SL3_Handle_ApiMsg_PageReq(const std::uint32_t* words) {
  if (m_pstInstance == nullptr) return;
  const std::uint32_t handle = words[kHandle];
  TraceValues(words[kVersion], handle, 0, 0);
  std::uint8_t mask = 0;
  std::uint8_t key = 0;
  StructMsInstance* ms = Raw_SL3_Handle_ApiMsg_GetDest(mask, key, 0);
  if (ms == nullptr) {
    TraceText("Raw_SL3_Handle_ApiMsg_PageReq(): Unknown instance");
    Raw_SL3_GenerateStatus_AddResult(UserRequest_Page, handle, kFailed);
    return;
  }
  if (key != 0) Handlers().Aie_ProvideKeyForAddress(ms->Address.Ssi, false);
  StructTetraDllSap& q = NewRequest(TETRA_D_MM_STATUS_REQUEST);
  W(q, 1) = kMmStatusPage;
  W(q, 2) = 0;
  W(q, 3) = 0;
  if (!Raw_BuildL2Msg(*ms, LowestSlot(mask))) {
    TraceText("Raw_SL3_Handle_ApiMsg_PageReq(): Can not send");
    Raw_SL3_GenerateStatus_AddResult(UserRequest_Page, handle, kFailed);
    return;
  }
  const std::uint32_t number = LastMessageNumber();
  if (Handlers().Requests().Raw_SL3_NewPendingUserRequest(UserRequest_Page, handle, ms) == nullptr) {
    Raw_SL3_GenerateStatus_AddResult(UserRequest_Page, handle, kFailed);
    return;
  }
  ms->PendingActionHandle = number;
  TraceValue(number);
}

void CBsSimpleL3::Raw_SL3_Handle_ApiMsg_DgnaReq(const std::uint32_t* words) {
  if (m_pstInstance == nullptr) return;
  const std::uint32_t handle = words[kHandle];
  const std::uint32_t operation = words[kAssignDeAssign];
  const std::uint32_t gssi = words[kGssi];
  TraceValues(handle, operation, gssi, 0);
  const auto fail = [&](const char* text) {
    if (text != nullptr) TraceText(text);
    Raw_SL3_GenerateStatus_AddResult(UserRequest_Dgna, handle, kFailed);
  };
  std::uint8_t mask = 0;
  std::uint8_t key = 0;
  StructMsInstance* ms = Raw_SL3_Handle_ApiMsg_GetDest(mask, key, 0);
  if (ms == nullptr) return fail("Raw_SL3_Handle_ApiMsg_DgnaReq(): Unknown instance");
  const std::uint8_t timeslot = LowestSlot(mask);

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
  StructPendingUserRequest* pending = Handlers().Requests().Raw_SL3_NewPendingUserRequest(UserRequest_Dgna, handle, ms);
  if (pending == nullptr) return fail(nullptr);
  pending->RequestData[kDataSsi] = ms->Address.Ssi;
  pending->RequestData[kDataOperation] = operation;
  pending->RequestData[kDataGssi] = gssi;
  pending->RequestData[kDataClassOfUsage] = kAssignedClassOfUsage;
  ms->PendingActionHandle = number;
  TraceValue(number);
}

}  // namespace halyard::l3
