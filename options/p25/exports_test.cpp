// The export table of libP25.so as the dynamic loader sees it: exactly the
// functions the front end and the signal service bind by name, nothing more.
#include <gtest/gtest.h>

#include "testing/dynamic_symbols.h"

namespace {

TEST(P25Exports, ExportListIsTheLibrarysDynamicSymbols) {
  q4700_test::ExpectExportedFunctions(P25_LIBRARY_PATH, {
      // Streaming entries of the signal service.
      "Ext_Write_RxIQ_Data", "Ext_Read_TxIQ_Data",
      // Generator, receiver queries and measurements.
      "Opt_ConfigGen", "Opt_StatusGen", "Opt_ProvideEyeData", "Opt_QueryConstellation",
      "Opt_QueryDistribution", "Opt_QueryPower", "P25_ConfigBER", "P25_ProcessBER", "P25_ConfigMon",
      "P25_ConfigSRE", "P25_RFMeasurements", "P25_TestMeasurements",
      // Voice loop, generator reset and impairment, parameters, frame lines.
      "P25_ConfigVoiceLoop", "P25_VoiceLoopStatus", "P25_TxReset", "P25_evmConfigDVT", "P25_Configure",
      "P25_FramesReady", "P25_ReadyFrame",
      // Trunked-site emulation.
      "P25_SendCallAlert", "P25_TrkQueryStatus", "P25_QueryFreqPair"});
}

}  // namespace
