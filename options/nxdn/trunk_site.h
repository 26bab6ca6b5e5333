// The NXDN trunked site: an outbound control channel with its five-phase
// CAC scheduler, answers to the radio's registrations, voice-call requests
// and status-inquiry responses, the assignment of a traffic channel and the
// call there (the radio calling, or the site calling back and replaying the
// radio's voice), with the site's events as status texts on the queue
// "Global\NXDN_APP_TrkStat_Msg_Q".
//
// All site state lies in `NxdnTrunkShared` inside the library's shared
// section; the kernel handles of "NXDNTrunk_Mutex" and of the queue are each
// process's own (`TrunkSite`).
#pragma once

#include <cstdint>
#include <type_traits>

#include "options/common/option_mutex.h"
#include "options/common/shm_queue.h"
#include "options/nxdn/nxdn_coding.h"

namespace nxdn {

inline constexpr const char* kTrunkMutexName = "NXDNTrunk_Mutex";
inline constexpr const char* kTrunkStatusQueueName = "Global\\NXDN_APP_TrkStat_Msg_Q";
// The queue's ring: 5 texts of at most 36 bytes with their length bytes.
inline constexpr unsigned kStatusTextMax = 36;
inline constexpr unsigned kStatusQueueTexts = 5;
// The status query's buffer: a 35-character text, the 19-character suffix
// and the terminating NUL.
inline constexpr unsigned kStatusQueryBytes = 55;

enum TrunkState : std::int32_t {
  kTrunkOff = 0,
  kTrunkParked = 1,  // a bit-error-rate measurement holds the site
  kTrunkControl = 2,
  kTrunkTraffic = 3,
};

struct TrunkParameters {
  std::uint8_t location_category;  // 0 global, 1 local, 2 regional
  std::uint32_t system_code;
  std::uint16_t site_code;  // low 6 bits: the site's RAN
  std::uint16_t control_channel;
  std::uint16_t traffic_channel;
  std::uint16_t unit_id;  // the radio under test
  std::uint16_t site_id;  // unit id + 1 (1 for 65519)
  std::uint16_t group_id;
  std::uint8_t full_rate;  // full-rate voice at 9600 bit/s
  std::uint32_t echo;      // call the radio back and replay its voice
};

// The radio's last requests, as received.
struct CallRequest {
  std::uint8_t call_type;
  std::uint8_t call_option;  // low 5 bits
  std::uint8_t upper_bits;   // the three bits above the option
  std::uint16_t source;
  std::uint16_t destination;
};
struct RegistrationRequest {
  std::uint8_t option;
  std::uint32_t location_code;
  std::uint16_t unit;
  std::uint16_t group;
};

// Traffic channel of the call.
enum TrafficContent : std::uint8_t {
  kContentIdle = 0,
  kContentVoice = 1,
  kContentDisconnect = 2,
  kContentRelease = 3,
};
inline constexpr unsigned kCaptureBytes9600 = 12000;
inline constexpr unsigned kCaptureBytes4800 = 6000;
inline constexpr unsigned kVoiceFrameBytes = 36;

struct DisconnectFields {
  std::uint8_t field1;
  std::uint8_t field2;
  std::uint16_t source;
  std::uint16_t destination;
  std::uint8_t cause;
};
struct ReleaseFields {
  std::uint8_t field1;
  std::uint8_t field2;
  std::uint16_t field3;
  std::uint16_t field4;
};

struct TrafficChannel {
  std::uint8_t content;       // TrafficContent
  std::uint8_t site_calling;  // 1 the site calls, 0 the radio calls
  std::uint8_t content_type;  // voice: 0 test tone, 2 full-rate tone, 4 replay
  std::uint8_t superframe;    // SACCH superframe position 0 .. 3
  std::uint8_t call_message[9];  // 72 bits, sent in four 18-bit parts
  DisconnectFields disconnect;
  ReleaseFields release;
  std::uint8_t disconnect_pending;
  std::uint8_t release_pending;
  std::uint8_t closing_sent;   // a disconnect or release frame went out
  std::uint8_t timing;         // traffic timing runs
  double since_frame_s;        // since the radio's last frame
  double call_s;               // since the call began
  std::uint8_t capture[kCaptureBytes9600];
  std::uint32_t capture_count;  // bytes captured
  std::uint32_t playback;       // bytes replayed
  std::uint32_t echo_pending;   // the echo parameter, set by a captured voice frame
  std::uint32_t echo_frames;    // CAC frames counted while the echo is pending
};

struct NxdnTrunkShared {
  std::int32_t state;  // TrunkState
  TrunkParameters params;
  std::uint8_t unit_registered;
  std::uint8_t group_registered;

  // Outbound messages pending, each a count of frames still to carry it.
  std::uint8_t voice_responses;
  std::uint8_t call_assignment;
  std::uint8_t status_inquiries;
  std::uint8_t registration_responses;
  std::uint8_t clear_responses;
  std::uint8_t group_responses;
  std::uint8_t assignment_acknowledged;

  CallRequest call;
  RegistrationRequest registration;
  RegistrationRequest clear;  // group unused
  RegistrationRequest group_registration;  // location code unused
  RegistrationRequest suffix;  // for the status suffix

  std::uint8_t scheduler_phase;  // 0 .. 4
  std::uint8_t post_next;        // the post field follows the CAC frame just sent
  std::uint8_t hold;             // the call is assigned: -3 until the move
  std::uint8_t suppression;      // status texts still to be left out

  std::int32_t wanted_pair;    // 0 control, 1 traffic
  std::int32_t reported_pair;  // the last one reported to the front end

  char last_status[kStatusTextMax + 1];
  std::uint32_t last_status_length;  // 0: none yet
  // The frame-sync text of the field extraction, handed out once.
  std::uint8_t fsw_text_pending;
  char fsw_text[kStatusTextMax + 1];
  std::uint32_t fsw_detections;

  // Inbound frame search.
  std::uint16_t search_start;
  std::uint8_t frame_held;
  std::uint16_t held_start;
  PostFieldState post;

  TrafficChannel traffic;
};
static_assert(std::is_trivially_copyable_v<NxdnTrunkShared>);

// One process's view of the site: the shared record and this process's
// handles. `rate_9600` reads the library's rate flag.
struct TrunkSite {
  NxdnTrunkShared* sh = nullptr;
  opt::OptMutex* mutex = nullptr;   // "NXDNTrunk_Mutex"
  const opt::Shm_Queue* queue = nullptr;
  bool (*rate_9600)() = nullptr;
};

// Received decisions as the receive chain leaves them (16-bit positions).
struct DecisionRingView {
  const std::int8_t* decisions;
  std::uint16_t write;
};

// ---- Parameters and identities ----------------------------------------------

void NxdnTrk_ResetParameters(TrunkParameters& p);
// Stores a parameter of type 1 to 9 when the table accepts it; false leaves
// everything as it was.
bool NxdnTrk_SetParameter(TrunkParameters& p, int type, std::uint32_t value);
std::uint8_t NxdnTrk_Ran(const TrunkParameters& p);
// 24-bit location id: category, system code, site code.
std::uint32_t NxdnTrk_LocationId(const TrunkParameters& p);
// 19-bit location code of the registration answers.
std::uint32_t NxdnTrk_LocationCode(const TrunkParameters& p);

// ---- Site operations (each takes "NXDNTrunk_Mutex") --------------------------

// Back to the start of the control channel; parameters, queued texts and the
// frame-sync text stay.
void NxdnTrk_Reset(const TrunkSite& site);
// The site's next output into symbols (capacity at least 192): a traffic
// frame, the 168 CAC symbols, the 24 post-field symbols or one held symbol.
// Returns its length.
std::uint32_t NxdnTrk_NextFrame(const TrunkSite& site, std::int8_t* symbols);
// Receive step in the control and traffic states: finds and handles the
// radio's frames among the decisions.
void NxdnTrk_Receive(const TrunkSite& site, const DecisionRingView& ring);
// Traffic time-outs after a receive block of m symbols.
void NxdnTrk_CheckTimeouts(const TrunkSite& site, std::uint32_t m);

void NxdnTrk_StartCall(const TrunkSite& site, std::uint8_t content_type);

// The front end's requests: two status inquiries; a call from the site to
// the radio (replacing a pending echo); the end of the call on the traffic
// channel (a disconnect with cause 16).
void NxdnTrk_RequestStatusInquiry(const TrunkSite& site);
void NxdnTrk_RequestVoiceCall(const TrunkSite& site);
void NxdnTrk_RequestCallEnd(const TrunkSite& site);
void NxdnTrk_ToTraffic(const TrunkSite& site);
void NxdnTrk_ToControl(const TrunkSite& site);

// The front end's poll of the frequency pair the site wants (0 control, 1
// traffic): a change from the last one reported switches the site.
void NxdnTrk_QueryFrequencyPair(const TrunkSite& site, int* pair);
// Opt_Configure's work: type 0 switches the site on ("NXDN Trunk", with a
// reset) or off; types 1 to 9 set a parameter from its decimal text.
void NxdnTrk_Configure(const TrunkSite& site, int type, const char* text);

// Handling of decoded inbound frames (also called by the receive step).
void NxdnTrk_OnInboundCac(const TrunkSite& site, const InboundCac& cac, bool crc_ok);
void NxdnTrk_OnTrafficFrame(const TrunkSite& site, const TrafficRecord& rec, bool sacch_ok);

// Queues a status text (with its NUL) unless texts are being left out.
void NxdnTrk_Status(const TrunkSite& site, const char* text);
// The front end's status query into text (kStatusQueryBytes).
void NxdnTrk_QueryStatus(const TrunkSite& site, char* text);
// Records a frame sync found by the field extraction: its count and text.
void NxdnTrk_PostFswDetection(const TrunkSite& site);

}  // namespace nxdn
