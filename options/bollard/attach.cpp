// Process attach of the DMR library. Linked last, so that every other static
// initialiser of the library has run before attach.
#include "options/bollard/bollard_frame.h"
#include "options/common/option_frame.h"

namespace {

const opt::OptAttachHook g_attach_hook(&bollard::Opt_DllAttach);

}  // namespace
