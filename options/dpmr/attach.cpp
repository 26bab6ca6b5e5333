// Process attach of the dPMR library. Linked last, so that every other
// static initialiser of the library has run before attach.
#include "options/common/option_frame.h"
#include "options/dpmr/dpmr_frame.h"

namespace {

const opt::OptAttachHook g_attach_hook(&dpmr::Opt_DllAttach);

}  // namespace
