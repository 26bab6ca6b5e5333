// The T1 engine's choices that follow from its configuration and the
// received signal: the work mode on entering the test, the receiver's search
// mode and expected class per slot, and the uplink slot's contents in the
// test (PN9 blocks by the T1 burst type of EN 300 394-1).
#pragma once

#include <cstdint>

#include "stacks/capstan/phy/lmac_burst.h"
#include "stacks/capstan/t1/t1_checks.h"
#include "stacks/framework/trace_token.h"

namespace capstan {

enum BsTestWorkMode : std::uint8_t {
  BsTestWorkMode_None = 0,
  BsTestWorkMode_TestTransmitMode = 1,
  BsTestWorkMode_TestReceiveMode = 2,
  BsTestWorkMode_TestReceiveMode_LoopBack = 3,
  BsTestWorkMode_TestTransmitMode_Forced = 4,
  BsTestWorkMode_TestReceiveMode_Forced = 5,
  BsTestWorkMode_TestReceiveMode_LoopBack_Forced = 6,
  BsTestWorkMode_TransmitMode_NoSync_Forced = 7,
  BsTestWorkMode_ReceiveMode_NoSync_Forced = 8,
  BsTestWorkMode_ReceiveMode_NoSync_LoopBack_Forced = 9,
  BsTestWorkMode_TransmitMode_SymbolPbrs = 10,
};

inline constexpr std::uint32_t kTraceBlankBurst = 0x81060702;      // "Raw_GenerateSlot_T1(): Blank burst"

// The work mode on entering the test: from the BNCH/T's Tx_on and loop-back
// flags and the front end's force mode (`ucForce_BsTest_Mode`). `proven`:
// the T1 signal was confirmed before (a forced no-sync start, 32..34, whose
// BNCH/T was proven keeps the mode the flags give). An unknown force mode
// fails its check and acts as 8.
std::uint8_t WorkModeOnEnteringWork(std::uint8_t force_mode, std::uint8_t tx_on, std::uint8_t loop_back,
                                    bool proven = false, const T1Checks& checks = {});

// Whether the base station receives in this work mode (the test set sends
// T1 bursts), and whether timeslot 1 comes back looped.
constexpr bool WorkModeTransmits(std::uint8_t m) { return m == 2 || m == 3 || m == 5 || m == 6 || m == 8 || m == 9; }
constexpr bool WorkModeLoopsBack(std::uint8_t m) { return m == 3 || m == 6 || m == 9; }

// The speech frames of the TCH/S codec test (burst type 20), 274 bits each
// and 6 zero bits, by the speech test tune index 0..4.
extern const std::uint8_t kSpeechTestFrames[5][35];

// Raw_GenerateSlot_T1: the uplink block of `slot` (base station's
// numbering) in work mode `work_mode`: timeslots 2..4 a TCH/7.2 block from
// PN9 stream B, timeslot 1 the T1 burst type (`forced_type` when not 0,
// else `signal_type`, both without the forced marker) from stream A.
struct T1UplinkState {
  std::uint8_t work_mode;
  std::uint8_t forced_type;
  std::uint8_t signal_type;
  std::uint8_t tune_index;
  std::uint32_t pn9_a;
  std::uint32_t pn9_b;
};
void Raw_GenerateSlot_T1(LMacBurst& block, std::uint32_t slot, T1UplinkState& state, const T1Checks& checks = {});

}  // namespace capstan
