// The receiver's measurements and queries: power, modulation fit, bit-error
// rate against a stimulus pattern with its Phase 2 descrambling, and the
// traces of distribution, eye, constellation and burst power. Every query
// reads only bursts it has not used before.
#pragma once

#include <array>
#include <cstdint>

#include "options/ratline/ratline_state.h"

namespace ratline {

// Per-process query state: the key of the newest burst each query last
// used, the monitor slot offset and the symbol-instant trace.
struct QueryState {
  std::int64_t power_key = 0;
  std::int64_t ber_key = 0;
  std::int64_t distribution_key = 0;
  std::int64_t eye_key = 0;
  std::int64_t constellation_key = 0;
  std::int64_t power_trace_key = 0;
  std::uint32_t monitor_slot_offset = 0;
  std::int64_t trace_counter = 0;  // newest burst counter the trace refresh saw
  std::array<double, 180> trace{};
  int trace_count = 0;
};

// Clears the seven results (the signal service's attach).
void Ratline_ClearResults(RatlineResults& r);

// The receive entry's trace refresh, after each block.
void Ratline_TraceRefresh(RatlineRxShared& rx, QueryState& qs);

// Number of new bursts for a query whose last used key is `last`, counting
// at most `limit`.
int Ratline_NewBursts(const RatlineBurstLog& log, std::int64_t last, int limit);

// The exports' work, under "Local\Rx_data_mutex".
void Ratline_ConfigMon(RatlineRxShared& rx, QueryState& qs, std::uint32_t link_type, std::uint32_t slot_offset);
void Ratline_RFMeasurements(RatlineRxShared& rx, QueryState& qs, double* power, double* deviation,
                            double* pos_peak, double* neg_peak, double* offset, double* error);
void Ratline_ConfigBER(RatlineRxShared& rx, std::uint32_t pattern, std::int32_t link,
                       void (*load)(int file, std::int8_t* dest, std::int32_t* count));
int Ratline_QueryBER(RatlineRxShared& rx, QueryState& qs, float* pct);
int Ratline_QueryDistribution(RatlineRxShared& rx, QueryState& qs, float* bins, int* n);
void Ratline_ProvideEyeData(RatlineRxShared& rx, QueryState& qs, double* out, int* fresh);
int Ratline_FreqConstellation(RatlineRxShared& rx, QueryState& qs, float* out, int* n);
int Ratline_QueryPower(RatlineRxShared& rx, QueryState& qs, float* out, int* n);

// Phase 2 descrambling of one slot's 360 bits for kind (0 outbound, 1
// inbound, 2 outbound symmetric), DUID (0..14 as Ratline_DecodeDuid numbers
// them, 15 none) and slot s (0..11).
void Ratline_Descramble(std::uint8_t* bits, int kind, int duid, int slot);

}  // namespace ratline
