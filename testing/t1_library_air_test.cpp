// Capstan against Halyard as delivered: libHalyard.so in its T1 test mode and
// libCapstan.so in its T1 test, both loaded in this process as their front
// end and streaming side at once, streamed three slots at a time. Each
// instrument's transmitter reaches the other's receiver over an RF loop with
// a delay, a carrier offset and noise; each hears its own transmission
// through its device loop while it measures that loop (Capstan) or
// synchronises to its own downlink (Halyard). Clean, both status records
// read no errors; where the loop turns the carrier a quarter turn between two
// symbols of each burst, the differential receiver reads one bit wrong there,
// and each side's error rate is that count over the block's 432 bits.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/tetra_loop.h"
#include "streaming/iq_stream.h"

namespace {

constexpr std::uint32_t kRxPeriod = 8840, kTxPeriod = 2040;  // three slots
constexpr std::uint32_t kSlotPairs = 680;

using Write = int (*)(const IqPair*, std::uint32_t);
using Read = int (*)(IqPair*, std::uint32_t*);
using Config = int (*)(const std::uint32_t*);
using Status = void (*)(std::uint32_t*);

// One delivered stack library: its entries, its last reception and transmission.
struct Station {
  void* library = nullptr;
  Write write = nullptr;
  Read read = nullptr;
  Config config = nullptr;
  Status status = nullptr;
  std::size_t status_words = 0;
  std::vector<IqPair> rx = std::vector<IqPair>(kRxPeriod);
  std::vector<IqPair> tx = std::vector<IqPair>(kTxPeriod);

  Station(const char* path, std::size_t words) : status_words(words) {
    library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    write = reinterpret_cast<Write>(::dlsym(library, "Ext_Write_RxIQ_Data"));
    read = reinterpret_cast<Read>(::dlsym(library, "Ext_Read_TxIQ_Data"));
    config = reinterpret_cast<Config>(::dlsym(library, "Ext_Write_Config_To_TetraDll"));
    status = reinterpret_cast<Status>(::dlsym(library, "Ext_Read_StatusMsg_from_TetraDll"));
  }
  // The library stays loaded to the end of the process, as a front end
  // keeps it: its objects made at load are released at exit.
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;
  bool Loaded() const { return write != nullptr && read != nullptr && config != nullptr && status != nullptr; }

  void Stream() {
    write(rx.data(), kRxPeriod);
    std::uint32_t n = kTxPeriod;
    read(tx.data(), &n);
  }
  std::vector<std::uint32_t> Words() const {
    std::vector<std::uint32_t> w(status_words, 0);
    status(w.data());
    return w;
  }
};

// A path between two instruments: the sender's pairs turned by a carrier
// offset and, at chosen places of every 680-pair slot, by a further quarter
// turn each (one bit wrong in the burst there), then delayed, attenuated and
// brought to the received rate.
class Path {
 public:
  Path(double delay_ms, double gain, double offset_hz)
      : loop_(delay_ms, gain), step_(2.0 * std::numbers::pi * offset_hz / 48000.0) {}

  std::vector<std::size_t> turns;  // places in the slot (of 680 pairs)

  void Next(const std::vector<IqPair>& tx, const IqPair* add, IqPair* rx) {
    std::vector<IqPair> turned(tx.size());
    for (std::size_t n = 0; n < tx.size(); ++n, ++sent_) {
      for (const std::size_t at : turns) {
        if (sent_ % kSlotPairs == at) quarter_ = (quarter_ + 1) % 4;
      }
      phase_ = std::remainder(phase_ + step_, 2.0 * std::numbers::pi);
      const std::complex<double> v = std::complex<double>(tx[n].I, tx[n].Q) *
                                     std::polar(1.0, phase_ + quarter_ * std::numbers::pi / 2.0);
      turned[n] = IqPair{static_cast<std::int16_t>(std::lround(v.real())), static_cast<std::int16_t>(std::lround(v.imag()))};
    }
    loop_.Next(turned.data(), static_cast<std::uint32_t>(turned.size()), add, rx, kRxPeriod);
  }

 private:
  bench::TetraLoop loop_;
  double step_;
  double phase_ = 0;
  int quarter_ = 0;
  std::uint64_t sent_ = 0;
};

// The benches' cell in the T1 test (word 1) with the given T1 mode (word 43).
std::vector<std::uint32_t> HalyardT1Config(std::uint32_t t1_mode) {
  std::vector<std::uint32_t> w = bench::HalyardCellConfig();
  w[1] = 1;
  w[43] = t1_mode;
  return w;
}

// The same cell with its work mode 0, out of the T1 test.
std::vector<std::uint32_t> HalyardModeZeroConfig() {
  std::vector<std::uint32_t> w = bench::HalyardCellConfig();
  w[1] = 0;
  return w;
}

std::vector<std::uint32_t> CapstanT1Config(std::uint32_t burst_type) {
  std::vector<std::uint32_t> w(85, 0);
  w[0] = 1;
  w[1] = 1;  // T1 test
  w[2] = 9;
  w[4] = burst_type;
  w[8] = 262;
  w[9] = 1001;
  w[10] = 17;
  return w;
}

// The same with its work mode 0: the stack idle.
std::vector<std::uint32_t> CapstanIdleConfig() {
  std::vector<std::uint32_t> w = CapstanT1Config(7);
  w[1] = 0;
  return w;
}

class Air {
 public:
  Air() {
    ::setenv("Q4700_REMOVABLE_ROOTS", "", 1);
    ::setenv("Q4700_IPC_NAMESPACE", ("t1_library_air_" + std::to_string(::getpid())).c_str(), 1);
  }

  Station halyard{HALYARD_LIBRARY_PATH, 199};
  Station capstan{CAPSTAN_LIBRARY_PATH, 38};
  // Each instrument's own loop (1 ms: half a millisecond in its transmitter
  // and half in its receiver), heard while it measures or synchronises to
  // itself; the air between the two adds 20 us and a carrier offset.
  Path halyard_self{1.0, 0.1, 0.0};
  Path capstan_self{1.0, 0.1, 0.0};
  Path down{1.02, 0.01, 150.0};
  Path up{1.02, 0.2, -150.0};
  bool halyard_hears_itself = true;
  bool capstan_hears_itself = true;

  // Three slots of both instruments at the air's pace (the stack threads
  // work behind the streaming entries in real time).
  void Period() {
    halyard.Stream();
    capstan.Stream();
    Receive(halyard_self, halyard.tx, halyard_hears_itself, up, capstan.tx, halyard.rx);
    Receive(capstan_self, capstan.tx, capstan_hears_itself, down, halyard.tx, capstan.rx);
    next_ += std::chrono::microseconds(42500);
    std::this_thread::sleep_until(next_);
  }

  // Streams until `done`, for at most `periods` periods; whether it is done.
  bool StreamUntil(std::size_t periods, const std::function<bool()>& done) {
    for (std::size_t k = 0; k < periods; ++k) {
      if (done()) return true;  // once: the state it read may change next
      Period();
    }
    return done();
  }

 private:
  void Receive(Path& self, const std::vector<IqPair>& own, bool hears_itself, Path& other,
               const std::vector<IqPair>& from, std::vector<IqPair>& rx) {
    std::vector<IqPair> mixed(kRxPeriod);
    self.Next(own, nullptr, mixed.data());
    if (!hears_itself) mixed.assign(kRxPeriod, IqPair{0, 0});
    for (IqPair& p : mixed) {
      p.I = static_cast<std::int16_t>(p.I + std::lround(noise_(random_)));
      p.Q = static_cast<std::int16_t>(p.Q + std::lround(noise_(random_)));
    }
    other.Next(from, mixed.data(), rx.data());
  }

  std::mt19937 random_{7};
  std::normal_distribution<double> noise_{0.0, 10.0};
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
};

// Status words: Halyard's work state (2 the T1 test) and its T1 results
// (present, counter, bit error rate, message error rate, loop-back failure
// rate, each in 1/100 %); Capstan's work state (8 the test running) and its
// measurement (present, sequence number, loop-back bit error and erased
// message ratios in 1/100 %).
constexpr std::size_t kHalyardState = 1, kHalyardT1 = 194;
constexpr std::size_t kCapstanState = 1, kCapstanPresent = 13, kCapstanLoopBer = 17;

// Halyard in its loop-back test (T1 mode 2, TCH/7.2) compares each uplink
// slot of timeslot 1 with PN9: the 432 payload bits and the 14 broadcast
// block bits of each of frames 1 to 17. Capstan, its burst type forced to
// TCH/7.2, sends its PN9 uplink and reads Halyard's timeslot 1 as the loop
// of its blocks: the mean of each block's errors over its 432 bits.
TEST(T1LibrariesOnTheAir, EachSideCountsTheBitsTheAirTurns) {
  Air air;
  ASSERT_TRUE(air.halyard.Loaded()) << ::dlerror();
  ASSERT_TRUE(air.capstan.Loaded()) << ::dlerror();
  air.Period();  // the first streaming call makes these copies the ones that run the layers
  // The libraries stay loaded from one repetition to the next, as a front end
  // keeps them. Each is first configured out of the T1 test (work mode 0) and
  // seen to leave it, so that the waits below see the test's own configuration
  // take hold: Halyard then synchronises to its own downlink anew before it
  // stops hearing it.
  ASSERT_EQ(air.halyard.config(HalyardModeZeroConfig().data()), 0);
  ASSERT_EQ(air.capstan.config(CapstanIdleConfig().data()), 0);
  ASSERT_TRUE(air.StreamUntil(300, [&] {
    return air.halyard.Words()[kHalyardState] != 2 && air.capstan.Words()[kCapstanState] == 0;
  }));
  ASSERT_EQ(air.halyard.config(HalyardT1Config(2).data()), 0);
  ASSERT_TRUE(air.StreamUntil(300, [&] { return air.halyard.Words()[kHalyardState] == 2; }));
  air.halyard_hears_itself = false;
  ASSERT_EQ(air.capstan.config(CapstanT1Config(7).data()), 0);
  ASSERT_TRUE(air.StreamUntil(400, [&] {
    if (air.capstan.Words()[kCapstanState] >= 2) air.capstan_hears_itself = false;  // its loop measured
    return air.capstan.Words()[kCapstanState] == 8;
  }));

  struct Case {
    std::vector<std::size_t> down_turns;  // places of each 680-pair slot
    std::vector<std::size_t> up_turns;
    std::uint32_t capstan;           // Capstan's loop-back bit error ratio, 1/100 %
    std::uint32_t halyard;           // Halyard's bit error rate, 1/100 %
  };
  const auto halyard_rate = [](float wrong_per_frame) {
    return static_cast<std::uint32_t>(100.0F / (17.0F * 446.0F) * (17.0F * wrong_per_frame) * 100.0F);
  };
  const auto capstan_rate = [](float wrong_per_block) {
    return static_cast<std::uint32_t>(100.0F * (wrong_per_block / 432.0F) * 100.0F);
  };
  // Midway between two symbols (8 pairs are 3 symbols): a quarter turn there
  // is one bit wrong.
  const Case cases[] = {{{}, {}, 0, 0}, {{100, 244}, {244, 404}, capstan_rate(2), halyard_rate(2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.down_turns.size());
    air.down.turns = c.down_turns;
    air.up.turns = c.up_turns;
    // A whole multiframe of results after the change on each side (the
    // first may have begun before it).
    const std::uint32_t capstan_from = air.capstan.Words()[kCapstanPresent + 1];
    const std::uint32_t halyard_from = air.halyard.Words()[kHalyardT1 + 1];
    ASSERT_TRUE(air.StreamUntil(200, [&] {
      return air.capstan.Words()[kCapstanPresent + 1] >= capstan_from + 3 &&
             air.halyard.Words()[kHalyardT1 + 1] >= halyard_from + 3;
    }));
    const std::vector<std::uint32_t> h = air.halyard.Words();
    const std::vector<std::uint32_t> m = air.capstan.Words();
    EXPECT_EQ(h[kHalyardState], 2u);
    EXPECT_EQ(h[kHalyardT1], 1u);
    EXPECT_EQ(h[kHalyardT1 + 2], c.halyard);
    EXPECT_EQ(h[kHalyardT1 + 3], 0u);  // every block decoded
    EXPECT_EQ(h[kHalyardT1 + 4], 0u);  // no frame missing
    EXPECT_EQ(m[kCapstanState], 8u);
    EXPECT_EQ(m[kCapstanPresent], 1u);
    EXPECT_EQ(m[kCapstanLoopBer], c.capstan);
    EXPECT_EQ(m[kCapstanLoopBer + 1], 0u);  // no block erased
  }
}

}  // namespace
