// A process that loads a Halyard library as a front end for the library's
// two-process tests: the commands every stack's test front answers (see
// testing/library_front.h: load, state, token, atexit, sap, rx, exit), with
// "state" answering "COPY RUNNING MCC APPLIED HANDLED" | "-1" (the cell
// library: "COPY RUNNING WORKSTATE"), and Halyard's own:
//   mcc N             HalyardTest_LoadMcc(N)                       -> "RESULT"
//   cell MCC MNC CC CARRIER BAND OFFSET LA
//                     HalyardTest_Cell(...)                        -> "RESULT"
//   cfg FILE          Ext_Load_Advanced_Cfg(FILE)                  -> "RESULT ERROR TEXT"
//   array NAME W...   the array export NAME on the words (the rest of 137
//                     words 0)                                     -> "RESULT"
//   status            Ext_Read_StatusMsg_from_TetraDll   -> words 0, 12, 13, 14, 57, 58
//   indication        Ext_Read_TetraDllIndication        -> "TYPE WORD1 WORD2"
//   meas              Opt_TestMeasurements' RMS EVM, then Opt_QueryPower with
//                     261 and 262 values                 -> "EVM RESULT RESULT"
//   rfmeas            Opt_RFMeasurements' power and frequency error, then
//                     Opt_TestMeasurements' RMS and peak vector error
//                                                        -> "POWER HZ EVM PEAK"
//   aie               Ext_Aie_AddKey of a null and of a key, Ext_Aie_DeleteAllKeys
//                                                        -> "RESULT RESULT RESULT"
//   cellstatus        Ext_Read_StatusMsg_from_TetraDll   -> words 1, 2, 3 (work state,
//                     mobile shown, its SSI)
//   callstatus        Ext_Read_StatusMsg_from_TetraDll   -> words 24, 25, 26, 29 (call
//                     present, its handle, its type, its destination SSI)
//   sds               Ext_Read_StatusMsg_from_TetraDll   -> words 59 to 65 (SDS
//                     present, type, phone type, number, number 2, coding
//                     scheme, text length), then the text's character codes
//   groupstatus       Ext_Read_StatusMsg_from_TetraDll   -> words 2 to 11 (mobile
//                     shown, its SSI, its selected group, seven scanned groups)
//   request TYPE W... Ext_Write_TetraDllRequest of a service-access-point
//                     record of TYPE with the words (the rest 0)  -> "RESULT"
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "testing/library_front.h"

int main() {
  return q4700_test::RunLibraryFront(
      "Halyard", [](const std::string& verb, std::istringstream& in, const q4700_test::LibraryEntry& entry,
                    std::string& answer) {
        if (verb == "mcc") {
          std::int32_t mcc = 0;
          in >> mcc;
          if (auto* f = reinterpret_cast<int (*)(std::int32_t)>(entry("HalyardTest_LoadMcc"))) {
            answer = std::to_string(f(mcc));
          }
        } else if (verb == "array") {
          std::string name;
          in >> name;
          std::vector<std::uint32_t> words(137, 0);
          for (std::size_t k = 0; k < words.size() && in >> words[k]; ++k) {
          }
          if (auto* f = reinterpret_cast<std::int32_t (*)(const std::uint32_t*)>(entry(name.c_str()))) {
            answer = std::to_string(f(words.data()));
          }
        } else if (verb == "status") {
          if (auto* f = reinterpret_cast<void (*)(std::uint32_t*)>(entry("Ext_Read_StatusMsg_from_TetraDll"))) {
            std::uint32_t s[199] = {};
            f(s);
            answer.clear();
            for (int k : {0, 12, 13, 14, 57, 58}) answer += std::to_string(s[k]) + (k == 58 ? "" : " ");
          }
        } else if (verb == "meas") {
          using Test = void (*)(double*, double*, double*, double*, double*, double*);
          using Power = std::int32_t (*)(float*, std::int32_t);
          auto* test = reinterpret_cast<Test>(entry("Opt_TestMeasurements"));
          auto* power = reinterpret_cast<Power>(entry("Opt_QueryPower"));
          if (test != nullptr && power != nullptr) {
            double v[6] = {};
            test(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
            float profile[262] = {};
            answer = std::to_string(v[1]) + " " + std::to_string(power(profile, 261)) + " " +
                     std::to_string(power(profile, 262));
          }
        } else if (verb == "rfmeas") {
          using Rf = void (*)(double*, double*, double*, double*);
          using Test = void (*)(double*, double*, double*, double*, double*, double*);
          auto* rf = reinterpret_cast<Rf>(entry("Opt_RFMeasurements"));
          auto* test = reinterpret_cast<Test>(entry("Opt_TestMeasurements"));
          if (rf != nullptr && test != nullptr) {
            double r[4] = {}, t[6] = {};
            rf(&r[0], &r[1], &r[2], &r[3]);
            test(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5]);
            answer = std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(t[1]) + " " +
                     std::to_string(t[2]);
          }
        } else if (verb == "aie") {
          using Add = std::int32_t (*)(const void*);
          using Clear = std::int32_t (*)();
          auto* add = reinterpret_cast<Add>(entry("Ext_Aie_AddKey"));
          auto* clear = reinterpret_cast<Clear>(entry("Ext_Aie_DeleteAllKeys"));
          if (add != nullptr && clear != nullptr) {
            const std::uint8_t key[20] = {1, 0, 3, 0, 1, 0, 0x11, 0x22};  // kind 1, number 3, version 1
            answer = std::to_string(add(nullptr)) + " " + std::to_string(add(key)) + " " + std::to_string(clear());
          }
        } else if (verb == "cellstatus") {
          if (auto* f = reinterpret_cast<void (*)(std::uint32_t*)>(entry("Ext_Read_StatusMsg_from_TetraDll"))) {
            std::uint32_t s[199] = {};
            f(s);
            answer = std::to_string(s[1]) + " " + std::to_string(s[2]) + " " + std::to_string(s[3]);
          }
        } else if (verb == "callstatus") {
          if (auto* f = reinterpret_cast<void (*)(std::uint32_t*)>(entry("Ext_Read_StatusMsg_from_TetraDll"))) {
            std::uint32_t s[199] = {};
            f(s);
            answer.clear();
            for (int k : {24, 25, 26, 29}) answer += std::to_string(s[k]) + (k == 29 ? "" : " ");
          }
        } else if (verb == "sds") {
          if (auto* f = reinterpret_cast<void (*)(std::uint32_t*)>(entry("Ext_Read_StatusMsg_from_TetraDll"))) {
            std::uint32_t s[199] = {};
            f(s);
            answer.clear();
            const std::uint32_t length = s[65] <= 128 ? s[65] : 128;
            for (std::uint32_t k = 59; k < 66 + length; ++k) answer += (k == 59 ? "" : " ") + std::to_string(s[k]);
          }
        } else if (verb == "groupstatus") {
          if (auto* f = reinterpret_cast<void (*)(std::uint32_t*)>(entry("Ext_Read_StatusMsg_from_TetraDll"))) {
            std::uint32_t s[199] = {};
            f(s);
            answer.clear();
            for (int k = 2; k <= 11; ++k) answer += std::to_string(s[k]) + (k == 11 ? "" : " ");
          }
        } else if (verb == "request") {
          std::vector<std::uint32_t> sap(809, 0);
          for (std::size_t k = 0; k < sap.size() && in >> sap[k]; ++k) {
          }
          if (auto* f = reinterpret_cast<std::uint8_t (*)(const std::uint32_t*)>(entry("Ext_Write_TetraDllRequest"))) {
            answer = std::to_string(f(sap.data()));
          }
        } else if (verb == "indication") {
          if (auto* f = reinterpret_cast<void (*)(std::uint32_t*)>(entry("Ext_Read_TetraDllIndication"))) {
            std::vector<std::uint32_t> sap(809, 0xFFFFFFFF);
            f(sap.data());
            answer = std::to_string(sap[0]) + " " + std::to_string(sap[1]) + " " + std::to_string(sap[2]);
          }
        } else if (verb == "cell") {
          std::uint32_t v[7] = {};
          for (std::uint32_t& word : v) in >> word;
          using Cell = int (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                               std::uint32_t, std::uint32_t);
          if (auto* f = reinterpret_cast<Cell>(entry("HalyardTest_Cell"))) {
            answer = std::to_string(f(v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
          }
        } else if (verb == "cfg") {
          std::string file;
          in >> file;
          using Load = std::int32_t (*)(const char*, char*, std::uint32_t);
          if (auto* f = reinterpret_cast<Load>(entry("Ext_Load_Advanced_Cfg"))) {
            char error[512] = {};
            answer = std::to_string(f(file.c_str(), error, sizeof error)) + " " + error;
            for (char& c : answer) c = c == '\n' ? ' ' : c;
          }
        }
      });
}
