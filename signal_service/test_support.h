// Fixtures shared by the signal service's tests: the simulated card opened
// for register effects, and opened with its DMA buffers for the chains.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/card/card_sim.h"
#include "signal_service/card_access.h"
#include "signal_service/dma.h"
#include "signal_service/dsp_filters.h"
#include "signal_service/param_ids.h"
#include "signal_service/params.h"
#include "signal_service/run_states.h"
#include "signal_service/service.h"
#include "signal_service/service_buffers.h"

namespace sheave::testing_support {

// The fixture library of the chain tests (chain_fixture/), bound as the
// option library through the shared-data library's test path.
inline const std::string kChainOption =
    std::string(SHEAVE_TEST_BINARY_DIR) + "/chain_fixture/libchain_option.so";

// The worker threads' run states and the stop flag as a new process has
// them; a test that stopped the threads leaves them at stop.
inline void ResetRunStates() {
  for (auto& state : ThdRun) state = kRunIdle;
  ClearStop();
}

// A card register's word as the simulated card holds it.
inline std::uint32_t Reg(int reg) { return cardkit::sim::PeekWord(RegMap[reg].Offset); }
inline void Poke(int reg, std::uint32_t v) { cardkit::sim::PokeWord(RegMap[reg].Offset, v); }

// The simulated card opened with the service state and the parameter table
// at their defaults; HOME is a scratch folder with a desktop, where the card
// layer writes its files.
class SimCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("Q4700_SIM_CARD", "1", 1);
    ResetRunStates();
    home_ = std::filesystem::temp_directory_path() / ("sim_card_home_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_ / "Desktop");
    ::setenv("HOME", home_.c_str(), 1);
    CardOpenParams params = kCardOpenDefaults;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(RefDesignInit(&params), CARD_OK);
    ::testing::internal::GetCapturedStdout();
    cardkit::sim::Reset();
    ResetServiceState();
    ResetParameters();
  }
  void TearDown() override {
    RefDesignClose();
    FreeFilterSets();
    std::filesystem::remove_all(home_);
  }

  std::filesystem::path home_;
};

// The simulated card opened unpaced, with the service's DMA buffers, for the
// receive and transmit chains; no test library is bound.
class ChainCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("Q4700_SIM_CARD", "1", 1);
    ResetServiceState();
    ResetRunStates();
    SetParameter(PARAM_TEST_MODE_DATA, 0);
    CardOpenParams params = kCardOpenDefaults;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(RefDesignInit(&params), CARD_OK);
    cardkit::sim::Reset();
    cardkit::sim::SetPacing(false);
    int* rx = nullptr;
    int* tx = nullptr;
    ASSERT_EQ(MallocDMA(&rx, &tx, kRxDmaBytes, kTxDmaBytes), CARD_OK);
    RxDmaBuffer = rx;
    TxDmaBuffer = tx;
    ::testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    FreeDMA(RxDmaBuffer.exchange(nullptr), TxDmaBuffer.exchange(nullptr));
    RefDesignClose();
    FreeFilterSets();
  }
};

// ChainCardTest with a receive or transmit chain set up on the card, and
// taken down before the card is closed.
template <typename Chain>
class ChainOnCardTest : public ChainCardTest {
 protected:
  void SetUp() override {
    ChainCardTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(chain_.SetUp());
  }
  void TearDown() override {
    if constexpr (requires(Chain& c) { c.TearDown(); }) chain_.TearDown();
    ChainCardTest::TearDown();
  }

  Chain chain_;
};

}  // namespace sheave::testing_support
