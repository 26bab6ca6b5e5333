#include "stacks/capstan/t1/t1_uplink.h"

#include <cstring>

#include "stacks/capstan/t1/pn9_measure.h"
#include "stacks/capstan/t1/t1_records.h"

namespace capstan {

namespace {

void TraceId(const stk::TokenBufferHandle* trace, std::uint32_t id) {
  if (trace != nullptr) stk::Trace_WriteId(id, trace);
}

}  // namespace

const std::uint8_t kSpeechTestFrames[5][35] = {
    {0x13, 0xbc, 0x52, 0x40, 0xbf, 0x20, 0x1e, 0x10, 0xe4, 0x04, 0x82, 0x10, 0x80, 0x90, 0x56, 0x90, 0x2f, 0x09,
     0xde, 0x29, 0x20, 0x5f, 0x90, 0x0f, 0x08, 0x72, 0x02, 0x41, 0x08, 0x40, 0x48, 0x2b, 0x48, 0x17, 0x80},
    {0xe5, 0xaf, 0xd2, 0x40, 0x87, 0x80, 0x5e, 0x13, 0x00, 0x73, 0xc2, 0x9e, 0x01, 0x78, 0x48, 0xb0, 0x12, 0x72,
     0xd7, 0xe9, 0x20, 0x43, 0xc0, 0x2f, 0x09, 0x80, 0x39, 0xe1, 0x4f, 0x00, 0xbc, 0x24, 0x58, 0x09, 0x00},
    {0xe0, 0x9a, 0x52, 0x43, 0x80, 0x03, 0x9e, 0x72, 0x4c, 0x1b, 0xae, 0xe9, 0x0b, 0x91, 0xc8, 0xb0, 0x6e, 0x70,
     0x4d, 0x29, 0x21, 0xc0, 0x01, 0xd2, 0x3b, 0x80, 0x81, 0xd7, 0x00, 0x07, 0x3c, 0xef, 0xc2, 0x47, 0x40},
    {0xfb, 0x20, 0xe9, 0xc0, 0x80, 0x62, 0xa6, 0x15, 0x71, 0x03, 0x82, 0xfd, 0x01, 0x90, 0x4d, 0x15, 0x6f, 0x7d,
     0x90, 0x74, 0xe0, 0x40, 0x31, 0x53, 0x0a, 0xb8, 0x81, 0xc1, 0x7e, 0x80, 0xc8, 0x26, 0x8a, 0xb7, 0x80},
    {0xd9, 0xea, 0xc8, 0x48, 0x10, 0x0c, 0x64, 0x89, 0x40, 0xeb, 0xd1, 0x3c, 0x1d, 0x96, 0x3d, 0x74, 0x4f, 0x6c,
     0xf5, 0x64, 0x24, 0x1d, 0x92, 0x0f, 0x45, 0x70, 0x76, 0x48, 0x94, 0x0e, 0xc9, 0x1e, 0x90, 0x29, 0x00},
};

std::uint8_t WorkModeOnEnteringWork(std::uint8_t force_mode, std::uint8_t tx_on, std::uint8_t loop_back,
                                    bool proven, const T1Checks& checks) {
  BsTestWorkMode mode;
  if ((tx_on == 1 && force_mode == 0) || (tx_on == 0 && force_mode == 1)) {
    mode = BsTestWorkMode_TestTransmitMode;
  } else {
    mode = loop_back != 0 ? BsTestWorkMode_TestReceiveMode_LoopBack : BsTestWorkMode_TestReceiveMode;
  }
  switch (force_mode) {
    case 0:
    case 1:
      return mode;
    case 32: return proven ? mode : BsTestWorkMode_TransmitMode_NoSync_Forced;
    case 33: return proven ? mode : BsTestWorkMode_ReceiveMode_NoSync_Forced;
    case 34: return proven ? mode : BsTestWorkMode_ReceiveMode_NoSync_LoopBack_Forced;
    case 64: return BsTestWorkMode_TransmitMode_SymbolPbrs;
    case 9: return mode == 2 ? mode : BsTestWorkMode_TestReceiveMode_Forced;
    case 10: return mode == 3 ? mode : BsTestWorkMode_TestReceiveMode_LoopBack_Forced;
    default:
      checks.Fail(kCheckForceMode);
      [[fallthrough]];
    case 8:
      return mode == 1 ? mode : BsTestWorkMode_TestTransmitMode_Forced;
  }
}

void Raw_GenerateSlot_T1(LMacBurst& block, std::uint32_t slot, T1UplinkState& s, const T1Checks& checks) {
  const stk::TokenBufferHandle* trace = checks.trace;
  std::memset(&block, 0, sizeof block);
  block.ucUplink = 1;
  block.ulSlotNumber = slot;
  if (!WorkModeTransmits(s.work_mode)) {
    TraceId(trace, kTraceBlankBurst);
    return;
  }
  if (slot % 4 != 0) {  // timeslots 2 to 4: TCH/7.2 from stream B
    block.ucKind = LMacBurst_Tch72;
    block.ucStatus = kLMacBlock1;
    Pn9Fill(block, 0, 432, s.pn9_b, trace);
    return;
  }
  const std::uint8_t type = s.forced_type != 0 ? T1BurstType(s.forced_type) : T1BurstType(s.signal_type);
  switch (type) {
    case 8:
      block.ucKind = LMacBurst_SchF;
      block.ucStatus = kLMacBlock1;
      Pn9Fill(block, 0, 268, s.pn9_a, trace);
      return;
    case 9:
      block.ucKind = LMacBurst_StchSchHd;
      block.ucStatus = kLMacBlock1 | kLMacBlock2;
      Pn9Fill(block, 0, 124, s.pn9_a, trace);
      Pn9Fill(block, kLMacBlock2Bit, 124, s.pn9_a, trace);
      return;
    case 11:
      block.ucKind = LMacBurst_ControlBoth;
      block.ucStatus = kLMacBlock1 | kLMacBlock2;
      Pn9Fill(block, 0, 92, s.pn9_a, trace);
      Pn9Fill(block, kLMacBlock2Bit, 92, s.pn9_a, trace);
      return;
    case 16:
      block.ucKind = LMacBurst_TchS;
      block.ucStatus = kLMacBlock1;
      Pn9Fill(block, 0, 274, s.pn9_a, trace);
      return;
    case 20: {
      block.ucKind = LMacBurst_TchS;
      block.ucStatus = kLMacBlock1;
      std::uint8_t index = s.tune_index;
      if (index > 4) {
        checks.Fail(kCheckSpeechTune);
        index = 0;
      }
      std::memcpy(block.aucBits, kSpeechTestFrames[index], sizeof kSpeechTestFrames[index]);
      return;
    }
    default:
      checks.Fail(kCheckBurstType);
      [[fallthrough]];
    case 7:
      block.ucKind = LMacBurst_Tch72;
      block.ucStatus = kLMacBlock1;
      Pn9Fill(block, 0, 432, s.pn9_a, trace);
      return;
  }
}

}  // namespace capstan
