// A library with one export and one hidden entry, for the module tests.
#include "platform/export.h"

namespace {

int HiddenAnswer() { return 7; }

}  // namespace

Q4700_EXPORT int ModuleFixtureAnswer() { return 42 + HiddenAnswer() - 7; }

// Built hidden: present in the library but not bindable by name.
extern "C" int ModuleFixtureHidden() { return HiddenAnswer(); }
