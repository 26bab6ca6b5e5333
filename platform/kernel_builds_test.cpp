// The kernel dispatch: the widest build the processor runs at start, a
// selected build for every later call, and a build the processor lacks or
// the family does not have refused without a change.
#include "platform/kernel_builds.h"

#include <gtest/gtest.h>

namespace {

using plat::KernelBuild;

using Fn = int (*)();
int Avx512() { return 512; }
int Avx2() { return 2; }
int Baseline() { return 1; }

int Expected(KernelBuild build, bool has_avx512) {
  if (build == KernelBuild::kAvx512) return has_avx512 && plat::KernelBuildRuns(build) ? 512 : 0;
  if (!plat::KernelBuildRuns(build)) return 0;
  return build == KernelBuild::kAvx2 ? 2 : 1;
}

TEST(KernelDispatch, StartsOnTheWidestAndSwitchesOnlyToABuildThatRuns) {
  for (const bool has_avx512 : {false, true}) {
    SCOPED_TRACE(has_avx512 ? "family with an AVX-512 build" : "family without one");
    plat::KernelDispatch<Fn> dispatch{{Avx2, Baseline, has_avx512 ? Avx512 : nullptr}};
    int widest = 1;
    for (const KernelBuild build : {KernelBuild::kAvx512, KernelBuild::kAvx2}) {
      if (Expected(build, has_avx512) != 0) {
        widest = Expected(build, has_avx512);
        break;
      }
    }
    EXPECT_EQ(dispatch.Get()(), widest);

    EXPECT_TRUE(dispatch.Select(KernelBuild::kBaseline));
    EXPECT_EQ(dispatch.Get()(), 1);
    for (const KernelBuild build : {KernelBuild::kAvx2, KernelBuild::kAvx512}) {
      const int expected = Expected(build, has_avx512);
      EXPECT_EQ(dispatch.Select(build), expected != 0) << static_cast<int>(build);
      EXPECT_EQ(dispatch.Get()(), expected != 0 ? expected : 1) << static_cast<int>(build);
      dispatch.Select(KernelBuild::kBaseline);
    }
  }
}

}  // namespace
