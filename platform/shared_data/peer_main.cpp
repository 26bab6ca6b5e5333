// A second process on the shared-data library: runs the operations given on
// its command line in order and prints what it reads, one "key=value" line
// each.
//   read-path | write-path P | sio-get C | sio-set C V | bins | mag I |
//   vlb | stream | read-demod N | write-mod V,V,...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/shared_data/sheave_data.h"

namespace {

std::vector<double> ParseList(const char* text) {
  std::vector<double> values;
  for (const char* at = text; *at != '\0';) {
    char* end = nullptr;
    values.push_back(std::strtod(at, &end));
    at = (*end == ',') ? end + 1 : end;
    if (end == at && *end != '\0') break;
  }
  return values;
}

bool Run(const std::string& op, char** args, int* used) {
  *used = 0;
  if (op == "read-path") {
    char path[sheave_data::kLibPathBytes] = {};
    Ext_Read_Test_Lib_Path(path);
    std::printf("path=%s\n", path);
  } else if (op == "write-path") {
    Ext_Write_Test_Lib_Path(args[0]);
    *used = 1;
  } else if (op == "sio-get") {
    int value = 0;
    const int channel = std::atoi(args[0]);
    const int status = SIO_Get(channel, &value);
    std::printf("sio%d=%d,%d\n", channel, status, value);
    *used = 1;
  } else if (op == "sio-set") {
    SIO_Set(std::atoi(args[0]), std::atoi(args[1]));
    *used = 2;
  } else if (op == "bins") {
    std::printf("bins=%d\n", Get_FFT_Bins());
  } else if (op == "mag") {
    const int index = std::atoi(args[0]);
    std::printf("mag%d=%.17g\n", index, Get_MagSpectrum_Ptr()[index]);
    *used = 1;
  } else if (op == "vlb") {
    std::printf("vlb=%d,%d\n", VLB_Get_ConfigRx(), VLB_Get_ConfigTx());
  } else if (op == "stream") {
    const sheave::CircBuf* stream = VLB_Get_Stream_Ptr();
    std::printf("stream=%u,%u,%s\n", stream->Open, stream->Capacity, stream->Name);
  } else if (op == "read-demod") {
    std::vector<double> samples(static_cast<std::size_t>(std::atoi(args[0])));
    int count = static_cast<int>(samples.size());
    const int status = Ext_Read_Demod_Data(samples.data(), &count);
    std::printf("demod=%d,%d:", status, count);
    for (int k = 0; k < count; ++k) std::printf("%s%g", k == 0 ? "" : ",", samples[k]);
    std::printf("\n");
    *used = 1;
  } else if (op == "write-mod") {
    std::vector<double> samples = ParseList(args[0]);
    unsigned count = static_cast<unsigned>(samples.size());
    Ext_Write_Mod_Data(samples.data(), &count);
    *used = 1;
  } else {
    std::fprintf(stderr, "unknown operation %s\n", op.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int k = 1; k < argc;) {
    int used = 0;
    if (!Run(argv[k], argv + k + 1, &used)) return 2;
    k += 1 + used;
  }
  std::fflush(stdout);
  return 0;
}
