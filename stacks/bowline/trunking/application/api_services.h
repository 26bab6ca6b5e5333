// The 64-bit service set of the trunking layers: what a mobile asks for, may
// originate and may take. Messages and records carry it as two 32-bit words,
// low word first (ServiceSet). Each enumerator is one bit; bit 40 and bits 53
// to 63 name no service.
#pragma once

#include <cstdint>
#include <string>

#include "stacks/bowline/trunking/layer3/l3_msg.h"

namespace bowline {

enum BowlineService1 : std::uint64_t {
  BowlineService1_None = 0,
  BowlineService1_Reg = 1ull << 0,
  BowlineService1_DeReg = 1ull << 1,
  BowlineService1_Auth = 1ull << 2,
  BowlineService1_GroupA = 1ull << 3,
  BowlineService1_IpA = 1ull << 4,
  BowlineService1_PowerSave = 1ull << 5,
  BowlineService1_Stun = 1ull << 6,
  BowlineService1_Kill = 1ull << 7,
  BowlineService1_Dgna = 1ull << 8,
  BowlineService1_Call_Indiv = 1ull << 9,
  BowlineService1_Call_IndivD = 1ull << 10,
  BowlineService1_Call_Group = 1ull << 11,
  BowlineService1_Call_AllMsL = 1ull << 12,
  BowlineService1_Call_AllMsZ = 1ull << 13,
  BowlineService1_Call_AllMs = 1ull << 14,
  BowlineService1_Call_Pstn = 1ull << 15,
  BowlineService1_Call_Pabx = 1ull << 16,
  BowlineService1_Call_Line = 1ull << 17,
  BowlineService1_Call_Dispatcher = 1ull << 18,
  BowlineService1_Call_IpI = 1ull << 19,
  BowlineService1_Call_PstnD = 1ull << 20,
  BowlineService1_Call_PabxD = 1ull << 21,
  BowlineService1_Call_LineD = 1ull << 22,
  BowlineService1_Call_DispatcherD = 1ull << 23,
  BowlineService1_Call_IpD = 1ull << 24,
  BowlineService1_Call_Ms = 1ull << 25,
  BowlineService1_Call_Gp = 1ull << 26,
  BowlineService1_Call_Divert = 1ull << 27,
  BowlineService1_Call_Privacy = 1ull << 28,
  BowlineService1_Call_ALS = 1ull << 29,
  BowlineService1_Call_TIS = 1ull << 30,
  BowlineService1_Call_DeKey = 1ull << 31,
  BowlineService1_Call_E_Alarm = 1ull << 32,
  BowlineService1_UsbdA = 1ull << 33,
  BowlineService1_Usbd_Lip = 1ull << 34,
  BowlineService1_Usbd_Manu = 1ull << 35,
  BowlineService1_Usbd_Res1 = 1ull << 36,
  BowlineService1_Usbd_Res2 = 1ull << 37,
  BowlineService1_Usbd_Res3 = 1ull << 38,
  BowlineService1_Usbd_Res4 = 1ull << 39,
  BowlineService1_Sdm_TG = 1ull << 41,
  BowlineService1_Sdm_IP = 1ull << 42,
  BowlineService1_Sdm_Address = 1ull << 43,
  BowlineService1_Sdm_Text = 1ull << 44,
  BowlineService1_Sdm_Lip = 1ull << 45,
  BowlineService1_Sdm_Manu = 1ull << 46,
  BowlineService1_Sdm_Binary = 1ull << 47,
  BowlineService1_Sdm_Status = 1ull << 48,
  BowlineService1_Sdm_Res1 = 1ull << 49,
  BowlineService1_Sdm_Res2 = 1ull << 50,
  BowlineService1_Sdm_Res3 = 1ull << 51,
  BowlineService1_Sdm_Res4 = 1ull << 52,
};

constexpr ServiceSet ToServiceSet(std::uint64_t services) {
  return {static_cast<std::uint32_t>(services), static_cast<std::uint32_t>(services >> 32)};
}

// The set bits of a service set by their enumerators' names in ascending
// bit order; "BowlineService1_None" for an empty set.
std::string ServiceSetText(const ServiceSet& set);

}  // namespace bowline
