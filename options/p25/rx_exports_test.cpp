// The receiver's query exports as the front end sees them through the loaded
// library: "no new data yet" until a block has been processed.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <vector>

#include "streaming/iq_stream.h"
#include "testing/dynamic_symbols.h"
#include "testing/own_process.h"

namespace {

struct Exports {
  iq_stream::RxIqEntry write_rx;
  int (*query_distribution)(float*, int*);
  int (*query_constellation)(double*, double*, unsigned*);
  int (*query_power)(float*, int*);
  int (*provide_eye)(double*, int*);
};

using q4700_test::Bind;

TEST(P25QueryExports, NoNewDataUntilABlockHasBeenProcessed) {
  // The library stays loaded once loaded: it must start here with a section
  // no earlier test has fed.
  if (!q4700_test::InOwnProcess()) return;
  void* library = ::dlopen(P25_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  Exports x{};
  Bind(library, iq_stream::kRxEntryName, x.write_rx);
  Bind(library, "Opt_QueryDistribution", x.query_distribution);
  Bind(library, "Opt_QueryConstellation", x.query_constellation);
  Bind(library, "Opt_QueryPower", x.query_power);
  Bind(library, "Opt_ProvideEyeData", x.provide_eye);
  if (HasFatalFailure()) return;

  std::vector<float> bins(200);
  std::vector<float> power(2520);
  std::vector<double> ci(2048), cq(2048), eye(2048);
  auto queries = [&] {
    int nb = static_cast<int>(bins.size());
    int np = static_cast<int>(power.size());
    unsigned nc = static_cast<unsigned>(ci.size());
    int fresh = -1;
    x.provide_eye(eye.data(), &fresh);
    return std::array<int, 4>{x.query_distribution(bins.data(), &nb),
                              x.query_constellation(ci.data(), cq.data(), &nc),
                              x.query_power(power.data(), &np), fresh};
  };
  // The receiver runs only in the signal service's process; that the same
  // queries answer 0 once blocks have been processed there is shown by the
  // end-to-end test with the real service.
  EXPECT_EQ(queries(), (std::array<int, 4>{1, 1, 1, 0})) << "nothing received yet";
  EXPECT_EQ(x.write_rx(nullptr, 0), 0);
  EXPECT_EQ(queries(), (std::array<int, 4>{1, 1, 1, 0})) << "an empty call processes nothing";
}

}  // namespace
