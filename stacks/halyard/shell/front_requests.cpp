#include "stacks/halyard/shell/front_requests.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/named_event.h"

namespace halyard {
namespace {

using Call = stk::shell::SapLog::Call;

// One SAP log line, formatted into the log's 128-byte line size and cut
// there; written only while the log file is open (the log's own rule).
[[gnu::format(printf, 2, 3)]] void Line(Call* call, const char* format, ...) {
  if (call == nullptr) return;
  char line[stk::shell::kSapLineBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  call->Text(line);
}

// A line whose format is taken from a table (every table format is a
// literal of this file with the arguments it names).
void TableLine(Call* call, const char* format, std::uint32_t a, std::uint32_t b = 0, std::uint32_t c = 0) {
  if (call == nullptr) return;
  char line[stk::shell::kSapLineBytes];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
  std::snprintf(line, sizeof line, format, a, b, c);
#pragma GCC diagnostic pop
  call->Text(line);
}

std::uint32_t FieldAt(const StructTetraDllSap& sap, std::size_t offset, std::uint8_t bits) {
  std::uint8_t bytes[4] = {};
  std::memcpy(bytes, reinterpret_cast<const std::uint8_t*>(&sap) + offset, bits / 8);
  std::uint32_t value = 0;
  for (int k = bits / 8 - 1; k >= 0; --k) value = (value << 8) | bytes[k];
  return value;
}

// ---- ApiSapWatch --------------------------------------------------------------

constexpr std::uint32_t kTraceWatchType = 0x020C0077;

struct WatchField {
  std::uint16_t offset;
  std::uint8_t bits;
  const char* name;
  bool checked;  // among the first checks, in table order
  std::uint32_t low;
  std::uint32_t high;
};

// The broadcast request's fields in the order of their log lines; the checked
// ones are checked in the same order, up to the encryption service.
constexpr WatchField kBroadcastFields[] = {
    {4, 8, "ColourCode", true, 0, 63},
    {6, 16, "Mcc", true, 0, 1023},
    {8, 16, "Mnc", true, 0, 16383},
    {10, 16, "MainCarrierNumber", true, 1, 3999},
    {12, 32, "FrequencyBand", true, 0, 9},
    {16, 32, "Offset", true, 0, 3},
    {20, 8, "DuplexSpacing", false, 0, 0},
    {24, 32, "ReverseOperation", true, 0, 1},
    {28, 32, "NumbeOfCommonControlChannels", true, 0, 3},
    {32, 32, "MsTxpwrMaxCell", true, 0, 7},
    {36, 32, "RxlevAccessMin", false, 0, 0},
    {40, 32, "AccessParameter", true, 0, 15},
    {44, 32, "RadioDownlinkTimeout", true, 0, 15},
    {48, 16, "LocationArea", true, 1, 16383},
    {50, 16, "SubscriberClass", false, 0, 0},
    {52, 32, "Registration", true, 0, 1},
    {56, 32, "DeRegistration", true, 0, 1},
    {60, 32, "PriorityCell", true, 0, 1},
    {64, 32, "MinimumModeService", true, 0, 1},
    {68, 32, "Migration", true, 0, 1},
    {72, 32, "SystemWideServices", true, 0, 1},
    {76, 32, "TetraVoiceService", true, 0, 1},
    {80, 32, "CircuitModeDataService", true, 0, 1},
    {84, 32, "SndcpService", true, 0, 0},
    {88, 32, "AirInterfaceEncryptionService", true, 0, 1},
    // Checked only without encryption.
    {92, 32, "AdvancedLinkSupported", false, 0, 0},
    {96, 32, "SdsTlAddressingMethod", false, 0, 3},
    {100, 32, "DllModeOption", false, 0, 2},
};
constexpr std::size_t kAdvancedLinkField = 25;
constexpr std::size_t kAieClassOffset = 104;
constexpr std::size_t kSckNumberOffset = 112;

bool FieldFails(const StructTetraDllSap& sap, const WatchField& field, Call* call) {
  const std::uint32_t value = FieldAt(sap, field.offset, field.bits);
  if (value >= field.low && value <= field.high) return false;
  Line(call, "ApiSapWatch() End with %s failed\n", field.name);
  return true;
}

// The broadcast request's checks: true when rejected.
bool WatchBroadcast(const StructTetraDllSap& sap, Call* call, bool ksg_supported) {
  Line(call, "\t  TETRA_BROADCAST_DATA_REQUEST\n");
  for (const WatchField& field : kBroadcastFields) {
    Line(call, "\t  %s = %u\n", field.name, FieldAt(sap, field.offset, field.bits));
  }
  for (std::size_t k = 0; k < kAdvancedLinkField; ++k) {
    if (kBroadcastFields[k].checked && FieldFails(sap, kBroadcastFields[k], call)) return true;
  }
  const std::uint32_t encryption = FieldAt(sap, 88, 32);
  if (encryption == 0) {
    for (std::size_t k = kAdvancedLinkField; k < std::size(kBroadcastFields); ++k) {
      if (FieldFails(sap, kBroadcastFields[k], call)) return true;
    }
    return false;
  }
  // Encryption 1 (the range check let nothing else through).
  const std::uint32_t aie_class = FieldAt(sap, kAieClassOffset, 32);
  if (aie_class > 1) {
    Line(call, "ApiSapWatch() End with AieClass failed\n");
    return true;
  }
  if (!ksg_supported) {
    Line(call, "ApiSapWatch() End with KSG not supported\n");
    return true;
  }
  if (aie_class == 0 && FieldAt(sap, kSckNumberOffset, 32) > 31) {
    Line(call, "ApiSapWatch() End with SCK-N not supported\n");
    return true;
  }
  return false;
}

// The first free entry of a ring from its write index upward (the index
// then moves on by one from where it stood); -1 when all are used.
template <class Ring>
int ProbeFree(const Ring& ring) {
  for (std::uint32_t k = 0; k < 8; ++k) {
    const std::uint32_t at = (ring.ucWriteIndex + k) % 8;
    if (IsFree(ring.astEntry[at])) return static_cast<int>(at);
  }
  return -1;
}

template <class Ring>
void AdvanceWriteIndex(Ring& ring) {
  ring.ucWriteIndex = static_cast<std::uint8_t>((ring.ucWriteIndex % 8 + 1) % 8);
}

}  // namespace

bool ApiSapWatch(const StructTetraDllSap* request, Call* call, const FrontContext& context) {
  if (request == nullptr) return true;
  stk::Trace_WriteValue(kTraceWatchType, request->ulType, context.trace);
  Line(call, "ApiSapWatch() pstDllSap->TetraDataType = %u\n", request->ulType);
  bool rejected = false;
  if (request->ulType == TETRA_NONE) {
    rejected = false;
  } else if (request->ulType == TETRA_BROADCAST_DATA_REQUEST) {
    rejected = WatchBroadcast(*request, call, context.ksg_supported);
  } else {
    Line(call, "\t  TetraDataType unknown\n");
    Line(call, "\t  dumpe memory content 4-byte wise (first datum of pointer to StructTetraDllSap)\n");
    std::uint32_t first[16];
    std::memcpy(first, request, sizeof first);
    for (int row = 0; row < 4; ++row) {
      const std::uint32_t* w = first + row * 4;
      Line(call, "\t  0x%8.8x 0x%8.8x 0x%8.8x 0x%8.8x \n", w[0], w[1], w[2], w[3]);
    }
    Line(call, "ApiSapWatch() End with TetraDataType unknown\n");
    rejected = true;
  }
  if (!rejected) Line(call, "ApiSapWatch() End with SUCCESS\n");
  return rejected;
}

std::uint8_t WriteTetraDllRequest(const FrontContext& context, const StructTetraDllSap* request) {
  stk::Trace_WriteValue(0x820C0078, request != nullptr ? request->ulType : 0, context.trace);
  Call call(*context.log, "Ext_Write_TetraDllRequest", false);
  if (context.shared == nullptr || context.locks == nullptr || context.api_msg == nullptr) {
    call.Text(
        "Ext_Write_TetraDllRequest() End returning REPORT_PARAMETER_FAILURE because of g_pstInstance set to "
        "NULL\n");
    return REPORT_PARAMETER_FAILURE;
  }
  if (ApiSapWatch(request, &call, context)) {
    stk::Trace_WriteText(0x810C007B,
                         "~#-Ext_Write_TetraDllRequest() End returning REPORT_PARAMETER_FAILURE rejected by "
                         "ApiSapWatch()",
                         context.trace);
    call.Text("Ext_Write_TetraDllRequest() End returning REPORT_PARAMETER_FAILURE rejected by ApiSapWatch()\n");
    return REPORT_PARAMETER_FAILURE;
  }
  call.Text("Ext_Write_TetraDllRequest() ApiSapWatch returned success\n");
  std::uint8_t result = REPORT_PARAMETER_FAILURE;
  // A wait that fails has taken nothing: the ring is neither touched nor
  // released, and the request is not queued.
  if (context.locks->Take(RingId::kFromApi)) {
    StructApiQueue& ring = context.shared->FromApiQueue;
    const int at = ProbeFree(ring);
    if (at >= 0) {
      ring.astEntry[at] = *request;
      AdvanceWriteIndex(ring);
      stk::Trace_WriteValue(0x820C0079, static_cast<std::uint32_t>(at), context.trace);
      Line(&call, "Ext_Write_TetraDllRequest() written to FromApiQueue position = %u\n", static_cast<unsigned>(at));
      result = 0;
    }
    context.locks->Release(RingId::kFromApi);
    if (result == 0) context.api_msg->Set();
  }
  stk::Trace_WriteValue(0x820C007A, result, context.trace);
  Line(&call, "Ext_Write_TetraDllRequest() End returning %u\n", result);
  return result;
}

void ReadTetraDllIndication(const FrontContext& context, StructTetraDllSap* indication) {
  stk::Trace_WriteText(0x810C007C, "Ext_Read_TetraDllIndication()~#+", context.trace);
  Call call(*context.log, false, false, "Ext_Read_TetraDllIndication()\n");
  if (indication == nullptr) return;
  indication->ulType = TETRA_NONE;
  if (context.shared == nullptr || context.locks == nullptr) {
    stk::Trace_WriteText(0x810C007D, "~#-Ext_Read_TetraDllIndication() End returning TETRA_NONE", context.trace);
    call.Text("Ext_Read_TetraDllIndication(): TETRA_NONE\n");
    return;
  }
  if (context.locks->Take(RingId::kToApi)) {
    StructApiQueue& ring = context.shared->ToApiQueue;
    for (std::uint32_t k = 0; k < 8; ++k) {
      const std::uint32_t at = (ring.ucWriteIndex + k) % 8;
      StructTetraDllSap& entry = ring.astEntry[at];
      if (IsFree(entry)) continue;
      *indication = entry;
      Free(entry);
      stk::Trace_WriteValue(0x820C007E, at, context.trace);
      break;
    }
    context.locks->Release(RingId::kToApi);
  }
  Line(&call, "Ext_Read_TetraDllIndication() End: %u\n", indication->ulType);
  stk::Trace_WriteValue(0x820C007F, indication->ulType, context.trace);
}

// ---- The array exports ----------------------------------------------------------

namespace {

// One word or a group of words of an array, as the read-out lines and the
// value records give them. A single word's line takes its value; a group's
// line takes the word's array index, its index in the group and its value.
struct ArrayField {
  std::uint16_t index;
  std::uint16_t count;         // 1: a single word
  const char* line;
  std::uint32_t record;        // single: value record; group: values record
  std::int16_t length_word = -1;  // a group written only up to this word's value
  bool now = false;            // the record copied into the second ring at once
};

// The checks of one export: true when the array passes; the first failure
// writes its line.
using ArrayCheck = bool (*)(const std::uint32_t* w, Call* call);

struct ArraySpec {
  ArrayExportInfo info;
  std::uint32_t entry_id;
  const char* entry_text;
  std::uint32_t exit_id;  // 0: none
  const ArrayField* fields;
  std::size_t field_count;
  ArrayCheck check;
};

template <std::size_t N>
constexpr std::size_t Count(const ArrayField (&)[N]) {
  return N;
}

bool In(std::uint32_t v, std::initializer_list<std::uint32_t> set) {
  for (std::uint32_t s : set) {
    if (v == s) return true;
  }
  return false;
}

// ---- The cell configuration

constexpr ArrayField kConfigFields[] = {
    {0, 1, "  read out on array index  0 (ulVersion)                     value = %u \n", 0x020C00A8},
    {1, 1, "  read out on array index  1 (ulMode)                        value = %u \n", 0x820C00A9, -1, true},
    {2, 1, "  read out on array index  2 (ulColourCode)                  value = %u \n", 0x020C00AA},
    {3, 1, "  read out on array index  3 (ulMcc)                         value = %u \n", 0x020C00AB},
    {4, 1, "  read out on array index  4 (ulMnc)                         value = %u \n", 0x020C00AC},
    {5, 1, "  read out on array index  5 (ulLocationArea)                value = %u \n", 0x020C00AD},
    {6, 1, "  read out on array index  6 (ulDownlinkFrequency)           value = %u \n", 0x020C00AE},
    {7, 1, "  read out on array index  7 (ulUplinkDuplex)                value = %u \n", 0x020C00AF},
    {8, 1, "  read out on array index  8 (ulReverseOperation)            value = %u \n", 0x020C00B0},
    {9, 1, "  read out on array index  9 (ulDeviceSsi)                   value = %u \n", 0x020C00B1},
    {10, 1, "  read out on array index 10 (ulVoiceCallTimeSlot)           value = %u \n", 0x020C00B2},
    {11, 1, "  read out on array index 11 (ulVoiceCallReserved)           value = %u \n", 0x020C00B3},
    {12, 1, "  read out on array index 12 (ulVoiceCallTimeOutSetupPhase)  value = %u \n", 0x020C00B4},
    {13, 1, "  read out on array index 13 (ulVoiceCallTimeOut)            value = %u \n", 0x020C00B5},
    {14, 1, "  read out on array index 14 (ulVoiceCallHangTime)           value = %u \n", 0x020C00B6},
    {15, 3, "  read out on array index %u (ulPhoneCallGatewayAddress[%u])  value = %u \n", 0x030C00B7},
    {18, 24, "  read out on array index %u (ulPhoneCallNumber[%2.2u])         value = %u \n", 0x030C00B8},
    {42, 1, "  read out on array index 42 (ulSpeechTxStatus)              value = %u \n", 0x020C00B9},
    {43, 1, "  read out on array index 43 (ulT1_MsTestMode)               value = %u \n", 0x020C00BA},
    {44, 1, "  read out on array index 44 (ulT1_BurstType)                value = %u \n", 0x020C00BB},
    {45, 1, "  read out on array index 45 (ulMsPowerClass)                value = %u \n", 0x020C00BC},
    {46, 1, "  read out on array index 46 (ulBsMode)                      value = %u \n", 0x020C00BD},
    {47, 20, "  read out on array index %u (ulReserved[%2.2u])                value = %u \n", 0x030C00BE},
};

bool CheckConfig(const std::uint32_t* w, Call* c) {
  const auto fail = [c](const char* format, std::uint32_t v) {
    TableLine(c, format, v);
    return false;
  };
  if (w[0] != 1) return fail("  array index 0 received = %u; expected = 1 \n", w[0]);
  if (!In(w[1], {0, 1, 2, 3, 16, 17, 100})) {
    return fail("  array index 1 received = %u; expected = 0,1,2,3,16, 17 or 100 \n", w[1]);
  }
  if (w[2] > 63) return fail("  array index 2 received = %u; expected = 0...63 \n", w[2]);
  if (w[3] > 1023) return fail("  array index 3 received = %u; expected = 0...1023 \n", w[3]);
  if (w[4] > 16383) return fail("  array index 4 received = %u; expected = 0...16383 \n", w[4]);
  if (w[5] < 1 || w[5] > 16383) return fail("  array index 5 received = %u; expected = 1...16383 \n", w[5]);
  if (w[6] < kLowestDownlinkFrequency || w[6] > 1000000000) {
    return fail("  array index 6 received = %u; expected = 30000000...1000000000 \n", w[6]);
  }
  if (w[7] > 7) return fail("  array index 7 received = %u; expected = 0...7 \n", w[7]);
  if (w[8] > 1) return fail("  array index 8 received = %u; expected = 0...1 \n", w[8]);
  if (w[9] < 1 || w[9] > 16777214) return fail("  array index 9 received = %u; expected = 1...16777214 \n", w[9]);
  if (w[10] < 2 || w[10] > 4) return fail("  array index 10 received = %u; expected = 2,3 or 4 \n", w[10]);
  if (w[12] > 7) return fail("  array index 12 received = %u; expected = 0...7 \n", w[12]);
  if (w[13] > 14) return fail("  array index 13 received = %u; expected = 0...14 \n", w[13]);
  if (w[14] > 120) return fail("  array index 14 received = %u; expected = 0...120 \n", w[14]);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t v = w[15 + i];
    if (v < 1 || v > 16777215) {
      TableLine(c, "  array index %u received = %u; expected = 1...16777215 \n", 15 + i, v);
      return false;
    }
  }
  for (std::uint32_t i = 0; i < 24 && w[18 + i] != 0; ++i) {
    const std::uint32_t v = w[18 + i];
    if (!In(v, {35, 42, 43}) && (v < 48 || v > 57)) {
      TableLine(c, "  array index %u received = %u; expected = 0,48,49,...,57,42,35,43 \n", 18 + i, v);
      return false;
    }
  }
  if (w[42] != 1 && (w[42] < 8 || w[42] > 13)) {
    return fail("  array index 42 received = %u; expected = 1,8,9,10,11,12 or 13 \n", w[42]);
  }
  if (w[1] == 1) {
    if (w[43] > 2) return fail("  array index 43 received = %u; expected = 0, 1 or 2 \n", w[43]);
    if (!In(w[44], {1, 2, 3, 4, 15, 17})) {
      return fail("  array index 44 received = %u; expected = 1,2,3,4,15 or 17 \n", w[44]);
    }
  }
  if (w[45] > 7) return fail("  array index 45 received = %u; expected = 0,1,2,3,4,5,6 or 7\n", w[45]);
  if (w[46] > 1) return fail("  array index 46 received = %u; expected = 0 or 1\n", w[46]);
  return true;
}

// ---- The layer-3 requests

// Every request array begins with its version (1) and a handle (not 0).
bool CheckVersionHandle(const std::uint32_t* w, Call* c, const char* version_line) {
  if (w[0] != 1) {
    TableLine(c, version_line, w[0]);
    return false;
  }
  if (w[1] == 0) {
    TableLine(c, "array index 1 received 0; expected = all except 0 \n", 0);
    return false;
  }
  return true;
}
constexpr char kVersionLine[] = "array index 0 received = %u; expected = 1 \n";

constexpr ArrayField kRegistrationFields[] = {
    {0, 1, "read out on array index  0 (ulVersion) value = %u \n", 0x020C00C2},
    {1, 1, "read out on array index  1 (ulHandle)  value = %u \n", 0x020C00C3},
};
constexpr ArrayField kPagingFields[] = {
    {0, 1, "  read out on array index  0 (ulVersion) value = %u \n", 0x020C00C6},
    {1, 1, "  read out on array index  1 (ulHandle)  value = %u \n", 0x020C00C7},
};
bool CheckHandle(const std::uint32_t* w, Call* c) { return CheckVersionHandle(w, c, kVersionLine); }

constexpr ArrayField kSdsFields[] = {
    {0, 1, "  read out on array index  0 (ulVersion)              value = %u \n", 0x020C00CA},
    {1, 1, "  read out on array index  1 (ulHandle)               value = %u \n", 0x020C00CB},
    {2, 1, "  read out on array index  2 (ulSdsType)              value = %u \n", 0x020C00CC},
    {3, 1, "  read out on array index  3 (ulDestinationSsi)       value = %u \n", 0x020C00CD},
    {4, 1, "  read out on array index  4 (ulPhoneSdsTpye)         value = %u \n", 0x020C00CE},
    {5, 1, "  read out on array index  5 (ulNumber)               value = %u \n", 0x020C00CF},
    {6, 1, "  read out on array index  6 (ulNumber2)              value = %u \n", 0x020C00D0},
    {7, 1, "  read out on array index  7 (ulSdsTextCodingScheme)  value = %u \n", 0x020C00D1},
    {8, 1, "  read out on array index  8 (ulSdsTextLength)        value = %u \n", 0x020C00D2},
    {9, 128, "  read out on array index %2.2u (ulSdsText[%3.3u])         value = %u \n", 0x030C00D3, 8},
};
bool CheckSds(const std::uint32_t* w, Call* c) {
  if (!CheckVersionHandle(w, c, kVersionLine)) return false;
  const std::uint32_t type = w[2];
  if (!In(type, {0, 1, 2, 3, 4, 5, 16, 17}) && type < 1000) {
    TableLine(c, "  array index 2 received = %u; expected = 0,1,2,3,4,5,16,17 or 1000 and above \n", type);
    return false;
  }
  if (w[3] < 1 || w[3] > 16777215) {
    TableLine(c, "  array index 3 received = %u; expected = 1...16777215 \n", w[3]);
    return false;
  }
  if (w[4] > 3) {
    TableLine(c, "  array index 4 received = %u; expected = 0...3 \n", w[4]);
    return false;
  }
  if (In(type, {0, 1}) && w[5] > 0xFFFF) {
    TableLine(c, "  array index 5 received = %u; expected = 16-bit value on LS-Bits \n", w[5]);
    return false;
  }
  if (In(type, {4, 5, 16, 17})) {
    if (w[7] > 127) {
      TableLine(c, "  array index 7 received = %u; expected = 0...127 \n", w[7]);
      return false;
    }
    if (w[8] < 1 || w[8] > 128) {
      TableLine(c, "  array index 8 received = %u; expected = 1...128 \n", w[8]);
      return false;
    }
  }
  return true;
}

constexpr ArrayField kDgnaFields[] = {
    {0, 1, "  read out on array index  0 (ulVersion)          value = %u \n", 0x020C00D6},
    {1, 1, "  read out on array index  1 (ulHandle)           value = %u \n", 0x020C00D7},
    {2, 1, "  read out on array index  2 (ulAssignDeAssign)         value = %u \n", 0x020C00D8},
    {3, 1, "  read out on array index  3 (ulGssi)                   value = %u \n", 0x020C00D9},
    {4, 1, "  read out on array index  4 (ulGroupNameCodingScheme)  value = %u \n", 0x020C00DA},
    {5, 1, "  read out on array index  5 (ulGroupNameLength)        value = %u \n", 0x020C00DB},
    {6, 16, "  read out on array index %2.2u (ulGroupName[%2.2u])    value = %u \n", 0x030C00DC, 5},
};
bool CheckDgna(const std::uint32_t* w, Call* c) {
  if (!CheckVersionHandle(w, c, kVersionLine)) return false;
  if (w[2] != 1 && w[2] != 2) {
    TableLine(c, "  array index 2 received = %u; expected = 1 or 2 \n", w[2]);
    return false;
  }
  if (w[3] < 1 || w[3] > 16777214) {
    TableLine(c, "  array index 3 received = %u; expected = 1...16777214 \n", w[3]);
    return false;
  }
  if (w[2] != 1) return true;
  const std::uint32_t length = w[5];
  if (length > 16) {
    TableLine(c, "  array index 5 received = %u; expected = 0...16 \n", length);
    return false;
  }
  if (length == 0) return true;
  if (w[4] > 127) {
    TableLine(c, "  array index 4 received = %u; expected = 0...127 \n", w[4]);
    return false;
  }
  for (std::uint32_t i = 0; i < length; ++i) {
    if (w[6 + i] > 0xFFFF) {
      TableLine(c, "  array index %u received = %u; expected = 7,8 or 16 bit \n", 6 + i, w[6 + i]);
      return false;
    }
  }
  return true;
}

constexpr ArrayField kVoiceCallFields[] = {
    {0, 1, "  read out on array index  0 (ulVersion)          value = %u \n", 0x020C00DF},
    {1, 1, "  read out on array index  1 (ulHandle)           value = %u \n", 0x020C00E0},
    {2, 1, "  read out on array index  2 (ulCallType)         value = %u \n", 0x020C00E1},
    {3, 1, "  read out on array index  3 (ulCallPriority)     value = %u \n", 0x020C00E2},
    {4, 1, "  read out on array index  4 (ulDestinationSsi)   value = %u \n", 0x020C00E3},
    {5, 1, "  read out on array index  5 (ulSpeechTxStatus)   value = %u \n", 0x020C00E4},
    {6, 1, "  read out on array index  6 (ulP2P_Hook)         value = %u \n", 0x020C00E5},
    {7, 1, "  read out on array index  7 (ulPhoneCallTpye)    value = %u \n", 0x020C00E6},
};
bool CheckVoiceCall(const std::uint32_t* w, Call* c) {
  if (!CheckVersionHandle(w, c, "  array index 0 received = %u; expected = 1 \n")) return false;
  const auto fail = [c](const char* format, std::uint32_t v) {
    TableLine(c, format, v);
    return false;
  };
  const std::uint32_t type = w[2];
  if (type < 1 || type > 4) return fail("  array index 2 received = %u; expected = 1, 2, 3 or 4 \n", type);
  if (w[3] > 15) return fail("  array index 3 received = %u; expected = 0...15 \n", w[3]);
  if (w[4] < 1 || w[4] > 16777215) return fail("  array index 4 received = %u; expected = 1...16777215 \n", w[4]);
  if (!In(w[5], {1, 2, 3}) && (w[5] < 8 || w[5] > 13)) {
    return fail("  array index 5 received = %u; expected = 1,2,3,8,9,10,11,12 or 13 \n", w[5]);
  }
  if ((type == 2 || type == 3) && w[6] > 1) return fail("  array index 6 received = %u; expected = 0 or 1 \n", w[6]);
  if (type == 3 && w[7] > 3) return fail("  array index 7 received = %u; expected = 0...3 \n", w[7]);
  return true;
}

constexpr ArrayField kVoiceCallTxFields[] = {
    {0, 1, "  read out on array index  0 (ulVersion)          value = %u \n", 0x020C00E9},
    {1, 1, "  read out on array index  1 (ulHandle)           value = %u \n", 0x020C00EA},
    {2, 1, "  read out on array index  2 (ulSpeechTxStatus)   value = %u \n", 0x020C00EB},
};
bool CheckVoiceCallTx(const std::uint32_t* w, Call* c) {
  if (!CheckVersionHandle(w, c, kVersionLine)) return false;
  if (!In(w[2], {0, 1, 2, 3}) && (w[2] < 8 || w[2] > 13)) {
    TableLine(c, "  array index 2 received = %u; expected = 0,1,2,3,8,9,10,11,12 or 13 \n", w[2]);
    return false;
  }
  return true;
}

constexpr ArrayField kDtmfFields[] = {
    {0, 1, "  read out on array index  0 (ulVersion)      value = %u \n", 0x020C00EE},
    {1, 1, "  read out on array index  1 (ulHandle)       value = %u \n", 0x020C00EF},
    {2, 1, "  read out on array index  2 (ulDtmfDigit)    value = %u \n", 0x020C00F0},
};
bool CheckDtmf(const std::uint32_t* w, Call* c) {
  if (!CheckVersionHandle(w, c, kVersionLine)) return false;
  const std::uint32_t d = w[2];
  if (!In(d, {35, 42}) && (d < 48 || d > 57) && (d < 65 || d > 68)) {
    TableLine(c, "  array index 2 received = %u; expected = 35,42,48...57 or 65...68 \n", d);
    return false;
  }
  return true;
}

constexpr ArraySpec kSpecs[kArrayExportCount] = {
    {{"Ext_Write_Config_To_TetraDll", SIMPLE_L3_CONFIG_MESSAGE, 67}, 0x810C00A7, "~#rExt_Write_Config_To_TetraDll()",
     0, kConfigFields, Count(kConfigFields), CheckConfig},
    {{"Ext_Write_CommandRegistration_To_TetraDll", SIMPLE_L3_COMMAND_REGISTRATION_REQUEST, 2}, 0x810C00C1,
     "~#rExt_Write_CommandRegistration_To_TetraDll()", 0x820C00C4, kRegistrationFields, Count(kRegistrationFields),
     CheckHandle},
    {{"Ext_Write_PagingRequest_To_TetraDll", SIMPLE_L3_PAGE_REQUEST, 2}, 0x810C00C5,
     "~#rExt_Write_PagingRequest_To_TetraDll()", 0x820C00C8, kPagingFields, Count(kPagingFields), CheckHandle},
    {{"Ext_Write_SdsSendRequest_To_TetraDll", SIMPLE_L3_SDS_REQUEST, 137}, 0x810C00C9,
     "~#rExt_Write_SdsSendRequest_To_TetraDll()", 0x820C00D4, kSdsFields, Count(kSdsFields), CheckSds},
    {{"Ext_Write_DgnaRequest_To_TetraDll", SIMPLE_L3_DGNA_REQUEST, 22}, 0x810C00D5,
     "~#rExt_Write_DgnaRequest_To_TetraDll()", 0x820C00DD, kDgnaFields, Count(kDgnaFields), CheckDgna},
    {{"Ext_Write_VoiceCallRequest_To_TetraDll", SIMPLE_L3_VOICE_CALL_REQUEST, 8}, 0x810C00DE,
     "~#rExt_Write_VoiceCallRequest_To_TetraDll()", 0x820C00E7, kVoiceCallFields, Count(kVoiceCallFields),
     CheckVoiceCall},
    {{"Ext_Write_VoiceCallTxRequest_To_TetraDll", SIMPLE_L3_VOICE_CALL_TX_REQUEST, 3}, 0x810C00E8,
     "~#rExt_Write_VoiceCallTxRequest_To_TetraDll()", 0x820C00EC, kVoiceCallTxFields, Count(kVoiceCallTxFields),
     CheckVoiceCallTx},
    {{"Ext_Write_DtmfRequest_To_TetraDll", SIMPLE_L3_DTMF_REQUEST, 3}, 0x810C00ED,
     "~#rExt_Write_DtmfRequest_To_TetraDll()", 0x820C00F1, kDtmfFields, Count(kDtmfFields), CheckDtmf},
};

// The words of a group that are written: all, or up to its length word
// (never beyond the group).
std::uint32_t GroupWords(const ArrayField& f, const std::uint32_t* w) {
  if (f.length_word < 0) return f.count;
  return std::min<std::uint32_t>(w[f.length_word], f.count);
}

void ReadOutLines(const ArraySpec& spec, const std::uint32_t* w, Call* call) {
  for (std::size_t k = 0; k < spec.field_count; ++k) {
    const ArrayField& f = spec.fields[k];
    if (f.count == 1) {
      TableLine(call, f.line, w[f.index]);
      continue;
    }
    for (std::uint32_t i = 0, n = GroupWords(f, w); i < n; ++i) TableLine(call, f.line, f.index + i, i, w[f.index + i]);
  }
}

void ValueRecords(const ArraySpec& spec, const std::uint32_t* w, const stk::TokenBufferHandle* trace) {
  for (std::size_t k = 0; k < spec.field_count; ++k) {
    const ArrayField& f = spec.fields[k];
    if (f.count == 1) {
      if (f.now) {
        stk::Trace_WriteValueNow(f.record, w[f.index], trace);
      } else {
        stk::Trace_WriteValue(f.record, w[f.index], trace);
      }
      continue;
    }
    for (std::uint32_t i = 0, n = GroupWords(f, w); i < n; ++i) {
      stk::Trace_WriteValues(f.record, i, w[f.index + i], 0, 0, trace);
    }
  }
}

// The queueing step: 0 when the array was queued as one request.
std::int32_t QueueArray(const FrontContext& context, const ArraySpec& spec, const std::uint32_t* w, Call& call) {
  if (context.shared == nullptr || context.locks == nullptr || context.api_msg == nullptr) {
    Line(&call, "%s() End returning %s because of g_pstInstance set to NULL\n", spec.info.name,
         spec.info.type == SIMPLE_L3_CONFIG_MESSAGE ? "DLL_FAILURE" : "REPORT_PARAMETER_FAILURE");
    return -1;
  }
  // A wait that fails has taken nothing: the ring is neither touched nor
  // released.
  if (!context.locks->Take(RingId::kFromApi)) return -1;
  std::int32_t result = -1;
  // The caller's array is read once more after the wait.
  const std::uint32_t version = std::atomic_ref<const std::uint32_t>(w[0]).load(std::memory_order_relaxed);
  if (version != 1) {
    stk::Trace_WriteValue(0x820C00A6, version, context.trace);
  } else {
    StructApiQueue& ring = context.shared->FromApiQueue;
    const int at = ProbeFree(ring);
    if (at >= 0) {
      StructTetraDllSap& entry = ring.astEntry[at];
      std::memcpy(entry.aulWords, w, spec.info.words * sizeof(std::uint32_t));
      entry.ulType = spec.info.type;
      AdvanceWriteIndex(ring);
      stk::Trace_WriteValue(0x820C00A5, static_cast<std::uint32_t>(at), context.trace);
      result = 0;
    }
  }
  context.locks->Release(RingId::kFromApi);
  if (result == 0) context.api_msg->Set();
  return result;
}

}  // namespace

const ArrayExportInfo& ArrayExportInfoOf(ArrayExport which) { return kSpecs[static_cast<std::size_t>(which)].info; }

std::int32_t WriteArrayRequest(const FrontContext& context, ArrayExport which, const std::uint32_t* words) {
  const ArraySpec& spec = kSpecs[static_cast<std::size_t>(which)];
  const bool config = which == ArrayExport::kConfig;
  if (!config) stk::Trace_WriteText(spec.entry_id, spec.entry_text, context.trace);
  std::optional<Call> call;
  if (which == ArrayExport::kDtmf) {
    // The digit export neither restarts the log nor takes part in the
    // time between calls.
    call.emplace(*context.log, false, false, "Ext_Write_DtmfRequest_To_TetraDll() called\n");
  } else {
    call.emplace(*context.log, spec.info.name, true, config);
  }
  std::int32_t result = -1;
  if (words == nullptr) {
    Line(&*call, "%s() NULL message\n", spec.info.name);
  } else {
    ReadOutLines(spec, words, &*call);
    if (config) stk::Trace_WriteText(spec.entry_id, spec.entry_text, context.trace);
    ValueRecords(spec, words, context.trace);
    if (config) {
      stk::Trace_WriteValue(0x820C00BF, 0xFFFFFFFF, context.trace);
      if (words[1] == 0) stk::Trace_WriteTextNow(0x810C00C0, "DLL disabled by GUI", context.trace);
    }
    if (spec.check(words, &*call)) result = QueueArray(context, spec, words, *call);
  }
  Line(&*call, "%s() End returning: %d\n\n", spec.info.name, result);
  if (spec.exit_id != 0) stk::Trace_WriteValue(spec.exit_id, static_cast<std::uint32_t>(result), context.trace);
  return result;
}

// ---- Status -----------------------------------------------------------------------

namespace {

std::uint32_t* Words(StructStatusMessage* s) { return reinterpret_cast<std::uint32_t*>(s); }

void CopyWords(std::uint32_t* to, const std::uint32_t* from, std::uint32_t first, std::uint32_t last) {
  std::memcpy(to + first, from + first, (last - first + 1) * sizeof(std::uint32_t));
}
void ClearWords(std::uint32_t* words, std::uint32_t first, std::uint32_t last) {
  std::memset(words + first, 0, (last - first + 1) * sizeof(std::uint32_t));
}

struct StatusLine {
  std::uint16_t word;
  const char* line;
};
constexpr StatusLine kStatusLines[] = {
    {0, "  write to array index  0 (ulVersion)                     value = %u \n"},
    {1, "  write to array index  1 (ulWorkState)                   value = %u \n"},
    {2, "  write to array index  2 (ulMobile_DataPresent)          value = %u \n"},
    {3, "  write to array index  3 (ulMobile_Ssi)                  value = %u \n"},
    {4, "  write to array index  4 (ulMobile_SelectedGroup)        value = %u \n"},
    {12, "  write to array index 12 (ulResult_Present)              value = %u \n"},
    {13, "  write to array index 13 (ulResult_Handle)               value = %u \n"},
    {14, "  write to array index 14 (ulResult)                      value = %u \n"},
    {24, "  write to array index 24 (ulVoiceCall_Present)           value = %u \n"},
    {25, "  write to array index 25 (ulVoiceCall_Handle)            value = %u \n"},
    {26, "  write to array index 26 (ulVoiceCall_Type)              value = %u \n"},
    {27, "  write to array index 27 (ulVoiceCall_P2P_Hook)          value = %u \n"},
    {28, "  write to array index 28 (ulVoiceCall_Priority)          value = %u \n"},
    {29, "  write to array index 29 (ulVoiceCall_DestinationSsi)    value = %u \n"},
    {30, "  write to array index 30 (ulVoiceCall_SpeechTxStatus)    value = %u \n"},
    {31, "  write to array index 31 (ulVoiceCall_End2EndEncrypted)  value = %u \n"},
    {32, "  write to array index 32 (ulVoiceCall_PhoneCallType)     value = %u \n"},
    {57, "  write to array index 57 (ulDtmf_Present)                value = %u \n"},
    {58, "  write to array index 58 (ulDtmf_Digit)                  value = %u \n"},
    {59, "  write to array index 59 (ulSdsIndication_Present)       value = %u \n"},
    {60, "  write to array index 60 (ulSds_Type)                    value = %u \n"},
    {61, "  write to array index 61 (ulSds_PhoneType)               value = %u \n"},
    {62, "  write to array index 62 (ulSds_Number)                  value = %u \n"},
    {63, "  write to array index 63 (ulSds_Number2)                 value = %u \n"},
    {64, "  write to array index 64 (ulSds_TextCodingScheme)        value = %u \n"},
    {65, "  write to array index 65 (ulSds_TextLength)              value = %u \n"},
    {194, "  write to array index 194 (ulT1MsTest_Present)           value = %u \n"},
    {195, "  write to array index 195 (ulT1MsTest_SequenceNumber)    value = %u \n"},
    {196, "  write to array index 196 (ulT1MsTest_BitErrorRate)      value = %u \n"},
    {197, "  write to array index 197 (ulT1MsTest_MessageErrorRate)  value = %u \n"},
    {198, "  write to array index 198 (ulT1MsTest_LoopbackUlFailRate)value = %u \n"},
};

// The group lines of words 0..75 and 194..198, in index order.
void StatusLines(const std::uint32_t* s, Call* call) {
  std::size_t next = 0;
  for (std::uint32_t k = 0; k < kStatusWords; ++k) {
    if (k > 75 && k < 194) continue;
    if (next < std::size(kStatusLines) && kStatusLines[next].word == k) {
      TableLine(call, kStatusLines[next++].line, s[k]);
    } else if (k >= 5 && k <= 11) {
      TableLine(call, "  write to array index %2.2u (ulMobile_ScannedGroups[%u])     value = %u \n", k, k - 5, s[k]);
    } else if (k >= 15 && k <= 23) {
      TableLine(call, "  write to array index %u (ulResult_Reserved_ForFuture[%2.2u]) value = %u \n", k, k - 15, s[k]);
    } else if (k >= 33 && k <= 56) {
      TableLine(call, "  write to array index %2.2u (ulVoiceCall_PhoneCallNumber[%2.2u]) value = %u \n", k, k - 33,
                s[k]);
    } else if (k >= 66 && k <= 75) {
      TableLine(call, "  write to array index %u (ulSds_Text[%3.3u])               value = %u \n", k, k - 66, s[k]);
    }
  }
}

void StatusRecords(const std::uint32_t* s, const stk::TokenBufferHandle* t) {
  for (std::uint32_t k = 0; k <= 4; ++k) stk::Trace_WriteValue(0x020C00F4 + k, s[k], t);
  for (std::uint32_t k = 5; k <= 11; ++k) {
    if (s[k] != 0) stk::Trace_WriteValues(0x000C00F9, k - 5, s[k], 0, 0, t);
  }
  stk::Trace_WriteValue(0x020C00FA, s[12], t);
  if (s[12] != 0) {
    stk::Trace_WriteValue(0x020C00FB, s[13], t);
    stk::Trace_WriteValue(0x020C00FC, s[14], t);
  }
  stk::Trace_WriteValue(0x020C00FD, s[24], t);
  if (s[24] != 0) {
    for (std::uint32_t k = 25; k <= 32; ++k) stk::Trace_WriteValue(0x020C00FE + (k - 25), s[k], t);
    if (s[32] != 0) {
      for (std::uint32_t k = 33; k <= 56; ++k) stk::Trace_WriteValues(0x000C0106, k - 33, s[k], 0, 0, t);
    }
  }
  stk::Trace_WriteValue(0x020C0107, s[57], t);
  if (s[57] != 0) stk::Trace_WriteValue(0x020C0108, s[58], t);
  stk::Trace_WriteValue(0x020C0109, s[59], t);
  if (s[59] != 0) {
    for (std::uint32_t k = 60; k <= 65; ++k) stk::Trace_WriteValue(0x020C010A + (k - 60), s[k], t);
    for (std::uint32_t k = 66; k <= 73; ++k) stk::Trace_WriteValues(0x000C0110, k - 66, s[k], 0, 0, t);
  }
  stk::Trace_WriteValue(0x020C0111, s[194], t);
  if (s[194] != 0) {
    for (std::uint32_t k = 195; k <= 198; ++k) stk::Trace_WriteValue(0x020C0112 + (k - 195), s[k], t);
  }
}

}  // namespace

void CopySharedStatus(StructStatusMessage* shared, std::uint32_t* d) {
  ClearWords(d, 1, kStatusWords - 1);
  d[0] = 1;
  if (shared == nullptr) return;
  std::uint32_t* s = Words(shared);
  CopyWords(d, s, 0, 2);
  if (s[2] != 0) CopyWords(d, s, 3, 11);
  d[12] = s[12];
  if (s[12] != 0) {
    CopyWords(d, s, 13, 23);
    ClearWords(s, 12, 23);  // a request result is handed out once
  }
  d[24] = s[24];
  if (s[24] != 0) {
    CopyWords(d, s, 25, 32);
    if (s[32] != 0) CopyWords(d, s, 33, 56);
  }
  d[57] = s[57];
  if (s[57] != 0) {
    d[58] = s[58];
    ClearWords(s, 57, 58);  // a DTMF digit once
  }
  d[59] = s[59];
  if (s[59] != 0) {
    CopyWords(d, s, 60, 65);
    if (s[65] != 0) CopyWords(d, s, 66, 193);
    ClearWords(s, 59, 193);  // a received SDS once
  }
  d[194] = s[194];
  if (s[194] != 0) CopyWords(d, s, 195, 198);
}

void ReadStatusMsg(const FrontContext& context, IBsSimpleL3* l3, std::uint32_t* status) {
  stk::Trace_WriteText(0x810C00F2, "~#rExt_Read_StatusMsg_from_TetraDll()", context.trace);
  {
    Call call(*context.log, true, false,
              "Ext_Read_StatusMsg_from_TetraDll() start at tick %u; milliseconds elapsed since last call = %u\n");
    if (status == nullptr) {
      stk::Trace_WriteTextNow(0x810C00F3, "Ext_Read_StatusMsg_from_TetraDll(): pointer is to NULL", context.trace);
      Line(&call, "Ext_Read_StatusMsg_from_TetraDll() start with pointer set to NULL at tick %u \n", call.tick());
    } else {
      if (l3 != nullptr) {
        l3->GetSharedL3Status(status, kStatusWords * 4);
      } else {
        CopySharedStatus(nullptr, status);
      }
      // The record is the last a stack side wrote: one that no longer runs
      // (its signal service killed) works no cell.
      if (context.stack_side != nullptr && !stk::shell::StackSideRuns(*context.stack_side)) {
        status[offsetof(StructStatusMessage, ulWorkState) / 4] = 0;
      }
      Line(&call, " with RC = %u", 1u);
      StatusLines(status, &call);
      Line(&call, "Ext_Read_StatusMsg_from_TetraDll() End on tick %u \n\n", call.tick());
    }
  }
  if (status != nullptr) StatusRecords(status, context.trace);
  stk::Trace_WriteText(0x810C0116, "~#rExt_Read_StatusMsg_from_TetraDll() End\n", context.trace);
}

}  // namespace halyard
