// The generator's signal looped back into the receiver through the
// library's exports, interpolated to 208000 pairs per second as the
// instrument's loop would deliver it.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "options/common/mat_file.h"
#include "options/ratline/bursts.h"
#include "options/ratline/generator.h"
#include "options/ratline/loopback_signal.h"
#include "options/ratline/ratline_frame.h"
#include "streaming/iq_stream.h"
#include "testing/dynamic_symbols.h"

namespace ratline {
namespace {

using q4700_test::Entry;

using testing::InboundRadio;
using testing::PatternFile;

class RatlineLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = ::dlopen(RATLINE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    write_rx_ = Entry<iq_stream::RxIqEntry>(library_, "Ext_Write_RxIQ_Data");
    read_tx_ = Entry<iq_stream::TxIqEntry>(library_, "Ext_Read_TxIQ_Data");
    config_mon_ = Entry<int (*)(unsigned, unsigned)>(library_, "Opt_ConfigMon");
    config_gen_ = Entry<int (*)(int, unsigned, unsigned, int, int, int)>(library_, "Opt_ConfigGen");
    config_ber_ = Entry<int (*)(unsigned, int)>(library_, "Opt_ConfigBER");
    query_ber_ = Entry<int (*)(float*)>(library_, "Opt_QueryBER");
    status_dup_ = Entry<int (*)(int*, char*)>(library_, "Opt_StatusDup");
    ASSERT_TRUE(write_rx_ && read_tx_ && config_mon_ && config_gen_ && config_ber_ && query_ber_ && status_dup_);
    ASSERT_TRUE(section_.Attach(kLibraryName, Ratline_InitShared));
    // The transmit ring as a fresh start leaves it: the duplex alignment
    // of an earlier test moves its read position against the write one.
    section_->tx.ring_read = 0;
    section_->tx.ring_write = 0;
  }
  void TearDown() override {
    if (config_gen_ != nullptr) config_gen_(0, 0, 0, 0, 0, 0);
    section_.Detach();
    if (library_ != nullptr) ::dlclose(library_);
  }

  // Fetches `blocks` transmit blocks and hands them, interpolated, to the
  // receive entry; `each` runs after every receive block.
  void Loop(int blocks, const std::function<void()>& each = [] {}) {
    std::vector<IqPair> block(3200), noisy(5120);
    std::uniform_int_distribution<int> noise(-5, 5);
    for (int b = 0; b < blocks; ++b) {
      std::uint32_t n = 3200;
      ASSERT_EQ(read_tx_(block.data(), &n), 0);
      stream_.Push(block.data(), n, [&](const IqPair* rx) {
        // Receiver noise of a few units, which between a radio's bursts is
        // all the discriminator sees.
        std::copy(rx, rx + 5120, noisy.begin());
        for (IqPair& p : noisy) {
          p.I = static_cast<std::int16_t>(p.I + noise(rng_));
          p.Q = static_cast<std::int16_t>(p.Q + noise(rng_));
        }
        ASSERT_EQ(write_rx_(noisy.data(), 5120), 0);
        each();
      });
    }
  }

  void* library_ = nullptr;
  iq_stream::RxIqEntry write_rx_ = nullptr;
  iq_stream::TxIqEntry read_tx_ = nullptr;
  int (*config_mon_)(unsigned, unsigned) = nullptr;
  int (*config_gen_)(int, unsigned, unsigned, int, int, int) = nullptr;
  int (*config_ber_)(unsigned, int) = nullptr;
  int (*query_ber_)(float*) = nullptr;
  int (*status_dup_)(int*, char*) = nullptr;
  plat::SharedSection<RatlineShared> section_;
  testing::StreamTo208k stream_;
  std::mt19937 rng_{5};
};

// The inbound pattern looped back: the superframe sync locks, bursts are
// found (RF valid) and logged in pairs, the first and second after a sync.
TEST_F(RatlineLoopback, InboundSignalLocksAndItsBurstsAreLogged) {
  ASSERT_EQ(config_mon_(0, 0), 1);
  ASSERT_EQ(config_gen_(0, 0, 0, 1, 1, 0), 1);
  Loop(20);
  ASSERT_EQ(config_mon_(1, 0), 1);
  const std::int64_t counter = section_->rx.log.counter;
  // A logged pair: the second burst after a sync, one burst pair (3600
  // samples) after the first.
  bool pair = false;
  Loop(60, [&] {
    const RatlineRxShared& rx = section_->rx;
    const RatlineBurstRecord& newest = rx.log.records[rx.log.current];
    const RatlineBurstRecord& before = rx.log.records[(rx.log.current + kLogRing - 1) % kLogRing];
    if (newest.key == rx.log.counter && before.key == rx.log.counter - 1 && newest.kind == 1 && before.kind == 0 &&
        newest.link_type == 1 && (newest.start - before.start + kCircle) % kCircle == 3600) {
      pair = true;
    }
  });
  const RatlineRxShared& rx = section_->rx;
  EXPECT_EQ(rx.inbound_lock, 1);
  EXPECT_GE(rx.log.counter - counter, 4);
  EXPECT_TRUE(pair);
}

// The outbound pattern looped back: its H-DQPSK steps of 135 degrees drive
// the deviation past the 5000 Hz clip, yet every superframe's sync is
// accepted (RF valid, no log clearing), six bursts a superframe are logged
// with their indexes in turn, every slot's DUID reads 15 (the pattern's
// all-zero codeword is none of the receiver's table) and the bits equal the
// pattern's.
TEST_F(RatlineLoopback, OutboundSuperframesAreFoundAndReadBackDespiteTheClip) {
  ASSERT_EQ(config_mon_(0, 0), 1);
  ASSERT_EQ(config_ber_(0, 1), 1);
  ASSERT_EQ(config_gen_(0, 0, 1, 1, 0, 0), 1);
  Loop(100);
  const RatlineRxShared& rx = section_->rx;
  EXPECT_EQ(rx.rf_valid, 1);
  int clipped = 0;
  for (int k = 0; k < kCircle; ++k) clipped += rx.deviation[k] == 0.0 ? 1 : 0;
  EXPECT_GT(clipped, 1000);
  ASSERT_GE(rx.log.fill, 24);
  const RatlineBurstRecord* before = nullptr;
  for (std::int64_t key = rx.log.counter - 23; key <= rx.log.counter; ++key) {
    const RatlineBurstRecord* r = Ratline_FindRecord(rx.log, key);
    ASSERT_NE(r, nullptr) << key;
    EXPECT_EQ(r->kind, 1);
    EXPECT_EQ(r->link_type, 0);
    if (before != nullptr) {
      EXPECT_EQ(r->index, (before->index + 1) % 6) << key;
    }
    for (int half = 0; half < 2; ++half) {
      const std::int8_t* s = rx.symbol_bytes + r->byte_offset + 180 * half;
      EXPECT_EQ(Ratline_DecodeDuid(s[46], s[83], s[132], s[169]), kNoDuid) << key << " " << half;
    }
    before = r;
  }
  float pct = -1.0f;
  ASSERT_EQ(query_ber_(&pct), 0);
  EXPECT_EQ(pct, 0.0f);
}

// The inbound pattern sent without bursts, so that every field is on air:
// each logged pair reads its own DUID (5, codeword 01100101, where a sync
// slot opens the pair; 15 for the all-zero word of the others)
// and its number (0 to 5 in this one-superframe pattern, one more each
// pair, odd for the first pair after a sync), and its bits equal the
// pattern's until known errors are put into the reference.
TEST_F(RatlineLoopback, InboundPairsReadBackTheirDuidsNumbersAndBits) {
  ASSERT_EQ(config_mon_(1, 0), 1);
  ASSERT_EQ(config_gen_(0, 0, 0, 1, 2, 0), 1);
  ASSERT_EQ(config_ber_(0, 0), 1);
  Loop(60);
  const RatlineRxShared& rx = section_->rx;
  ASSERT_GE(rx.log.fill, 24);
  const auto check_pairs = [&] {
    const RatlineBurstRecord* before = nullptr;
    for (std::int64_t key = rx.log.counter - 23; key <= rx.log.counter; ++key) {
      const RatlineBurstRecord* r = Ratline_FindRecord(rx.log, key);
      ASSERT_NE(r, nullptr) << key;
      EXPECT_EQ(r->kind, r->index % 2 == 1 ? 0 : 1) << key;
      EXPECT_EQ(r->duid, r->index % 2 == 1 ? 5 : kNoDuid) << key;
      if (before != nullptr) {
        EXPECT_EQ(r->index, (before->index + 1) % 6) << key;
      }
      before = r;
    }
  };
  check_pairs();
  float pct = -1.0f;
  ASSERT_EQ(query_ber_(&pct), 0);
  EXPECT_EQ(pct, 0.0f);

  // Ten reference bits of slot 4 turned: every pair numbered 2 (first half
  // on slot 4, compared whole) now shows ten errors. The 24 pairs span four
  // superframes, of whose 12 slots 7 are compared whole (the even ones and
  // slots 10 and 11) and 5 by their 40 edge bits.
  for (int b = 100; b < 110; ++b) section_->rx.ber.bits[4 * 360 + b] ^= 1;
  Loop(30);
  check_pairs();
  int turned = 0;
  for (std::int64_t key = rx.log.counter - 23; key <= rx.log.counter; ++key) {
    turned += Ratline_FindRecord(rx.log, key)->index == 2 ? 1 : 0;
  }
  ASSERT_EQ(query_ber_(&pct), 0);
  EXPECT_GE(turned, 3);
  EXPECT_FLOAT_EQ(pct, static_cast<float>(10.0 * turned * 100.0 / (4 * (7 * 360 + 5 * 40))));
}

// Duplex with an inbound radio: no lock (1), aligning (2) with the
// measuring flag set between the two timing measurements, aligned (3).
TEST_F(RatlineLoopback, DuplexAlignsToTheInboundSuperframes) {
  ASSERT_EQ(config_mon_(1, 0), 1);
  // More than 100 blocks without a sync: no lock, whatever ran before.
  const std::vector<IqPair> silence(5120, IqPair{0, 0});
  for (int b = 0; b < 102; ++b) ASSERT_EQ(write_rx_(silence.data(), 5120), 0);
  ASSERT_EQ(section_->rx.inbound_lock, 0);
  ASSERT_EQ(config_gen_(0, 0, 1, 1, 1, 1), 1);
  int state = -1;
  char measuring = 0;
  ASSERT_EQ(status_dup_(&state, &measuring), 0);
  InboundRadio radio;
  std::vector<int> states;
  std::vector<char> flags;
  std::vector<IqPair> ours(3200), theirs(3200);
  for (int b = 0; b < 160 && !(states.size() > 0 && states.back() == 3); ++b) {
    std::uint32_t n = 3200;
    ASSERT_EQ(read_tx_(ours.data(), &n), 0);
    radio.Fetch(theirs.data());
    stream_.Push(theirs.data(), 3200, [&](const IqPair* rx) {
      ASSERT_EQ(write_rx_(rx, 5120), 0);
      ASSERT_EQ(status_dup_(&state, &measuring), 0);
      if (states.empty() || states.back() != state || flags.back() != measuring) {
        states.push_back(state);
        flags.push_back(measuring);
      }
    });
  }
  ASSERT_GE(states.size(), 4u);
  // Before the lock: 1; aligning: 2, then 2 while measuring, then 3.
  std::vector<int> seen_states;
  for (std::size_t k = 0; k < states.size(); ++k) {
    if (seen_states.empty() || seen_states.back() != states[k]) seen_states.push_back(states[k]);
  }
  EXPECT_EQ(seen_states, (std::vector<int>{1, 2, 3}));
  bool measured = false;
  for (std::size_t k = 0; k < states.size(); ++k) {
    if (flags[k] == 1) {
      measured = true;
      EXPECT_EQ(states[k], 2) << "the flag only stands while aligning";
    }
  }
  EXPECT_TRUE(measured);
  EXPECT_EQ(flags.back(), 0);
  int unused = 0;
  EXPECT_EQ(status_dup_(&unused, nullptr), 0) << "a null flag pointer writes nothing";
}

}  // namespace
}  // namespace ratline
