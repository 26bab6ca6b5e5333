// Measurements of a completed DMR cycle: the six bursts of the synchronised
// time slot are packed and decoded (CACH, short LC, EMB, embedded LC), and
// symbol histogram, levels, burst quality, bit-error rate, symbol-rate error,
// eye trace and power profile are kept for the front end's queries.
#pragma once

#include <cstdint>

#include "options/bollard/rx_state.h"

namespace bollard {

inline constexpr double kHistogramSpanHz = 2400.0;
inline constexpr double kHistogramBinsPerHz = 0.12416666666666665;

// Results a new shared section starts with: nothing decoded, statistics and
// levels not-a-number.
void Bollard_MeasureClear(MeasureShared& m);

// Measures the cycle just completed (sync type `mode`, sync time t). Returns
// the time the duplex timing takes: t, minus one slot when the CACH of burst
// 4 says time slot 2.
double Bollard_MeasureBursts(BollardRxShared& shared, std::uint32_t mode, double t);

// Monitor type chosen: decoding restarts.
void Bollard_ConfigMon(BollardRxShared& shared, std::uint32_t type);

// All five statistics of all four levels become not-a-number.
void Opt_ResetSymbolErrMax(SymbolStats& stats);

// MT_ProcessQuality's results for the quality burst.
struct BurstQuality {
  float deviation;        // Hz, 3 x the unit deviation
  float fsk_error;        // %, at most 100
  float magnitude_error;  // %, at most 100
};
BurstQuality Bollard_BurstQuality(BollardRxShared& shared, double* values);

// Bit-error rate of the six stored bursts' payloads against the reference, %.
float Bollard_BitErrorRate(const MeasureShared& m);

// MT_StatusMon: bit 31 while a measured sync lies less than 0.5 s back,
// bits 30-0 the sync counter.
std::uint32_t Bollard_StatusMon(const ReceiverShared& rx);

// QueryPower's profile: 1258 points interpolated from the 2517 samples.
void Bollard_PowerPoints(const ReceiverShared& rx, float* out);

// Opt_Query: 0 with the value written (when out is given), 1 for a type
// that is not served.
int Bollard_Query(const BollardRxShared& shared, std::uint32_t type, int* out);

// MT_ExtractFields: colour code (and source address) of the last cycle.
void Bollard_ExtractFields(const BollardRxShared& shared, char* out, int* address);

}  // namespace bollard
