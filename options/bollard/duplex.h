// Repeater (duplex) timing: the generator first measures the timing of a
// repeater from its answers to single probe bursts, then wakes it and aligns
// its own cycles to the repeater's base-station slots.
//
// States: 0 off; 1 silent until the start time; 2 probing (single bursts,
// the receiver looks for mobile voice sync); 3 silent until the start time;
// 4 waking (single wake-up bursts, the receiver looks for base-station data
// sync); 5 aligned (the selected pattern, aligned to the reference modulo
// 60 ms).
#pragma once

#include <cstdint>

#include "options/bollard/tx_state.h"

namespace bollard {

inline constexpr std::int32_t kDuplexOff = 0;
inline constexpr std::int32_t kDuplexWaitProbe = 1;
inline constexpr std::int32_t kDuplexProbing = 2;
inline constexpr std::int32_t kDuplexWaitWake = 3;
inline constexpr std::int32_t kDuplexWaking = 4;
inline constexpr std::int32_t kDuplexAligned = 5;

inline constexpr double kDuplexPause = 0.5;        // s of silence before probing and waking
inline constexpr double kDuplexTolerance = 0.0009; // s
inline constexpr double kDuplexFrame = 0.06;       // s, one TDMA frame
inline constexpr double kDuplexSlot = 0.03;        // s
inline constexpr double kDuplexStale = 7.0;        // s a reference stays fresh
inline constexpr std::int32_t kDuplexConsistent = 5;

// Clears the procedure (what a new shared section holds): off, slot 1,
// offset not-a-number.
void Bollard_DuplexClear(DuplexShared& d);

// Updates and returns the duplex state from the transmit time and the
// generator settings.
std::int32_t Bollard_DuplexState(BollardTxShared& tx);

// The front end's report: 0 off; 2 measuring or waking (state 4 until 10 s
// after its start); 1 waking longer than that; 3 aligned.
std::int32_t Bollard_DuplexReport(const BollardTxShared& tx);

// One measured receive cycle: sync time t (s, receive time base) and mode
// (the sync type the receiver looked for).
void Bollard_DuplexMeasure(BollardTxShared& tx, double t, std::uint32_t mode);

// The receiver's sync type for a cycle: duplex state 2 looks for mobile voice
// sync, state 4 for base-station data sync, any other the monitor type.
std::uint32_t Bollard_CycleMode(std::int32_t duplex_state, std::uint32_t monitor_type);

}  // namespace bollard
