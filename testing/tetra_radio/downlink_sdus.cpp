#include "testing/tetra_radio/downlink_sdus.h"

namespace tetra_radio {
namespace {

// Address lengths by address type (21.5.1 and table 21.51 of MAC-RESOURCE).
constexpr unsigned kAddressBits[8] = {0, 24, 10, 24, 24, 34, 30, 34};

// The channel allocation element (21.5.2) from `at`; its length is added
// to `at`; the timeslot bitmap is returned, nothing for an augmented
// allocation (which this radio does not read).
std::optional<unsigned> SkipChannelAllocation(const Bits& b, std::size_t& at) {
  at += 2;  // allocation type
  const unsigned timeslots = static_cast<unsigned>(Field(b, at, 4));
  at += 4;
  const auto up_down = Field(b, at, 2);
  at += 2 + 1 + 1 + 12;  // up/downlink, CLCH permission, cell change, carrier
  if (Field(b, at++, 1) != 0) at += 10;  // extended carrier numbering
  const auto monitoring = Field(b, at, 2);
  at += 2;
  if (monitoring == 0) at += 2;  // frame 18 monitoring pattern
  if (up_down == 0) return std::nullopt;
  return timeslots;
}

// The last bit that is not fill (21.4.3: a 1 followed by 0s) in [from, end).
std::size_t EndWithoutFill(const Bits& b, std::size_t from, std::size_t end) {
  while (end > from && b[end - 1] == 0) --end;
  return end > from ? end - 1 : from;
}

// The end of a PDU of `octets` from `start` in a block of `size` bits. The
// length indication counts whole octets, and a block need not be one
// (SCH/F 268 bits, SCH/HD 124): a PDU that ends with its block has its
// length rounded up (21.4.3.1, up to 34 octets in an SCH/F), so an end
// less than an octet past the block is the block's end. Nothing when the
// PDU runs further.
std::optional<std::size_t> PduEnd(std::size_t start, std::size_t octets, std::size_t size) {
  const std::size_t end = start + octets * 8;
  if (end <= size) return end;
  if (end - size < 8) return size;
  return std::nullopt;
}

Bits Slice(const Bits& b, std::size_t from, std::size_t to) {
  return to > from ? Bits(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to)) : Bits{};
}

struct Fragmenting {
  bool running = false;
  DownlinkSdu sdu;
};

}  // namespace

std::vector<DownlinkSdu> ReadDownlinkSdus(const DownlinkReading& reading) {
  std::vector<DownlinkSdu> out;
  // The timeslot of slot 0, from the first SYNC read.
  std::optional<unsigned> first_timeslot;
  for (std::size_t i = 0; i < reading.slots.size() && !first_timeslot; ++i) {
    const DownlinkSlot& s = reading.slots[i];
    if (s.kind == DownlinkSlot::Kind::kSync && s.block1_ok) {
      first_timeslot = static_cast<unsigned>((ParseSync(s.block1).timeslot + 4 - i % 4) % 4);
    }
  }
  Fragmenting fragments[4];
  for (std::size_t i = 0; i < reading.slots.size(); ++i) {
    const DownlinkSlot& s = reading.slots[i];
    Fragmenting& f = fragments[i % 4];
    const unsigned timeslot = first_timeslot ? (*first_timeslot + i) % 4 + 1 : 0;
    for (int k = 0; k < 2; ++k) {
      if (s.kind == DownlinkSlot::Kind::kSync && k == 0) continue;  // the BSCH
      // A full slot (SCH/F) is one block: it has no second one to lose.
      if (s.kind == DownlinkSlot::Kind::kNormal1 && k == 1) continue;
      const Bits& b = k == 0 ? s.block1 : s.block2;
      if (!(k == 0 ? s.block1_ok : s.block2_ok)) {
        f.running = false;  // a lost block ends any reassembly
        continue;
      }
      std::size_t at = 0;
      while (at + 16 <= b.size()) {
        const std::size_t start = at;
        const auto type = Field(b, at, 2);
        if (type == 1) {  // MAC-FRAG or MAC-END
          const bool end_pdu = Field(b, at + 2, 1) != 0;
          const bool fill = Field(b, at + 3, 1) != 0;
          if (!end_pdu) {
            const std::size_t to = fill ? EndWithoutFill(b, at + 4, b.size()) : b.size();
            if (f.running) {
              const Bits part = Slice(b, at + 4, to);
              f.sdu.tm_sdu.insert(f.sdu.tm_sdu.end(), part.begin(), part.end());
            }
            break;  // a MAC-FRAG fills its block
          }
          const auto length = Field(b, at + 5, 6);
          at += 11;
          std::optional<unsigned> granting;
          if (Field(b, at++, 1) != 0) {
            granting = static_cast<unsigned>(Field(b, at, 8));
            at += 8;
          }
          std::optional<unsigned> allocated;
          if (Field(b, at++, 1) != 0 && !(allocated = SkipChannelAllocation(b, at))) {
            f.running = false;
            break;
          }
          if (length == 0 || length > 34) break;
          const std::optional<std::size_t> end = PduEnd(start, length, b.size());
          if (!end) {
            f.running = false;
            break;
          }
          const std::size_t pdu_end = *end;
          const std::size_t to = fill ? EndWithoutFill(b, at, pdu_end) : pdu_end;
          if (f.running) {
            const Bits part = Slice(b, at, to);
            f.sdu.tm_sdu.insert(f.sdu.tm_sdu.end(), part.begin(), part.end());
            if (allocated) f.sdu.allocated_timeslots = allocated;
            if (granting) f.sdu.slot_granting = granting;
            f.sdu.slot = i;
            out.push_back(f.sdu);
            f.running = false;
          }
          at = pdu_end;
          continue;
        }
        if (type != 0) break;  // broadcast or other: not read here
        const bool fill = Field(b, at + 2, 1) != 0;
        const auto length = Field(b, at + 7, 6);
        const unsigned address_type = static_cast<unsigned>(Field(b, at + 13, 3));
        if (address_type == 0) break;  // null PDU: nothing more in the block
        DownlinkSdu sdu;
        sdu.slot = i;
        sdu.timeslot = timeslot;
        sdu.address_type = address_type;
        sdu.address = static_cast<std::uint32_t>(Field(b, at + 16, 24));
        sdu.random_access_flag = Field(b, at + 6, 1) != 0;
        at += 16 + kAddressBits[address_type];
        if (Field(b, at++, 1) != 0) at += 4;  // power control
        if (Field(b, at++, 1) != 0) {
          sdu.slot_granting = static_cast<unsigned>(Field(b, at, 8));
          at += 8;
        }
        if (Field(b, at++, 1) != 0 && !(sdu.allocated_timeslots = SkipChannelAllocation(b, at))) break;
        if (length == 63) {  // the start of a fragmented TM-SDU: to the block's end
          const std::size_t to = fill ? EndWithoutFill(b, at, b.size()) : b.size();
          sdu.tm_sdu = Slice(b, at, to);
          f.running = true;
          f.sdu = sdu;
          break;
        }
        if (length == 62) {  // second half slot stolen: the PDU fills its block
          sdu.tm_sdu = Slice(b, at, fill ? EndWithoutFill(b, at, b.size()) : b.size());
          out.push_back(sdu);
          break;
        }
        if (length == 0 || length > 34) break;  // reserved
        const std::optional<std::size_t> end = PduEnd(start, length, b.size());
        if (!end) break;
        const std::size_t pdu_end = *end;
        const std::size_t to = fill ? EndWithoutFill(b, at, pdu_end) : pdu_end;
        sdu.tm_sdu = Slice(b, at, to);
        out.push_back(sdu);
        at = pdu_end;
      }
    }
  }
  return out;
}

std::optional<Bits> LlcTlSdu(const Bits& tm_sdu) {
  if (tm_sdu.size() < 4) return std::nullopt;
  const auto type = Field(tm_sdu, 0, 4);
  // BL-ADATA, BL-DATA, BL-UDATA; the same with FCS (22.3.2.1).
  static constexpr unsigned kHeader[8] = {6, 5, 4, 0, 6, 5, 4, 0};
  if (type > 7 || kHeader[type] == 0 || tm_sdu.size() < kHeader[type]) return std::nullopt;
  const std::size_t end = type >= 4 ? (tm_sdu.size() >= kHeader[type] + 32 ? tm_sdu.size() - 32 : kHeader[type])
                                    : tm_sdu.size();
  return Slice(tm_sdu, kHeader[type], end);
}

}  // namespace tetra_radio
