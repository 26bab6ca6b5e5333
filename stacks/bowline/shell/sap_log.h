// Bowline's SAP text log: the stack shell's log with Bowline's file name and
// lines; switched by Bowline_WriteDllSapLog.
#pragma once

#include <string>

#include "stacks/framework/shell/sap_log.h"

namespace bowline {

inline constexpr char kSapLogFileName[] = "BowlineSapDataOut.txt";
inline constexpr stk::shell::SapLogTexts kSapLogTexts{
    "Bowline_WriteDllSapLog(): preparation of BowlineSapDataOut.txt done \n",
    "Bowline_WriteDllSapLogl() ulEnable set to false - close log file\n",
    "Bowline_DeInit():  BowlineSapDataOut.txt written on tick = ",
};
using stk::shell::kSapLineBytes;
using stk::shell::kSapValueColumn;

class SapLog : public stk::shell::SapLog {
 public:
  explicit SapLog(std::string path, TickSource ticks = {})
      : stk::shell::SapLog(kSapLogTexts, std::move(path), std::move(ticks)) {}
};

// The process's log, at "<Bowline temp folder>BowlineSapDataOut.txt".
SapLog& ProcessSapLog();

}  // namespace bowline
