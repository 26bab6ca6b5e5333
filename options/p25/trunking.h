// Trunked-site emulation on the P25 control channel: the site's parameters
// and the words derived from them, the queue of outbound packets (OSPs), the
// front end's requests, the handling of the radio's inbound packets (ISPs),
// the calls the site grants (asked for by the radio or by the front end) and
// their end, and the status texts the front end reads with a suffix of the
// last registration and affiliation.
//
// The state sits in the shared section under "P25Trk_mutex": the front end
// configures it and reads the call state, the signal service's receive
// thread hands it the radio's packets and its transmit thread takes the
// control channel's next output from it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "options/common/shm_queue.h"
#include "options/p25/osp_codes.h"

namespace p25 {

struct P25Shared;

// ---- Parameters --------------------------------------------------------------

// The site as the front end configures it, with the derived frequency-plan
// words.
struct TrunkParams {
  std::uint32_t w;         // site identity, 20 bits
  std::uint32_t u;         // unit address, 24 bits
  std::uint16_t g;         // group, 16 bits
  std::uint16_t s;         // site identity, 12 bits
  std::uint8_t r1, r2;     // site bytes
  std::uint16_t c[4];      // channel words C1 to C4: 4-bit identifier, 12-bit channel
  PlanForm plan;           // frequency-plan form
  std::uint8_t band_vhf_uhf;  // the band text is "UHF/VHF"
  std::uint8_t multi_block;   // multi-block form
  std::uint32_t base_word;    // base frequency, 5 Hz units
  std::uint32_t bandwidth_hz;
  std::uint16_t spacing_word;  // 125 Hz units
  double offset_hz;            // transmit offset
  std::uint16_t bandwidth_word;  // derived
  std::uint16_t offset_word;     // derived

  bool operator==(const TrunkParams&) const = default;
};

// Parameter slots of the emulation.
inline constexpr unsigned kTrunkFirstSlot = 14;
inline constexpr unsigned kTrunkLastSlot = 34;

// The defaults set at start: 851.00625 MHz base, 12.5 kHz channels at
// 6.25 kHz spacing, -45 MHz offset, single-block form without a plan block.
TrunkParams P25Trk_DefaultParams();

// Recomputes the bandwidth and offset words from the plan, the form, the
// bandwidth, the spacing and the offset.
void P25Trk_UpdateFrequency(TrunkParams& p);

// Parses slot `slot` (14 to 34) of `text` into `p` and recomputes the
// derived words. True when a value changed; a text that does not parse
// changes nothing.
bool P25Trk_ParseConfig(TrunkParams& p, unsigned slot, const char* text);

// The source of call alerts and acknowledges: 2 when U is 1, else 1.
std::uint32_t P25Trk_ConfiguredSource(const TrunkParams& p);

// ---- State -------------------------------------------------------------------

inline constexpr std::uint32_t kOspQueueSize = 16;
inline constexpr std::uint32_t kOspQueueAccepted = kOspQueueSize - 1;
inline constexpr std::size_t kSuffixChars = 48;

// Requests that build OSP records into the queue.
enum TrunkRequest : std::int32_t {
  kReqRegistrationAck = 0,
  kReqAffiliationAck = 1,
  kReqDeregistrationAckShort = 2,
  kReqRegistrationResponse = 3,
  kReqAffiliationResponse = 4,
  kReqCallAlert = 5,
  kReqAcknowledgeSystem = 6,
  kReqAcknowledgeConfigured = 7,
  kReqDeregistrationAck = 8,
  kReqGroupVoiceGrant = 9,
  kReqGroupVoiceGrantNext = 10,  // the source plus 1: a call the front end starts
  kReqVoiceAck = 11,
  kReqDenyResponse = 12,
};

struct P25TrunkShared {
  TrunkParams params;
  std::uint8_t config_changed;  // applied at the next control-channel step

  OspRecord queue[kOspQueueSize];
  std::uint32_t queue_read;
  std::uint32_t queue_write;
  std::uint32_t queue_count;

  BroadcastSet broadcast;     // rebuilt when the configuration is applied
  OspRecord sending;          // the record being sent
  std::int32_t sending_left;  // its repeats still to send
  OspReportState report;

  // The radio's last requests.
  std::uint32_t reg_w;
  std::uint16_t reg_s;
  std::uint32_t reg_source;
  std::uint16_t aff_group;
  std::uint32_t aff_source;
  std::uint16_t voice_group;
  std::uint32_t voice_source;
  std::uint8_t voice_emergency;
  std::uint8_t suffix_stale;  // a registration or affiliation arrived since the last status read
  char suffix[kSuffixChars];  // ",,,,,," until the first of them

  // Call flags.
  std::uint8_t voice_granted;    // the grant went out; read by the front end
  std::uint8_t voice_active;     // the front end saw the grant
  std::uint8_t voice_requested;  // the radio asked for the call
  std::uint8_t voice_started;    // the call's first output is made
};
static_assert(std::is_trivially_copyable_v<P25TrunkShared>);

// This process's own trunking state.
struct P25TrunkLocal {
  std::uint8_t grant_seen;  // the grant flag as the front end's query saw it last
};

// Defaults and a fresh state, the configuration marked changed.
void P25Trk_ResetState(P25TrunkShared& t);
// The same, and this process's state cleared with it (the trunking start of
// every process).
void P25Trk_ResetState(P25TrunkShared& t, P25TrunkLocal& local);

// ---- Requests and packets ------------------------------------------------------

// Builds request `request`'s records into the queue; at most 15 records are
// held, later ones are dropped. False for an unknown request.
bool P25Trk_QueueOsp(P25TrunkShared& t, std::int32_t request);

// Empties the OSP queue and forgets the record being sent.
void P25Trk_ClearQueue(P25TrunkShared& t);

// Decodes the trunking signalling block at bits 114-315 (status bits left
// out) of a received frame and handles its ISP, reporting on `status`.
void P25Trk_HandleIsp(P25TrunkShared& t, const std::uint8_t* frame_bits, const opt::Shm_Queue& status);

// The block of a received frame, one bit a byte, decoded to 12 bytes.
TsbkBlock P25Trk_DecodeIsp(const std::uint8_t* frame_bits);

// ---- Control channel -------------------------------------------------------------

// Most symbols one control-channel output takes: three multi-block frames.
inline constexpr std::uint32_t kTrunkOutputMaxSymbols = 864;

// The next control-channel output into `symbols` (NAC of three hex digits):
// a queued record or the broadcast set, each OSP sent reported on `status`.
// Returns the symbol count.
std::uint32_t P25Trk_NextOutput(P25TrunkShared& t, const char* nac, std::int8_t* symbols,
                                const opt::Shm_Queue& status);

// The transmit feed's step in trunk mode: applies a changed configuration,
// drains the front end's `requests` and writes the next output into `buffer`
// (room for the trunk pattern, 4800 symbols) with its length in *length:
// control-channel frames outside a call, zeros during a call the radio asked
// for, the trunk-mode voice pattern with play 1, else the voice-loop
// recording once and then the end of the call.
void P25Trk_Service(P25Shared& shared, const opt::Shm_Queue& requests, const opt::Shm_Queue& status,
                    std::int32_t* length, std::int8_t* buffer, std::int32_t play);

// ---- Calls ----------------------------------------------------------------------

// The front end saw the grant: voice active, control slicing off, the voice
// call flag on when the radio asked for it, "Voice Call In Progress".
void P25Trk_VoiceStart(P25Shared& shared, const opt::Shm_Queue& status);
// The front end saw the call end: call flags cleared, control slicing on.
void P25Trk_VoiceEnd(P25Shared& shared);

// The radio's terminator during a call: a channel release (the queue
// emptied, the grant flag cleared, the first broadcast block 28 times, and a
// grant to the source plus 1).
void P25Trk_ChannelRelease(P25TrunkShared& t);
// No frame for too long during a call: the queue emptied, the grant cleared.
void P25Trk_CallLost(P25TrunkShared& t);

// Entering trunk mode: no call.
void P25Trk_ResetCall(P25TrunkShared& t);

// The front end follows the grant flag: when it differs from what this
// process saw at its previous call, the call starts (granted) or ends.
// Returns the flag.
std::uint8_t P25Trk_FollowGrant(P25Shared& shared, P25TrunkLocal& local, const opt::Shm_Queue& status);

// Whether the emulation is in a voice call (trunk mode and the voice call
// flag).
bool P25Trk_InVoiceCall(const P25Shared& shared);

// ---- Status texts --------------------------------------------------------------

// The suffix of the last registration and affiliation, rebuilt when one
// arrived since the last call.
void P25Trk_RefreshSuffix(P25TrunkShared& t);

// ---- Library glue ----------------------------------------------------------------

// The transmit feed's refill of the trunk pattern (under the generator's
// mutexes).
void P25Trk_Refill(P25Shared& shared);
// Receive side (under "Local\Rx_data_mutex"): a complete trunking block in
// trunk mode, whether a call is on, a terminator during a call, and too long
// without a frame during a call.
void P25Trk_ReceiveTsbk(const std::uint8_t* frame_bits);
bool P25Trk_InCall();
void P25Trk_ReceiveTerminator();
void P25Trk_ReceiveSilence();

// Front-end exports.
int P25Trk_SendCallAlert();
int P25Trk_QueryStatus(char* text);
int* P25Trk_QueryFreqPair(int* state);

}  // namespace p25
