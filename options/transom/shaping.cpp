/*
 * Computes pulse-shaping taps and holds a fixed generator filter table. RootRaisedCosine samples
 * the root-raised-cosine impulse response at symbol-unit times around the centre tap and scales
 * the result to unit tap sum; kShaping16k is a fixed 67-tap table.
 */
#include "options/transom/shaping.h"

#include <cmath>
#include <numbers>
#include <numeric>

namespace transom {

std::vector<double> RootRaisedCosine(int taps, double beta, double samples_per_symbol) {
  constexpr double pi = std::numbers::pi;
  std::vector<double> h(static_cast<std::size_t>(taps));
  // For an even tap count the centre falls halfway between two taps. With 209 taps at 13 samples
  // per symbol the centre is 104, so t runs from -8 to 8 symbols.
  const double centre = (taps - 1) / 2.0;
  for (int k = 0; k < taps; ++k) {
    const double t = (k - centre) / samples_per_symbol;
    double v;
    // At t = 0 the general formula is 0/0, so its limit is used instead.
    if (std::fabs(t) < 1e-12) {
      v = 1.0 - beta + 4.0 * beta / pi;
    } else if (std::fabs(std::fabs(t) - 1.0 / (4.0 * beta)) < 1e-9) {
      v = beta / std::numbers::sqrt2 *
          ((1.0 + 2.0 / pi) * std::sin(pi / (4.0 * beta)) + (1.0 - 2.0 / pi) * std::cos(pi / (4.0 * beta)));
    } else {
      const double x = 4.0 * beta * t;
      v = (std::sin(pi * t * (1.0 - beta)) + x * std::cos(pi * t * (1.0 + beta))) / (pi * t * (1.0 - x * x));
    }
    h[static_cast<std::size_t>(k)] = v;
  }
  // Dividing by the tap sum gives the filter a DC gain of 1.
  const double sum = std::accumulate(h.begin(), h.end(), 0.0);
  for (double& v : h) v /= sum;
  return h;
}

const std::array<double, 67> kShaping16k = {
    -8.688633e-08, 3.314716e-06,  -2.963542e-05, -7.577533e-05, 0.001071995,   0.0003907571,  -0.0011528,
    -0.0007483175, 0.001234738,   0.001469864,   -0.0008415176, -0.00205258,   0.0001299804,  0.002235745,
    0.000312957,   -0.002807143,  -0.001225547,  0.003633553,   0.00359515,    -0.002867637,  -0.005784696,
    0.001010088,   0.006827921,   -0.001088731,  -0.01243855,   -0.002358073,  0.0262456,     0.02852696,
    -0.02665285,   -0.08885765,   -0.04869315,   0.1429631,     0.3880926,     0.5067377,     0.4051758,
    0.1680963,     -0.02715036,   -0.07768764,   -0.02502581,   0.0259782,     0.02427733,    -0.002350273,
    -0.01155277,   -0.0005860703, 0.006753277,   0.0008211546,  -0.005810971,  -0.002839178,  0.003537946,
    0.003548221,   -0.001221346,  -0.002725715,  0.0003673958,  0.002221815,   0.0001002714,  -0.002052561,
    -0.0008322727, 0.001455246,   0.001209799,   -0.0007486237, -0.001128407,  0.0003804581,  0.001046772,
    -8.444519e-05, -9.187414e-06, 3.042413e-05,  -2.094027e-06};

}  // namespace transom
