// Synthesizer tuning, span and wideband path, operation modes with the
// thread run states and receiver keying, the receive attenuator, and the
// generator level and output, with the register-writing command handlers.
#pragma once

#include <cstdint>

namespace sheave {

// Synthesizer word and NCO value of one frequency.
struct SynthesizerWord {
  std::uint32_t word;  // integer mode: the channel number; fractional: I << 24 | F
  std::uint32_t nco;   // NCO offset, 2^32 per cycle of the NCO clock
};

inline constexpr bool kReceive = false;
inline constexpr bool kTransmit = true;

// PARAM_REG87 at or above this selects the synthesizers' fractional mode.
inline constexpr double kFractionalModeFrom = 4.0;
// True when the synthesizers run in fractional mode.
bool FractionalSynthesizer();

// The synthesizer word and NCO value for `f_hz` (integer or fractional mode).
SynthesizerWord ComputeSynthesizerWord(bool tx, bool fractional, double f_hz);
// Computes the word (fractional mode when PARAM_REG87 is 4 or more), defers
// the status poll by 25 ms and writes synthReg then ncoReg under MainLock.
// 1 when both writes succeeded.
int WriteSynthesizer(int ncoReg, int synthReg, bool tx, double f_hz);

// Stores the receive frequency and retunes the receiver when the SetFrequency
// mutex is free (a running sweep retunes itself).
void SetFrequency(double f_hz);
// Stores the transmit frequency and retunes the generator.
void SetTxFrequency(double f_hz);

// Holds the span within 5591 .. 3000000000 Hz, stores it and switches the
// wideband path (register 21); turning the path off asks for a key pulse
// unless keyed. 1 when the span was in range and both accesses succeeded.
int SetSpan(double span_hz);

// Sets the thread run states and keying of operation mode `mode`, flushes
// the shared-data queues and stores the mode; leaving mode 3 re-applies both
// synthesizers. Called with MainLock and DmaLock held (once each). *reg69
// becomes 1 for mode 1, else 0.
void SetOperationMode(int* reg69, int mode);

// The receive attenuator code of register 57 for `a` dB: three 5-bit stages.
std::uint32_t AttenuatorCode(double a_db);
// Splits a coarse generator attenuation into 5-bit fields of at most 30, 20,
// 20 and 20 dB, from bit 0 upward.
std::uint32_t SplitAttenuation(int x_db);
// The fine level word of register 46 for the tenths of `a_db`.
std::uint32_t TxFineWord(double a_db);

// Command handlers of the register-writing commands; each register sequence
// runs under MainLock.
int Cmd_SetRxAttenuation(double a_db);
int Cmd_SetTxLevel(double a_db);
int Cmd_SetTxOutput(double v);
int Cmd_SetReg62(double v);
int Cmd_SetReg24(double v);
int Cmd_SetReg25(double v);
int Cmd_StrobeReg58();
int Cmd_StrobeReg59();
// Fills `count` meter samples (the command asks for 100).
int Cmd_ReadMeterSamples(double* values, int count);

// Register 24's word for a value: (int)v x 169.02462204282946, truncated to a
// signed 16-bit value.
std::int16_t Reg24Word(double v);

}  // namespace sheave
