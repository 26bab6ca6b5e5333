// The fixture of the tests that call the library's entries in this process:
// the process's copy, started and stopped as a load and an unload would, with
// no removable drive to read settings from.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "stacks/bowline/library.h"
#include "stacks/bowline/shell/instance_lock.h"
#include "stacks/bowline/shell/test_layers/layer_doubles.h"

namespace bowline::test {

class LibraryCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("Q4700_REMOVABLE_ROOTS", "", 1);
    Library_Attach();
    ASSERT_TRUE(SystemReady());
  }
  void TearDown() override { Library_Detach(); }

  static CBowline_System& Copy() { return TheSystem(); }
  // The stand-ins' areas are the system thread's too: read under the lock.
  template <class F>
  static void Locked(CBowline_System& copy, F&& f) {
    SemaphoreGuard lock(copy, copy.instance_lock(), "test");
    ASSERT_TRUE(lock.taken());
    f(*copy.Instance());
  }
  static ApiDoubleArea Api(CBowline_System& copy = Copy()) {
    auto a = std::make_unique<ApiDoubleArea>();
    Locked(copy, [&](BowlineInstance& i) { *a = ApiArea(i); });
    return *a;
  }
};

}  // namespace bowline::test
