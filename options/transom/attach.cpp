// Process attach of the ITCR library. Linked last, so that every other static
// initialiser of the library has run before attach.
#include "options/common/option_frame.h"
#include "options/transom/transom_frame.h"

namespace {

const opt::OptAttachHook g_attach_hook(&transom::Opt_DllAttach);

}  // namespace
