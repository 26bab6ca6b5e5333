// Load and unload of the library. Linked last, so that every other static
// initialiser of the library has run before the copy starts.
#include "stacks/bowline/library.h"

namespace {

struct LibraryHook {
  LibraryHook() { bowline::Library_Attach(); }
  ~LibraryHook() { bowline::Library_Detach(); }
};

const LibraryHook g_library_hook;

}  // namespace
