// The upper MAC object: instance data, working modes, layer 3's messages,
// the I/Q token recording and the downlink slot scheduler.
#include "stacks/halyard/umac/bs_umac_llc.h"
#include "stacks/halyard/umac/aie_umac.h"
#include "stacks/halyard/umac/energy_economy.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "stacks/halyard/phy/tx_burst.h"
#include "stacks/halyard/umac/cfg_trace.h"
#include "stacks/halyard/umac/slot_builder.h"

namespace halyard::umac {
namespace {

constexpr std::uint32_t kTraceAssertion = 0x84080001;
constexpr std::uint32_t kTraceStatusIndication = 0x02080286;
constexpr std::uint32_t kTraceCheckpoint = 0x04080002;
constexpr std::uint32_t kTraceSlotBegin = 0x810800AA;
constexpr std::uint32_t kTraceSlotEnd = 0x810800AD;
constexpr std::uint32_t kTraceSlotTime = 0x030800AB;
constexpr std::uint32_t kTraceSlotNumber = 0x020800AC;

enum DlPduResult : std::uint8_t {
  kResultNoChannel = 3,
  kResultNoResources = 4,
  kResultInvalidFields = 5,
  kResultInvalidLength = 6,
  kResultInvalidOption = 7,
};

std::uint32_t U32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void PutU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
const std::uint8_t* Bytes(const StructBsTetraMsg& m) { return reinterpret_cast<const std::uint8_t*>(&m); }
std::uint8_t* Bytes(StructBsTetraMsg& m) { return reinterpret_cast<std::uint8_t*>(&m); }

// Links are index + 1 into their pool.
template <typename T, std::size_t N>
T* At(T (&pool)[N], std::uint32_t link) {
  return link == 0 || link > N ? nullptr : &pool[link - 1];
}

}  // namespace

CBsUmacLlc::CBsUmacLlc() { Raw_InitInstance(); }

CBsUmacLlc::~CBsUmacLlc() {
  data_ = nullptr;
  if (phy_ != nullptr) phy::PhyDestroy(phy_);
  phy_ = nullptr;
}

void CBsUmacLlc::SetTrace(const stk::TokenBufferHandle* trace, void (*save_token)(void*), void* context) {
  std::lock_guard<std::mutex> hold(lock_);
  trace_ = trace;
  save_token_ = save_token;
  save_context_ = context;
}

void CBsUmacLlc::HoldWhile(void (*work)(void*), void* context) {
  std::lock_guard<std::mutex> hold(lock_);
  work(context);
}

void CBsUmacLlc::TraceId(std::uint32_t id) const {
  if (trace_ != nullptr) stk::Trace_WriteId(id, trace_);
}
void CBsUmacLlc::TraceValue(std::uint32_t id, std::uint32_t value) const {
  if (trace_ != nullptr) stk::Trace_WriteValue(id, value, trace_);
}
void CBsUmacLlc::TraceValues(std::uint32_t id, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                             std::uint32_t d) const {
  if (trace_ != nullptr) stk::Trace_WriteValues(id, a, b, c, d, trace_);
}
void CBsUmacLlc::TraceText(std::uint32_t id, const char* text) const {
  if (trace_ != nullptr) stk::Trace_WriteText(id, text, trace_);
}

void CBsUmacLlc::Assertion(const char* text) {
  ++assertions_;
  if (trace_ != nullptr) stk::Trace_WriteTextNow(kTraceAssertion, text, trace_);
  if (save_token_ != nullptr) save_token_(save_context_);
}

void CBsUmacLlc::Raw_TraceCheckpoint(const char* place, std::uint32_t line) const {
  char text[64];
  std::snprintf(text, sizeof text, "CB(%u): %s", line, place);
  if (trace_ != nullptr) stk::Trace_WriteTextNow(kTraceCheckpoint, text, trace_);
}

void CBsUmacLlc::Raw_WriteBits_Or(std::uint32_t value, std::uint32_t count, std::uint8_t* buffer,
                                  std::uint32_t* position) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t bit = (value >> (count - 1 - i)) & 1;
    const std::uint32_t at = *position + i;
    if (bit != 0) buffer[at >> 3] = static_cast<std::uint8_t>(buffer[at >> 3] | (0x80u >> (at & 7)));
  }
  *position += count;
}

void CBsUmacLlc::Raw_WriteBits(std::uint32_t value, std::uint32_t count, std::uint8_t* buffer,
                               std::uint32_t* position) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t bit = (value >> (count - 1 - i)) & 1;
    const std::uint32_t at = *position + i;
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (at & 7));
    buffer[at >> 3] = static_cast<std::uint8_t>(bit != 0 ? buffer[at >> 3] | mask : buffer[at >> 3] & ~mask);
  }
  *position += count;
}

// ---- Object and instance data ------------------------------------------------

void CBsUmacLlc::Raw_InitInstance() {
  if (phy_ != nullptr) {
    phy::PhyDestroy(phy_);
    phy_ = nullptr;
  }
  if (data_ == nullptr) return;
  std::memset(static_cast<void*>(data_), 0, sizeof *data_);
  data_->ulVersion = 1;
  data_->ulSlotCounter = kSlotCounterStart;
  aie::InitKssCache(data_->stKssCache);
  for (std::uint32_t i = 0; i < 4; ++i) {
    StructUmacChannel& ch = data_->astChannel[i];
    ch.ucTimeslot = static_cast<std::uint8_t>(i);
    ch.ucSysinfoVariant[0] = ch.ucSysinfoVariant[1] = 1;
    ch.ulLastGrantedSlot = 0xFFFFFFFFu;
    ch.ucTrafficIndex = 4;
  }
  phy_ = phy::PhyCreate();
  if (phy_ != nullptr && cfg_present_) {
    phy_->search_mode = static_cast<std::uint8_t>(cfg_taken_.Debug.PhyFlags & 1);
    TraceValue(0x80020001, phy_->search_mode);
  }
}

bool CBsUmacLlc::SetExternalInstanceData(void* instance_data) {
  if (instance_data == nullptr) return false;
  std::uint32_t first;
  std::memcpy(&first, instance_data, 4);
  if (first != 1) return false;
  std::lock_guard<std::mutex> hold(lock_);
  TraceId(0x81080077);
  data_ = static_cast<UmacInstanceData*>(instance_data);
  own_instance_data_ = 0;
  Raw_InitInstance();
  aie_ = nullptr;
  TraceId(0x81080078);
  return true;
}

void CBsUmacLlc::SetCallBackForMsgStatusIndication(LlcCallback callback, void* context) {
  std::lock_guard<std::mutex> hold(lock_);
  TraceId(0x81080079);
  status_callback_ = callback;
  status_context_ = context;
  TraceId(0x8108007A);
}

void CBsUmacLlc::SetBsAieSupport(AieSupport* aie) {
  std::lock_guard<std::mutex> hold(lock_);
  TraceId(0x8108007B);
  aie_ = aie;
  TraceId(0x8108007C);
}

void CBsUmacLlc::SetCfgData(StructCfgData* cfg) {
  std::lock_guard<std::mutex> hold(lock_);
  TraceValue(0x82080003, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(cfg)));
  cfg_ = cfg;
  cfg_present_ = cfg != nullptr;
  if (cfg != nullptr) cfg_taken_ = *cfg;
}

void CBsUmacLlc::TriggerNewCfg() {
  std::lock_guard<std::mutex> hold(lock_);
  TraceId(0x81080004);
  if (cfg_ != nullptr) {
    // Taken over here, between two slots, under the lock the slot builder holds.
    cfg_taken_ = *cfg_;
    cfg_present_ = true;
    TraceCfgKeys(cfg_taken_, trace_);
    if (phy_ != nullptr) {
      phy_->search_mode = static_cast<std::uint8_t>(cfg_taken_.Debug.PhyFlags & 1);
      TraceValue(0x80020001, phy_->search_mode);
    }
    const std::uint32_t start = static_cast<std::uint32_t>(cfg_taken_.UmacChannelCfg.StartTetraFrame);
    if (data_ != nullptr && start < kSlotModulo) data_->ulSlotCounter = start;
  }
  TraceId(0x81080076);
}

// ---- Messages from layer 3 -----------------------------------------------------

void CBsUmacLlc::SendToL3() {
  if (status_callback_ != nullptr) status_callback_(data_->stMsgOut, status_context_);
}

void CBsUmacLlc::HandleMsg(const StructBsTetraMsg& message) {
  std::lock_guard<std::mutex> hold(lock_);
  TraceValue(0x02080099, message.ucType);
  switch (message.ucType) {
    case BsTetraMsgType_IdleRequest:
    case BsTetraMsgType_DisableRequest:
      SetUmacMode(message, UmacMode_Idle);
      break;
    case BsTetraMsgType_SyncModeRequest:
      SetUmacMode(message, UmacMode_Sync);
      break;
    case BsTetraMsgType_CellModeRequest:
      SetUmacMode(message, UmacMode_Cell);
      break;
    case BsTetraMsgType_T1ModeRequest:
      SetUmacMode(message, UmacMode_T1);
      break;
    case BsTetraMsgType_DlPduRequest:
      Raw_SendDlMsg(message);
      break;
    case BsTetraMsgType_EgModeRequest:
      if (data_ != nullptr && Raw_EgMode_Request(EgTable(*data_), message, data_->stMsgOut, trace_)) SendToL3();
      break;
    case BsTetraMsgType_AieResetRequest:
      if (data_ != nullptr && status_callback_ != nullptr &&
          aie::Raw_Aie_ResetAll(aie_, aie::AieCellOf(data_->ulUmacMode, data_->stModeParams), message,
                                data_->stMsgOut, trace_)) {
        SendToL3();
      }
      break;
    case BsTetraMsgType_AieDeleteKeyRequest:
      if (data_ != nullptr) {
        aie::Raw_Aie_DelKey(aie_, aie::AieCellOf(data_->ulUmacMode, data_->stModeParams), message, trace_);
      }
      break;
    case BsTetraMsgType_AieAddCckRequest:
      if (data_ != nullptr) {
        aie::AieInstance_AddCck(aie_, aie::AieCellOf(data_->ulUmacMode, data_->stModeParams), message, trace_);
      }
      break;
    case BsTetraMsgType_AieSetCurrentKeyRequest:
      if (data_ != nullptr) {
        aie::Raw_Aie_SetMainKey(aie_, aie::AieCellOf(data_->ulUmacMode, data_->stModeParams), message, trace_);
      }
      break;
    case BsTetraMsgType_AieSignalRequest:
      TraceValue(0x020802A3, message.aucBody[0]);
      if (aie_ == nullptr) {
        TraceText(0x010802A4, "No AIE support class assigned!");
      } else if (message.aucBody[0] == 0) {
        aie_->AieInstance_Clear();  // layer 3 set its encryption service up anew
      } else if (message.aucBody[0] == 1) {
        aie_->AieInstance_ClearCckLinks();
      }
      break;
    default:
      TraceText(0x0108009A, "Unsupported message!");
      break;
  }
  TraceId(0x8108009B);
}

void CBsUmacLlc::SetUmacMode(const StructBsTetraMsg& message, std::uint32_t mode) {
  if (data_ == nullptr) return;
  const std::uint8_t* m = Bytes(message);
  TraceValue(0x0208007D, mode);
  data_->ulUmacMode = mode;
  switch (mode) {
    case UmacMode_Idle:
    case UmacMode_Sync:
      Raw_InitInstance();
      data_->ulUmacMode = mode;
      std::memcpy(data_->stModeParams, m, 8);
      if (phy_ != nullptr) phy::PhySetScramblingCode(*phy_, 0, 0, 0);
      if (mode == UmacMode_Sync) {
        for (std::uint32_t i = 0; i < 4; ++i) Raw_Switch_Channel(i, UmacChannel_Sync);
        data_->ucSyncState = 0;
        data_->ulSyncSkip = 12;
        data_->bSyncRestart = 1;
      }
      break;
    case UmacMode_Cell: {
      std::memcpy(data_->stModeParams, m, 64);
      data_->ulModeParamsExt = U32(m + 64);
      const CellParams c{data_->stModeParams};
      if (phy_ != nullptr) phy::PhySetScramblingCode(*phy_, c.u16(8), c.u16(10), c.u8(3));
      const std::uint32_t k = m[22];
      for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint8_t kind = data_->astChannel[i].ucChannelKind;
        if (i > k && (kind == UmacChannel_Ccch || kind == UmacChannel_T1 || kind == UmacChannel_Sync)) {
          Raw_Switch_Channel(i, UmacChannel_Idle);
        } else if (i <= k && kind != UmacChannel_Ccch) {
          Raw_Switch_Channel(i, UmacChannel_Ccch);
        }
      }
      break;
    }
    case UmacMode_T1: {
      std::memcpy(data_->stModeParams, m, 22);
      const CellParams c{data_->stModeParams};
      if (phy_ != nullptr) phy::PhySetScramblingCode(*phy_, c.u16(4), c.u16(6), c.u8(2));
      std::memset(data_->stT1, 0, sizeof data_->stT1);
      for (std::uint32_t i = 0; i < 4; ++i) Raw_Switch_Channel(i, UmacChannel_T1);
      break;
    }
    default:
      if (trace_ != nullptr) stk::Trace_WriteValueNow(0x8008007E, mode, trace_);
      return;
  }
  // Byte 1: record received I/Q for the token file (1), stop (0).
  const std::uint8_t token = data_->stModeParams[1];
  if (token == 1) {
    TraceText(0x0108007F, "Save IQ token data");
    if (!iq_token_) {
      iq_token_.reset(new (std::nothrow) IqPair[kIqTokenPairs]);
      iq_token_pairs_ = kIqTokenPairs;
    }
    if (!iq_token_) {
      TraceText(0x01080080, "Error can not get memory for token");
      iq_token_pairs_ = iq_token_write_ = iq_token_fill_ = 0;
      iq_token_on_ = false;
      return;
    }
    iq_token_on_ = true;
    iq_token_write_ = 0;
    iq_token_fill_ = 0;
  } else if (token == 0) {
    iq_token_on_ = false;
  }
}

void CBsUmacLlc::RecordIq(const IqPair* samples, std::uint32_t count) {
  if (!iq_token_ || !iq_token_on_ || iq_token_pairs_ == 0) return;
  const std::uint32_t before = iq_token_write_;
  bool wrapped = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    iq_token_[iq_token_write_] = samples[i];
    if (++iq_token_write_ == iq_token_pairs_) {
      iq_token_write_ = 0;
      wrapped = true;
    }
  }
  if (iq_token_fill_ != iq_token_pairs_)
    iq_token_fill_ = (wrapped || iq_token_write_ < before) ? iq_token_pairs_ : iq_token_write_;
}

bool CBsUmacLlc::IqRecordingImage(std::vector<std::uint8_t>& image) const {
  if (!iq_token_ || !iq_token_on_) return false;
  static_assert(sizeof(IqPair) == 4);
  image.clear();
  image.reserve(std::size_t{iq_token_fill_} * sizeof(IqPair));
  const auto append = [&](std::uint32_t from, std::uint32_t to) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(iq_token_.get());
    image.insert(image.end(), bytes + std::size_t{from} * sizeof(IqPair), bytes + std::size_t{to} * sizeof(IqPair));
  };
  // A full ring: from the write position (the oldest) to its end, then
  // from its start; otherwise what was filled from the start.
  if (iq_token_fill_ == iq_token_pairs_) {
    append(iq_token_write_, iq_token_pairs_);
    append(0, iq_token_write_);
  } else {
    append(0, iq_token_fill_);
  }
  return true;
}

void CBsUmacLlc::SendDlPduConfirm(const StructSendHeader& header, std::uint8_t result) {
  StructBsTetraMsg& out = data_->stMsgOut;
  std::memset(&out, 0, sizeof out);
  std::uint8_t* b = Bytes(out);
  b[0] = BsTetraMsgType_DlPduConfirm;
  PutU32(b + 4, header.ulHandle);
  b[8] = header.ucTimeslot;
  b[9] = header.eSendOption;
  PutU32(b + 12, 1u << (TdmaOf(data_->ulSlotCounter).fn - 1));
  b[16] = result;
  SendToL3();
}

void CBsUmacLlc::Raw_SendDlMsg(const StructBsTetraMsg& message) {
  if (data_ == nullptr) return;
  const std::uint8_t* m = Bytes(message);
  StructSendHeader header;
  std::memcpy(&header, m + 4, sizeof header);
  const std::uint32_t length = U32(m + 24);
  const std::uint32_t values[10] = {header.ulHandle,      header.ucTimeslot,      header.eSendOption,
                                    header.ulFrameMask,   header.eChannelAlloc,   header.ucSwitchRequest,
                                    header.ucEncryptionWish, header.eAddressType, header.ulAddress,
                                    length};
  for (std::uint32_t i = 0; i < 10; ++i) TraceValue(0x0208009C + i, values[i]);

  StructSendRequest* request = nullptr;
  auto fail = [&](std::uint8_t result) {
    if (header.ulHandle != 0) Raw_SendRequest_Confirm(header, result);
    if (request != nullptr) {
      request->stHeader.ulHandle = 0;
      Raw_SendRequest_CleanData(*request, result);
    }
  };
  if (header.ucTimeslot > 3 || (header.ucSwitchRequest & 0x3F) > 25 || header.eAddressType > 3 ||
      header.ucEncryptionWish > 4)
    return fail(kResultInvalidFields);
  StructUmacChannel& channel = data_->astChannel[header.ucTimeslot];
  if (channel.ucChannelKind != UmacChannel_Ccch && channel.ucChannelKind != UmacChannel_TchSpeech &&
      channel.ucChannelKind != UmacChannel_TchFacch) {
    TraceValue(0x020800A6, channel.ucChannelKind);
    return fail(kResultNoChannel);
  }
  StructMobileInstance* mobile = Raw_Instance_Get(header.eAddressType, header.ulAddress);
  if (mobile == nullptr) return fail(kResultNoResources);
  request = Raw_SendRequest_GetFree(true, false, channel, *mobile);
  if (request == nullptr) return fail(kResultNoResources);
  std::memcpy(&request->stHeader, m + 4, sizeof request->stHeader);
  StructSduBuffer& sdu = data_->astSduBuffer[request->pstSduBuffer - 1];
  switch (header.eSendOption) {
    case 0:
    case 1:
    case 2:
    case 3:
      if (length > 2595) return fail(kResultInvalidLength);
      sdu.bUsed = 1;
      sdu.ulLength = length;
      std::memcpy(sdu.aucBits, m + 28, (length + 7) / 8);
      break;
    case 4:
      Raw_TraceCheckpoint("CBsUmacLlc::Raw_SendDlMsg", __LINE__);
      if (length != 268) return fail(kResultInvalidLength);
      sdu.bUsed = 1;
      sdu.ulLength = length;
      std::memcpy(sdu.aucBits, m + 28, 34);
      break;
    case 5:
      if (header.eChannelAlloc == 0 && header.ucSwitchRequest == 0) return fail(kResultInvalidOption);
      TraceValues(0x030800A7, header.eChannelAlloc, header.ucSwitchRequest, 0, 0);
      std::memset(&sdu, 0, sizeof sdu);
      request->pstSduBuffer = 0;
      break;
    default:
      return fail(kResultInvalidOption);
  }
  if (request->pstSduBuffer != 0) TraceValue(0x020800A9, length);
  mobile->ulValidity = data_->ulSlotCounter;
  if (channel.ucChannelKind == UmacChannel_Ccch) mobile->ucControlTimeslot = header.ucTimeslot;
}

void CBsUmacLlc::Raw_Instance_UpdateValidity(StructUmacChannel& channel) {
  const std::uint32_t n = data_->ulSlotCounter;
  std::uint32_t link = channel.pstSendQueue;
  std::uint32_t walk = 0;
  for (; link != 0 && walk < kSendWalkLimit; ++walk) {
    StructSendRequest* r = At(data_->astSendRequest, link);
    if (r == nullptr || r->bUsed == 0) {
      Assertion("pstSend->bUsed");
      break;
    }
    StructMobileInstance* mi = At(data_->astMobileInstance, r->pstMobileInstance);
    if (mi == nullptr) {
      Assertion("pstSend->pstMobileInstance");
      break;
    }
    mi->ulValidity = n;
    link = r->pstNext;
  }
  auto end_of_walk = [&] {
    Raw_TraceCheckpoint("CBsUmacLlc::Raw_Instance_UpdateValidity", __LINE__);
    Assertion("!\"No end of while!\"");
  };
  if (link != 0 && walk == kSendWalkLimit) end_of_walk();
  auto walk_mobiles = [&](std::uint32_t head, std::uint32_t StructMobileInstance::*next) {
    std::uint32_t l = head, w = 0;
    for (; l != 0 && w < kMobileWalkLimit; ++w) {
      StructMobileInstance* mi = At(data_->astMobileInstance, l);
      if (mi == nullptr) return;
      mi->ulValidity = n;
      l = mi->*next;
    }
    if (l != 0) end_of_walk();
  };
  walk_mobiles(channel.pstQueuedGrantList, &StructMobileInstance::pstNextGrant);
  walk_mobiles(channel.pstRackList, &StructMobileInstance::pstNextRack);
  walk_mobiles(data_->pstBlDataWaitList, &StructMobileInstance::pstNextBlData);
  for (const StructGrantedSlot& g : channel.stGrantedSlots) {
    if (g.eSlotType == 0) continue;
    if (StructMobileInstance* mi = At(data_->astMobileInstance, g.pstMobileInstance)) mi->ulValidity = n;
  }
}

// ---- Uplink ------------------------------------------------------------------

// ---- Downlink slot scheduler ------------------------------------------------------

void CBsUmacLlc::Raw_Send_StatusIndication(const StructUmacChannel* channel, std::uint8_t status) {
  TraceValue(kTraceStatusIndication, status);
  if (status_callback_ == nullptr) return;
  // The outgoing buffer is shared by every message to layer 3: only the
  // fields of this status are written, the rest stays as the last left it.
  std::uint8_t* b = Bytes(data_->stMsgOut);
  b[0] = BsTetraMsgType_StatusIndication;
  b[1] = status;
  if (status == StatusIndication_TchInactivityTimeOut) {
    b[4] = channel != nullptr ? channel->ucTimeslot : 0xFF;
  } else {
    if (status != StatusIndication_ChannelState) Assertion("!\"Raw_Send_StatusIndication(): Unknown status\"");
    PutU32(b + 4, data_->ulSlotCounter);
    for (std::uint32_t i = 0; i < 4; ++i) b[8 + i] = data_->astChannel[i].ucChannelKind;
  }
  SendToL3();
}

std::uint32_t CBsUmacLlc::GenerateNextDownlinkSlot(IqPair* pairs, std::uint32_t& count) {
  std::lock_guard<std::mutex> hold(lock_);
  if (data_ == nullptr || phy_ == nullptr) {
    std::memset(pairs, 0, phy::kTxSlotPairs * sizeof(IqPair));
    count = phy::kTxSlotPairs;
    return 0;
  }
  TraceId(kTraceSlotBegin);
  UmacInstanceData& d = *data_;
  d.ulSlotCounter = (d.ulSlotCounter + 1) % kSlotModulo;
  const std::uint32_t n = d.ulSlotCounter;
  const TdmaTime t = TdmaOf(n);
  TraceValues(kTraceSlotTime, t.hn, t.mn, t.fn, t.tn);
  TraceValue(kTraceSlotNumber, n);
  if (n % 4 == 0 && d.pstBlDataWaitList != 0) {
    d.ucPendingSwitchCount = 0;
    Raw_SendRequest_LLC_ServerTimeOut();
    Raw_Switch_RunPending(0, true);
  }

  const std::uint32_t ts = n % 4;
  StructUmacChannel& channel = d.astChannel[ts];
  Raw_Instance_UpdateValidity(channel);
  phy::SlotBlock& block = d.astSlotBlock[ts];
  block.handled = 0;  // downlink
  block.slot_counter = n;

  SlotBuilder build{*this, d, cfg_present_ ? &cfg_taken_ : nullptr, n};
  std::uint8_t kind = channel.ucChannelKind;
  if (kind > UmacChannel_Sync) {
    Assertion("!\"CBsUmacLlc::GenerateNextDownlinkFrame()\"");
    kind = UmacChannel_Idle;
  }
  switch (kind) {
    case UmacChannel_Idle:
      TraceText(0x0108013C, "Raw_GenerateSlot_Idle()~#+");
      d.ucPendingSwitchCount = 0;
      if (d.ulUmacMode == UmacMode_Cell) {
        build.Broadcast(ts);
      } else {
        build.NullPdu(0, ts);
      }
      build.Aach(ts);
      TraceText(0x0108013D, "~#-Raw_GenerateSlot_Idle: End");
      break;
    case UmacChannel_Ccch:
    case UmacChannel_TchFacch:
      build.SendData(ts);
      build.Aach(ts);
      break;
    case UmacChannel_TchSpeech:
      if (channel.ucTchDirection != 2 && SlotDifference(n, channel.ulLastTchActivity) >= 144) {
        channel.ulLastTchActivity = n;
        Raw_Send_StatusIndication(&channel, StatusIndication_TchInactivityTimeOut);
      }
      build.SendData(ts);
      build.Aach(ts);
      break;
    case UmacChannel_T1:
      Raw_GenerateSlot_T1(build, ts);
      break;
    case UmacChannel_Sync:
      TraceText(0x01080140, "Raw_GenerateSlot_Sync()~#+");
      build.FixedSync(ts);
      build.Aach(ts);
      TraceText(0x01080141, "~#-Raw_GenerateSlot_Sync: End");
      break;
  }
  // Switches planned for after a PDU of this slot.
  if (d.ucPendingSwitchCount != 0) Raw_Switch_RunPending(ts, false);
  count = phy::kTxSlotPairs;
  phy::BuildTxBurst(*phy_, block, phy_->tx_bits.data());
  phy::ModulateBurst(*phy_, pairs, count);
  echo_.EchoStorage_WriteSlot(block, kind == UmacChannel_Idle || kind == UmacChannel_Ccch, trace_);
  if (observer_ != nullptr && kind != UmacChannel_Sync) {
    // Speech: a traffic channel not for the uplink alone, or a half slot of
    // signalling stolen from speech.
    const bool speech =
        (kind == UmacChannel_TchSpeech && channel.ucTchDirection != 1) ||
        ((kind == UmacChannel_Idle || kind == UmacChannel_TchFacch) && block.burst_kind == phy::kBurstStchTchS);
    observer_(observer_context_, block, speech ? 6 : 1);
  }
  if (n % 72 == 0) Raw_Send_StatusIndication(nullptr, StatusIndication_ChannelState);
  TraceId(kTraceSlotEnd);
  return n;
}

}  // namespace halyard::umac
