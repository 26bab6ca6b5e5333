// The designed filter tables meet the responses they were designed to:
// channel filters, rate-conversion and AM level sets, the audio high- and
// low-pass sets and the frequency counter's interpolation set, each checked
// from its coefficients at its pass band, its edge and its stop band.
#include "signal_service/dsp_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace sheave {
namespace {

// One filter as numerator and denominator (a = {1} for an FIR).
struct Response {
  std::vector<double> b;
  std::vector<double> a;
};

// The channel FIRs are used with their taps scaled to a sum of 1.
Response Fir(std::span<const double> taps) {
  double sum = 0.0;
  for (double t : taps) sum += t;
  Response r{{}, {1.0}};
  for (double t : taps) r.b.push_back(t / sum);
  return r;
}

template <int N>
Response Iir(const FilterSetDesign<N>& d) {
  return Response{{d.b.begin(), d.b.end()}, {d.a.begin(), d.a.end()}};
}

double GainDb(const Response& r, double f, double fs) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
  const auto poly = [&](const std::vector<double>& c) {
    std::complex<double> acc = 0.0;
    for (auto it = c.rbegin(); it != c.rend(); ++it) acc = acc * z1 + *it;
    return acc;
  };
  return 20.0 * std::log10(std::abs(poly(r.b) / poly(r.a)));
}

TEST(DesignedTablesTest, ResponsesMeetTheirDesign) {
  struct Band {
    double f;
    double lo_db, hi_db;
  };
  struct Design {
    const char* name;
    std::vector<Response> sections;  // in a row: their gains in dB add
    double fs;
    std::vector<Band> bands;
  };
  const Design designs[] = {
      // Channel filters after the half-band stages: flat over the channel,
      // -6 dB at the cutoff, the neighbouring channel well down.
      {"fir 8330", {Fir(kChannelFir8330)}, 13000,
       {{0, -0.01, 0.01}, {3000, -0.6, 0.2}, {3750, -6.2, -5.8}, {5000, -200, -45}}},
      {"fir 10000", {Fir(kChannelFir10000)}, 13000, {{3500, -0.2, 0.2}, {4500, -6.2, -5.8}, {5500, -200, -50}}},
      {"fir 30000", {Fir(kChannelFir30000)}, 52000, {{12000, -0.7, 0.2}, {13500, -6.2, -5.8}, {16000, -200, -50}}},
      // Halving and doubling low-pass at the higher rate (fs 2 = Nyquist 1):
      // 0.1 dB ripple to 0.42, 50 dB down from 0.8; unity gain at DC, so
      // that five stages in a row keep the level.
      {"rate", {Iir(kRateLowpass)}, 2,
       {{0, -0.001, 0.001}, {0.2, -0.11, 0.11}, {0.4, -0.11, 0.11}, {0.8, -200, -49.5}, {1.0, -200, -49.5}}},
      // AM carrier level: the envelope's mean, nothing of the audio.
      {"am level", {Iir(kAmLevelLowpass)}, 48000, {{0, -0.001, 0.001}, {0.9, -3.1, -2.9}, {100, -200, -80}}},
      // Audio filter 1: high-pass 300 Hz (one order-8 filter split into two
      // sets), 50 Hz, 20 Hz.
      {"hp 300", {Iir(kHighpass300A), Iir(kHighpass300B)}, 48000,
       {{300, -3.1, -2.9}, {1000, -0.01, 0.01}, {400, -0.1, 0.01}, {100, -200, -70}}},
      {"hp 50", {Iir(kHighpass50)}, 48000, {{50, -3.1, -2.9}, {1000, -0.01, 0.01}, {10, -200, -50}}},
      {"hp 20", {Iir(kHighpass20)}, 48000, {{20, -3.1, -2.9}, {1000, -0.01, 0.01}}},
      // Audio filter 2: low-pass 3 kHz, 15 kHz, 20 kHz.
      {"lp 3k", {Iir(kLowpass3k)}, 48000, {{1000, -0.01, 0.01}, {3000, -3.1, -2.9}, {10000, -200, -45}}},
      {"lp 15k", {Iir(kLowpass15k)}, 48000, {{1000, -0.01, 0.01}, {15000, -3.1, -2.9}}},
      {"lp 20k", {Iir(kLowpass20k)}, 48000, {{1000, -0.01, 0.01}, {20000, -3.1, -2.9}}},
      // The counter's interpolation by 2: audio kept, the image at 96000 -
      // f removed.
      {"counter", {Iir(kCounterLowpass)}, 96000, {{5000, -0.01, 0.01}, {20000, -3.1, -2.9}, {40000, -200, -50}}},
  };
  for (const Design& d : designs) {
    for (const Band& b : d.bands) {
      SCOPED_TRACE(std::string(d.name) + " at " + std::to_string(b.f));
      double db = 0.0;
      for (const Response& r : d.sections) db += GainDb(r, b.f, d.fs);
      EXPECT_GE(db, b.lo_db);
      EXPECT_LE(db, b.hi_db);
    }
  }
}

}  // namespace
}  // namespace sheave
