#include "platform/random.h"

#include <cstdint>

namespace plat {
namespace {

// The Windows C runtime's linear congruential rule; the state is 32 bits and
// each thread has its own, seeded 1 until seeded.
constexpr std::uint32_t kMultiplier = 214013u;
constexpr std::uint32_t kIncrement = 2531011u;

thread_local std::uint32_t rand_state = 1;

}  // namespace

int Rand15() {
  rand_state = rand_state * kMultiplier + kIncrement;
  return static_cast<int>((rand_state >> 16) & 0x7FFFu);
}

void SeedRand15(unsigned seed) { rand_state = static_cast<std::uint32_t>(seed); }

}  // namespace plat
