/*
 * Builds the RF and Ethernet CSV logs in fixed in-memory text buffers and writes them to
 * time-stamped files on request. Each record function clamps the log's length, switches the log
 * off once too little room is left for a whole line, and starts a fresh log with its header line.
 * Acses_ConfigLog copies each log's text while holding that log's lock, then writes the copy
 * through Acses_WriteRfLog or Acses_WriteEthLog, which check the folder length and call WriteLog.
 */
#include "options/gunwale/logs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "options/gunwale/files.h"
#include "platform/clock.h"

namespace gunwale {

namespace {

// Room held back for one RF line. A log whose length is more than kRfLogSize - 281 is switched
// off, so with a length of kRfLogSize - 280 no line is added.
constexpr std::size_t kRfRecordRoom = 281;
constexpr std::size_t kEthRecordRoom = 160;  // one full line always fits
constexpr std::size_t kRfMaxFolder = 216;
constexpr std::size_t kEthMaxFolder = 220;
// These are the fixed return codes used when a folder is longer than kRfMaxFolder or
// kEthMaxFolder; WriteLog is then not called.
constexpr int kRfFolderTooLong = -24;
constexpr int kEthFolderTooLong = -161;

constexpr char kRfHeader[] =
    "[date],                  [time],[dtime],[Slot],[SEQ],[dBm_RMS],[dBm_Peak],[Dev],[FreqErr],[SRE],"
    "[BER],[PldCRC],[PktCRC]\n";
constexpr char kEthHeader[] = "Date Time,dTime,Lost,H-Slot,P-Slot,P-Type,SEQ#,BER%%,CRC?,ERR,RSSI\n";

// Appends formatted text at `used` when it fits in `size` (NUL included).
template <class... Args>
bool Append(char* text, std::size_t size, std::int32_t& used, const char* format, Args... args) {
  const auto at = static_cast<std::size_t>(used);
  const int n = std::snprintf(text + at, size - at, format, args...);
  // If snprintf fails or the text would be cut, the partial output is removed by the NUL at `at`
  // and `used` stays unchanged. This needs `used` < `size` on entry.
  if (n < 0 || at + static_cast<std::size_t>(n) >= size) {
    text[at] = '\0';
    return false;
  }
  used += n;
  return true;
}

// Appends a measured value, or its N/A text for NaN.
template <std::size_t N>
void AppendField(char (&text)[N], std::int32_t& used, double v, const char* format, const char* na) {
  if (std::isnan(v)) {
    Append(text, N, used, "%s", na);
  } else {
    Append(text, N, used, format, v);
  }
}

// Turns seconds into milliseconds, rounding halves up for positive values: 1.2345 s gives 1234.5 +
// 0.5, truncated to 1235.
long long Ms(double dt) { return static_cast<long long>(std::trunc(dt * 1000.0 + 0.5)); }

int WriteLog(const char* text, std::size_t length, const char* folder, const char* prefix) {
  const int made = Opt_MakeFolderTree(folder);
  // Errors from the folder helper and from the C library are all returned as negative numbers; 0
  // means the file was written.
  if (made != 0) return -std::abs(made);
  const plat::SystemTime t = plat::LocalTime();
  const std::size_t fl = std::strlen(folder);
  // Adds a '/' only when the folder does not already end in a separator, so "logs/" and "logs"
  // give the same path.
  const bool sep = fl > 0 && (folder[fl - 1] == '/' || folder[fl - 1] == '\\');
  char path[512];
  std::snprintf(path, sizeof path, "%s%s%s_%04d%02d%02d_%02d%02d%02d.csv", folder, sep ? "" : "/", prefix,
                t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return -std::abs(errno);
  const bool ok = std::fwrite(text, 1, length, f) == length;
  const int err = errno;
  // A failed fwrite is reported even when fclose succeeds. EIO is used when errno is not set.
  if (std::fclose(f) != 0 || !ok) return -std::abs(err != 0 ? err : EIO);
  return 0;
}

}  // namespace

void Acses_RfLogRecord(RfLog& log, const RfRecord& rec) {
  // Clamping keeps the later text[length] write and Append's `size - at` inside the buffer, even
  // when the stored length is corrupt.
  log.length = std::clamp<std::int32_t>(log.length, 0, kRfLogSize - 1);
  log.text[log.length] = '\0';
  if (static_cast<std::size_t>(log.length) > kRfLogSize - kRfRecordRoom) log.enabled = 0;
  if (!log.enabled) return;
  // A restarted log, with length 0, gets its header first. The first record also becomes the
  // origin for both time columns.
  if (log.length == 0) {
    Append(log.text, kRfLogSize, log.length, "%s", kRfHeader);
    log.first_time = log.previous_time = rec.time;
  }
  const plat::SystemTime t = plat::LocalTime();
  // The measured values, formed in place: the receive path allocates nothing.
  char levels[kRfRecordRoom] = "";
  std::int32_t used = 0;
  AppendField(levels, used, rec.rms_level, "%7.1f,", "    N/A,");
  AppendField(levels, used, rec.peak_level, "%7.1f,", "    N/A,");
  AppendField(levels, used, rec.deviation, "%7.1f,", "    N/A,");
  AppendField(levels, used, rec.freq_error, "%7.1f,", "    N/A,");
  AppendField(levels, used, rec.sre * 1000.0, "%6.0f,", "   N/A,");
  AppendField(levels, used, rec.ber * 100.0, "%7.3f,", "    N/A,");
  // The two numbers after the date are milliseconds since the log's first record and milliseconds
  // since the previous record.
  Append(log.text, kRfLogSize, log.length, "%04d/%02d/%02d %02d:%02d:%02d,%12lld,%6lld,%3d,%10d,%s%7d,%7d\n",
         t.year, t.month, t.day, t.hour, t.minute, t.second, Ms(rec.time - log.first_time),
         Ms(rec.time - log.previous_time), rec.slot, rec.sequence, levels, rec.payload_crc_good,
         rec.packet_crc_good);
  log.previous_time = rec.time;
}

void Acses_EthLogRecord(EthLog& log, std::uint32_t& previous_ms, const EthRecord& rec) {
  log.length = std::clamp<std::int32_t>(log.length, 0, kEthLogSize - 1);
  // Room for one whole line is kept, so a line is appended whole or not at all.
  if (static_cast<std::size_t>(log.length) + kEthRecordRoom >= kEthLogSize) log.enabled = 0;
  if (!log.enabled) return;
  const auto now = static_cast<std::uint32_t>(Gunwale_NowMs());
  if (log.length == 0) {
    // The header is passed as the format string, so its "%%" is written as a single '%'.
    Append(log.text, kEthLogSize, log.length, kEthHeader);
    previous_ms = now;
  }
  const plat::SystemTime t = plat::LocalTime();
  // The delta is an unsigned 32-bit subtraction, so it stays correct across a wrap of the
  // millisecond clock.
  Append(log.text, kEthLogSize, log.length, "%04d/%02d/%02d %02d:%02d:%02d,%u,%u,%d,%d,%d,%d,%.3f,%d,x%X,%d\n", t.year,
         t.month, t.day, t.hour, t.minute, t.second, now - previous_ms, rec.lost, rec.hslot, rec.pslot, rec.ptype,
         rec.sequence, rec.ber_percent, rec.crc, rec.errors, rec.rssi);
  previous_ms = now;
}

int Acses_WriteRfLog(const char* text, std::size_t length, const char* folder) {
  if (std::strlen(folder) > kRfMaxFolder) return kRfFolderTooLong;
  return WriteLog(text, length, folder, "RF_Log");
}

int Acses_WriteEthLog(const char* text, std::size_t length, const char* folder) {
  if (std::strlen(folder) > kEthMaxFolder) return kEthFolderTooLong;
  return WriteLog(text, length, folder, "Eth_Log");
}

// The three cases of Opt_ConfigLog on one log, under its lock: null restarts
// it, "" stops it, a folder copies its text out for writing.
template <class Log>
void TakeLog(Log& log, std::size_t size, const char* folder, std::string& copy) {
  if (folder == nullptr) {
    log.length = 0;
    log.enabled = 1;
  } else if (folder[0] == '\0') {
    log.enabled = 0;
  } else {
    // Only the clamped length is copied; the log itself is left as it is.
    const auto used = std::clamp<std::int32_t>(log.length, 0, static_cast<std::int32_t>(size) - 1);
    copy.assign(log.text, static_cast<std::size_t>(used));
  }
}

// Each log is copied out under its lock and written to disk after it, so
// neither the receive thread nor the UDP thread waits for the file.
int Acses_ConfigLog(const char* folder) {
  GunwaleShared& shared = g_shared.get();
  const bool write = folder != nullptr && folder[0] != '\0';
  std::string rf_copy, eth_copy;
  {
    opt::OptLock rx(g_process.rx_mutex);
    TakeLog(shared.rx.rf_log, kRfLogSize, folder, rf_copy);
  }
  const int rf = write ? Acses_WriteRfLog(rf_copy.data(), rf_copy.size(), folder) : 0;
  {
    std::lock_guard lock(g_process.udp_lock);
    TakeLog(shared.eth_log, kEthLogSize, folder, eth_copy);
  }
  const int eth = write ? Acses_WriteEthLog(eth_copy.data(), eth_copy.size(), folder) : 0;
  // An RF error is returned ahead of an Ethernet error. A null or empty folder writes nothing and
  // returns 0.
  return rf != 0 ? rf : eth;
}

}  // namespace gunwale
