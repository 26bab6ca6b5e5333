// The test radio's mobile reading the cell's layer-3 PDUs on the air (EN
// 300 392-2: the MAC-RESOURCE addressed to it, the LLC PDU, the MLE protocol
// discriminator), as the on-air cases share it: the downlink read from the
// cell's transmission as it is captured.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "stacks/halyard/library/test/air_cell.h"

namespace halyard::air {

// The downlink from pair `from` on as far as it is captured, read from a
// multiframe before (so that a SYNC is among what is read).
struct Read {
  radio::DownlinkReading reading;
  std::vector<radio::DownlinkSdu> sdus;
  std::uint64_t read_from = 0;
  // The capture's pair at which the slot that completed `sdu` begins.
  std::uint64_t PairOf(const radio::DownlinkSdu& sdu) const {
    return static_cast<std::uint64_t>(static_cast<double>(read_from) + reading.symbol_offset +
                                      static_cast<double>(sdu.slot * kSlotPairs));
  }
};
inline Read ReadFrom(const fs::path& capture, std::uint64_t from) {
  Read r;
  r.read_from = from > 80 * kSlotPairs ? from - 80 * kSlotPairs : 0;
  const std::uint64_t now = CapturedPairs(capture);
  if (now <= r.read_from + 90 * kSlotPairs) return r;
  r.reading = radio::ReadDownlink(ReadCapture(capture, r.read_from, now - r.read_from), 48000.0, false);
  r.sdus = radio::ReadDownlinkSdus(r.reading);
  return r;
}

// Reads the downlink from pair `from` on as it is captured until `take`
// answers true for one of the SDUs addressed to `ssi` that begin at `from`
// or later (at most `ms`). Each reading takes what came since the last one,
// a multiframe more for its SYNC.
inline bool WatchDownlink(const fs::path& capture, std::uint32_t ssi, std::uint64_t from, int ms,
                          const std::function<bool(const Read&, const radio::DownlinkSdu&)>& take) {
  std::uint64_t start = from;
  return q4700_test::WaitUntil(
      [&] {
        const std::uint64_t now = CapturedPairs(capture);
        const Read r = ReadFrom(capture, start);
        for (const radio::DownlinkSdu& sdu : r.sdus) {
          if (sdu.address == ssi && r.PairOf(sdu) >= from && take(r, sdu)) return true;
        }
        // A PDU cut at the reading's end is read whole the next time.
        if (!r.sdus.empty()) start = std::max(start, now - std::min<std::uint64_t>(now, 24 * kSlotPairs));
        return false;
      },
      ms, std::chrono::milliseconds(100));
}

// The first layer-3 PDU to `ssi` of MLE discriminator `discriminator` and
// PDU type `type` sent from pair `from` on for which `also` holds, waiting
// for it at most `ms`: the PDU from its type on.
inline std::optional<radio::Bits> L3OnAir(
    const fs::path& capture, std::uint32_t ssi, std::uint64_t from, unsigned discriminator, unsigned type,
    const std::function<bool(const radio::Bits&)>& also = [](const radio::Bits&) { return true; },
    int ms = 10000) {
  const unsigned type_bits = discriminator == kMmDiscriminator ? 4 : 5;
  std::optional<radio::Bits> found;
  WatchDownlink(capture, ssi, from, ms, [&](const Read&, const radio::DownlinkSdu& sdu) {
    const std::optional<radio::Bits> tl = radio::LlcTlSdu(sdu.tm_sdu);
    if (!tl || tl->size() < 3 + type_bits || radio::Field(*tl, 0, 3) != discriminator) return false;
    radio::Bits pdu(tl->begin() + 3, tl->end());
    if (radio::Field(pdu, 0, type_bits) != type || !also(pdu)) return false;
    found = std::move(pdu);
    return true;
  });
  return found;
}

}  // namespace halyard::air
