// Process attach of the NXDN library. Linked last, so that every other
// static initialiser of the library has run before attach.
#include "options/common/option_frame.h"
#include "options/nxdn/nxdn_frame.h"

namespace {

const opt::OptAttachHook g_attach_hook(&nxdn::Opt_DllAttach);

}  // namespace
