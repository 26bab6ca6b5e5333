/* A front end's use of libQ4700.so, as README.md shows it: decode a DTMF
 * key from a second of audio, list the serial ports, read the battery and
 * copy the screen. Build:
 *   cc front_end.c -I<tree>/include -L<tree>/bin -Wl,-rpath,<tree>/bin -lQ4700 -lm */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "Q4700.h"

static double audio[Q4700_DTMF_BLOCK];

int main(void) {
  /* Key '5' (770 Hz and 1336 Hz) for 50 ms, a tenth of a second in. */
  const double pi = 3.14159265358979323846;
  for (int n = 4800; n < 4800 + 2400; ++n) {
    const double t = (n - 4800) / 48000.0;
    audio[n] = 0.5 * sin(2 * pi * 770 * t) + 0.5 * sin(2 * pi * 1336 * t);
  }
  if (Ext_Write_Demod_Data(audio, Q4700_DTMF_BLOCK) != 0) return 1;
  Q4700_DtmfResult result;
  uint32_t bytes = sizeof result;
  while (Ext_DataRead(0, &result, &bytes) == 0) {
    printf("DTMF key %c at %.0f Hz and %.0f Hz\n", (char)result.key, result.low_frequency, result.high_frequency);
    bytes = sizeof result;
  }

  /* The serial ports, the console port not counted. */
  uint32_t count = 0;
  char name[8] = "";
  GetPortInfo(0, name, &count);
  for (uint32_t index = 0; index < count && GetPortInfo(index, name, &count) == 0; ++index) {
    char id[256];
    GetPortIdByName(name, id, sizeof id);
    printf("port %u of %u: %s (%s)\n", index + 1, count, name, id);
  }

  /* The battery: the monitor polls about once a second. */
  createBatteryMgmtThread();
  const struct timespec wait = {0, 300 * 1000 * 1000};
  nanosleep(&wait, NULL);
  unsigned adapter = 0, battery = 0;
  SMBusAdapterPresent(&adapter);
  SMBusBatteryPresent(&battery);
  double charge = 0;
  int status = 0, valid = 0;
  getBatteryStatus(&charge, &status, &valid);
  printf("bridge %s, battery %s", adapter ? "present" : "absent", battery ? "present" : "absent");
  if (valid) printf(", %.0f %% charged", charge);
  printf("\n");
  closeBatteryMgmtThread();

  /* The screen, into a string the front end owns. */
  Q4700_LStr* text = malloc(sizeof(int32_t) + Q4700_SCREEN_BYTES);
  if (text == NULL) return 1;
  text->cnt = Q4700_SCREEN_BYTES;
  const int32_t copied = CopyScreen(&text);
  if (copied == 0) {
    const unsigned char* first = text->str + Q4700_SCREEN_OFFSET;
    printf("screen copied, top-left pixel %02X %02X %02X\n", first[0], first[1], first[2]);
  } else {
    printf("screen not copied: %d\n", copied);
  }
  free(text);
  return 0;
}
