// Stand-ins of the protocol layers for the shell's tests, never shipped.
// Each keeps what it was handed in its area of the Instance block, behind
// the area's first word, so a test reads it there; the receive path sends
// its counts up the layers (upper MAC -> layer 3 -> application layer), so a
// front-end copy sees in its status array what reached the stack side's
// upper MAC.
#pragma once

#include <cstdint>

#include "stacks/bowline/shell/records.h"

namespace bowline::test {

inline constexpr std::uint32_t kPieceLog = 64;
// Generation limit that makes Raw_Generate_Slots fail.
inline constexpr std::uint32_t kGenerateFails = 0xFFFFFFFFu;
// Message type the layer-3 stand-in sends the application layer with the counts.
inline constexpr std::uint32_t kCountsMsgType = 0x100;
// A layer-3 request with this word 2 makes layer 3 post an upper-MAC request.
inline constexpr std::uint32_t kEchoToUMac = 0xEC40;
// A layer-3 request with word 2 kPing makes layer 3 answer the application
// layer with kPong and the same word 3; the application layer answers a
// kPong whose word 3 is not 0 with a kPing of word 3 less one.
inline constexpr std::uint32_t kPing = 0x9196;
inline constexpr std::uint32_t kPong = 0x9097;

struct UMacDoubleArea {
  std::uint32_t token_id;
  std::uint32_t generate_limit;  // samples a call may give at most (0: none)
  std::uint32_t rx_calls, rx_samples, rx_largest;
  std::uint32_t rx_pieces[kPieceLog];  // the first pieces handed in
  std::uint32_t tx_calls, tx_samples, tx_largest_request;
  std::uint32_t tx_requests[kPieceLog];
  std::uint32_t next_value;  // generated samples count up from here
  std::uint32_t handled[8];  // messages by UMacMsg type
  std::uint32_t disabled;    // reinitialisations on a disable message
  std::uint32_t physical_option;
  std::uint32_t cleared_slots;
  // The current carrier frequencies the burst stream takes.
  std::uint32_t uplink_hz, downlink_hz;
  // The burst each receive call gives out: an uplink burst without a
  // frequency of its own, a payload of kind 9 with the bytes 0xAB 0xCD.
  SlotBurstRecord burst;
  // The queues around the air the shell gave before each of the first
  // receive calls: the received pairs queued behind the piece plus one (0:
  // none given), and the transmit pairs queued it gave last.
  std::uint32_t air_rx_queued[kPieceLog];
  std::uint32_t air_tx_queued;
};
inline constexpr std::uint32_t kDoubleUplinkHz = 450012500;
inline constexpr std::uint32_t kDoubleDownlinkHz = 460012500;

struct L3DoubleArea {
  std::uint32_t token_id;
  std::uint32_t confirms, csbks, udts, voices, timers, api_requests;
  std::uint32_t last_api_word2;
  std::uint32_t echo;       // while set, every request goes back to the application queue unchanged
  BowlineL3Msg last_api;    // the latest request, whole
};

struct ApiDoubleArea {
  std::uint32_t status[kStatusWords];
  std::uint32_t l3_messages;
  std::uint32_t dll_requests[10];  // by request type
  std::uint32_t last_handle;
  std::uint32_t last_tx_flags;
  std::uint32_t dtmf_state, dtmf_digit;
  std::uint32_t settings_loaded;
  std::uint32_t pongs;
  DllRequestMsg last_request[10];  // the latest request of each type, whole
  std::uint32_t echo;  // while set, every layer-3 message goes back to layer 3 unchanged
  // Stack sides seen ended and seen started anew.
  std::uint32_t stack_lost, stack_started;
};

// Where the stack side's counts land in the front end's status array (the
// application layer's own words).
enum StackCountWord : std::uint32_t {
  kStackPoolMode = 15,
  kStackSide = 16,
  kStackRxCalls = 17,
  kStackRxSamples = 18,
  kStackRxLargest = 19,
  kStackTxCalls = 20,
  kStackTxSamples = 21,
  kStackTxLargestRequest = 22,
  kApiPoolMode = 196,
  kApiSide = 197,
};

UMacDoubleArea& UMacArea(BowlineInstance& instance);
L3DoubleArea& L3Area(BowlineInstance& instance);
ApiDoubleArea& ApiArea(BowlineInstance& instance);

// Validity bits and values the measurement stand-in writes on its next run.
void SetMeasurement(std::uint32_t validity);

}  // namespace bowline::test
