// Runs the current test in a process of its own, for tests whose starting
// point is a state no earlier test of the binary may have touched: a library
// never loaded, a shared section never mapped in this process.
//
//   TEST(Suite, Name) {
//     if (!q4700_test::InOwnProcess()) return;
//     ...  // runs only in the test's own process
//   }
//
// In a fixture, call it first in SetUp and keep the answer for the test body.
//
// The first call starts the test binary again with only this test selected,
// in a kernel-object namespace and on command ports of its own, waits for it
// and fails the test if it fails (its output goes to this one's output); it
// returns false. In that started process it returns true, and the test runs.
#pragma once

namespace q4700_test {

bool InOwnProcess();

}  // namespace q4700_test
