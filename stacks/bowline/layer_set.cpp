// The layers the delivered library runs. The air interface and the
// trunking control are not part of this build yet: the copy starts without
// layers, so its start-up refuses, and every entry answers that the library
// is not initialised.
#include "stacks/bowline/shell/layers.h"

namespace bowline {

LayerSet MakeLayerSet(CBowline_System&) { return {}; }

}  // namespace bowline
