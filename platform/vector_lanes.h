// W doubles as one value for the vector builds of the signal-processing
// kernels (W = 8 for AVX-512, 4 for AVX2, 2 for SSE2, 1 a plain double): arithmetic on such
// a value acts on all lanes at once. Values of these types stay inside
// always-inlined helpers, so no call between differently built code passes
// one.
#pragma once

#include <cstdint>
#include <cstring>

namespace plat {

template <std::uint32_t W>
struct LanesOf;
template <>
struct LanesOf<1> {
  using type = double;
};
template <>
struct LanesOf<2> {
  using type = double __attribute__((vector_size(16)));
};
template <>
struct LanesOf<4> {
  using type = double __attribute__((vector_size(32)));
};
template <>
struct LanesOf<8> {
  using type = double __attribute__((vector_size(64)));
};

// Unaligned load and store of W doubles.
template <std::uint32_t W>
[[gnu::always_inline]] inline void LoadLanes(typename LanesOf<W>::type& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}

template <std::uint32_t W>
[[gnu::always_inline]] inline void StoreLanes(double* p, const typename LanesOf<W>::type& v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace plat
