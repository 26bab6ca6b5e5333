// The signal service program: start-up, the console loop and shutdown.
#include <cstdio>

#include "platform/console.h"
#include "signal_service/cmd_port.h"
#include "signal_service/console_keys.h"
#include "signal_service/service.h"
#include "signal_service/fft_analysis.h"

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  sheave::InstallCommandPorts();
  sheave::InstallSpectrumCommands();
  const int started = sheave::ServiceStartup();
  if (started != 0) {
    std::printf("Error - Cannot start SHEAVE! Status = %d\n\n", started);
    plat::PauseForEnter();
    return started;
  }
  sheave::RunConsoleLoop();
  const int status = sheave::ServiceShutdown();
  std::printf("Stopped the main function\n");
  return status;
}
