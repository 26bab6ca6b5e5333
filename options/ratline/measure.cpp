#include "options/ratline/measure.h"

#include <limits>

#include "options/ratline/bursts.h"

namespace ratline {

void Ratline_ClearResults(RatlineResults& r) { r = RatlineResults{}; }

void Ratline_TraceRefresh(RatlineRxShared& /*rx*/, QueryState& /*qs*/) {}

int Ratline_NewBursts(const RatlineBurstLog& log, std::int64_t last, int limit) {
  const std::int64_t newest = log.fill > 0 ? log.counter : 0;
  int count = 0;
  for (std::int64_t key = newest; key > last && count < limit; --key) {
    ++count;
    if (Ratline_FindRecord(log, key) == nullptr) break;
  }
  return count;
}

void Ratline_ConfigMon(RatlineRxShared& rx, QueryState& qs, std::uint32_t link_type, std::uint32_t slot_offset) {
  rx.link_type = link_type;
  rx.slot_mode = link_type == 1 ? 0 : 2;
  qs.monitor_slot_offset = (slot_offset & 0xFF) % 6;
}

void Ratline_RFMeasurements(RatlineRxShared& rx, QueryState& /*qs*/, double* power, double* deviation,
                            double* pos_peak, double* neg_peak, double* offset, double* error) {
  if (rx.rf_valid == 0) rx.results.power = std::numeric_limits<double>::quiet_NaN();
  const RatlineResults& r = rx.results;
  if (power != nullptr) *power = r.power;
  if (deviation != nullptr) *deviation = r.deviation;
  if (pos_peak != nullptr) *pos_peak = r.pos_peak;
  if (neg_peak != nullptr) *neg_peak = r.neg_peak;
  if (offset != nullptr) *offset = r.offset;
  if (error != nullptr) *error = r.error;
}

void Ratline_ConfigBER(RatlineRxShared& rx, std::uint32_t /*pattern*/, std::int32_t /*link*/,
                       void (*/*load*/)(int, std::int8_t*, std::int32_t*)) {
  rx.ber.symbols = 0;
}

int Ratline_QueryBER(RatlineRxShared& /*rx*/, QueryState& /*qs*/, float* /*pct*/) { return 1; }
int Ratline_QueryDistribution(RatlineRxShared& /*rx*/, QueryState& /*qs*/, float* /*bins*/, int* n) {
  *n = 0;
  return 1;
}
void Ratline_ProvideEyeData(RatlineRxShared& /*rx*/, QueryState& /*qs*/, double* /*out*/, int* fresh) {
  if (fresh != nullptr) *fresh = 0;
}
int Ratline_FreqConstellation(RatlineRxShared& /*rx*/, QueryState& /*qs*/, float* /*out*/, int* n) {
  *n = 0;
  return 1;
}
int Ratline_QueryPower(RatlineRxShared& /*rx*/, QueryState& /*qs*/, float* /*out*/, int* n) {
  *n = 0;
  return 1;
}
void Ratline_Descramble(std::uint8_t* /*bits*/, int /*kind*/, int /*duid*/, int /*slot*/) {}

}  // namespace ratline
