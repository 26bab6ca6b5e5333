// The ACSES library's frame: its shared section, its per-process state, its
// data files and named mutexes, attach, the settings of Opt_Configure and the
// millisecond clock.
#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "options/common/option_mutex.h"
#include "options/gunwale/acses.h"
#include "options/ptc_power/power_profile.h"
#include "platform/named_mapping.h"
#include "streaming/iq_stream.h"

namespace gunwale {

inline constexpr std::string_view kLibraryName = "Gunwale";

// Data files, in the order of their use.
inline constexpr std::string_view kPacketsFile = "ACSES_test_packets.mat";
inline constexpr std::string_view kPacketsEvenOddFile = "ACSES_test_packets_even_odd.mat";
inline constexpr std::string_view kPackets5PctFile = "ACSES_test_packets_w_5pct_ber.mat";
inline constexpr std::string_view kPackets5PctEvenOddFile = "ACSES_test_packets_w_5pct_ber_even_odd.mat";
inline constexpr std::string_view kBerSequenceFile = "ACSES_BER_sequence.mat";
inline constexpr const char* kPacketsVariable = "canned_packets";
inline constexpr const char* kBerSequenceVariable = "ber_sequence";
// Data-file paths are built in full-size path buffers (folder + name + NUL);
// a path that does not fit is not loaded.
inline constexpr std::size_t kDataPathSize = 260;

using Complex = std::complex<double>;

// Receive rings: kRing samples, the mirrored ones kept twice.
inline constexpr std::uint32_t kRing = 32768;
inline constexpr std::uint32_t kRingMask = kRing - 1;
inline constexpr std::uint32_t kReferenceEntries = 65536;

inline constexpr std::size_t kEyeValues = 936;
inline constexpr std::size_t kConstellationValues = 426;

// The receiver results both processes read.
struct AcsesRfResults {
  double rms_level;     // dB
  double peak_level;    // dB
  double peak_ratio;    // peak to mean power, linear
  double freq_error;    // Hz
  double deviation;     // Hz
  double sre;           // thousandths of bit/s
  double ber_percent;
  std::int32_t good;
  std::int32_t bad;
  float packet_rate;    // packets per second
  double now_seconds;
  double last_packet_seconds;
  double eye[kEyeValues];
  std::uint8_t eye_fresh;
  double constellation[kConstellationValues];
  std::int32_t constellation_count;
};

using GunwalePowerStore = ptc::PowerProfileStore<ptc::kGunwalePower.entries, ptc::kGunwalePower.history>;

inline constexpr std::size_t kRfLogSize = 1344000;
inline constexpr std::size_t kEthLogSize = 579884;

struct RfLog {
  char text[kRfLogSize];
  std::int32_t length;
  std::uint8_t enabled;
  double first_time;
  double previous_time;
};

struct EthLog {
  char text[kEthLogSize];
  std::int32_t length;
  std::uint8_t enabled;
};

// Receiver side, under "Local\Rx_data_mutex".
struct GunwaleRxShared {
  Complex filtered[2 * kRing];
  Complex reference[kReferenceEntries];
  Complex mixed[2 * kRing];
  double magnitude[2 * kRing];
  Complex corr[kRing];
  double metric[kRing];
  AcsesRfResults results;
  float level_offset;  // dB, setting 12
  GunwalePowerStore power;
  RfLog rf_log;
};

inline constexpr std::size_t kCannedBytes = 7200;
inline constexpr std::uint32_t kSlotPairs = 6000;
inline constexpr std::uint32_t kCyclePairs = kSlots * kSlotPairs;  // 288000, six seconds

// Generator, under "Local\Tx_data_mutex".
struct GunwaleTxShared {
  std::uint8_t canned[kCannedBytes];  // packet k at k x rows, column by column
  std::int32_t rows;                  // packet length L in bytes
  std::int32_t columns;               // packet count K
  IqPair cycle[kCyclePairs];
  std::uint8_t ready[kSlots];
  std::int32_t position;
  std::int32_t mode;                  // 0 off, 1 continuous, 2 one cycle
  std::int64_t cycle_counter;
  std::uint8_t on;
  std::uint8_t even_odd;              // also read by the UDP thread without the mutex
  std::uint8_t odd;
  std::uint8_t duplex;
  std::uint8_t locked;
  double deviation;                   // Hz
  std::int32_t bit_errors;            // per packet
  double probe_time;
  double lock_offset;
  double tracked_offset;
};

// Per-slot statistics of the UDP reports (front end's critical section).
struct AcsesSlotStats {
  std::uint32_t windows;
  std::int32_t total_lost;
  std::int32_t lost_at_close;
  std::uint8_t previous_hslot;   // 255 = none
  std::int32_t previous_sequence;  // -1 = none
  std::uint32_t bit_errors_last[kSlots], correct_last[kSlots];
  std::uint32_t bit_errors_cur[kSlots], correct_cur[kSlots];
  std::uint32_t bit_errors_tot[kSlots], correct_tot[kSlots];
  std::uint32_t bad_last[kSlots], good_last[kSlots];
  std::uint32_t bad_cur[kSlots], good_cur[kSlots];
  std::uint32_t bad_tot[kSlots], good_tot[kSlots];
};
static_assert(sizeof(AcsesSlotStats) == 2324);

struct GunwaleShared {
  GunwaleRxShared rx;
  GunwaleTxShared tx;
  AcsesSlotStats stats;
  EthLog eth_log;
};

// The packet demodulator's phase steps over one packet's stretch of the
// filtered ring, and the window of them the symbol-rate search compares
// with itself.
inline constexpr std::size_t kDemodSteps = 26045;
inline constexpr std::size_t kSreWindow = 13959;

// The receiver's work state of the streaming process.
struct RxWork {
  std::uint64_t sample_counter = 1000;
  // The receive filter's last 39 inputs, I then Q, oldest first.
  double fir_history[2][39]{};
  // The phase of each filtered sample (radians), beside the filtered ring
  // and mirrored like it, for the packet demodulator.
  double filtered_phase[2 * kRing]{};
  Complex boxcar[43]{};
  std::int32_t boxcar_index = 0;
  Complex boxcar_sum{};
  double previous_phase = 0.0;
  Complex corr_sum{};
  double corr_energy = 0.0;
  Complex corr_first{};
  double corr_first_magnitude = 0.0;
  std::uint32_t corr_previous = 1000000000;
  double best = -1.0;
  std::int32_t best_index = -1;
  std::int32_t run = 0;
  std::int32_t holdoff = 1557;
  // Packet measurements.
  double soft_bits[kPacketBits]{};
  double mean_power[25]{};
  double peak_power[25]{};
  std::int32_t power_index = 0;
  double eye_acc[kEyeValues]{};
  std::uint16_t eye_fill = 0;
  std::int32_t last_sequence = -2;
  // The demodulator's working arrays; every value used is written for the
  // packet first.
  double demod_steps[kDemodSteps]{};
  double sre_window[kSreWindow]{};
};

// Samples of a burst's ramps, and the smoothing filter's reach past a sample.
inline constexpr std::size_t kBurstEdge = 33;

// The generator's state of the streaming process.
struct TxWork {
  std::uint64_t counter = 0;
  double last_probe = -1e15;
  double last_tracked = -1.0;
  double track_after = -1.0;
  std::int32_t agreeing = 0;
  // The slot modulator's working arrays: a burst's frequency steps and its
  // samples as far as the slot holds them.
  double burst_steps[kSlotPairs + kBurstEdge]{};
  Complex burst[kSlotPairs]{};
};

// Settings 1 to 10 and the packet header fields of the UDP slot interface.
struct UdpSettings {
  std::uint8_t h0 = 0;
  std::uint8_t h1 = 9;
  std::uint8_t identifier[4]{};
  std::uint8_t h6 = 0;
  char text_a[11] = "0000000000";
  char text_b[11] = "0000000000";
  std::uint8_t h28 = 0;
  char peer_address[16] = "";
  std::uint16_t peer_port = 0;
  std::uint16_t local_port = 0;
  std::uint8_t slot_share = 100;
  std::uint8_t replies_on = 0;
  std::int32_t answered_parity = 0;
  std::uint16_t reply_sequence = 0;
  bool defaults_set = false;
};

struct GunwaleProcess {
  opt::OptMutex rx_mutex;
  opt::OptMutex tx_mutex;
  std::mutex udp_lock;  // the UDP side's critical section
  UdpSettings udp;
  std::unique_ptr<std::thread> udp_thread;
  std::atomic<bool> udp_stop{false};
  std::atomic<bool> udp_running{false};
  std::uint16_t firewall_ports[2]{};  // peer, local
  std::uint32_t eth_previous_ms = 0;
  std::int64_t status_deadline = 0;
  bool status_deadline_set = false;
  RxWork rx;
  TxWork tx;
  // Per-process BER reference of the receiver and the report handler.
  std::uint8_t ber_reference[128]{};
  std::int32_t ber_length = 0;
};

extern plat::SharedSection<GunwaleShared> g_shared;
extern GunwaleProcess g_process;

// Section contents for the process that creates it.
void Gunwale_InitShared(GunwaleShared& shared);

// Process attach (1) and detach (0). Always 1.
int Opt_DllAttach(int reason);

// The receiver's start in the signal service: results cleared, BER NaN,
// power profile and slot statistics cleared.
void Gunwale_RxInit();

// Opt_Configure's work.
int Gunwale_Configure(unsigned type, int value);

// Milliseconds of the performance counter.
std::int64_t Gunwale_NowMs();

// The path of data file `name` in the library's data folder, in a buffer of
// kDataPathSize bytes; false (and an empty buffer) when it does not fit.
bool Gunwale_DataPath(std::string_view name, char (&path)[kDataPathSize]);

// The power-profile view of the shared section.
ptc::PowerProfile Gunwale_Power(GunwaleShared& shared);

}  // namespace gunwale
