// A process that loads a Capstan library as the front end does, for the
// library's two-process tests: the commands every stack's test front
// answers (see testing/library_front.h: load, state, token, atexit, sap, rx,
// exit), with "state" answering "COPY RUNNING" | "-1", and Capstan's own:
//   config I=V ...  Ext_Write_Config_To_TetraDll of a good
//                   configuration with word I set to V      -> "RESULT"
//   request TYPE    Ext_Write_TetraDllRequest               -> "RESULT"
//   status          Ext_Read_StatusMsg_from_TetraDll        -> the 38 words
//   rxnull          Ext_Write_RxIQ_Data(null, 1)            -> "RESULT"
//   rf              Opt_RFMeasurements, Opt_TestMeasurements -> "LEVEL FREQ RMS PEAK ORIGIN"
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "streaming/iq_stream.h"
#include "testing/library_front.h"

int main() {
  return q4700_test::RunLibraryFront(
      "Capstan", [](const std::string& verb, std::istringstream& in, const q4700_test::LibraryEntry& entry,
                    std::string& answer) {
        if (verb == "config") {
          std::vector<std::uint32_t> cfg(85, 0);
          cfg[0] = 1;
          cfg[1] = 1;
          cfg[2] = 9;
          std::string change;
          while (in >> change) {
            const std::size_t eq = change.find('=');
            cfg.at(std::stoul(change.substr(0, eq))) = static_cast<std::uint32_t>(std::stoul(change.substr(eq + 1)));
          }
          if (auto* f = reinterpret_cast<int (*)(const std::uint32_t*)>(entry("Ext_Write_Config_To_TetraDll"))) {
            answer = std::to_string(f(cfg.data()));
          }
        } else if (verb == "request") {
          std::vector<std::uint32_t> sap(86, 0);
          in >> sap[0];
          if (auto* f = reinterpret_cast<std::uint8_t (*)(const std::uint32_t*)>(entry("Ext_Write_TetraDllRequest"))) {
            answer = std::to_string(f(sap.data()));
          }
        } else if (verb == "status") {
          if (auto* f = reinterpret_cast<void (*)(std::uint32_t*)>(entry("Ext_Read_StatusMsg_from_TetraDll"))) {
            std::uint32_t words[38] = {};
            f(words);
            answer.clear();
            for (std::uint32_t w : words) answer += std::to_string(w) + " ";
          }
        } else if (verb == "rf") {
          auto* rf = reinterpret_cast<void (*)(double*, double*, double*, double*)>(entry("Opt_RFMeasurements"));
          auto* test = reinterpret_cast<void (*)(double*, double*, double*, double*, double*, double*)>(
              entry("Opt_TestMeasurements"));
          if (rf != nullptr && test != nullptr) {
            double level = 0, freq = 0, rms = 0, peak = 0, power = 0, origin = 0;
            rf(&level, &freq, nullptr, nullptr);
            test(nullptr, &rms, &peak, &power, &origin, nullptr);
            std::ostringstream out;
            out << level << " " << freq << " " << rms << " " << peak << " " << origin;
            answer = out.str();
          }
        } else if (verb == "rxnull") {
          if (auto* f = reinterpret_cast<iq_stream::RxIqEntry>(entry(iq_stream::kRxEntryName))) {
            answer = std::to_string(f(nullptr, 1));
          }
        }
      });
}
