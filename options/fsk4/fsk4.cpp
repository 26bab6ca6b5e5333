// The 4FSK path's life in a library: its shared state's initial values, this
// process's state, attach and detach.
#include "options/fsk4/fsk4.h"

#include "options/fsk4/fsk4_internal.h"

namespace fsk4 {

void Fsk4_InitShared(Fsk4Shared& sh, Fsk4Variant variant) {
  sh.variant = variant;
  sh.rate_9600 = 0;
  sh.symbol_rate = 2400;
  sh.dpmr_unit_deviation_hz = 350.0;
  sh.dpmr_filter = 0;
  sh.voice.seconds = 1;
}

Fsk4Local* Fsk4_LocalCreate() { return new (std::nothrow) Fsk4Local{}; }

void Fsk4_LocalDestroy(Fsk4Local* local) { delete local; }

void Fsk4_Attach(const Fsk4Path& p) {
  if (Usable(p)) Fsk4_RxReset(p);
}

// Tx_FreeBuffers: the transmit buffers go with the process's detach.
void Fsk4_Detach(const Fsk4Path& p) {
  if (p.local != nullptr) p.local->tx.reset();
}

}  // namespace fsk4
