// Slot granting: the eight grants of uplink capacity per timeslot, placed in
// a window of the next 13 opportunities, told to the mobile in the 8-bit
// slot granting element (capacity allocation, granting delay), and consumed
// slot by slot for the access assignment, each used slot remembered in the
// mobile's grant ring and its fragment's.
#include <cstring>

#include "stacks/halyard/umac/bs_umac_llc.h"

namespace halyard::umac {
namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::uint32_t kWindow = 13;       // opportunities a new grant may wait
constexpr std::uint32_t kMapBits = 68 + 13;  // the occupancy map's span
constexpr std::uint8_t kDelayFrame18 = 14;
constexpr std::uint8_t kDelayHold = 15;

// Slots per reservation code (the reservation requirement plus one).
constexpr std::uint8_t kSlotsPerCode[17] = {1, 1, 1, 2, 3, 4, 5, 6, 8, 10, 13, 17, 24, 34, 51, 68, 68};
std::uint32_t SlotsOf(std::uint32_t code) { return kSlotsPerCode[code > 16 ? 16 : code]; }

// Capacity allocation of the granting element for S granted slots.
std::uint32_t CapacityOf(std::uint32_t s) {
  if (s <= 6) return s;
  if (s == 7) return 6;
  if (s <= 9) return 7;
  if (s <= 12) return 8;
  if (s <= 16) return 9;
  if (s <= 23) return 10;
  if (s <= 33) return 11;
  if (s <= 50) return 12;
  if (s <= 67) return 13;
  return 14;
}
// Reservation code for x missing slots.
std::uint32_t CodeOf(std::uint32_t x) {
  if (x <= 5) return x + 1;
  if (x <= 7) return 8;
  if (x <= 9) return 9;
  if (x <= 12) return 10;
  if (x <= 16) return 11;
  if (x <= 23) return 12;
  if (x <= 33) return 13;
  if (x <= 50) return 14;
  return 15;
}

constexpr bool Frame18Kind(std::uint8_t kind) { return kind >= SlotKind_SacchFullSlot; }
constexpr std::uint32_t IncrementOf(std::uint8_t kind) { return Frame18Kind(kind) ? 72 : 4; }
std::uint32_t Add(std::uint32_t n, std::uint32_t k) { return static_cast<std::uint32_t>((std::uint64_t{n} + k) % kSlotModulo); }

// The slot of frame 18 that carries the BSCH: no grant uses it.
bool Barred(std::uint32_t n) {
  return IsFrame18(n) && ((n - 2) + (n % 4320) / 72) % 4 == 3;
}

struct Map {
  std::uint8_t bytes[12] = {};
  bool Get(std::uint32_t i) const { return i < 96 && (bytes[i / 8] & (0x80u >> (i % 8))) != 0; }
  void Set(std::uint32_t i) {
    if (i < 96) bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | (0x80u >> (i % 8)));
  }
};

bool CheckFree(std::uint32_t increment, const Map& map, std::int32_t offset, std::uint32_t count, std::uint32_t& slot) {
  if (count == 0) return true;
  std::uint32_t b = static_cast<std::uint32_t>(offset) / increment;
  for (std::uint32_t k = 0; b < 96;) {
    if (!Barred(slot)) {
      if (map.Get(b)) return false;
      if (k == count - 1) return true;
      ++k;
    }
    slot = Add(slot, increment);
    ++b;
  }
  return false;
}

}  // namespace

bool CBsUmacLlc::Raw_Grant_FindWindow(StructUmacChannel& ch, std::uint8_t kind, std::uint32_t count,
                                      std::uint32_t& start, std::uint32_t& end, std::uint8_t& delay) {
  const std::uint32_t n = data_->ulSlotCounter;
  const std::uint32_t c = ch.ucTimeslot & 3u;
  std::uint32_t r = n % 4 == c ? n : Add(n, 4 + c - n % 4);
  delay = 0;
  std::uint32_t increment = 4;
  if (Frame18Kind(kind)) {
    increment = 72;
    if (!IsFrame18(r)) {
      while (!IsFrame18(r)) r = Add(r, 4);
      if (kind != SlotKind_SacchSecondSubslot && Barred(r)) r = Add(r, 72);
      if (start == kNone) {
        start = r;
        delay = kDelayFrame18;
      }
    }
  } else if (Barred(r)) {
    r = Add(r, 4);
  }
  // Which opportunities the other grants hold.
  Map map;
  ch.ulLastGrantedSlot = kNone;
  for (StructGrantedSlot& g : ch.stGrantedSlots) {
    if (g.eSlotType == 0) continue;
    const std::int32_t s = SlotDifference(g.ulNextSlot, r);
    const std::int32_t e = SlotDifference(g.ulEndSlot, r);
    const auto span = static_cast<std::int32_t>(kMapBits * increment);
    if (s >= 0 && s <= static_cast<std::int32_t>(kWindow * increment) && s < span && e >= 0 && e < span) {
      for (std::int32_t o = s; o <= e; o += static_cast<std::int32_t>(increment)) map.Set(static_cast<std::uint32_t>(o) / increment);
      if (ch.ulLastGrantedSlot == kNone || SlotDifference(g.ulEndSlot, ch.ulLastGrantedSlot) > 0)
        ch.ulLastGrantedSlot = g.ulEndSlot;
    } else {
      // A grant outside the window: the table no longer holds.
      TraceValues(0x00080232, s, e, increment, 0);
      std::memset(ch.stGrantedSlots, 0, sizeof ch.stGrantedSlots);
      ch.ulLastGrantedSlot = kNone;
      return false;
    }
  }
  if (start != kNone) {
    const std::int32_t o = SlotDifference(start, r);
    if (delay != kDelayFrame18) {
      const std::int32_t dl = o / static_cast<std::int32_t>(increment);
      if (dl < 0 || dl > 13) {
        TraceValue(0x80080231, static_cast<std::uint32_t>(o));
        std::memset(ch.stGrantedSlots, 0, sizeof ch.stGrantedSlots);
        ch.ulLastGrantedSlot = kNone;
        return false;
      }
      if (dl == 13) Assertion("13 > ucDelay");
      delay = static_cast<std::uint8_t>(dl);
    }
    end = start;
    return o >= 0 && CheckFree(increment, map, o, count, end);
  }
  start = r;
  std::int32_t o = 0;
  for (std::uint32_t tries = 0; tries < kWindow; ++tries) {
    end = start;
    if (Barred(start)) {
      TraceValue(0x02080234, start);
    } else if (CheckFree(increment, map, o, count, end)) {
      TraceValue(0x02080233, delay);
      return true;
    }
    o += static_cast<std::int32_t>(increment);
    start = Add(start, increment);
    ++delay;
  }
  return false;
}

std::uint8_t CBsUmacLlc::Raw_Build_GenerateSlotGranting(StructUmacChannel& ch, StructMobileInstance& mobile) {
  UmacInstanceData& d = *data_;
  const std::uint32_t n = d.ulSlotCounter;
  const std::uint32_t self = LinkOf(d.astMobileInstance, &mobile);
  const std::uint32_t want = SlotsOf(mobile.ulReservationCode);
  std::uint8_t kind = SlotKind_FullSlot;
  if (mobile.ulReservationCode == 1)
    kind = Raw_Llc_GetParameter(1) == 2 ? SlotKind_SecondSubslot : SlotKind_FirstSubslot;
  std::uint8_t delay = kDelayHold;
  bool keep_queued = false;
  TraceValues(0x0008021B, mobile.ulAddress, mobile.ulReservationCode, want, kind);
  if (ch.ucChannelKind == UmacChannel_TchSpeech && ch.ucTchDirection != 2) {
    TraceText(0x0108021C, "Granting at SACCH");
    kind = static_cast<std::uint8_t>(kind + 3);
  }
  StructGrantedSlot* free_entry = nullptr;
  StructGrantedSlot* entry = nullptr;
  for (StructGrantedSlot& g : ch.stGrantedSlots) {
    if (g.eSlotType == 0) {
      if (free_entry == nullptr) free_entry = &g;
    } else if (g.pstMobileInstance == self) {
      entry = &g;
      break;
    }
  }
  // A mobile that asks for nothing (its request was granted and cleared)
  // but holds a grant here is told that grant again, of the kind it was
  // planned with: a subslot for a BL-ACK stays a subslot, a grant placed
  // before the traffic channel changed direction keeps its frames.
  if (entry != nullptr && mobile.ulReservationCode == 0) kind = entry->eSlotType;
  if (entry != nullptr) {
    if (entry->eSlotType != kind) {
      Assertion("eSlotType == pstCh->stGrantedSlots[ucGrantedSlots].eSlotType");
      if (entry->eSlotType == SlotKind_FullSlot || entry->eSlotType == SlotKind_SacchFullSlot) {
        kind = entry->eSlotType;
      } else {
        keep_queued = true;
      }
    } else {
      keep_queued = true;
    }
    TraceValues(0x0008021D, entry->eSlotType, entry->ulGrantedSlots, entry->ulSubslotFlags, 0);
  }
  std::uint32_t count = want;
  std::uint32_t flags = 0;
  // A grant of one slot of a subslot kind is a subslot (only a request for
  // one subslot makes one), however the mobile's request stands now.
  auto subslot_flags = [&](const StructGrantedSlot& g) -> std::uint32_t {
    if (g.ulGrantedSlots != 1) return 0;
    if (g.eSlotType == SlotKind_FirstSubslot || g.eSlotType == SlotKind_SacchFirstSubslot) return 1;
    if (g.eSlotType == SlotKind_SecondSubslot || g.eSlotType == SlotKind_SacchSecondSubslot) return 2;
    return 0;
  };
  auto store = [&](StructGrantedSlot& g) {
    g.ulSubslotFlags = subslot_flags(g);
    flags = g.ulSubslotFlags;
    TraceValues(0x00080225, g.ulNextSlot, g.ulEndSlot, g.ulGrantedSlots, g.ulSubslotFlags);
    if (ch.ulLastGrantedSlot == kNone || SlotDifference(g.ulEndSlot, ch.ulLastGrantedSlot) > 0)
      ch.ulLastGrantedSlot = g.ulEndSlot;
  };
  if (entry == nullptr && free_entry == nullptr) {
    TraceText(0x01080220, "No free grant instance!");
    keep_queued = true;
  } else if (entry == nullptr) {
    std::uint32_t start = kNone, end = 0;
    if (Raw_Grant_FindWindow(ch, kind, want, start, end, delay)) {
      StructGrantedSlot& g = *free_entry;
      g = StructGrantedSlot{};
      g.pstMobileInstance = self;
      g.eSlotType = kind;
      g.ulNextSlot = start;
      g.ulEndSlot = end;
      g.ulGrantedSlots = want;
      store(g);
    } else {
      delay = kDelayHold;
      keep_queued = true;
    }
  } else {
    StructGrantedSlot& g = *entry;
    count = g.ulGrantedSlots;
    if (g.ulGrantedSlots < want && !keep_queued) {
      std::uint32_t start = Add(g.ulEndSlot, IncrementOf(g.eSlotType)), end = 0;
      std::uint8_t extension_delay = 0;
      if (Raw_Grant_FindWindow(ch, g.eSlotType, want - g.ulGrantedSlots, start, end, extension_delay) &&
          g.eSlotType != 0) {
        g.ulEndSlot = end;
        g.ulGrantedSlots = want;
        count = want;
      } else {
        mobile.ulReservationCode = CodeOf(want - g.ulGrantedSlots);
        TraceValue(0x02080221, mobile.ulReservationCode);
        keep_queued = true;
      }
    }
    // The delay of the grant in hand.
    bool rewrite = g.eSlotType != 0;
    if (!rewrite) {
      keep_queued = true;
    } else if (Frame18Kind(g.eSlotType)) {
      if (IsFrame18(n)) {
        delay = static_cast<std::uint8_t>(SlotDifference(g.ulNextSlot, n) / 72);
      } else {
        std::uint32_t f = Add(n, 4);
        for (int k = 0; k < 20 && !IsFrame18(f); ++k) f = Add(f, 4);
        if (Barred(f) && g.eSlotType != SlotKind_SacchSecondSubslot) f = Add(f, 72);
        if (f == g.ulNextSlot) {
          delay = kDelayFrame18;
        } else {
          TraceText(0x01080223, "Can not redierct to SACCH, because of delay...");
          delay = kDelayHold;
          keep_queued = true;
          rewrite = false;
        }
      }
    } else {
      const std::int32_t dl = SlotDifference(g.ulNextSlot, n) / 4;
      if (dl < 0 || dl > 13) {
        TraceValue(0x80080222, static_cast<std::uint32_t>(dl));
        std::memset(ch.stGrantedSlots, 0, sizeof ch.stGrantedSlots);
        ch.ulLastGrantedSlot = kNone;
        rewrite = false;
        keep_queued = true;
        delay = kDelayHold;
      } else {
        delay = static_cast<std::uint8_t>(dl);
      }
    }
    if (rewrite) store(g);
  }
  const std::uint32_t capacity = (flags & 1) != 0 ? 0 : (flags & 2) != 0 ? 15 : CapacityOf(count);
  const auto element = static_cast<std::uint8_t>(capacity << 4 | delay);
  if (keep_queued) {
    Raw_Grant_AddQueued(ch, mobile, mobile.ulReservationCode, mobile.ucQueuedGrantState == 2 ? 1 : 0);
  } else {
    mobile.ucQueuedGrantState = 0;
    mobile.ulReservationCode = 0;
    mobile.ucQueuedTimeslot = 0;
    mobile.ulQueuedGrantSlot = 0;
  }
  TraceValue(0x02080226, element);
  return element;
}

std::uint8_t CBsUmacLlc::Raw_Grant_UseSlot(StructUmacChannel& ch, std::uint32_t n) {
  if (data_ == nullptr || ch.ucChannelKind == UmacChannel_T1 || ch.ucChannelKind == UmacChannel_Sync) return 0;
  UmacInstanceData& d = *data_;
  std::uint8_t bits = 0;
  const bool barred = Barred(n);
  for (StructGrantedSlot& g : ch.stGrantedSlots) {
    if (g.eSlotType == 0) continue;
    const std::int32_t diff = SlotDifference(g.ulNextSlot, n);
    if (diff > 0) continue;
    if (diff < 0) {
      TraceValue(0x80080236, static_cast<std::uint32_t>(diff));
      if (SlotDifference(g.ulEndSlot, n) < 0) {
        TraceText(0x01080238, "Clean slot grant");
        g = StructGrantedSlot{};
        continue;
      }
    }
    const std::uint32_t increment = IncrementOf(g.eSlotType);
    if (barred && g.eSlotType != SlotKind_SecondSubslot && g.eSlotType != SlotKind_SacchSecondSubslot) {
      TraceValue(0x00080239, n);
      g.ulNextSlot = Add(n, increment);
      continue;
    }
    TraceValues(0x0008023A, g.eSlotType, g.ulGrantedSlots, n, 0);
    if (g.ulGrantedSlots == 0) Assertion("pstTmp->ulGrantedSlots");
    if (g.ulGrantedSlots > 68) Assertion("68 >= pstTmp->ulGrantedSlots");
    g.ulGrantedSlots = (g.ulGrantedSlots > 1 ? g.ulGrantedSlots : 1) - 1;
    std::uint8_t own = 3;
    if (g.eSlotType == SlotKind_FirstSubslot || g.eSlotType == SlotKind_SacchFirstSubslot) {
      if ((bits & 1) != 0) Assertion("!(0x01 & ucReserverdSlots)");
      own = 1;
    } else if (g.eSlotType == SlotKind_SecondSubslot || g.eSlotType == SlotKind_SacchSecondSubslot) {
      if ((bits & 2) != 0) Assertion("!(0x02 & ucReserverdSlots)");
      own = 2;
    } else if (bits != 0) {
      Assertion("0 == ucReserverdSlots");
    }
    bits = static_cast<std::uint8_t>(bits | own);
    g.ulNextSlot = Add(n, increment);
    if (StructMobileInstance* m = LinkTarget(d.astMobileInstance, g.pstMobileInstance)) {
      m->ucGrantIndex = static_cast<std::uint8_t>((m->ucGrantIndex + 1) % 8);
      m->aucGrantBits[m->ucGrantIndex] = own;
      m->aulGrantSlot[m->ucGrantIndex] = n;
      TraceValue(0x0208023B, m->ucGrantIndex);
      if (StructUplinkFragment* f = LinkTarget(d.astUplinkFragment, m->pstUplinkFragment)) {
        StructUplinkReassembly& r = f->stReassembly;
        r.ucGrantIndex = static_cast<std::uint8_t>((r.ucGrantIndex + 1) % 8);
        r.aucGrantOpen[r.ucGrantIndex] = own;
        r.aulGrantSlot[r.ucGrantIndex] = n;
        TraceValue(0x0208023C, r.ucGrantIndex);
      }
    }
    if (g.ulGrantedSlots == 0 || SlotDifference(g.ulEndSlot, n) <= 0) {
      TraceValue(0x8008023E, g.ulEndSlot);
      g = StructGrantedSlot{};
      ch.ulLastGrantedSlot = kNone;
      for (const StructGrantedSlot& x : ch.stGrantedSlots) {
        if (x.eSlotType != 0 && (ch.ulLastGrantedSlot == kNone || SlotDifference(x.ulEndSlot, ch.ulLastGrantedSlot) > 0))
          ch.ulLastGrantedSlot = x.ulEndSlot;
      }
      TraceValue(0x0008023F, ch.ulLastGrantedSlot);
    }
  }
  return bits;
}

}  // namespace halyard::umac
