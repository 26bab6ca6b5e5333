// Process attach and detach of the P25 library. Linked last, so that every
// other static initialiser of the library has run before attach.
#include "options/common/option_frame.h"
#include "options/p25/p25_frame.h"

namespace {

const opt::OptAttachHook g_attach_hook(&p25::Opt_DllAttach);

}  // namespace
