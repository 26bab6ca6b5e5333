// Test helper: bits through a fresh receive-side frame decoder, and the
// lines it queues for the front end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "options/common/shm_queue.h"
#include "options/p25/frame_sync.h"

namespace p25_test {

// Decodes `bits` from a reset decoder into `queue` (offering each frame to
// `offer` when given) and takes every line queued, oldest first.
inline std::vector<std::string> DecodedLines(const std::vector<std::uint8_t>& bits, opt::Shm_Queue& queue,
                                             p25::FrameOffer offer = nullptr) {
  auto decoder = std::make_unique<p25::FrameDecoderState>();
  p25::Frame_DecoderReset(*decoder);
  p25::Frame_Decode(*decoder, p25::kFrameBitsByDuid.data(), bits.data(), static_cast<std::uint32_t>(bits.size()),
                    queue, offer);
  std::vector<std::string> lines;
  while (opt::Shm_QueueCount(queue) > 0) {
    char line[256];
    unsigned length = 0;
    opt::Shm_QueueGet(queue, line, &length);
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace p25_test
