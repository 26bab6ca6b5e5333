// The P25 library's frame: its shared section, its per-process state, its
// data files and parameter defaults, and its named objects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "options/common/option_frame.h"
#include "options/common/option_mutex.h"
#include "options/common/option_paths.h"
#include "options/common/param_table.h"
#include "options/common/shm_queue.h"
#include "options/p25/frame_sync.h"
#include "options/p25/rx_state.h"
#include "options/p25/tx_modulator.h"
#include "options/p25/trunking.h"
#include "options/p25/tx_state.h"
#include "platform/named_mapping.h"

namespace p25 {

inline constexpr std::string_view kLibraryName = "P25";

// Data files, indexed by the pattern or file number of the generator and
// BER exports.
inline constexpr std::array<std::string_view, 8> kDataFileNames = {
    "p25tone.mat",          "p25calibration.mat", "p25standard_transmitter.mat",
    "p25silence.mat",       "p25st_sym_rate.mat", "p25st_low_dev.mat",
    "p25st_mod_fid.mat",    "p25_modified_1011.mat",
};

// Parameter table: 35 slots of 20 characters, NUL-terminated text.
inline constexpr std::size_t kParamSlots = 35;
inline constexpr std::size_t kParamChars = 20;
using ParamTable = opt::TextParamTable<kParamSlots, kParamChars>;
static_assert(sizeof(ParamTable) == 700);

// Default texts by slot: 0 trunk mode, 1 vocoder option, 3 NAC, 5 link
// control of LDU1, 6 status symbol, 7 low-speed data, 9 to 11 encryption
// sync, 14 to 34 the trunking emulation's parameters.
inline constexpr std::array<std::string_view, kParamSlots> kParamDefaults = {
    /*  0 */ "0", "0", "0", "293", "",
    /*  5 */ "000000000001000001", "0", "00000000", "", "0000",
    /* 10 */ "80", "000000000000000000", "0001", "00", "00001",
    /* 15 */ "000001", "0001", "001", "01", "01",
    /* 20 */ "0", "100", "1", "1", "00000",
    /* 25 */ "0", "000", "000", "UHF//VHF", "000",
    /* 30 */ "000", "0", "", "", "",
};

static_assert(opt::TextsFitSlots<kParamChars>(kParamDefaults),
              "every default fits its slot with its NUL");

// State both processes see: one mapping for every process that loads the
// library, its initial contents written once by the first of them. Plain
// data only: no pointers, no handles.
struct P25Shared {
  ParamTable params;          // live parameters
  ParamTable param_defaults;  // the defaults copied over `params` at every attach
  opt::Opt_DataFileTable<kDataFileNames.size()> data_files;
  std::uint8_t gen_status;    // 1 once pattern playback reached the pattern's end
  std::uint32_t flags;        // kFlagTrunkMode, kFlagControlSlicing, kFlagVoiceCall, kFlagBerOn
  std::int32_t duid_frame_bits[16];  // frame length in bits by DUID
  std::int32_t tx_impairment_mode;   // the entry after the frame-length table
  P25RxShared rx;             // receiver state and results
  P25TxShared tx;             // generator settings, pattern and position
  P25VoiceLoopShared voice;   // voice-loop capture ring and progress
  P25TrunkShared trunk;       // trunked-site emulation, under "P25Trk_mutex"
};
static_assert(sizeof(P25Shared::data_files) == 8 * 260);

// Writes the section's initial contents, in place over its zeroed memory, for
// the process that creates it: the parameter table and its defaults and the
// frame lengths by DUID; everything else starts at 0.
void P25_InitShared(P25Shared& shared);

// Trunking emulation state.
inline constexpr std::string_view kTrunkMutex = "P25Trk_mutex";

// Queues: name, message limit m, message count c.
// Decoded frame text lines, receive thread -> front end.
inline constexpr opt::Shm_QueueSpec kFrameDecodeQueue = {"Global\\P25_frame_decode", 255, 16};
// Front-end requests (call alert, trunk-mode generator changes) -> transmit feed.
inline constexpr opt::Shm_QueueSpec kRequestQueue = {"Global\\P25_APP_Req_Msg_Q", 4, 200};
// Trunking status texts -> front end.
inline constexpr opt::Shm_QueueSpec kTrunkStatusQueue = {"Global\\P25_APP_TrkStat_Msg_Q", 4, 200};

// State of this process only: kernel handles, first-call flags, entries
// bound in the shared-data library, work buffers.
struct P25Process {
  opt::OptMutex rxtx_mutex;
  opt::OptMutex tx_mutex;
  opt::OptMutex rx_mutex;
  opt::OptMutex trunk_mutex;
  opt::Shm_Queue frame_queue;
  opt::Shm_Queue request_queue;
  opt::Shm_Queue trunk_status_queue;
  P25TrunkLocal trunk{};
  bool tx_started = false;
  opt::ExtWriteModDataFn write_mod_data = nullptr;
  std::unique_ptr<TxModulator> tx_modulator;  // transmit work buffers and modulator state
};

extern plat::SharedSection<P25Shared> g_shared;
extern P25Process g_process;

// Process attach (reason 1) and detach (reason 0); other reasons do nothing.
// Always 1.
int Opt_DllAttach(int reason);

// Receiver start (sync reference, "Local\Rx_data_mutex", receiver reset in
// the signal service, frame decoder and its queue) and trunking start, run at
// attach in both processes.
void P25_RxInit();
void P25Trk_Init();

// First transmit fetch of this process: the modulator's work buffers and
// state, and the push of the modulating signal. False when the buffers could
// not be made or the modulator not set up.
bool Tx_AllocBuffers();
void Tx_FreeBuffers();

}  // namespace p25
