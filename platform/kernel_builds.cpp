#include "platform/kernel_builds.h"

namespace plat {

bool KernelBuildRuns(KernelBuild build) {
  // Also called from static initialisers, which may run before the
  // compiler runtime's own initialiser of the feature bits.
  __builtin_cpu_init();
  switch (build) {
    case KernelBuild::kAvx512:
      return __builtin_cpu_supports("avx512f");
    case KernelBuild::kAvx2:
      // POPCNT too: every AVX2 processor has it, and the AVX2 builds count
      // bits with it.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("popcnt");
    case KernelBuild::kBaseline:
      return true;
  }
  return false;
}

}  // namespace plat
