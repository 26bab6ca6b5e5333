// The layers the delivered library runs: the real layer 3 and upper MAC,
// each tracing into the copy's trace; the upper MAC saves "Halyard.token"
// when one of its checks fails.
#include <memory>

#include "stacks/halyard/layer3/bs_simple_l3.h"
#include "stacks/halyard/library/library.h"
#include "stacks/halyard/umac/bs_umac_llc.h"

namespace halyard {

LayerSet MakeLayerSet() {
  auto umac = std::make_unique<umac::CBsUmacLlc>();
  umac::CBsUmacLlc* own_umac = umac.get();
  auto l3 = std::make_unique<l3::CBsSimpleL3>();
  l3::CBsSimpleL3* own_l3 = l3.get();
  LayerSet set{std::move(l3), std::move(umac), {}};
  set.started = [own_umac, own_l3](Library& library) {
    own_umac->SetTrace(library.copy().trace(),
                       [](void* context) { static_cast<Library*>(context)->SaveCheckToken(); }, &library);
    own_l3->SetTrace(library.copy().trace());
  };
  return set;
}

}  // namespace halyard
