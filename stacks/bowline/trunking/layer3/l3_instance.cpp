/*
 * Layer 3 of the site, at its entry points: it routes application-layer and upper-MAC messages,
 * runs the software timers on each slot tick, forwards that tick upward and keeps the fixed mobile
 * and talkgroup record tables. Every record lives inside the instance block and is linked by byte
 * offsets through Links(), with 0 meaning none. Each table has a free list and an active list kept
 * in most-recently-used order, so its tail is the eviction candidate when the table is full.
 * Raw_Init_L3 must run first, because it builds those lists. Each entry handler resets the
 * per-event operation counters before dispatching.
 */
#include "stacks/bowline/trunking/layer3/l3_instance.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <array>
#include <cstring>
#include <ctime>

#include "stacks/bowline/trunking/layer3/dmr_address.h"
#include "stacks/framework/trace_token.h"

namespace bowline {

namespace {

// The message types layer 3 takes from the application layer.
constexpr std::array<std::uint32_t, 13> kApiRequests{
    BowlineL3MsgType_Response,       BowlineL3MsgType_Req_Disable,      BowlineL3MsgType_Req_Cfg,
    BowlineL3MsgType_Res_Instance,   BowlineL3MsgType_Req_ShortData,    BowlineL3MsgType_Con_Group_Cfg,
    BowlineL3MsgType_Req_Group_Call, BowlineL3MsgType_Req_Tx_Call,      BowlineL3MsgType_Res_Group_Call,
    BowlineL3MsgType_Req_P2P_Call,   BowlineL3MsgType_Setup_P2P_Call,   BowlineL3MsgType_Req_Cancel_Call,
    BowlineL3MsgType_Req_Paging_Ms,
};

// Besides the 13 listed types, Req_DGNA is also accepted; the lookup is a linear scan of the
// array.
bool TakenFromApi(std::uint32_t type) {
  return type == BowlineL3MsgType_Req_DGNA ||
         std::find(kApiRequests.begin(), kApiRequests.end(), type) != kApiRequests.end();
}

// The forwarded timer indication must be exactly this many 32-bit words, 35 × 4 = 140 bytes, which
// the static_assert in Raw_Handle_Timer enforces.
constexpr std::size_t kIndTimerClearedWords = 35;
constexpr std::size_t kSlotStatusWords = 3;  // per timeslot in a slot indication

// Wall-clock seconds, stored as a mobile record's creation_time.
std::uint64_t NowSeconds() { return static_cast<std::uint64_t>(std::time(nullptr)); }

// A name for traces only; any value other than the two data types gives "DataType_?".
const char* DataTypeName(std::uint8_t type) {
  return type == DataType_Temp ? "DataType_Temp" : type == DataType_Permanent ? "DataType_Permanent" : "DataType_?";
}

// Writes a function's exit text on every way out.
class ExitTrace {
 public:
  // Holds a reference to the layer-3 object, so it must not outlive it; copying is deleted so the
  // exit text is written exactly once.
  ExitTrace(const CBowline_L3& l3, const char* text) : l3_(l3), text_(text) {}
  // The text goes through "%s", so percent signs in it are never read as format directives.
  ~ExitTrace() { l3_.Trace("%s", text_); }
  ExitTrace(const ExitTrace&) = delete;
  ExitTrace& operator=(const ExitTrace&) = delete;

 private:
  const CBowline_L3& l3_;
  const char* text_;
};

}  // namespace

// Formats into a 192-byte stack buffer; vsnprintf cuts longer text to 191 characters plus the
// terminator before it is handed to the port under the layer-3 module token.
void CBowline_L3::Trace(const char* format, ...) const {
  char text[192];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  port_.TraceText(static_cast<std::uint32_t>(stk::TokenModule::kL3), text);
}

// Reads inst_ without a null check, so callers must already hold an instance.
std::uint16_t CBowline_L3::OwnNetwork() const {
  return SystemCodeOf(inst_->stored_cfg);
}

// ---- Instance ----

void CBowline_L3::Raw_Init_L3(bool keep_tick) {
  // Without an instance record there is nothing to initialise.
  if (inst_ == nullptr) return;
  // The tick is saved before the memset so that keep_tick can put it back afterwards.
  const std::uint32_t tick = inst_->slot_tick;
  // Zeroes the whole record, including stored configuration, timer list, pending rings and
  // reconfiguration flag; every offset becomes 0, meaning none.
  std::memset(static_cast<void*>(inst_), 0, sizeof *inst_);
  inst_->version = kL3Version;
  for (std::uint8_t s = 0; s < kL3Slots; ++s) {
    inst_->slots[s].marker = kSlotMarker;
    inst_->slots[s].slot_number = s;
  }
  // Records the array's offset and size, then chains all n records into the table's free list,
  // each stamped with the marker.
  auto init_table = [this](RecordTable& table, auto* records, std::size_t n, std::uint32_t marker) {
    table.first = Offset(records);
    table.count = static_cast<std::uint32_t>(n);
    Links().Chain(records, n, marker, table.free_head);
  };
  init_table(inst_->temp_table, inst_->temp, kTempMobiles, kRecordMarker);
  init_table(inst_->permanent_table, inst_->permanent, kPermanentMobiles, kRecordMarker);
  // Group records get the never-used marker; Raw_Group_Add stamps kRecordMarker once a record is
  // taken.
  init_table(inst_->group_table, inst_->groups, kL3Groups, kGroupFreshMarker);
  inst_->temp_table.data_type = DataType_Temp;
  inst_->permanent_table.data_type = DataType_Permanent;
  // A record's data type is fixed here; Raw_Mobile_Add and Raw_Mobile_Clear preserve it across
  // their memsets.
  for (L3MobileRecord& r : inst_->temp) r.data_type = DataType_Temp;
  for (L3MobileRecord& r : inst_->permanent) r.data_type = DataType_Permanent;
  if (keep_tick) inst_->slot_tick = tick;
}

void CBowline_L3::L3_HandleMsg_API(const BowlineL3Msg& msg) {
  if (inst_ == nullptr) return;
  Trace("~#rCBowline_L3::L3_HandleMsg_API( 0x%08X )~#+", msg.w[1]);
  // Because this object is destroyed on every return below, the end trace is written on each path.
  const ExitTrace exit_trace(*this, "~#-CBowline_L3::L3_HandleMsg_API(): End\n");
  // Clears the per-event step counter and mark that the operation code uses as its endless-loop
  // limit.
  inst_->ulOperationDepth = 0;
  inst_->ulOperationMark = 0xFFFFFFFFu;
  const std::uint32_t type = msg.w[0];
  // Type 0 is dropped silently, without a confirm.
  if (type == 0) return;
  if (!TakenFromApi(type)) {
    Trace("### CBowline_L3::L3_HandleMsg_API: Unexpected message type %u", type);
    // The -1 confirm is queued only when the message carries a non-zero handle.
    Raw_SendApi_Confirm(msg.w[1], -1, 0, nullptr, nullptr);
    return;
  }
  switch (type) {
    case BowlineL3MsgType_Response:
      Raw_Handle_Response(msg);
      return;
    case BowlineL3MsgType_Req_Cancel_Call:
      Raw_Handle_Cancel_Call(msg);
      return;
    case BowlineL3MsgType_Req_Tx_Call:
      Raw_Handle_Req_Tx_Call(msg);
      return;
    case BowlineL3MsgType_Res_Instance:
    case BowlineL3MsgType_Res_Group_Call:
      // An answer that no operation takes any more still updates the records.
      if (msg.w[1] == 0 || Raw_Handle_Api_Response(msg)) return;
      break;
    default:
      break;
  }
  HandleApiRequest(msg);
}

// Every case breaks rather than returns, so the end trace at the bottom is always reached; unknown
// types only produce traces.
void CBowline_L3::L3_HandleMsg_UMac(const UMacMsg& msg) {
  if (inst_ == nullptr) return;
  Trace("~#rCBowline_L3::L3_HandleMsg_UMac( 0x%08X )~#+", msg.w[1]);
  inst_->ulOperationDepth = 0;
  inst_->ulOperationMark = 0xFFFFFFFFu;
  switch (msg.w[0]) {
    case UMacMsgType_Confirm:
      Raw_Handle_UMac_Confirm(msg);
      break;
    case UMacMsgType_Ind_Pdu:
      Raw_Handle_Ind_Pdu(msg);
      break;
    case UMacMsgType_Ind_Slot:
      Raw_Handle_Timer(msg);
      break;
    default:
      break;
  }
  Trace("~#-CBowline_L3::L3_HandleMsg_UMac(): End\n");
}

void CBowline_L3::Raw_Handle_Ind_Pdu(const UMacMsg& msg) {
  // Word 1 is the handle, word 2 the slot and word 3 the PDU kind.
  const std::uint32_t kind = msg.w[3];
  Trace("Raw_Handle_Ind_Pdu(): handle 0x%08X, slot %u, PDU kind %u", msg.w[1], msg.w[2], kind);
  if (kind == PayLoadRequest_Csbk) {
    Raw_Handle_CSBK(msg);
  } else if (kind == PayLoadRequest_Udt) {
    Raw_Handle_UDT(msg);
  } else if (kind >= PayLoadRequest_Voice_Header && kind <= PayLoadRequest_Voice_Terminator) {
    Raw_Slot_State_Voice_UMac_Pdu(msg);
  } else {
    Trace("### CBowline_L3::Raw_Handle_Ind_Pdu: PDU kind %u not handled", kind);
    CheckFailed();
  }
  Trace("~#-Raw_Handle_Ind_Pdu(): End");
}

// Both parties are traced even when handle is 0; a handle of 0 means nobody awaits the confirm, so
// nothing is queued.
void CBowline_L3::Raw_SendApi_Confirm(std::uint32_t handle, std::int32_t result, std::uint8_t cause,
                                      const DmrAddress* a, const DmrAddress* b) {
  Trace("Raw_SendApi_Confirm(): handle 0x%08X, result %d, flag %u", handle, result, cause);
  if (a != nullptr) Trace("%s", PartyText(*a, OwnNetwork()).c_str());
  if (b != nullptr) Trace("%s", PartyText(*b, OwnNetwork()).c_str());
  if (handle == 0) return;
  // Zero-initialised, so an absent party stays all zero in the message.
  L3Confirm c{};
  c.type = BowlineL3MsgType_Confirm;
  c.handle = handle;
  c.result = result;
  c.cause = cause;
  if (a != nullptr) c.a = *a;
  if (b != nullptr) c.b = *b;
  // Staged in the shared api_message buffer, which the next message built there overwrites.
  L3MsgFrom(inst_->api_message, c);
  port_.AddToMsgQueue_Api(inst_->api_message);
}

// ---- Timers ----

void CBowline_L3::Raw_Timer_Start(stL3Timer& t, std::uint32_t id, std::uint64_t frames, std::uint32_t kind,
                                  const void* owner) {
  Timers().Start(t, id, frames, kind, owner);
  // The trace reports the expiry that Start has just written into t.
  Trace("Raw_Timer_Start(): id %u, t %llu, expiry %u, kind %u", id, static_cast<unsigned long long>(frames), t.expiry,
        kind);
}

void CBowline_L3::Raw_Timer_Stop(stL3Timer& t, bool trace) {
  // The id is copied first; a trace is written only when Stop returns true and the caller asked
  // for one.
  const std::uint32_t id = t.id;
  if (Timers().Stop(t) && trace) Trace("Raw_Timer_Stop(): id %u", id);
}

std::uint32_t CBowline_L3::Raw_Timer_Remaining(const stL3Timer& t, bool raw) { return Timers().Remaining(t, raw); }

void CBowline_L3::ScheduleInternalReset() {
  // A zero-frame general timer, which the header describes as firing on the next tick.
  Raw_Timer_Start(inst_->general_timer, Timer_L3_General_Internal_Reset, 0, L3TimerKind_General, nullptr);
}

void CBowline_L3::Raw_Handle_Timer(const UMacMsg& indication) {
  // The tick is taken from word 2, reduced modulo kTickModulo.
  inst_->slot_tick = indication.w[2] % kTickModulo;
  Trace("Raw_Handle_Timer(): slot counter %u", inst_->slot_tick);
  // Slot state is updated from the indication before any timer handler runs.
  HandleSlotIndication(indication);
  TimerList list = Timers();
  // At most kTimerExpiryLimit timers are handled per tick; any others stay expired until the next
  // one.
  for (unsigned n = 0; n < kTimerExpiryLimit; ++n) {
    stL3Timer* t = list.ExpiredHead();
    if (t == nullptr) break;
    // The fields are copied before the timer is stopped, so dispatch uses the values it expired
    // with.
    const std::uint32_t kind = t->kind, id = t->id, owner = t->owner;
    if (kind == 0) {
      Trace("### CBowline_L3::Raw_Handle_Timer: timer %u without kind", id);
      // A kindless timer is counted as a failure but still stopped; the switch then runs nothing
      // for it.
      CheckFailed();
    }
    // Stopping before dispatch lets the handler restart the same timer.
    Raw_Timer_Stop(*t, true);
    bool end = false;
    switch (kind) {
      case L3TimerKind_General:
        end = Raw_Handle_TimerGeneral(id);
        break;
      case L3TimerKind_Slot:
        // The owner offset becomes a slot pointer; the handler itself rejects null or unmarked
        // slots.
        Raw_Handle_Timer_Slot(At<L3Slot>(owner), id);
        break;
      case L3TimerKind_TempMobile:
      case L3TimerKind_PermanentMobile:
        Raw_Handle_Timer_Ms(At(owner), id);
        break;
      default:
        break;
    }
    // Only Internal_Reset returns true; it may have wiped the instance through Raw_Init_L3, so the
    // walk stops.
    if (end) break;
  }
  // Forward the tick to the application layer's timers.
  L3IndTimer fwd{};
  fwd.type = BowlineL3MsgType_Ind_Timer;
  fwd.handle = indication.w[1];
  fwd.tick = inst_->slot_tick;
  // Clamped to kMaxTimeslots so fwd.channel_kind cannot be overrun.
  const std::size_t slots = std::min<std::size_t>(inst_->timeslots, kMaxTimeslots);
  for (std::size_t i = 0; i < slots; ++i) {
    // Each timeslot has three status words starting at word 3, so slot 0 reads w[3] and slot 1
    // reads w[6].
    const std::size_t word = 3 + kSlotStatusWords * i;
    // A word index past the end of the message yields 0.
    fwd.channel_kind[i] = word < kUMacMsgWords ? indication.w[word] : 0;
  }
  static_assert(sizeof fwd == kIndTimerClearedWords * 4);
  // The tick is forwarded even when the expiry loop stopped early.
  L3MsgFrom(inst_->api_message, fwd);
  port_.AddToMsgQueue_Api(inst_->api_message);
}

bool CBowline_L3::Raw_Handle_TimerGeneral(std::uint32_t id) {
  switch (id) {
    case Timer_L3_General_Internal_Reset: {
      // Word 1 of the stored configuration is the handle of the configuration request, the target
      // of any confirm.
      const std::uint32_t cfg_handle = inst_->stored_cfg[1];
      // The flag is set by the branch below, so a second internal reset with the flag still set
      // disables the air interface instead of reapplying again.
      if (inst_->forced_reconfiguration != 0) {
        // A re-applied configuration did not help: stop the air interface.
        Trace("### Timer_L3_General_Internal_Reset: In loop disable");
        UMacMsg disable{};
        disable.w[0] = UMacMsgType_Disable;
        disable.w[1] = port_.Next_Handle();
        inst_->umac_request = disable;
        port_.AddToMsgQueue_UMac(inst_->umac_request);
        Raw_SendApi_Confirm(cfg_handle, -1, 0, nullptr, nullptr);
        // Reinitialising while keeping the tick also clears stored_cfg and forced_reconfiguration.
        Raw_Init_L3(true);
      } else {
        Trace("Timer_L3_General_Internal_Reset: Force reset");
        BowlineL3Msg cfg{};
        // The stored words are copied into a message and cleared, then re-applied as a fresh
        // configuration; the flag is set only after ApplyConfiguration returns.
        std::memcpy(cfg.w, inst_->stored_cfg, sizeof inst_->stored_cfg);
        std::memset(inst_->stored_cfg, 0, sizeof inst_->stored_cfg);
        ApplyConfiguration(cfg);
        inst_->forced_reconfiguration = 1;
      }
      Trace("~#-Raw_Handle_TimerGeneral( true ): End");
      return true;
    }
    case Timer_L3_General_Request_Cfg: {
      Trace("Timer_L3_General_Request_Cfg: Force reset");
      const auto* cfg = reinterpret_cast<const std::byte*>(inst_->stored_cfg);
      // Reads the self_sync byte of the stored configuration laid out as an L3ReqCfg.
      if (static_cast<std::uint8_t>(cfg[offsetof(L3ReqCfg, self_sync)]) != 0) {
        Trace("Self Sync in failed");
        // Result 2 goes to the configuration handle before the reset is scheduled.
        Raw_SendApi_Confirm(inst_->stored_cfg[1], 2, 0, nullptr, nullptr);  // self synchronisation failed
      }
      ScheduleInternalReset();
      Trace("~#-Raw_Handle_TimerGeneral( false ): End");
      // Returning false lets the expiry loop continue, since the reset itself runs on the next
      // tick.
      return false;
    }
    default:
      Trace("### CBowline_L3::Raw_Handle_TimerGeneral: unknown id %u", id);
      CheckFailed();
      Trace("~#-Raw_Handle_TimerGeneral( false ): End");
      return false;
  }
}

void CBowline_L3::Raw_Handle_Timer_Slot(L3Slot* slot, std::uint32_t id) {
  // The marker check rejects an owner offset that does not point at a slot record.
  if (slot == nullptr || slot->marker != kSlotMarker) return;
  Trace("Raw_Handle_Timer_Slot(): slot %u, id %u", slot->slot_number, id);
  // A missing channel confirm is not handed to HandleSlotTimer; it forces an internal reset.
  if (id == Timer_L3_Slot_Request_Channel) {
    Trace("### Timer_L3_Slot_Request_Channel: No channel confirm!");
    ScheduleInternalReset();
    Trace("~#-Raw_Handle_Timer_Slot(): End");
    return;
  }
  HandleSlotTimer(*slot, id);
  Trace("~#-Raw_Handle_Timer_Slot(): End");
}

void CBowline_L3::Raw_Handle_Timer_Ms(L3MobileRecord* mobile, std::uint32_t id) {
  // Only marked records of a known data type are handled; anything else is ignored.
  if (mobile == nullptr || mobile->marker != kRecordMarker ||
      (mobile->data_type != DataType_Temp && mobile->data_type != DataType_Permanent)) {
    return;
  }
  // Each expired timer is an event of its own: one slot tick may expire the
  // timers of many mobiles, and their step runs must not add up towards the
  // endless-loop limit of a single event.
  inst_->ulOperationDepth = 0;
  inst_->ulOperationMark = 0xFFFFFFFFu;
  stMobileOperation& op = mobile->operation;
  Trace("Raw_Handle_Timer_Ms(): %s, id %u", AddressText(mobile->data.address, OwnNetwork()).c_str(), id);
  switch (id) {
    case Timer_L3_Ms_Temp_LiveTime:
      // A permanent record ignores the live-time id.
      if (mobile->data_type != DataType_Temp) {
        Trace("Timer_L3_Ms_Temp_LiveTime: not a temporary record");
        break;
      }
      // Removed even with an operation running.
      Trace(Raw_Mobile_HasOperation(*mobile) ? "### Timer_L3_Ms_Temp_LiveTime: But activity..."
                                             : "Timer_L3_Ms_Temp_LiveTime: Remove inactive instance");
      // The record returns to the free list along with its timers and pending handles.
      Raw_Mobile_Clear(*mobile);
      break;
    case Timer_L3_MsOp_Wait_Resp_Api:
      // The step runs only if the operation still exists and still waits for an application
      // handle.
      if (op.ulApiHandle != 0 && op.eOperation != 0) {
        Trace("Timer_L3_MsOp_Wait_Resp_Api:  Failed to get response");
        RunOperation(*mobile, SequenceReason_Timer_Api);
      }
      break;
    case Timer_L3_MsOp_SendRec:
      if (op.ulUMacHandle != 0 && op.eOperation != 0) {
        Trace("Timer_L3_MsOp_SendRec: No confirm of 0x%08X", op.ulUMacHandle);
        // The pending entry is dropped and the handle zeroed, so a late confirm no longer matches
        // this operation.
        Raw_Pending_Remove(inst_->umac_pending, op.ulUMacHandle);
        op.ulUMacHandle = 0;
        RunOperation(*mobile, SequenceReason_Timer_SendRec);
      }
      break;
    case Timer_L3_MsOp_Next_Operation:
      if (op.eOperation != 0) {
        Trace("Timer_L3_MsOp_Next_Operation: Time for next operation");
        RunOperation(*mobile, SequenceReason_Timer_Operation);
      }
      break;
    default:
      Trace("Raw_Handle_Timer_Ms(): id %u has no expiry", id);
      break;
  }
  Trace("~#-Raw_Handle_Timer_Ms(): End");
}

// ---- Mobile and group records ----

L3MobileRecord* CBowline_L3::SearchMobile(RecordTable& table, const DmrAddress* address, std::uint32_t handle) {
  std::uint32_t at = table.active_head;
  // n counts the steps; a walk longer than count means a cycle or a broken link, so a corrupt list
  // cannot loop forever.
  for (std::uint32_t n = 0; at != 0; ++n) {
    if (n >= table.count) {  // a walk longer than the table: corrupt
      Trace("### CBowline_L3::Raw_Mobile_Search: DB corrupt! (%s)", DataTypeName(table.data_type));
      CheckFailed();
      ScheduleInternalReset();
      return nullptr;
    }
    L3MobileRecord* r = At(at);
    // By address, party matching is done against the own network; otherwise the record's handle
    // must equal the given one.
    const bool hit = address != nullptr ? Raw_Is_Call_Party(*address, r->data.address, OwnNetwork())
                                        : r->handle == handle;
    if (hit) {
      // A hit moves to the front, keeping the active list in most-recently-used order, which
      // Raw_Mobile_Add relies on to evict the tail.
      Links().Remove(r, table.active_head);
      Links().PushFront(r, table.active_head);
      Trace("Raw_Mobile_Search(): found handle 0x%08X, index %u (%s)", r->handle, r->index, DataTypeName(r->data_type));
      return r;
    }
    at = r->next;
  }
  return nullptr;
}

L3MobileRecord* CBowline_L3::Raw_Mobile_Search(const DmrAddress& address, RecordTable& table) {
  return SearchMobile(table, &address, 0);
}

L3MobileRecord* CBowline_L3::Raw_Mobile_Search(std::uint32_t handle, RecordTable& table) {
  return SearchMobile(table, nullptr, handle);
}

L3MobileRecord* CBowline_L3::Raw_Mobile_Get(const DmrAddress& address, bool add) {
  // The temporary table is searched first, then the permanent one; new records are only ever added
  // to the temporary table.
  L3MobileRecord* r = Raw_Mobile_Search(address, inst_->temp_table);
  if (r == nullptr) r = Raw_Mobile_Search(address, inst_->permanent_table);
  if (r == nullptr && add) r = Raw_Mobile_Add(address, inst_->temp_table);
  if (r != nullptr && r->data_type == DataType_Temp) {
    // Each lookup or creation of a temporary record restarts its 500-frame lifetime; permanent
    // records get no such timer.
    Raw_Timer_Start(r->timers[Timer_L3_Ms_Temp_LiveTime], Timer_L3_Ms_Temp_LiveTime, kTempLiveFrames,
                    L3TimerKind_TempMobile, r);
  }
  return r;
}

L3MobileRecord* CBowline_L3::Raw_Mobile_Add(const DmrAddress& address, RecordTable& table) {
  // A full table evicts the tail of the active list, the least recently used record.
  if (table.free_head == 0) {
    CheckFailed();  // "CBowline_L3::Raw_Mobile_Add"
    L3MobileRecord* oldest = Links().Tail<L3MobileRecord>(table.active_head, table.count);
    if (oldest == nullptr) {  // an empty or corrupt table
      Trace("### Raw_Mobile_Add(): No record in '%s'", DataTypeName(table.data_type));
      ScheduleInternalReset();
      return nullptr;
    }
    Trace(table.data_type == DataType_Temp
              ? "Raw_Mobile_Add(): No free 'DataType_Temp' instances, delete oldest instance!"
              : "Raw_Mobile_Add(): No free 'DataType_Permanent' instances, delete oldest instance!");
    if (Raw_Mobile_HasOperation(*oldest)) Trace("Raw_Mobile_Add(): #### Warning instance is active! ####");
    Trace("%s", AddressText(oldest->data.address, OwnNetwork()).c_str());
    Raw_Mobile_Clear(*oldest);  // the least recently used one, even while it runs an operation
    // Raw_Mobile_Clear pushes the record onto the free list's front, so any other free head means
    // the lists disagree.
    if (table.free_head != Offset(oldest)) {
      Trace("### Raw_Mobile_Add(): DB corrupt! (%s)", DataTypeName(table.data_type));
      ScheduleInternalReset();
      return nullptr;
    }
  }
  L3MobileRecord* r = At(table.free_head);
  Links().Remove(r, table.free_head);
  const std::uint32_t index = r->index;
  const std::uint8_t type = r->data_type;
  // The record is zeroed, but its fixed index and data type are restored and it is stamped as in
  // use.
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  r->index = index;
  r->data_type = type;
  r->marker = kRecordMarker;
  // Copies only the first eight address bytes.
  std::memcpy(&r->data.address, &address, 8);  // kind, spare, network, id
  // A fresh handle per allocation, so the handle search never finds a former owner.
  r->handle = port_.Next_Handle();
  r->network = address.network;
  // 255 means the record has not yet been heard on any control slot.
  r->slot = 255;
  r->creation_time = NowSeconds();
  Links().PushFront(r, table.active_head);
  Trace("Raw_Mobile_Add(): handle 0x%08X, index %u (%s), %s", r->handle, r->index, DataTypeName(r->data_type),
        AddressText(r->data.address, OwnNetwork()).c_str());
  return r;
}

void CBowline_L3::Raw_Mobile_Clear(L3MobileRecord& mobile) {
  Trace("Raw_Mobile_Clear(): %s, index %u (%s), handle 0x%08X", AddressText(mobile.data.address, OwnNetwork()).c_str(),
        mobile.index, DataTypeName(mobile.data_type), mobile.handle);
  // All eight timers are stopped and both pending handles released before the record can be
  // reused.
  for (stL3Timer& t : mobile.timers) Raw_Timer_Stop(t, true);
  Raw_Pending_Remove(inst_->umac_pending, mobile.operation.ulUMacHandle);
  Raw_Pending_Remove(inst_->api_pending, mobile.operation.ulApiHandle);
  mobile.operation.ulUMacHandle = 0;
  mobile.operation.ulApiHandle = 0;
  RecordTable* table = mobile.data_type == DataType_Temp        ? &inst_->temp_table
                       : mobile.data_type == DataType_Permanent ? &inst_->permanent_table
                                                                : nullptr;
  // An unknown data type leaves the record in whatever list holds it, with timers stopped and
  // handles zeroed.
  if (table == nullptr) {
    Trace("### Raw_Mobile_Clear(): unknown data type %u", mobile.data_type);
    CheckFailed();
    return;
  }
  Links().Remove(&mobile, table->active_head);
  const std::uint32_t index = mobile.index;
  const std::uint8_t type = mobile.data_type;
  std::memset(static_cast<void*>(&mobile), 0, sizeof mobile);
  mobile.index = index;
  mobile.data_type = type;
  mobile.marker = kRecordMarker;
  // Pushed at the free list's front, so the next add reuses this record first.
  Links().PushFront(&mobile, table->free_head);
}

bool CBowline_L3::Raw_Mobile_HasOperation(const L3MobileRecord& mobile) {
  if (mobile.operation.eOperation != 0) return true;
  TimerList list = Timers();
  for (const stL3Timer& t : mobile.timers) {
    // A timer counts only with at least two ticks left; a negative difference is clamped to 0.
    // With expiry at tick + 1 the difference is 1, so that timer is ignored.
    if (list.Running(t) && std::max(TickDiff(t.expiry, inst_->slot_tick), 0) >= 2) return true;
  }
  return false;
}

bool CBowline_L3::Raw_Mobile_IsServiceAllowed(const L3MobileRecord& mobile, std::uint32_t low, std::uint32_t high) {
  // Bit 31 of high selects the alternative originate set.
  const ServiceSet& allowed = (high & 0x80000000u) != 0 ? mobile.data.originate_alt : mobile.data.originate;
  // Every requested bit must be allowed. For example, low 0x5 against allowed.low 0x4 leaves 0x1,
  // giving false. Bit 31 itself must also appear in the alternative set's high word.
  return (low & ~allowed.low) == 0 && (high & ~allowed.high) == 0;
}

L3GroupRecord* CBowline_L3::Raw_Group_Search(const GroupEntry& entry, RecordTable& table) {
  std::uint32_t at = table.active_head;
  for (std::uint32_t n = 0; at != 0; ++n) {
    // Same corruption bound as the mobile search: more steps than records means a broken list.
    if (n >= table.count) {
      Trace("### Raw_Group_Search(): DB corrupt!");
      CheckFailed();  // "CBowline_L3::Raw_Group_Search"
      ScheduleInternalReset();
      return nullptr;
    }
    L3GroupRecord* r = At<L3GroupRecord>(at);
    if (Raw_Is_Call_Party(entry.address, r->group.address, OwnNetwork())) {
      Links().Remove(r, table.active_head);
      Links().PushFront(r, table.active_head);
      Trace("Raw_Group_Search(): found index %u", r->index);
      return r;
    }
    at = r->next;
  }
  return nullptr;
}

L3GroupRecord* CBowline_L3::Raw_Group_Add(const GroupEntry& entry, RecordTable& table) {
  if (table.free_head == 0) {
    CheckFailed();  // "CBowline_L3::Raw_Group_Add"
    // A full table evicts its least recently used group directly, without any timer or pending
    // cleanup.
    L3GroupRecord* oldest = Links().Tail<L3GroupRecord>(table.active_head, table.count);
    if (oldest == nullptr) {
      Trace("### Raw_Group_Add(): DB corrupt!");
      ScheduleInternalReset();
      return nullptr;
    }
    Trace("Raw_Group_Add(): No free group, delete oldest instance!");
    Trace("%s, id %u, index %u", AddressText(oldest->group.address, OwnNetwork()).c_str(), oldest->group.address.id,
          oldest->index);
    Links().Remove(oldest, table.active_head);
    const std::uint32_t index = oldest->index;
    std::memset(static_cast<void*>(oldest), 0, sizeof *oldest);
    oldest->index = index;
    oldest->marker = kRecordMarker;
    Links().PushFront(oldest, table.free_head);
  }
  L3GroupRecord* r = At<L3GroupRecord>(table.free_head);
  Links().Remove(r, table.free_head);
  const std::uint32_t index = r->index;
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  r->index = index;
  r->marker = kRecordMarker;
  r->group = entry;
  // A dialled number becomes the group's address: a dial-gateway id is converted first, then the
  // number and digits are cleared so only the address is stored.
  if (r->group.address.number != 0) {
    if (IsDialGateway(r->group.address.id)) {
      r->group.address.id = Raw_Convert_Number2Address(r->group.address, true).id;
    }
    r->group.address.number = 0;
    std::memset(r->group.address.digits, 0, sizeof r->group.address.digits);
  }
  // The new group goes to the front of the active list as the most recently used.
  Links().PushFront(r, table.active_head);
  Trace("Raw_Group_Add(): index %u, %s", r->index, AddressText(r->group.address, OwnNetwork()).c_str());
  return r;
}

}  // namespace bowline
