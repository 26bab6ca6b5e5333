// Process attach of the ACSES library. Linked last, so that every other
// static initialiser of the library has run before attach.
#include "options/common/option_frame.h"
#include "options/gunwale/gunwale_frame.h"

namespace {

const opt::OptAttachHook g_attach_hook(&gunwale::Opt_DllAttach);

}  // namespace
