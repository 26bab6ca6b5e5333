// Console key reading: raw, without echo, from a terminal only.
#pragma once

namespace plat {

// First byte of the two-byte codes of arrow, page, home/end and insert/delete keys.
inline constexpr int kExtendedKeyPrefix = 224;
inline constexpr int kKeyEsc = 27;
// Second bytes of the extended keys.
inline constexpr int kKeyHome = 71;
inline constexpr int kKeyUp = 72;
inline constexpr int kKeyPageUp = 73;
inline constexpr int kKeyLeft = 75;
inline constexpr int kKeyRight = 77;
inline constexpr int kKeyEnd = 79;
inline constexpr int kKeyDown = 80;
inline constexpr int kKeyPageDown = 81;
inline constexpr int kKeyInsert = 82;
inline constexpr int kKeyDelete = 83;

// True when standard input is a terminal.
bool ConsoleIsTerminal();

// True when a key code is waiting (never without a terminal).
bool KeyAvailable();

// Next key code, waiting for it; an extended key gives 224 now and its code at
// the next call. -1 without a terminal or at end of input.
int ReadKey();

// Waits for Enter when standard input is a terminal; returns at once otherwise.
void PauseForEnter();

// Stop requests by signal, in place of the console's close events. After
// WatchStopSignals, SIGINT and SIGTERM no longer end the process at once: the
// first is kept for TakeStopSignal, so the program stops in order; any later
// one (the program is stopping) puts the terminal back and ends the process by
// the signal's default action.
void WatchStopSignals();

// The signal that asked for a stop and has not been taken yet (taken now), or
// 0.
int TakeStopSignal();

}  // namespace plat
