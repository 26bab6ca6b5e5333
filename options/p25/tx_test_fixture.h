// Test fixture: a P25 section on the heap, as the first loader initialises
// it, with its data-file table pointing at the build's pattern files, and a
// modulator as the first transmit fetch sets it up.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "options/p25/p25_frame.h"
#include "options/p25/tx_generator.h"
#include "options/p25/tx_modulator.h"

namespace p25_test {

class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    p25::P25_InitShared(*shared_);
    for (std::size_t k = 0; k < p25::kDataFileNames.size(); ++k) {
      const std::string path = std::string(P25_DATA_FOLDER) + std::string(p25::kDataFileNames[k]);
      std::snprintf(shared_->data_files[k].text, sizeof shared_->data_files[k].text, "%s", path.c_str());
    }
    ASSERT_TRUE(p25::Tx_ModulatorInit(*mod_));
  }

  // Fetches `pairs` pairs (whole blocks of 3200 and a rest).
  std::vector<IqPair> Fetch(std::size_t pairs) {
    std::vector<IqPair> out(pairs);
    for (std::size_t at = 0; at < pairs; at += iq_stream::kTxBlockPairs) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(iq_stream::kTxBlockPairs, pairs - at));
      p25::P25_TxFill(*shared_, *mod_, out.data() + at, n);
    }
    return out;
  }

  // Loads `symbols` as the generator's pattern.
  void SetPattern(const std::vector<std::int8_t>& symbols) {
    std::copy(symbols.begin(), symbols.end(), shared_->tx.symbols);
    shared_->tx.length = static_cast<std::uint32_t>(symbols.size());
    shared_->tx.position = 0;
  }

  std::unique_ptr<p25::P25Shared> shared_ = std::make_unique<p25::P25Shared>();
  std::unique_ptr<p25::TxModulator> mod_ = std::make_unique<p25::TxModulator>();
};

}  // namespace p25_test
