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
  loop.PushTransmitted(tx.data(), 4800, SimFollow::kTakesItsLead, 0.0);
  loop.PushTransmitted(tx.data() + 4800, 4800, SimFollow::kKeepsItsLead, 20800.0);
  std::vector<IqPair> rx(50000, IqPair{100, 0});
  const std::uint32_t looped = loop.MixInto(rx.data(), static_cast<std::uint32_t>(rx.size()), {});
  EXPECT_NEAR(looped, 520 + 9600 * 208 / 48, 4);
  std::size_t first = 0;
  while (first < rx.size() && rx[first].I < 5100) ++first;
  // The cubic interpolation adds its own lag of one and a half transmitted pairs.
  EXPECT_NEAR(static_cast<double>(first), 520 + 2080 + 6.5, 2);
  EXPECT_NEAR(rx[first + 100].I, 100 + 10000, 3);
  EXPECT_NEAR(rx[first + 100].Q, -4000, 3);
  EXPECT_EQ(rx[looped + 10].I, 100);  // beyond what was sent: the receive samples alone
  EXPECT_EQ(loop.MixInto(rx.data(), 10, {SimReceive::kPlaysOn, 50000}), 0u);

  loop.Configure(SimLoopBackFromText("0,0,0"));
  constexpr double kPi = 3.141592653589793;
  std::vector<IqPair> tone(4800);
  for (std::size_t k = 0; k < tone.size(); ++k) {
    const double w = 2 * kPi * 5000.0 * static_cast<double>(k) / 48000.0;
    tone[k] = IqPair{static_cast<std::int16_t>(std::lround(12000 * std::cos(w))),
                     static_cast<std::int16_t>(std::lround(12000 * std::sin(w)))};
  }
  loop.PushTransmitted(tone.data(), 4800, SimFollow::kTakesItsLead, 0.0);
  std::vector<IqPair> heard(20000);
  ASSERT_GE(loop.MixInto(heard.data(), 20000, {}), 20000u);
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
  loop.PushTransmitted(tx.data(), 240, SimFollow::kTakesItsLead, 0.0);
  std::vector<IqPair> early(3000);
  EXPECT_EQ(loop.MixInto(early.data(), 3000, {}), 1560u) << "the delay's silence and the first pairs";
  loop.PushTransmitted(tx.data() + 240, 4560, SimFollow::kKeepsItsLead, 1040.0);
  std::vector<IqPair> rx(20000);
  const std::uint32_t looped = loop.MixInto(rx.data(), static_cast<std::uint32_t>(rx.size()), {SimReceive::kPlaysOn, 3000});
  EXPECT_NEAR(looped, 520 + 4800 * 208 / 48 - 3000, 4) << "the places already read are not heard again";
  std::size_t first = 0;
  while (first < rx.size() && rx[first].I < 5000) ++first;
  EXPECT_NEAR(static_cast<double>(3000 + first), 520 + 4160 + 6.5, 2);

  // Transmitted well ahead of the receive side (the second transmission's
  // first places are already read): each step is heard at its place.
  loop.PushTransmitted(tx.data(), 4800, SimFollow::kKeepsItsLead, 20800.0);
  loop.PushTransmitted(tx.data(), 4800, SimFollow::kKeepsItsLead, 41600.0);
  std::size_t at = 3000 + rx.size(), heard = 0;
  for (int block = 0; block < 4; ++block) {
    std::fill(rx.begin(), rx.end(), IqPair{});
    loop.MixInto(rx.data(), static_cast<std::uint32_t>(rx.size()), {SimReceive::kPlaysOn, at});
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

// A transmission goes on the air where the stream clock placed it, however
// the receive thread stands when its pairs arrive: at the clock's place when
// the receive side has not mixed the block the clock already counted, and
// at the receive side's place (late, but whole) when it read on since the
// clock answered.
TEST(SimLoopBack, ATransmissionStartsWhereTheClockPlacedItOrLater) {
  const struct {
    const char* name;
    double air_place;
    std::uint64_t read_before;  // places the receive side read before the pairs arrive
    std::uint64_t first_heard;  // without the interpolation's lag
  } kCases[] = {
      {"the clock ahead of the receive side", 5120.0, 0, 5120 + 520},
      {"the receive side ahead of the clock", 0.0, 5120, 5120 + 520},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SimLoopBack loop;
    loop.Configure(SimLoopBackFromText("2.5,0,0"));
    std::vector<IqPair> rx(c.read_before);
    loop.MixInto(rx.data(), static_cast<std::uint32_t>(rx.size()), {SimReceive::kPlaysAgain, 0});
    const std::vector<IqPair> tx(4800, IqPair{10000, 0});
    loop.PushTransmitted(tx.data(), 4800, SimFollow::kTakesItsLead, c.air_place);
    rx.assign(40000, IqPair{});
    loop.MixInto(rx.data(), 40000, {SimReceive::kPlaysOn, c.read_before});
    std::size_t first = 0, loud = 0;
    while (first < rx.size() && rx[first].I < 5000) ++first;
    for (const IqPair& p : rx) loud += p.I >= 5000 ? 1 : 0;
    EXPECT_NEAR(static_cast<double>(c.read_before + first), static_cast<double>(c.first_heard) + 6.5, 2);
    EXPECT_NEAR(static_cast<double>(loud), 4800 * 208.0 / 48.0, 8) << "every pair heard";
  }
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
  static constexpr double kTransmitBlockMs = kTransmitBlock * 1000.0 / 48000.0;

  TwoStreams(const char* loop_settings, std::optional<double> lead_ms) {
    loop_.Configure(SimLoopBackFromText(loop_settings));
    clock_.SetLead(lead_ms);
  }

  // Runs until `until_ms` with the receive stream playing or not and the
  // transmit thread as given; its blocks hold `level`.
  void RunTo(std::int32_t until_ms, bool receiving, Transmit transmit, std::int16_t level) {
    if (!receiving_ && receiving) receive_due_ = now_;
    receiving_ = receiving;
    for (; now_ < until_ms; ++now_) {
      Receive();
      if (transmit == Transmit::kIdle) {
        clock_.TransmitIdle();
        transmit_due_ = now_;
      } else if (now_ >= transmit_due_) {
        SendBlock(transmit, level);
      }
    }
  }

  // The transmit thread wakes `late_ms` after its time, as on a busy machine.
  void WakeLate(std::int32_t late_ms) { late_ms_ = late_ms; }
  // The next block of I/Q pairs sent holds the marker level.
  void Mark() { mark_ = true; }
  struct Marked {
    std::uint64_t sent_at;   // the receive stream's place when it was sent
    std::uint64_t block;     // its number among the I/Q blocks sent
  };
  const std::vector<Marked>& marked() const { return marked_; }
  std::uint64_t read() const { return read_; }
  const std::vector<std::int16_t>& heard() const { return heard_; }
  // The first place read at or after `from` at the marker's level (within
  // half of it), and the level heard 20 places later.
  std::optional<std::pair<std::uint64_t, std::int16_t>> MarkerHeard(std::uint64_t from) const {
    for (std::uint64_t at = from; at + 20 < heard_.size(); ++at) {
      if (heard_[at] >= kMarker / 2 && heard_[at] < kMarker * 3 / 2) return std::make_pair(at, heard_[at + 20]);
    }
    return std::nullopt;
  }
  static constexpr std::int16_t kMarker = 10000;

 private:
  // Reads one block as the receive chain does: the clock, then the loop.
  void Receive() {
    if (!receiving_ || now_ < receive_due_ || clock_.ReceiveSleep(kReceiveBlock, now_) > 0) return;
    std::vector<IqPair> block(kReceiveBlock);
    loop_.MixInto(block.data(), kReceiveBlock, clock_.Received(kReceiveBlock, now_));
    for (const IqPair& p : block) heard_.push_back(p.I);
    read_ += kReceiveBlock;
    receive_due_ += kReceiveBlock * 1000.0 / 208000.0;
  }

  // Sends one block as the transmit chain does.
  void SendBlock(Transmit transmit, std::int16_t level) {
    transmit_ms_ += kTransmitBlockMs;
    std::uint32_t sleep = 0;
    const SimBlock held = transmit == Transmit::kIq ? SimBlock::kIqPairs : SimBlock::kOther;
    const SimFollow follow = clock_.TransmitSleep(transmit_ms_, kTransmitBlockMs, held, now_, sleep);
    if (transmit == Transmit::kIq) {
      std::vector<IqPair> block(kTransmitBlock, IqPair{mark_ ? kMarker : level, 0});
      if (mark_) marked_.push_back({read_, iq_blocks_});
      loop_.PushTransmitted(block.data(), kTransmitBlock, follow, clock_.AirPlace());
      mark_ = false;
      ++iq_blocks_;
    }
    // Following the receive stream it sleeps as told; pacing itself, a
    // block's time. Then the thread's own millisecond, and its lateness.
    transmit_due_ = (follow == SimFollow::kPacesItself ? now_ + kTransmitBlockMs : now_ + sleep) + 1 + late_ms_;
  }

  SimStreamClock clock_;
  SimLoopBack loop_;
  std::int32_t now_ = 1000;
  std::int32_t late_ms_ = 0;
  bool receiving_ = false, mark_ = false;
  double receive_due_ = 0.0, transmit_due_ = 0.0, transmit_ms_ = 0.0;
  std::uint64_t read_ = 0, iq_blocks_ = 0;
  std::vector<std::int16_t> heard_;
  std::vector<Marked> marked_;
};

// One order of the streams: three seconds of the first phase, then the
// pause (if any), then the new transmission with both streams running.
struct Order {
  const char* name;
  bool receiving;  // in the first phase
  TwoStreams::Transmit transmit;
  std::int32_t pause_ms;
  bool receiving_in_pause;
  TwoStreams::Transmit transmit_in_pause;
  std::int32_t transmit_late_ms = 0;  // throughout
};

void ExpectHeardAsOnACable(const Order& c, std::optional<double> lead) {
  using T = TwoStreams::Transmit;
  constexpr std::int16_t kEarlier = 20000;  // what was sent before the change
  constexpr std::int16_t kSteady = 4000;    // the new transmission between its marked blocks
  constexpr double kDelayPlaces = 208.0 + 6.5;
  constexpr double kPlacesPerPair = 208000.0 / 48000.0;
  TwoStreams streams("1,0,0", lead);
  streams.WakeLate(c.transmit_late_ms);
  streams.RunTo(4000, c.receiving, c.transmit, kEarlier);
  streams.RunTo(4000 + c.pause_ms, c.receiving_in_pause, c.transmit_in_pause, kEarlier);
  const std::uint64_t change = streams.read();
  streams.Mark();
  streams.RunTo(4000 + c.pause_ms + 3000, true, T::kIq, kSteady);
  streams.Mark();
  streams.RunTo(4000 + c.pause_ms + 4500, true, T::kIq, kSteady);
  const auto first = streams.MarkerHeard(change);
  ASSERT_EQ(streams.marked().size(), 2u);
  ASSERT_TRUE(first.has_value()) << "the transmission is not heard";
  const auto later = streams.MarkerHeard(first->first + 14000);
  ASSERT_TRUE(later.has_value()) << "the later block is not heard";
  const TwoStreams::Marked& sent_first = streams.marked()[0];
  const TwoStreams::Marked& sent_later = streams.marked()[1];

  EXPECT_NEAR(static_cast<double>(first->first), static_cast<double>(sent_first.sent_at) + kDelayPlaces, 2);
  EXPECT_NEAR(first->second, TwoStreams::kMarker, 50) << "what was heard is the first marked block";
  // The later block at its place in the transmission...
  const double pairs_between = static_cast<double>(sent_later.block - sent_first.block) * TwoStreams::kTransmitBlock;
  EXPECT_NEAR(static_cast<double>(later->first), static_cast<double>(first->first) + pairs_between * kPlacesPerPair, 2);
  EXPECT_NEAR(later->second, TwoStreams::kMarker, 50) << "what was heard is the later marked block";
  // ...which is at most the lead, the delay and a block after it was sent.
  const double lead_ms = lead.value_or(TwoStreams::kTransmitBlockMs);
  const double after_sent = static_cast<double>(later->first) - static_cast<double>(sent_later.sent_at);
  EXPECT_GE(after_sent, kDelayPlaces - 2);
  EXPECT_LE(after_sent, (lead_ms + TwoStreams::kTransmitBlockMs) * 208.0 + kDelayPlaces + 2);
  // Without a gap between them, and nothing older after the new start.
  const std::vector<std::int16_t>& heard = streams.heard();
  std::uint64_t gaps = 0;
  for (std::uint64_t at = first->first; at < later->first; ++at) gaps += heard[at] < kSteady / 2 ? 1 : 0;
  EXPECT_EQ(gaps, 0u) << "places of the transmission heard silent";
  const bool receive_stopped = c.pause_ms >= 1000 && !c.receiving_in_pause;
  std::uint64_t old = 0;
  for (std::uint64_t at = receive_stopped ? change : first->first; at < heard.size(); ++at) {
    old += heard[at] > (kEarlier + TwoStreams::kMarker) / 2 ? 1 : 0;
  }
  EXPECT_EQ(old, 0u) << "places heard holding what was sent before the change";
}

// As on a cable, whichever stream started first, stopped or idled, with the
// transmit stream's lead as it comes (one block) and with a lead set (the
// lowest the setting takes, a card's 333 ms and the highest): a
// transmission that starts after the change is heard from its first pair
// on, the delay (1 ms, 208 places) and the interpolation's lag (6.5 places)
// after the receive stream's place when that pair was sent; its pairs
// follow without a gap, so a block sent three seconds later is heard where
// its place in the transmission puts it, and that is at most the lead, the
// delay and a block after it was sent. Nothing of what was sent before the
// change is heard after the new transmission starts, nor, where the receive
// stream stopped for over a second, after the change. A transmit thread
// that wakes late lets the receive stream read on 60 ms beyond its lead:
// no lead the setting takes loses a place to it.
TEST(SimLoopBack, ATransmissionIsHeardTheDelayAfterItWasSentWhicheverStreamRanFirst) {
  using T = TwoStreams::Transmit;
  const Order kOrders[] = {
      {"the receive stream first by seconds", true, T::kIdle, 0, true, T::kIdle},
      {"the transmit stream first by seconds", false, T::kIq, 0, false, T::kIq},
      {"a transmit pause of two seconds, then on", true, T::kIq, 2000, true, T::kIdle},
      {"a transmit pause of 300 ms, then on", true, T::kIq, 300, true, T::kIdle},
      {"two seconds of blocks not of I/Q pairs, then I/Q pairs", true, T::kIq, 2000, true, T::kNotIq},
      {"a receive pause of two seconds, then on", true, T::kIq, 2000, false, T::kIq},
      {"both streams stopped for two seconds, then on", true, T::kIq, 2000, false, T::kIdle},
      {"the receive stream first, the transmit thread woken 40 ms late", true, T::kIdle, 0, true, T::kIdle, 40},
  };
  const std::optional<double> kLeads[] = {std::nullopt, kSimTxLeadLowestMs, 333.0, kSimTxLeadHighestMs};
  for (const std::optional<double> lead : kLeads) {
    for (const Order& c : kOrders) {
      ::testing::Message trace;
      trace << c.name << ", lead ";
      if (lead) trace << *lead << " ms";
      else trace << "as it comes";
      SCOPED_TRACE(trace);
      ExpectHeardAsOnACable(c, lead);
    }
  }
}

TEST(SimLoopBack, NoiseOfTheSetRms) {
  SimLoopBack loop;
  loop.Configure(SimLoopBackFromText("0,0,50"));
  std::vector<IqPair> rx(40000);
  EXPECT_EQ(loop.MixInto(rx.data(), static_cast<std::uint32_t>(rx.size()), {}), 0u);
  double power = 0.0;
  for (const IqPair& p : rx) power += double(p.I) * p.I + double(p.Q) * p.Q;
  EXPECT_NEAR(std::sqrt(power / (2.0 * rx.size())), 50.0, 2.0);
  loop.Configure(std::nullopt);
  EXPECT_FALSE(loop.On());
  IqPair same{7, 8};
  EXPECT_EQ(loop.MixInto(&same, 1, {}), 0u);
  EXPECT_EQ(same.I, 7);
}

}  // namespace
}  // namespace sheave
