/*
 * Builds the FPGA register map from runs of registers that share one access kind. Together the
 * runs cover registers 0 to 88, so every row is marked valid. Each row gets BAR 0, shift 0 and a
 * full mask, except register 0, whose mask is 0.
 */
#include "signal_service/reg_map.h"

namespace sheave {
namespace {

// A run of registers of one access kind, two words apart.
struct RegisterRun {
  int first;
  int last;
  std::uint32_t access;
  std::uint32_t first_offset;
};

// The FPGA's address runs.
constexpr RegisterRun kRuns[] = {
    {0, 0, REG_READ_ONLY, 0x000},    {1, 9, REG_READ_WRITE, 0x080},
    {10, 20, REG_READ_ONLY, 0x092},  {21, 36, REG_READ_WRITE, 0x140},
    {37, 40, REG_READ_ONLY, 0x160},  {41, 51, REG_READ_WRITE, 0x200},
    {52, 53, REG_READ_ONLY, 0x216},  {54, 76, REG_READ_WRITE, 0x2C0},
    {77, 88, REG_READ_ONLY, 0x2EE},
};

constexpr RegMapTable BuildRegMap() {
  RegMapTable map{};
  for (const RegisterRun& run : kRuns) {
    for (int index = run.first; index <= run.last; ++index) {
      RegMapEntry& entry = map[static_cast<std::size_t>(index)];
      entry.Index = static_cast<std::uint32_t>(index);
      entry.Access = run.access;
      entry.Valid = 1;
      entry.BAR = 0;
      // Registers in a run sit two words apart, starting at the run's first offset. For example,
      // register 5 in the run 1..9 at 0x080 gets 0x080 + 2 × 4 = 0x088.
      entry.Offset = run.first_offset + 2u * static_cast<std::uint32_t>(index - run.first);
      entry.Shift = 0;
      // Register 0 always reads 0.
      entry.Mask = index == 0 ? 0u : 0xFFFFFFFFu;
    }
  }
  return map;
}

}  // namespace

const RegMapTable RegMap = BuildRegMap();

}  // namespace sheave
