// Puts the process environment back after each test as it was when the test
// started: a test that points the code at a folder, a simulated device or a
// card through a variable leaves no such variable to the tests after it, nor
// to the programs they start.
#pragma once

namespace q4700_test {

// Registers the guard with GoogleTest; call once, after InitGoogleTest.
void GuardEnvironmentPerTest();

}  // namespace q4700_test
