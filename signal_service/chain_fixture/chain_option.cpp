// An option library for the chain tests. Its receive entry records the count
// and the first pair of every block; its transmit entry writes `fill` pairs
// (a ramp I = 1000 + k, Q = -k, or a complex tone), writes back `count_back`
// and answers `result`, as ChainOption_SetTx sets them.
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/export.h"
#include "streaming/iq_stream.h"

namespace {

constexpr int kRecordMax = 4096;
std::atomic<int> g_rx_blocks{0};
std::array<std::atomic<std::int32_t>, kRecordMax> g_rx_counts{};
std::array<std::atomic<std::uint32_t>, kRecordMax> g_rx_first{};

std::atomic<int> g_result{0};
std::atomic<int> g_fill{-1};        // -1: every pair asked
std::atomic<int> g_count_back{-1};  // -1: the count is left
std::atomic<double> g_tone_hz{0.0};  // 0: the ramp
std::atomic<int> g_tx_calls{0};
std::atomic<std::uint32_t> g_tx_last_count{0};
double g_tone_phase = 0.0;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kRate = 48000.0;
constexpr double kToneAmplitude = 20000.0;

}  // namespace

Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* block, std::uint32_t count) noexcept {
  const int n = g_rx_blocks.fetch_add(1);
  if (n < kRecordMax) {
    g_rx_counts[n] = static_cast<std::int32_t>(count);
    std::uint32_t first = 0;
    if (count > 0 && block != nullptr) std::memcpy(&first, block, sizeof first);
    g_rx_first[n] = first;
  }
  return 0;
}

Q4700_EXPORT int Ext_Read_TxIQ_Data(IqPair* block, std::uint32_t* count) noexcept {
  ++g_tx_calls;
  g_tx_last_count = *count;
  const std::uint32_t fill = g_fill < 0 ? *count : static_cast<std::uint32_t>(g_fill);
  const double tone = g_tone_hz;
  for (std::uint32_t k = 0; k < fill && k < *count; ++k) {
    if (tone != 0.0) {
      block[k] = IqPair{static_cast<std::int16_t>(kToneAmplitude * std::cos(g_tone_phase)),
                        static_cast<std::int16_t>(kToneAmplitude * std::sin(g_tone_phase))};
      g_tone_phase = std::remainder(g_tone_phase + kTwoPi * tone / kRate, kTwoPi);
    } else {
      block[k] = IqPair{static_cast<std::int16_t>(1000 + k), static_cast<std::int16_t>(-static_cast<int>(k))};
    }
  }
  if (g_count_back >= 0) *count = static_cast<std::uint32_t>(g_count_back);
  return g_result;
}

Q4700_EXPORT void ChainOption_SetTx(int result, int fill, int count_back, double tone_hz) noexcept {
  g_result = result;
  g_fill = fill;
  g_count_back = count_back;
  g_tone_hz = tone_hz;
}

Q4700_EXPORT void ChainOption_Reset() noexcept {
  g_rx_blocks = 0;
  g_tx_calls = 0;
  g_tx_last_count = 0;
}

Q4700_EXPORT int ChainOption_RxBlocks() noexcept { return g_rx_blocks; }
Q4700_EXPORT std::int32_t ChainOption_RxCount(int n) noexcept { return n < kRecordMax ? g_rx_counts[n].load() : -1; }
Q4700_EXPORT std::uint32_t ChainOption_RxFirst(int n) noexcept { return n < kRecordMax ? g_rx_first[n].load() : 0; }
Q4700_EXPORT int ChainOption_TxCalls() noexcept { return g_tx_calls; }
Q4700_EXPORT std::uint32_t ChainOption_TxLastCount() noexcept { return g_tx_last_count; }
