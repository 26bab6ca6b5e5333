// One 4FSK path with its own shared state, process state and mutexes, as a
// library frame would hand it over, for the tests and the benchmark; and a
// loopback of its generator into its receiver.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "options/common/option_mutex.h"
#include "options/fsk4/fsk4.h"
#include "options/fsk4/loopback_channel.h"

namespace fsk4 {

#ifndef FSK4_NXDN_DATA_DIR
#define FSK4_NXDN_DATA_DIR ""
#define FSK4_DPMR_DATA_DIR ""
#endif

inline const char* NxdnDataFile(unsigned index) {
  static const std::array<std::string, 9> paths = [] {
    const char* names[9] = {"NXDN_1031_HRL", "NXDN_1031_HRH", "NXDN_1011_FRH",
                            "NXDN_CAL",      "NXDN_O_153",    "NXDN_O_153_Framed",
                            "NXDN_Interference", "NXDN_Max_dev", "NXDN_3rd_dev"};
    std::array<std::string, 9> p;
    for (unsigned k = 0; k < 9; ++k) p[k] = std::string(FSK4_NXDN_DATA_DIR "/") + names[k] + ".mat";
    return p;
  }();
  return index < paths.size() ? paths[index].c_str() : nullptr;
}

inline const char* DpmrDataFile(unsigned index) {
  static const std::array<std::string, 5> paths = [] {
    const char* names[5] = {"DPMR_CAL", "DPMR_O_153", "DPMR_Interference", "DPMR_Max_dev",
                            "DPMR_3rd_dev"};
    std::array<std::string, 5> p;
    for (unsigned k = 0; k < 5; ++k) p[k] = std::string(FSK4_DPMR_DATA_DIR "/") + names[k] + ".mat";
    return p;
  }();
  return index < paths.size() ? paths[index].c_str() : nullptr;
}

inline constexpr std::uint8_t kNxdnReencodeFlags[9] = {1, 1, 1, 0, 0, 0, 0, 0, 0};

struct Fsk4Harness {
  explicit Fsk4Harness(Fsk4Variant variant) : sh(std::make_unique<Fsk4Shared>()) {
    Fsk4_InitShared(*sh, variant);
    local = Fsk4_LocalCreate();
    rx.Create(opt::kRxDataMutex);
    rxtx.Create(opt::kRxTxDataMutex);
    frame.variant = variant;
    if (variant == Fsk4Variant::kNxdn) {
      frame.data_file = NxdnDataFile;
      frame.data_file_count = 9;
      frame.reencode_flags = kNxdnReencodeFlags;
    } else {
      frame.data_file = DpmrDataFile;
      frame.data_file_count = 5;
    }
    path = {sh.get(), local, &rx, &rxtx, &frame};
    Fsk4_Attach(path);
  }
  ~Fsk4Harness() {
    Fsk4_Detach(path);
    Fsk4_LocalDestroy(local);
  }
  Fsk4Harness(const Fsk4Harness&) = delete;
  Fsk4Harness& operator=(const Fsk4Harness&) = delete;

  // Fetches one transmit block into the channel and hands the receiver every
  // full block of `rx_block` pairs the channel has; false when the generator
  // has nothing to send.
  bool Step(LoopbackChannel& channel, std::uint32_t rx_block = iq_stream::kRxBlockPairs) {
    std::uint32_t count = iq_stream::kTxBlockPairs;
    if (Fsk4_ReadTxIQ(path, tx_pairs.data(), &count) < 0) return false;
    channel.Push(tx_pairs.data(), count);
    while (channel.available() >= rx_block) {
      channel.Pop(rx_pairs.data(), rx_block);
      Fsk4_WriteRxIQ(path, rx_pairs.data(), rx_block);
      ++rx_blocks;
    }
    return true;
  }
  // Runs the loop for `seconds` of generator signal.
  bool Run(LoopbackChannel& channel, double seconds) {
    const auto fetches = static_cast<long>(seconds * 48000.0 / iq_stream::kTxBlockPairs);
    for (long k = 0; k < fetches; ++k) {
      if (!Step(channel)) return false;
    }
    return true;
  }

  std::unique_ptr<Fsk4Shared> sh;
  Fsk4Local* local = nullptr;
  opt::OptMutex rx;
  opt::OptMutex rxtx;
  Fsk4Frame frame;
  Fsk4Path path;
  std::array<IqPair, iq_stream::kTxBlockPairs> tx_pairs{};
  std::array<IqPair, iq_stream::kRxBlockPairs> rx_pairs{};
  long rx_blocks = 0;
};

}  // namespace fsk4
