// Process attach of the P25 Phase 2 library. Linked last, so that every
// other static initialiser of the library has run before attach.
#include "options/common/option_frame.h"
#include "options/ratline/ratline_frame.h"

namespace {

const opt::OptAttachHook g_attach_hook(&ratline::Opt_DllAttach);

}  // namespace
