/*
 * Keeps the application-side state of CBowline_ApiSimple in one data block, d_: the status words
 * the application polls, mobile and group tables kept as offset-linked free and used lists, a
 * single call record and soft timers. Layer 3 messages enter through L3_HandleMsg_L3, whose timer
 * message stores the slot tick and lets Raw_Handle_Timer dispatch expired timers by class to their
 * handlers. API_Poll_Status copies the status words out and clears the one-shot result and SDS
 * words once handed out. Table corruption or a full mobile table raises CheckFailed and schedules
 * the internal reset timer. Its expiry re-sends the saved configuration, and a second expiry with
 * in_loop still set disables and reinitialises.
 */
#include "stacks/bowline/trunking/application/api_data.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "stacks/bowline/trunking/layer3/dmr_address.h"
#include "stacks/framework/trace_token.h"

namespace bowline {

namespace {

// Wall-clock seconds from std::time, stored as a record's creation time; unlike SystemTickMs it is
// not monotonic.
std::uint64_t NowSeconds() { return static_cast<std::uint64_t>(std::time(nullptr)); }

// Search predicates for SearchList: the key arrives untyped and each casts it back, so callers
// must pass a DmrAddress for the address forms and a std::uint32_t handle for MobileHasHandle.
bool MobileHasAddress(const CBowline_ApiSimple& api, const ApiMobileRecord& r, const void* key) {
  return api.Raw_Address_Match(*static_cast<const DmrAddress*>(key), r.data.address);
}
bool MobileHasHandle(const CBowline_ApiSimple&, const ApiMobileRecord& r, const void* key) {
  return r.handle == *static_cast<const std::uint32_t*>(key);
}
// The searched address names the group of a record.
bool GroupMatches(const CBowline_ApiSimple& api, const ApiGroupRecord& r, const void* key) {
  const DmrAddress& a = *static_cast<const DmrAddress*>(key);
  const DmrAddress& e = r.group.address;
  // Three tests, the first that holds wins: a plain equal address, unless the record's id is a
  // dial gateway; a dispatcher search address (checked with false) meeting a dispatcher record
  // (checked with true); or the search address equal to the record's address passed through
  // Raw_Convert_Number2Address, with true for a group-kind record.
  if (!IsDialGateway(e.id) && api.Raw_Address_Equal(a, e)) return true;
  if (IsDispatcher(a, false) && IsDispatcher(e, true)) return true;
  return api.Raw_Address_Equal(a, Raw_Convert_Number2Address(e, e.kind == DmrAddressKind_Group));
}

// The ulResult value that the mobile and call timer handlers report for a request left unanswered.
constexpr std::uint32_t kNoAnswerResult = 2;

}  // namespace

// Maps the digits of an address to dial characters by indexing kChars: 0-9 give '0'-'9', 10 gives
// '*', 11 '#', 12 '+'. Digits above 12 are skipped without taking a slot, and unused slots stay 0.
// Example: digits 4, 10, 13, 2 give '4', '*', '2', then zeros.
void PhoneChars(const DmrAddress& a, std::uint32_t (&out)[kPhoneCallDigits]) {
  static constexpr char kChars[] = "0123456789*#+";
  std::fill(std::begin(out), std::end(out), 0u);
  std::size_t n = 0;
  // Stops at the address's digit count or once every output slot is filled, whichever comes first.
  for (unsigned k = 0; k < DigitCount(a) && n < kPhoneCallDigits; ++k) {
    const std::uint8_t d = Digit(a, k);
    if (d <= 12) out[n++] = static_cast<std::uint8_t>(kChars[d]);
  }
}

// Lays a table over a record array: the used list starts empty (offset 0 means no record), count
// holds the capacity that SearchList and Tail walk at most, and Chain links every record into the
// free list with the given marker.
template <class R>
void CBowline_ApiSimple::InitTable(ApiTableHead& table, R* records, std::size_t n, std::uint32_t marker) {
  table.first = Offset(records);
  table.used_head = 0;
  table.count = static_cast<std::uint32_t>(n);
  Links().Chain(records, n, marker, table.free_head);
}
// The configuration's complete data clear sets the mobile table up again.
template void CBowline_ApiSimple::InitTable<ApiMobileRecord>(ApiTableHead&, ApiMobileRecord*, std::size_t,
                                                             std::uint32_t);

// Formats into a 192-byte buffer, so longer texts are cut short by vsnprintf, then hands the text
// to the port under this module's token.
void CBowline_ApiSimple::Trace(const char* format, ...) const {
  char text[192];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  port_.TraceText(static_cast<std::uint32_t>(stk::TokenModule::kApiSimple), text);
}

// The own network number, read as the system code of the saved configuration; every address
// compare runs against it, so compares follow whatever configuration was last saved.
std::uint16_t CBowline_ApiSimple::OwnNetwork() const {
  return SystemCodeOf(d_->saved_cfg);
}

// ---- Initialisation and the slot tick ----

void CBowline_ApiSimple::Raw_Init_Api(bool keep_tick) {
  // Without a data block there is nothing to reset; every later step writes through d_.
  if (d_ == nullptr) return;
  // The tick is read before the memset wipes it, and put back at the end only when keep_tick is
  // set.
  const std::uint32_t tick = d_->slot_tick;
  // Clears the whole block at once: status, tables, call record, timers, saved configuration and
  // in_loop all restart from zero.
  std::memset(static_cast<void*>(d_), 0, sizeof *d_);
  d_->version = kApiVersion;
  d_->status.w[ulVersion] = 1;
  auto* cfg = reinterpret_cast<L3ReqCfg*>(d_->saved_cfg);
  // Every downlink and uplink frequency entry starts as all ones instead of the zero the memset
  // left.
  std::fill(std::begin(cfg->downlink_hz), std::end(cfg->downlink_hz), 0xFFFFFFFFu);
  std::fill(std::begin(cfg->uplink_hz), std::end(cfg->uplink_hz), 0xFFFFFFFFu);
  // Must follow the memset: Raw_Group_Init chains the group lists afresh and adds the three
  // all-call groups into the cleared table.
  Raw_Group_Init();
  InitTable(d_->mobile_table, d_->mobiles, kApiMobiles, kApiRecordMarker);
  // InitTable leaves table_type untouched, so the head and each record get it here;
  // Raw_Handle_Timer_Ms ignores a record whose table_type is 0.
  d_->mobile_table.table_type = kApiTableType;
  for (ApiMobileRecord& m : d_->mobiles) m.table_type = kApiTableType;
  Raw_SdsMessages_Init();
  if (keep_tick) d_->slot_tick = tick;
}

// Dispatches a layer 3 message by its type word w[0]; w[1] is only traced here, and unknown types
// are dropped silently.
void CBowline_ApiSimple::L3_HandleMsg_L3(const BowlineL3Msg& msg) {
  if (d_ == nullptr) return;
  Trace("~#rCBowline_ApiSimple::L3_HandleMsg_L3( 0x%08X )~#+", msg.w[1]);
  switch (msg.w[0]) {
    case BowlineL3MsgType_Confirm:
      Raw_L3_Handle_L3_Confirm(msg);
      break;
    case BowlineL3MsgType_Ind_ShortData:
      Raw_L3_Handle_L3_IndShortData(msg);
      break;
    case BowlineL3MsgType_Ind_Instance:
      Raw_L3_Handle_L3_IndInstance(msg);
      break;
    case BowlineL3MsgType_Ind_Group_Call:
      Raw_L3_Handle_L3_IndGroupCall(msg);
      break;
    case BowlineL3MsgType_Ind_P2P_Call:
      Raw_L3_Handle_L3_IndP2PCall(msg);
      break;
    case BowlineL3MsgType_Ind_P2P_Cancel_Call:
      Raw_L3_Handle_L3_IndP2PCancelCall(msg);
      break;
    case BowlineL3MsgType_Ind_Call_Status:
      Raw_L3_Handle_L3_IndCallStatus(msg);
      break;
    case BowlineL3MsgType_Ind_Timer:
      Trace("Slot tick %u", msg.w[2]);
      // A reset requested through force_reset_ is acted on at the next slot tick by starting the
      // internal reset timer; the flag is cleared first so it acts once.
      if (force_reset_) {
        force_reset_ = false;
        Trace("Force reset");
        ScheduleInternalReset();
      }
      // The tick in w[2] is stored before the expired timers are handled.
      d_->slot_tick = msg.w[2];
      Raw_Handle_Timer();
      break;
    default:
      break;
  }
  Trace("~#-CBowline_ApiSimple::L3_HandleMsg_L3(): End\n");
}

namespace {

// A status text made of one character per word: the words up to the first
// 0 (at most `limit`), each kept when `keep` says so, else '_'.
template <class Keep>
std::string PollText(const std::uint32_t* words, std::size_t limit, Keep keep) {
  std::string text;
  // Example: words '1', '2', 0x1F, 0 with DialChar give "12_"; the 0 ends the text before limit is
  // reached.
  for (std::size_t k = 0; k < limit && words[k] != 0; ++k) text += keep(words[k]) ? static_cast<char>(words[k]) : '_';
  return text;
}

// Accepts exactly the characters PhoneChars produces, so a well-formed phone number traces
// unchanged.
bool DialChar(std::uint32_t c) {
  return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+';
}

bool PrintableChar(std::uint32_t c) { return c >= 0x20 && c <= 0x7E; }

constexpr std::size_t kPollSdsTextChars = 63;  // characters of a short data text traced at most

// Monotonic milliseconds, used only to stamp the poll trace.
std::uint64_t SystemTickMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

// Returns the status words to the caller on every call, but traces and clears only when they
// differ from the snapshot of the previous changed poll. The copy to out comes before any
// clearing, so the caller gets each result and SDS indication once; the clearing then itself
// counts as a change, so the next poll traces once more and takes the cleared words as its
// snapshot.
void CBowline_ApiSimple::API_Poll_Status(std::uint32_t out[kStatusWords]) {
  if (d_ == nullptr) return;
  std::uint32_t* w = d_->status.w;
  const bool changed = std::memcmp(w, d_->last_status.w, sizeof d_->status.w) != 0;
  std::memcpy(out, w, sizeof d_->status.w);
  if (!changed) return;
  Trace("~#rCBowline_ApiSimple::API_Poll_Status( )~#+");
  Trace("Tick count %llu", static_cast<unsigned long long>(SystemTickMs()));
  // The snapshot is taken before the result and SDS words are cleared below.
  d_->last_status = d_->status;
  Trace("ulVersion %u, ulWorkState %u", w[ulVersion], w[ulWorkState]);
  if (w[ulMobile_DataPresent] != 0) {
    Trace("ulMobile_Ssi %u, ulMobile_SelectedGroup %u", w[ulMobile_Ssi], w[ulMobile_SelectedGroup]);
    // Only nonzero scanned group slots are traced.
    for (std::size_t k = 0; k < kScannedGroups; ++k) {
      if (w[ulMobile_ScannedGroups + k] != 0) Trace("ulMobile_ScannedGroups[%zu] %u", k, w[ulMobile_ScannedGroups + k]);
    }
  }
  if (w[ulResult_Present] != 0) {
    Trace("ulResult_Present %u, ulResult_Handle 0x%08X, ulResult %u", w[ulResult_Present], w[ulResult_Handle],
          w[ulResult]);
  }
  if (w[ulVoiceCall_Present] != 0) {
    Trace("ulVoiceCall_Present %u, Handle 0x%08X, Type %u, P2P_Hook %u, Priority %u, DestinationSsi %u, "
          "SpeechTxStatus %u, End2EndEncrypted %u, PhoneCallType %u",
          w[ulVoiceCall_Present], w[ulVoiceCall_Handle], w[ulVoiceCall_Type], w[ulVoiceCall_P2P_Hook],
          w[ulVoiceCall_Priority], w[ulVoiceCall_DestinationSsi], w[ulVoiceCall_SpeechTxStatus],
          w[ulVoiceCall_End2EndEncrypted], w[ulVoiceCall_PhoneCallType]);
    // The dial number is traced only when a phone call type is set; words that are not dial
    // characters show as '_'.
    if (w[ulVoiceCall_PhoneCallType] != 0) {
      Trace("Number: %s", PollText(w + ulVoiceCall_PhoneCallNumber, kPhoneCallDigits, DialChar).c_str());
    }
  }
  // With null no call is shown, so every voice call word is zeroed, ready for the next call or
  // refusal.
  if (w[ulVoiceCall_Present] == 2) Raw_Call_UpdatePollStatus_Call(nullptr);  // the refusal was handed out
  if (w[ulResult_Present] != 0) {
    // Clears the result words, which run from ulResult_Present up to where the voice call words
    // begin.
    std::fill(w + ulResult_Present, w + ulVoiceCall_Present, 0u);
    Trace("Result read! Clear old Result!");
  }
  if (w[ulSdsIndication_Present] != 0) {
    Trace("ulSdsIndication_Present %u, ulSds_Type %u, ulSds_PhoneType %u", w[ulSdsIndication_Present], w[ulSds_Type],
          w[ulSds_PhoneType]);
    // The number word is traced only for SDS type 0.
    if (w[ulSds_Type] == 0) Trace("ulSds_Number %u", w[ulSds_Number]);
    Trace("ulSds_DestinationSsi %u, ulSds_TextCodingScheme %u, ulSds_DestinationKind %u, ulSds_ReasonCode %u, "
          "ulSds_TextLength %u",
          w[ulSds_DestinationSsi], w[ulSds_TextCodingScheme], w[ulSds_DestinationKind], w[ulSds_ReasonCode],
          w[ulSds_TextLength]);
    // Text is traced only with both a coding scheme and a length set, capped at kPollSdsTextChars:
    // a length of 100 traces 63 characters, non-printable ones as '_'.
    if (w[ulSds_TextCodingScheme] != 0 && w[ulSds_TextLength] != 0) {
      const std::size_t n = std::min<std::size_t>(w[ulSds_TextLength], kPollSdsTextChars);
      Trace("Text: %s", PollText(w + ulSds_Text, n, PrintableChar).c_str());
    }
    // Clears from ulSdsIndication_Present through the last text word, so the whole indication goes
    // at once.
    std::fill(w + ulSdsIndication_Present, w + ulSds_Text + kSdsTextWords, 0u);
    Trace("SDS Message read! Clear old Message!");
    // Runs after the clear, so whatever it writes to the SDS words is left for a later poll.
    ShowNextStoredData();
  }
  Trace("~#-CBowline_ApiSimple::API_Poll_Status(): End\n");
}

// ---- Timers ----

namespace {

// The name of an application timer; null for a pair without a name.
const char* ApiTimerName(std::uint32_t cls, std::uint32_t id) {
  static constexpr const char* kGeneral[] = {"Timer_Api_General_Internal_Reset", "Timer_Api_General_Request_Cfg"};
  static constexpr const char* kMobile[] = {"Timer_API_Ms_CommandReg", "Timer_API_Ms_PagingReq",
                                            "Timer_API_Ms_DGNAReq"};
  static constexpr const char* kSds[] = {"Timer_Api_SDS_StatusUnknown", "Timer_Api_SDS_StatusAnswered",
                                         "Timer_Api_SDS_StatusWaitingForApi", "Timer_Api_SDS_StatusWaitingForMobile"};
  static constexpr const char* kCall[] = {"Timer_Api_Call_P2pCallRequest", "Timer_Api_Call_P2pCallRinging",
                                          "Timer_Api_Call_VoiceCallSetup", "Timer_Api_Call_VoiceCallTxReq"};
  // General, SDS and call ids index their arrays from 0, while mobile ids run from
  // Timer_API_Ms_CommandReg to Timer_API_Ms_DGNAReq and are shifted down by the first; any id
  // outside its class's range, or an unknown class, gives null.
  switch (cls) {
    case ApiTimerClass_General:
      return id < std::size(kGeneral) ? kGeneral[id] : nullptr;
    case ApiTimerClass_Mobile:
      return id >= Timer_API_Ms_CommandReg && id <= Timer_API_Ms_DGNAReq ? kMobile[id - Timer_API_Ms_CommandReg]
                                                                         : nullptr;
    case ApiTimerClass_Sds:
      return id < std::size(kSds) ? kSds[id] : nullptr;
    case ApiTimerClass_Call:
      return id < std::size(kCall) ? kCall[id] : nullptr;
    default:
      return nullptr;
  }
}

// The mobile record a mobile timer's context names; null unless the context
// is the offset of one of the mobile table's records. A foreign context (a
// record of another table) is dropped unread: its bytes are not a mobile
// record's, nor aligned as one.
ApiMobileRecord* MobileRecordAt(const RecordLinks& links, ApiData& d, std::uint32_t offset) {
  const std::uint32_t first = links.Offset(&d.mobiles[0]);
  if (offset < first) return nullptr;
  const std::uint32_t from_first = offset - first;
  // Example: an offset of first plus 2 * sizeof(ApiMobileRecord) gives mobiles[2]; first plus 1,
  // or first plus kApiMobiles whole records, gives null.
  if (from_first % sizeof(ApiMobileRecord) != 0 || from_first / sizeof(ApiMobileRecord) >= kApiMobiles) return nullptr;
  return &d.mobiles[from_first / sizeof(ApiMobileRecord)];
}

}  // namespace

// Traces the timer's name, or a marked line with the raw class and id when ApiTimerName has none.
void CBowline_ApiSimple::TraceTimerName(std::uint32_t cls, std::uint32_t id) const {
  if (const char* name = ApiTimerName(cls, id)) {
    Trace("%s", name);
  } else {
    Trace("### Timer class %u, id %u has no name", cls, id);
  }
}

// Starts through the timer list, then traces the expiry that Start computed and the timer's name;
// Raw_Handle_Timer later reads the expired timer's owner as a record offset.
void CBowline_ApiSimple::Raw_Timer_Start(SoftTimer& t, std::uint32_t id, std::uint64_t frames, std::uint32_t cls,
                                         const void* context) {
  Timers().Start(t, id, frames, cls, context);
  Trace("Raw_Timer_Start(): id %u, t %llu, expiry %u, class %u", id, static_cast<unsigned long long>(frames), t.expiry,
        cls);
  TraceTimerName(cls, id);
}

void CBowline_ApiSimple::Raw_Timer_Stop(SoftTimer& t, bool trace) {
  // Class and id are read before Stop runs, and the trace appears only when Stop returns true and
  // trace is set.
  const std::uint32_t cls = t.kind, id = t.id;
  if (Timers().Stop(t) && trace) {
    Trace("Raw_Timer_Stop(): id %u", id);
    TraceTimerName(cls, id);
  }
}

void CBowline_ApiSimple::ScheduleInternalReset() {
  // Zero frames and no context; the expiry is handled by Raw_Handle_TimerGeneral's internal reset
  // case.
  Raw_Timer_Start(d_->general_reset, Timer_Api_General_Internal_Reset, 0, ApiTimerClass_General, nullptr);
}

// Handles at most kTimerExpiryLimit expired timers per slot tick; any beyond wait for the next
// tick. Each timer's class, id and owner are copied, the timer is stopped, then it is dispatched
// by class.
void CBowline_ApiSimple::Raw_Handle_Timer() {
  for (unsigned n = 0; n < kTimerExpiryLimit; ++n) {
    TimerList list = Timers();
    SoftTimer* t = list.ExpiredHead();
    if (t == nullptr) return;
    const std::uint32_t cls = t->kind, id = t->id, context = t->owner;
    // An out-of-range class is reported through CheckFailed but still stopped, and the switch then
    // ignores it.
    if (cls == 0 || cls > ApiTimerClass_Call) {
      Trace("### CBowline_ApiSimple::Raw_Handle_Timer: class %u, id %u", cls, id);
      CheckFailed();
    }
    Raw_Timer_Stop(*t, true);
    switch (cls) {
      case ApiTimerClass_General:
        // True after a reset, when Raw_Init_Api may have cleared the data block and its timers;
        // the loop ends rather than touch that state.
        if (Raw_Handle_TimerGeneral(id)) return;
        break;
      case ApiTimerClass_Mobile:
        // Mobile owners go through MobileRecordAt's range and alignment checks, call owners
        // through At<ApiCallRecord>.
        Raw_Handle_Timer_Ms(MobileRecordAt(Links(), *d_, context), id);
        break;
      case ApiTimerClass_Sds:
        HandleSdsTimer(context, id);
        break;
      case ApiTimerClass_Call:
        Raw_Handle_TimerCall(At<ApiCallRecord>(context), id);
        break;
      default:
        break;
    }
  }
}

void CBowline_ApiSimple::SendDisable() {
  // A fresh handle goes in w[1] and the type in w[0] of the shared outgoing buffer, which every
  // request here reuses.
  d_->outgoing.w[1] = port_.Next_Handle();
  d_->outgoing.w[0] = BowlineL3MsgType_Req_Disable;
  port_.AddToMsgQueue_L3(d_->outgoing);
}

bool CBowline_ApiSimple::Raw_Handle_TimerGeneral(std::uint32_t id) {
  switch (id) {
    case Timer_Api_General_Request_Cfg:  // no confirm of the configuration
      Trace("Timer_Api_General_Request_Cfg: Force reset");
      // Returns false so the expired-timer loop keeps going; the reset itself runs when the reset
      // timer expires.
      ScheduleInternalReset();
      Trace("~#-Raw_Handle_TimerGeneral( false ): End");
      return false;
    case Timer_Api_General_Internal_Reset:
      if (d_->in_loop != 0) {  // the re-sent configuration did not help
        Trace("### Timer_Api_General_Internal_Reset: In loop disable");
        SendDisable();
        Status(ulWorkState) = kWorkStateDisabled;
        // Reinitialising keeps the slot tick and clears in_loop, so a later reset starts from the
        // re-send step again.
        Raw_Init_Api(true);
        Trace("~#-Raw_Handle_TimerGeneral( true ): End");
        return true;
      }
      Trace("Timer_Api_General_Internal_Reset: Force reset");
      SendDisable();
      // A disabled stack is not configured again; otherwise the saved configuration is sent whole,
      // with self_sync 1 only while the work state is configuring.
      if (Status(ulWorkState) != kWorkStateDisabled) {
        auto* cfg = reinterpret_cast<L3ReqCfg*>(d_->saved_cfg);
        cfg->self_sync = Status(ulWorkState) == kWorkStateConfiguring ? 1 : 0;
        std::memcpy(d_->outgoing.w, d_->saved_cfg, sizeof d_->saved_cfg);
        if (port_.AddToMsgQueue_L3(d_->outgoing)) Trace("Configuration 0x%08X sent again", cfg->handle);
      }
      // Marks that a reset has re-sent the configuration; a reset expiry while this stays set
      // takes the disable path above.
      d_->in_loop = 1;
      Trace("~#-Raw_Handle_TimerGeneral( true ): End");
      return true;
    default:
      Trace("### Raw_Handle_TimerGeneral(): id %u", id);
      CheckFailed();  // "CBowline_ApiSimple::Raw_Handle_TimerGeneral"
      Trace("~#-Raw_Handle_TimerGeneral( false ): End");
      return false;
  }
}

void CBowline_ApiSimple::Raw_Handle_Timer_Ms(ApiMobileRecord* mobile, std::uint32_t id) {
  // Drops a null record, a record whose marker is not kApiRecordMarker, or one with table_type 0.
  if (mobile == nullptr || mobile->marker != kApiRecordMarker || mobile->table_type == 0) return;
  Trace("Raw_Handle_Timer_Ms(): mobile %u, id %u", mobile->data.address.id, id);
  // Each unanswered request writes the same result: its kind, the front handle of the request and
  // kNoAnswerResult, and drops the pending entry of its layer 3 handle.
  auto report = [this](std::uint32_t kind, std::uint32_t front_handle, std::uint32_t pending) {
    Status(ulResult_Present) = kind;
    Status(ulResult_Handle) = front_handle;
    Status(ulResult) = kNoAnswerResult;
    Raw_Pending_Remove(d_->pending, pending);
  };
  switch (id) {
    case Timer_API_Ms_CommandReg:
      Trace("### Timer_API_Ms_CommandReg: Failed...");
      report(ResultKind_CommandReg, mobile->front_handle, mobile->pending_handle);
      break;
    case Timer_API_Ms_PagingReq:
      Trace("### Timer_API_Ms_PagingReq: Failed...");
      report(ResultKind_Paging, mobile->front_handle, mobile->pending_handle);
      break;
    case Timer_API_Ms_DGNAReq:
      Trace("### Timer_API_Ms_DGNAReq: Failed...");
      // The DGNA request keeps its handles in the data block, not in the mobile record.
      report(ResultKind_Dgna, d_->dgna_front_handle, d_->dgna_l3_handle);
      break;
    default:
      Trace("### Raw_Handle_Timer_Ms(): mobile %u, id %u", mobile->data.address.id, id);
      break;
  }
  Trace("~#-Raw_Handle_Timer_Ms(): End");
}

// A zero handle means there is no exchange to cancel. The first three words are cleared, then the
// reason is written as one byte at kCancelReason inside the words.
void CBowline_ApiSimple::SendCancel(std::uint32_t handle, std::uint8_t reason) {
  if (handle == 0) return;
  std::fill(d_->outgoing.w, d_->outgoing.w + 3, 0u);
  d_->outgoing.w[0] = BowlineL3MsgType_Req_Cancel_Call;
  d_->outgoing.w[1] = handle;
  reinterpret_cast<std::uint8_t*>(d_->outgoing.w)[l3msg::kCancelReason] = reason;
  port_.AddToMsgQueue_L3(d_->outgoing);
}

void CBowline_ApiSimple::Raw_Handle_TimerCall(ApiCallRecord* call, std::uint32_t id) {
  // A timer whose call record is null or no longer in use only traces.
  if (call == nullptr || call->in_use == 0) {
    Trace("Raw_Handle_TimerCall(): id %u, no call", id);
    return;
  }
  Trace("Raw_Handle_TimerCall(): handle 0x%08X, id %u", call->call_handle, id);
  HandleCallTimer(call, id);
  TraceCall(call);
}

// Acts on an expired call timer; every path that gives up on the call frees it through
// Raw_Call_Free, which also stops its other timers and drops its pending handles.
void CBowline_ApiSimple::HandleCallTimer(ApiCallRecord* call, std::uint32_t id) {
  switch (id) {
    case Timer_Api_Call_P2pCallRequest:
    case Timer_Api_Call_P2pCallRinging:
      if (call->setup_handle != 0) return;  // layer 3 runs the call: its own timers end it
      if (id == Timer_Api_Call_P2pCallRinging && call->indication_handle != 0 && call->call_request_handle == 0 &&
          Raw_Address_Match(d_->dispatcher, call->destination)) {
        // A call of a mobile rang at the dispatcher device long enough: the device takes it.
        if (Raw_Build_P2pCallSetupRequest(*call)) return;
        // The set-up request could not be built: the mobile's indication is cancelled and the call
        // dropped.
        SendCancel(call->indication_handle);
        Raw_Call_Free(call);
        return;
      }
      // Not answered: the exchanges waiting for the parties are cancelled.
      SendCancel(call->indication_handle);
      // Both cancels are issued, SendCancel skipping a zero handle; a result reaches the
      // application only when call_handle is set.
      SendCancel(call->call_request_handle);
      if (call->call_handle != 0) {
        Status(ulResult_Present) = ResultKind_VoiceCall;
        Status(ulResult_Handle) = call->call_handle;
        Status(ulResult) = kNoAnswerResult;
      }
      Raw_Call_Free(call);
      return;
    case Timer_Api_Call_VoiceCallSetup:
      if (call->setup_handle != 0) Raw_Call_RequestEnd(*call);  // the set-up was never confirmed
      return;
    case Timer_Api_Call_VoiceCallTxReq:
      // An unconfirmed Tx request is judged by the last action sent: after a push-to-talk step the
      // call is ended while layer 3 still holds it, after a release the record is freed at once.
      switch (call->last_tx_action) {
        case RequestTxAction_PTT_Push:
        case RequestTxAction_PTT_ReleaseCmd:
        case RequestTxAction_PTT_ReleaseReq:
          if (call->setup_handle != 0) {  // the Tx request was never confirmed
            Trace("### Timer_Api_Call_VoiceCallTxReq: No confirm, end the call");
            Raw_Call_RequestEnd(*call);
          }
          return;
        case RequestTxAction_Call_Release:
          Trace("### Timer_Api_Call_VoiceCallTxReq: No confirm of the release");
          Raw_Call_Free(call);
          return;
        default:  // a Tx request without an action: the call stays
          Trace("### Timer_Api_Call_VoiceCallTxReq: Tx action %u", call->last_tx_action);
          CheckFailed();  // "CBowline_ApiSimple::Raw_Handle_TimerCall"
          return;
      }
    default:
      Trace("### Raw_Handle_TimerCall(): handle 0x%08X, id %u", call->call_handle, id);
      return;
  }
}

// ---- Addresses ----

bool CBowline_ApiSimple::Raw_Address_Equal(const DmrAddress& a, const DmrAddress& b) const {
  // Both address tests compare within OwnNetwork(); Equal uses Raw_Compare_Party, Match uses
  // Raw_Match_Call with false.
  return Raw_Compare_Party(a, b, OwnNetwork());
}

bool CBowline_ApiSimple::Raw_Address_Match(const DmrAddress& a, const DmrAddress& b) const {
  return Raw_Match_Call(a, b, OwnNetwork(), false);
}

// ---- Tables ----

template <class R>
R* CBowline_ApiSimple::SearchList(ApiTableHead& table, bool (*hit)(const CBowline_ApiSimple&, const R&, const void*),
                                  const void* key, const char* what) {
  // Walks the used list from its head, at most count steps. A hit is moved to the front, so the
  // list stays in most-recently-found order and Raw_Group_Add's eviction of the tail takes the
  // record unused longest.
  std::uint32_t at = table.used_head;
  for (std::uint32_t n = 0; n < table.count; ++n) {
    if (at == 0) return nullptr;  // end of the used list: a plain miss
    R* r = At<R>(at);
    if (hit(*this, *r, key)) {
      Links().Remove(r, table.used_head);
      Links().PushFront(r, table.used_head);
      return r;
    }
    at = r->next;
  }
  // The whole count visited without a hit (a miss in a full table, or a
  // corrupt list): the table is taken as corrupt.
  if (&table == &d_->group_table) Trace("### Raw_Group_Search(): DB corrupt!");
  Trace("%s", what);
  CheckFailed();
  ScheduleInternalReset();
  return nullptr;
}

ApiMobileRecord* CBowline_ApiSimple::Raw_Mobile_Search(const DmrAddress& address) {
  // Address search through Raw_Address_Match; the handle overload below finds the record holding a
  // handle given out by Raw_Mobile_Add.
  return SearchList<ApiMobileRecord>(d_->mobile_table, MobileHasAddress, &address,
                                     "CBowline_ApiSimple::Raw_Mobile_Search");
}

ApiMobileRecord* CBowline_ApiSimple::Raw_Mobile_Search(std::uint32_t handle) {
  return SearchList<ApiMobileRecord>(d_->mobile_table, MobileHasHandle, &handle,
                                     "CBowline_ApiSimple::Raw_Mobile_Search");
}

ApiMobileRecord* CBowline_ApiSimple::Raw_Mobile_Add(const DmrAddress& address) {
  ApiTableHead& table = d_->mobile_table;
  // Unlike the group table, a full mobile table evicts nothing: the add fails, CheckFailed is
  // raised and a reset scheduled.
  if (table.free_head == 0) {
    Trace("CBowline_ApiSimple::Raw_Mobile_Add");
    CheckFailed();
    ScheduleInternalReset();
    return nullptr;
  }
  ApiMobileRecord* r = At(table.free_head);
  Links().Remove(r, table.free_head);
  // The index is saved and put back around each memset here and in Raw_Mobile_Remove, so each
  // record keeps its index through every reuse.
  const std::uint32_t index = r->index;
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  r->marker = kApiRecordMarker;
  r->index = index;
  r->table_type = kApiTableType;
  r->data.address = address;
  // Each new record gets a fresh port handle, which Raw_Mobile_Search(handle) and the call
  // record's calling and called handles refer to.
  r->handle = port_.Next_Handle();
  r->network = address.network;
  r->reserved_ffff = 0xFFFF;
  r->creation_time = NowSeconds();
  // A new mobile starts valid but not registered, with the default originate and supported masks
  // that ServiceCheck tests against.
  r->data.ulMobileStatus = MobileStatus_Type_MsValid;
  r->data.originate = kDefaultPermitted;
  r->data.supported = kDefaultSupported;
  // Pushed to the front of the used list like a search hit, so it is the first one checked next
  // time.
  Links().PushFront(r, table.used_head);
  return r;
}

ApiMobileRecord* CBowline_ApiSimple::Raw_Mobile_Get(const DmrAddress& address, bool add) {
  // A search miss adds only when add is set; either path can return null.
  ApiMobileRecord* r = Raw_Mobile_Search(address);
  if (r == nullptr && add) r = Raw_Mobile_Add(address);
  return r;
}

// Undoes a mobile's outstanding work: timers, pending request, its part in the call, stored data
// and a half-done registration.
void CBowline_ApiSimple::Raw_Mobile_StopAllActions(ApiMobileRecord* mobile, bool drop_call) {
  if (mobile == nullptr) {
    Trace("Raw_Mobile_StopAllActions(): pstMobile not initialized");
    return;
  }
  Trace("Raw_Mobile_StopAllActions(): mobile %u, drop call %u", mobile->data.address.id, drop_call ? 1u : 0u);
  for (SoftTimer& t : mobile->timers) Raw_Timer_Stop(t, true);
  Raw_Pending_Remove(d_->pending, mobile->pending_handle);
  mobile->pending_handle = 0;
  ApiCallRecord& call = d_->call;
  // Only the single call record can involve the mobile; a call already in CallState_End is left
  // alone.
  if (call.in_use != 0 && call.eCallState != CallState_End &&
      (mobile->handle == call.called_handle || mobile->handle == call.calling_handle)) {
    // drop_call frees the record at once; otherwise Raw_Call_RequestEnd asks for an orderly end.
    if (drop_call) {
      Raw_Call_Free(&call);
    } else {
      Raw_Call_RequestEnd(call);
    }
  }
  DropStoredDataOf(*mobile);
  // A transitional registration falls back to unregistered and clears the status bit too, so
  // Raw_Mobile_IsRegistered still finds state and bit in agreement.
  if (mobile->eMobileRegState == RegisterState_Transitional) {
    mobile->eMobileRegState = RegisterState_UnregisteredState;
    mobile->data.ulMobileStatus &= ~MobileStatus_Type_MsRegistered;
  }
  Trace("~#-Raw_Mobile_StopAllActions(): End");
}

void CBowline_ApiSimple::Raw_Mobile_Remove(ApiMobileRecord& mobile) {
  // Actions are stopped first, requesting an end for any call, while the record is still on the
  // used list with its fields intact.
  Raw_Mobile_StopAllActions(&mobile, false);
  Links().Remove(&mobile, d_->mobile_table.used_head);
  const std::uint32_t index = mobile.index;
  std::memset(static_cast<void*>(&mobile), 0, sizeof mobile);
  mobile.marker = kApiRecordMarker;
  mobile.index = index;
  mobile.table_type = kApiTableType;
  // The cleared record keeps marker, index and table type, so timer handlers and the list code
  // still accept it as a table record.
  Links().PushFront(&mobile, d_->mobile_table.free_head);
  Trace("~#-Raw_Mobile_Remove(): End");
}

bool CBowline_ApiSimple::Raw_Mobile_IsRegistered(const ApiMobileRecord* mobile) {
  if (mobile == nullptr) return false;
  const bool registered = mobile->eMobileRegState == RegisterState_RegisteredState;
  // The registration state and the status bit must agree; a mismatch raises CheckFailed, and the
  // state decides the answer.
  if (registered != ((mobile->data.ulMobileStatus & MobileStatus_Type_MsRegistered) != 0)) CheckFailed();
  return registered;
}

namespace {

// Decides a request of service bits low and high against a mobile's mask. Unregistered: refused
// for a killed mobile, else allowed when a requested low bit 0-2 is also in the mask. Registered
// and stunned: allowed when any requested bit lies in both the mask and the stunned set. Otherwise
// every requested bit must be in the mask: with mask.low 0x5, low 0x4 passes and low 0x6 fails on
// bit 1.
bool ServiceCheck(const CBowline_ApiSimple& api, const char* name, const ServiceSet& mask, bool registered,
                  std::uint32_t status, std::uint32_t low, std::uint32_t high, std::uint32_t stunned_low,
                  std::uint32_t stunned_high) {
  const std::uint32_t type = status & kMobileStatusTypeMask;
  if (!registered) {
    if (type == MobileStatus_Type_MsKilled) {
      api.Trace("%s: MobileStatus_Type_MsKilled", name);
      return false;
    }
    return (low & mask.low & 0x7u) != 0;  // _Reg, _DeReg, _Auth
  }
  if (type == MobileStatus_Type_MsStuned) {
    api.Trace("%s: MobileStatus_Type_MsStuned", name);
    return (low & mask.low & stunned_low) != 0 || (high & mask.high & stunned_high) != 0;
  }
  return (low & ~mask.low) == 0 && (high & ~mask.high) == 0;
}

}  // namespace

bool CBowline_ApiSimple::Raw_Mobile_ServiceAllowed(const ApiMobileRecord* mobile, std::uint32_t low,
                                                   std::uint32_t high) {
  if (mobile == nullptr) return false;
  // Tests against the originate mask with its own stunned sets; ServiceSupported below uses the
  // supported mask and a stunned low set that contains this one's.
  return ServiceCheck(*this, "Raw_Mobile_ServiceAllowed", mobile->data.originate, Raw_Mobile_IsRegistered(mobile), mobile->data.ulMobileStatus, low, high,
                      0x27u, 0x2004u);
}

bool CBowline_ApiSimple::Raw_Mobile_ServiceSupported(const ApiMobileRecord* mobile, std::uint32_t low,
                                                     std::uint32_t high) {
  if (mobile == nullptr) return false;
  return ServiceCheck(*this, "Raw_Mobile_ServiceSupported", mobile->data.supported, Raw_Mobile_IsRegistered(mobile), mobile->data.ulMobileStatus, low, high,
                      0x200000E7u, 0x2004u);
}

void CBowline_ApiSimple::Raw_Group_Init() {
  // Groups are chained with the fresh marker; Raw_Group_Add stamps kApiRecordMarker on each record
  // it takes.
  InitTable(d_->group_table, d_->groups, kApiGroups, kApiGroupFreshMarker);
  static constexpr struct {
    std::uint32_t id;
    const char* name;
  } kAllCall[] = {{kAllMsIdL, "ALLMSIDL"}, {kAllMsIdZ, "ALLMSIDZ"}, {kAllMsId, "ALLMSID"}};
  // Adds the three all-call groups through the normal path, then turns each into an all-call
  // address in kOwnNetwork with its fixed name; a failed add is skipped.
  for (const auto& g : kAllCall) {
    if (ApiGroupRecord* r = Raw_Group_AddDefault(g.id)) {
      r->group.address.kind = DmrAddressKind_AllCall;
      r->group.address.network = kOwnNetwork;
      std::memset(r->group.address.name, 0, sizeof r->group.address.name);
      // strncpy stops one byte short of the cleared buffer, so the name stays terminated.
      std::strncpy(r->group.address.name, g.name, sizeof r->group.address.name - 1);
    }
  }
}

ApiGroupRecord* CBowline_ApiSimple::Raw_Group_AddDefault(std::uint32_t id) {
  GroupEntry e{};
  e.address.kind = DmrAddressKind_Group;
  e.address.network = OwnNetwork();
  e.address.id = id;
  // snprintf cuts a long "Gr.<id>" to the name buffer and always terminates it.
  std::snprintf(e.address.name, sizeof e.address.name, "Gr.%u", static_cast<unsigned>(id));
  // Item and hang times come from Raw_Config_CallTimer entries 0 and 7, narrowed to 16 and 8 bits.
  e.item_time_s = static_cast<std::uint16_t>(Raw_Config_CallTimer(0));
  e.hang_time_s = static_cast<std::uint8_t>(Raw_Config_CallTimer(7));
  // The call parameters of the settings, each by its low byte, else the defaults.
  const auto low_byte = [](std::int32_t v) { return static_cast<std::uint8_t>(v); };
  // Only the low byte of each setting is kept: a TV_Inactive of 300 is stored as 44.
  e.inactive_s = settings_ != nullptr ? low_byte(settings_->Timer.TV_Inactive) : 5;
  e.terminators = settings_ != nullptr ? low_byte(settings_->Constants.Call_Terminator_Nr) : 4;
  e.clears = settings_ != nullptr ? low_byte(settings_->Constants.Call_Clear_Nr) : 4;
  e.late_entry_s = settings_ != nullptr ? low_byte(settings_->Timer.T_Call_Late_Entry) : 4;
  e.headers = settings_ != nullptr ? low_byte(settings_->Constants.Call_Header_Nr) : 1;
  return Raw_Group_Add(e);
}

ApiGroupRecord* CBowline_ApiSimple::Raw_Group_Add(const GroupEntry& entry) {
  ApiTableHead& table = d_->group_table;
  // A full group table makes room by recycling the used list's tail, the record found or added
  // longest ago, after tracing its address.
  if (table.free_head == 0) {
    Trace("Raw_Group_Add(): No free group, delete oldest instance!");
    ApiGroupRecord* oldest = Links().Tail<ApiGroupRecord>(table.used_head, table.count);
    // No tail within count steps means the list is broken: CheckFailed, a scheduled reset, and
    // null.
    if (oldest == nullptr) {
      Trace("### Raw_Group_Add(): DB corrupt!");
      CheckFailed();
      ScheduleInternalReset();
      return nullptr;
    }
    Trace("%s", AddressText(oldest->group.address, OwnNetwork()).c_str());
    Links().Remove(oldest, table.used_head);
    Links().PushFront(oldest, table.free_head);
  }
  // The free list is non-empty on both paths by now.
  ApiGroupRecord* r = At<ApiGroupRecord>(table.free_head);
  Links().Remove(r, table.free_head);
  const std::uint32_t index = r->index;
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  r->index = index;
  r->marker = kApiRecordMarker;
  r->group = entry;
  Links().PushFront(r, table.used_head);
  return r;
}

ApiGroupRecord* CBowline_ApiSimple::Raw_Group_Search(const DmrAddress& address) {
  return SearchList<ApiGroupRecord>(d_->group_table, GroupMatches, &address, "CBowline_ApiSimple::Raw_Group_Search");
}

// ---- The call record ----

ApiCallRecord* CBowline_ApiSimple::Raw_Call_New(std::uint32_t handle) {
  Trace("Raw_Call_New(): handle 0x%08X", handle);
  ApiCallRecord& c = d_->call;
  // Only one call record exists, so a second call is refused with null while one is in use.
  if (c.in_use != 0) return nullptr;
  std::memset(static_cast<void*>(&c), 0, sizeof c);
  c.in_use = 1;
  c.call_handle = handle;
  c.creation_time = NowSeconds();
  return &c;
}

// Stops every call timer and drops each nonzero pending handle before clearing the record, then
// rewrites the voice call poll words from the cleared record.
void CBowline_ApiSimple::Raw_Call_Free(ApiCallRecord* call) {
  if (call == nullptr) return;
  for (SoftTimer& t : call->timers) Raw_Timer_Stop(t, true);
  for (std::uint32_t h : {call->setup_handle, call->call_request_handle, call->indication_handle,
                          call->tx_request_handle}) {
    if (h != 0) Raw_Pending_Remove(d_->pending, h);
  }
  std::memset(static_cast<void*>(call), 0, sizeof *call);
  Raw_Call_UpdatePollStatus_Call(call);
}

// Matches the mobile's handle against the calling and called handles; Find_From_Mobile below
// matches an address against calling and destination instead.
ApiCallRecord* CBowline_ApiSimple::Raw_Call_Find_From_Instance(const ApiMobileRecord& mobile) {
  Trace("Raw_Call_Find_From_Instance(): handle 0x%08X", mobile.handle);
  ApiCallRecord& c = d_->call;
  return c.in_use != 0 && (c.calling_handle == mobile.handle || c.called_handle == mobile.handle) ? &c : nullptr;
}

ApiCallRecord* CBowline_ApiSimple::Raw_Call_Find_From_Mobile(const DmrAddress& address) {
  Trace("Raw_Call_Find_From_Mobile: %s", AddressText(address, OwnNetwork()).c_str());
  ApiCallRecord& c = d_->call;
  return c.in_use != 0 && (Raw_Address_Match(address, c.calling) || Raw_Address_Match(address, c.destination))
             ? &c
             : nullptr;
}

namespace {

// ulVoiceCall_SpeechTxStatus of a call in `state`; false for an unknown talker.
bool SpeechTxStatus(const ApiCallRecord& c, bool device_calls, std::uint32_t& out) {
  // Duplex talking gives 3 and any state other than simplex talking gives 0; only simplex talking
  // goes on to look at the talker.
  switch (c.eCallState) {
    case CallState_Talking_Duplex:
      out = 3;
      return true;
    case CallState_Talking_Simplex:
      break;
    default:
      out = 0;
      return true;
  }
  // With speaker flag 0x80 a test tune reads as 1 rather than its tone value.
  if ((c.speaker_flags & 0x80) != 0 && c.eReceiveTalker == SourceOfSpeech_Test_Tune) {
    out = 1;
    return true;
  }
  switch (c.eReceiveTalker) {
    case SourceOfSpeech_MsInCell:
    case SourceOfSpeech_Ext:
      out = 1;
      return true;
    case SourceOfSpeech_Test_Tune:
      out = c.tone;
      return true;
    case SourceOfSpeech_MsRecord:
      out = 2;
      return true;
    case SourceOfSpeech_RePlay:
      out = 8;
      return true;
    case SourceOfSpeech_AutoRecordRePlay:
      // Example: auto record replay gives 4 when the dispatcher is the calling party, 2 otherwise.
      out = device_calls ? 4 : 2;
      return true;
    default:
      out = 1;
      return false;
  }
}

// The phone call type words of a number type: PSTN 1, PABX 3, LINE 2, DISP 4.
constexpr std::uint32_t PhoneCallType(std::uint8_t number_type) {
  constexpr std::uint32_t kByType[4] = {1, 3, 2, 4};
  // The top two bits of the number type pick the word, so every byte maps in range: 0x40 >> 6 is
  // 1, giving 3 (PABX).
  return kByType[number_type >> 6];
}

}  // namespace

// Shows a call when it is not ended and either has call_type 1 or has the dispatcher as calling or
// destination party; otherwise every voice call word is zeroed.
void CBowline_ApiSimple::Raw_Call_UpdatePollStatus_Call(const ApiCallRecord* call) {
  std::uint32_t* w = d_->status.w;
  const bool shown = call != nullptr && call->eCallState != CallState_End &&
                     (call->call_type == 1 || Raw_Address_Match(d_->dispatcher, call->calling) ||
                      Raw_Address_Match(d_->dispatcher, call->destination));
  if (!shown) {
    Trace("No call for poll status.");
    std::fill(w + ulVoiceCall_Present, w + ulVoiceCall_PhoneCallNumber + kPhoneCallDigits, 0u);
    return;
  }
  Trace("Call for poll status:");
  w[ulVoiceCall_Present] = 1;
  w[ulVoiceCall_Handle] = call->call_handle;
  w[ulVoiceCall_Type] = call->call_type;
  w[ulVoiceCall_P2P_Hook] = call->hook;
  w[ulVoiceCall_Priority] = call->priority;
  // The destination word carries the id of the called number converted to an address.
  w[ulVoiceCall_DestinationSsi] = Raw_Convert_Number2Address(call->called, false).id;
  // The dispatcher counts as caller when it matches the calling address; an unknown talker writes
  // 1 and raises CheckFailed.
  if (!SpeechTxStatus(*call, Raw_Address_Match(d_->dispatcher, call->calling), w[ulVoiceCall_SpeechTxStatus])) {
    CheckFailed();  // "CBowline_ApiSimple::Raw_Call_UpdatePollStatus_Call"
  }
  w[ulVoiceCall_End2EndEncrypted] = call->end_to_end;
  w[ulVoiceCall_PhoneCallType] = call->phone_call_type;
  for (std::size_t k = 0; k < kPhoneCallDigits; ++k) {
    // Dial characters are copied only for a phone call; otherwise the number words are zeroed.
    w[ulVoiceCall_PhoneCallNumber + k] = call->phone_call_type != 0 ? call->phone_chars[k] : 0;
  }
  Trace("Handle 0x%08X, type %u, hook %u, priority %u, destination %u, speech Tx %u, E2E %u, phone call type %u",
        w[ulVoiceCall_Handle], w[ulVoiceCall_Type], w[ulVoiceCall_P2P_Hook], w[ulVoiceCall_Priority],
        w[ulVoiceCall_DestinationSsi], w[ulVoiceCall_SpeechTxStatus], w[ulVoiceCall_End2EndEncrypted],
        w[ulVoiceCall_PhoneCallType]);
}

// Shows the given mobile if it has a nonzero registration state, else the first such mobile-kind
// record on the used list, which runs in most-recently-used order.
void CBowline_ApiSimple::Raw_Call_UpdatePollStatus_Mobile(const ApiMobileRecord* mobile) {
  std::uint32_t* w = d_->status.w;
  const ApiMobileRecord* shown = mobile != nullptr && mobile->eMobileRegState != 0 ? mobile : nullptr;
  if (shown == nullptr) {
    const ApiMobileRecord* r = At(d_->mobile_table.used_head);
    // The walk is bounded by kApiMobiles, so a looping list cannot hang it.
    for (std::size_t n = 0; r != nullptr && n < kApiMobiles; ++n, r = At(r->next)) {
      if (r->eMobileRegState != 0 && r->data.address.kind == DmrAddressKind_Mobile) {
        shown = r;
        break;
      }
    }
  }
  // The loss is traced only when a mobile was shown before.
  if (shown == nullptr && w[ulMobile_DataPresent] != 0) Trace("No active MS for poll status anymore");
  std::fill(w + ulMobile_DataPresent, w + ulMobile_ScannedGroups + kScannedGroups, 0u);
  if (shown == nullptr) return;
  Trace("Mobile for poll status: %u", shown->data.address.id);
  w[ulMobile_DataPresent] = 1;
  w[ulMobile_Ssi] = shown->data.address.id;
  std::size_t scanned = 0;
  for (std::size_t k = 0; k < kScannedGroups; ++k) {
    // Only the low 24 bits of each group are shown. The selected group fills the selected word (a
    // later selected slot wins), the rest are packed in order: slots A selected, B, C give
    // selected A and scanned B, C.
    const std::uint32_t group = shown->data.groups[k] & 0xFFFFFFu;
    if ((shown->data.group_flags[k] & kGroupFlagSelected) != 0) {
      w[ulMobile_SelectedGroup] = group;
    } else {
      w[ulMobile_ScannedGroups + scanned++] = group;
    }
  }
}

// Reports a refused call in the voice call words with Present 2 and the reason in the handle word,
// unless a call or an earlier refusal is already shown; API_Poll_Status clears it after handing it
// out.
void CBowline_ApiSimple::Raw_Call_ReportRefusal(std::uint32_t reason, std::uint32_t type, const DmrAddress& address) {
  std::uint32_t* w = d_->status.w;
  if (w[ulVoiceCall_Present] != 0) return;  // a call is shown
  std::fill(w + ulVoiceCall_Handle, w + ulVoiceCall_PhoneCallNumber + kPhoneCallDigits, 0u);
  w[ulVoiceCall_Present] = 2;
  w[ulVoiceCall_Handle] = reason;
  w[ulVoiceCall_Type] = type;
  w[ulVoiceCall_DestinationSsi] = address.id;
  const unsigned n = DigitCount(address);
  // Without digits only the SSI is reported; the phone type and number stay zero.
  if (n == 0) return;
  w[ulVoiceCall_PhoneCallType] = PhoneCallType(NumberType(address));
  static constexpr char kChars[] = "0123456789*#+";
  std::size_t out = 0;
  // Uses the same digit mapping as PhoneChars: digits above 12 are skipped, and at most
  // kPhoneCallDigits characters are written.
  for (unsigned k = 0; k < n && k < kPhoneCallDigits; ++k) {
    const std::uint8_t d = Digit(address, k);
    if (d <= 12) w[ulVoiceCall_PhoneCallNumber + out++] = static_cast<std::uint8_t>(kChars[d]);
  }
}

}  // namespace bowline
