// The 4FSK signal path that the NXDN and dPMR option libraries share: the
// receive chain (resampling, discriminator, symbol filter, symbol timing,
// slicing, RF results, bit-error rate) and the generator (pattern, voice
// loop and trunked-site symbols, shaping, FM at 48 kHz).
//
// A library frame owns the state this path works on and hands it over in
// one `Fsk4Path`:
// - `Fsk4Shared`, placed inside the library's shared section (both
//   processes see one copy) and initialised there by `Fsk4_InitShared`;
// - one `Fsk4Local` per process (`Fsk4_LocalCreate` at attach,
//   `Fsk4_LocalDestroy` at detach): resampler, filter and slicer states and
//   the transmit buffers;
// - the process's handles of "Local\Rx_data_mutex" and
//   "Local\RxTx_data_mutex";
// - the library's `Fsk4Frame`: its variant, data-file table, and (NXDN) the
//   SACCH re-encoding and the trunked-site hooks.
// Each library's extern "C" exports call the functions below with its path.
#pragma once

#include <cstdint>
#include <type_traits>

#include "options/common/ber.h"
#include "options/common/measurements.h"
#include "options/common/option_mutex.h"
#include "streaming/iq_stream.h"

namespace fsk4 {

enum class Fsk4Variant : std::uint8_t {
  kNxdn = 0,  // 4800 and 9600 bit/s, symbol values kept, trunked site
  kDpmr = 1,  // 2400 symbols/s, configurable deviation and receive filter
};

// Every stage after the resampler runs at 13 samples a symbol.
inline constexpr std::uint32_t kSamplesPerSymbol = 13;
inline constexpr std::uint32_t kNxdnDemodRingSize = 32768;
inline constexpr std::uint32_t kDpmrDemodRingSize = 2048;
inline constexpr std::uint32_t kSymbolFilterTaps = 254;
inline constexpr std::uint32_t kSymbolRingSize = 65536;
inline constexpr std::uint32_t kEyePoints = 936;
// Timing measurement: 72 symbols of 13 samples plus the interpolation
// margin.
inline constexpr std::uint32_t kTimingSymbols = 72;
inline constexpr std::uint32_t kTimingWindow = 954;
inline constexpr std::uint32_t kPatternSymbols = 48000;

// Trunked-site states as the receive chain and generator see them.
inline constexpr std::int32_t kTrunkOff = 0;
inline constexpr std::int32_t kTrunkParked = 1;
inline constexpr std::int32_t kTrunkControl = 2;
inline constexpr std::int32_t kTrunkTraffic = 3;

// Ring of demodulated frequency (Hz) with its 32-bit positions; only the low
// bits index it (15 in NXDN, 11 in dPMR, which uses the first 2048 entries).
struct DemodRing {
  double samples[kNxdnDemodRingSize];
  std::uint32_t w;  // write position
  std::uint32_t f;  // symbol filter position, 253 behind w
  std::uint32_t s;  // control-channel slicer's search position
  std::uint32_t c;  // control-channel slicer's slicing position
};

// Received symbols: values (Hz after the carrier offset; NXDN only) and
// decisions (-3, -1, +1, +3). The frame-sync search moves `search`; an
// append that reaches it pushes it one ahead.
struct SymbolRing {
  float values[kSymbolRingSize];
  std::int8_t decisions[kSymbolRingSize];
  std::uint16_t write;
  std::uint16_t search;
};

// Symbol clock, timing windows and eye state.
struct TimingState {
  double k;            // symbol clock: ring position with a fraction
  double t;            // timing position of the last measurement
  double t_delivered;  // last t whose eye trace went to the front end
  std::uint32_t skip;
  std::uint32_t gathered;
  std::uint32_t measured;  // the measurement ran in the last block
  // dPMR: the counted window, the carried symbol position, the last 13
  // offset-corrected samples of the previous block, the ready eye trace.
  double window[kTimingWindow];
  std::int32_t next_symbol;
  double tail[kSamplesPerSymbol];
  double eye[kEyePoints];
  std::uint32_t eye_fresh;
};

// Symbol-rate error (NXDN).
struct SymbolRateState {
  std::uint32_t symbols;
  double elapsed;
  double k_last;
  std::uint8_t restart;
  float published;  // symbols per second x 1000
};

// Generator: what the transmit fetch sends.
struct GeneratorState {
  std::uint8_t ran;         // 0 .. 63 (NXDN)
  std::int32_t mode;        // 0 pattern, 2 voice-loop playback
  std::uint32_t pattern;
  std::int32_t play;        // 0 carrier, 1 repeat, 2 once
  std::int8_t symbols[kPatternSymbols];
  std::uint32_t count;
  std::uint32_t position;
  std::uint8_t end_of_pattern;
};

struct VoiceLoopState {
  std::int32_t seconds;
  std::uint8_t armed;
  std::uint32_t captured;
  double progress;  // 0 .. 1
};

// The path's part of a library's shared section.
struct Fsk4Shared {
  Fsk4Variant variant;
  std::int8_t rate_9600;     // NXDN: 0 = 4800 bit/s, 1 = 9600 bit/s
  std::int32_t symbol_rate;  // the bit rate set / 2 (voice loop only)
  double dpmr_unit_deviation_hz;
  std::int32_t dpmr_filter;
  DemodRing ring;
  opt::RFMeasurements results;
  double offset_track_hz;
  double peak_max_hz;
  double peak_min_hz;
  std::uint32_t peak_count;
  SymbolRing symbols;
  TimingState timing;
  SymbolRateState sre;
  opt::Ber_State ber;
  std::uint8_t ber_reencode;
  GeneratorState gen;
  VoiceLoopState voice;
};
static_assert(std::is_trivially_copyable_v<Fsk4Shared>);

// Initial values of the path's shared state (rate 4800 bit/s, symbol rate
// 2400, dPMR unit deviation 350 Hz, voice loop 1 s), for the frame's
// init_shared over zeroed memory.
void Fsk4_InitShared(Fsk4Shared& sh, Fsk4Variant variant);

// This process's state of the path.
struct Fsk4Local;
Fsk4Local* Fsk4_LocalCreate();
void Fsk4_LocalDestroy(Fsk4Local* local);

// The NXDN trunked site as the path needs it; every entry is null in dPMR.
struct Fsk4TrunkHooks {
  // The site's state, kTrunkOff .. kTrunkTraffic.
  std::int32_t (*state)() = nullptr;
  void (*set_state)(std::int32_t state) = nullptr;
  // Back to the start of the control channel (takes the site's own mutex).
  void (*reset)() = nullptr;
  // After a receive block of m symbols in the control and traffic states,
  // under "Local\RxTx_data_mutex": the site's receive step over the
  // decisions, then its traffic time-out check with m.
  void (*receive_step)(const std::int8_t* decisions, std::uint16_t write,
                       std::uint32_t m) = nullptr;
  // The site's next output (capacity 192 symbols) and its length, under
  // "Local\RxTx_data_mutex" in the transmit fetch.
  std::uint32_t (*next_frame)(std::int8_t* symbols) = nullptr;
  // The RAN of the site (low 6 bits of its site code).
  std::uint8_t (*site_ran)() = nullptr;
};

// What a library frame supplies besides its state.
struct Fsk4Frame {
  Fsk4Variant variant = Fsk4Variant::kNxdn;
  // Path of data file `index` (0 .. data_file_count - 1) in the library's
  // data-file table.
  const char* (*data_file)(unsigned index) = nullptr;
  unsigned data_file_count = 0;
  // Per data file: 1 when its SACCH is rewritten with the RAN (NXDN).
  const std::uint8_t* reencode_flags = nullptr;
  // Rewrites the SACCH of every frame of symbols[0, count) with ran (NXDN).
  int (*reencode_sacch)(std::int8_t* symbols, std::uint32_t count, std::uint8_t ran) = nullptr;
  Fsk4TrunkHooks trunk;
};

// Everything one call works on.
struct Fsk4Path {
  Fsk4Shared* sh = nullptr;
  Fsk4Local* local = nullptr;
  opt::OptMutex* rx_mutex = nullptr;    // "Local\Rx_data_mutex"
  opt::OptMutex* rxtx_mutex = nullptr;  // "Local\RxTx_data_mutex"
  const Fsk4Frame* frame = nullptr;
};

// ---- Process attach and detach ----------------------------------------------

// One process's handles and state of the path: the data mutexes and the
// resampler, filter, slicer and transmit states.
struct Fsk4Process {
  opt::OptMutex rx_mutex;    // "Local\Rx_data_mutex"
  opt::OptMutex rxtx_mutex;  // "Local\RxTx_data_mutex"
  Fsk4Local* local = nullptr;
};

// The path as this process reaches it; empty while `sh` is null (the
// library is inert).
Fsk4Path Fsk4_PathOf(Fsk4Shared* sh, Fsk4Process& proc, const Fsk4Frame& frame);

// Attach in a process: the data mutexes opened, its state made, then
// Fsk4_Attach.
void Fsk4_ProcessAttach(Fsk4Process& proc, Fsk4Shared* sh, const Fsk4Frame& frame);
// Detach in a process: Fsk4_Detach, its state freed, then the data
// mutexes' handles closed.
void Fsk4_ProcessDetach(Fsk4Process& proc, Fsk4Shared* sh, const Fsk4Frame& frame);

// Attach: the receiver reset (both the shared and this process's part).
void Fsk4_Attach(const Fsk4Path& p);
// Detach: frees the transmit buffers.
void Fsk4_Detach(const Fsk4Path& p);

// ---- Streaming entries ------------------------------------------------------

// Ext_Write_RxIQ_Data's work: 0 taken (or null / 0 pairs), -1 above 5120.
int Fsk4_WriteRxIQ(const Fsk4Path& p, const IqPair* samples, std::uint32_t count);
// Ext_Read_TxIQ_Data's work: 0 done, 2 count cut and written back, -1
// count null or nothing to send.
int Fsk4_ReadTxIQ(const Fsk4Path& p, IqPair* samples, std::uint32_t* count);

// ---- Receiver results, bit-error rate and reset -----------------------------

// Opt_RxReset: result 0.
int Fsk4_RxReset(const Fsk4Path& p);
// Opt_RFMeasurements: the six results; null pointers skipped; nonzero.
int Fsk4_RFMeasurements(const Fsk4Path& p, double* power_db, double* deviation_hz,
                        double* peak_pos_khz, double* peak_neg_khz, double* offset_hz,
                        double* fsk_error_percent);
// Opt_ProvideEyeData: 936-point trace when fresh; nonzero.
int Fsk4_ProvideEyeData(const Fsk4Path& p, double* trace, int* fresh);
// Opt_QueryDistribution (NXDN): 0 done, 1 count 0 or below, 255 a null
// pointer.
int Fsk4_QueryDistribution(const Fsk4Path& p, float* values, float* percent, int* count);
// NXDN_TestMeasurements: the published symbol-rate error; nonzero.
int Fsk4_TestMeasurements(const Fsk4Path& p, float* out);
// NXDN_ConfigSRE: restart of the symbol-rate error; nonzero.
int Fsk4_ConfigSRE(const Fsk4Path& p);
// Opt_ConfigBER (dPMR passes reencode 0 and ran 0): nonzero, or 0 for a
// pattern outside the data-file table (nothing changed).
int Fsk4_ConfigBER(const Fsk4Path& p, int pattern, int on, char reencode, char ran);
// Opt_ProcessBER: the rate over the last 8 blocks; nonzero.
int Fsk4_ProcessBER(const Fsk4Path& p, double* percent);

// ---- Generator, rate settings and voice loop --------------------------------

// Opt_BitRateSet (NXDN): nonzero.
int Fsk4_BitRateSet(const Fsk4Path& p, int rate);
// Opt_ConfigGen (dPMR passes ran 0): nonzero.
int Fsk4_ConfigGen(const Fsk4Path& p, int mode, unsigned pattern, int play, int ran);
// Opt_StatusGen: end-of-pattern status, then cleared; nonzero.
int Fsk4_StatusGen(const Fsk4Path& p, char* status);
// Opt_TxReset: nonzero.
int Fsk4_TxReset(const Fsk4Path& p);
// Opt_Config_Sym_Dev (dPMR): unit deviation = outer deviation / 3.
void Fsk4_ConfigSymDev(const Fsk4Path& p, double hz);
// Opt_Config_Filter (dPMR).
void Fsk4_ConfigFilter(const Fsk4Path& p, int choice);
// Opt_ConfigVoiceLoop: nonzero.
int Fsk4_ConfigVoiceLoop(const Fsk4Path& p, int seconds);
// Opt_VoiceLoopStatus: returns the pointer given.
double* Fsk4_VoiceLoopStatus(const Fsk4Path& p, double* progress);

}  // namespace fsk4
