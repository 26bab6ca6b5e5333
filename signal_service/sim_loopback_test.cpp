// The simulation's RF loop-back: its settings text, and what the receive
// side hears of the transmitted pairs: rate, delay, attenuation and noise.
#include "signal_service/sim_loopback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <optional>
#include <utility>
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
  loop.PushTransmitted(tx.data(), 4800, SimFollow::kTakesItsLead);
  loop.PushTransmitted(tx.data() + 4800, 4800, SimFollow::kKeepsItsLead);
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
  loop.PushTransmitted(tone.data(), 4800, SimFollow::kTakesItsLead);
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

// The delay holds whichever side runs late while both run. A transmission
// starts with 240 pairs (5 ms, heard at places 520 to 1560); the receive
// side then reads 3,000 places, ahead of what was transmitted: the pairs
// transmitted next for the places it has read are dropped, and a step at
// transmitted pair 960 is heard at 2.5 ms + 20 ms as before, not later. A
// transmit side that runs ahead is heard at its own places too.
TEST(SimLoopBack, TheDelayHoldsWhenTheReceiveSideRunsAhead) {
  SimLoopBack loop;
  loop.Configure(SimLoopBackFromText("2.5,0,0"));
  std::vector<IqPair> tx(4800);
  for (std::size_t k = 960; k < tx.size(); ++k) tx[k] = IqPair{10000, 0};
  loop.PushTransmitted(tx.data(), 240, SimFollow::kTakesItsLead);
  std::vector<IqPair> early(3000);
  EXPECT_EQ(loop.MixInto(early.data(), 3000), 1560u) << "the delay's silence and the first pairs";
  loop.PushTransmitted(tx.data() + 240, 4560, SimFollow::kKeepsItsLead);
  std::vector<IqPair> rx(20000);
  const std::uint32_t looped = loop.MixInto(rx.data(), static_cast<std::uint32_t>(rx.size()));
  EXPECT_NEAR(looped, 520 + 4800 * 208 / 48 - 3000, 4) << "the places already read are not heard again";
  std::size_t first = 0;
  while (first < rx.size() && rx[first].I < 5000) ++first;
  EXPECT_NEAR(static_cast<double>(3000 + first), 520 + 4160 + 6.5, 2);

  // Transmitted well ahead of the receive side (the second transmission's
  // first places are already read): each step is heard at its place.
  loop.PushTransmitted(tx.data(), 4800, SimFollow::kKeepsItsLead);
  loop.PushTransmitted(tx.data(), 4800, SimFollow::kKeepsItsLead);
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

// The two streams as the service runs them, on one clock a test moves a
// millisecond at a time: the receive stream reads blocks of 5,120 pairs
// (24.6 ms) at 208,000 a second unless the stream clock holds it, and tells
// the clock; the transmit thread sends blocks of 3,200 I/Q pairs (66.7 ms)
// as the clock lets it, or idles, or sends blocks not of I/Q pairs; the
// loop hears what it sends.
class TwoStreams {
 public:
  enum class Transmit { kIdle, kIq, kNotIq };
  static constexpr std::uint32_t kReceiveBlock = 5120;
  static constexpr std::uint32_t kTransmitBlock = 3200;

  explicit TwoStreams(const char* loop_settings) { loop_.Configure(SimLoopBackFromText(loop_settings)); }

  // Runs until `until_ms` with the receive stream playing or not and the
  // transmit thread as given; its blocks hold `level`.
  void RunTo(std::int32_t until_ms, bool receiving, Transmit transmit, std::int16_t level = 0) {
    if (!receiving_ && receiving) receive_due_ = now_;
    receiving_ = receiving;
    for (; now_ < until_ms; ++now_) {
      Receive();
      if (transmit == Transmit::kIdle) {
        clock_.TransmitIdle();
        loop_.TransmitPaused();
        transmit_due_ = now_;
      } else if (now_ >= transmit_due_) {
        SendBlock(transmit, level);
      }
    }
  }

  // The next block of I/Q pairs sent holds the marker level: the receive
  // place when it is sent is kept.
  void Mark() { mark_ = true; }
  std::uint64_t read() const { return read_; }
  const std::optional<std::uint64_t>& marked_sent_at() const { return marked_sent_at_; }
  // The first place read at or after `from` at half the marker's level or
  // more, and the level heard 20 places later.
  std::optional<std::pair<std::uint64_t, std::int16_t>> MarkerHeard(std::uint64_t from) const {
    for (std::uint64_t at = from; at + 20 < heard_.size(); ++at) {
      if (heard_[at] >= kMarker / 2) return std::make_pair(at, heard_[at + 20]);
    }
    return std::nullopt;
  }
  static constexpr std::int16_t kMarker = 10000;

 private:
  void Receive() {
    if (!receiving_ || now_ < receive_due_ || clock_.ReceiveSleep(kReceiveBlock, now_) > 0) return;
    std::vector<IqPair> block(kReceiveBlock);
    loop_.MixInto(block.data(), kReceiveBlock);
    for (const IqPair& p : block) heard_.push_back(p.I);
    read_ += kReceiveBlock;
    clock_.Received(kReceiveBlock, now_);
    receive_due_ += kReceiveBlock * 1000.0 / 208000.0;
  }

  // Sends one block as the transmit chain does.
  void SendBlock(Transmit transmit, std::int16_t level) {
    transmit_ms_ += kTransmitBlock * 1000.0 / 48000.0;
    std::uint32_t sleep = 0;
    const SimFollow follow = clock_.TransmitSleep(transmit_ms_, now_, sleep);
    if (transmit == Transmit::kNotIq) {
      loop_.TransmitPaused();
    } else {
      std::vector<IqPair> block(kTransmitBlock, IqPair{mark_ ? kMarker : level, 0});
      if (mark_) marked_sent_at_ = read_;
      loop_.PushTransmitted(block.data(), kTransmitBlock, follow);
      mark_ = false;
    }
    // Following the receive stream it sleeps as told; pacing itself, a
    // block's time. Then the thread's own millisecond.
    transmit_due_ = (follow == SimFollow::kPacesItself ? now_ + kTransmitBlock * 1000.0 / 48000.0 : now_ + sleep) + 1;
  }

  SimStreamClock clock_;
  SimLoopBack loop_;
  std::int32_t now_ = 1000;
  bool receiving_ = false, mark_ = false;
  double receive_due_ = 0.0, transmit_due_ = 0.0, transmit_ms_ = 0.0;
  std::uint64_t read_ = 0;
  std::vector<std::int16_t> heard_;
  std::optional<std::uint64_t> marked_sent_at_;
};

// As on a cable, whichever stream started first or idled: a transmission
// that starts or resumes after the receive stream read on without it is
// heard from its first pair on, the delay (1 ms, 208 places) and the
// interpolation's lag (6.5 places) after the receive stream's place when
// that pair was sent; what was sent while no receive stream played is not
// heard when one plays again.
TEST(SimLoopBack, ATransmissionIsHeardTheDelayAfterItWasSentWhicheverStreamRanFirst) {
  using T = TwoStreams::Transmit;
  constexpr std::int16_t kEarlier = 20000;  // what was sent before the change
  // Three seconds of the first phase, then the pause (if any), then the
  // marked transmission with both streams running.
  const struct Case {
    const char* name;
    bool receiving;  // in the first phase
    T transmit;
    std::int32_t pause_ms;
    bool receiving_in_pause;
    T transmit_in_pause;
  } kCases[] = {
      {"the receive stream first by seconds", true, T::kIdle, 0, true, T::kIdle},
      {"the transmit stream first by seconds", false, T::kIq, 0, false, T::kIq},
      {"a transmit pause of two seconds, then on", true, T::kIq, 2000, true, T::kIdle},
      {"a transmit pause of 300 ms, then on", true, T::kIq, 300, true, T::kIdle},
      {"two seconds of blocks not of I/Q pairs, then I/Q pairs", true, T::kIq, 2000, true, T::kNotIq},
      {"a receive pause of two seconds, then on", true, T::kIq, 2000, false, T::kIq},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TwoStreams streams("1,0,0");
    streams.RunTo(4000, c.receiving, c.transmit, kEarlier);
    streams.RunTo(4000 + c.pause_ms, c.receiving_in_pause, c.transmit_in_pause, kEarlier);
    const std::uint64_t change = streams.read();
    streams.Mark();
    streams.RunTo(4000 + c.pause_ms + 2000, true, T::kIq);
    const auto heard = streams.MarkerHeard(change);
    if (!streams.marked_sent_at() || !heard) {
      ADD_FAILURE() << "the transmission is not heard";
      continue;
    }
    EXPECT_NEAR(static_cast<double>(heard->first), static_cast<double>(*streams.marked_sent_at() + 208) + 6.5, 2);
    EXPECT_NEAR(heard->second, TwoStreams::kMarker, 50) << "what was heard is the marked block";
  }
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
