// The names Halyard gives: its named kernel objects (each copy creates or
// opens them by these names, in this order), its pool blocks, its token
// files and its SAP text log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "stacks/framework/shell/names.h"
#include "stacks/framework/shell/shared_objects.h"

namespace halyard {

// ---- Named objects ----------------------------------------------------------

// Existence decides the copy number: the first loader is copy 1.
inline constexpr char kInstanceMutexName[] = "Global\\{HALYARD_DLL_INSTANCE}";
// Each copy's memory pool (its token mapping).
inline constexpr char kTokenMappingName1[] = "Local\\{HALYARD_DLL__TOKEN_1}";
inline constexpr char kTokenMappingName2[] = "Local\\{HALYARD_DLL__TOKEN_2}";
inline constexpr std::uint32_t kTokenMappingBytes = 5473776;

using stk::shell::SharedObject;
using stk::shell::SharedObjectKind;

inline constexpr char kSharedMemoryName[] = "Local\\{HALYARD_DLL__MEMORY}";
inline constexpr char kToApiQueueName[] = "Local\\{HALYARD_DLL__TO_API_QUEUE}";
inline constexpr char kFromApiQueueName[] = "Local\\{HALYARD_DLL__FROMAPIQUEUE}";
inline constexpr char kApiMsgName[] = "Local\\{HALYARD_DLL__APIMSG}";
inline constexpr char kMeasureName[] = "Local\\{HALYARD_DLL__MEASURE}";
inline constexpr char kSaveTokenName[] = "Local\\{HALYARD_DLL__SAVE_TOKEN}";
inline constexpr char kNewCfgLoaded1Name[] = "Local\\{HALYARD_DLL__NEW_CFG_LOADED_1}";
inline constexpr char kNewCfgLoaded2Name[] = "Local\\{HALYARD_DLL__NEW_CFG_LOADED_2}";
inline constexpr char kSaveTokenAtExitName[] = "Local\\{HALYARD_DLL__SAVE_TOKEN_AT_EXIT}";
inline constexpr char kSaveTokenExtTrigger1Name[] = "Local\\{HALYARD_DLL__SAVE_TOKEN_EXT_TRIGGER_1}";
inline constexpr char kSaveTokenExtTrigger2Name[] = "Local\\{HALYARD_DLL__SAVE_TOKEN_EXT_TRIGGER_2}";
inline constexpr char kL3StatusName[] = "Local\\{HALYARD_DLL__SIMPLEL3STATUSMSG}";

// The objects both copies share, in the order copy 1 creates them and copy 2
// opens them, with the trace ids of a failure of either (value records
// carrying the system error).
inline constexpr SharedObject kSharedObjects[] = {
    {kSharedMemoryName, SharedObjectKind::kMapping, 0, 0, 0x020C0005, 0x020C0014},
    {kSharedMemoryName, SharedObjectKind::kView, 0, 0, 0x020C0006, 0x020C0015},
    {kToApiQueueName, SharedObjectKind::kSemaphore, 1, 100, 0x020C0007, 0x020C0016},
    {kFromApiQueueName, SharedObjectKind::kSemaphore, 1, 100, 0x020C0008, 0x020C0017},
    {kApiMsgName, SharedObjectKind::kEvent, 0, 0, 0x020C0009, 0x020C0018},
    {kMeasureName, SharedObjectKind::kSemaphore, 1, 1, 0x020C000A, 0x020C0019},
    {kSaveTokenName, SharedObjectKind::kEvent, 0, 0, 0x020C000B, 0x020C001A},
    {kNewCfgLoaded1Name, SharedObjectKind::kEvent, 0, 0, 0x020C000C, 0x020C001B},
    {kNewCfgLoaded2Name, SharedObjectKind::kEvent, 0, 0, 0x020C000D, 0x020C001C},
    {kSaveTokenAtExitName, SharedObjectKind::kEvent, 0, 0, 0x020C000E, 0x020C001D},
    {kSaveTokenExtTrigger1Name, SharedObjectKind::kEvent, 0, 0, 0x020C000F, 0x020C001E},
    {kSaveTokenExtTrigger2Name, SharedObjectKind::kEvent, 0, 0, 0x020C0010, 0x020C001F},
    {kL3StatusName, SharedObjectKind::kSemaphore, 1, 1, 0x020C0013, 0x020C0022},
};

// ---- Pool blocks ------------------------------------------------------------

inline constexpr std::uint32_t kTokenBlockId = 0x41D82E23u;
inline constexpr char kTokenBlockName[] = "Tokenbuffer";
inline constexpr std::uint32_t kTokenBlockAsked = 0x500000u;
inline constexpr std::uint32_t kTokenBlockLeast = 0x8FFFFu;
inline constexpr std::uint32_t kInstanceBlockId = 0x99EC3398u;
inline constexpr char kInstanceBlockName[] = "Instance";
inline constexpr std::uint32_t kInstanceBlockAsked = 222224;
// The version text of the trace header.
inline constexpr char kLibraryVersionText[] = "1.1.0.5";

// ---- Token files ------------------------------------------------------------

// The stack shell's names for Halyard: "Local\{HALYARD_DLL__...}" objects,
// "Halyard.token" and "HalyardSapDataOut.txt" files, the private folder
// "halyard-<uid>/" in the temporary folder (where the Windows original used
// the temp folder itself and, after a failed check, the drive's root).
inline constexpr stk::shell::StackNames kHalyardNames{"HALYARD", "Halyard", "halyard"};
// The second copy role's lock (the first is the instance mutex's name).
inline constexpr char kSecondCopyLockName[] = "Global\\{HALYARD_DLL_INSTANCE_2}";

inline constexpr char kSapLogFileName[] = "HalyardSapDataOut.txt";
inline constexpr std::size_t kSapLogPathBytes = 92;

// The file saved when an internal check of the layers fails: "Halyard.token"
// in the private folder; empty when the folder cannot be used.
std::string CheckTokenPath();

}  // namespace halyard
