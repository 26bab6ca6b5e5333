// The dPMR library as built: its export list, and the pattern files its
// data-file table names, generated beside it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "options/common/mat_file.h"
#include "options/dpmr/dpmr_frame.h"
#include "testing/dynamic_symbols.h"

namespace {

TEST(DpmrLibrary, ExportListIsTheLibrarysDynamicSymbols) {
  const std::set<std::string> expected = {
      "Ext_Write_RxIQ_Data", "Ext_Read_TxIQ_Data", "Opt_ConfigGen",      "Opt_StatusGen",
      "Opt_TxReset",         "Opt_ConfigVoiceLoop", "Opt_VoiceLoopStatus", "Opt_Config_Sym_Dev",
      "Opt_Config_Filter",   "Opt_RxReset",        "Opt_RFMeasurements", "Opt_ProvideEyeData",
      "Opt_ConfigBER",       "Opt_ProcessBER"};
  q4700_test::ExpectExportedFunctions(DPMR_LIBRARY_PATH, expected);
}

TEST(DpmrLibrary, EveryDataFileOfTheTableHoldsSymbols) {
  for (std::string_view name : dpmr::kDataFileNames) {
    const std::string path = DPMR_DATA_FOLDER + std::string(name);
    std::vector<std::int8_t> s(48000);
    std::int32_t n = 0;
    ASSERT_TRUE(opt::Mat_LoadSymbols(path.c_str(), s.data(), 48000, &n)) << path;
    EXPECT_GE(n, 500) << path;
    for (std::int32_t k = 0; k < n; ++k) ASSERT_TRUE(s[k] == -3 || s[k] == -1 || s[k] == 1 || s[k] == 3) << path;
  }
}

}  // namespace
