// A process that loads a Halyard library as a front end for the library's
// two-process tests: the commands every stack's test front answers (see
// testing/library_front.h: load, state, token, atexit, sap, rx, exit), with
// "state" answering "COPY RUNNING MCC APPLIED HANDLED" | "-1", and
// Halyard's own:
//   mcc N         HalyardTest_LoadMcc(N)             -> "RESULT"
//   array NAME W... the array export NAME on the words (the rest of 137
//                 words 0)                           -> "RESULT"
//   status        Ext_Read_StatusMsg_from_TetraDll   -> words 0, 12, 13, 14, 57, 58
//   indication    Ext_Read_TetraDllIndication        -> "TYPE WORD1 WORD2"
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
        } else if (verb == "indication") {
          if (auto* f = reinterpret_cast<void (*)(std::uint32_t*)>(entry("Ext_Read_TetraDllIndication"))) {
            std::vector<std::uint32_t> sap(809, 0xFFFFFFFF);
            f(sap.data());
            answer = std::to_string(sap[0]) + " " + std::to_string(sap[1]) + " " + std::to_string(sap[2]);
          }
        }
      });
}
