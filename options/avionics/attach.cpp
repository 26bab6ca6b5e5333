// Process attach of the avionics library. Linked last, so that every other
// static initialiser of the library has run before attach.
#include "options/avionics/avionics_frame.h"
#include "options/common/option_frame.h"

namespace {

const opt::OptAttachHook g_attach_hook(&avionics::Opt_DllAttach);

}  // namespace
