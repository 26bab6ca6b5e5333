// The RF and Eth CSV logs: text kept in the shared section, written to
// dated files on request.
#pragma once

#include <cstdint>

#include "options/gunwale/gunwale_frame.h"

namespace gunwale {

// One received packet's line of the RF log.
struct RfRecord {
  int slot;
  int sequence;  // -1 when none
  int payload_crc_good;
  int packet_crc_good;
  double time;   // s, received-sample time base
  double rms_level;
  double peak_level;
  double deviation;
  double freq_error;
  double sre;    // bit/s
  double ber;    // fraction
};

// One report's line of the Eth log.
struct EthRecord {
  std::uint32_t lost;
  int hslot;
  int pslot;
  int ptype;
  int sequence;
  double ber_percent;
  int crc;
  unsigned errors;
  int rssi;
};

// Appends under "Local\Rx_data_mutex" (the caller holds it).
void Acses_RfLogRecord(RfLog& log, const RfRecord& record);
// Appends under the UDP side's critical section (the caller holds it).
void Acses_EthLogRecord(EthLog& log, std::uint32_t& previous_ms, const EthRecord& record);

// Writes the log's text to "<folder>/RF_Log_<date>_<time>.csv": 0, -24 for a
// folder over 216 characters, else minus the error number.
int Acses_WriteRfLog(const char* text, std::size_t length, const char* folder);
// The Eth twin: -161 for a folder over 220 characters.
int Acses_WriteEthLog(const char* text, std::size_t length, const char* folder);

// Opt_ConfigLog's work.
int Acses_ConfigLog(const char* folder);

}  // namespace gunwale
