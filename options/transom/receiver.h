// The ITCR receiver: NCO, root-raised-cosine filter, frequency
// discriminator, 32-symbol sync search with gain and offset, and symbol
// decisions that track timing, offset and gain. One object per process; only
// the signal service's receive thread runs it, under "Local\Rx_data_mutex".
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "streaming/iq_stream.h"

namespace transom {

struct TransomRxShared;
struct MeasureWork;

// Decimated samples of the previous block kept in front of the current one.
inline constexpr int kHistory = 416;
// Taps of the receive root-raised-cosine filter.
inline constexpr int kRrcTaps = 209;
inline constexpr int kMaxDecimated = 5120;
inline constexpr int kSamplesPerSymbol = 13;
inline constexpr int kSyncSymbols = 32;
// Most symbols one pass decides: from the first position a sync may be found
// at (415 samples back in the history) to the block's end, one symbol at
// most every 12 samples (the timing steps back by at most one a symbol).
inline constexpr int kMaxPassSymbols = (kHistory + kMaxDecimated) / (kSamplesPerSymbol - 1) + 2;
inline constexpr int kMaxPassBits = 2 * kMaxPassSymbols;

// The rate-dependent constants of the receiver.
struct RxRate {
  int r;              // input samples per decimated sample
  int decimated;      // decimated samples per block
  double B;           // decision level unit (units of 10 kHz)
  double C;           // energy of the sync reference
  double symbol_rate; // symbols per second
  int packet_spacing; // decimated samples from one packet's start to the next
};
const RxRate& RxRateOf(bool rate16k);

// The sync sequence as phase steps in units of pi/4, in time order.
extern const std::array<int, kSyncSymbols> kSyncSteps;

// One decided symbol: where it was taken and what was decided.
struct DecidedSymbol {
  int position;      // decimated index (block-relative) of the right sample
  double fraction;   // timing fraction between position - 1 and position
  double value;      // corrected frequency t, after the wrap (units of 10 kHz)
  double offset;     // offset r0 used
  int level;         // +3, +1, -1, -3
};

// Where a sync search found the sequence.
struct SyncFound {
  int start;        // block-relative decimated index of the first symbol
  double fraction;  // timing fraction
  double gain;
  double offset;
  double peak;      // correlation at the peak
};

class ItcrReceiver {
 public:
  ItcrReceiver();

  // The block step of the receive entry (under the mutex): NCO, front end,
  // up to two passes of sync search, decisions, pattern bit-error rate and
  // measurements (in `work`). `first` is the number of the block's first
  // sample.
  void Block(TransomRxShared& rx, MeasureWork& work, const IqPair* pairs, std::uint32_t count, std::uint64_t first);

  // Marks filters, synchronisation and NCO for a restart at the next block.
  void RequestRestart() { restart_ = true; }

  // Decimated stream (x), filtered I/Q, with the history in front:
  // index i of the block is element kHistory + i.
  double X(int i) const { return x_[static_cast<std::size_t>(kHistory + i)]; }
  double ZI(int i) const { return zi_[static_cast<std::size_t>(kHistory + i)]; }
  double ZQ(int i) const { return zq_[static_cast<std::size_t>(kHistory + i)]; }
  bool synced() const { return synced_; }
  double gain() const { return gain_; }
  const RxRate& rate() const { return *rate_; }
  std::span<const DecidedSymbol> symbols() const { return {symbols_.data(), symbol_count_}; }

  // Sync search over positions from..decimated - 416 of the current block;
  // false when no candidate was accepted.
  bool SyncSearch(int from, SyncFound* found) const;

 private:
  void Restart(bool rate16k);
  void FrontEnd(const IqPair* pairs, std::uint32_t count, double v);
  void Decide();
  void KeepDecided(std::size_t bits);
  void ShiftHistory();
  bool PacketSpacingError(TransomRxShared& rx, const SyncFound& s, double* ppm);

  const RxRate* rate_;
  bool rate16k_ = false;
  bool restart_ = true;
  double theta_ = 0.0;
  void FilterBlock(int n);

  // The receive root-raised-cosine filter by fast convolution (overlap-save):
  // each transform of kConvPoints inputs, I and Q as one complex signal,
  // gives kConvPoints - 208 outputs.
  static constexpr std::uint32_t kConvPoints = 1024;
  // The filter's spectrum over kConvPoints points, interleaved (real,
  // imaginary), divided by kConvPoints for the inverse transform.
  std::array<double, 2 * kConvPoints> rrc_spectrum_{};
  std::array<double, 2 * kConvPoints> conv_{};
  // Decimated input of the block with the filter's 208 samples of history in
  // front: the filter's state, carried across blocks.
  std::array<float, kRrcTaps - 1 + kMaxDecimated> in_i_{}, in_q_{};
  std::array<double, kHistory + kMaxDecimated> x_{}, zi_{}, zq_{};
  // Discriminator outputs of the block with the previous block's last 12 in
  // front, for the moving average.
  std::array<double, kSamplesPerSymbol - 1 + kMaxDecimated> f_{};
  bool synced_ = false;
  int next_ = 0;         // position of the next symbol (block-relative)
  double fraction_ = 0.0;
  double gain_ = 1.0;
  double offset_ = 0.0;
  int search_from_ = -kHistory + 1;
  // The stream's time base for the symbol-rate error: decimated samples
  // before the current block, and where the last sync was found on it.
  std::int64_t stream_at_ = 0;
  double last_sync_ = 0.0;
  bool have_last_sync_ = false;
  // The decisions of a pass and their bits.
  std::array<DecidedSymbol, kMaxPassSymbols> symbols_{};
  std::size_t symbol_count_ = 0;
  std::array<std::uint8_t, kMaxPassBits> bits_{};
  std::size_t bit_count_ = 0;
};

}  // namespace transom
