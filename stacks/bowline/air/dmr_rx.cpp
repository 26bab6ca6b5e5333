/*
 * A receiver that turns complex baseband samples into the soft bits of one TDMA slot.
 * AnalyzeBuffer FM-demodulates and filters each block into filtered_ and keeps the raw samples in
 * raw_ at the same window index. When the window is full, CorrelateAndSaveResults searches a free
 * or tracked range and stores sync candidates in results_. Raw_MakeSoftBits then picks one, and
 * Raw_Decide_Symbols estimates the carrier offset, decides the slot and fills the measurement
 * capture. GetNextBurst retries the remaining candidates. Raw_Drop_Samples must run before the
 * next slot's samples, because AnalyzeBuffer takes only the free space.
 */
#include "stacks/bowline/air/dmr_rx.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/dmr_fec.h"
#include "stacks/bowline/air/lower_mac.h"

namespace bowline {
namespace {

using plat::dmr::kSyncPatterns;
using plat::dmr::SyncType;

using SyncReference = std::array<float, kSyncSymbols>;

// The 4FSK level of each dibit of a 48-bit sync pattern (01 +3, 00 +1,
// 10 -1, 11 -3); sync words use only +3 and -3.
constexpr SyncReference ReferenceOf(SyncType type) {
  // Indexed by dibit value: 00 -> +1, 01 -> +3, 10 -> -1, 11 -> -3.
  constexpr float kLevel[4] = {1.0f, 3.0f, -1.0f, -3.0f};
  const std::uint64_t pattern = kSyncPatterns[static_cast<unsigned>(type)];
  SyncReference out{};
  // Symbol k is the dibit at bits 47-2k and 46-2k, so k = 0 shifts by 46 and k = 23 by 0.
  for (unsigned k = 0; k < kSyncSymbols; ++k) out[k] = kLevel[(pattern >> (46 - 2 * k)) & 3];
  return out;
}

// Per search type: the voice sync word correlated (a data sync word is it
// with every symbol negated) and the sync types of a positive and a negative
// correlation.
struct SearchRow {
  SyncReference reference;
  DmrSyncType on_positive;
  DmrSyncType on_negative;
};
// Rows are indexed by the SyncSearchType value 0 to 4. The reverse-channel row gives the same type
// for either sign.
constexpr std::array<SearchRow, 5> kSearchRows = {{
    {ReferenceOf(SyncType::kMsVoice), kSyncTypeMsVoice, kSyncTypeMsData},
    {ReferenceOf(SyncType::kBsVoice), kSyncTypeBsVoice, kSyncTypeBsData},
    {ReferenceOf(SyncType::kDirectSlot1Voice), kSyncTypeDirectSlot1Voice, kSyncTypeDirectSlot1Data},
    {ReferenceOf(SyncType::kDirectSlot2Voice), kSyncTypeDirectSlot2Voice, kSyncTypeDirectSlot2Data},
    {ReferenceOf(SyncType::kMsReverseChannel), kSyncTypeMsReverseChannel, kSyncTypeMsReverseChannel},
}};
// Search types the correlation accepts: the reverse-channel word is not searched.
constexpr std::uint32_t kCorrelatedSearchTypes = 4;

// The sum of squares of the reference: 24 symbols of +-3 give 24 * 9 = 216, used to normalise the
// correlation.
constexpr float kReferenceEnergy = kSyncSymbols * 3.0f * 3.0f;
constexpr std::uint32_t kPadding = 128;        // extra entries behind each window buffer
// With three slots this allows 12 candidates per window.
constexpr std::uint32_t kResultsPerSlot = 4;
// Demodulator gain L / (0.27 pi): an instantaneous frequency f reads f / 648 Hz.
constexpr float kModulationIndex = 0.27f;
constexpr float kStrengthMargin = 0.05f;       // correlation magnitude a free-search candidate must gain
constexpr std::uint32_t kCaptureLeadSymbols = 60;  // capture starts this far before the sync

// Data sync types are the even values 2, 4, 6 and 8. kNoSync (0) and the reverse channel (9) are
// not data.
constexpr bool IsDataSync(std::uint32_t type) { return type != kNoSync && type % 2 == 0; }

}  // namespace

bool ReadSoftBitBlock(const std::uint8_t* block, SoftBurst* burst) {
  if (block == nullptr || burst == nullptr) return false;
  // Read as signed, bytes 0x80 to 0xFF are negative and refused like any value above 9. `burst` is
  // cleared only after the byte is accepted.
  const auto type = static_cast<std::int8_t>(block[0]);
  if (type < 0 || type > static_cast<std::int8_t>(kSyncTypeMsReverseChannel)) return false;
  *burst = SoftBurst{};
  std::memcpy(burst->soft_bits, block + 1, kSlotSoftBits);
  burst->sync_type = static_cast<std::uint32_t>(type);
  return true;
}

// trace_ is set before Reset, so Reset's texts already reach the trace.
dmrRx::dmrRx(const RxPhyConfig& configuration, LMacTrace* trace) : trace_(trace) { Reset(configuration); }

dmrRx::~dmrRx() { DeletePhysicalLayerObjects(); }

void dmrRx::Text(const char* text) const {
  if (trace_ != nullptr) trace_->Text(text);
}

void dmrRx::Reset(const RxPhyConfig& configuration) {
  // DeletePhysicalLayerObjects calls Reset() first, whose null checks let it run before any object
  // exists.
  DeletePhysicalLayerObjects();
  search_position_ = -1;
  // Example at 10 samples per symbol: 1440 samples per slot and a window of 3 * 1440 = 4320
  // samples.
  slots_in_buffer_ = configuration.two_slot_buffer != 0 ? 2 : 3;
  oversampling_ = configuration.oversampling;
  samples_per_slot_ = kSlotSymbols * oversampling_;
  m_ulMaxSampleInputSize = slots_in_buffer_ * samples_per_slot_;
  // SetTsType reads oversampling_ and m_ulMaxSampleInputSize, so it must follow their assignment.
  SetTsType(configuration.time_slot_type);
  result_capacity_ = kResultsPerSlot * slots_in_buffer_;
  m_ulAngleBufferFilled = result_count_ = m_ulResultBufferUsed = 0;

  filter_.reset(stk::Filter::Create(configuration.filter_taps, configuration.tap_count, stk::kFilterContinuous,
                                    m_ulMaxSampleInputSize, stk::kFilterReal));
  correlator_ = std::make_unique<stk::Correlator>(oversampling_, stk::kCorrelateMagnitudePeaksAbove,
                                                  configuration.correlation_threshold);
  demodulator_.reset(stk::FmDemodulator::Create(kModulationIndex, oversampling_, filter_.get()));
  const std::size_t entries = std::size_t{m_ulMaxSampleInputSize} + kPadding;
  demodulated_ = std::make_unique<float[]>(entries);
  filtered_ = std::make_unique<float[]>(entries);
  raw_ = std::make_unique<stk::ComplexSample[]>(entries);
  results_ = std::make_unique<SyncCandidate[]>(result_capacity_);
  peaks_ = std::make_unique<stk::CorrelationPeak[]>(result_capacity_);
  // Zeroes the freshly made buffers and filter states.
  Reset();
  Text("~#-dmrRx:Reset(): End");
}

void dmrRx::Reset() {
  if (filter_) filter_->ResetState();
  if (correlator_) correlator_->ResetState();
  if (demodulator_) demodulator_->ResetState();
  const std::size_t entries = std::size_t{m_ulMaxSampleInputSize} + kPadding;
  if (demodulated_) std::fill_n(demodulated_.get(), entries, 0.0f);
  if (filtered_) std::fill_n(filtered_.get(), entries, 0.0f);
  if (raw_) std::fill_n(raw_.get(), entries, stk::ComplexSample{});
  if (results_) std::fill_n(results_.get(), result_capacity_, SyncCandidate{});
  m_ulAngleBufferFilled = result_count_ = m_ulResultBufferUsed = 0;
  Text("dmrRx:Reset(void) (m_ulAngleBufferFilled: 0)");
}

// Clears the state while the objects still exist, then frees them. Afterwards AnalyzeBuffer and
// Raw_Decide_Symbols refuse to work until Reset(configuration) runs.
void dmrRx::DeletePhysicalLayerObjects() {
  Text("dmrRx:DeletePhysicalLayerObjects()");
  Reset();
  demodulator_.reset();
  correlator_.reset();
  filter_.reset();
  demodulated_.reset();
  filtered_.reset();
  raw_.reset();
  results_.reset();
  peaks_.reset();
}

void dmrRx::SetTsType(std::uint32_t type) {
  const std::uint32_t l = oversampling_;
  search_type_ = type;
  // The decision starts sync_offset_ samples before the sync: 660 for base-station bursts, else
  // 540.
  sync_offset_ = (type == kSearchBsSourced ? 66 : 54) * l;
  // Outside base-station search the first 24 soft bits are not decided and stay zero.
  leading_skip_ = type == kSearchBsSourced ? 0 : 24;
  if (slots_in_buffer_ == 3) {
    // Three slots at 10 samples per symbol: the search covers 560 to 2240, with a tracked margin
    // of 140.
    free_search_start_ = sync_offset_ + 2 * l;
    free_search_length_ = 168 * l;
    tracked_margin_ = 14 * l;
  } else {
    free_search_start_ = sync_offset_;
    // Two slots: 250 + 540 + 540 = 1330 samples are held back, which leaves 2880 - 1330 = 1550 to
    // search. If the window is too small, the length is 0.
    const std::uint32_t reserved = 25 * l + tail_length_ + sync_offset_;
    free_search_length_ = m_ulMaxSampleInputSize > reserved ? m_ulMaxSampleInputSize - reserved : 0;
    tracked_margin_ = 5 * l;
  }
  Text("~#-dmrRx:SetTsType(): End");
}

void dmrRx::SetTsSearchRange(std::int32_t position) {
  search_position_ = position;
  Text("~#-dmrRx:SetTsSearchRange(): End");
}

bool dmrRx::AnalyzeBuffer(const stk::ComplexSample* samples, std::uint32_t* count) {
  if (count == nullptr) return false;
  // Example: with 2880 of 4320 held and 5000 offered, 1440 are taken. A full window takes 0 and
  // returns false.
  std::uint32_t n = std::min(*count, m_ulMaxSampleInputSize - m_ulAngleBufferFilled);
  if (n == 0 || samples == nullptr || !filter_ || !demodulator_) {
    *count = 0;
    Text("~#-dmrRx:AnalyzeBuffer( ulProcessTillPosition = 0: false  ): End");
    return false;
  }
  // n becomes the count the demodulator produced, and the filter then writes at the fill level.
  n = demodulator_->DemodulateAll(samples, n, demodulated_.get(), m_ulMaxSampleInputSize + kPadding);
  // The continuous filter lags its input by half its length and delivers
  // nothing for a block shorter than its taps.
  n = filter_->FilterFloat(demodulated_.get(), n, filtered_.get() + m_ulAngleBufferFilled,
                           m_ulMaxSampleInputSize - m_ulAngleBufferFilled);
  // The raw copy uses the filtered count so both buffers fill together. Capture later makes up the
  // filter's lag.
  std::copy_n(samples, n, raw_.get() + m_ulAngleBufferFilled);
  m_ulAngleBufferFilled += n;
  *count = n;
  if (m_ulAngleBufferFilled < m_ulMaxSampleInputSize) {
    Text("~#-dmrRx:AnalyzeBuffer( m_ulMaxSampleInputSize > m_ulAngleBufferFilled: false ): End");
    return false;
  }
  std::uint32_t start = free_search_start_;
  std::uint32_t length = free_search_length_;
  if (search_position_ >= 0) {
    const auto position = static_cast<std::uint32_t>(search_position_);
    // Tracked example: position 818 with margin 140 searches from 678 for 2 * (140 + 120) = 520
    // samples. A position below the margin starts at 0.
    start = std::max(position, tracked_margin_) - tracked_margin_;
    length = 2 * (tracked_margin_ + 12 * oversampling_);
  }
  CorrelateAndSaveResults(filtered_.get(), start, length);
  Text("~#-dmrRx:AnalyzeBuffer( true ): End");
  return true;
}

void dmrRx::CorrelateAndSaveResults(const float* buffer, std::uint32_t start, std::uint32_t length) {
  // Cleared first, so a refused search leaves no candidates from the last window.
  result_count_ = m_ulResultBufferUsed = 0;
  // The reverse channel or any higher type is not correlated. With no candidates, decisions fall
  // back to the expected position.
  if (search_type_ >= kCorrelatedSearchTypes) {
    Text("~#-dmrRx:CorrelateAndSaveResults( eSyncType: Unknown ): End");
    return;
  }
  // A tracked window near the end of the buffer is cut to the buffer.
  if (start >= m_ulAngleBufferFilled) return;
  // Example: a start of 4200 with 4320 held leaves 120 samples.
  length = std::min(length, m_ulAngleBufferFilled - start);
  const SyncReference& reference = kSearchRows[search_type_].reference;
  const std::uint32_t found =
      correlator_->CorrelateFloat(buffer + start, length, reference.data(), kSyncSymbols, kReferenceEnergy,
                                  peaks_.get(), result_capacity_);
  for (std::uint32_t i = 0; i < found; ++i) {
    // Peak positions are relative to buffer + start, so start is added back.
    results_[i] = SyncCandidate{static_cast<std::uint32_t>(peaks_[i].position) + start, peaks_[i].metric,
                                peaks_[i].fraction};
  }
  result_count_ = found;
  Text("~#-dmrRx:CorrelateAndSaveResults(): End");
}

bool dmrRx::Raw_MakeSoftBits(SoftBurst* burst, std::uint32_t expected, DmrMeasResults* measurement,
                             float offset_hint) {
  if (burst == nullptr) return false;
  *burst = SoftBurst{};
  // In tracked search the candidate nearest the expected position wins. In
  // free search a candidate stronger by more than the margin wins; among
  // candidates of like strength the nearest; on a tie the first found.
  const bool free_search = search_position_ < 0;
  auto distance = [expected](const SyncCandidate& c) {
    return std::abs(static_cast<std::int32_t>(c.position) - static_cast<std::int32_t>(expected));
  };
  // best begins at the first unused candidate. When every candidate is used, best equals
  // result_count_ and nothing is decided from a candidate.
  std::uint32_t best = m_ulResultBufferUsed;
  for (std::uint32_t i = m_ulResultBufferUsed + 1; i < result_count_; ++i) {
    const float strength = std::fabs(results_[i].value);
    const float best_strength = std::fabs(results_[best].value);
    const bool nearer = distance(results_[i]) < distance(results_[best]);
    // Example: the best is at 0.95 and 1440 samples away. A candidate at 0.93 and distance 0
    // replaces it, because it is nearer and at least 0.90. One at 0.85 does not. Equal distance is
    // not nearer, so the earlier candidate stays.
    const bool replaces = free_search ? strength > best_strength + kStrengthMargin ||
                                            (nearer && strength >= best_strength - kStrengthMargin)
                                      : nearer;
    if (replaces) best = i;
  }
  bool decided = false;
  if (best < result_count_) {
    // The chosen candidate moves to the front of the unused ones and is used
    // up; the rest keep their order for the retry.
    std::rotate(results_.get() + m_ulResultBufferUsed, results_.get() + best, results_.get() + best + 1);
    const SyncCandidate chosen = results_[m_ulResultBufferUsed++];
    Text("Raw_MakeSoftBits() from best result.");
    decided = Raw_Decide_Symbols(burst, &chosen, expected, measurement, offset_hint);
  }
  // After a failed candidate decision, the null call decides nothing while candidates exist, but
  // it still fills the capture from the cleared burst.
  if (!decided) {
    Text("Raw_MakeSoftBits() from last position.");
    Raw_Decide_Symbols(burst, nullptr, expected, measurement, offset_hint);
  }
  // Counts candidates found, whether or not the decision succeeded.
  return result_count_ > 1;
}

bool dmrRx::GetNextBurst(SoftBurst* burst, std::uint32_t expected, DmrMeasResults* measurement,
                         float offset_hint) {
  if (burst == nullptr || m_ulResultBufferUsed >= result_count_) return false;
  *burst = SoftBurst{};
  Text("GetNextBurst() from m_ulResultBufferUsed.");
  // Takes the next candidate in stored order; the choosing rule is not applied again.
  const SyncCandidate next = results_[m_ulResultBufferUsed++];
  return Raw_Decide_Symbols(burst, &next, expected, measurement, offset_hint);
}

bool dmrRx::Decide(SoftBurst* burst, std::uint32_t first, float offset) const {
  // Example outside base-station search: 264 bits are written to soft_bits[24..287], starting at
  // sample `first`.
  const std::uint32_t bits = kSlotSoftBits - leading_skip_;
  return demodulator_->DecideBits(filtered_.get(), m_ulAngleBufferFilled, offset, first,
                                  burst->soft_bits + leading_skip_, bits) != 0;
}

bool dmrRx::Raw_Decide_Symbols(SoftBurst* burst, const SyncCandidate* candidate, std::uint32_t expected,
                               DmrMeasResults* measurement, float offset_hint) {
  if (burst == nullptr || !demodulator_) return false;
  bool decided = false;
  if (candidate != nullptr) {
    // Example: sync at 818 and offset 540 give a decision start of 278. The start is clamped at 0.
    const std::uint32_t first = std::max(candidate->position, sync_offset_) - sync_offset_;
    // A slot plus one symbol must be held past the start: 278 + 1440 + 10 = 1728 fits in 4320. The
    // sum is taken in 64 bits so it cannot wrap.
    if (std::uint64_t{m_ulAngleBufferFilled} < std::uint64_t{samples_per_slot_} + oversampling_ + first) {
      return false;
    }
    burst->correlation_value = candidate->value;
    burst->correlation_fraction = candidate->fraction;
    // Indexes above the last row use the reverse-channel row.
    const SearchRow& row = kSearchRows[std::min<std::uint32_t>(search_type_, kSearchRows.size() - 1)];
    burst->sync_type = candidate->value > 0.0f ? row.on_positive : row.on_negative;
    burst->frequency_offset =
        demodulator_->MeanOffset(filtered_.get(), m_ulAngleBufferFilled, row.reference.data(), kSyncSymbols,
                                 first + sync_offset_, IsDataSync(burst->sync_type) ? 1 : 0);
    // Example: an offset of 0.5 unit is 324 Hz.
    burst->frequency_figure_hz = burst->frequency_offset * kHzPerDemodulatorUnit;
    burst->sync_position = candidate->position;
    decided = Decide(burst, first, burst->frequency_offset);
  } else if (result_count_ == 0) {
    const std::uint32_t first = std::max(expected, sync_offset_) - sync_offset_;
    // Only the start is checked here. Decide fails on its own when the slot runs past the samples
    // held, and the capture still happens.
    if (m_ulAngleBufferFilled < first) return false;
    decided = Decide(burst, first, offset_hint);
    burst->sync_type = kNoSync;
    burst->frequency_offset = offset_hint;
    burst->frequency_figure_hz = offset_hint * kHzPerDemodulatorUnit;
    burst->sync_position = expected;
  }
  // Every path that reaches here fills the capture, including failed decisions.
  Capture(*burst, measurement);
  return decided;
}

void dmrRx::Capture(const SoftBurst& burst, DmrMeasResults* measurement) const {
  if (measurement == nullptr || !filter_) return;
  std::uint32_t taps = 0;
  filter_->GetTaps(&taps);
  // The capture starts 60 symbols before the sync, taken back by the
  // filter's delay for the raw samples.
  const std::int64_t lead = std::int64_t{taps / 2} + std::int64_t{kCaptureLeadSymbols} * oversampling_;
  const auto start = static_cast<std::uint32_t>(std::max<std::int64_t>(burst.sync_position - lead, 0));
  // Both copies stop at the samples the window holds; the rest is zero.
  auto copy = [this](auto* from, std::uint32_t at, auto* to) {
    // Samples held from `at` onward, at most kMeasCaptureSamples. When none are held, nothing is
    // copied and the whole capture is zeroed.
    const std::uint32_t held = m_ulAngleBufferFilled > at ? m_ulAngleBufferFilled - at : 0;
    const std::uint32_t n = std::min(held, kMeasCaptureSamples);
    std::copy_n(from + (n > 0 ? at : 0), n, to);
    std::fill(to + n, to + kMeasCaptureSamples, std::remove_reference_t<decltype(*to)>{});
  };
  copy(raw_.get(), start, measurement->captured_samples);
  // The deviation capture starts 10 symbols (100 samples at 10 per symbol) after the raw capture.
  copy(filtered_.get(), start + 10 * oversampling_, measurement->captured_deviation);
  measurement->frequency_offset = burst.frequency_offset;
  measurement->frequency_figure_hz = burst.frequency_figure_hz;
  measurement->oversampling = oversampling_;
  measurement->six_symbols = 6 * oversampling_;
  // The measurement thread reads the capture once it sees the flag set.
  MeasurementReady(*measurement).store(1, std::memory_order_release);
}

void dmrRx::Raw_Drop_Samples() {
  // Only filtered_ and raw_ shift; demodulated_ is refilled on each AnalyzeBuffer call. With one
  // slot or less held, nothing moves. Example: 4320 held becomes 2880, and a steady sync keeps its
  // window index.
  if (m_ulAngleBufferFilled > samples_per_slot_) {
    const std::uint32_t kept = m_ulAngleBufferFilled - samples_per_slot_;
    std::copy_n(filtered_.get() + samples_per_slot_, kept, filtered_.get());
    std::copy_n(raw_.get() + samples_per_slot_, kept, raw_.get());
    m_ulAngleBufferFilled = kept;
  }
  // Candidates are forgotten even when no samples moved.
  result_count_ = m_ulResultBufferUsed = 0;
}

}  // namespace bowline
