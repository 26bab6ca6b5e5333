// What the receive and transmit chains share: the clock pacing of simulated
// streams and the rate warning.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace sheave {

// Clock pacing of a simulated stream: the blocks leave, on average, at the
// nominal rate however long their processing takes.
struct PacingRecord {
  bool started = false;          // a clock reading has been taken
  std::int32_t last_ms = 0;      // the last clock reading
  double smoothed_ms = 0.0;      // smoothed block duration
  double measured_rate = 0.0;    // pairs per ms (printed as ksps)
  double carry_ms = 0.0;         // sleep time carried to the next block
};

// One pacing step at clock reading `now_ms` for a block of `count` pairs at
// `rate` pairs per second; answers the ms to sleep (truncated).
//   d = 0.01 x elapsed + 0.99 x (count / measured rate); measured = count / d;
//   s = count / rate x 1000 - d + previous s, at least 0, kept as the carry.
// The first block has no elapsed time to measure: the smoothed duration and
// the carried sleep start at the nominal block time (as if processing took no
// time) instead of the time since the clock's origin, which would let the
// stream run unpaced for about a thousand blocks. A block of no pairs (a
// playback file's end) answers 0 and leaves the record as it was.
std::uint32_t PacingStep(PacingRecord& record, double rate, std::uint32_t count, std::int32_t now_ms);

// PacingStep on the service clock, then the sleep. Answers the ms slept.
std::uint32_t PaceToRate(PacingRecord& record, double rate, std::uint32_t count);

// The simulated card's one clock. On the card one clock drives the receive
// and the transmit stream, so a library that numbers its uplink slots from
// its own downlink keeps them in step; each simulated stream paced on its
// own drops the time it loses under load, and the two drift apart (the
// downlink generated behind the uplink it answers). The transmit stream
// therefore follows the receive stream's time while that one runs.
//
// One rule places the transmit stream on the receive stream's time, and the
// RF loop-back (sim_loopback.h) hears it by the same rule: when the
// transmit stream takes its lead (its first block while the receive stream
// plays, and again after either stream stopped, after it fell a second
// behind, and with its first I/Q pairs after other blocks), the block just
// read goes on the air at the receive stream's place now,
// and the blocks after it follow without a gap. The stream then runs ahead
// of the receive stream by its lead, as a card's transmit side reads ahead
// of what it receives: it reads on without sleeping until it is that far
// ahead, and from then on sleeps while it is further ahead. Whatever either
// stream did before, taking the lead so never makes it read on more than
// its lead, nor sleep while the receive stream reads past the places its
// next pairs go to.
//
// The environment variable Q4700_SIM_TX_LEAD_MS (read when the transmit
// thread starts, in simulation only; for tests) sets that lead: a decimal
// number of milliseconds from kSimTxLeadLowestMs to kSimTxLeadHighestMs.
// Unset or empty: the one block the stream has read when it takes its lead,
// so each block is read as its air time comes; anything else: the same,
// said on the console with the range.
inline constexpr const char* kSimTxLeadVariable = "Q4700_SIM_TX_LEAD_MS";
// The receive stream may run SimStreamClock::kReceiveAheadMs beyond the
// transmit stream's air time less its lead before it waits for it; a
// shorter lead lets it read places whose pairs the transmit stream has not
// yet sent, and they are lost.
inline constexpr double kSimTxLeadLowestMs = 60.0;
// A stream more than a second behind its lead takes it anew; a lead much
// over a second leaves it that far behind as soon as it takes it, so it
// takes it anew with every block and never moves on.
inline constexpr double kSimTxLeadHighestMs = 1000.0;

// The lead of the variable's text; none when the text is null, empty, not
// a number or outside the range.
std::optional<double> SimTxLeadFromText(const char* text);

// What a block of the transmit stream holds: the library's I/Q pairs, the
// ones a receiver hears, or other blocks (the service's own modulation).
enum class SimBlock { kIqPairs, kOther };

// What the transmit stream does with a block on the receive stream's time.
enum class SimFollow {
  kPacesItself,   // no receive stream has played for a second: it paces
                  // itself, and nothing it sends is heard
  kTakesItsLead,  // it takes its lead anew with this block, which goes on
                  // the air at the receive stream's place now: its first
                  // block while the receive stream plays, the first after
                  // either stream stopped, after it fell a second behind,
                  // and the first of I/Q pairs after other blocks
  kKeepsItsLead,  // it keeps its lead: this block follows the one before
};

// What the receive stream does with a block on the stream clock.
enum class SimReceive {
  kPlaysOn,     // it played within the last second
  kPlaysAgain,  // its first block, or the first after it had not played for
                // over a second: what was on its way to it is not heard
};

// A block the receive stream played, on the stream clock.
struct SimReceived {
  SimReceive run = SimReceive::kPlaysOn;
  std::uint64_t place = 0;  // its first pair's place: the pairs played before it
};

class SimStreamClock {
 public:
  // The lead the transmit stream takes each time it takes one (none: one
  // block). Called by the transmit thread only.
  void SetLead(std::optional<double> lead_ms) { set_lead_ms_ = lead_ms; }

  // The receive stream played `pairs` more pairs (after its pacing) at
  // service clock `now_ms`; answers whether it plays on or again, and
  // where. Called by the receive thread only.
  SimReceived Received(std::uint32_t pairs, std::int32_t now_ms);
  // The transmit stream read a block of `block_ms` holding `block` that
  // brought it to `transmit_ms` of stream time, at service clock `now_ms`.
  // Answers what the stream does with it, and in `sleep_ms` the ms it
  // sleeps: the time it runs ahead of its lead (at most 200 ms); nothing
  // while no receive stream has played within the last second (the stream
  // then paces itself).
  // Called by the transmit thread only.
  SimFollow TransmitSleep(double transmit_ms, double block_ms, SimBlock block, std::int32_t now_ms,
                          std::uint32_t& sleep_ms);
  // The receive stream's place (in its pairs, as Received counts them) at
  // which the block TransmitSleep last answered for goes on the air.
  // Called by the transmit thread only.
  double AirPlace() const { return air_place_; }

  // The ms the receive stream waits, at service clock `now_ms`, before it
  // hands on `pairs` more pairs: the time by which they would end more than
  // kReceiveAheadMs beyond the transmit stream's air time less its lead (at
  // most 20 ms; asked again after the wait). On the card, samples are
  // received only once their air time has come, and the transmit stream has
  // been read to beyond it, so a library never receives the answer to a
  // slot it has not yet been asked to send; here a receive stream that
  // catches up after a delay could otherwise run ahead of a transmit stream
  // asleep or held up. Nothing while the transmit stream does not follow
  // the receive stream or has not read within the last second.
  // Called by the receive thread only.
  std::uint32_t ReceiveSleep(std::uint32_t pairs, std::int32_t now_ms) const;
  // The transmit stream stopped reading (its thread idles or ends): the
  // receive stream no longer waits for it, and it takes its lead anew when
  // it reads again, as a card's transmit side starts afresh rather than
  // making up the pause in one burst.
  // Called by the transmit thread only.
  void TransmitIdle();
  static constexpr double kReceiveAheadMs = 60.0;

 private:
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::int32_t> received_at_ms_{0};
  std::atomic<std::uint32_t> receive_runs_{0};  // the times it played again
  // What the transmit stream publishes for the receive stream: whether it
  // follows, the receive stream time it has read to (its air time less its
  // lead) and the clock at that read.
  std::atomic<bool> following_{false};
  std::atomic<double> followed_ms_{0.0};
  std::atomic<std::int32_t> transmitted_at_ms_{0};
  // Transmit thread only.
  bool locked_ = false;       // it keeps a lead
  bool iq_pairs_ = false;     // its last block was of I/Q pairs
  std::uint32_t runs_seen_ = 0;
  double lead_ms_ = 0.0;
  double offset_ms_ = 0.0;    // its stream time less its air time
  double air_place_ = 0.0;
  std::optional<double> set_lead_ms_;
};
SimStreamClock& SimClock();

// Counts the blocks whose pacing slept 0 ms and prints every 100th of them,
// the first included, with the measured rate in thousands of pairs per second.
class RateWarning {
 public:
  // `format` takes one %g: "Inaccurate RX sample rate ~ %gksps\n".
  explicit RateWarning(const char* format) : format_(format) {}
  void Note(std::uint32_t slept_ms, double measured_rate);

 private:
  const char* format_;
  std::uint32_t zero_sleeps_ = 0;
};

}  // namespace sheave
