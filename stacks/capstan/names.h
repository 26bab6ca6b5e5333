// The named kernel objects of Capstan. The instance name is machine-wide;
// every other name lies in the local namespace, after the library. The
// platform puts each name under the process's Q4700_IPC_NAMESPACE.
#pragma once

#include <cstdint>

#include "stacks/capstan/trace_ids.h"
#include "stacks/framework/shell/shared_objects.h"

namespace capstan {

// The copy's role: the first live copy is copy 1, the next copy 2.
inline constexpr char kInstanceName[] = "Global\\{CAPSTAN_DLL__INSTANCE}";
inline constexpr char kTokenMapping1Name[] = "Local\\{CAPSTAN_DLL__TOKEN_1}";
inline constexpr char kTokenMapping2Name[] = "Local\\{CAPSTAN_DLL__TOKEN_2}";
// The three-slot I/Q capture's file, in the library's private folder.
inline constexpr char kIqCaptureFileName[] = "CAPSTAN_IQDATA.bin";

using stk::shell::SharedObject;
using stk::shell::SharedObjectKind;

constexpr std::uint32_t ShellValueId(std::uint32_t number) {
  return 0x02000000u | (static_cast<std::uint32_t>(Module::kShell) << 16) | number;
}

// One object both copies share: copy 1 creates it, copy 2 opens it, in
// this order. A failure is traced as a value record (the system's error)
// with the row's id for the copy.
inline constexpr SharedObject kSharedObjects[] = {
    {"Local\\{CAPSTAN_DLL__MEMORY}", SharedObjectKind::kMapping, 0, 0, ShellValueId(4), ShellValueId(18)},
    {"Local\\{CAPSTAN_DLL__MEMORY}", SharedObjectKind::kView, 0, 0, ShellValueId(5), ShellValueId(19)},
    {"Local\\{CAPSTAN_DLL__TO_API_QUEUE}", SharedObjectKind::kSemaphore, 1, 100, ShellValueId(6), ShellValueId(20)},
    {"Local\\{CAPSTAN_DLL__FROMAPIQUEUE}", SharedObjectKind::kSemaphore, 1, 100, ShellValueId(7), ShellValueId(21)},
    {"Local\\{CAPSTAN_DLL__APIMSG}", SharedObjectKind::kEvent, 0, 0, ShellValueId(8), ShellValueId(22)},
    {"Local\\{CAPSTAN_DLL__MEASURE}", SharedObjectKind::kSemaphore, 1, 1, ShellValueId(9), ShellValueId(23)},
    {"Local\\{CAPSTAN_DLL__SAVE_TOKEN}", SharedObjectKind::kEvent, 0, 0, ShellValueId(10), ShellValueId(24)},
    {"Local\\{CAPSTAN_DLL__SAVE_TOKEN_AT_EXIT}", SharedObjectKind::kEvent, 0, 0, ShellValueId(11), ShellValueId(25)},
    {"Local\\{CAPSTAN_DLL__SAVE_TOKEN_EXT_TRIGGER_1}", SharedObjectKind::kEvent, 0, 0, ShellValueId(12), ShellValueId(26)},
    {"Local\\{CAPSTAN_DLL__SAVE_TOKEN_EXT_TRIGGER_2}", SharedObjectKind::kEvent, 0, 0, ShellValueId(13), ShellValueId(27)},
    {"Local\\{CAPSTAN_DLL__SAVE_IQ_DATA_TRIGGER_1}", SharedObjectKind::kEvent, 0, 0, ShellValueId(14), ShellValueId(28)},
    {"Local\\{CAPSTAN_DLL__SIMPLEL3STATUSMSG}", SharedObjectKind::kSemaphore, 1, 1, ShellValueId(17), ShellValueId(31)},
};

}  // namespace capstan
