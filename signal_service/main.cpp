// The signal service program: start-up, the console loop and shutdown.
#include <cstdio>

#include "platform/console.h"
#include "signal_service/console_keys.h"
#include "signal_service/service.h"

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // SIGINT and SIGTERM stop the service as Esc does (see the console loop).
  plat::WatchStopSignals();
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
