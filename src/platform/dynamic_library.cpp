#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace platform {

void* load_library(const char* name) {
  if (name == nullptr) return nullptr;
  // Never closed: entry points taken from it stay valid to the end.
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* library_symbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

}  // namespace platform
