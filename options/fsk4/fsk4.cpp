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

Fsk4Path Fsk4_PathOf(Fsk4Shared* sh, Fsk4Process& proc, const Fsk4Frame& frame) {
  if (sh == nullptr) return Fsk4Path{};
  return Fsk4Path{sh, proc.local, &proc.rx_mutex, &proc.rxtx_mutex, &frame};
}

void Fsk4_ProcessAttach(Fsk4Process& proc, Fsk4Shared* sh, const Fsk4Frame& frame) {
  proc.rx_mutex.Create(opt::kRxDataMutex);
  proc.rxtx_mutex.Create(opt::kRxTxDataMutex);
  proc.local = Fsk4_LocalCreate();
  Fsk4_Attach(Fsk4_PathOf(sh, proc, frame));
}

void Fsk4_ProcessDetach(Fsk4Process& proc, Fsk4Shared* sh, const Fsk4Frame& frame) {
  Fsk4_Detach(Fsk4_PathOf(sh, proc, frame));
  Fsk4_LocalDestroy(proc.local);
  proc.local = nullptr;
  proc.rx_mutex.Close();
  proc.rxtx_mutex.Close();
}

}  // namespace fsk4
