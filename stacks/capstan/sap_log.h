// Capstan's SAP text log "CapstanSapDataOut.txt" on the stack shell's log:
// its lines, and its one particular: a restart begins a new file, so that
// older text is never read as part of the current run.
#pragma once

#include <memory>
#include <string>

#include "stacks/framework/shell/sap_log.h"

namespace capstan {

using stk::shell::SapLog;

inline constexpr char kSapLogFileName[] = "CapstanSapDataOut.txt";
inline constexpr stk::shell::SapLogTexts kSapLogTexts{
    "Capstan_WriteDllSapLog(): preparation of CapstanSapDataOut.txt done \n", nullptr,
    "Tetra-DeInit():  CapstanSapDataOut.txt written on tick = "};

// The log at `path` (empty: none) that cuts the file at each restart.
std::unique_ptr<SapLog> MakeSapLog(std::string path, SapLog::TickSource ticks = {});

}  // namespace capstan
