// Capstan's trace record ids. Bit 31 adds a time stamp, bits 24..27 the
// record kind (1 id only, 2 one value, 3 four values, 4 text), bits 16..23
// the writing component (2 layer 3, 6 T1 engine, 8 shell and exports, 10
// measurement), bits 0..15 the number. A kind-1 id stands for its text, given
// beside it here for the trace's reader.
#pragma once

#include <cstdint>

namespace capstan {

enum class Module : std::uint32_t { kL3 = 2, kT1 = 6, kShell = 8, kMeasurement = 10 };

// Slot ring and streaming entries (shell).
inline constexpr std::uint32_t kTraceNewDownlinkData = 0x81080101;     // "New DL IQ data~#+"
inline constexpr std::uint32_t kTraceNewDownlinkDataEnd = 0x81080102;  // "~#-New DL IQ data: End"
inline constexpr std::uint32_t kTraceSlotRecord = 0x03080103;          // index, uplink slot, downlink count
inline constexpr std::uint32_t kTraceDownlinkOverwritten = 0x82080104; // record index
inline constexpr std::uint32_t kTraceDownlinkDropped = 0x82080105;     // pairs dropped: record in use
inline constexpr std::uint32_t kTraceRxEnd = 0x01080106;               // "~#-Ext_Write_RxIQ_Data: End\n"
inline constexpr std::uint32_t kTraceUplinkUnderrun = 0x82080107;      // uplink read index
inline constexpr std::uint32_t kTraceTxPairs = 0x03080108;             // pairs 0..3, then 340..343
inline constexpr std::uint32_t kTraceTxEnd = 0x01080109;               // "~#-Ext_Read_TxIQ_Data: End\n"
inline constexpr std::uint32_t kTraceFillTx = 0x8108010A;              // "Capstan_FillTxBuffer()~#+"
inline constexpr std::uint32_t kTraceFillTxEnd = 0x8108010B;           // "~#-Capstan_FillTxBuffer() End"
inline constexpr std::uint32_t kTraceCorrectionSkipped = 0x8208010C;   // correction not applied: record in use
inline constexpr std::uint32_t kTraceCaptureSkipped = 0x8208010D;      // capture not handed over: measurement busy

// Token files (shell).
inline constexpr std::uint32_t kTraceSaveWaitFailed = 0x8208010E;      // wait status of the save lock
inline constexpr std::uint32_t kTraceSaveReleaseFailed = 0x8208010F;   // system error releasing the save lock

// The front end's exports (shell): their texts, one value, four values.
inline constexpr std::uint32_t kTraceApiText = 0x84080201;
inline constexpr std::uint32_t kTraceApiValue = 0x82080202;
inline constexpr std::uint32_t kTraceApiValues = 0x03080203;

}  // namespace capstan
