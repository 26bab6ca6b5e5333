// The ACSES receiver: receive filter, boxcar discriminator, mirrored rings,
// the running correlator against the preamble tone and the packet detector,
// then the demodulation and measurement of each detected packet.
#pragma once

#include <cstdint>

#include "options/gunwale/gunwale_frame.h"

namespace gunwale {

// Bit errors of `available` bytes of data against this process's reference
// ("ber_sequence", loaded on first use): errors /
// (errors + correct), NaN while the reference file is missing (loading is
// tried again at every call). The comparison stays inside both.
double Acses_PacketBer(const std::uint8_t* data, std::size_t available,
                       std::uint32_t* errors, std::uint32_t* correct);

// One received block (under "Local\Rx_data_mutex").
void Acses_RxBlock(GunwaleShared& shared, RxWork& work, const IqPair* pairs, std::uint32_t count);

// The detector at p; a packet's first-bit position, or -2 for none.
double Acses_Detect(const GunwaleRxShared& rx, RxWork& work, std::uint64_t p);

// Demodulates and measures the packet whose first bit lies at S.
void Acses_Demodulate(GunwaleShared& shared, RxWork& work, double S);

// Majority of three bytes, bit by bit.
inline std::uint32_t Majority3(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return (a & b) | (b & c) | (a & c);
}

}  // namespace gunwale
