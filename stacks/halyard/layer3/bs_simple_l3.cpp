// The layer-3 object: attach, callbacks, dispatch of the upper MAC's
// messages and of the front end's requests, the synchronisation gate's end,
// the downlink messages to the upper MAC and the hooks.
#include "stacks/halyard/layer3/bs_simple_l3.h"

#include "stacks/halyard/layer3/l3_handlers.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/random.h"

namespace halyard::l3 {
namespace {

// Pairs a request type with its printable name. kApiNames is also the set of request types
// Dispatch accepts: a type missing from it gets nullptr from ApiNameOf and is ignored.
struct ApiName {
  std::uint32_t type;
  const char* name;
};
constexpr ApiName kApiNames[] = {
    {TETRA_BROADCAST_DATA_REQUEST, "TETRA_BROADCAST_DATA_REQUEST"},
    {SIMPLE_L3_CONFIG_MESSAGE, "SIMPLE_L3_CONFIG_MESSAGE"},
    {SIMPLE_L3_COMMAND_REGISTRATION_REQUEST, "SIMPLE_L3_COMMAND_REGISTRATION_REQUEST"},
    {SIMPLE_L3_PAGE_REQUEST, "SIMPLE_L3_PAGE_REQUEST"},
    {SIMPLE_L3_SDS_REQUEST, "SIMPLE_L3_SDS_REQUEST"},
    {SIMPLE_L3_DGNA_REQUEST, "SIMPLE_L3_DGNA_REQUEST"},
    {SIMPLE_L3_VOICE_CALL_REQUEST, "SIMPLE_L3_VOICE_CALL_REQUEST"},
    {SIMPLE_L3_VOICE_CALL_TX_REQUEST, "SIMPLE_L3_VOICE_CALL_TX_REQUEST"},
    {SIMPLE_L3_DTMF_REQUEST, "SIMPLE_L3_DTMF_REQUEST"},
    {SIMPLE_L3_DNWRK_REQUEST, "SIMPLE_L3_DNWRK_REQUEST"},
};

// Linear search that returns the first matching row, so the order of kApiNames does not matter. An
// unknown type gives nullptr.
const char* ApiNameOf(std::uint32_t type) {
  for (const ApiName& row : kApiNames) {
    if (row.type == type) return row.name;
  }
  return nullptr;
}

// Seconds since the Unix epoch. Integer division truncates, so 1999 ms gives 1 s.
std::int64_t WallClock() { return plat::UnixTimeMs() / 1000; }

// Writes the header byte-for-byte at kL2HeaderAt inside the message's raw bytes; memcpy makes no
// assumption about the alignment of that offset.
void PutHeader(StructBsTetraMsg& message, const StructL2Header& header) {
  std::memcpy(reinterpret_cast<std::uint8_t*>(&message) + kL2HeaderAt, &header, sizeof header);
}

}  // namespace

// The clock defaults to WallClock, and the mobile table built in SetExternalInstanceData reads it
// through now_s_. The start time is set one hour past the current second and seeds the 15-bit
// random generator, so the random seed and the SDS TL reference drawn below both depend on it.
// Each SetRequestHandler call stores into slot type-1000, and a type outside the table is silently
// dropped.
CBsSimpleL3::CBsSimpleL3() : now_s_(WallClock) {
  m_StartTime = now_s_() + 3600;
  m_StatusLock = plat::NamedSemaphore::Create("", 1, 100);
  m_CfgLock = plat::NamedSemaphore::Create("", 1, 100);
  plat::SeedRand15(static_cast<std::uint32_t>(m_StartTime));
  m_stOwnStatus.ulVersion = 1;
  m_stOwnStatus.ulWorkState = 0;
  m_ucRandomSeed = static_cast<std::uint8_t>(plat::Rand15());
  m_pKeyTables = std::make_unique<keystore::StructAieKeyTable>();
  // The key tables start zeroed, and the destructor zeroes them again before release so key
  // material is not left in freed memory.
  std::memset(m_pKeyTables.get(), 0, sizeof *m_pKeyTables);
  handlers_ = std::make_unique<CL3Handlers>(*this);
  SetIndicationHandler(TETRA_SDS_DATA_INDICATION, [](CBsSimpleL3& l3) { l3.Raw_Handle_SdsDataIndication(); });
  SetIndicationHandler(TETRA_STATUS_SDS_INDICATION, [](CBsSimpleL3& l3) { l3.Raw_Handle_SdsStatusIndication(); });
  SetRequestHandler(SIMPLE_L3_SDS_REQUEST,
                    [](CBsSimpleL3& l3, const std::uint32_t* words) { l3.Raw_SL3_Handle_ApiMsg_SdsReq(words); });
  SetRequestHandler(SIMPLE_L3_COMMAND_REGISTRATION_REQUEST,
                    [](CBsSimpleL3& l3, const std::uint32_t* words) { l3.Raw_SL3_Handle_ApiMsg_CmdRegReq(words); });
  SetRequestHandler(SIMPLE_L3_PAGE_REQUEST,
                    [](CBsSimpleL3& l3, const std::uint32_t* words) { l3.Raw_SL3_Handle_ApiMsg_PageReq(words); });
  SetRequestHandler(SIMPLE_L3_DGNA_REQUEST,
                    [](CBsSimpleL3& l3, const std::uint32_t* words) { l3.Raw_SL3_Handle_ApiMsg_DgnaReq(words); });
  SetIndicationHandler(TETRA_DGNA_ASSIGN_CONFIRM, [](CBsSimpleL3& l3) { l3.Raw_Handle_DgnaAssignConfirm(); });
  SetIndicationHandler(TETRA_DGNA_DEASSIGN_CONFIRM, [](CBsSimpleL3& l3) { l3.Raw_Handle_DgnaDeassignConfirm(); });
  m_ucSdsTlReference = static_cast<std::uint8_t>(plat::Rand15());
  SetRequestHandler(SIMPLE_L3_VOICE_CALL_REQUEST,
                    [](CBsSimpleL3& l3, const std::uint32_t* words) { l3.Raw_SL3_Handle_ApiMsg_CallReq(words); });
  SetRequestHandler(SIMPLE_L3_VOICE_CALL_TX_REQUEST,
                    [](CBsSimpleL3& l3, const std::uint32_t* words) { l3.Raw_SL3_Handle_ApiMsg_CallTxReq(words); });
  SetRequestHandler(SIMPLE_L3_DTMF_REQUEST,
                    [](CBsSimpleL3& l3, const std::uint32_t* words) { l3.Raw_SL3_Handle_ApiMsg_DtmfReq(words); });
}

CBsSimpleL3::~CBsSimpleL3() {
  if (m_pKeyTables != nullptr) std::memset(m_pKeyTables.get(), 0, sizeof *m_pKeyTables);
  // The instance record belongs to the shell (it arrives in SetExternalInstanceData), so it is
  // only forgotten here, not freed.
  m_pstInstance = nullptr;
}

// ---- Trace ------------------------------------------------------------------

void CBsSimpleL3::TraceText(const char* text) const {
  // Both sinks are optional: the trace ring gets the text only when attached, and the observer
  // only when set.
  if (trace_ != nullptr) stk::Trace_WriteText(kL3TraceText, text, trace_);
  if (text_observer_) text_observer_(text);
}

// Unlike TraceText, this counts the assertion, writes the record at once with WriteTextNow, and
// then calls save_token_ with save_context_ if one was given.
void CBsSimpleL3::Assertion(const char* text) {
  ++assertions_;
  if (trace_ != nullptr) stk::Trace_WriteTextNow(kL3TraceText, text, trace_);
  if (text_observer_) text_observer_(text);
  if (save_token_ != nullptr) save_token_(save_context_);
}

void CBsSimpleL3::TraceValue(std::uint32_t value) const {
  if (trace_ != nullptr) stk::Trace_WriteValue(kL3TraceValue, value, trace_);
}

void CBsSimpleL3::TraceValues(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) const {
  if (trace_ != nullptr) stk::Trace_WriteValues(kL3TraceValues, a, b, c, d, trace_);
}

// The text is "CB(<line>): <function>", cut by snprintf to kTextRecordMax characters plus its
// terminator.
void CBsSimpleL3::Raw_TraceCheckpoint(const char* function, std::uint32_t line) const {
  char text[stk::kTextRecordMax + 1];
  std::snprintf(text, sizeof text, "CB(%u): %s", line, function);
  if (trace_ != nullptr) stk::Trace_WriteTextNow(kL3TraceCheckpoint, text, trace_);
  if (text_observer_) text_observer_(text);
}

// ---- The shell's calls --------------------------------------------------------

void CBsSimpleL3::SetCfgData(StructCfgData* cfg) {
  // The pointer is swapped under the config lock, so TriggerNewCfg, which holds the same lock
  // while reading the data, never sees it change midway.
  LockCfg();
  m_pstCfgData = cfg;
  UnlockCfg();
  // Traces 1 when configuration is attached and 0 when it is detached.
  TraceValue(cfg != nullptr ? 1 : 0);
}

bool CBsSimpleL3::SetExternalInstanceData(void* instance_data) {
  TraceText("~#rSetExternalInstanceData()~#+");
  if (instance_data == nullptr) return false;
  std::uint32_t valid = 0;
  // memcpy reads the marker word without assuming alignment, because alignment is only checked on
  // the next line.
  std::memcpy(&valid, instance_data, sizeof valid);
  // The record is laid over the shell's bytes: it must be marked and aligned.
  if (valid != 1 || reinterpret_cast<std::uintptr_t>(instance_data) % alignof(StructSimpleL3Instance) != 0) {
    return false;
  }
  m_pstInstance = static_cast<StructSimpleL3Instance*>(instance_data);
  // The mobile table is built over the record's own mobile array, with this object as its event
  // sink and now_s_ as its clock. InitInstance then zeroes the whole record, that array included.
  mobiles_.emplace(m_pstInstance->astMsInstance, static_cast<MsTableEvents&>(*this), [this] { return now_s_(); });
  Raw_SL3_InitInstance();
  TraceText("~#-SetExternalInstanceData: End\n");
  return true;
}

void CBsSimpleL3::SetBsAieSupport(AieSupport* aie) {
  TraceText("~#rSetBsAieSupport()~#+");
  m_pAieSupport = aie;
  TraceText("~#-rSetBsAieSupport: End\n");
}

// Each callback is stored together with its context, and every send passes that context back
// unchanged.
void CBsSimpleL3::SetCallBackForLlc(L3LlcCallback callback, void* context) {
  TraceText("~#rSetCallBackForLlc()~#+");
  m_pLlcCallback = callback;
  m_pLlcContext = context;
  TraceText("~#-SetCallBackForLlc: End\n");
}

void CBsSimpleL3::SetCallBackForApi(ApiCallback callback, void* context) {
  TraceText("~#rSetCallBackForApi()~#+");
  m_pApiCallback = callback;
  m_pApiContext = context;
  TraceText("~#-SetCallBackForApi: End\n");
}

// When semaphore creation returned null, locking and unlocking do nothing.
void CBsSimpleL3::LockCfg() {
  if (m_CfgLock != nullptr) m_CfgLock->Wait();
}

void CBsSimpleL3::UnlockCfg() {
  if (m_CfgLock != nullptr) m_CfgLock->Release();
}

// Both key setters work on this object's key tables and report through its trace ring.
bool CBsSimpleL3::Aie_SetKeyData(const AieKeyRecord* key) {
  return keystore::Aie_SetKeyData(m_pKeyTables.get(), key, trace_);
}

bool CBsSimpleL3::Aie_SetMobileData(const AieMobileRecord* mobile) {
  return keystore::Aie_SetMobileData(m_pKeyTables.get(), mobile, trace_);
}

// The config lock is held for the whole call, including re-applying the stored configuration. Only
// the low four bits of ulMode select the mode; for example, 0x12 is compared as 0x2. The handler
// works from a copy of the stored record.
void CBsSimpleL3::TriggerNewCfg() {
  LockCfg();
  TraceText("~#rTriggerNewCfg()~#+");
  if (m_pstCfgData != nullptr) {
    TraceCfgData(*m_pstCfgData);
    // The stored configuration of the simplified interface again, with the
    // settings now in force; any other mode takes nothing from them.
    if (m_pstInstance != nullptr) {
      const StructSimpleL3Config working = m_pstInstance->stConfig;
      if ((working.ulMode & 0xF) == kConfigModeSimplified) {
        Raw_SL3_Handle_ConfigMessage(working, false);
      } else {
        TraceValue(working.ulMode);
      }
    }
  }
  TraceText("~#-TriggerNewCfg: End\n");
  UnlockCfg();
}

// Every numeric setting as a value record (its word number and value), and
// the two texts in 8-bit characters (Latin-1; '?' for any other) when they
// are not empty.
void CBsSimpleL3::TraceCfgData(const StructCfgData& cfg) const {
  // offset is the byte position of a UTF-16 text, units its length in 16-bit units, and max_bytes
  // a cap on the characters written out.
  struct TextSetting {
    std::size_t offset;
    std::size_t units;
    std::size_t max_bytes;
  };
  static constexpr TextSetting kTexts[] = {
      {offsetof(StructCfgData, VoiceCfg.DevicePhoneCallNumber), 24, 24},
      {offsetof(StructCfgData, FieldTracePro.Vur_stream_Ip), 64, 64},
  };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&cfg);
  // Skips every 32-bit word whose byte offset falls inside a text's 2*units bytes. For example, a
  // 24-unit text at offset 100 covers bytes 100 to 147, so words 25 to 36 are not traced as
  // numbers.
  for (std::size_t word = 0; word < kCfgWords; ++word) {
    bool text = false;
    for (const TextSetting& t : kTexts) text |= 4 * word >= t.offset && 4 * word < t.offset + 2 * t.units;
    if (text) continue;
    std::uint32_t value = 0;
    std::memcpy(&value, bytes + 4 * word, sizeof value);
    TraceValues(static_cast<std::uint32_t>(word), value, 0, 0);
  }
  for (const TextSetting& t : kTexts) {
    // 65 bytes hold up to 64 characters plus a terminator, and zero-initialising the buffer
    // guarantees the terminator.
    char out[65] = {};
    std::size_t n = 0;
    // Stops at the first zero unit or at the units or max_bytes limit, whichever comes first.
    for (; n < t.units && n < t.max_bytes; ++n) {
      char16_t c = 0;
      std::memcpy(&c, bytes + t.offset + 2 * n, sizeof c);
      if (c == 0) break;
      // Units below 0x100 pass through as Latin-1; others become '?', so 0x20AC is traced as '?'.
      out[n] = c < 0x100 ? static_cast<char>(c) : '?';
    }
    if (n != 0) TraceText(out);
  }
}

// ---- Record ---------------------------------------------------------------------

void CBsSimpleL3::Raw_SL3_InitInstance() {
  // The whole record is zeroed and then its marker is set back to 1, matching the check in
  // SetExternalInstanceData. The slot number is -1 until a kind-0 status indication sets it. The
  // four channels are numbered 0 to 3 after their timeslots, and the status block is generated
  // with initial T1 results.
  if (m_pstInstance == nullptr) return;
  StructSimpleL3Instance& r = *m_pstInstance;
  std::memset(&r, 0, sizeof r);
  r.ulValid = 1;
  r.lSlotNumber = -1;
  r.stShownMobile.Ssi = kNoMobile;
  r.ucT1State = 255;
  for (std::uint8_t i = 0; i < 4; ++i) r.astChannel[i].ChannelNumber = i;
  Raw_SL3_GenerateStatus();
  Raw_SL3_GenerateStatus_AddT1Results(200.0F, 200.0F, 200.0F);
}

// Refreshes the cell MCC/MNC and the group setting on every access, so the table always uses the
// current configuration. The group is masked to 24 bits (0x12345678 becomes 0x345678), and it is 0
// without configuration.
CMsTable& CBsSimpleL3::Mobiles() {
  CMsTable& table = *mobiles_;
  table.CellMcc = CellMcc();
  table.CellMnc = CellMnc();
  table.AddCou8Group =
      m_pstCfgData != nullptr ? static_cast<std::uint32_t>(m_pstCfgData->GroupCfg.AddCou8Group) & 0xFFFFFF : 0;
  return table;
}

// Caps the broadcast count at 3; a broadcast value of 5 gives 3. Timeslot selection takes a modulo
// of this plus one, giving slots 0 to 3.
std::uint32_t CBsSimpleL3::ScchCount() const {
  return std::min<std::uint32_t>(m_pstInstance->stBroadcast.NumbeOfCommonControlChannels, 3);
}

// An address of 0 matches nothing, and 0xFFFFFF matches every SSI.
bool CBsSimpleL3::MatchesMobileCfg(std::uint32_t ssi) const {
  if (m_pstCfgData == nullptr) return false;
  const auto address = static_cast<std::uint32_t>(m_pstCfgData->MobileCfg.MsAddress);
  return address != 0 && (address == ssi || address == 0xFFFFFF);
}

void CBsSimpleL3::Replaced(std::uint32_t old_ssi) { TraceValue(old_ssi); }

// The handlers hear of the removal first. A mobile in energy-saving mode is then sent a setup with
// mode 0 on its Scch, and its AIE links are dropped only while a record is attached.
void CBsSimpleL3::Removing(const StructMsInstance& instance) {
  TraceValue(instance.Address.Ssi);
  handlers_->OnRemoving(instance);
  if (instance.EnergySavingMode != 0) SendEnergySavingSetup(instance.Address.Ssi, 0, instance.Scch, 0xFFFFFFFF);
  if (m_pstInstance != nullptr) handlers_->Aie_DeleteMobileLinks(instance);
}

// ---- Sending --------------------------------------------------------------------

bool CBsSimpleL3::Raw_SL3_SendLlcMsg() {
  // Sends whatever is in stToUmac, so callers build the message there first. It returns false with
  // no record, with no callback, or when the callback refuses the message.
  if (m_pstInstance == nullptr) return false;
  if (m_pLlcCallback == nullptr) {
    TraceValue(m_pstInstance->stToUmac.ucType);
    return false;
  }
  // A ring that was full or not taken in time queued nothing: a failed send.
  if (!m_pLlcCallback(m_pstInstance->stToUmac, m_pLlcContext)) {
    TraceText("Raw_SL3_SendLlcMsg(): message not queued");
    return false;
  }
  return true;
}

// Same pattern as the LLC send, but for stRequest towards the front end.
bool CBsSimpleL3::Raw_SL3_SendApiMsg() {
  if (m_pstInstance == nullptr) return false;
  if (m_pApiCallback == nullptr) {
    TraceValue(m_pstInstance->stRequest.ulType);
    return false;
  }
  if (!m_pApiCallback(m_pstInstance->stRequest, m_pApiContext)) {
    TraceText("Raw_SL3_SendApiMsg(): indication not queued");
    return false;
  }
  return true;
}

// Reuses the record's single request buffer, so each call wipes the previous request's content.
// The caller fills it in, then FormatRequest reads it.
StructTetraDllSap& CBsSimpleL3::NewRequest(TetraDataType type) {
  StructTetraDllSap& request = m_pstInstance->stRequest;
  std::memset(&request, 0, sizeof request);
  request.ulType = type;
  return request;
}

// Reads the first 32-bit word of the L2 header in the outgoing message.
std::uint32_t CBsSimpleL3::LastMessageNumber() const {
  std::uint32_t number = 0;
  std::memcpy(&number, reinterpret_cast<const std::uint8_t*>(&m_pstInstance->stToUmac) + kL2HeaderAt, sizeof number);
  return number;
}

// Copies the header out of the received message byte-wise, so the header offset need not be
// aligned.
StructL2Header CBsSimpleL3::ReceivedHeader() const {
  StructL2Header header{};
  std::memcpy(&header, reinterpret_cast<const std::uint8_t*>(&m_pstInstance->stReceived) + kL2HeaderAt,
              sizeof header);
  return header;
}

// Formats the outgoing request into the outgoing message's PDU area and sets
// its length; false (checkpoint traced) when the formatter refuses it.
bool CBsSimpleL3::FormatRequest() {
  // The PDU area is cleared first so bits past the formatted length are zero. The bit count is
  // stored as a 32-bit length at kPduLengthAt, and the formatter is limited to kDownlinkPduBits.
  if (m_pstInstance == nullptr) return false;
  auto* bytes = reinterpret_cast<std::uint8_t*>(&m_pstInstance->stToUmac);
  std::memset(bytes + kPduAt, 0, kPduBytes);
  std::uint16_t bits = 0;
  if (Write_TetraDllRequest(&m_pstInstance->stRequest, bytes + kPduAt, bits, kDownlinkPduBits) != REPORT_SUCCESS) {
    Raw_TraceCheckpoint("CBsSimpleL3::Raw_BuildL2Msg", __LINE__);
    return false;
  }
  const std::uint32_t length = bits;
  std::memcpy(bytes + kPduLengthAt, &length, sizeof length);
  return true;
}

// Numbers, traces and sends a formatted message with `header` (its handle
// replaced by the next message number).
bool CBsSimpleL3::FinishL2Msg(const StructL2Header& header) {
  // The message number skips 0 on wrap-around (0xFFFFFFFF becomes 0, then 1), so a handle of 0 is
  // never sent. Each send through here uses the next number.
  StructSimpleL3Instance& r = *m_pstInstance;
  StructL2Header h = header;
  if (++r.ulMessageNumber == 0) r.ulMessageNumber = 1;
  h.ulHandle = r.ulMessageNumber;
  r.stToUmac.ucType = BsTetraMsgType_DlPduRequest;
  PutHeader(r.stToUmac, h);
  TraceValues(h.ulAddress, h.ucAddressKind, h.ulHandle, h.ucTimeslot);
  TraceValues(h.ucSendOption, h.ucChannelAllocation, h.ucChannelUsage, h.ucEncryption);
  return Raw_SL3_SendLlcMsg();
}

// Builds a call-channel message: the address is the call's source or destination SSI, and the
// call's key kind is used only when the AIE service state is 3.
bool CBsSimpleL3::Raw_BuildL2Msg(const StructSimpleL3Channel& channel, bool to_source, std::uint8_t send_option,
                                 std::uint8_t allocation, std::uint8_t usage) {
  if (!FormatRequest()) return false;
  StructL2Header h{};
  h.ucTimeslot = channel.ChannelNumber;
  h.ucSendOption = send_option;
  h.ucChannelAllocation = allocation;
  h.ucChannelUsage = usage;
  h.ucEncryption = m_pstInstance->stAie.AieServiceState == 3 ? channel.stCall.KeyKind : 0;
  h.ulAddress = to_source ? channel.stCall.stSrcSsi.Address.Ssi : channel.stCall.stDestSsi.Address.Ssi;
  return FinishL2Msg(h);
}

// Builds a reply from the received header, so its address and other fields echo the uplink.
// Encryption is kept only in AIE state 3 and is cleared otherwise.
bool CBsSimpleL3::Raw_BuildL2Msg(const StructL2Header& received, std::uint8_t send_option, std::uint32_t value,
                                 std::uint8_t allocation, std::uint8_t usage) {
  if (!FormatRequest()) return false;
  StructL2Header h = received;
  h.ucSendOption = send_option;
  h.ulValue = value;
  if (value != 0) TraceValue(value);
  h.ucChannelAllocation = allocation;
  h.ucChannelUsage = usage;
  if (m_pstInstance->stAie.AieServiceState != 3) h.ucEncryption = 0;
  return FinishL2Msg(h);
}

bool CBsSimpleL3::Raw_BuildL2Msg(const StructMsInstance& instance, std::uint8_t timeslot) {
  if (!FormatRequest()) return false;
  StructL2Header h{};
  // A timeslot below 4 is used as given; otherwise it is derived from the mobile's Scch. For
  // example, Scch 5 with ScchCount 3 gives 5 % 4 = 1.
  h.ucTimeslot = timeslot < 4 ? timeslot : static_cast<std::uint8_t>(instance.Scch % (ScchCount() + 1));
  h.ulAddress = instance.Address.Ssi;
  // Encrypts with the individual selector only when AIE state is 3 and the mobile's security state
  // is 2.
  h.ucEncryption = m_pstInstance->stAie.AieServiceState == 3 && instance.SecurityState == 2
                       ? m_pstInstance->stAie.IndividualSelector
                       : 0;
  return FinishL2Msg(h);
}

bool CBsSimpleL3::Raw_BuildL2Msg(const StructCallParty& party, std::uint8_t timeslot, std::uint8_t send_option,
                                 std::uint32_t value, std::uint8_t allocation, std::uint8_t usage) {
  if (!FormatRequest()) return false;
  StructL2Header h{};
  if (timeslot >= 4) {
    // The timeslots the address is reached on are traced; the message goes
    // on the main control channel.
    const StructSimpleL3Instance& r = *m_pstInstance;
    const DestinationContext cell{r.astMsInstance, r.astChannel, ScchCount(), r.stAie.AieServiceState,
                                  r.stAie.IndividualSelector, r.stAie.GroupSelector};
    TraceValue(Raw_Instance_GetDestinationSlots(cell, party.Address.Ssi, CellMcc(), CellMnc()).mask);
    timeslot = 0;
  }
  h.ucTimeslot = timeslot;
  h.ucSendOption = send_option;
  h.ulValue = value;
  if (value != 0) TraceValue(value);
  h.ucChannelAllocation = allocation;
  h.ucChannelUsage = usage;
  h.ucEncryption = m_pstInstance->stAie.AieServiceState == 3 ? party.KeyKind : 0;
  h.ulAddress = party.Address.Ssi;
  return FinishL2Msg(h);
}

// Sends a broadcast-addressed message with an empty PDU (length 0). The header is read back from
// the outgoing bytes, so fields not set below keep their previous content. The header is written
// before the timeslot check, so a timeslot of 4 or more still changes the buffer but sends
// nothing.
bool CBsSimpleL3::Raw_BuildL2ChannelMsg(std::uint8_t timeslot, std::uint8_t usage) {
  if (m_pstInstance == nullptr) return false;
  StructSimpleL3Instance& r = *m_pstInstance;
  auto* bytes = reinterpret_cast<std::uint8_t*>(&r.stToUmac);
  std::memset(bytes + kPduAt, 0, kPduBytes);
  const std::uint32_t length = 0;
  std::memcpy(bytes + kPduLengthAt, &length, sizeof length);
  StructL2Header h{};
  std::memcpy(&h, bytes + kL2HeaderAt, sizeof h);  // the value field keeps its content
  if (++r.ulMessageNumber == 0) r.ulMessageNumber = 1;
  h.ulHandle = r.ulMessageNumber;
  h.ucTimeslot = timeslot;
  h.ucSendOption = 5;
  h.ucChannelAllocation = 0;
  h.ucChannelUsage = usage;
  h.ucEncryption = 0;
  h.ucAddressKind = 0;
  h.ulAddress = 0xFFFFFF;
  r.stToUmac.ucType = BsTetraMsgType_DlPduRequest;
  PutHeader(r.stToUmac, h);
  if (timeslot >= 4) return false;
  TraceValues(h.ulAddress, h.ulHandle, h.ucTimeslot, h.ucChannelUsage);
  return Raw_SL3_SendLlcMsg();
}

// ---- Dispatch -------------------------------------------------------------------

void CBsSimpleL3::SetIndicationHandler(TetraDataType type, IndicationHandler handler) {
  // A type outside the table is ignored.
  if (type < indication_handlers_.size()) indication_handlers_[type] = std::move(handler);
}

void CBsSimpleL3::SetRequestHandler(TetraDataType type, RequestHandler handler) {
  // Request types from 1000 map to slot type-1000, so 1003 goes to slot 3. The first test prevents
  // the unsigned subtraction from wrapping for types below 1000.
  if (type >= 1000 && type - 1000 < request_handlers_.size()) request_handlers_[type - 1000] = std::move(handler);
}

void CBsSimpleL3::SetLlcHandler(BsTetraMsgType type, LlcHandler handler) {
  if (type < llc_handlers_.size()) llc_handlers_[type] = std::move(handler);
}

// Three message types are handled here directly; every other type goes to its registered LLC
// handler, if any. The status block is regenerated after each message.
void CBsSimpleL3::HandleLlcMsg(const StructBsTetraMsg& message) {
  if (m_pstInstance == nullptr) return;
  TraceValue(message.ucType);
  switch (message.ucType) {
    case BsTetraMsgType_DataIndication:
      Raw_Handle_DataIndication(message);
      break;
    case BsTetraMsgType_StatusIndication:
      Raw_Handle_StatusIndication(message);
      break;
    case BsTetraMsgType_SyncedIndication:
      Raw_TriggerSynced();
      break;
    default:
      if (message.ucType < llc_handlers_.size() && llc_handlers_[message.ucType]) {
        llc_handlers_[message.ucType](*this, message);
      }
      break;
  }
  Raw_SL3_GenerateStatus();
  TraceText("~#-HandleLlcMsg: End\n");
}

void CBsSimpleL3::HandleApiMsg(const StructTetraDllSap& request) {
  if (m_pstInstance == nullptr) return;
  TraceValue(request.ulType);
  Raw_SL3_Handle_ApiMsg(request);
  Raw_SL3_GenerateStatus();
  TraceText("~#-HandleApiMsg: End\n");
}

// The sync gate decides first: -1 holds the request, 1 enters synchronisation, and anything else
// is dispatched normally.
void CBsSimpleL3::Raw_SL3_Handle_ApiMsg(const StructTetraDllSap& request) {
  if (m_pstInstance == nullptr) return;
  const int gate = Raw_Handle_DlUlSync_CfgMsg(&request, &m_pstInstance->stToUmac);
  if (gate == -1) {
    TraceText("Raw_Handle_DlUlSync_CfgMsg(): request held");
    return;
  }
  if (gate == 1) {
    TraceText("Raw_Handle_DlUlSync_CfgMsg(): Go into SYNC");
    // The mode message goes before the record is reset (it lies in it).
    Raw_SL3_SendLlcMsg();
    // InitInstance zeroes stToUmac too, which is why the send must come first.
    Raw_SL3_InitInstance();
    for (std::uint8_t i = 0; i < 4; ++i) {
      m_pstInstance->astChannel[i].ChannelNumber = i;
      m_pstInstance->astChannel[i].eStatus = 5;
    }
    return;
  }
  Dispatch(request);
}

// Only types named in kApiNames get past the name check. The config body is copied into a typed
// record, and other types use the request table. For a type below 1000, type-1000 wraps to a huge
// value and fails the bound check.
void CBsSimpleL3::Dispatch(const StructTetraDllSap& request) {
  const char* name = ApiNameOf(request.ulType);
  if (name == nullptr) return;  // ignored
  TraceText(name);
  const std::uint32_t* body = request.aulWords;
  switch (request.ulType) {
    case SIMPLE_L3_CONFIG_MESSAGE: {
      StructSimpleL3Config config{};
      std::memcpy(&config, body, sizeof config);
      Raw_SL3_Handle_ConfigMessage(config, true);
      return;
    }
    case SIMPLE_L3_DNWRK_REQUEST:
      Raw_SL3_Handle_ApiMsg_DnwrkReq(body);
      return;
    case TETRA_BROADCAST_DATA_REQUEST:
      Raw_SL3_Handle_BroadcastData(body);
      return;
    default: {
      const std::uint32_t slot = request.ulType - 1000;
      if (slot < request_handlers_.size() && request_handlers_[slot]) request_handlers_[slot](*this, body);
      return;
    }
  }
}

// Only acts in the SYNC state. A held broadcast or config request is replayed after switching to
// WORK first, because DnwrkReq returns early while in SYNC. The replay uses local copies of the
// stored request and of the saved words.
void CBsSimpleL3::Raw_TriggerSynced() {
  if (m_SyncState != SYNC_STATE_SYNC) {
    TraceText("TriggerSynced( Not in SYNC state )");
    return;
  }
  if (m_PendingRequestType == TETRA_BROADCAST_DATA_REQUEST || m_PendingRequestType == SIMPLE_L3_CONFIG_MESSAGE) {
    m_SyncState = SYNC_STATE_WORK;
    std::memcpy(m_pstInstance->aulDnwrk, m_aulSavedDnwrk, sizeof m_aulSavedDnwrk);
    const StructTetraDllSap stored = m_StoredRequest;
    Raw_SL3_Handle_ApiMsg(stored);
    std::uint32_t saved[kDnwrkWords];
    std::memcpy(saved, m_aulSavedDnwrk, sizeof saved);
    Raw_SL3_Handle_ApiMsg_DnwrkReq(saved);
    return;
  }
  if (m_PendingRequestType != 0) TraceValue(m_PendingRequestType);
  // Any other pending type ends synchronisation in IDLE and sends a disable request with a zero
  // word at body offset 3.
  TraceText("TriggerSynced( Go in IdleState)");
  m_SyncState = SYNC_STATE_IDLE;
  StructBsTetraMsg& out = m_pstInstance->stToUmac;
  out.ucType = BsTetraMsgType_DisableRequest;
  const std::uint32_t zero = 0;
  std::memcpy(out.aucBody + 3, &zero, sizeof zero);
  Raw_SL3_SendLlcMsg();
}

// A null pointer clears the neighbour words. The saved copy is what Raw_TriggerSynced restores and
// replays after synchronisation.
void CBsSimpleL3::Raw_SL3_Handle_ApiMsg_DnwrkReq(const std::uint32_t* words) {
  if (m_pstInstance == nullptr) return;
  StructSimpleL3Instance& r = *m_pstInstance;
  if (words != nullptr) {
    std::memmove(r.aulDnwrk, words, sizeof r.aulDnwrk);
  } else {
    std::memset(r.aulDnwrk, 0, sizeof r.aulDnwrk);
  }
  std::memcpy(m_aulSavedDnwrk, r.aulDnwrk, sizeof m_aulSavedDnwrk);
  if (m_SyncState == SYNC_STATE_SYNC) return;  // applied when the synchronisation ends
  if (SimplifiedConfiguration()) {
    const StructSimpleL3Config working = r.stConfig;
    // The T1 test mode broadcasts no neighbour cells: re-applying a cell
    // configuration would end the test mode just entered.
    if (working.ulMode == kConfigModeT1 || working.ulMode == kConfigModeT1Recording) return;
    Raw_SL3_SendCellConfig(working);
  } else {
    // The stored broadcast data again, with the new neighbour cells.
    std::uint32_t body[29];
    // Passes the first 29 words of the stored broadcast record as the broadcast handler's input.
    std::memcpy(body, &r.stBroadcast, sizeof body);
    Raw_SL3_Handle_BroadcastData(body);
  }
}

void CBsSimpleL3::Raw_Handle_StatusIndication(const StructBsTetraMsg& message) {
  // Kind 0, once per multiframe: the upper MAC's running slot number.
  if (message.aucBody[0] == 0) {
    std::int32_t slot = 0;
    // The slot number is a 32-bit value at body bytes 3 to 6, read with memcpy because it is
    // unaligned.
    std::memcpy(&slot, message.aucBody + 3, sizeof slot);
    m_pstInstance->lSlotNumber = slot;
  }
  // The registered status handler runs for every status kind, after the slot update.
  if (llc_handlers_[BsTetraMsgType_StatusIndication]) llc_handlers_[BsTetraMsgType_StatusIndication](*this, message);
}

// ---- Hooks ------------------------------------------------------------------------

bool CBsSimpleL3::CheckRegistration(const StructL2Header& received, const StructTetraDllSap&, std::uint8_t& cause) {
  // A non-zero address kind is rejected as migration. The configured mobile address with a cause
  // below 32 is rejected with that cause, clamped to at least 0 (so -5 becomes 0). Everything else
  // is accepted.
  if (received.ucAddressKind != 0) {
    cause = kRejectMigrationNotSupported;
    TraceValue(cause);
    return false;
  }
  if (m_pstCfgData != nullptr && static_cast<std::uint32_t>(m_pstCfgData->MobileCfg.MsAddress) == received.ulAddress &&
      m_pstCfgData->MobileCfg.RejectCause < 32) {
    cause = static_cast<std::uint8_t>(std::max(m_pstCfgData->MobileCfg.RejectCause, 0));
    TraceValue(cause);
    return false;
  }
  return true;
}

bool CBsSimpleL3::CheckCallSetup(const StructL2Header&, const StructTetraDllSap&, const StructPendingCall& call,
                                 std::uint8_t&) {
  // Accepts only a positive resource result.
  return call.ResourceResult > 0;
}

bool CBsSimpleL3::CheckTxDemand(const StructBsTetraMsg&, const StructSimpleL3Channel& channel,
                                const StructTetraDllSap&) {
  TraceValue(channel.ChannelNumber);
  return true;
}

void CBsSimpleL3::OnCallEvent(const StructSimpleL3Channel&, std::uint32_t) {}

std::uint32_t CBsSimpleL3::CheckSdsDestination(const StructBsTetraMsg&, std::uint32_t destination) {
  // Returns 2 in the simplified configuration when the destination equals the device SSI, and 0
  // otherwise.
  return SimplifiedConfiguration() && destination == m_pstInstance->stConfig.ulDeviceSsi ? 2 : 0;
}

void CBsSimpleL3::OnPendingActionConfirm(const StructBsTetraMsg&) {}

// Copies the request into the record's buffer and addresses the destination SSI within the cell's
// own MCC/MNC. It sends on timeslot 0, and since the party's key kind stays 0, the message is
// never encrypted.
bool CBsSimpleL3::SendSapMessage(const StructTetraDllSap& request, std::uint32_t destination,
                                 std::uint8_t send_option, std::uint32_t value, std::uint8_t allocation,
                                 std::uint8_t usage) {
  if (m_pstInstance == nullptr) return false;
  m_pstInstance->stRequest = request;
  StructCallParty party{};
  party.Address.Ssi = destination;
  party.Address.ItsiSsi = destination;
  party.Address.ItsiMcc = CellMcc();
  party.Address.ItsiMnc = CellMnc();
  return Raw_BuildL2Msg(party, 0, send_option, value, allocation, usage);
}

}  // namespace halyard::l3
