// The card's FPGA register map: one row per register (access and address)
// and the name of every register the service gives a meaning. Every file
// names registers from here.
#pragma once

#include <array>
#include <cstdint>

namespace sheave {

// One row of the register map.
struct RegMapEntry {
  std::uint32_t Index;   // register number, equal to the row
  std::uint32_t Access;  // REG_READ_ONLY, REG_WRITE_ONLY or REG_READ_WRITE
  std::uint32_t Valid;   // 1 when the register exists
  std::uint32_t BAR;     // PCI base address region
  std::uint32_t Offset;  // address in 32-bit words within the BAR
  std::uint32_t Shift;   // position of the field in the word
  std::uint32_t Mask;    // width mask of the field, applied after the shift on reads
};

inline constexpr std::uint32_t REG_READ_ONLY = 0;
inline constexpr std::uint32_t REG_WRITE_ONLY = 1;
inline constexpr std::uint32_t REG_READ_WRITE = 2;

inline constexpr int REG_COUNT = 89;  // registers 0..88
using RegMapTable = std::array<RegMapEntry, REG_COUNT>;

// The FPGA's register map.
extern const RegMapTable RegMap;

// Registers the service gives a meaning, by number.
inline constexpr int REG_TX_DMA_START = 1;
inline constexpr int REG_RX_DMA_START = 2;
inline constexpr int REG_RX_SAMPLE_MODE = 3;
inline constexpr int REG_SAMPLE_STROBE = 4;
inline constexpr int REG_RX_KEY = 5;
// Sweep engine.
inline constexpr int REG_SWEEP_START = 6;
inline constexpr int REG_SWEEP_START_TIMING = 7;
inline constexpr int REG_SWEEP_DWELL = 8;
inline constexpr int REG_SWEEP_POINT_INDEX = 9;
inline constexpr int REG_TX_DMA_STATUS = 10;
inline constexpr int REG_RX_DMA_STATUS = 11;
inline constexpr int REG_SEQUENCE_STATUS = 13;
inline constexpr int REG_RX_FIFO_LEVEL = 14;
inline constexpr int REG_METER_SAMPLE = 15;
inline constexpr int REG_SWEEP_POINT_VALUE = 17;
inline constexpr int REG_SWEEP_POINTS_DONE = 18;
inline constexpr int REG_SWEEP_TIME_BASE = 19;
inline constexpr int REG_WIDEBAND = 21;
inline constexpr int REG_RX_NCO = 22;
inline constexpr int REG_23 = 23;
inline constexpr int REG_24 = 24;
inline constexpr int REG_25 = 25;
inline constexpr int REG_28 = 28;
inline constexpr int REG_ENABLE_29 = 29;
inline constexpr int REG_SEQUENCE_START = 31;
// Receive NCO table group of the sweep engine.
inline constexpr int REG_RX_NCO_TABLE_START = 32;
inline constexpr int REG_RX_NCO_TABLE_TIMING = 33;
inline constexpr int REG_RX_NCO_TABLE_DWELL = 34;
inline constexpr int REG_RX_NCO_TABLE_INDEX = 35;
inline constexpr int REG_RX_NCO_TABLE = 36;
// Frequency counter: microsecond time base and event count.
inline constexpr int REG_COUNTER_TIME = 37;
inline constexpr int REG_COUNTER_EVENTS = 38;
inline constexpr int REG_TX_NCO = 42;
inline constexpr int REG_TX_OUTPUT = 43;
inline constexpr int REG_TX_LEVEL_FINE = 46;
// Transmit NCO table group of the sweep engine.
inline constexpr int REG_TX_NCO_TABLE_START = 47;
inline constexpr int REG_TX_NCO_TABLE_TIMING = 48;
inline constexpr int REG_TX_NCO_TABLE_DWELL = 49;
inline constexpr int REG_TX_NCO_TABLE_INDEX = 50;
inline constexpr int REG_TX_NCO_TABLE = 51;
inline constexpr int REG_RX_SYNTH = 55;
inline constexpr int REG_TX_LEVEL_COARSE = 56;
inline constexpr int REG_RX_ATTENUATOR = 57;
inline constexpr int REG_STROBE_58 = 58;
inline constexpr int REG_STROBE_59 = 59;
inline constexpr int REG_61 = 61;
inline constexpr int REG_TX_LEVEL_STEP = 62;
inline constexpr int REG_CONTROL_63 = 63;
inline constexpr int REG_65 = 65;
inline constexpr int REG_TX_SYNTH = 66;
inline constexpr int REG_68 = 68;
inline constexpr int REG_OPERATION_MODE = 69;
// Synthesizer table group of the sweep engine.
inline constexpr int REG_SYNTH_TABLE_START = 71;
inline constexpr int REG_SYNTH_TABLE_TIMING = 72;
inline constexpr int REG_SYNTH_TABLE_DWELL = 73;
inline constexpr int REG_SYNTH_TABLE_INDEX = 74;
inline constexpr int REG_TX_WORD_TABLE = 75;
inline constexpr int REG_RX_WORD_TABLE = 76;
inline constexpr int REG_79 = 79;
inline constexpr int REG_POLLED_STATUS = 81;
inline constexpr int REG_TEMPERATURE = 83;

// The registers the sweeps program.
inline constexpr std::array<int, 23> REG_SWEEP = {
    REG_SWEEP_START,         REG_SWEEP_START_TIMING,  REG_SWEEP_DWELL,         REG_SWEEP_POINT_INDEX,
    REG_SWEEP_POINT_VALUE,   REG_SWEEP_POINTS_DONE,   REG_SWEEP_TIME_BASE,     REG_RX_NCO_TABLE_START,
    REG_RX_NCO_TABLE_TIMING, REG_RX_NCO_TABLE_DWELL,  REG_RX_NCO_TABLE_INDEX,  REG_RX_NCO_TABLE,
    REG_TX_NCO_TABLE_START,  REG_TX_NCO_TABLE_TIMING, REG_TX_NCO_TABLE_DWELL,  REG_TX_NCO_TABLE_INDEX,
    REG_TX_NCO_TABLE,        REG_SYNTH_TABLE_START,   REG_SYNTH_TABLE_TIMING,  REG_SYNTH_TABLE_DWELL,
    REG_SYNTH_TABLE_INDEX,   REG_TX_WORD_TABLE,       REG_RX_WORD_TABLE,
};
static_assert(REG_SWEEP == std::array<int, 23>{6, 7, 8, 9, 17, 18, 19, 32, 33, 34, 35, 36,
                                               47, 48, 49, 50, 51, 71, 72, 73, 74, 75, 76});

}  // namespace sheave
