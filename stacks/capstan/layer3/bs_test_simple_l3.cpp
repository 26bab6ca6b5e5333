#include "stacks/capstan/layer3/bs_test_simple_l3.h"

#include <cstring>

#include "stacks/capstan/layer3/t1_error_rates.h"

namespace capstan {

namespace {

// Layer 3's trace records (module 2). A kind-1 id stands for the text
// beside it.
enum TraceId : std::uint32_t {
  kTraceConsistency = 0x84020001,          // text of the failed check
  kTraceFullReset = 0x81020002,            // "Raw_FullReset()"
  kTraceSetInstance = 0x81020003,          // "~#rCBsTestSimpleL3::SetExternalInstanceData()~#+"
  kTraceSetInstanceEnd = 0x81020004,       // "~#-CBsTestSimpleL3::SetExternalInstanceData: End\n"
  kTraceSetLlc = 0x81020005,               // "~#rCBsTestSimpleL3::SSetCallBackForLlc()~#+"
  kTraceSetLlcEnd = 0x81020006,            // "~#-CBsTestSimpleL3::SetCallBackForLlc: End\n"
  kTraceSetApi = 0x81020007,               // "~#rCBsTestSimpleL3::SSetCallBackForApi()~#+"
  kTraceSetApiEnd = 0x81020008,            // "~#-CBsTestSimpleL3::SetCallBackForApi: End\n"
  kTraceApiType = 0x82020009,              // the request's type
  kTraceApiEnd = 0x8102000A,               // "~#-CBsTestSimpleL3::HandleApiMsg: End\n"
  kTraceGoSyncDevice = 0x8102000B,         // "Go BS_T1_L3_SYNC_DEVICE"
  kTraceConfigMessage = 0x8102000C,        // "BSTEST_SIMPLE_L3_CONFIG_MESSAGE"
  kTraceOtherApiType = 0x8202000D,         // a request type handled nowhere
  kTraceIdleT1Request = 0x81020010,        // "Raw_Handle_DlUlSync_CfgMsg( IDLE: BSTEST_ACTIVATE_T1_TEST_MODE_REQUEST ): Go into SYNC"
  kTraceIdleDlUlSync = 0x81020011,         // "Raw_Handle_DlUlSync_CfgMsg( IDLE: BSTEST_ACTIVATE_DL_UL_SYNC ): Go into SYNC"
  kTraceIdleConfig = 0x81020012,           // "Raw_Handle_DlUlSync_CfgMsg( IDLE: BSTEST_SIMPLE_L3_CONFIG_MESSAGE ): Go into SYNC"
  kTraceSyncT1Request = 0x81020013,        // "Raw_Handle_DlUlSync_CfgMsg( SYNC: BSTEST_ACTIVATE_T1_TEST_MODE_REQUEST ): Go into SYNC"
  kTraceSyncDlUlSync = 0x81020014,         // "Raw_Handle_DlUlSync_CfgMsg( SYNC: BSTEST_ACTIVATE_DL_UL_SYNC ): Go into SYNC"
  kTraceSyncConfig = 0x81020015,           // "Raw_Handle_DlUlSync_CfgMsg( SYNC: BSTEST_SIMPLE_L3_CONFIG_MESSAGE ): Go into SYNC"
  kTraceWorkDlUlSync = 0x81020016,         // "Raw_Handle_DlUlSync_CfgMsg( WORK: BSTEST_ACTIVATE_DL_UL_SYNC ): Go into SYNC"
  kTraceWorkConfig = 0x81020017,           // "Raw_Handle_DlUlSync_CfgMsg( WORK: BSTEST_SIMPLE_L3_CONFIG_MESSAGE ): Go into SYNC"
  kTraceConfigDisabled = 0x81020018,       // "Raw_SL3_Handle_ConfigMessage(): Disabled"
  kTraceGoIdle = 0x81020019,               // "Go BS_T1_L3_Idle"
  kTraceConfigT1 = 0x8102001A,             // "Raw_SL3_Handle_ConfigMessage(): BS T1 mode"
  kTraceConfigWords = 0x8302001B,          // configuration words 0..3
  kTraceConfigWord4 = 0x8202001C,          // configuration word 4
  kTraceGoSearch = 0x8102001D,             // "Go BS_T1_L3_SEARCH"
  kTraceLlcType = 0x8202001E,              // the message's type
  kTraceLlcEnd = 0x8102001F,               // "~#-CBsTestSimpleL3::HandleLlcMsg: End"
  kTraceTriggerNotSync = 0x81020020,       // "TriggerSynced( Not in SYNC state )"
  kTraceTriggerWork = 0x81020021,          // "TriggerSynced( Go in WorkState )"
  kTraceTriggerPending = 0x82020022,       // a pending type that is neither a request nor a configuration
  kTraceTriggerIdle = 0x81020023,          // "TriggerSynced( Go in IdleState)"
  kTraceIndicationCode = 0x82020024,       // the status indication's code
  kTraceNoSignal = 0x81020025,             // "StatusIndication_T1_NoSignal"
  kTraceTrunkedCell = 0x81020026,          // "StatusIndication_T1_HALYARD"
  kTraceGoWorkVov = 0x81020027,            // "Go BS_T1_L3_WORK_VOV"
  kTraceUnsupported = 0x81020028,          // "StatusIndication_T1_UnsupportedMode"
  kTraceProving = 0x81020029,              // "StatusIndication_T1_Proving"
  kTraceActive = 0x8102002A,               // "StatusIndication_T1_Active"
  kTraceGoWorkT1 = 0x8102002B,             // "Go BS_T1_L3_WORK_T1"
  kTraceRates = 0x8302002C,                // dlBer, dlMbr, ulBer, ulMer times 1000
  kTraceT1ResultEnd = 0x8102002D,          // "~#-Raw_Handle_T1Indication() End"
  kTraceGenerateStatus = 0x8102002E,       // "Raw_SL3_GenerateStatus()"
  kTraceNoInstance = 0x8102002F,           // "m_pstInstance not itialized"
  kTraceUnknownState = 0x82020030,         // a state value outside the states
  kTraceOwnStatus = 0x81020031,            // "SetSharedL3Status() 2"
  kTraceOwnSemaphore = 0x81020032,         // "SetSharedL3Status() 3"
  kTraceNoLlcCallback = 0x82020033,        // a message for the engine with no callback: its type
};

// Consistency checks' texts.
constexpr char kCheckSyncDevice[] = "BS_T1_L3_SYNC_DEVICE == m_pstInstance->eState";
constexpr char kCheckTune[] = "!\"pstCfgMsg->ulUplinkTchS_SpeechTest_Tune\"";
constexpr char kCheckForceMode[] = "!\"pstCfgMsg->ulForce_BsTest_Mode\"";
constexpr char kCheckBurstType[] = "!\"pstCfgMsg->ulForce_BsTest_BurstType\"";
constexpr char kCheckWorkMode[] = "!\"m_pstInstance->stStatus.unStatusData.stT1Signal.eBsTestWorkMode\"";

// Word 2 of a request: the configuration's ulMode.
constexpr std::size_t kModeWord = 1;  // within the payload

constexpr bool IsOneOf(std::uint32_t v, std::initializer_list<std::uint32_t> set) {
  for (std::uint32_t s : set) {
    if (v == s) return true;
  }
  return false;
}

// The T1 work mode (1..10) as the front end knows it.
constexpr std::uint32_t kWorkModeCodes[11] = {0, 1, 2, 3, 9, 10, 11, 32, 33, 34, 64};

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// The status record's semaphore, taken without time-out: the shared one
// when given, else the object's own.
class CBsTestSimpleL3::StatusLock {
 public:
  explicit StatusLock(const CBsTestSimpleL3& l3) {
    plat::NamedSemaphore* shared = l3.status_semaphore_.load();
    semaphore_ = shared != nullptr ? shared : l3.own_semaphore_.get();
    if (semaphore_ != nullptr && semaphore_->Wait(plat::kInfinite) != plat::WaitStatus::kSignaled) {
      semaphore_ = nullptr;
    }
  }
  ~StatusLock() {
    if (semaphore_ != nullptr) semaphore_->Release();
  }
  StatusLock(const StatusLock&) = delete;
  StatusLock& operator=(const StatusLock&) = delete;

 private:
  plat::NamedSemaphore* semaphore_ = nullptr;
};

CBsTestSimpleL3::CBsTestSimpleL3() : own_semaphore_(plat::NamedSemaphore::Create("", 1, 100)) {
  own_status_.ulVersion = 1;
}

CBsTestSimpleL3::~CBsTestSimpleL3() = default;

void CBsTestSimpleL3::SetShellServices(const stk::TokenBufferHandle* trace, FaultCallback fault, void* context) {
  trace_ = trace;
  fault_ = fault;
  fault_context_ = context;
}

BsT1L3State CBsTestSimpleL3::state() const {
  const BsTestL3Instance* in = instance_.load();
  return in != nullptr ? static_cast<BsT1L3State>(in->eState) : BS_T1_L3_Idle;
}

void CBsTestSimpleL3::ConsistencyFault(const char* text) {
  stk::Trace_WriteText(kTraceConsistency, text, trace_);
  if (fault_ != nullptr) fault_(fault_context_);
}

bool CBsTestSimpleL3::SetExternalInstanceData(void* data) {
  if (data == nullptr) {
    instance_.store(nullptr);
    return false;
  }
  std::uint32_t valid = 0;
  std::memcpy(&valid, data, sizeof valid);
  if (valid != 1) return false;
  stk::Trace_WriteId(kTraceSetInstance, trace_);
  instance_.store(static_cast<BsTestL3Instance*>(data));
  sync_ = BsL3SyncState::kIdle;
  pending_type_ = BSTEST_NONE;
  pending_ = StructTetraDllSapBs{};
  Raw_FullReset();
  stk::Trace_WriteId(kTraceSetInstanceEnd, trace_);
  return true;
}

void CBsTestSimpleL3::SetCallBackForLlc(LlcCallback callback, void* context) {
  stk::Trace_WriteId(kTraceSetLlc, trace_);
  llc_ = callback;
  llc_context_ = context;
  stk::Trace_WriteId(kTraceSetLlcEnd, trace_);
}

void CBsTestSimpleL3::SetCallBackForApi(ApiCallback callback, void* context) {
  stk::Trace_WriteId(kTraceSetApi, trace_);
  api_ = callback;
  api_context_ = context;
  stk::Trace_WriteId(kTraceSetApiEnd, trace_);
}

bool CBsTestSimpleL3::SetSharedL3Status(StructBsTestStatusMessage* status, plat::NamedSemaphore* semaphore) {
  if (status == nullptr) stk::Trace_WriteId(kTraceOwnStatus, trace_);
  if (semaphore == nullptr) stk::Trace_WriteId(kTraceOwnSemaphore, trace_);
  status_semaphore_.store(semaphore);
  status_.store(status != nullptr ? status : &own_status_);
  return true;
}

bool CBsTestSimpleL3::GetL3Status(std::uint32_t* out, std::uint32_t size_bytes) {
  if (out == nullptr || size_bytes < sizeof(StructBsTestStatusMessage)) return true;
  StatusLock lock(*this);
  std::memset(out, 0, sizeof(StructBsTestStatusMessage));
  out[0] = 1;
  const StructBsTestStatusMessage* status = status_.load();
  if (instance_.load() != nullptr && status != nullptr) {
    std::memcpy(out, status, kStatusWordsUsed * sizeof(std::uint32_t));
  }
  // The record's version, also before the streaming copy first wrote the
  // shared record (a fresh mapping is all 0).
  out[0] = 1;
  return true;
}

// ---- To the engine --------------------------------------------------------------------

void CBsTestSimpleL3::Send() {
  BsTestL3Instance* in = instance_.load();
  if (llc_ == nullptr) {
    stk::Trace_WriteValue(kTraceNoLlcCallback, in->stOutgoing.ucType, trace_);
    return;
  }
  llc_(&in->stOutgoing, llc_context_);
}

void CBsTestSimpleL3::Raw_FullReset() {
  BsTestL3Instance* in = instance_.load();
  stk::Trace_WriteId(kTraceFullReset, trace_);
  std::memset(in, 0, sizeof *in);
  in->ulValid = 1;
  in->eState = BS_T1_L3_Idle;
  Raw_SL3_GenerateStatus();
}

void CBsTestSimpleL3::GoState(BsT1L3State state) {
  static constexpr std::uint32_t kGoTrace[] = {kTraceGoIdle, kTraceGoSyncDevice, kTraceGoSearch, kTraceGoWorkVov,
                                               kTraceGoWorkT1};
  BsTestL3Instance* in = instance_.load();
  if (in->eState == state) return;
  in->eState = state;
  stk::Trace_WriteId(kGoTrace[state], trace_);
}

// ---- From the front end ----------------------------------------------------------------

void CBsTestSimpleL3::HandleApiMsg(const StructTetraDllSapBs* msg) {
  if (msg == nullptr || instance_.load() == nullptr) return;
  stk::Trace_WriteValue(kTraceApiType, msg->BsTestDataType, trace_);
  const StructTetraDllSapBs copy = *msg;  // the request may be the pending one
  Raw_SL3_Handle_ApiMsg(copy);
  Raw_SL3_GenerateStatus();
  stk::Trace_WriteId(kTraceApiEnd, trace_);
}

void CBsTestSimpleL3::Raw_SL3_Handle_ApiMsg(const StructTetraDllSapBs& msg) {
  BsTestL3Instance* in = instance_.load();
  const std::uint8_t r = Raw_Handle_DlUlSync_CfgMsg(&msg, &in->stOutgoing);
  if (r == kDlUlSyncHandled) return;
  if (r == kDlUlSyncSend) {
    Send();
    Raw_FullReset();
    in->eState = BS_T1_L3_SYNC_DEVICE;
    stk::Trace_WriteId(kTraceGoSyncDevice, trace_);
    return;
  }
  if (msg.BsTestDataType == BSTEST_SIMPLE_L3_CONFIG_MESSAGE) {
    stk::Trace_WriteId(kTraceConfigMessage, trace_);
    std::uint32_t cfg[kConfigWords];
    std::memcpy(cfg, msg.aulPayload, sizeof cfg);
    Raw_SL3_Handle_ConfigMessage(cfg);
  } else {
    stk::Trace_WriteValue(kTraceOtherApiType, msg.BsTestDataType, trace_);
  }
}

void CBsTestSimpleL3::Store(const StructTetraDllSapBs& msg) {
  pending_type_ = msg.BsTestDataType;
  pending_ = msg;
}

StructBsTestMsg& CBsTestSimpleL3::GoSync(StructBsTestMsg* out, std::uint32_t trace_id) {
  stk::Trace_WriteId(trace_id, trace_);
  sync_ = BsL3SyncState::kSync;
  std::memset(out, 0, sizeof *out);
  out->ucType = BsTestMsgType_DlUlSync;  // word 0 of the body: 0
  return *out;
}

std::uint8_t CBsTestSimpleL3::Raw_Handle_DlUlSync_CfgMsg(const StructTetraDllSapBs* msg, StructBsTestMsg* out) {
  if (msg == nullptr || out == nullptr) return kDlUlSyncNotHandled;
  const std::uint32_t type = msg->BsTestDataType;
  const std::uint32_t mode_before = pending_.aulPayload[kModeWord];
  switch (sync_) {
    case BsL3SyncState::kIdle:
      switch (type) {
        case BSTEST_ACTIVATE_T1_TEST_MODE_REQUEST:
          Store(*msg);
          GoSync(out, kTraceIdleT1Request);
          return kDlUlSyncSend;
        case BSTEST_ACTIVATE_DL_UL_SYNC:
          pending_type_ = BSTEST_NONE;
          GoSync(out, kTraceIdleDlUlSync);
          return kDlUlSyncSend;
        case BSTEST_SIMPLE_L3_CONFIG_MESSAGE:
          Store(*msg);
          // A resynchronisation with nothing configured before: disabled.
          if (pending_.aulPayload[kModeWord] == kConfigModeResync) pending_.aulPayload[kModeWord] = kConfigModeDisabled;
          GoSync(out, kTraceIdleConfig);
          return kDlUlSyncSend;
        default:
          return kDlUlSyncNotHandled;
      }
    case BsL3SyncState::kSync:
      switch (type) {
        case BSTEST_ACTIVATE_T1_TEST_MODE_REQUEST:
          stk::Trace_WriteId(kTraceSyncT1Request, trace_);
          Store(*msg);
          return kDlUlSyncHandled;
        case BSTEST_ACTIVATE_DL_UL_SYNC:
          stk::Trace_WriteId(kTraceSyncDlUlSync, trace_);
          return kDlUlSyncHandled;
        case BSTEST_SIMPLE_L3_CONFIG_MESSAGE:
          stk::Trace_WriteId(kTraceSyncConfig, trace_);
          Store(*msg);
          if (pending_.aulPayload[kModeWord] == kConfigModeResync) pending_.aulPayload[kModeWord] = mode_before;
          return kDlUlSyncHandled;
        default:
          return kDlUlSyncNotHandled;
      }
    case BsL3SyncState::kWork:
      switch (type) {
        case BSTEST_ACTIVATE_DL_UL_SYNC:
          GoSync(out, kTraceWorkDlUlSync);
          return kDlUlSyncSend;
        case BSTEST_SIMPLE_L3_CONFIG_MESSAGE:
          Store(*msg);
          if (pending_.aulPayload[kModeWord] != kConfigModeResync) return kDlUlSyncNotHandled;
          // Resynchronise and keep the mode in force.
          pending_.aulPayload[kModeWord] = mode_before;
          GoSync(out, kTraceWorkConfig);
          return kDlUlSyncSend;
        default:
          Store(*msg);
          return kDlUlSyncNotHandled;
      }
  }
  return kDlUlSyncNotHandled;
}

void CBsTestSimpleL3::Raw_SL3_Handle_ConfigMessage(const std::uint32_t (&cfg)[kConfigWords]) {
  BsTestL3Instance* in = instance_.load();
  const StructBsTestSimpleL3Config& c = *reinterpret_cast<const StructBsTestSimpleL3Config*>(cfg);
  if (c.ulMode != kConfigModeT1 && c.ulMode != kConfigModeT1Recording) {
    stk::Trace_WriteId(kTraceConfigDisabled, trace_);
    std::memset(&in->stOutgoing, 0, sizeof in->stOutgoing);
    in->stOutgoing.ucType = BsTestMsgType_Disable;
    Send();
    Raw_FullReset();
    sync_ = BsL3SyncState::kIdle;
    in->eState = BS_T1_L3_Idle;
    stk::Trace_WriteId(kTraceGoIdle, trace_);
  } else {
    stk::Trace_WriteId(kTraceConfigT1, trace_);
    stk::Trace_WriteValues(kTraceConfigWords, cfg[0], cfg[1], cfg[2], cfg[3], trace_);
    stk::Trace_WriteValue(kTraceConfigWord4, cfg[4], trace_);
    BsTestT1Config t1{};
    t1.ucType = BsTestMsgType_T1Config;
    if (c.ulUplinkTchS_SpeechTest_Tune >= 9 && c.ulUplinkTchS_SpeechTest_Tune <= 13) {
      t1.ucSpeechTestTune = static_cast<std::uint8_t>(c.ulUplinkTchS_SpeechTest_Tune - 9);
    } else {
      ConsistencyFault(kCheckTune);
    }
    if (IsOneOf(c.ulForce_BsTest_Mode, {0, 1, 8, 9, 10, 32, 33, 34, 64})) {
      t1.ucForce_BsTest_Mode = static_cast<std::uint8_t>(c.ulForce_BsTest_Mode);
      t1.usMcc = static_cast<std::uint16_t>(c.ulReserved_MccMncBcc[0]);
      t1.usMnc = static_cast<std::uint16_t>(c.ulReserved_MccMncBcc[1]);
      t1.ucBaseColourCode = static_cast<std::uint8_t>(c.ulReserved_MccMncBcc[2]);
    } else {
      ConsistencyFault(kCheckForceMode);
    }
    if (IsOneOf(c.ulForce_BsTest_BurstType, {0, 7, 8, 9, 11, 16, 20})) {
      t1.ucForceBurstType = static_cast<std::uint8_t>(c.ulForce_BsTest_BurstType);
    } else {
      ConsistencyFault(kCheckBurstType);
      t1.ucForceBurstType = 7;
    }
    t1.ucContinuousRecording = c.ulMode == kConfigModeT1Recording ? 1 : 0;
    std::memset(&in->stOutgoing, 0, sizeof in->stOutgoing);
    std::memcpy(&in->stOutgoing, &t1, sizeof t1);
    Send();
    GoState(BS_T1_L3_SEARCH);
    sync_ = BsL3SyncState::kWork;
  }
  std::memcpy(in->aulLastConfig, cfg, sizeof in->aulLastConfig);
}

// ---- From the engine ------------------------------------------------------------------

void CBsTestSimpleL3::HandleLlcMsg(const StructBsTestMsg* msg) {
  if (msg == nullptr || instance_.load() == nullptr) return;
  stk::Trace_WriteValue(kTraceLlcType, msg->ucType, trace_);
  switch (msg->ucType) {
    case BsTestMsgType_StatusIndication: Raw_Handle_StatusIndication(*msg); break;
    case BsTestMsgType_T1Result: Raw_Handle_T1Indication(*msg); break;
    case BsTestMsgType_TriggerSynced: Raw_HandleTriggerSynced(); break;
    default: break;
  }
  Raw_SL3_GenerateStatus();
  stk::Trace_WriteId(kTraceLlcEnd, trace_);
}

void CBsTestSimpleL3::Raw_HandleTriggerSynced() {
  if (sync_ != BsL3SyncState::kSync) {
    stk::Trace_WriteId(kTraceTriggerNotSync, trace_);
    return;
  }
  if (pending_type_ == BSTEST_ACTIVATE_T1_TEST_MODE_REQUEST || pending_type_ == BSTEST_SIMPLE_L3_CONFIG_MESSAGE) {
    stk::Trace_WriteId(kTraceTriggerWork, trace_);
    sync_ = BsL3SyncState::kWork;
    const StructTetraDllSapBs pending = pending_;  // handling stores it again
    Raw_SL3_Handle_ApiMsg(pending);
    return;
  }
  if (pending_type_ != BSTEST_NONE) stk::Trace_WriteValue(kTraceTriggerPending, pending_type_, trace_);
  stk::Trace_WriteId(kTraceTriggerIdle, trace_);
  sync_ = BsL3SyncState::kIdle;
  BsTestL3Instance* in = instance_.load();
  std::memset(&in->stOutgoing, 0, sizeof in->stOutgoing);
  in->stOutgoing.ucType = BsTestMsgType_Idle;  // word 0 of the body: 0
  Send();
}

void CBsTestSimpleL3::Raw_Handle_StatusIndication(const StructBsTestMsg& msg) {
  BsTestL3Instance* in = instance_.load();
  const std::uint8_t code = msg.aucBody[0];
  stk::Trace_WriteValue(kTraceIndicationCode, code, trace_);
  std::memcpy(in->aucLastIndication, &msg, kLastIndicationBytes);
  switch (code) {
    case StatusIndication_SyncModus:
      if (in->eState != BS_T1_L3_SYNC_DEVICE) {
        ConsistencyFault(kCheckSyncDevice);
        GoState(BS_T1_L3_SYNC_DEVICE);
      }
      break;
    case StatusIndication_T1_NoSignal:
      stk::Trace_WriteId(kTraceNoSignal, trace_);
      GoState(BS_T1_L3_SEARCH);
      break;
    case StatusIndication_T1_HALYARD:
      stk::Trace_WriteId(kTraceTrunkedCell, trace_);
      GoState(BS_T1_L3_WORK_VOV);
      break;
    case StatusIndication_T1_UnsupportedMode:
      stk::Trace_WriteId(kTraceUnsupported, trace_);
      GoState(BS_T1_L3_SEARCH);
      break;
    case StatusIndication_T1_Proving:
      stk::Trace_WriteId(kTraceProving, trace_);
      GoState(BS_T1_L3_SEARCH);
      break;
    case StatusIndication_T1_Active:
      stk::Trace_WriteId(kTraceActive, trace_);
      GoState(BS_T1_L3_WORK_T1);
      break;
    default:
      stk::Trace_WriteId(kTraceGoIdle, trace_);
      Raw_FullReset();
      break;
  }
}

void CBsTestSimpleL3::Raw_Handle_T1Indication(const StructBsTestMsg& msg) {
  BsTestT1Result result;
  std::memcpy(&result, &msg, sizeof result);
  const T1ErrorRates r = T1ErrorRatesOf(result);
  stk::Trace_WriteValues(kTraceRates, static_cast<std::uint32_t>(r.dl_ber * 1000.0f),
                         static_cast<std::uint32_t>(r.dl_mbr * 1000.0f), static_cast<std::uint32_t>(r.ul_ber * 1000.0f),
                         static_cast<std::uint32_t>(r.ul_mer * 1000.0f), trace_);
  SetT1Measurement(r.dl_ber, r.dl_mbr, r.ul_ber, r.ul_mer);
  stk::Trace_WriteId(kTraceT1ResultEnd, trace_);
}

void CBsTestSimpleL3::SetT1Measurement(float dl_ber, float dl_mbr, float ul_ber, float ul_mer) {
  BsTestL3Instance* in = instance_.load();
  StatusLock lock(*this);
  std::uint32_t unused = 0;
  capstan::SetT1Measurement(*status_.load(), in != nullptr ? in->ulSequenceNumber : unused,
                            T1ErrorRates{dl_ber, dl_mbr, ul_ber, ul_mer});
}

// ---- The status record --------------------------------------------------------------------

void CBsTestSimpleL3::Raw_SL3_GenerateStatus() {
  stk::Trace_WriteId(kTraceGenerateStatus, trace_);
  const BsTestL3Instance* in = instance_.load();

  // The words 1..21 by state, worked out before the record is locked (a
  // failed check saves the pool, which is not done with the record held).
  std::uint32_t w[kStatusWordsUsed] = {};
  bool keep_rates = false;
  if (in == nullptr) {
    stk::Trace_WriteId(kTraceNoInstance, trace_);
  } else {
    const std::uint8_t* last = in->aucLastIndication;
    const bool is_indication = last[0] == BsTestMsgType_StatusIndication;
    const auto t1_fields = [&] {
      BsTestStatusIndication ind;
      std::memcpy(&ind, last, sizeof ind);
      const BsT1Summary& s = ind.stSummary;
      w[3] = s.ucBaseColourCode;
      w[4] = s.usMcc;
      w[5] = s.usMnc;
      w[6] = s.usMainCarrier;
      w[7] = s.ucFrequencyBand;
      w[8] = s.ucOffset;
      w[9] = s.ucDuplexSpacing;
      w[10] = s.ucReverseOperation;
      w[12] = s.ucT1BurstType;
      // Before the test runs (searching, proving, an unsupported burst
      // type) no work mode is chosen yet: word 11 reads 0, a normal state.
      if (s.ucWorkMode <= 10) {
        w[11] = kWorkModeCodes[s.ucWorkMode];
      } else {
        ConsistencyFault(kCheckWorkMode);
      }
    };
    switch (in->eState) {
      case BS_T1_L3_Idle:
        break;
      case BS_T1_L3_SYNC_DEVICE:
        w[1] = 1;
        break;
      case BS_T1_L3_SEARCH:
        if (is_indication && last[1] == StatusIndication_T1_UnsupportedMode) {
          w[1] = 4;
          w[2] = 2;
          t1_fields();
        } else if (is_indication && last[1] == StatusIndication_T1_Proving) {
          w[1] = 5;
          w[2] = 1;
          t1_fields();
        } else if (is_indication && last[1] == StatusIndication_T1_HALYARD) {
          w[1] = 3;
        } else {
          w[1] = 2;
        }
        break;
      case BS_T1_L3_WORK_VOV:
        w[1] = 3;
        w[2] = 3;
        w[3] = last[kVovBaseColourCodeByte];
        w[4] = Le16(last + kVovMccByte);
        w[5] = Le16(last + kVovMncByte);
        w[6] = Le16(last + kVovMainCarrierByte);
        w[7] = last[kVovFrequencyBandByte];
        w[8] = last[kVovOffsetByte];
        w[9] = last[kVovDuplexSpacingByte];
        w[10] = last[kVovReverseOperationByte];
        w[12] = 0xFFFFFFFFu;
        w[21] = Le16(last + kVovLocationAreaByte);
        break;
      case BS_T1_L3_WORK_T1:
        w[1] = 8;
        w[2] = 1;
        t1_fields();
        keep_rates = true;
        break;
      default:
        stk::Trace_WriteValue(kTraceUnknownState, in->eState, trace_);
        break;
    }
  }

  StatusLock lock(*this);
  std::uint32_t* status = reinterpret_cast<std::uint32_t*>(status_.load());
  status[0] = 1;
  for (std::size_t i = 1; i < kStatusWordsUsed; ++i) {
    if (keep_rates && i >= 13 && i <= 20) continue;
    status[i] = w[i];
  }
}

}  // namespace capstan
