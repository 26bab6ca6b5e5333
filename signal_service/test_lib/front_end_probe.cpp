// Plays the front end on the shared-data library from its own process.
//   front_end_probe write PATH   stores the option library path and queues
//                                 audio and modulation samples
//   front_end_probe count        prints "demod=N mod=M", the samples queued
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/shared_data/sheave_data.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
    Ext_Write_Test_Lib_Path(argv[2]);
    std::vector<double> samples(100, 0.5);
    unsigned count = 100;
    Ext_Write_Demod_Data(samples.data(), 100);
    Ext_Write_Mod_Data(samples.data(), &count);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "count") == 0) {
    std::vector<double> samples(sheave_data::kModQueueSamples);
    int demod = static_cast<int>(samples.size());
    int mod = static_cast<int>(samples.size());
    Ext_Read_Demod_Data(samples.data(), &demod);
    Ext_Read_Mod_Data(samples.data(), &mod);
    std::printf("demod=%d mod=%d\n", demod, mod);
    return 0;
  }
  return 2;
}
