#include "options/p25/trunking.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "options/p25/p25_frame.h"
#include "options/p25/tx_codes.h"
#include "options/p25/tx_frame_builder.h"
#include "options/p25/voice_loop.h"

namespace p25 {

namespace {

// ---- Parameter slots -----------------------------------------------------------

// kSize: a decimal fraction that is not negative (a bandwidth, a spacing).
enum class SlotFormat { kHex, kDecimal, kFraction, kSize, kText };

struct SlotValue {
  std::uint32_t whole;
  double fraction;
  const char* text;
};

struct SlotRule {
  unsigned slot;
  SlotFormat format;
  void (*apply)(TrunkParams&, const SlotValue&);
};

constexpr std::uint16_t kChannelMask = 0x0FFF;

// A channel word's identifier: the slot's value minus 1, 4 bits.
void SetIdentifier(std::uint16_t& word, std::uint32_t value) {
  word = static_cast<std::uint16_t>((((value - 1u) & 0xFu) << 12) | (word & kChannelMask));
}
void SetChannel(std::uint16_t& word, std::uint32_t value) {
  word = static_cast<std::uint16_t>((word & ~kChannelMask) | (value & kChannelMask));
}

PlanForm PlanOf(const TrunkParams& p, std::uint32_t value) {
  if (value == 0) return PlanForm::kNone;
  return p.band_vhf_uhf != 0 ? PlanForm::kVhfUhf : PlanForm::kOther;
}

constexpr SlotRule kSlotRules[] = {
    {14, SlotFormat::kHex, [](TrunkParams& p, const SlotValue& v) { p.w = v.whole & 0xFFFFFu; }},
    {15, SlotFormat::kHex, [](TrunkParams& p, const SlotValue& v) { p.u = v.whole & 0xFFFFFFu; }},
    {16, SlotFormat::kHex,
     [](TrunkParams& p, const SlotValue& v) { p.g = static_cast<std::uint16_t>(v.whole); }},
    {17, SlotFormat::kHex,
     [](TrunkParams& p, const SlotValue& v) { p.s = static_cast<std::uint16_t>(v.whole & 0xFFFu); }},
    {18, SlotFormat::kHex, [](TrunkParams& p, const SlotValue& v) { p.r1 = static_cast<std::uint8_t>(v.whole); }},
    {19, SlotFormat::kHex, [](TrunkParams& p, const SlotValue& v) { p.r2 = static_cast<std::uint8_t>(v.whole); }},
    {20, SlotFormat::kDecimal, [](TrunkParams& p, const SlotValue& v) { p.plan = PlanOf(p, v.whole); }},
    {21, SlotFormat::kDecimal, [](TrunkParams& p, const SlotValue& v) { p.base_word = v.whole / 5; }},
    {22, SlotFormat::kSize,
     [](TrunkParams& p, const SlotValue& v) {
       p.bandwidth_hz = static_cast<std::uint32_t>(std::lround(v.fraction * 1000.0));
     }},
    {23, SlotFormat::kSize,
     [](TrunkParams& p, const SlotValue& v) {
       p.spacing_word = static_cast<std::uint16_t>(std::lround(v.fraction * 8.0));
     }},
    {24, SlotFormat::kFraction, [](TrunkParams& p, const SlotValue& v) { p.offset_hz = v.fraction * 1e6; }},
    {25, SlotFormat::kDecimal, [](TrunkParams& p, const SlotValue& v) { SetIdentifier(p.c[0], v.whole); }},
    {26, SlotFormat::kDecimal, [](TrunkParams& p, const SlotValue& v) { SetChannel(p.c[1], v.whole); }},
    {27, SlotFormat::kDecimal, [](TrunkParams& p, const SlotValue& v) { SetChannel(p.c[3], v.whole); }},
    {28, SlotFormat::kText,
     [](TrunkParams& p, const SlotValue& v) {
       p.band_vhf_uhf = std::strcmp(v.text, "UHF/VHF") == 0 ? 1 : 0;
     }},
    {29, SlotFormat::kDecimal, [](TrunkParams& p, const SlotValue& v) { SetChannel(p.c[0], v.whole); }},
    {30, SlotFormat::kDecimal, [](TrunkParams& p, const SlotValue& v) { SetChannel(p.c[2], v.whole); }},
    {31, SlotFormat::kDecimal,
     [](TrunkParams& p, const SlotValue& v) {
       p.multi_block = v.whole != 0 ? 1 : 0;
       if (p.multi_block != 0) p.plan = PlanForm::kVhfUhf;
     }},
    {32, SlotFormat::kDecimal, [](TrunkParams& p, const SlotValue& v) { SetIdentifier(p.c[2], v.whole); }},
    {33, SlotFormat::kDecimal, [](TrunkParams& p, const SlotValue& v) { SetIdentifier(p.c[1], v.whole); }},
    {34, SlotFormat::kDecimal, [](TrunkParams& p, const SlotValue& v) { SetIdentifier(p.c[3], v.whole); }},
};
static_assert(std::size(kSlotRules) == kTrunkLastSlot - kTrunkFirstSlot + 1);

// The slot's text as its format reads it; false when it does not parse.
bool ReadSlotValue(SlotFormat format, const char* text, SlotValue& v) {
  v.text = text;
  char* end = nullptr;
  switch (format) {
    case SlotFormat::kHex:
      v.whole = static_cast<std::uint32_t>(std::strtoul(text, &end, 16));
      return end != text;
    case SlotFormat::kDecimal:
      v.whole = static_cast<std::uint32_t>(std::strtoul(text, &end, 10));
      return end != text;
    case SlotFormat::kFraction:
      v.fraction = std::strtod(text, &end);
      return end != text && std::isfinite(v.fraction);
    case SlotFormat::kSize:
      v.fraction = std::strtod(text, &end);
      return end != text && std::isfinite(v.fraction) && v.fraction >= 0.0;
    case SlotFormat::kText:
      return true;
  }
  return false;
}

// ---- Status texts --------------------------------------------------------------

constexpr char kTextChecksumFail[] = "Checksum fail on ISP";
constexpr char kTextVoiceInProgress[] = "Voice Call In Progress";
constexpr char kEmptySuffix[] = ",,,,,,";

void Report(const opt::Shm_Queue& status, const char* text) {
  opt::Shm_QueuePut(status, text, static_cast<unsigned>(std::strlen(text) + 1));
}

// An OSP went out: its text, every time (the idle broadcast too), and, once
// a grant has gone out as often as it repeats, the voice-call-granted flag.
// The status queue drops its oldest texts when full, so a front end that
// reads seldom loses the oldest reports, never the newest.
void ReportSent(P25TrunkShared& t, std::uint8_t opcode, const opt::Shm_Queue& status) {
  const std::int32_t grant_repeats = t.params.c[0] == t.params.c[1] ? 1 : 2;
  const OspReport report = P25Trk_ReportOsp(t.report, opcode, grant_repeats);
  if (report.grant_complete) t.voice_granted = 1;
  if (report.text != nullptr) Report(status, report.text);
}

// ---- OSP queue -----------------------------------------------------------------

void Push(P25TrunkShared& t, const OspRecord& record) {
  if (t.queue_count >= kOspQueueAccepted) return;
  t.queue[t.queue_write] = record;
  t.queue_write = (t.queue_write + 1) % kOspQueueSize;
  ++t.queue_count;
}

bool Pop(P25TrunkShared& t, OspRecord& record) {
  if (t.queue_count == 0) return false;
  record = t.queue[t.queue_read % kOspQueueSize];
  t.queue_read = (t.queue_read + 1) % kOspQueueSize;
  --t.queue_count;
  return true;
}

// A record sent 3 times, then queued once more to go out a fourth time.
void PushTwice(P25TrunkShared& t, OspRecord record) {
  Push(t, record);
  record.repeat = 1;
  Push(t, record);
}

GrantChannels ChannelsOf(const TrunkParams& p) { return GrantChannels{p.c[0], p.c[1], p.c[3]}; }

OspRecord GrantRecord(const P25TrunkShared& t, std::uint32_t source) {
  const TrunkParams& p = t.params;
  source &= 0xFFFFFFu;
  if (p.multi_block != 0) return Osp_GroupVoiceGrantMulti(ChannelsOf(p), p.g, source);
  return Osp_GroupVoiceGrant(ChannelsOf(p), p.g, source, t.voice_emergency != 0);
}

using RequestFn = void (*)(P25TrunkShared&);

// The records of each request, by request number.
constexpr RequestFn kRequests[] = {
    [](P25TrunkShared& t) { PushTwice(t, Osp_RegistrationAck({t.reg_w, t.reg_s}, t.reg_source)); },
    [](P25TrunkShared& t) { PushTwice(t, Osp_AffiliationAck(t.params.u)); },
    [](P25TrunkShared& t) { PushTwice(t, Osp_DeregistrationAckShort(t.params.u)); },
    [](P25TrunkShared& t) { Push(t, Osp_RegistrationResponse(t.params.s, t.reg_source, t.params.u)); },
    [](P25TrunkShared& t) { Push(t, Osp_AffiliationResponse(t.params.g, t.params.u)); },
    [](P25TrunkShared& t) { Push(t, Osp_CallAlert(t.params.u, P25Trk_ConfiguredSource(t.params))); },
    [](P25TrunkShared& t) { PushTwice(t, Osp_Acknowledge(kSourceSystem, t.params.u)); },
    [](P25TrunkShared& t) { PushTwice(t, Osp_Acknowledge(P25Trk_ConfiguredSource(t.params), t.params.u)); },
    [](P25TrunkShared& t) { Push(t, Osp_DeregistrationAck({t.params.w, t.params.s}, t.reg_source)); },
    [](P25TrunkShared& t) { Push(t, GrantRecord(t, t.voice_source)); },
    [](P25TrunkShared& t) { Push(t, GrantRecord(t, t.voice_source + 1)); },
    [](P25TrunkShared& t) { PushTwice(t, Osp_VoiceAck(t.params.u)); },
    [](P25TrunkShared& t) { Push(t, Osp_DenyResponse(t.params.g, t.voice_source)); },
};

// ---- ISPs ------------------------------------------------------------------------

std::uint32_t BigEndian(const TsbkBlock& b, unsigned first, unsigned count) {
  std::uint32_t v = 0;
  for (unsigned k = 0; k < count; ++k) v = (v << 8) | b[first + k];
  return v;
}

struct IspRule {
  std::uint8_t opcode;
  const char* text;
  void (*handle)(P25TrunkShared&, const TsbkBlock&);
};

constexpr IspRule kIspRules[] = {
    {0x00, "Group Voice Request Received",
     [](P25TrunkShared& t, const TsbkBlock& b) {
       t.voice_group = static_cast<std::uint16_t>(BigEndian(b, 5, 2));
       t.voice_source = BigEndian(b, 7, 3);
       t.voice_emergency = (b[2] & 0x40) != 0 ? 1 : 0;
       P25Trk_QueueOsp(t, kReqGroupVoiceGrant);
       t.voice_requested = 1;
     }},
    {0x20, "Acknowledge Response Received",
     [](P25TrunkShared& t, const TsbkBlock&) {
       P25Trk_QueueOsp(t, kReqAcknowledgeSystem);
       P25Trk_QueueOsp(t, kReqAcknowledgeConfigured);
     }},
    {0x28, "Group Affiliation Request Received",
     [](P25TrunkShared& t, const TsbkBlock& b) {
       t.aff_group = static_cast<std::uint16_t>(BigEndian(b, 5, 2));
       t.aff_source = BigEndian(b, 7, 3);
       P25Trk_QueueOsp(t, kReqAffiliationAck);
       P25Trk_QueueOsp(t, kReqAffiliationResponse);
       t.suffix_stale = 1;
     }},
    {0x2B, "Deregistration Request Received",
     [](P25TrunkShared& t, const TsbkBlock&) {
       P25Trk_QueueOsp(t, kReqDeregistrationAckShort);
       P25Trk_QueueOsp(t, kReqDeregistrationAck);
     }},
    {0x2C, "Registration Request Received",
     [](P25TrunkShared& t, const TsbkBlock& b) {
       const std::uint32_t site = BigEndian(b, 3, 4);
       t.reg_w = site >> 12;
       t.reg_s = static_cast<std::uint16_t>(site & 0xFFFu);
       t.reg_source = BigEndian(b, 7, 3);
       P25Trk_QueueOsp(t, kReqRegistrationAck);
       P25Trk_QueueOsp(t, kReqRegistrationResponse);
       t.suffix_stale = 1;
     }},
};

// Frame symbols of a received trunking block: the sync, the NID and the
// first block with its status symbols.
constexpr std::uint32_t kIspFrameSymbols = 158;

}  // namespace

// ---- Parameters --------------------------------------------------------------------

TrunkParams P25Trk_DefaultParams() {
  TrunkParams p{};
  p.c[0] = 0x0000;
  p.c[1] = 0x0001;
  p.c[2] = 0x0002;
  p.c[3] = 0x0003;
  p.w = p.u = 1;
  p.g = p.s = 1;
  p.r1 = p.r2 = 1;
  p.band_vhf_uhf = 0;
  p.bandwidth_hz = 12500;  // bandwidth word 100
  p.base_word = 170201250;  // 851006250 Hz
  p.spacing_word = 50;      // 6.25 kHz
  p.plan = PlanForm::kNone;
  p.multi_block = 0;
  p.offset_hz = -45.0e6;  // offset word 180
  P25Trk_UpdateFrequency(p);
  return p;
}

void P25Trk_UpdateFrequency(TrunkParams& p) {
  const double offset = p.multi_block != 0 ? 0.0 : p.offset_hz;
  const std::uint16_t positive = offset >= 0.0 ? 1 : 0;
  if (p.plan == PlanForm::kVhfUhf) {
    p.bandwidth_word = p.bandwidth_hz == 12500 ? 5 : 4;
    if (p.multi_block == 0) {
      const double step = p.spacing_word * 125.0;
      const long magnitude = step > 0.0 ? std::lround(std::fabs(offset) / step) : 0;
      p.offset_word = static_cast<std::uint16_t>((magnitude & 0x1FFF) + (step > 0.0 ? positive * 8192 : 0));
    }
  } else {
    p.bandwidth_word = static_cast<std::uint16_t>((p.bandwidth_hz / 125) & 0x1FF);
    const long magnitude = std::lround(std::fabs(offset) * 4e-6);
    p.offset_word = static_cast<std::uint16_t>((magnitude & 0xFF) + positive * 256);
  }
  if (p.multi_block != 0) p.offset_word = 8192;
}

bool P25Trk_ParseConfig(TrunkParams& p, unsigned slot, const char* text) {
  if (text == nullptr || slot < kTrunkFirstSlot || slot > kTrunkLastSlot) return false;
  const SlotRule& rule = kSlotRules[slot - kTrunkFirstSlot];
  SlotValue value{};
  if (!ReadSlotValue(rule.format, text, value)) return false;
  const TrunkParams before = p;
  rule.apply(p, value);
  P25Trk_UpdateFrequency(p);
  return !(p == before);
}

std::uint32_t P25Trk_ConfiguredSource(const TrunkParams& p) { return p.u == 1 ? 2 : 1; }

// ---- State ---------------------------------------------------------------------------

void P25Trk_ResetState(P25TrunkShared& t) {
  t = P25TrunkShared{};
  t.params = P25Trk_DefaultParams();
  t.report.last_opcode = -1;
  std::memcpy(t.suffix, kEmptySuffix, sizeof kEmptySuffix);
  t.config_changed = 1;
}

void P25Trk_ResetState(P25TrunkShared& t, P25TrunkLocal& local) {
  P25Trk_ResetState(t);
  local = P25TrunkLocal{};
}

bool P25Trk_QueueOsp(P25TrunkShared& t, std::int32_t request) {
  if (request < 0 || request >= static_cast<std::int32_t>(std::size(kRequests))) return false;
  kRequests[request](t);
  return true;
}

void P25Trk_ClearQueue(P25TrunkShared& t) {
  t.queue_read = t.queue_write = t.queue_count = 0;
  t.sending_left = 0;
}

TsbkBlock P25Trk_DecodeIsp(const std::uint8_t* frame_bits) {
  std::int8_t symbols[kIspFrameSymbols];
  for (std::uint32_t k = 0; k < kIspFrameSymbols; ++k) {
    symbols[k] = SymbolOfDibit(((frame_bits[2 * k] & 1u) << 1) | (frame_bits[2 * k + 1] & 1u));
  }
  return P25Trk_ReadFrameBlock(symbols, 0);
}

void P25Trk_HandleIsp(P25TrunkShared& t, const std::uint8_t* frame_bits, const opt::Shm_Queue& status) {
  const TsbkBlock block = P25Trk_DecodeIsp(frame_bits);
  // The bytes came from the radio: a block that fails its check is only
  // reported.
  if (!P25Trk_BlockCrcOk(block)) {
    Report(status, kTextChecksumFail);
    return;
  }
  const std::uint8_t opcode = block[0] & 0x3F;
  for (const IspRule& rule : kIspRules) {
    if (rule.opcode != opcode) continue;
    Report(status, rule.text);
    rule.handle(t, block);
    return;
  }
}

// ---- Control channel -------------------------------------------------------------------

std::uint32_t P25Trk_NextOutput(P25TrunkShared& t, const char* nac, std::int8_t* symbols,
                                const opt::Shm_Queue& status) {
  if (t.sending_left <= 0 && Pop(t, t.sending)) t.sending_left = t.sending.repeat;
  if (t.sending_left > 0) {
    --t.sending_left;
    const std::uint32_t length = P25Trk_MakeOspFrame(symbols, nac, t.sending);
    ReportSent(t, P25Trk_OspOpcode(t.sending), status);
    return length;
  }
  const std::uint32_t length = P25Trk_MakeBroadcastFrames(symbols, nac, t.broadcast);
  OspRecord first{};
  std::copy_n(t.broadcast.sets[0].begin(), kMultiBlockBytes, first.bytes);
  ReportSent(t, P25Trk_OspOpcode(first), status);
  return length;
}

namespace {

void ApplyConfig(P25TrunkShared& t) {
  const TrunkParams& p = t.params;
  BroadcastWords words{};
  words.site = SiteIdentity{p.w, p.s};
  words.r1 = p.r1;
  words.r2 = p.r2;
  words.c1 = p.c[0];
  words.c3 = p.c[2];
  words.plan = p.plan;
  words.bandwidth_word = p.bandwidth_word;
  words.offset_word = p.offset_word;
  words.spacing_word = p.spacing_word;
  words.base_word = p.base_word;
  words.multi_block = p.multi_block != 0;
  t.broadcast = P25Trk_BuildBroadcast(words);
}

// What the call asks of the next output.
enum class OutputKind { kControl, kSilence, kVoicePattern, kRecording, kEndOfCall };

OutputKind NextKind(P25TrunkShared& t, std::int32_t play) {
  if (t.voice_active == 0) return OutputKind::kControl;
  if (t.voice_requested != 0) return OutputKind::kSilence;
  if (play == kPlayRepeat) return OutputKind::kVoicePattern;
  return t.voice_started == 0 ? OutputKind::kRecording : OutputKind::kEndOfCall;
}

// The trunk-mode voice pattern: the loaded pattern with its frames rebuilt
// from the default table and the live NAC. The first output of the call
// waits for the generator's mutex; later ones try it once and play the
// pattern as it is when it is taken. On the transmit thread the fetch holds
// it already and takes it again (the mutex is recursive), so the refresh
// runs every time there.
std::uint32_t VoicePattern(P25Shared& shared, bool first, std::int8_t* buffer) {
  const bool held = first ? g_process.tx_mutex.Wait() : g_process.tx_mutex.TryWait();
  if (held || (first && !g_process.tx_mutex.valid())) {
    if (shared.tx.length >= kFramedPatternSymbols) P25_GenRebuild(shared, 0);
  }
  const std::uint32_t length = std::min(shared.tx.length, kTrunkPatternSymbols);
  std::copy_n(shared.tx.symbols, length, buffer);
  if (held) g_process.tx_mutex.Release();
  return length;
}

}  // namespace

void P25Trk_Service(P25Shared& shared, const opt::Shm_Queue& requests, const opt::Shm_Queue& status,
                    std::int32_t* length, std::int8_t* buffer, std::int32_t play) {
  P25TrunkShared& t = shared.trunk;
  const char* nac = shared.params[kSlotNac].data();
  opt::OptLock trunk_lock(g_process.trunk_mutex);
  if (t.config_changed != 0) {
    t.config_changed = 0;
    ApplyConfig(t);
    P25Trk_ClearQueue(t);
    t.voice_granted = 0;
  }
  // The front end's requests: call alerts and calls it starts.
  while (opt::Shm_QueueCount(requests) > 0) {
    char message[opt::kShmMaxMessage + 1];
    unsigned got = 0;
    opt::Shm_QueueGet(requests, message, &got);
    if (got < sizeof(std::int32_t)) continue;
    std::int32_t request = 0;
    std::memcpy(&request, message, sizeof request);
    P25Trk_QueueOsp(t, request);
  }

  const OutputKind kind = NextKind(t, play);
  const bool first = t.voice_started == 0;
  if (t.voice_active != 0) t.voice_started = 1;
  std::uint32_t n = 0;
  switch (kind) {
    case OutputKind::kControl:
      n = P25Trk_NextOutput(t, nac, buffer, status);
      break;
    case OutputKind::kSilence:
      n = *length > 0 ? std::min<std::uint32_t>(*length, kTrunkPatternSymbols) : kTsbkFrameSymbols[1];
      std::fill_n(buffer, n, 0);
      break;
    case OutputKind::kRecording: {
      std::int32_t recorded = 0;
      P25_RecordedSymbols(shared, &recorded, buffer, kTrunkPatternSymbols);
      n = static_cast<std::uint32_t>(recorded);
      if (n > 0) break;
      // Nothing recorded: the call ends at once.
      [[fallthrough]];
    }
    case OutputKind::kEndOfCall:
      t.voice_granted = 0;
      n = P25Trk_NextOutput(t, nac, buffer, status);
      break;
    case OutputKind::kVoicePattern:
      // The generator's mutex is taken before the trunking one, never after.
      trunk_lock.Release();
      n = VoicePattern(shared, first, buffer);
      if (n == 0) {
        n = kTsbkFrameSymbols[1];
        std::fill_n(buffer, n, 0);
      }
      break;
  }
  *length = static_cast<std::int32_t>(n);
}

// ---- Calls ----------------------------------------------------------------------------

void P25Trk_VoiceStart(P25Shared& shared, const opt::Shm_Queue& status) {
  P25TrunkShared& t = shared.trunk;
  t.voice_active = 1;
  t.voice_started = 0;
  std::atomic_ref<std::uint32_t> flags(shared.flags);
  flags.fetch_and(~kFlagControlSlicing);
  if (t.voice_requested != 0) flags.fetch_or(kFlagVoiceCall);
  Report(status, kTextVoiceInProgress);
}

void P25Trk_VoiceEnd(P25Shared& shared) {
  P25TrunkShared& t = shared.trunk;
  t.voice_active = t.voice_requested = t.voice_started = 0;
  std::atomic_ref<std::uint32_t> flags(shared.flags);
  flags.fetch_and(~kFlagVoiceCall);
  // Slicing by the control channel's sync belongs to trunk mode only.
  if ((flags.load() & kFlagTrunkMode) != 0) flags.fetch_or(kFlagControlSlicing);
}

void P25Trk_ChannelRelease(P25TrunkShared& t) {
  P25Trk_ClearQueue(t);
  t.voice_granted = 0;
  OspRecord broadcast{};
  broadcast.repeat = 28;
  std::copy_n(t.broadcast.sets[0].begin(), kMultiBlockBytes, broadcast.bytes);
  Push(t, broadcast);
  P25Trk_QueueOsp(t, kReqGroupVoiceGrantNext);
}

void P25Trk_CallLost(P25TrunkShared& t) {
  P25Trk_ClearQueue(t);
  t.voice_granted = 0;
}

void P25Trk_ResetCall(P25TrunkShared& t) { t.voice_active = t.voice_requested = t.voice_started = 0; }

std::uint8_t P25Trk_FollowGrant(P25Shared& shared, P25TrunkLocal& local, const opt::Shm_Queue& status) {
  const std::uint8_t granted = shared.trunk.voice_granted;
  if (granted != local.grant_seen) {
    local.grant_seen = granted;
    if (granted != 0) {
      P25Trk_VoiceStart(shared, status);
    } else {
      P25Trk_VoiceEnd(shared);
    }
  }
  return granted;
}

bool P25Trk_InVoiceCall(const P25Shared& shared) {
  const std::uint32_t flags = std::atomic_ref<const std::uint32_t>(shared.flags).load();
  return (flags & kFlagTrunkMode) != 0 && (flags & kFlagVoiceCall) != 0;
}

void P25Trk_RefreshSuffix(P25TrunkShared& t) {
  if (t.suffix_stale == 0) return;
  t.suffix_stale = 0;
  std::snprintf(t.suffix, sizeof t.suffix, ",%05X,%03X,%06X,%04X,%06X,%04X", t.reg_w, t.reg_s,
                t.reg_source, t.aff_group, t.aff_source, t.params.g);
}

// ---- Library glue --------------------------------------------------------------------

void P25Trk_Init() {
  g_process.trunk_mutex.CreateOwned(kTrunkMutex);
  if (g_shared.attached()) {
    P25Trk_ResetState(g_shared->trunk, g_process.trunk);
  } else {
    g_process.trunk = P25TrunkLocal{};
  }
  g_process.trunk_mutex.Release();
  opt::Shm_QueueOpen(g_process.request_queue, kRequestQueue);
  opt::Shm_QueueOpen(g_process.trunk_status_queue, kTrunkStatusQueue);
}

void P25Trk_Refill(P25Shared& shared) {
  std::int32_t length = static_cast<std::int32_t>(shared.tx.trunk_length);
  P25Trk_Service(shared, g_process.request_queue, g_process.trunk_status_queue, &length,
                 shared.tx.trunk_symbols, shared.tx.play);
  shared.tx.trunk_length = static_cast<std::uint32_t>(std::clamp<std::int32_t>(length, 0, kTrunkPatternSymbols));
}

void P25Trk_ReceiveTsbk(const std::uint8_t* frame_bits) {
  if (!g_shared.attached()) return;
  if ((std::atomic_ref<const std::uint32_t>(g_shared->flags).load() & kFlagTrunkMode) == 0) return;
  opt::OptLock lock(g_process.trunk_mutex);
  P25Trk_HandleIsp(g_shared->trunk, frame_bits, g_process.trunk_status_queue);
}

void P25Trk_ReceiveTerminator() {
  if (!g_shared.attached() || !P25Trk_InVoiceCall(g_shared.get())) return;
  opt::OptLock lock(g_process.trunk_mutex);
  P25Trk_ChannelRelease(g_shared->trunk);
}

bool P25Trk_InCall() { return g_shared.attached() && P25Trk_InVoiceCall(g_shared.get()); }

void P25Trk_ReceiveSilence() {
  if (!g_shared.attached() || !P25Trk_InVoiceCall(g_shared.get())) return;
  opt::OptLock lock(g_process.trunk_mutex);
  P25Trk_CallLost(g_shared->trunk);
}

int P25Trk_SendCallAlert() {
  if (!g_shared.attached()) return 0;
  const std::int32_t request = kReqCallAlert;
  return opt::Shm_QueuePut(g_process.request_queue, reinterpret_cast<const char*>(&request), sizeof request)
             ? 1
             : 0;
}

namespace {

// The last status text this process returned, for a read that finds the
// queue empty.
struct LastStatus {
  std::mutex lock;
  char text[opt::kShmMaxMessage + 1] = {};
};
LastStatus g_last_status;

}  // namespace

int P25Trk_QueryStatus(char* text) {
  if (!g_shared.attached()) return 0;
  char suffix[kSuffixChars];
  {
    opt::OptLock lock(g_process.trunk_mutex);
    P25TrunkShared& t = g_shared->trunk;
    P25Trk_RefreshSuffix(t);
    std::memcpy(suffix, t.suffix, sizeof suffix);
    suffix[kSuffixChars - 1] = '\0';
  }
  std::lock_guard<std::mutex> guard(g_last_status.lock);
  char taken[opt::kShmMaxMessage + 1];
  unsigned length = 0;
  opt::Shm_QueueGet(g_process.trunk_status_queue, taken, &length);
  if (length > 0) {
    taken[std::min<unsigned>(length, opt::kShmMaxMessage)] = '\0';
    std::memcpy(g_last_status.text, taken, sizeof taken);
  }
  if (text != nullptr) {
    const std::size_t used = std::strlen(g_last_status.text);
    std::memcpy(text, g_last_status.text, used);
    std::memcpy(text + used, suffix, std::strlen(suffix) + 1);
  }
  return static_cast<int>(std::strlen(suffix));
}

int* P25Trk_QueryFreqPair(int* state) {
  if (!g_shared.attached()) return state;
  opt::OptLock lock(g_process.trunk_mutex);
  const std::uint8_t granted = P25Trk_FollowGrant(g_shared.get(), g_process.trunk, g_process.trunk_status_queue);
  if (state != nullptr) *state = granted;
  return state;
}

}  // namespace p25
