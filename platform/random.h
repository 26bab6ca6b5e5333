// The C runtime's 15-bit pseudo-random generator (range 0..32767), which the
// system's formulas assume; no module calls the C library's rand().
#pragma once

namespace plat {

inline constexpr int kRandMax = 32767;

// State per thread, seeded 1 until SeedRand15 is called, as the Windows C
// runtime keeps it.
int Rand15();
void SeedRand15(unsigned seed);

}  // namespace plat
