// Tests' loop from the generator (48000 pairs/s) to the receiver (208000
// pairs/s): linear interpolation, 13 received pairs for every 3 sent.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "streaming/iq_stream.h"

namespace gunwale::testing {

class To208k {
 public:
  // Appends the received pairs that fall between the previous sent pair and
  // each of `n` sent pairs.
  void Push(const IqPair* sent, std::size_t n, std::vector<IqPair>& out) {
    for (std::size_t k = 0; k < n; ++k) {
      const IqPair a = previous_;
      const IqPair c = sent[k];
      for (; phase_ < 13; phase_ += 3) {
        const double f = phase_ / 13.0;
        out.push_back({static_cast<std::int16_t>(std::lround(a.I + (c.I - a.I) * f)),
                       static_cast<std::int16_t>(std::lround(a.Q + (c.Q - a.Q) * f))});
      }
      phase_ -= 13;
      previous_ = c;
    }
  }

 private:
  IqPair previous_{};
  int phase_ = 0;
};

}  // namespace gunwale::testing
