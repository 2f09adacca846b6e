// Stands in for a graphics driver in the pinning test: a library loaded at
// run time that keeps an allocation for as long as it is loaded, reachable
// only from its own storage, as the driver does with what it keeps until
// exit.
#include <cstdlib>

namespace {
void* g_kept = nullptr;
}

extern "C" __attribute__((visibility("default"))) void standin_keep_allocation() {
  g_kept = std::realloc(g_kept, 128);
}
