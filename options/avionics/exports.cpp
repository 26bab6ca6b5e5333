// The avionics library's exports. The generator's exports take
// "Local\Tx_data_mutex"; the receive entry and the entries kept for a front
// end that binds the P25 set do nothing.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "options/avionics/avionics_frame.h"
#include "options/common/option_exports.h"
#include "platform/export.h"

using avionics::g_process;
using avionics::g_shared;

// No receiver: every block is taken and nothing is done.
Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* samples, std::uint32_t count) noexcept {
  if (const auto rule = opt::Opt_RxBlockRule(samples, count, opt::kRxAnyCountRule)) return *rule;
  return opt::OPT_DONE;
}

// Transmit fetch: at most 3200 pairs of the AM carrier modulated by the
// waveform; the modulating signal of each block goes to the shared-data
// library when this process has it loaded.
Q4700_EXPORT int Ext_Read_TxIQ_Data(IqPair* samples, std::uint32_t* count) noexcept {
  if (!g_shared.attached()) return iq_stream::IQ_BAD_ARGUMENT;
  opt::OptLock lock(g_process.tx_mutex);
  if (!g_process.tx_started) {
    g_process.tx_started = true;
    g_process.write_mod = opt::Opt_BindSharedDataEntry<opt::ExtWriteModDataFn>(opt::kExtWriteModData);
  }
  const opt::TxFetchRule rule = opt::Opt_TxFetchRule(samples, count);
  if (!rule.fill) return rule.result;
  avionics::Avionics_TxFeed(g_shared.get(), samples, g_process.modulation, *count);
  if (g_process.write_mod != nullptr) {
    unsigned pushed = *count;
    g_process.write_mod(g_process.modulation, &pushed);
  }
  return rule.result;
}

// Parameter group 0 to 7; a group above 7, a null list or fewer values than
// the group needs are refused (0).
Q4700_EXPORT int Opt_Avionics_Configure(unsigned group, const double* values, int count) noexcept {
  return avionics::Avionics_Configure(group, values, count);
}

// Modulation type (stored) and generator mode (0 off, 1 repeat, 2 once): the
// waveform becomes 1 s of silence until the next synthesis, at full level.
// Another mode is refused (0) and changes nothing.
Q4700_EXPORT int Opt_ConfigGen(int modulation_type, int mode) noexcept {
  if (mode < avionics::kModeOff || mode > avionics::kModeOnce) return 0;
  return opt::Opt_UnderMutex(g_shared, g_process.tx_mutex, [&](avionics::AvionicsShared& s) {
    std::printf("\n Opt_ConfigGen ModType=%d\t,GenMode=%d ", modulation_type, mode);
    std::fflush(stdout);
    std::fill(std::begin(s.waveform), std::end(s.waveform), 0.0);
    s.gen_status = 0;
    s.position = 0;
    s.length = static_cast<std::int32_t>(avionics::kConfigGenLength);
    s.mod_type = modulation_type;
    s.gen_mode = mode;
    s.level = avionics::kFullLevel;
  });
}

// Playback starts again at the waveform's beginning.
Q4700_EXPORT int Opt_Avionics_TxReset() noexcept {
  return opt::Opt_UnderMutex(g_shared, g_process.tx_mutex, [](avionics::AvionicsShared& s) { s.position = 0; });
}

// Generator status: 1 once after the waveform reached its end.
Q4700_EXPORT int Opt_StatusGen(char* status) noexcept {
  if (!g_shared.attached()) return 0;
  return opt::Opt_TakeGenStatus(g_process.tx_mutex, g_shared->gen_status, status) ? 1 : 0;
}

// One entry that does nothing and returns nothing, exported under the eye
// query's name and the P25 names a front end binds as a set.
extern "C" void Avionics_NoOp() noexcept {}

#define Q4700_NO_OP_EXPORT(name) Q4700_EXPORT void name() noexcept __attribute__((alias("Avionics_NoOp")))
Q4700_NO_OP_EXPORT(Opt_ProvideEyeData);
Q4700_NO_OP_EXPORT(P25_ConfigBER);
Q4700_NO_OP_EXPORT(P25_ConfigMon);
Q4700_NO_OP_EXPORT(P25_ConfigSRE);
Q4700_NO_OP_EXPORT(P25_ConfigVoiceLoop);
Q4700_NO_OP_EXPORT(P25_Configure);
Q4700_NO_OP_EXPORT(P25_ProcessBER);
Q4700_NO_OP_EXPORT(P25_RFMeasurements);
Q4700_NO_OP_EXPORT(P25_TestMeasurements);
Q4700_NO_OP_EXPORT(P25_TxReset);
Q4700_NO_OP_EXPORT(P25_VoiceLoopStatus);
Q4700_NO_OP_EXPORT(P25_evmConfigDVT);
