// Compiled without floating-point traps (see CMakeLists.txt), so that the
// phase's selects and its division run on all lanes at once.
#include "options/common/dsp_discriminator.h"

#include "platform/fast_phase.h"

namespace opt {

namespace {

// Forms each step from the product z[k] conj z[k-1] in plain doubles. The loop is inlined into
// each target build below, so it is vectorised for that build's instructions.
[[gnu::always_inline]] inline void PhaseStepsLoop(const double* __restrict i, const double* __restrict q,
                                                  std::uint32_t count, double scale, double* __restrict out) {
  // Offset by one so that i0[k] is i[k-1]. At k = 0 it reads i[-1], so the caller must supply the
  // previous block's last sample there.
  const double* __restrict i0 = i - 1;  // the previous sample of each
  const double* __restrict q0 = q - 1;
  for (std::uint32_t k = 0; k < count; ++k) {
    // For (i + jq)(i0 - jq0): re = i i0 + q q0 and im = q i0 - i q0. For example, z[k-1] = (1, 0)
    // and z[k] = (0, 1) give re 0 and im 1, a step of pi/2 times scale.
    const double re = i[k] * i0[k] + q[k] * q0[k];
    const double im = q[k] * i0[k] - i[k] * q0[k];
    out[k] = plat::FastAtan2(im, re) * scale;
  }
}

using RunFn = void (*)(const double*, const double*, std::uint32_t, double, double*);

[[gnu::target("avx2,fma")]] void RunAvx2(const double* i, const double* q, std::uint32_t count, double scale,
                                         double* out) {
  PhaseStepsLoop(i, q, count, scale, out);
}
[[gnu::target("avx512f")]] void RunAvx512(const double* i, const double* q, std::uint32_t count, double scale,
                                           double* out) {
  PhaseStepsLoop(i, q, count, scale, out);
}
void RunBaseline(const double* i, const double* q, std::uint32_t count, double scale, double* out) {
  PhaseStepsLoop(i, q, count, scale, out);
}

constexpr plat::KernelBuilds<RunFn> kBuilds{RunAvx2, RunBaseline, RunAvx512};

}  // namespace

void Dsp_PhaseSteps(const double* i, const double* q, std::uint32_t count, double scale, double* out) {
  // Picked once, on the first call (static initialisation is thread-safe), and reused by every
  // later call.
  static const RunFn run = kBuilds.Widest();
  run(i, q, count, scale, out);
}

bool Dsp_PhaseStepsOn(Dsp_Kernel kernel, const double* i, const double* q, std::uint32_t count, double scale,
                      double* out) {
  // For gives null when the processor lacks the kernel, and then nothing is written.
  const RunFn run = kBuilds.For(kernel);
  if (run == nullptr) return false;
  run(i, q, count, scale, out);
  return true;
}

}  // namespace opt
