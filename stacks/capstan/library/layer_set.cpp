// The layers the delivered library runs: the T1 engine and layer 3 of the
// base-station test, made once per process for its one copy.
#include <memory>

#include "stacks/capstan/layer3/bs_test_simple_l3.h"
#include "stacks/capstan/library/library.h"
#include "stacks/capstan/t1/bs_test_t1.h"

namespace capstan {
namespace {

struct DeliveredLayers {
  CBsTestT1 engine;
  CBsTestSimpleL3 layer3;
};

}  // namespace

LayerSet MakeLayerSet() {
  auto layers = std::make_shared<DeliveredLayers>();
  return LayerSet{layers, &layers->engine, &layers->layer3};
}

}  // namespace capstan
