// Process attach of the TETRA library. Linked last, so that every other
// static initialiser of the library has run before attach.
#include "options/common/option_frame.h"
#include "options/tetra/tetra_frame.h"

namespace {

const opt::OptAttachHook g_attach_hook(&tetra::Opt_DllAttach);

}  // namespace
