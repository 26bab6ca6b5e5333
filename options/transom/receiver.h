// The ITCR receiver: NCO, root-raised-cosine filter, frequency
// discriminator, 32-symbol sync search with gain and offset, and symbol
// decisions that track timing, offset and gain. One object per process; only
// the signal service's receive thread runs it, under "Local\Rx_data_mutex".
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "streaming/iq_stream.h"

namespace transom {

struct TransomRxShared;

// Decimated samples of the previous block kept in front of the current one.
inline constexpr int kHistory = 416;
inline constexpr int kMaxDecimated = 5120;
inline constexpr int kSamplesPerSymbol = 13;
inline constexpr int kSyncSymbols = 32;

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
  // measurements. `first` is the number of the block's first sample.
  void Block(TransomRxShared& rx, const IqPair* pairs, std::uint32_t count, std::uint64_t first);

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
  const std::vector<DecidedSymbol>& symbols() const { return symbols_; }

  // Sync search over positions from..decimated - 416 of the current block;
  // false when no candidate was accepted.
  bool SyncSearch(int from, SyncFound* found) const;

 private:
  void Restart(bool rate16k);
  void FrontEnd(const IqPair* pairs, std::uint32_t count, double v);
  void Decide(std::vector<std::uint8_t>& bits);
  void ShiftHistory();
  bool PacketSpacingError(TransomRxShared& rx, const SyncFound& s, double* ppm);

  const RxRate* rate_;
  bool rate16k_ = false;
  bool restart_ = true;
  double theta_ = 0.0;
  std::vector<float> rrc_;  // the root-raised-cosine filter's taps, folded (centre last)
  // Decimated input of the block with the filter's 208 samples of history in
  // front: the filter's state, carried across blocks.
  std::vector<float> in_i_, in_q_;
  std::vector<double> x_, zi_, zq_;
  // Discriminator outputs of the block with the previous block's last 12 in
  // front, for the moving average.
  std::vector<double> f_;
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
  std::vector<DecidedSymbol> symbols_;
  std::vector<std::uint8_t> bits_;  // the decisions' bits of a pass
};

}  // namespace transom
