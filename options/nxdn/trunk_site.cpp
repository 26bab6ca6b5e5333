/*
 * Runs a simulated trunked radio site over shared state reached through `site.sh`, guarded by
 * `site.mutex`. Outbound, NxdnTrk_NextFrame either builds a traffic frame or alternates a control
 * (CAC) message, chosen by a five-phase scheduler, with a post field. Inbound, NxdnTrk_Receive
 * finds frame sync in the decision ring, decodes a control or traffic frame and dispatches it;
 * request handlers set answer counters that the scheduler's slots count down as answers go out.
 * Moves between channels are requested through `wanted_pair` and carried out only when
 * NxdnTrk_QueryFrequencyPair sees it change. Status texts go through a queue that
 * NxdnTrk_QueryStatus drains.
 */
#include "options/nxdn/trunk_site.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "options/nxdn/frame_search.h"

namespace nxdn {
namespace {

// ---- Parameter table ----------------------------------------------------------

struct Range {
  // Inclusive bounds, checked by the `in` lambda in NxdnTrk_SetParameter.
  std::uint32_t min, max;
};
// System and site code ranges by location category.
constexpr Range kSystemCode[3] = {{1, 1022}, {1, 131070}, {1, 16382}};
// Indexed by the location category, clamped to 2; for example category 1 accepts site codes 1 to
// 30 only.
constexpr Range kSiteCode[3] = {{1, 4094}, {1, 30}, {1, 254}};
// Upper limit for unit and group ids in NxdnTrk_SetParameter; zero is not rejected there.
constexpr std::uint16_t kMaxUnitId = 65519;

// Site id: the unit id + 1, wrapping to 1 past the last unit id.
std::uint16_t SiteIdFor(std::uint16_t unit) {
  // Unit 1 gives site id 2, and unit 65519 gives 1, so the site id never equals the unit id.
  return unit >= kMaxUnitId ? 1 : static_cast<std::uint16_t>(unit + 1);
}

// ---- Texts ----------------------------------------------------------------------

constexpr const char* kTextIdle = "Idle Control Channel";
constexpr const char* kTextVoiceResponse = "Voice Call Response Sent";
constexpr const char* kTextAssignment = "Voice Call Assignment Sent";
constexpr const char* kTextInquiry = "Status Inquiry Sent";
constexpr const char* kTextRegResponse = "Registration Response Sent";
constexpr const char* kTextClearResponse = "Registration Clear Response Sent";
constexpr const char* kTextGroupResponse = "Group Registration Response Sent";
// NxdnTrk_QueryStatus matches these two texts by strcmp to add the registration suffix, so the
// handler must return these exact pointers' contents.
constexpr const char* kTextRegRequest = "Registration Request Received";
constexpr const char* kTextGroupRequest = "Group Registration Request Received";
constexpr const char* kTextNoStatus = "No current status";

// Cause codes and results of the answers.
constexpr std::uint8_t kCauseGroupNotRegistered = 0x1D;
// Sent when the unit is registered but its group is not; the other cause when the unit itself is
// not.
constexpr std::uint8_t kCauseUnitNotRegistered = 0x1C;
// Results written by RegistrationResponse and GroupResponse.
constexpr std::uint8_t kResultAccepted = 1;
constexpr std::uint8_t kResultUnitOnly = 4;
constexpr std::uint8_t kResultRefused = 8;
// Disconnect causes: call end for a requested end or a finished echo, timeout from
// NxdnTrk_CheckTimeouts.
constexpr std::uint8_t kCauseCallEnd = 16;
constexpr std::uint8_t kCauseTimeout = 32;
// Each inbound request is answered twice: the handlers set a counter to this and each answer
// decrements it.
constexpr unsigned kResponsesPerRequest = 2;
// After a registration or group registration request, this many following status texts are
// dropped.
constexpr unsigned kSuppressAfterRegistration = 5;
// Counted per Scheduler call; the counter is raised before the test, so the echo call starts on
// the 25th control frame after echo_pending is set.
constexpr unsigned kEchoDelayFrames = 24;

// Inbound search: frame lengths by state.
constexpr std::uint16_t kInboundControlLength = kInboundControlSymbols;
constexpr std::uint16_t kTrafficLength = kFrameSymbols;
// When no sync is found, the next search starts this many symbols before the write position, so a
// sync word only partly received is searched again.
constexpr std::uint16_t kSearchBackOff = 10;

// Scoped lock on the site's mutex for the lifetime of the object.
struct Lock {
  explicit Lock(const TrunkSite& site) : lock(*site.mutex) {}
  opt::OptLock lock;
};

// Big-endian low 16 bits of `v`; higher bits are dropped, so 0x12345 writes 0x23 0x45.
void Put16(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 8);
  at[1] = static_cast<std::uint8_t>(v);
}
// Big-endian read, the inverse of Put16.
std::uint16_t Get16(const std::uint8_t* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }
// Big-endian 24 bits: 0xABCDEF writes AB CD EF.
void Put24(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 16);
  Put16(at + 1, v);
}

// False when no rate callback is set, so the site then behaves at the lower rate.
bool Rate9600(const TrunkSite& site) { return site.rate_9600 && site.rate_9600(); }

// ---- Outbound CAC messages (byte 0 carries the RAN in bits 5-0) --------------------

using Message = std::uint8_t[kCacMessageBytes];

// Byte 0 has the top bit set on top of the RAN. The 10-bit control channel is split into its upper
// 4 bits (byte 16, low nibble) and lower 6 bits (byte 17, bits 7-2): channel 1023 gives 0x0F and
// 0xFC.
const char* SiteInformation(const TrunkSite& site, Message m) {
  const TrunkParameters& p = site.sh->params;
  m[0] = 0x80 | NxdnTrk_Ran(p);
  m[1] = 0x18;
  Put24(m + 2, NxdnTrk_LocationId(p));
  m[5] = 0x49;
  m[6] = 0x21;
  m[7] = 0x33;
  m[8] = 0xC0;
  m[15] = 0x10;
  m[16] = static_cast<std::uint8_t>((p.control_channel >> 6) & 0x0F);
  m[17] = static_cast<std::uint8_t>((p.control_channel & 0x3F) << 2);
  return kTextIdle;
}

// Same location id as SiteInformation, but byte 0 carries the RAN alone.
const char* ServiceInformation(const TrunkSite& site, Message m) {
  const TrunkParameters& p = site.sh->params;
  m[0] = NxdnTrk_Ran(p);
  m[1] = 0x19;
  Put24(m + 2, NxdnTrk_LocationId(p));
  m[5] = 0x33;
  m[6] = 0xC0;
  return kTextIdle;
}

// Only the top bit of the call type is sent. The 10-bit traffic channel goes as 2 bits in byte 8
// and 8 bits in byte 9: channel 513 gives 0x02 and 0x01.
const char* VoiceCallAssignment(const TrunkSite& site, Message m, std::uint16_t source,
                                std::uint16_t destination) {
  const NxdnTrunkShared& s = *site.sh;
  m[0] = NxdnTrk_Ran(s.params);
  m[1] = 0x04;
  m[2] = s.call.call_type & 0x80;
  m[3] = static_cast<std::uint8_t>(s.call.call_option | (s.call.upper_bits << 5));
  Put16(m + 4, source);
  Put16(m + 6, destination);
  m[8] = static_cast<std::uint8_t>((s.params.traffic_channel >> 8) & 0x03);
  m[9] = static_cast<std::uint8_t>(s.params.traffic_channel);
  return kTextAssignment;
}

// The answer to the radio's voice-call request: the assignment when the radio
// and its group are registered, else a response with the cause.
const char* VoiceCallAnswer(const TrunkSite& site, Message m) {
  NxdnTrunkShared& s = *site.sh;
  // The stored call option is rewritten before any answer: 0 at the lower rate, 2 at the higher
  // rate without full rate, else the radio's own option stays.
  if (!Rate9600(site)) {
    s.call.call_option = 0;
  } else if (!s.params.full_rate) {
    s.call.call_option = 2;
  }
  // Registration alone is not enough: the request's source and destination must also equal the
  // configured unit and group ids.
  const bool unit_ok = s.unit_registered && s.call.source == s.params.unit_id;
  const bool group_ok = s.group_registered && s.call.destination == s.params.group_id;
  if (unit_ok && group_ok) {
    // The radio is the caller, and assignment_acknowledged makes the next SlotB move to the
    // traffic channel. Clearing voice_responses stops the second answer.
    s.traffic.site_calling = 0;
    s.assignment_acknowledged = 1;
    s.voice_responses = 0;
    return VoiceCallAssignment(site, m, s.call.source, s.call.destination);
  }
  // Only refusals count down, so a refused request is answered at most twice.
  --s.voice_responses;
  m[0] = NxdnTrk_Ran(s.params);
  m[1] = 0x01;
  m[2] = s.call.call_type;
  m[3] = static_cast<std::uint8_t>(s.call.call_option | (s.call.upper_bits << 5));
  Put16(m + 4, s.params.site_id);
  Put16(m + 6, s.params.unit_id);
  m[8] = s.unit_registered ? kCauseGroupNotRegistered : kCauseUnitNotRegistered;
  return kTextVoiceResponse;
}

const char* StatusInquiry(const TrunkSite& site, Message m) {
  NxdnTrunkShared& s = *site.sh;
  // Byte 2 stays zero from the caller's zero-filled message.
  --s.status_inquiries;
  m[0] = NxdnTrk_Ran(s.params);
  m[1] = 0x30;
  m[3] = 0x88;
  Put16(m + 4, s.params.site_id);
  Put16(m + 6, s.params.unit_id);
  return kTextInquiry;
}

const char* RegistrationResponse(const TrunkSite& site, Message m) {
  NxdnTrunkShared& s = *site.sh;
  --s.registration_responses;
  const RegistrationRequest& r = s.registration;
  std::uint8_t result;
  // The result also sets the registration flags that VoiceCallAnswer and GroupResponse test later;
  // a wrong unit id clears both.
  if (r.unit != s.params.unit_id) {
    result = kResultRefused;
    s.unit_registered = s.group_registered = 0;
  } else if (r.group == s.params.group_id) {
    result = kResultAccepted;
    s.unit_registered = s.group_registered = 1;
  } else {
    result = kResultUnitOnly;
    s.unit_registered = 1;
    s.group_registered = 0;
  }
  const std::uint32_t code = NxdnTrk_LocationCode(s.params);
  m[0] = NxdnTrk_Ran(s.params);
  m[1] = 0x20;
  // The location code's bits 18-16 go in the low 3 bits of byte 2 with the option above them, and
  // the low 16 bits follow. Category 1, system 1 gives code 0x20001: byte 2 low bits 2, then 00
  // 01.
  m[2] = static_cast<std::uint8_t>(((code >> 16) & 0x07) | (r.option << 3));
  Put16(m + 3, code);
  Put16(m + 5, r.unit);
  Put16(m + 7, r.group);
  m[9] = result;
  return kTextRegResponse;
}

const char* ClearResponse(const TrunkSite& site, Message m) {
  NxdnTrunkShared& s = *site.sh;
  // Unlike the other answers, this one leaves the registration flags as they are.
  --s.clear_responses;
  const std::uint32_t code = NxdnTrk_LocationCode(s.params);
  m[0] = NxdnTrk_Ran(s.params);
  m[1] = 0x22;
  m[2] = static_cast<std::uint8_t>(((code >> 16) & 0x07) | (s.clear.option << 3));
  Put16(m + 3, code);
  Put16(m + 5, s.clear.unit);
  m[7] = 0x01;
  return kTextClearResponse;
}

const char* GroupResponse(const TrunkSite& site, Message m) {
  NxdnTrunkShared& s = *site.sh;
  --s.group_responses;
  const RegistrationRequest& r = s.group_registration;
  std::uint8_t result;
  // A group registration is refused unless the unit was accepted by an earlier registration
  // request with the configured unit id.
  if (!s.unit_registered || r.unit != s.params.unit_id) {
    result = kResultRefused;
    s.group_registered = 0;
  } else if (r.group == s.params.group_id) {
    result = kResultAccepted;
    s.group_registered = 1;
  } else {
    result = kResultUnitOnly;
    s.group_registered = 0;
  }
  m[0] = NxdnTrk_Ran(s.params);
  m[1] = 0x24;
  m[2] = r.option;
  Put16(m + 3, r.unit);
  Put16(m + 5, r.group);
  m[7] = result;
  return kTextGroupResponse;
}

// Slot A: voice-call answers, the site's own call assignment (phase 1 only),
// status inquiries, else service information. Null: no message this frame.
const char* SlotA(const TrunkSite& site, Message m, unsigned phase) {
  // Priority order: a pending voice answer first, then the site's own assignment, then status
  // inquiries.
  NxdnTrunkShared& s = *site.sh;
  if (s.voice_responses) return VoiceCallAnswer(site, m);
  if (s.call_assignment) {
    // In phase 2 the assignment is kept pending and the frame carries service information; it goes
    // out in phase 1 of the next cycle.
    if (phase != 1) return nullptr;
    s.call_assignment = 0;
    // Marks the assignment so that the next SlotB performs the move.
    s.assignment_acknowledged = 1;
    return VoiceCallAssignment(site, m, s.params.site_id, s.params.group_id);
  }
  if (s.status_inquiries) return StatusInquiry(site, m);
  return ServiceInformation(site, m);
}

// Slot B: the move to the traffic channel once a call is assigned, else the
// registration answers. Sets `moved` on the move.
const char* SlotB(const TrunkSite& site, Message m, bool& moved) {
  NxdnTrunkShared& s = *site.sh;
  // The move sets wanted_pair; the channel actually changes when NxdnTrk_QueryFrequencyPair next
  // sees the new value.
  if (s.assignment_acknowledged) {
    s.assignment_acknowledged = 0;
    s.wanted_pair = 1;
    moved = true;
    return ServiceInformation(site, m);
  }
  if (s.registration_responses) return RegistrationResponse(site, m);
  if (s.clear_responses) return ClearResponse(site, m);
  if (s.group_responses) return GroupResponse(site, m);
  return ServiceInformation(site, m);
}

// One CAC message per frame over five phases; true when the call moves to
// the traffic channel.
bool Scheduler(const TrunkSite& site, Message m) {
  NxdnTrunkShared& s = *site.sh;
  bool moved = false;
  const char* text = nullptr;
  // The phases run 0 to 4 and back to 0. When phase 1 sent an assignment, phase 2 is skipped so
  // that SlotB follows in the very next frame.
  switch (s.scheduler_phase) {
    case 0:
      text = SiteInformation(site, m);
      s.scheduler_phase = 1;
      break;
    case 1:
      text = SlotA(site, m, 1);
      s.scheduler_phase = s.assignment_acknowledged ? 3 : 2;
      break;
    case 2:
      text = SlotA(site, m, 2);
      s.scheduler_phase = 3;
      break;
    case 3:
      text = SlotB(site, m, moved);
      s.scheduler_phase = 4;
      break;
    default:
      text = SlotB(site, m, moved);
      s.scheduler_phase = 0;
      break;
  }
  // A frame whose slot writes no message carries service information.
  if (!text) ServiceInformation(site, m);
  // A frame left without a slot message still carries service information but posts no status
  // text.
  if (text) NxdnTrk_Status(site, text);
  // The echo delay counts control frames only, since Scheduler runs only on the control channel.
  if (s.traffic.echo_pending && ++s.traffic.echo_frames > kEchoDelayFrames) {
    s.traffic.echo_pending = 0;
    s.traffic.echo_frames = 0;
    // Content type 4 plays back the captured voice, and TrafficContentFrame disconnects once the
    // playback has used up the capture.
    NxdnTrk_StartCall(site, 4);
  }
  return moved;
}

// ---- Inbound CAC messages ---------------------------------------------------------

using InboundHandler = const char* (*)(NxdnTrunkShared& s, const std::uint8_t* m);

// Byte 2 holds the option in bits 7-3 and the top 3 bits of the 19-bit location code, the same
// layout RegistrationResponse writes.
RegistrationRequest ReadRegistration(const std::uint8_t* m) {
  RegistrationRequest r{};
  r.option = m[2] >> 3;
  r.location_code = (static_cast<std::uint32_t>(m[2] & 7) << 16) | Get16(m + 3);
  r.unit = Get16(m + 5);
  r.group = Get16(m + 7);
  return r;
}

const char* OnVoiceCallRequest(NxdnTrunkShared& s, const std::uint8_t* m) {
  s.call.call_type = m[2];
  s.call.upper_bits = m[3] >> 5;
  s.call.call_option = m[3] & 0x1F;
  s.call.source = Get16(m + 4);
  s.call.destination = Get16(m + 6);
  // SlotA answers from the next frame with phases 1 or 2.
  s.voice_responses = kResponsesPerRequest;
  return "Voice Call Request Received";
}

const char* OnRegistrationRequest(NxdnTrunkShared& s, const std::uint8_t* m) {
  s.registration = ReadRegistration(m);
  // The suffix is kept for the registration texts shown by NxdnTrk_QueryStatus.
  s.suffix = s.registration;
  s.registration_responses = kResponsesPerRequest;
  return kTextRegRequest;
}

const char* OnClearRequest(NxdnTrunkShared& s, const std::uint8_t* m) {
  s.clear = ReadRegistration(m);
  // A clear request carries no group; it is zeroed.
  s.clear.group = 0;
  s.clear_responses = kResponsesPerRequest;
  return "Registration Clear Request Received";
}

const char* OnGroupRegistrationRequest(NxdnTrunkShared& s, const std::uint8_t* m) {
  // This request uses a different layout: byte 2 whole as the option, no location code, unit at
  // byte 3 and group at byte 5, as GroupResponse writes them back.
  s.group_registration = RegistrationRequest{m[2], 0, Get16(m + 3), Get16(m + 5)};
  // The location code of the last registration request is kept in the suffix.
  s.suffix.unit = s.group_registration.unit;
  s.suffix.group = s.group_registration.group;
  s.group_responses = kResponsesPerRequest;
  return kTextGroupRequest;
}

const char* OnStatusInquiryResponse(NxdnTrunkShared&, const std::uint8_t*) {
  return "Status Inquiry Response Received";
}

// One row per inbound message type the site answers.
struct InboundRow {
  std::uint8_t type;  // byte 1 AND 0x3F
  InboundHandler handle;
  bool suppress_after;  // the next texts are left out
};
// Matched on byte 1's low 6 bits; the types are distinct, so at most one row matches.
constexpr InboundRow kInbound[] = {
    {0x01, OnVoiceCallRequest, false},
    {0x20, OnRegistrationRequest, true},
    {0x22, OnClearRequest, false},
    {0x24, OnGroupRegistrationRequest, true},
    {0x31, OnStatusInquiryResponse, false},
};

// ---- Traffic frames ------------------------------------------------------------------

// Voice content of the site's calls, by content type (0 and 2 are test tones).
constexpr std::uint8_t kToneHalfRate[9] = {0xCE, 0xA8, 0xFE, 0x83, 0xAC, 0xC4, 0x58, 0x20, 0x0A};
constexpr std::uint8_t kToneFullRate[18] = {0x38, 0x92, 0x84, 0x90, 0xD4, 0x33, 0xC0, 0xBE, 0x1B,
                                            0x91, 0x84, 0x4F, 0xF0, 0x58, 0xA5, 0x89, 0xD8, 0x39};
// SACCH structure field by superframe position.
constexpr std::uint8_t kSacchStructure[4] = {3, 2, 1, 0};
// Idle, disconnect and release frames: a single SACCH with message type 0x10.
constexpr std::uint8_t kIdleSacchBytes[3] = {0x10, 0x00, 0x00};

// Writes 26 bits, one per byte: 2 structure bits, the 6 RAN bits most significant first, then 18
// payload bits. RAN 0x21 gives 1,0,0,0,0,1.
void SacchBits(std::uint8_t structure, std::uint8_t ran, const std::uint8_t* payload18,
               std::uint8_t* sacch) {
  sacch[0] = (structure >> 1) & 1;
  sacch[1] = structure & 1;
  for (unsigned k = 0; k < 6; ++k) sacch[2 + k] = (ran >> (5 - k)) & 1;
  std::memcpy(sacch + 8, payload18, 18);
}

// Control frames carry the idle SACCH as one whole structure (value 3) and the same FACCH1 message
// in both halves.
void ControlRecord(const TrunkSite& site, TrafficRecord& rec, const std::uint8_t* facch) {
  std::uint8_t payload[24];
  Bits_Unpack(kIdleSacchBytes, 0, payload, 24);
  SacchBits(3, NxdnTrk_Ran(site.sh->params), payload, rec.sacch);
  for (auto& half : rec.facch1) Bits_Unpack(facch, 0, half, kFacch1InfoBits);
}

// Both halves of the frame are voice. The 72-bit call message is sent 18 bits per frame over four
// frames, structure 3, 2, 1, 0, and superframe wraps back to 0.
void VoiceRecord(const TrunkSite& site, TrafficRecord& rec) {
  TrafficChannel& t = site.sh->traffic;
  rec.channel_flag = 1;
  rec.option = 3;
  std::uint8_t message[72];
  Bits_Unpack(t.call_message, 0, message, 72);
  SacchBits(kSacchStructure[t.superframe], NxdnTrk_Ran(site.sh->params), message + 18 * t.superframe,
            rec.sacch);
  t.superframe = static_cast<std::uint8_t>((t.superframe + 1) & 3);
  std::uint8_t voice[kVoiceFrameBytes] = {};
  if (t.content_type == 0) {
    for (unsigned r = 0; r < 4; ++r) std::memcpy(voice + 9 * r, kToneHalfRate, 9);
  } else if (t.content_type == 2) {
    std::memcpy(voice, kToneFullRate, 18);
    std::memcpy(voice + 18, kToneFullRate, 17);
    voice[35] = 0x3B;
  } else {
    // Captured voice is played back 36 bytes per frame; past the end of the capture the rest stays
    // zero. With 100 bytes captured and 72 played, n is 28.
    const std::uint32_t n = std::min<std::uint32_t>(
        kVoiceFrameBytes, t.capture_count > t.playback ? t.capture_count - t.playback : 0);
    std::memcpy(voice, t.capture + t.playback, n);
    t.playback += n;
  }
  Bits_Unpack(voice, 0, rec.raw, 8 * kVoiceFrameBytes);
}

void DisconnectRecord(const TrunkSite& site, TrafficRecord& rec) {
  const DisconnectFields& d = site.sh->traffic.disconnect;
  // Message type 0x11, field2 in the top 3 bits of byte 2, source and destination at bytes 3 and
  // 5, cause at byte 7.
  std::uint8_t facch[10] = {0x11, d.field1, static_cast<std::uint8_t>(d.field2 << 5)};
  Put16(facch + 3, d.source);
  Put16(facch + 5, d.destination);
  facch[7] = d.cause;
  ControlRecord(site, rec, facch);
}

void ReleaseRecord(const TrunkSite& site, TrafficRecord& rec) {
  const ReleaseFields& r = site.sh->traffic.release;
  std::uint8_t facch[10] = {0x07, r.field1, static_cast<std::uint8_t>(r.field2 << 5)};
  Put16(facch + 3, r.field3);
  Put16(facch + 5, r.field4);
  // Byte 7 is 0x80 exactly when the low byte of field4 is nonzero.
  facch[7] = (r.field4 & 0xFF) != 0 ? 0x80 : 0x00;
  ControlRecord(site, rec, facch);
}

void IdleRecord(const TrunkSite& site, TrafficRecord& rec) {
  const std::uint8_t facch[10] = {0x10};
  ControlRecord(site, rec, facch);
}

// The disconnect is not sent at once: TrafficContentFrame picks it up at the next superframe start
// or idle frame.
void PendDisconnect(NxdnTrunkShared& s, std::uint8_t cause) {
  s.traffic.disconnect_pending = 1;
  s.traffic.disconnect = DisconnectFields{0, 1, s.params.site_id, s.params.group_id, cause};
}

// Chooses what the next outbound traffic frame carries and builds it.
void TrafficContentFrame(const TrunkSite& site, std::int8_t* frame) {
  NxdnTrunkShared& s = *site.sh;
  TrafficChannel& t = s.traffic;
  // A radio's release switches content at once, and a site echo call ends once its playback is
  // drained. A pending disconnect waits until the content is idle or a voice superframe is
  // complete (superframe back at 0).
  if (!t.disconnect_pending) {
    if (t.release_pending) {
      t.content = kContentRelease;
    } else if (t.site_calling && t.content_type == 4 && t.playback >= t.capture_count) {
      t.content = kContentDisconnect;
      t.disconnect = DisconnectFields{0, 1, s.params.site_id, s.params.group_id, kCauseCallEnd};
    }
  } else if (t.content == kContentIdle || t.superframe == 0) {
    t.content = kContentDisconnect;
  }
  // closing_sent is set by the previous call, so the return to the control channel is requested
  // from the call after the first closing frame, which is therefore sent at least twice.
  if (t.closing_sent) s.wanted_pair = 0;
  TrafficRecord rec{};
  switch (t.content) {
    case kContentVoice:
      VoiceRecord(site, rec);
      break;
    case kContentDisconnect:
      DisconnectRecord(site, rec);
      t.closing_sent = 1;
      break;
    case kContentRelease:
      ReleaseRecord(site, rec);
      t.closing_sent = 1;
      break;
    default:
      IdleRecord(site, rec);
      break;
  }
  Nxdn_BuildTrafficFrame(rec, frame);
}

// The radio's FACCH1 messages on the traffic channel: its transmission
// release and its disconnect close the call.
void OnTrafficFacch1(NxdnTrunkShared& s, const std::uint8_t* bits) {
  // The message type is in byte 0's low 6 bits; release (0x08) and disconnect (0x11) are read from
  // bytes 2-8, and other types are ignored.
  std::uint8_t m[10] = {};
  Bits_Pack(m, 0, bits, kFacch1InfoBits);
  switch (m[0] & 0x3F) {
    case 0x08:
      s.traffic.release = ReleaseFields{m[2], static_cast<std::uint8_t>(m[3] >> 5), Get16(m + 4),
                                        Get16(m + 6)};
      s.traffic.release_pending = 1;
      break;
    case 0x11:
      s.traffic.disconnect = DisconnectFields{m[2], static_cast<std::uint8_t>(m[3] >> 5),
                                              Get16(m + 4), Get16(m + 6), m[8]};
      s.traffic.disconnect_pending = 1;
      break;
    default:
      break;
  }
}

// Truncates to kStatusTextMax - 1 characters and always terminates, so `dst` needs kStatusTextMax
// bytes.
void CopyText(char* dst, std::uint32_t& len, const char* src, unsigned src_len) {
  len = std::min(src_len, kStatusTextMax - 1);
  std::memcpy(dst, src, len);
  dst[len] = '\0';
}

}  // namespace

// ---- Parameters ---------------------------------------------------------------------

void NxdnTrk_ResetParameters(TrunkParameters& p) {
  // Every code and id starts at 1 in location category 1, so the site id starts at 2.
  p = TrunkParameters{};
  p.location_category = 1;
  p.system_code = 1;
  p.site_code = 1;
  p.control_channel = 1;
  p.traffic_channel = 1;
  p.unit_id = 1;
  p.site_id = SiteIdFor(1);
  p.group_id = 1;
}

bool NxdnTrk_SetParameter(TrunkParameters& p, int type, std::uint32_t v) {
  // Code ranges are checked against the category set at the time; changing the category later does
  // not recheck codes already stored.
  const unsigned cat = std::min<unsigned>(p.location_category, 2);
  auto in = [v](Range r) { return v >= r.min && v <= r.max; };
  switch (type) {
    case 1:
      if (v > 2) return false;
      p.location_category = static_cast<std::uint8_t>(v);
      return true;
    case 2:
      if (!in(kSystemCode[cat])) return false;
      p.system_code = v;
      return true;
    case 3:
      if (!in(kSiteCode[cat])) return false;
      p.site_code = static_cast<std::uint16_t>(v);
      return true;
    case 4:
    case 5:
      // Channel 0 is accepted; only values above 1023 are refused.
      if (v > 1023) return false;
      (type == 4 ? p.control_channel : p.traffic_channel) = static_cast<std::uint16_t>(v);
      return true;
    case 6:
      if (v > kMaxUnitId) return false;
      p.unit_id = static_cast<std::uint16_t>(v);
      // The site id follows every unit id change.
      p.site_id = SiteIdFor(p.unit_id);
      return true;
    case 7:
      if (v > kMaxUnitId) return false;
      p.group_id = static_cast<std::uint16_t>(v);
      return true;
    case 8:
      // Stored as a byte, so 256 becomes 0.
      p.full_rate = static_cast<std::uint8_t>(v);
      return true;
    case 9:
      p.echo = v;
      return true;
    default:
      return false;
  }
}

// The low 6 bits of the site code: site code 65 gives RAN 1.
std::uint8_t NxdnTrk_Ran(const TrunkParameters& p) { return p.site_code & 0x3F; }

// The 24-bit id is the category in bits 23-22, then the system code, then the site code; the bit
// counts sum to 22 in each category. Category 1, system 1, site 1 gives 0x400021.
std::uint32_t NxdnTrk_LocationId(const TrunkParameters& p) {
  // Bits of the system and site codes by category.
  static constexpr unsigned kSiteBits[3] = {12, 5, 8};
  static constexpr unsigned kSystemBits[3] = {10, 17, 14};
  const unsigned cat = std::min<unsigned>(p.location_category, 2);
  const std::uint32_t system = p.system_code & ((1u << kSystemBits[cat]) - 1);
  const std::uint32_t site = p.site_code & ((1u << kSiteBits[cat]) - 1);
  return (cat << 22) | (system << kSiteBits[cat]) | site;
}

std::uint32_t NxdnTrk_LocationCode(const TrunkParameters& p) {
  // Categories above 2 fall to the default case: category 2 with system 1 gives 0x8001.
  switch (p.location_category) {
    case 0:
      return p.system_code & 0x3FF;
    case 1:
      return (1u << 17) | (p.system_code & 0x1FFFF);
    default:
      return 0x8000 | (p.system_code & 0x3FFF);
  }
}

// ---- Status texts ----------------------------------------------------------------------

void NxdnTrk_Status(const TrunkSite& site, const char* text) {
  Lock lock(site);
  NxdnTrunkShared& s = *site.sh;
  // While suppression counts down, texts are dropped rather than queued.
  if (s.suppression != 0) {
    --s.suppression;
    return;
  }
  // A text of kStatusTextMax characters or more is queued without its terminator;
  // NxdnTrk_QueryStatus bounds it with strnlen.
  if (site.queue)
    opt::Shm_QueuePut(*site.queue, text,
                      static_cast<unsigned>(std::min<std::size_t>(std::strlen(text) + 1, kStatusTextMax)));
}

void NxdnTrk_QueryStatus(const TrunkSite& site, char* text) {
  Lock lock(site);
  NxdnTrunkShared& s = *site.sh;
  // `text` must hold the FSW text and its terminator.
  if (s.fsw_text_pending) {
    // Handed out once, so that the site's own texts follow again.
    s.fsw_text_pending = 0;
    std::memcpy(text, s.fsw_text, std::strlen(s.fsw_text) + 1);
    return;
  }
  char got[opt::kShmMaxMessage + 1];
  unsigned len = 0;
  if (site.queue) opt::Shm_QueueGet(*site.queue, got, &len);
  // An empty queue leaves the last text in place, so the same status is reported again on later
  // queries.
  if (len != 0) CopyText(s.last_status, s.last_status_length, got, static_cast<unsigned>(strnlen(got, len)));
  const char* current = s.last_status_length != 0 ? s.last_status : kTextNoStatus;
  // At most 35 characters of text and the 19 of the suffix: always whole.
  char line[2 * kStatusQueryBytes];
  if (std::strcmp(current, kTextRegRequest) == 0 || std::strcmp(current, kTextGroupRequest) == 0) {
    // The location code as 6 hex digits and the unit and group as 4: "Registration Request
    // Received,020001, 0005, 0001". Other texts end in three empty fields.
    std::snprintf(line, sizeof line, "%s,%06X, %04X, %04X", current,
                  static_cast<unsigned>(s.suffix.location_code & 0xFFFFFF), s.suffix.unit, s.suffix.group);
  } else {
    std::snprintf(line, sizeof line, "%s,,,", current);
  }
  // The line is cut to kStatusQueryBytes - 1 characters and terminated.
  const std::size_t n = std::min(std::strlen(line), std::size_t{kStatusQueryBytes - 1});
  std::memcpy(text, line, n);
  text[n] = '\0';
}

void NxdnTrk_PostFswDetection(const TrunkSite& site) {
  Lock lock(site);
  NxdnTrunkShared& s = *site.sh;
  // A detection not yet read is overwritten with the newer count.
  ++s.fsw_detections;
  std::snprintf(s.fsw_text, sizeof s.fsw_text, "FSW detected. Count = %d.",
                static_cast<int>(s.fsw_detections));
  s.fsw_text_pending = 1;
}

// ---- Site ---------------------------------------------------------------------------------

void NxdnTrk_Reset(const TrunkSite& site) {
  Lock lock(site);
  NxdnTrunkShared& s = *site.sh;
  // Everything is zeroed except the state, the parameters, the FSW text and count, and the search
  // start.
  const NxdnTrunkShared keep = s;
  std::memset(&s, 0, sizeof s);
  s.state = keep.state;
  s.params = keep.params;
  s.fsw_text_pending = keep.fsw_text_pending;
  std::memcpy(s.fsw_text, keep.fsw_text, sizeof s.fsw_text);
  s.fsw_detections = keep.fsw_detections;
  s.search_start = keep.search_start;
}

std::uint32_t NxdnTrk_NextFrame(const TrunkSite& site, std::int8_t* symbols) {
  Lock lock(site);
  NxdnTrunkShared& s = *site.sh;
  // Returns the number of symbols written. Holding the frame on a traffic move stops here.
  if (s.state == kTrunkTraffic) {
    s.hold = 0;
    TrafficContentFrame(site, symbols);
    return kFrameSymbols;
  }
  if (s.hold) {
    // While waiting for the move to the traffic channel, each call gives a single -3 symbol, and
    // no post field is sent.
    symbols[0] = -3;
    return 1;
  }
  if (!s.post_next) {
    s.post_next = 1;
    Message m = {};
    const bool moved = Scheduler(site, m);
    // On a move the CAC is still encoded, but only its first symbol is counted and hold begins.
    Nxdn_EncodeCac(m, symbols);
    s.hold = moved;
    return moved ? 1 : kCacSymbols;
  }
  s.post_next = 0;
  s.hold = 0;
  // Control frames alternate: a CAC message, then a post field.
  Nxdn_PostField(s.post, symbols);
  return kPostFieldSymbols;
}

void NxdnTrk_StartCall(const TrunkSite& site, std::uint8_t content_type) {
  Lock lock(site);
  NxdnTrunkShared& s = *site.sh;
  // SlotA sends the assignment in the next phase 1.
  s.call_assignment = 1;
  s.traffic.site_calling = 1;
  s.traffic.content_type = content_type;
  s.call.call_type = 0;
  s.call.upper_bits = 1;
  // Content type 4 keeps the call option left from the radio's call; other types choose it from
  // the rate.
  if (content_type != 4) s.call.call_option = Rate9600(site) ? (s.params.full_rate ? 3 : 2) : 0;
  s.call.source = s.params.site_id;
  s.call.destination = s.params.group_id;
  s.traffic.superframe = 0;
  std::uint8_t* m = s.traffic.call_message;
  std::memset(m, 0, sizeof s.traffic.call_message);
  m[0] = 0x01;
  // The call message is sent in quarters in the voice frames' SACCH; bytes beyond 7 stay zero.
  m[2] = static_cast<std::uint8_t>(0x20 | s.call.call_option);
  Put16(m + 3, s.params.site_id);
  Put16(m + 5, s.params.group_id);
}

void NxdnTrk_RequestStatusInquiry(const TrunkSite& site) {
  Lock lock(site);
  // Two status inquiries are sent from SlotA.
  site.sh->status_inquiries = kResponsesPerRequest;
}

void NxdnTrk_RequestVoiceCall(const TrunkSite& site) {
  Lock lock(site);
  NxdnTrunkShared& s = *site.sh;
  // A pending echo is cancelled, so it does not start after this call.
  s.traffic.echo_pending = 0;
  // Full-rate voice only where the rate carries it.
  NxdnTrk_StartCall(site, s.params.full_rate && Rate9600(site) ? 2 : 0);
}

void NxdnTrk_RequestCallEnd(const TrunkSite& site) {
  Lock lock(site);
  PendDisconnect(*site.sh, kCauseCallEnd);
}

void NxdnTrk_ToTraffic(const TrunkSite& site) {
  Lock lock(site);
  NxdnTrunkShared& s = *site.sh;
  TrafficChannel& t = s.traffic;
  s.state = kTrunkTraffic;
  // Closing flags from a previous call are cleared.
  t.release_pending = t.disconnect_pending = t.closing_sent = 0;
  // The caller's side talks: the site sends voice, or idle frames while it
  // listens to the radio.
  t.content = t.site_calling ? kContentVoice : kContentIdle;
  // Voice is played from the start when the site calls; otherwise the capture restarts and timing
  // turns on the timeouts in NxdnTrk_CheckTimeouts.
  if (t.site_calling) {
    t.playback = 0;
  } else {
    t.capture_count = 0;
    t.timing = 1;
    t.since_frame_s = t.call_s = 0;
    t.echo_frames = 0;
  }
  // A held frame start belongs to the old frame length and is dropped.
  s.frame_held = 0;
  NxdnTrk_Status(site, "Voice Call In Progress");
}

void NxdnTrk_ToControl(const TrunkSite& site) {
  Lock lock(site);
  NxdnTrunkShared& s = *site.sh;
  s.state = kTrunkControl;
  // The scheduler restarts at site information, timing stops and suppression is cleared.
  s.scheduler_phase = 0;
  s.traffic.content = kContentIdle;
  s.traffic.site_calling = 0;
  s.assignment_acknowledged = 0;
  s.suppression = 0;
  s.traffic.timing = 0;
  s.frame_held = 0;
  NxdnTrk_Status(site, kTextIdle);
}

void NxdnTrk_QueryFrequencyPair(const TrunkSite& site, int* pair) {
  Lock lock(site);
  NxdnTrunkShared& s = *site.sh;
  // `pair` may be null; the transition runs only once per change of wanted_pair.
  if (pair) *pair = s.wanted_pair;
  if (s.wanted_pair == s.reported_pair) return;
  if (s.wanted_pair == 1) {
    NxdnTrk_ToTraffic(site);
  } else {
    NxdnTrk_ToControl(site);
  }
  s.reported_pair = s.wanted_pair;
}

void NxdnTrk_Configure(const TrunkSite& site, int type, const char* text) {
  NxdnTrunkShared& s = *site.sh;
  if (type == 0) {
    // Only the exact text "NXDN Trunk" turns the site on, and turning on resets it.
    const bool on = text && std::strcmp(text, "NXDN Trunk") == 0;
    s.state = on ? kTrunkControl : kTrunkOff;
    if (on) NxdnTrk_Reset(site);
    return;
  }
  unsigned value = 0;
  // A null or unparsable text becomes 0, which SetParameter refuses for codes with a minimum of 1
  // (system 0 leaves the system code unchanged); the result is ignored.
  if (!text || std::sscanf(text, "%u", &value) != 1) value = 0;
  Lock lock(site);
  NxdnTrk_SetParameter(s.params, type, value);
}

void NxdnTrk_OnInboundCac(const TrunkSite& site, const InboundCac& cac, bool crc_ok) {
  Lock lock(site);
  NxdnTrunkShared& s = *site.sh;
  if (!crc_ok) {
    // The same failure text is used as for bad traffic frames when on the traffic channel.
    NxdnTrk_Status(site, s.state == kTrunkTraffic ? "Checksum failed on SACCH"
                                                  : "Checksum failed on inbound CAC");
    return;
  }
  const std::uint8_t* m = cac.message;
  const InboundRow* row = nullptr;
  // Only messages with the top 2 bits of byte 0 clear and the site's RAN are looked up: with RAN
  // 1, byte 0 must be 0x01.
  if ((m[0] >> 6) == 0 && (m[0] & 0x3F) == NxdnTrk_Ran(s.params)) {
    for (const auto& r : kInbound)
      if (r.type == (m[1] & 0x3F)) row = &r;
  }
  if (!row) {
    NxdnTrk_Status(site, "Unknown Message Received");
    return;
  }
  NxdnTrk_Status(site, row->handle(s, m));
  // Set after the request text is posted, so the request itself shows and the next five texts,
  // including its answers, are dropped.
  if (row->suppress_after) s.suppression = kSuppressAfterRegistration;
}

void NxdnTrk_OnTrafficFrame(const TrunkSite& site, const TrafficRecord& rec, bool sacch_ok) {
  Lock lock(site);
  NxdnTrunkShared& s = *site.sh;
  TrafficChannel& t = s.traffic;
  // Any found frame restarts the lost-frame timer, even one with a failed SACCH.
  t.since_frame_s = 0;
  if (!sacch_ok) {
    NxdnTrk_Status(site, "Checksum failed on SACCH");
    return;
  }
  // Option 0 carries FACCH1 in both halves, 1 in the first, 2 in the second, and 3 in none.
  for (unsigned h = 0; h < 2; ++h)
    if (rec.option == 0 || (rec.option == 1 && h == 0) || (rec.option == 2 && h == 1))
      if (rec.facch1_ok[h]) OnTrafficFacch1(s, rec.facch1[h]);

  const std::uint32_t size = Rate9600(site) ? kCaptureBytes9600 : kCaptureBytes4800;
  std::uint8_t voice[kVoiceFrameBytes] = {};
  // A FACCH1 half adds zeros in its place; a frame of two FACCH1 adds 36.
  if (rec.option == 3) Bits_Pack(voice, 0, rec.raw, 288);
  if (rec.option == 1) Bits_Pack(voice + 18, 0, rec.raw + 144, 144);
  if (rec.option == 2) Bits_Pack(voice, 0, rec.raw, 144);
  // The clamp keeps the count within the capture size; a full capture adds nothing.
  const std::uint32_t n = std::min<std::uint32_t>(kVoiceFrameBytes, size - std::min(size, t.capture_count));
  std::memcpy(t.capture + t.capture_count, voice, n);
  t.capture_count += n;
  // Only frames with voice that were captured arm the echo, and only when the echo parameter is
  // set.
  if (rec.option != 0 && n != 0) t.echo_pending = s.params.echo;
}

void NxdnTrk_CheckTimeouts(const TrunkSite& site, std::uint32_t m) {
  Lock lock(site);
  NxdnTrunkShared& s = *site.sh;
  TrafficChannel& t = s.traffic;
  if (!t.timing) return;
  // `m` is a count of symbols: seconds are m over 4800 per second when Rate9600 holds, else over
  // 2400. 2400 symbols at the lower rate is 1.0 s, not yet lost.
  const double step = m / (Rate9600(site) ? 4800.0 : 2400.0);
  t.since_frame_s += step;
  t.call_s += step;
  const bool lost = t.since_frame_s > 1.0;
  // Once a limit is passed, every later call pends the disconnect and posts the text again until
  // timing is cleared.
  if (lost || t.call_s > 60.0) {
    PendDisconnect(s, kCauseTimeout);
    NxdnTrk_Status(site, lost ? "Frame Sync Not Detected" : "Traffic Channel System Timeout");
  }
}

void NxdnTrk_Receive(const TrunkSite& site, const DecisionRingView& ring) {
  NxdnTrunkShared& s = *site.sh;
  const bool traffic = s.state == kTrunkTraffic;
  const std::uint16_t length = traffic ? kTrafficLength : kInboundControlLength;
  std::uint16_t start;
  {
    Lock lock(site);
    // A sync found earlier whose frame had not fully arrived is resumed at the stored start.
    if (s.frame_held) {
      start = s.held_start;
    } else {
      const std::int32_t p = Nxdn_FindFsw(ring.write, s.search_start, ring.decisions);
      if (p < 0) {
        s.search_start = static_cast<std::uint16_t>(ring.write - kSearchBackOff);
        return;
      }
      start = static_cast<std::uint16_t>(p);
    }
    // Positions are 16-bit and wrap: write 5 and start 65530 give 11 symbols available.
    if (static_cast<std::uint16_t>(ring.write - start) < length) {
      s.frame_held = 1;
      s.held_start = start;
      s.search_start = ring.write;
      return;
    }
    // The next search begins right after this frame.
    s.search_start = static_cast<std::uint16_t>(start + length);
    s.frame_held = 0;
  }
  std::int8_t frame[kFrameSymbols];
  for (unsigned k = 0; k < length; ++k) frame[k] = ring.decisions[static_cast<std::uint16_t>(start + k)];
  // With an exact sync, a frame that fails its checks is still passed on so that the failure is
  // reported.
  const bool exact_sync = std::equal(kFswSymbolValues.begin(), kFswSymbolValues.end(), frame);
  if (traffic) {
    TrafficRecord rec;
    const bool ok = Nxdn_DecodeTrafficFrame(frame, rec);
    // Inbound traffic is ignored while the site itself is the caller.
    if ((ok || exact_sync) && !s.traffic.site_calling) NxdnTrk_OnTrafficFrame(site, rec, ok);
    return;
  }
  InboundCac cac;
  const InboundDecode r = Nxdn_DecodeControlFrame(frame, cac);
  // The post field takes the inbound echo from any frame with a decoded message, under the lock.
  if (r != InboundDecode::kNoMessage) {
    Lock lock(site);
    PostField_OnInbound(s.post, cac.echo, Rate9600(site));
  }
  // Only a kOk decode counts as a passed checksum.
  if (r == InboundDecode::kOk || exact_sync) NxdnTrk_OnInboundCac(site, cac, r == InboundDecode::kOk);
}

}  // namespace nxdn
