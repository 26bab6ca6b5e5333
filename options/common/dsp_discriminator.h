// Frequency discriminator of a block of complex samples: the phase step from
// each sample to the next, arg(z[k] conj z[k-1]), scaled to the caller's unit
// of frequency. The steps are formed in the widest vectors the processor has
// (with the branch-free phase of fast_phase.h).
#pragma once

#include <cstdint>

#include "options/common/dsp_polyphase.h"

namespace opt {

// out[k] = arg(z[k] conj z[k-1]) x scale for k in [0, count), z[k] = (i[k],
// q[k]); z[-1], read at i[-1] and q[-1], is the last sample of the previous
// block.
void Dsp_PhaseSteps(const double* i, const double* q, std::uint32_t count, double scale, double* out);

// The same on a chosen kernel; false, with nothing written, when the
// processor lacks it.
bool Dsp_PhaseStepsOn(Dsp_Kernel kernel, const double* i, const double* q, std::uint32_t count, double scale,
                      double* out);

}  // namespace opt
