// The receive front end: each 5120-pair block at 208000 pairs per second is
// placed on the receive circle, converted to 60000 samples per second by a
// fixed six-step filter chain, turned into instantaneous frequency, and, for
// inbound signals, searched for the superframe sync that the inbound lock and
// the duplex alignment follow.
#pragma once

#include <array>
#include <cstdint>

#include "options/ratline/ratline_state.h"
#include "platform/vector_lanes.h"

namespace ratline {

// The chain's filters.
inline constexpr int kTaps7 = 7;
inline constexpr int kTaps10 = 10;
inline constexpr int kTaps36 = 36;
inline constexpr int kTaps212 = 212;
const std::array<double, kTaps7>& Ratline_Taps7();
const std::array<double, kTaps10>& Ratline_Taps10();
const std::array<double, kTaps36>& Ratline_Taps36();
const std::array<double, kTaps212>& Ratline_Taps212();

// The chain's longest signal: a block taken to 780000 samples per second
// (5120 / 4 x 3 x 5) before its last decimation; the work buffers' room.
inline constexpr int kChainWorkRoom = kBlockPairs / 4 * 3 * 5;
// The longest FIR history: the 212-tap filter's 211 samples.
inline constexpr int kFirHistoryRoom = kTaps212 - 1;

// A decimating FIR's memory: the last taps - 1 inputs of each channel and
// the phase of its next output, and its work buffer (the history followed
// by a block of up to kChainWorkRoom samples).
struct FirState {
  std::array<double, kFirHistoryRoom> hist_i{};
  std::array<double, kFirHistoryRoom> hist_q{};
  int phase = 0;
  std::array<double, kFirHistoryRoom + kChainWorkRoom> extended{};
};

// Zero insertion (up - 1 zeros after every sample, the samples times up)
// followed by an FIR and decimation, computed on the samples before the
// zeros: for output phase r the taps that meet non-zero inputs, times up,
// len = ceil(taps / up) of them (zero where none meets). Room for the
// chain's largest bank, the 212-tap filter after 4 zeros.
inline constexpr int kUpFirBankRoom = 5 * ((kTaps212 + 5 - 1) / 5);
struct UpFirBank {
  int up = 1;
  int len = 0;
  std::array<double, kUpFirBankRoom> taps{};  // up rows of len
};

// The inbound superframe sync search: a 599-sample history of smoothed
// deviations, the 60-symbol marker's correlation and a 15-tap filter after
// it.
inline constexpr int kSearchHistory = 599;
inline constexpr int kMarkerTaps = 60;
inline constexpr int kMetricTaps = 15;

// The inbound superframe sync search's memory and work buffers, sized for
// the longest block.
struct InboundSearch {
  std::array<double, kSearchHistory> history{};  // the previous 599 smoothed deviations
  std::array<double, kSymbolSpan - 1> ma_tail{};  // the last 9 deviations of the previous block
  std::array<double, kMetricTaps - 1> metric_hist{};  // the 15-tap filter's history
  std::array<double, kSearchHistory + kLongYield> work{};  // history + block
  std::array<double, kMetricTaps - 1 + kLongYield> raw_metric{};  // the filter's history, then the block's correlations
  std::array<double, kLongYield> metric{};  // the block's detection metric
  bool started = false;
  bool reported_last = false;         // the previous block reported a sync
  std::int64_t running = 0;           // receive samples since the process's first block
  std::int64_t last_reported = -1;
  double drift = 0.0;
};

// The inbound lock tracking's memory.
struct InboundLock {
  std::int64_t previous = -1;
  int steps = 0;
  int lost = 0;
};

// The per-process receive front end.
struct RxFront {
  bool bound = false;
  bool chain_started = false;
  FirState fir7, fir10, fir36, fir212;
  UpFirBank bank36, bank212;           // built at the chain's first block
  std::array<double, kChainWorkRoom> work_i{}, work_q{};  // the chain's work buffers
  double last_phase = 0.0;             // last unwrapped phase of the previous block
  InboundSearch search;
  InboundLock lock;
};

// Where block b (0..116) starts on the circle, what it yields, and where
// blocks 111 to 116 repeat at the circle's head (-1 for the others).
std::int32_t Ratline_BlockStart(int b);
std::int32_t Ratline_BlockYield(int b);
std::int32_t Ratline_BlockMirror(int b);

// One decimating FIR over the n samples of one channel in `x`: outputs for
// input indexes phase, phase + M, ... below n, each the sum of h[k] x[d - N
// + 1 + k] with the history standing in for indexes below 0; the outputs
// replace x from its start; the history becomes the last N - 1 inputs. The
// caller advances the phase (Ratline_NextPhase) once both channels ran.
// With a stride s above 1 the input is known to be zero but at block indexes
// that are multiples of s (a zero-stuffed signal, n a multiple of s), and
// only those inputs are summed. `ext` is the work buffer of
// kFirHistoryRoom + kChainWorkRoom values; a longer block or filter
// produces nothing.
int Ratline_FirDecimateChannel(int n, double* x, double* hist, double* ext, const double* h, int taps, int factor,
                               int phase, int stride = 1);
inline int Ratline_NextPhase(int phase, int factor, int n) { return (phase + factor - n % factor) % factor; }

// The sum of g[j] x w[j] over j < len: eight partial sums, j mod 8 apart,
// over the whole eights, added ((s0 + s4) + (s2 + s6)) + ((s1 + s5) +
// (s3 + s7)), then the last len mod 8 products in a sum of their own:
// independent chains of additions, which the receive chain's filters and
// correlations run on.
inline double Ratline_Dot(const double* g, const double* w, int len) {
  double s[8] = {};
  int j = 0;
  for (; j + 8 <= len; j += 8) {
    for (int r = 0; r < 8; ++r) s[r] += g[j + r] * w[j + r];
  }
  double tail = 0.0;
  for (; j < len; ++j) tail += g[j] * w[j];
  return (((s[0] + s[4]) + (s[2] + s[6])) + ((s[1] + s[5]) + (s[3] + s[7]))) + tail;
}

// Ratline_Dot of the same taps over two windows, each sum formed exactly as
// Ratline_Dot forms it (partial sum r in lane r mod 2 of vector r div 2):
// the two sets of chains run side by side and share the taps' loads.
inline void Ratline_Dot2(const double* g, const double* wa, const double* wb, int len, double& ya, double& yb) {
  using Pair = plat::LanesOf<2>::type;
  Pair sa[4] = {};
  Pair sb[4] = {};
  int j = 0;
  for (; j + 8 <= len; j += 8) {
    for (int v = 0; v < 4; ++v) {
      Pair t, a, b;
      plat::LoadLanes<2>(t, g + j + 2 * v);
      plat::LoadLanes<2>(a, wa + j + 2 * v);
      plat::LoadLanes<2>(b, wb + j + 2 * v);
      sa[v] += t * a;
      sb[v] += t * b;
    }
  }
  double ta = 0.0;
  double tb = 0.0;
  for (; j < len; ++j) {
    ta += g[j] * wa[j];
    tb += g[j] * wb[j];
  }
  // ((s0 + s4) + (s2 + s6)) + ((s1 + s5) + (s3 + s7)), lane 0 and lane 1.
  const Pair a = (sa[0] + sa[2]) + (sa[1] + sa[3]);
  const Pair b = (sb[0] + sb[2]) + (sb[1] + sb[3]);
  ya = (a[0] + a[1]) + ta;
  yb = (b[0] + b[1]) + tb;
}

// The same on both channels of the work buffers; the number of outputs.
int Ratline_FirDecimate(int n, double* xi, double* xq, FirState& state, const double* h, int taps, int factor,
                        int stride = 1);

// The chain on the n (5120) samples of the work buffers: the count of
// 60000-per-second samples left in their place (1476 or 1477).
int Ratline_RxResample(RxFront& rx, int n);

// The bank of a filter of `taps` taps after up - 1 zeros; an empty bank
// (len 0) when it exceeds kUpFirBankRoom.
UpFirBank Ratline_MakeUpFirBank(const double* h, int taps, int up);

// What Ratline_FirDecimateChannel gives on x with the zeros inserted: the
// outputs for the zero-inserted indexes d = phase, phase + factor, ...
// below n x up, written to y (which may be x); the history holds the last
// len - 1 samples before the zeros. The number of outputs.
int Ratline_UpFirDecimateChannel(int n, const double* x, double* y, double* hist, double* ext, const UpFirBank& bank,
                                 int factor, int phase);
// The same on both channels of the work buffers, with the phase carried.
int Ratline_UpFirDecimate(int n, double* xi, double* xq, FirState& state, const UpFirBank& bank, int factor);

// Instantaneous frequency in Hz of the n samples, the unwrapped phase
// carried across blocks. Outbound (H-DQPSK) clears every value after the
// block's first whose magnitude exceeds 5000 Hz.
void Ratline_Deviation(RxFront& rx, const double* i, const double* q, int n, bool outbound, double* out);

// The superframe sync search on the block's n deviations: the running
// sample count of the sync, or -1. Moves the transmit ring's read position
// by the tracked drift when `tracking` (under the ring's mutex, in
// `move_read`).
using MoveReadFn = void (*)(int step);
std::int64_t Ratline_InboundSyncSearch(RxFront& rx, const double* deviation, int n, bool tracking,
                                       MoveReadFn move_read);

// Lock tracking with search result e.
void Ratline_TrackLock(RxFront& rx, RatlineRxShared& shared, std::int64_t e);

// The 60 symbols the superframe sync search is matched to.
const std::array<std::int8_t, 60>& Ratline_SuperframeMarker();

}  // namespace ratline
