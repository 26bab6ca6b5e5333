// The simulation's RF loop-back: its settings text, and what the receive
// side hears of the transmitted pairs: rate, delay, attenuation and noise.
#include "signal_service/sim_loopback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace sheave {
namespace {

TEST(SimLoopBack, SettingsText) {
  struct Case {
    const char* text;
    bool on;
    double delay, attenuation, noise;
  };
  const Case cases[] = {
      {"1.5,20,30", true, 1.5, 20.0, 30.0},
      {" 0 , 0 , 0 ", true, 0.0, 0.0, 0.0},
      {nullptr, false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"1,2", false, 0, 0, 0},
      {"1,2,3,4", false, 0, 0, 0},
      {"-1,2,3", false, 0, 0, 0},
      {"1,x,3", false, 0, 0, 0},
      {"1,,3", false, 0, 0, 0},
      {"nan,1,1", false, 0, 0, 0},
      {"3000,1,1", false, 0, 0, 0},  // longer than the loop holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    const auto s = SimLoopBackFromText(c.text);
    ASSERT_EQ(s.has_value(), c.on);
    if (!c.on) continue;
    EXPECT_DOUBLE_EQ(s->delay_ms, c.delay);
    EXPECT_DOUBLE_EQ(s->attenuation_db, c.attenuation);
    EXPECT_DOUBLE_EQ(s->noise_rms, c.noise);
  }
}

// A step transmitted at pair 480 (10 ms at 48,000 per second) is heard at
// 2.5 ms + 10 ms at 208,000 per second, at the attenuated level; a tone
// keeps its frequency; pairs not yet transmitted add nothing.
TEST(SimLoopBack, TransmittedPairsAreHeardDelayedAndAttenuated) {
  SimLoopBack loop;
  loop.Configure(SimLoopBackFromText("2.5,6.0206,0"));
  std::vector<IqPair> tx(9600);
  for (std::size_t k = 480; k < tx.size(); ++k) tx[k] = IqPair{20000, -8000};
  loop.PushTransmitted(tx.data(), 4800);
  loop.PushTransmitted(tx.data() + 4800, 4800);
  std::vector<IqPair> rx(50000, IqPair{100, 0});
  const std::uint32_t looped = loop.MixInto(rx.data(), static_cast<std::uint32_t>(rx.size()));
  EXPECT_NEAR(looped, 520 + 9600 * 208 / 48, 4);
  std::size_t first = 0;
  while (first < rx.size() && rx[first].I < 5100) ++first;
  // The cubic interpolation adds its own lag of one and a half transmitted pairs.
  EXPECT_NEAR(static_cast<double>(first), 520 + 2080 + 6.5, 2);
  EXPECT_NEAR(rx[first + 100].I, 100 + 10000, 3);
  EXPECT_NEAR(rx[first + 100].Q, -4000, 3);
  EXPECT_EQ(rx[looped + 10].I, 100);  // beyond what was sent: the receive samples alone
  EXPECT_EQ(loop.MixInto(rx.data(), 10), 0u);

  loop.Configure(SimLoopBackFromText("0,0,0"));
  constexpr double kPi = 3.141592653589793;
  std::vector<IqPair> tone(4800);
  for (std::size_t k = 0; k < tone.size(); ++k) {
    const double w = 2 * kPi * 5000.0 * static_cast<double>(k) / 48000.0;
    tone[k] = IqPair{static_cast<std::int16_t>(std::lround(12000 * std::cos(w))),
                     static_cast<std::int16_t>(std::lround(12000 * std::sin(w)))};
  }
  loop.PushTransmitted(tone.data(), 4800);
  std::vector<IqPair> heard(20000);
  ASSERT_GE(loop.MixInto(heard.data(), 20000), 20000u);
  std::complex<double> at_tone = 0.0, off_tone = 0.0;
  for (std::size_t k = 100; k < heard.size(); ++k) {
    const std::complex<double> v(heard[k].I, heard[k].Q);
    at_tone += v * std::polar(1.0, -2 * kPi * 5000.0 * static_cast<double>(k) / 208000.0);
    off_tone += v * std::polar(1.0, -2 * kPi * 6000.0 * static_cast<double>(k) / 208000.0);
  }
  EXPECT_NEAR(std::abs(at_tone) / 19900.0, 12000.0, 120.0);
  EXPECT_LT(std::abs(off_tone) / 19900.0, 120.0);
}

// The delay holds whichever side runs late. The receive side reads 3,000
// places before anything is transmitted: the pairs transmitted for the
// places it has read are dropped, and a step at transmitted pair 960 is
// heard at 2.5 ms + 20 ms as before, not 3,000 places later. A transmit side
// that runs ahead is heard at its own places too.
TEST(SimLoopBack, TheDelayHoldsWhenTheReceiveSideRunsAhead) {
  SimLoopBack loop;
  loop.Configure(SimLoopBackFromText("2.5,0,0"));
  std::vector<IqPair> early(3000);
  EXPECT_EQ(loop.MixInto(early.data(), 3000), 520u) << "the delay's silence only";
  std::vector<IqPair> tx(4800);
  for (std::size_t k = 960; k < tx.size(); ++k) tx[k] = IqPair{10000, 0};
  loop.PushTransmitted(tx.data(), 4800);
  std::vector<IqPair> rx(20000);
  const std::uint32_t looped = loop.MixInto(rx.data(), static_cast<std::uint32_t>(rx.size()));
  EXPECT_NEAR(looped, 520 + 4800 * 208 / 48 - 3000, 4) << "the places already read are not heard again";
  std::size_t first = 0;
  while (first < rx.size() && rx[first].I < 5000) ++first;
  EXPECT_NEAR(static_cast<double>(3000 + first), 520 + 4160 + 6.5, 2);

  // Transmitted well ahead of the receive side (the second transmission's
  // first places are already read): each step is heard at its place.
  loop.PushTransmitted(tx.data(), 4800);
  loop.PushTransmitted(tx.data(), 4800);
  std::size_t at = 3000 + rx.size(), heard = 0;
  for (int block = 0; block < 4; ++block) {
    std::fill(rx.begin(), rx.end(), IqPair{});
    loop.MixInto(rx.data(), static_cast<std::uint32_t>(rx.size()));
    for (std::size_t k = 1; k < rx.size(); ++k) {
      if (rx[k].I >= 5000 && rx[k - 1].I < 5000) {
        const std::size_t transmitted = 520 + 20800 * (1 + heard) + 4160 + 6;  // of the 2nd and 3rd step
        EXPECT_NEAR(static_cast<double>(at + k), static_cast<double>(transmitted), 2) << "step " << heard;
        ++heard;
      }
    }
    at += rx.size();
  }
  EXPECT_EQ(heard, 2u);
}

TEST(SimLoopBack, NoiseOfTheSetRms) {
  SimLoopBack loop;
  loop.Configure(SimLoopBackFromText("0,0,50"));
  std::vector<IqPair> rx(40000);
  EXPECT_EQ(loop.MixInto(rx.data(), static_cast<std::uint32_t>(rx.size())), 0u);
  double power = 0.0;
  for (const IqPair& p : rx) power += double(p.I) * p.I + double(p.Q) * p.Q;
  EXPECT_NEAR(std::sqrt(power / (2.0 * rx.size())), 50.0, 2.0);
  loop.Configure(std::nullopt);
  EXPECT_FALSE(loop.On());
  IqPair same{7, 8};
  EXPECT_EQ(loop.MixInto(&same, 1), 0u);
  EXPECT_EQ(same.I, 7);
}

}  // namespace
}  // namespace sheave
