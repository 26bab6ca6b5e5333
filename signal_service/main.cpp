// The signal service program.
#include <cstdio>

int main() {
  std::printf("Sheave: signal service start-up is not built yet\n");
  return 0;
}
