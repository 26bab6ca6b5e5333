// The record of one received or sent DMR burst, as the air interface gives
// it out: the burst stream to the trace analysis software and the trace
// file take their fields from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace stk {

struct DmrBurstItemHeader {
  std::uint32_t kind;
  std::uint16_t bit_count;
  std::uint8_t flag_a;
  std::uint8_t flags_b;  // 6 bits used
};

// Data area of each item slot, in bytes, slots 0 to 6.
inline constexpr std::size_t kDmrItemSlots = 7;
inline constexpr std::uint32_t kDmrItemArea[kDmrItemSlots] = {28, 4, 4, 12, 4, 20, 72};

// direction 1: uplink (received); 0: downlink (sent).
struct DmrBurstRecord {
  std::uint8_t direction;
  std::uint8_t burst_code;  // 0..5
  std::int64_t time;        // seconds since 1970
  std::uint16_t milliseconds;  // 0..999
  std::int64_t time2;          // 0 when there is none
  std::uint16_t milliseconds2;
  std::uint16_t W0;
  std::uint8_t B0;
  std::uint8_t B1;
  std::uint8_t option_bits;  // bits 0..5: frequency, O2, O4, O8, O16, O32 valid
  std::uint8_t O2;
  std::uint16_t O4, O8, O16;
  std::uint64_t frequency_hz;
  std::uint32_t O32;
  DmrBurstItemHeader item0;
  std::uint8_t data0[28];
  DmrBurstItemHeader item1;
  std::uint8_t data1[4];
  DmrBurstItemHeader item2;
  std::uint8_t data2[4];
  DmrBurstItemHeader item3;
  std::uint8_t data3[12];
  DmrBurstItemHeader item4;
  std::uint8_t data4[4];
  DmrBurstItemHeader item5;
  std::uint8_t data5[20];
  DmrBurstItemHeader item6;
  std::uint8_t data6[72];
  std::uint8_t air_interface_words[32];  // the air interface's own, not traced
};
static_assert(sizeof(DmrBurstRecord) == 296);
static_assert(std::is_trivially_copyable_v<DmrBurstRecord>);

// Item slot `slot` (0..6) of a burst: its header and data area.
inline DmrBurstItemHeader& ItemHeader(DmrBurstRecord& r, std::size_t slot) {
  DmrBurstItemHeader* const headers[kDmrItemSlots] = {&r.item0, &r.item1, &r.item2, &r.item3,
                                                      &r.item4, &r.item5, &r.item6};
  return *headers[slot];
}
inline const DmrBurstItemHeader& ItemHeader(const DmrBurstRecord& r, std::size_t slot) {
  return ItemHeader(const_cast<DmrBurstRecord&>(r), slot);
}
inline std::uint8_t* ItemData(DmrBurstRecord& r, std::size_t slot) {
  std::uint8_t* const data[kDmrItemSlots] = {r.data0, r.data1, r.data2, r.data3, r.data4, r.data5, r.data6};
  return data[slot];
}
inline const std::uint8_t* ItemData(const DmrBurstRecord& r, std::size_t slot) {
  return ItemData(const_cast<DmrBurstRecord&>(r), slot);
}

}  // namespace stk
