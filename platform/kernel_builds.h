// The vector builds of the signal-processing kernels and the one place that
// decides which of them this process runs. The program is built for any
// x86-64; each kernel is compiled once per instruction set ([[gnu::target]])
// and reached through its family's builds here, which start on the widest
// build the processor runs. Tests and benchmarks may select another build of
// a family.
#pragma once

#include <atomic>

namespace plat {

enum class KernelBuild : int {
  kAvx2 = 0,      // 4 doubles a vector, AVX2 with fused multiply-add, and POPCNT
  kBaseline = 1,  // 2 doubles a vector (SSE2, any x86-64)
  kAvx512 = 2,    // 8 doubles a vector (AVX-512F); only kernels that gain from it have this build
};

// True when this processor runs `build`. The only reading of the
// processor's features.
bool KernelBuildRuns(KernelBuild build);

// A kernel family's builds: one function, or one table of functions, per
// build; null where the family has no such build.
template <class Fn>
struct KernelBuilds {
  Fn avx2;
  Fn baseline;
  Fn avx512 = nullptr;

  // The build for `build`; null when the processor lacks it or the family
  // has none.
  Fn For(KernelBuild build) const {
    if (!KernelBuildRuns(build)) return nullptr;
    switch (build) {
      case KernelBuild::kAvx512:
        return avx512;
      case KernelBuild::kAvx2:
        return avx2;
      case KernelBuild::kBaseline:
        return baseline;
    }
    return nullptr;
  }

  // The widest build the processor runs.
  Fn Widest() const {
    for (KernelBuild build : {KernelBuild::kAvx512, KernelBuild::kAvx2}) {
      if (const Fn fn = For(build)) return fn;
    }
    return baseline;
  }
};

// The build a family runs in this process: the widest at construction;
// Select switches every later call.
template <class Fn>
class KernelDispatch {
 public:
  explicit KernelDispatch(const KernelBuilds<Fn>& builds) : builds_(builds), selected_(builds.Widest()) {}

  Fn Get() const { return selected_.load(std::memory_order_relaxed); }

  // False, with nothing changed, when the processor lacks `build` or the
  // family has none.
  bool Select(KernelBuild build) {
    const Fn fn = builds_.For(build);
    if (fn == nullptr) return false;
    selected_.store(fn, std::memory_order_relaxed);
    return true;
  }

 private:
  KernelBuilds<Fn> builds_;
  std::atomic<Fn> selected_;
};

}  // namespace plat
