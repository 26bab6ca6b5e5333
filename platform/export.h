// Marks the entries a deliverable exports; everything else is built hidden.
#pragma once

// A C++ function exported under this platform's decoration (mangled name).
#define Q4700_API __attribute__((visibility("default")))

// An export under the plain name the front end and the signal service bind by.
#define Q4700_EXPORT extern "C" Q4700_API
