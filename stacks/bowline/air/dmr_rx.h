// 4FSK receiver of the DMR air interface: complex baseband at 10 samples per
// symbol (48000 samples/s) is FM-demodulated and root-raised-cosine filtered
// into a window of two or three TDMA slots; a full window is searched for the
// 24-symbol sync word by normalised correlation, one candidate is chosen, the
// carrier offset is estimated from its sync symbols and one slot's symbols
// are decided into soft bits. Each slot adds one slot of samples and, after
// the decision, one slot is dropped, so a steady transmitter keeps its sync
// at the same place in the window.
#pragma once

#include <cstdint>
#include <memory>

#include "stacks/bowline/air/burst_measurement.h"
#include "stacks/framework/correlator.h"
#include "stacks/framework/dsp_types.h"
#include "stacks/framework/fir_filter.h"
#include "stacks/framework/fm_modem.h"

namespace bowline {

class LMacTrace;

// Which sync word the receiver searches for.
enum SyncSearchType : std::uint32_t {
  kSearchMsSourced = 0,
  kSearchBsSourced = 1,
  kSearchDirectSlot1 = 2,
  kSearchDirectSlot2 = 3,
  kSearchMsReverseChannel = 4,  // not correlated: decisions at the expected position only
};

// Sync types of a received burst, as the whole air interface numbers them.
enum DmrSyncType : std::uint32_t {
  kNoSync = 0,
  kSyncTypeBsVoice = 1,
  kSyncTypeBsData = 2,
  kSyncTypeMsVoice = 3,
  kSyncTypeMsData = 4,
  kSyncTypeDirectSlot1Voice = 5,
  kSyncTypeDirectSlot1Data = 6,
  kSyncTypeDirectSlot2Voice = 7,
  kSyncTypeDirectSlot2Data = 8,
  kSyncTypeMsReverseChannel = 9,
};

inline constexpr std::uint32_t kSlotSymbols = 144;
inline constexpr std::uint32_t kSlotSoftBits = 288;
inline constexpr std::uint32_t kSyncSymbols = 24;
// One demodulator unit, the inner symbol deviation.
inline constexpr float kHzPerDemodulatorUnit = 648.0f;

struct RxPhyConfig {
  std::uint32_t oversampling;  // samples per symbol (10)
  const float* filter_taps;    // the receive filter
  std::uint32_t tap_count;
  std::uint8_t two_slot_buffer;  // 1: a window of two slots, else three
  std::uint32_t time_slot_type;  // SyncSearchType
  float correlation_threshold;   // 0.9
};

struct SyncCandidate {
  std::uint32_t position;  // sample index of the sync start in the window
  float value;             // signed normalised correlation: + voice, - data sync
  float fraction;          // parabolic peak offset, samples
};

// The receiver's result for one slot.
struct SoftBurst {
  std::int8_t soft_bits[kSlotSoftBits];  // transmission order; > 0 bit 1, magnitude = confidence
  std::uint32_t sync_type;                // DmrSyncType
  float frequency_offset;                 // demodulator units (1.0 = 648 Hz)
  float frequency_figure_hz;              // the offset in Hz
  float correlation_value;
  float correlation_fraction;
  std::uint32_t sync_position;  // window sample index
};

// One received slot in physical mode 3: the sync type byte then 288 soft bits.
inline constexpr std::uint32_t kSoftBitBlockBytes = 1 + kSlotSoftBits;
// Takes a mode-3 block into `burst` (offsets and position 0). A sync type
// byte outside 0 to 9 is refused: false, `burst` untouched.
bool ReadSoftBitBlock(const std::uint8_t* block, SoftBurst* burst);

class dmrRx {
 public:
  dmrRx(const RxPhyConfig& configuration, LMacTrace* trace);
  ~dmrRx();
  dmrRx(const dmrRx&) = delete;
  dmrRx& operator=(const dmrRx&) = delete;

  // Rebuilds every object and buffer from the configuration; free search.
  void Reset(const RxPhyConfig& configuration);
  // Clears the filter, demodulator and buffers; keeps the search position.
  void Reset();
  void DeletePhysicalLayerObjects();

  void SetTsType(std::uint32_t type);
  // The expected sync position of tracked search; -1 searches freely.
  void SetTsSearchRange(std::int32_t position);

  // Appends samples (the count is cut to the free space and returns the
  // number taken) and searches a full window. False while the window fills.
  bool AnalyzeBuffer(const stk::ComplexSample* samples, std::uint32_t* count);

  // Chooses a candidate and decides its slot's symbols; true when more than
  // one candidate was found. The chosen candidate is used up; the others stay
  // for GetNextBurst.
  bool Raw_MakeSoftBits(SoftBurst* burst, std::uint32_t expected, DmrMeasResults* measurement,
                        float offset_hint);
  // Decides at one candidate, or at the expected position when `candidate`
  // is null (only when the search found nothing).
  bool Raw_Decide_Symbols(SoftBurst* burst, const SyncCandidate* candidate, std::uint32_t expected,
                          DmrMeasResults* measurement, float offset_hint);
  // The retry of a burst that was not accepted: clears `burst` and decides
  // the next unused candidate. False, with the window untouched, when none is
  // left: the caller then drops its one slot as for any other slot.
  bool GetNextBurst(SoftBurst* burst, std::uint32_t expected, DmrMeasResults* measurement,
                    float offset_hint);
  // Discards one slot from the front of the window and forgets the candidates.
  void Raw_Drop_Samples();

  std::uint32_t result_count() const { return result_count_; }
  std::uint32_t result_used() const { return m_ulResultBufferUsed; }
  const SyncCandidate* results() const { return results_.get(); }
  std::uint32_t fill_level() const { return m_ulAngleBufferFilled; }
  std::uint32_t buffer_size() const { return m_ulMaxSampleInputSize; }
  std::uint32_t samples_per_slot() const { return samples_per_slot_; }
  std::uint32_t sync_offset() const { return sync_offset_; }
  std::uint32_t oversampling() const { return oversampling_; }
  std::int32_t search_position() const { return search_position_; }
  const float* filtered() const { return filtered_.get(); }

 private:
  void CorrelateAndSaveResults(const float* buffer, std::uint32_t start, std::uint32_t length);
  bool Decide(SoftBurst* burst, std::uint32_t first, float offset) const;
  void Capture(const SoftBurst& burst, DmrMeasResults* measurement) const;
  void Text(const char* text) const;

  std::uint32_t slots_in_buffer_ = 3;
  std::uint32_t oversampling_ = 10;
  std::uint32_t sync_offset_ = 540;
  std::uint32_t tail_length_ = 540;
  std::uint32_t free_search_start_ = 0;
  std::uint32_t leading_skip_ = 24;
  std::uint32_t m_ulMaxSampleInputSize = 0;
  std::uint32_t m_ulAngleBufferFilled = 0;
  std::uint32_t free_search_length_ = 0;
  std::uint32_t tracked_margin_ = 0;
  std::int32_t search_position_ = -1;
  std::uint32_t search_type_ = kSearchMsSourced;
  std::unique_ptr<float[]> demodulated_;
  std::unique_ptr<float[]> filtered_;
  std::unique_ptr<stk::ComplexSample[]> raw_;
  std::unique_ptr<stk::Filter> filter_;
  std::unique_ptr<stk::Correlator> correlator_;
  std::unique_ptr<stk::FmDemodulator> demodulator_;
  std::uint32_t result_capacity_ = 0;
  std::uint32_t m_ulResultBufferUsed = 0;
  std::uint32_t result_count_ = 0;
  std::unique_ptr<SyncCandidate[]> results_;
  std::unique_ptr<stk::CorrelationPeak[]> peaks_;
  std::uint32_t samples_per_slot_ = 1440;
  LMacTrace* trace_ = nullptr;
};

}  // namespace bowline
