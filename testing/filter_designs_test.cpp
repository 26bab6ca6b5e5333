// Filter designs that two option libraries share by construction, checked
// side by side here, where a test may see both libraries (an option itself
// includes no other option's headers).
#include <gtest/gtest.h>

#include <cstddef>

#include "options/fsk4/fsk4_internal.h"
#include "options/p25/rx_prototype.h"

namespace {

// The receive resampler's prototype is P25's divided by 3 (unit gain at 0 Hz
// without the interpolation's factor).
TEST(SharedFilterDesigns, Fsk4ResamplerPrototypeIsP25sDividedByThree) {
  const auto& h = fsk4::RxPrototype();
  ASSERT_EQ(h.size(), p25::kRxPrototype.size());
  for (std::size_t k = 0; k < h.size(); ++k) ASSERT_NEAR(h[k], p25::kRxPrototype[k] / 3.0, 1e-16) << k;
}

}  // namespace
